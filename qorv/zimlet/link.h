// The link pump: services one endpoint, one codec and their buffers when polled.
#pragma once

namespace qorv {
namespace zimlet {

class Buffer;
class Codec;
class Endpoint;
class FramePortal;
class Notifier;

class Link
{
public:
    Link(Buffer& receiveFrame, Buffer& transmitBytes, Buffer& receiveBytes, Codec& codec,
         Endpoint& endpoint, Notifier& notifier, FramePortal& portal);

    // Runs passes until both directions are idle or maxPasses passes have
    // run; each pass reads at most one report and sends at most one.
    unsigned poll(unsigned maxPasses);
    // Reads and delivers what the device has sent, up to maxPasses reports,
    // and sends nothing: answers that came meanwhile are taken without
    // changing the pace at which frames leave.
    unsigned receive(unsigned maxPasses);

private:
    Buffer& receiveFrame_;
    Buffer& transmitBytes_;
    Buffer& receiveBytes_;
    Codec& codec_;
    Endpoint& endpoint_;
    Notifier& notifier_;
    FramePortal& portal_;
};

} // namespace zimlet
} // namespace qorv
