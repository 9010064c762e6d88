// The firmware catalog as the state machine and the window use it. Filing the
// firmware supplied with the program (a digest and a parse of every supplied
// file) waits until the window has first been painted, so the window appears
// sooner; whatever reads or adds to the catalog before then runs the import
// first, so nothing ever sees the catalog without the supplied firmware.
#pragma once

#include "fwup/core/interfaces.h"

#include <functional>

class QWidget;

namespace fwup {

class CatalogWithSuppliedFirmware : public FirmwareCatalog
{
public:
    using Import = std::function<void(FirmwareCatalog& catalog)>;

    CatalogWithSuppliedFirmware(FirmwareCatalog& catalog, Import import);

    // Runs the import on the event loop once the window has been painted.
    void importAfterFirstPaint(QWidget* window);
    // Runs the import now, unless it has run.
    void completeImport();
    bool importDone() const { return !m_import; }

    bool addOrUpdateFirmware(const FirmwareInfo& firmware) override;
    QList<FirmwareInfo> firmwareForDetector(DetectorType type, int hardwareVersion) override;

private:
    FirmwareCatalog& m_catalog;
    Import m_import;
};

} // namespace fwup
