// Where decoded frames are delivered and frames to send are fetched.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qorv {
namespace zimlet {

class Buffer;
class Notifier;

class FramePortal
{
public:
    virtual void frameReceived(Notifier& notifier, uint8_t type, uint8_t const* data,
                               std::size_t size) = 0;
    // True with type and a buffer holding the next payload to send; false when
    // nothing waits.
    virtual bool nextFrame(Notifier& notifier, uint8_t& type, Buffer*& frame) = 0;

protected:
    ~FramePortal() = default;
};

} // namespace zimlet
} // namespace qorv
