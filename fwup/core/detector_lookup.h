// Finding connected detectors through locators and identifiers: every
// locator's locations, and every identifier tried on every location. The
// callers (the update flow's search, the updater's relocation, the tools)
// decide what the number of detectors found means. Both functions work on a
// snapshot of the registries they are given (a copy of a registry is cheap).
#pragma once

#include "fwup/core/registries.h"

#include <QList>
#include <QString>
#include <QStringList>

namespace fwup {

struct IdentifiedDetector
{
    QString location;
    DetectorIdentity identity;
};

// A detector that was there but that no identifier could identify, and why.
struct UnidentifiedDetector
{
    QString location;
    FailureCause cause;
};

// The location strings of every locator, in locator order.
QStringList connected_detector_locations(Registry<DetectorLocator> locators);
// The same, each with its USB serial number.
QList<ListedDetector> connected_detectors(Registry<DetectorLocator> locators);

// Each location in order, each identifier in order, each into a fresh
// identity; every success is one entry, so two identifiers accepting one
// location count twice. Stops after `limit` entries when limit > 0. When
// openFailures is given, it receives every refused open the identifiers report;
// when unidentified is given, every failure with a cause the identifiers report.
QList<IdentifiedDetector> identify_detectors(const QStringList& locations,
                                             Registry<DetectorIdentifier> identifiers,
                                             int limit = 0,
                                             QList<DeviceOpenFailure>* openFailures = nullptr,
                                             QList<UnidentifiedDetector>* unidentified = nullptr);

// Remembers the identities found at each listed detector for as long as the
// listing keeps showing it (the same location with the same USB serial
// number), so a detector that stays plugged in is identified once instead of
// on every search; identification blocks for seconds. A location where no
// identifier succeeded is not remembered: it is tried again next time.
class RememberedIdentities
{
public:
    // As identify_detectors over the listed locations, with remembered
    // identities taking the place of identifications. Forgets every detector
    // the listing no longer shows.
    QList<IdentifiedDetector> identify(const QList<ListedDetector>& listed,
                                       Registry<DetectorIdentifier> identifiers, int limit = 0,
                                       QList<DeviceOpenFailure>* openFailures = nullptr,
                                       QList<UnidentifiedDetector>* unidentified = nullptr);
    // Identify every detector again next time (a new search, an update).
    void forget() { m_remembered.clear(); }

private:
    struct Entry
    {
        ListedDetector detector;
        QList<DetectorIdentity> identities;
    };
    QList<Entry> m_remembered;
};

} // namespace fwup
