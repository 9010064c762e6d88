/*
 * Looks for the unit one attempt at a time: start() takes the listing and sets a lookup going,
 * poll() moves that lookup on, and evaluate() turns its result into one answer, after which the
 * lookup is destroyed. What outlives an attempt is the time of the first refused open, so repeated
 * attempts share one grace period until a detector is identified or reset() is called.
 */
#include "fwup/core/detector_relocation.h"

#include <QDebug>

namespace fwup {

DetectorRelocation::DetectorRelocation(Clock clock, qint64 openGraceMs)
    : m_clock(std::move(clock)), m_openGraceMs(openGraceMs)
{}

DetectorRelocation::~DetectorRelocation() = default;

void DetectorRelocation::start(const DetectorIdentity& expected, Registry<DetectorLocator> locators,
                               Registry<DetectorIdentifier> identifiers)
{
    // Destroying an older lookup cancels its identifications before new ones begin.
    // m_cannotOpenSince is kept, since a new attempt continues the grace period.
    m_lookup.reset();
    m_expected = expected;
    m_looking = true;
    QList<ListedDetector> listed;
    for (const QString& location : connected_detector_locations(std::move(locators)))
        listed.append({location, QString()});
    m_noneListed = listed.isEmpty();
    if (m_noneListed)
        return;
    // No limit is passed, so the lookup goes on past a first match and evaluate() can tell one
    // detector from several.
    m_lookup = std::make_unique<DetectorLookup>(listed, std::move(identifiers));
    // A result known at once brings no finished() and so no wake-up; the next poll() picks it up.
    if (m_lookup->start())
        return;
    // The lookup is also the context object, so the connection ends with it. The wake-up runs
    // inside the lookup's own signal, where poll() would destroy the sender.
    QObject::connect(m_lookup.get(), &DetectorLookup::finished, m_lookup.get(), [this] {
        if (m_wakeUp)
            m_wakeUp();
    });
}

void DetectorRelocation::reset()
{
    m_lookup.reset();
    m_looking = false;
    m_noneListed = false;
    m_cannotOpenSince = -1;
}

DetectorRelocation::Answer DetectorRelocation::poll()
{
    if (!m_looking)
        return {};
    if (!m_noneListed && !m_lookup->poll())
        return {};
    // Cleared even when evaluate() answers WAITING: that attempt is over, and isLooking() tells
    // the owner to start another.
    m_looking = false;
    Answer answer = evaluate();
    m_lookup.reset();
    return answer;
}

DetectorRelocation::Answer DetectorRelocation::evaluate()
{
    Answer answer;
    answer.status = Status::FAILED;
    if (m_noneListed) {
        answer.failure = Failure::NONE_LISTED;
        answer.cause = FailureCause::make(FailureCause::NOT_FOUND,
                                          QStringLiteral("the detector could not be found again"));
        return answer;
    }

    const QList<IdentifiedDetector>& identified = m_lookup->found();
    if (identified.size() != 1) {
        // Why the detector was not identified, as its identifier said.
        FailureCause cause;
        if (!m_lookup->unidentified().isEmpty())
            cause = m_lookup->unidentified().first().cause;
        if (identified.isEmpty() && cause.kind == FailureCause::CANNOT_OPEN) {
            // A new node may be listed before it may be opened: looked for
            // again for a while.
            const qint64 now = m_clock();
            if (m_cannotOpenSince < 0) {
                m_cannotOpenSince = now;
                qDebug() << "Detector found but not yet accessible; trying again for"
                         << m_openGraceMs << "ms";
            }
            // With a grace of 5000 ms and a first refusal at 1000, an attempt ending at 5999 still
            // waits and one ending at 6000 fails. The start time stays set, so further refusals
            // fail at once until reset().
            if (now - m_cannotOpenSince < m_openGraceMs)
                return {};
            cause.message =
                QStringLiteral("%1 (still after %2 ms)").arg(cause.sentence()).arg(m_openGraceMs);
        }
        // Several detectors replace whatever cause was reported, because the count explains the
        // failure better.
        if (!cause.isSet() || !identified.isEmpty()) {
            cause = FailureCause::make(
                FailureCause::NOT_FOUND,
                identified.isEmpty() ? QStringLiteral("the detector could not be identified again")
                                     : QStringLiteral("%1 detectors were found instead of one")
                                           .arg(identified.size()));
        }
        answer.failure = Failure::NOT_ONE;
        answer.cause = cause;
        return answer;
    }
    m_cannotOpenSince = -1;

    answer.identity = identified.first().identity;
    answer.location = identified.first().location;
    if (answer.identity.serialNumber != m_expected.serialNumber ||
        answer.identity.detectorType != m_expected.detectorType) {
        answer.failure = Failure::OTHER_UNIT;
        // The same unit reporting another model is not "another detector".
        answer.cause = FailureCause::make(
            FailureCause::NOT_FOUND,
            answer.identity.serialNumber == m_expected.serialNumber
                ? QStringLiteral("the detector (S/N %1) now reports the model %2 instead of %3")
                      .arg(answer.identity.serialNumber,
                           detector_display_name(answer.identity.detectorType),
                           detector_display_name(m_expected.detectorType))
                : QStringLiteral("another detector (S/N %1) was found instead of S/N %2")
                      .arg(answer.identity.serialNumber, m_expected.serialNumber));
        return answer;
    }
    answer.status = Status::FOUND;
    return answer;
}

} // namespace fwup
