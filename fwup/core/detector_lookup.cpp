#include "fwup/core/detector_lookup.h"

#include <utility>

namespace fwup {

QStringList connected_detector_locations(Registry<DetectorLocator> locators)
{
    QStringList locations;
    for (const auto& locator : locators)
        locations += locator->getConnectedDetectors();
    return locations;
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

} // namespace fwup
