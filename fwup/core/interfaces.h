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
#include <utility>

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

// One identification of the detector at a location, advanced step by step by
// its owner: from the event loop (DetectorLookup), or in a plain loop for a
// blocking answer. A step does what is due now and returns at once; it never
// waits for the device. Destroying a job that has not ended cancels it: its
// device is closed and nothing more is sent. A job needs nothing of the
// identifier that made it.
class IdentificationJob
{
public:
    enum class Status
    {
        RUNNING,
        IDENTIFIED,
        NOT_IDENTIFIED,
    };

    explicit IdentificationJob(QString location) : m_location(std::move(location)) {}
    virtual ~IdentificationJob() = default;
    IdentificationJob(const IdentificationJob&) = delete;
    IdentificationJob& operator=(const IdentificationJob&) = delete;

    // Does what is due and returns the status; after the end, only the status.
    Status step()
    {
        if (m_status == Status::RUNNING)
            advance();
        return m_status;
    }
    Status status() const { return m_status; }
    bool isRunning() const { return m_status == Status::RUNNING; }
    const QString& location() const { return m_location; }
    // While running: in how many milliseconds the next step is worth taking.
    virtual int nextStepInMs() const { return 1; }
    // While running, for a caller with nothing else to do: waits up to
    // timeoutMs for the device to send something (at once when it has).
    virtual void waitForDevice(int timeoutMs) { (void)timeoutMs; }

    // After IDENTIFIED.
    const DetectorIdentity& identity() const { return m_identity; }
    // After NOT_IDENTIFIED: set when the detector was there but its device
    // could not be opened; why, when known.
    const std::optional<DeviceOpenFailure>& openFailure() const { return m_openFailure; }
    const FailureCause& failure() const { return m_failure; }

    // A job that has ended already (an identifier that only answers blocking).
    static std::unique_ptr<IdentificationJob> ended(const QString& location, bool identified,
                                                    const DetectorIdentity& identity,
                                                    std::optional<DeviceOpenFailure> openFailure,
                                                    FailureCause failure)
    {
        struct Ended final : IdentificationJob
        {
            using IdentificationJob::IdentificationJob;
            void advance() override {}
        };
        auto job = std::make_unique<Ended>(location);
        if (identified)
            job->endIdentified(identity);
        else
            job->endNotIdentified(std::move(failure), std::move(openFailure));
        return job;
    }

protected:
    // One step of a running job; ends it with one of the two below.
    virtual void advance() = 0;
    void endIdentified(const DetectorIdentity& identity)
    {
        m_identity = identity;
        m_status = Status::IDENTIFIED;
    }
    void endNotIdentified(FailureCause failure, std::optional<DeviceOpenFailure> openFailure = {})
    {
        m_failure = std::move(failure);
        m_openFailure = std::move(openFailure);
        m_status = Status::NOT_IDENTIFIED;
    }

private:
    QString m_location;
    Status m_status = Status::RUNNING;
    DetectorIdentity m_identity;
    std::optional<DeviceOpenFailure> m_openFailure;
    FailureCause m_failure;
};

class DetectorIdentifier
{
public:
    virtual ~DetectorIdentifier() = default;
    // Blocks until the detector is identified or not.
    virtual bool identifyDetector(const QString& location, DetectorIdentity& identity) = 0;
    // The same identification as a job to advance from the event loop. An
    // identifier that has only the blocking call identifies here, at once.
    virtual std::unique_ptr<IdentificationJob> startIdentification(const QString& location)
    {
        DetectorIdentity identity;
        const bool identified = identifyDetector(location, identity);
        return IdentificationJob::ended(location, identified, identity, lastOpenFailure(),
                                        lastFailure());
    }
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
