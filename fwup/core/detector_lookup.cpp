#include "fwup/core/detector_lookup.h"

#include <algorithm>
#include <utility>

namespace fwup {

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

QList<IdentifiedDetector> RememberedIdentities::identify(const QList<ListedDetector>& listed,
                                                         Registry<DetectorIdentifier> identifiers,
                                                         int limit,
                                                         QList<DeviceOpenFailure>* openFailures,
                                                         QList<UnidentifiedDetector>* unidentified)
{
    const auto same = [](const ListedDetector& a, const ListedDetector& b) {
        return a.location == b.location && a.usbSerialNumber == b.usbSerialNumber;
    };
    // Gone from the listing, or back with another serial number: forgotten.
    QList<Entry> kept;
    for (const Entry& entry : qAsConst(m_remembered)) {
        if (std::any_of(listed.cbegin(), listed.cend(),
                        [&](const ListedDetector& d) { return same(d, entry.detector); }))
            kept.append(entry);
    }
    m_remembered = kept;

    QList<IdentifiedDetector> found;
    const auto full = [&] { return limit > 0 && found.size() >= limit; };
    for (const ListedDetector& detector : listed) {
        const auto remembered =
            std::find_if(m_remembered.cbegin(), m_remembered.cend(),
                         [&](const Entry& entry) { return same(entry.detector, detector); });
        if (remembered != m_remembered.cend()) {
            for (const DetectorIdentity& identity : remembered->identities) {
                found.append({detector.location, identity});
                if (full())
                    return found;
            }
            continue;
        }
        Entry entry{detector, {}};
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
            entry.identities.append(identity);
            found.append({detector.location, identity});
            if (full()) {
                complete = i == identifiers.size() - 1;
                break;
            }
        }
        // Only what every identifier was asked about stands for the detector.
        if (complete && !entry.identities.isEmpty())
            m_remembered.append(entry);
        if (full())
            return found;
    }
    return found;
}

} // namespace fwup
