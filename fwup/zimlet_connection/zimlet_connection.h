// A ZIMLET control-frame connection to one detector: owns the transport
// stack, opens the HID device and logs in, then carries the component's
// commands. Releasing the last reference closes the device.
#pragma once

#include <QString>
#include <memory>

namespace qorv {
namespace zimlet {
class ControlCentre;
}
} // namespace qorv

namespace fwup {

class ZimletConnection
{
public:
    virtual ~ZimletConnection();
    // Moves reports in and out; never blocks.
    virtual void poll() = 0;

    // Null when the location is not a HID location of this family with a
    // known product id. The control centre must outlive the connection.
    static std::shared_ptr<ZimletConnection>
    establishControlFrameConnection(QString const& location,
                                    qorv::zimlet::ControlCentre& controlCentre);
};

} // namespace fwup
