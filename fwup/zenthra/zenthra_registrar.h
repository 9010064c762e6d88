// The single place that decides which Zenthra components serve the update
// flow. Constructing a registrar registers them; the object keeps nothing.
#pragma once

#include "fwup/core/registries.h"

#include <QDir>
#include <QUrl>

namespace fwup {

class ZenthraRegistrar
{
public:
    ZenthraRegistrar(const QDir& dataDirectory, const QUrl& updateServerUrl, bool useSecondKeySet);
};

// The support function added to the detector-support list before main() runs.
void register_zenthra_support(const ApplicationConfiguration& configuration);

} // namespace fwup
