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
class Request;
} // namespace zimlet
} // namespace qorv

namespace fwup {

// The device was lost on a read or write after it had been opened.
struct TransportFailure
{
    QString path;      // the device node
    QString text;      // the HID library's text; may be empty
    bool gone = false; // the device is no longer listed: unplugged or restarted
};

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
    // Reads and delivers the answers the device has sent, sending nothing;
    // a component calls it before judging a time-out, so answers that came
    // while it was not running count without a second poll per tick. The
    // base reads nothing.
    virtual void readAnswers();
    // Whether bytes of a frame taken from the control centre still wait to be
    // written: the device has not had that frame whole yet, so nothing it
    // sends can answer it. The base holds nothing back.
    virtual bool writing() const;
    // Set once the device failed a read or write; nothing more is exchanged.
    virtual std::optional<TransportFailure> transportFailure() const;
    // Set when the detector refused every login credential: the error code
    // of its answer to the last one.
    virtual std::optional<int> loginRefusal() const;

    // Null when the location is not a HID location of this family with a
    // known product id. The device is opened at the location's device path;
    // one that cannot be opened gives a connection that reports it
    // (openFailure) and keeps retrying. The control centre must outlive the
    // connection.
    static std::shared_ptr<ZimletConnection>
    establishControlFrameConnection(QString const& location,
                                    qorv::zimlet::ControlCentre& controlCentre);
};

// Completes the outcome of a request that ended without an answer with what
// the connection knows: transport when the device failed, login-refused when
// the login was refused (that is why nothing was answered).
void settle_request(qorv::zimlet::Request& request, const ZimletConnection* connection);
// The cause a component reports for such a request, settled first: no-answer
// or device-error with the command, the attempts and the offset of a chunk
// write, login-refused with the code, transport (disconnected when the
// device is gone). Unset for an ok outcome. The fields make the sentence
// (FailureCause::sentence()).
FailureCause failure_cause_from(qorv::zimlet::Request& request, const ZimletConnection* connection);
FailureCause transport_failure_cause(const TransportFailure& failure);

} // namespace fwup
