/*
 * Turns the state machine's stateEntered signals into a record of detectors, update attempts and
 * the update server's answer. The first download, extraction or installation state opens an
 * attempt, later ones add steps to it, and success, failure or a return to idle closes it. The
 * lists in memory are kept up to date even when a recorder is set, but the getters then read the
 * shared history file instead. Since the handler compares each state with the one before, it has
 * to see the signals in the order they are emitted.
 */
#include "fwup/update/update_history.h"

#include <algorithm>

namespace fwup {

UpdateHistory::UpdateHistory(FirmwareUpdateStateMachine& stateMachine, QObject* parent)
    : QObject(parent), m_stateMachine(stateMachine)
{
    connect(&stateMachine, &FirmwareUpdateStateMachine::stateEntered, this,
            &UpdateHistory::onStateEntered);
}

void UpdateHistory::setClock(Clock clock)
{
    // Copied before the move below, because setStorage() hands the same clock to any recorder it
    // creates later.
    m_clock = clock;
    if (m_recorder)
        m_recorder->setClock(std::move(clock));
}

void UpdateHistory::setStorage(const QString& dataDirectory)
{
    m_recorder.reset();
    if (dataDirectory.isEmpty())
        return;
    m_recorder = std::make_unique<AttemptRecorder>(dataDirectory, QStringLiteral("update-utility"));
    m_recorder->setClock(m_clock);
}

QList<SeenDetector> UpdateHistory::detectors() const
{
    // Loaded from disk on each call, so entries the other program has written since are included.
    if (m_recorder)
        return HistoryFile::load(m_recorder->dataDirectory()).detectors;
    return m_detectors;
}

QList<UpdateAttempt> UpdateHistory::attempts() const
{
    if (m_recorder)
        return HistoryFile::load(m_recorder->dataDirectory()).attempts;
    return m_attempts;
}

UpdateAttempt& UpdateHistory::currentAttempt()
{
    // The flag decides, not the list: closed attempts stay in m_attempts, so a non-empty list does
    // not mean one is running.
    if (!m_attemptOpen) {
        UpdateAttempt attempt;
        attempt.start = m_clock();
        attempt.detectorLocation = m_stateMachine.detectorLocation();
        attempt.detector = m_stateMachine.detectorIdentity();
        attempt.outcome = QStringLiteral("running");
        m_attempts.append(attempt);
        // The newest entry is at the end, so trimming never drops the attempt just opened: an
        // eleventh append removes the first and leaves ten.
        while (m_attempts.size() > kKeptAttempts)
            m_attempts.removeFirst();
        m_attemptOpen = true;
        if (m_recorder)
            m_recordedId = m_recorder->begin(attempt.detectorLocation, attempt.detector);
    }
    return m_attempts.last();
}

void UpdateHistory::onStateEntered(uint enteredState, const QString& reason)
{
    using SM = FirmwareUpdateStateMachine;
    const auto state = static_cast<SM::State>(enteredState);
    const SM::State previous = m_previous;
    // Updated ahead of the switch so that every early break still leaves the right predecessor for
    // the next signal.
    m_previous = state;
    switch (state) {
    case SM::SEARCHING_FOR_UPDATES:
    case SM::NO_UPDATES_AVAILABLE:
    case SM::AWAIT_FIRMWARE_SELECTION: {
        // Coming from any other state, such as a download, these states say nothing new about the
        // search, so the detectors and the server's answer stay as they are.
        if (previous != SM::SEARCHING_FOR_DETECTOR && previous != SM::IDENTIFYING_DETECTOR &&
            previous != SM::MULTIPLE_DETECTORS_FOUND && previous != SM::SEARCHING_FOR_UPDATES)
            break;
        const SeenDetector seen{m_stateMachine.detectorLocation(),
                                m_stateMachine.detectorIdentity()};
        // The software version is part of the match, so a detector seen at 1.0 and again at 1.1 is
        // listed twice.
        auto same = [&seen](const SeenDetector& d) {
            return d.location == seen.location &&
                   d.identity.serialNumber == seen.identity.serialNumber &&
                   d.identity.detectorSoftwareVersion == seen.identity.detectorSoftwareVersion;
        };
        if (std::none_of(m_detectors.begin(), m_detectors.end(), same)) {
            m_detectors.append(seen);
            if (m_recorder)
                m_recorder->seen(seen.location, seen.identity);
        }
        // Going from SEARCHING_FOR_UPDATES to NO_UPDATES_AVAILABLE gives "asking", then "yes" or
        // "no"; reaching it straight from SEARCHING_FOR_DETECTOR gives "not asked".
        if (state == SM::SEARCHING_FOR_UPDATES) {
            m_serverAnswered = QStringLiteral("asking");
            m_serverFailure = {};
        } else if (previous == SM::SEARCHING_FOR_UPDATES) {
            m_serverAnswered = m_stateMachine.updateServerAnswered() ? QStringLiteral("yes")
                                                                     : QStringLiteral("no");
            m_serverFailure = m_stateMachine.updateSearchFailure();
        } else {
            m_serverAnswered = QStringLiteral("not asked");
            m_serverFailure = {};
        }
        break;
    }
    case SM::DOWNLOADING_FIRMWARE:
    case SM::EXTRACTING_FIRMWARE:
    case SM::INSTALLING_FIRMWARE: {
        UpdateAttempt& attempt = currentAttempt();
        attempt.firmwareVersion = m_stateMachine.selectedFirmware().detectorVersion.toString();
        attempt.beginStep(SM::stateCode(state), m_clock());
        if (m_recorder) {
            m_recorder->firmware(m_recordedId, attempt.firmwareVersion);
            m_recorder->step(m_recordedId, SM::stateCode(state));
        }
        break;
    }
    case SM::SUCCEEDED:
    case SM::FAILED: {
        if (!m_attemptOpen && state == SM::FAILED &&
            (previous == SM::SEARCHING_FOR_DETECTOR || previous == SM::IDENTIFYING_DETECTOR ||
             previous == SM::MULTIPLE_DETECTORS_FOUND))
            break; // a failure of the search itself, not of an update
        // With no attempt open, last() would overwrite a finished attempt or read an empty list.
        if (!m_attemptOpen)
            break;
        UpdateAttempt& attempt = m_attempts.last();
        attempt.endStep(m_clock());
        attempt.outcome =
            state == SM::SUCCEEDED ? QStringLiteral("succeeded") : QStringLiteral("failed");
        if (state == SM::FAILED) {
            attempt.reason = reason;
            attempt.cause = m_stateMachine.failureCause();
        }
        m_attemptOpen = false;
        if (m_recorder)
            m_recorder->end(m_recordedId, attempt.outcome, attempt.reason, attempt.cause);
        break;
    }
    // Idle counts as an abort only while an attempt is open; after success or failure the flag is
    // already clear, so the outcome stands.
    case SM::IDLE:
        if (m_attemptOpen) {
            UpdateAttempt& attempt = m_attempts.last();
            attempt.endStep(m_clock());
            attempt.outcome = QStringLiteral("aborted");
            m_attemptOpen = false;
            if (m_recorder)
                m_recorder->end(m_recordedId, attempt.outcome);
        }
        break;
    default:
        break;
    }
}

} // namespace fwup
