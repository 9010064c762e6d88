// Finding the detector of an update again after a reset, without blocking:
// the detectors are listed, identified from the event loop (DetectorLookup),
// and each time it is asked the relocation answers whether the unit is
// found, still being looked for, or not to be found, and why.
#pragma once

#include "fwup/core/detector_lookup.h"
#include "fwup/core/failure_cause.h"
#include "fwup/core/registries.h"
#include "fwup/core/types.h"

#include <QString>

#include <functional>
#include <memory>

namespace fwup {

class DetectorRelocation
{
public:
    // Monotonic time in milliseconds.
    using Clock = std::function<qint64()>;

    enum class Status
    {
        WAITING, // still looking; ask again later
        FOUND,   // the unit, at `location`
        FAILED,  // not to be found: `failure` and `cause` say why
    };
    enum class Failure
    {
        NONE_LISTED, // no detector is listed at all
        NOT_ONE,     // none, or more than one, was identified
        OTHER_UNIT,  // one was identified, but it is another unit (or model)
    };
    struct Answer
    {
        Status status = Status::WAITING;
        // FOUND: where the unit is and what it says now. OTHER_UNIT: the
        // other unit and where it is.
        QString location;
        DetectorIdentity identity;
        Failure failure = Failure::NOT_ONE;
        FailureCause cause;
    };

    // A detector that is listed but may not be opened yet (a new device node
    // comes a moment before its access rule) is looked for again, attempt
    // after attempt, for openGraceMs before the relocation gives up.
    DetectorRelocation(Clock clock, qint64 openGraceMs);
    ~DetectorRelocation();
    DetectorRelocation(const DetectorRelocation&) = delete;
    DetectorRelocation& operator=(const DetectorRelocation&) = delete;

    // An attempt: lists the detectors now and starts identifying them; the
    // unit sought has the serial number and type of `expected`.
    void start(const DetectorIdentity& expected, Registry<DetectorLocator> locators,
               Registry<DetectorIdentifier> identifiers);
    // Never blocks. WAITING while the attempt runs, and after an attempt
    // that met a detector that cannot be opened yet (start another one).
    Answer poll();
    // An attempt is under way (started and not yet answered).
    bool isLooking() const { return m_looking; }
    // Ends the attempt under way, if any, and forgets the grace period's start.
    void reset();
    // Called (from the event loop) when an attempt's identifications end, so
    // the owner can ask at once rather than at its next tick. It must not
    // call poll() itself: poll() later, from a queued call.
    void setWakeUp(std::function<void()> wakeUp) { m_wakeUp = std::move(wakeUp); }

private:
    Answer evaluate();

    Clock m_clock;
    qint64 m_openGraceMs;
    DetectorIdentity m_expected;
    std::unique_ptr<DetectorLookup> m_lookup;
    bool m_looking = false;
    bool m_noneListed = false;
    // When an attempt first met a detector that could not be opened; -1: not.
    qint64 m_cannotOpenSince = -1;
    std::function<void()> m_wakeUp;
};

} // namespace fwup
