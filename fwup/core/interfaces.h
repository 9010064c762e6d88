// The eight component interfaces through which the update flow reaches
// concrete detector families, protocols, servers and file formats.
#pragma once

#include "fwup/core/failure_cause.h"
#include "fwup/core/types.h"

#include <QDir>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <cerrno>
#include <memory>
#include <optional>

namespace fwup {

// Why a detector's device could not be opened: mostly a detector that is
// listed but refused (no permission, busy), the most common set-up fault on
// a desktop.
struct DeviceOpenFailure
{
    QString path;        // the device node
    QString reason;      // the HID library's text, else the system's for errorNumber
    int errorNumber = 0; // errno of the failed open; 0 when unknown

    // The node was gone (unplugged meanwhile, a stale location) rather than refused.
    bool deviceMissing() const
    {
        return errorNumber == ENOENT || errorNumber == ENODEV || errorNumber == ENXIO;
    }
};

// A connected detector as its locator lists it.
struct ListedDetector
{
    QString location;
    QString usbSerialNumber; // empty when the bus reports none
};

class DetectorLocator
{
public:
    virtual ~DetectorLocator() = default;
    // Location strings of the connected detectors of this locator's kind.
    virtual QStringList getConnectedDetectors() = 0;
    // The same detectors with their USB serial numbers, which tell a
    // detector re-plugged at the same location from one that stayed.
    virtual QList<ListedDetector> listConnectedDetectors()
    {
        QList<ListedDetector> listed;
        for (const QString& location : getConnectedDetectors())
            listed.append({location, QString()});
        return listed;
    }
};

class DetectorIdentifier
{
public:
    virtual ~DetectorIdentifier() = default;
    virtual bool identifyDetector(const QString& location, DetectorIdentity& identity) = 0;
    // After identifyDetector returned false: set when the detector was there
    // but its device could not be opened.
    virtual std::optional<DeviceOpenFailure> lastOpenFailure() const { return std::nullopt; }
    // After identifyDetector returned false: why, when known.
    virtual FailureCause lastFailure() const { return {}; }
};

class FirmwareFileParser
{
public:
    virtual ~FirmwareFileParser() = default;
    virtual QList<FirmwareInfo> parseFile(const QString& path) = 0;
};

class FirmwareImageExtractor
{
public:
    virtual ~FirmwareImageExtractor() = default;
    virtual bool extractFirmware(const FirmwareInfo& firmware, const QString& outputPath) = 0;
    // After extractFirmware returned false: why, when known.
    virtual FailureCause lastFailure() const { return {}; }
    // After extractFirmware returned true: the image as deciphered from the
    // container, for FirmwareInfo::image; unknown when not known.
    virtual ImageDigest lastImage() const { return {}; }
};

class FirmwareCatalog
{
public:
    virtual ~FirmwareCatalog() = default;
    virtual bool addOrUpdateFirmware(const FirmwareInfo& firmware) = 0;
    virtual QList<FirmwareInfo> firmwareForDetector(DetectorType type, int hardwareVersion) = 0;
};

class FirmwareDownloader : public QObject
{
    Q_OBJECT
public:
    explicit FirmwareDownloader(QObject* parent = nullptr) : QObject(parent) {}
    ~FirmwareDownloader() override = default;

    virtual Version detectorVersion() const = 0;
    virtual Version podVersion() const = 0;
    virtual int downloadSize() const = 0;

    void startDownload(const QString& destinationPath)
    {
        m_destinationPath = destinationPath;
        startDownloadImpl();
    }
    QString destinationPath() const { return m_destinationPath; }
    // After finished(false): why, when known.
    virtual FailureCause failureCause() const { return {}; }

signals:
    void downloadProgress(int percent);
    void finished(bool success);

protected:
    virtual void startDownloadImpl() = 0;

private:
    QString m_destinationPath;
};

class RemoteFirmwareLocator : public QObject
{
    Q_OBJECT
public:
    explicit RemoteFirmwareLocator(QObject* parent = nullptr) : QObject(parent) {}
    ~RemoteFirmwareLocator() override = default;

    virtual bool startSearchForLatestVersion(const DetectorIdentity& identity) = 0;
    // After searchFinished(): a new downloader owned by the caller, or null.
    virtual std::unique_ptr<FirmwareDownloader> latestVersionDownloader() = 0;
    // After searchFinished() without a downloader: why the server gave no
    // answer, when it could not be asked or answered unusably; unset when
    // it answered that there is nothing newer.
    virtual FailureCause lastSearchFailure() const { return {}; }

signals:
    void searchFinished();
};

class DetectorUpdater : public QObject
{
    Q_OBJECT
public:
    explicit DetectorUpdater(QObject* parent = nullptr) : QObject(parent) {}
    ~DetectorUpdater() override = default;

    virtual bool startUpdate(const DetectorIdentity& identity, const QString& location,
                             const FirmwareInfo& firmware) = 0;
    // After finished(false): why, when known.
    virtual FailureCause failureCause() const { return {}; }

signals:
    void updateProgress(bool determinate, int percent);
    void finished(bool success);
};

// What start-up tells each detector family.
struct ApplicationConfiguration
{
    QDir dataDirectory;
    QUrl updateServerUrl;
    bool useSecondKeySet = false;
};

} // namespace fwup
