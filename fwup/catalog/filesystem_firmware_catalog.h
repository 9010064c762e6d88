// The firmware catalog: private copies of firmware containers, named by the
// MD5 digest of their content, and a JSON manifest of the images they hold.
#pragma once

#include "fwup/core/interfaces.h"
#include "fwup/core/types.h"

#include <QDir>
#include <QList>
#include <QString>

#include <functional>
#include <memory>

namespace fwup {

class FilesystemFirmwareCatalog : public FirmwareCatalog
{
public:
    // Creates the folder if needed, removes what saves killed before their
    // rename left behind, and loads the manifest, dropping entries whose
    // copies have gone.
    explicit FilesystemFirmwareCatalog(const QDir& folder);
    // Saves the manifest.
    ~FilesystemFirmwareCatalog() override;

    FilesystemFirmwareCatalog(const FilesystemFirmwareCatalog&) = delete;
    FilesystemFirmwareCatalog& operator=(const FilesystemFirmwareCatalog&) = delete;

    bool addOrUpdateFirmware(const FirmwareInfo& firmware) override;
    QList<FirmwareInfo> firmwareForDetector(DetectorType type, int hardwareVersion) override;
    // Every entry of the models and hardware versions given (the support report).
    QList<FirmwareInfo> allFirmware(const QList<DetectorType>& types);
    // The same from the manifest in folder, read only: nothing is created or changed.
    static QList<FirmwareInfo> readEntries(const QDir& folder, const QList<DetectorType>& types);

    // Whether the manifest was damaged (moved aside) or missing while copies are there: the
    // entries are then rebuilt from the copies once the parsers are registered.
    bool needsRebuild() const;
    // Parses every copy in the folder (each is a container) and files what it holds.
    void rebuildFromCopies(const std::function<QList<FirmwareInfo>(const QString&)>& parse);
    // When needsRebuild(): rebuilds with the registered firmware file parsers. Every program
    // that opens the catalog calls it once its parsers are registered.
    void rebuildIfNeeded();

    QDir folder() const;
    QString manifestPath() const;

    static QString manifestFileName() { return QStringLiteral("firmware_file_catalog.json"); }

private:
    struct Private;
    bool saveManifest();
    bool copyIsIntact(const QString& checksum);
    void dropEntriesOfCopy(const QString& checksum);

    std::unique_ptr<Private> d;
};

} // namespace fwup
