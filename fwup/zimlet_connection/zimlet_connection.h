// A ZIMLET control-frame connection to one detector: owns the transport
// stack, opens the HID device and logs in, then carries the component's
// commands. Releasing the last reference closes the device.
#pragma once

#include "fwup/core/interfaces.h"

#include <QString>
#include <memory>
#include <optional>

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
    // Waits up to timeoutMs for the device to send something, so a caller
    // that has nothing to do does not spin; returns at once when a report or
    // outgoing bytes are waiting. The base waits not at all.
    virtual void waitForInput(int timeoutMs);
    // Set when the device could not be opened: nothing is exchanged then,
    // and waiting for answers is pointless.
    virtual std::optional<DeviceOpenFailure> openFailure() const;

    // Null when the location is not a HID location of this family with a
    // known product id. The device is opened at the location's device path;
    // one that cannot be opened gives a connection that reports it
    // (openFailure) and keeps retrying. The control centre must outlive the
    // connection.
    static std::shared_ptr<ZimletConnection>
    establishControlFrameConnection(QString const& location,
                                    qorv::zimlet::ControlCentre& controlCentre);
};

} // namespace fwup
