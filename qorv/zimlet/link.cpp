/*
 * Moves bytes between an endpoint and a portal through a codec, and only when called. Incoming
 * reports land in receiveBytes_, are decoded towards the portal and then cleared; outgoing frames
 * are fetched from the portal, encoded into transmitBytes_ and sent on a later pass. Buffers and
 * collaborators are held by reference, so they must outlive the Link.
 */
#include "qorv/zimlet/link.h"

#include "qorv/zimlet/buffer.h"
#include "qorv/zimlet/codec.h"
#include "qorv/zimlet/endpoint.h"
#include "qorv/zimlet/frame_portal.h"

namespace qorv {
namespace zimlet {

Link::Link(Buffer& receiveFrame, Buffer& transmitBytes, Buffer& receiveBytes, Codec& codec,
           Endpoint& endpoint, Notifier& notifier, FramePortal& portal)
    : receiveFrame_(receiveFrame), transmitBytes_(transmitBytes), receiveBytes_(receiveBytes),
      codec_(codec), endpoint_(endpoint), notifier_(notifier), portal_(portal)
{}

unsigned Link::poll(unsigned maxPasses)
{
    // Neither flag is reset, so the two directions may fall idle in different passes.
    bool receiveIdle = false;
    bool transmitIdle = false;
    unsigned passes = 0;
    while (passes < maxPasses && !(receiveIdle && transmitIdle)) {
        ++passes;
        endpoint_.receive(notifier_, receiveBytes_);
        if (receiveBytes_.size() != 0) {
            codec_.decode(notifier_, receiveBytes_, receiveFrame_, portal_);
            receiveBytes_.clear();
        } else {
            receiveIdle = true;
        }

        // Leftover bytes go out before another frame is fetched. If one transmit empties the
        // buffer, a single waiting frame takes three passes: encode, transmit, find nothing.
        if (transmitBytes_.size() != 0) {
            endpoint_.transmit(notifier_, transmitBytes_);
        } else {
            uint8_t type = 0;
            Buffer* frame = nullptr;
            if (!portal_.nextFrame(notifier_, type, frame)) {
                transmitIdle = true;
            } else if (frame != nullptr) {
                codec_.encode(notifier_, type, *frame, transmitBytes_);
                frame->clear();
            }
        }
    }
    return passes;
}

unsigned Link::receive(unsigned maxPasses)
{
    unsigned passes = 0;
    while (passes < maxPasses) {
        ++passes;
        endpoint_.receive(notifier_, receiveBytes_);
        // The empty read is counted too: with maxPasses 10, two reports and then silence return 3.
        if (receiveBytes_.size() == 0)
            break;
        codec_.decode(notifier_, receiveBytes_, receiveFrame_, portal_);
        receiveBytes_.clear();
    }
    return passes;
}

} // namespace zimlet
} // namespace qorv
