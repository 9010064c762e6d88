// The single place that decides which Zenthra components serve the update
// flow. Constructing a registrar registers them; the object keeps nothing.
#pragma once

#include "fwup/core/registries.h"

#include <QDir>
#include <QUrl>

#include <memory>

namespace fwup {

class ZimletMbuDetectorUpdater;

class ZenthraRegistrar
{
public:
    ZenthraRegistrar(const QDir& dataDirectory, const QUrl& updateServerUrl, bool useSecondKeySet);
};

// An updater for one model, as the registration makes it; null for a type
// that is no model of the family.
std::shared_ptr<ZimletMbuDetectorUpdater> make_zenthra_updater(DetectorType type);

// The support function added to the detector-support list before main() runs.
void register_zenthra_support(const ApplicationConfiguration& configuration);

} // namespace fwup
