/*
 * Finds out which detectors are connected and asks the registered identifiers what each one is,
 * either blocking or in steps driven by a timer. The stepwise lookup gives each listed detector a
 * lane that goes through the identifiers in order, and it settles once the answers, read in
 * listing order, fix the result. RememberedIdentities lets both ways skip detectors already
 * identified under the same location and serial number. A caller starts the lookup once; it then
 * ends through poll(), cancel() or its own timer, and only the timer path emits finished().
 */
#include "fwup/core/detector_lookup.h"

#include <QDebug>
#include <QTimerEvent>

#include <algorithm>
#include <exception>
#include <limits>
#include <utility>

namespace fwup {

namespace {

// Location alone is not enough: another device plugged into the same port has the same location
// but normally a different serial number.
bool same_detector(const ListedDetector& a, const ListedDetector& b)
{
    return a.location == b.location && a.usbSerialNumber == b.usbSerialNumber;
}

} // namespace

QStringList connected_detector_locations(Registry<DetectorLocator> locators)
{
    QStringList locations;
    for (const auto& locator : locators)
        locations += locator->getConnectedDetectors();
    return locations;
}

QList<ListedDetector> connected_detectors(Registry<DetectorLocator> locators)
{
    QList<ListedDetector> listed;
    for (const auto& locator : locators)
        listed += locator->listConnectedDetectors();
    return listed;
}

// Asks every identifier about every location, so one location can yield several identities. A
// limit of 0 or less means no limit. Both failure lists are optional and are appended to, not
// cleared.
QList<IdentifiedDetector> identify_detectors(const QStringList& locations,
                                             Registry<DetectorIdentifier> identifiers, int limit,
                                             QList<DeviceOpenFailure>* openFailures,
                                             QList<UnidentifiedDetector>* unidentified)
{
    QList<IdentifiedDetector> found;
    for (const QString& location : locations) {
        for (const auto& identifier : identifiers) {
            DetectorIdentity identity;
            if (!identifier->identifyDetector(location, identity)) {
                if (openFailures) {
                    // Read right after the failed call, because the next identification may
                    // replace the identifier's last failure.
                    if (auto failure = identifier->lastOpenFailure())
                        openFailures->append(std::move(*failure));
                }
                if (unidentified) {
                    FailureCause cause = identifier->lastFailure();
                    if (cause.isSet())
                        unidentified->append({location, std::move(cause)});
                }
                continue;
            }
            found.append({location, identity});
            if (limit > 0 && found.size() >= limit)
                return found;
        }
    }
    return found;
}

// Has to run before find() is relied on for a new listing; otherwise a detector that was unplugged
// and came back would still be answered from memory.
void RememberedIdentities::keepListed(const QList<ListedDetector>& listed)
{
    // Gone from the listing, or back with another serial number: forgotten.
    QList<Entry> kept;
    for (const Entry& entry : qAsConst(m_remembered)) {
        if (std::any_of(listed.cbegin(), listed.cend(),
                        [&](const ListedDetector& d) { return same_detector(d, entry.detector); }))
            kept.append(entry);
    }
    m_remembered = kept;
}

// The pointer leads into the remembered list and is good only until keepListed() or remember()
// changes that list. Null means the detector has to be asked.
const QList<DetectorIdentity>* RememberedIdentities::find(const ListedDetector& detector) const
{
    for (const Entry& entry : m_remembered) {
        if (same_detector(entry.detector, detector))
            return &entry.identities;
    }
    return nullptr;
}

void RememberedIdentities::remember(const ListedDetector& detector,
                                    const QList<DetectorIdentity>& identities)
{
    // A detector that nobody identified is not remembered, so the next lookup asks it again. An
    // existing entry is never overwritten.
    if (identities.isEmpty() || find(detector))
        return;
    m_remembered.append({detector, identities});
}

QList<IdentifiedDetector> RememberedIdentities::identify(const QList<ListedDetector>& listed,
                                                         Registry<DetectorIdentifier> identifiers,
                                                         int limit,
                                                         QList<DeviceOpenFailure>* openFailures,
                                                         QList<UnidentifiedDetector>* unidentified)
{
    keepListed(listed);

    QList<IdentifiedDetector> found;
    const auto full = [&] { return limit > 0 && found.size() >= limit; };
    for (const ListedDetector& detector : listed) {
        if (const QList<DetectorIdentity>* remembered = find(detector)) {
            for (const DetectorIdentity& identity : *remembered) {
                found.append({detector.location, identity});
                if (full())
                    return found;
            }
            continue;
        }
        QList<DetectorIdentity> identities;
        // Stays true when an identifier fails, since it was asked all the same: one success and
        // one failure are remembered as the one success.
        bool complete = true;
        for (int i = 0; i < identifiers.size(); ++i) {
            const auto& identifier = identifiers.at(i);
            DetectorIdentity identity;
            if (!identifier->identifyDetector(detector.location, identity)) {
                if (openFailures) {
                    if (auto failure = identifier->lastOpenFailure())
                        openFailures->append(std::move(*failure));
                }
                if (unidentified) {
                    FailureCause cause = identifier->lastFailure();
                    if (cause.isSet())
                        unidentified->append({detector.location, std::move(cause)});
                }
                continue;
            }
            identities.append(identity);
            found.append({detector.location, identity});
            if (full()) {
                // Reaching the limit at the last identifier still means that all were asked. With
                // three identifiers and a limit of 1, a hit at index 2 is remembered and a hit at
                // index 0 is not.
                complete = i == identifiers.size() - 1;
                break;
            }
        }
        // Only what every identifier was asked about stands for the detector.
        if (complete)
            remember(detector, identities);
        // Tested after remember(), so a detector that completes the result is still kept for the
        // next lookup.
        if (full())
            return found;
    }
    return found;
}

// --- DetectorLookup ---

DetectorLookup::DetectorLookup(QList<ListedDetector> listed,
                               Registry<DetectorIdentifier> identifiers, int limit, QObject* parent)
    : QObject(parent), m_listed(std::move(listed)), m_identifiers(std::move(identifiers)),
      m_limit(limit)
{}

DetectorLookup::~DetectorLookup()
{
    cancel();
}

bool DetectorLookup::isComplete(const Lane& lane) const
{
    // An asked lane holds one answer per identifier, empty for a no, so the number of answers is
    // also the index of the next identifier. A remembered lane holds only identities, perhaps
    // fewer than there are identifiers, and needs the flag.
    return lane.remembered || lane.answers.size() >= m_identifiers.size();
}

// True means the result is there already, for instance when all detectors were remembered; no
// signal is emitted in that case, so the caller must look at the answer. A second call starts
// nothing and reports whether the lookup has ended.
bool DetectorLookup::start()
{
    if (m_started)
        return m_finished;
    m_started = true;
    if (m_remembered)
        m_remembered->keepListed(m_listed);
    m_lanes.reserve(static_cast<std::size_t>(m_listed.size()));
    for (const ListedDetector& detector : qAsConst(m_listed)) {
        Lane lane;
        lane.detector = detector;
        if (const QList<DetectorIdentity>* remembered =
                m_remembered ? m_remembered->find(detector) : nullptr) {
            lane.remembered = true;
            for (const DetectorIdentity& identity : *remembered)
                lane.answers.append(identity);
        }
        // Moved because a lane owns its running job.
        m_lanes.push_back(std::move(lane));
    }
    return poll();
}

// Goes on through the identifiers until one leaves a job running, the lane is complete or the
// result is settled. An identifier that offers no job counts as a no at once.
void DetectorLookup::startNext(Lane& lane)
{
    // Once the result is known, nothing more is asked (the blocking lookup
    // stops there too).
    while (!lane.job && !isComplete(lane) && !m_settled) {
        const auto& identifier = m_identifiers.at(lane.answers.size());
        lane.job = identifier->startIdentification(lane.detector.location);
        if (!lane.job) {
            lane.answers.append(std::nullopt);
            continue;
        }
        // Its first step at once: the device is opened and asked now, as the
        // blocking lookup does.
        if (lane.job->step() != IdentificationJob::Status::RUNNING)
            collect(lane);
    }
}

void DetectorLookup::collect(Lane& lane)
{
    // Taken out of the lane first, so that the lane is free for its next identifier and the device
    // job ends with this function.
    std::unique_ptr<IdentificationJob> job = std::move(lane.job);
    if (job->status() == IdentificationJob::Status::IDENTIFIED) {
        lane.answers.append(job->identity());
        m_settled = settle();
        return;
    }
    lane.answers.append(std::nullopt);
    // The answer has to be appended before settle() reads the lanes. Failures stay with the lane,
    // so finish() can report them in listing order whichever job ended first.
    m_settled = settle();
    if (job->openFailure())
        lane.openFailures.append(*job->openFailure());
    if (job->failure().isSet())
        lane.unidentified.append({lane.detector.location, job->failure()});
}

void DetectorLookup::advance()
{
    // With a limit, no more detectors are opened at a time than could be
    // needed; the blocking lookup opens one at a time.
    const int maxActive = m_limit > 0 ? m_limit : std::numeric_limits<int>::max();
    // Remembered answers alone may decide the result, and then no device is opened.
    m_settled = settle();
    int active = 0;
    for (Lane& lane : m_lanes) {
        if (m_settled)
            return;
        if (isComplete(lane))
            continue;
        if (lane.job) {
            if (lane.job->step() != IdentificationJob::Status::RUNNING)
                collect(lane);
        } else if (active >= maxActive) {
            // Only a lane without a job waits; running ones are still stepped. With a limit of 1,
            // the second detector is opened only when the first is complete, which can happen
            // within the same pass.
            continue;
        }
        startNext(lane);
        if (!isComplete(lane))
            ++active;
    }
}

// Reads the answers in listing order and stops at the first incomplete lane, so the result matches
// the blocking lookup whichever job ends first. With a limit of 1, an identified second detector
// does not settle anything while the first is still being asked. m_found is written only when the
// answer is final.
bool DetectorLookup::settle()
{
    QList<IdentifiedDetector> found;
    const auto full = [&] { return m_limit > 0 && found.size() >= m_limit; };
    for (const Lane& lane : m_lanes) {
        for (const auto& answer : lane.answers) {
            if (!answer)
                continue;
            found.append({lane.detector.location, *answer});
            if (full()) {
                m_found = found;
                return true;
            }
        }
        if (!isComplete(lane))
            return false;
    }
    m_found = found;
    return true;
}

void DetectorLookup::finish()
{
    m_finished = true;
    stopTimer();
    for (Lane& lane : m_lanes) {
        // Not needed for the result any more.
        lane.job.reset();
        m_openFailures += lane.openFailures;
        m_unidentified += lane.unidentified;
        // Lanes cut short by the limit are not remembered, since some of their identifiers were
        // never asked.
        if (m_remembered && !lane.remembered && isComplete(lane)) {
            QList<DetectorIdentity> identities;
            for (const auto& answer : lane.answers) {
                if (answer)
                    identities.append(*answer);
            }
            m_remembered->remember(lane.detector, identities);
        }
    }
}

// Does one round of work and answers whether the lookup has ended. It emits nothing, so a caller
// that polls by hand learns of the end from the return value.
bool DetectorLookup::poll()
{
    if (!m_started || m_finished)
        return m_finished;
    advance();
    // settle() is asked again because a lane can also complete through identifiers that offer no
    // job, which does not update m_settled.
    if (m_settled || settle()) {
        finish();
        return true;
    }
    schedule();
    return false;
}

void DetectorLookup::cancel()
{
    stopTimer();
    for (Lane& lane : m_lanes)
        lane.job.reset();
    // A lookup that was not started yet can still be started after this; one that was started
    // counts as finished for good.
    if (m_started)
        m_finished = true;
}

// Waits for the job that is due first: with steps due in 20 and 5 ms the timer runs at 5. Overdue
// steps count as 0.
void DetectorLookup::schedule()
{
    int interval = std::numeric_limits<int>::max();
    for (const Lane& lane : m_lanes) {
        if (lane.job)
            interval = std::min(interval, std::max(0, lane.job->nextStepInMs()));
    }
    if (interval == std::numeric_limits<int>::max())
        interval = 0; // a lane waits for another's slot: look again at once
    // A running timer with the right interval is left alone, since starting it anew would push its
    // next tick back.
    if (m_timerId != 0 && interval == m_timerInterval)
        return;
    stopTimer();
    m_timerId = startTimer(interval, Qt::PreciseTimer);
    m_timerInterval = interval;
}

void DetectorLookup::stopTimer()
{
    if (m_timerId != 0)
        killTimer(m_timerId);
    m_timerId = 0;
    // No computed interval is below 0, so -1 matches none of them and the next schedule() starts a
    // timer.
    m_timerInterval = -1;
}

void DetectorLookup::timerEvent(QTimerEvent* event)
{
    if (event->timerId() != m_timerId) {
        QObject::timerEvent(event);
        return;
    }
    // Nothing may escape into the event loop: a fault ends the lookup with
    // what is known, the identifications under way not identified.
    try {
        if (!poll())
            return;
    } catch (const std::exception& e) {
        qWarning() << "Detector lookup stopped by an internal fault:" << e.what();
        cancel();
        // Cleared so that the receiver of finished() does not take a partial result for a complete
        // one.
        m_found.clear();
    } catch (...) {
        qWarning() << "Detector lookup stopped by an internal fault";
        cancel();
        m_found.clear();
    }
    // The receiver may destroy this lookup: nothing follows the signal.
    emit finished();
}

} // namespace fwup
