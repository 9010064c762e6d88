// Scriptable stand-ins for the update-flow components, for tests that drive
// the state machine (or anything else that reads the registries) without
// hardware, network or firmware files. Header-only; no moc needed.
//
// Typical use:
//   fwup::clear_all_registries();
//   auto locator = fake::install(std::make_shared<fake::Locator>(QStringList{"loc-1"}));
//   auto identifier = fake::install(std::make_shared<fake::Identifier>());
//   identifier->detectors["loc-1"] = fake::identity(fwup::ZENTHRAPRO, 2, {1, 0, 0});
#pragma once

#include "fwup/core/interfaces.h"
#include "fwup/core/registries.h"
#include "fwup/core/types.h"

#include <QCryptographicHash>
#include <QFile>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace fake {

inline fwup::DetectorIdentity identity(fwup::DetectorType type, uint16_t hardwareVersion,
                                       fwup::Version detectorVersion, fwup::Version podVersion = {},
                                       const QString& serial = QStringLiteral("SN-0001"))
{
    fwup::DetectorIdentity id;
    id.detectorType = type;
    id.hardwareVersion = hardwareVersion;
    id.detectorSoftwareVersion = detectorVersion;
    id.podSoftwareVersion = podVersion;
    id.serialNumber = serial;
    return id;
}

inline fwup::FirmwareInfo firmware(fwup::DetectorType type, uint16_t hardwareVersion,
                                   fwup::Version detectorVersion, fwup::Version podVersion = {},
                                   const QString& filePath = QString(),
                                   const QString& internalPath = QStringLiteral("QXBv3::1"))
{
    fwup::FirmwareInfo info;
    info.filePath = filePath;
    info.detectorType = type;
    info.hardwareVersion = hardwareVersion;
    info.detectorVersion = detectorVersion;
    info.podVersion = podVersion;
    info.internalPath = internalPath;
    return info;
}

inline bool write_file(const QString& path, const QByteArray& content)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    return file.write(content) == content.size();
}

// Reports the configured locations; tests change `locations` between polls
// to plug and unplug detectors, and `serials` (by location) to put another
// device at a location.
class Locator : public fwup::DetectorLocator
{
public:
    explicit Locator(QStringList initial = {}) : locations(std::move(initial)) {}
    QStringList getConnectedDetectors() override
    {
        ++calls;
        return locations;
    }
    QList<fwup::ListedDetector> listConnectedDetectors() override
    {
        QList<fwup::ListedDetector> listed;
        for (const QString& location : getConnectedDetectors())
            listed.append({location, serials.value(location)});
        return listed;
    }
    QStringList locations;
    QMap<QString, QString> serials;
    int calls = 0;
};

// Identifies the locations present in `detectors`, declines the others;
// the locations in `unopenable` are there but cannot be opened.
class Identifier : public fwup::DetectorIdentifier
{
public:
    bool identifyDetector(const QString& location, fwup::DetectorIdentity& result) override
    {
        asked.append(location);
        lastOpen.reset();
        lastCause = {};
        if (unopenable.contains(location)) {
            lastOpen = unopenable.value(location);
            return false;
        }
        auto it = detectors.constFind(location);
        if (it == detectors.constEnd()) {
            lastCause = causes.value(location);
            return false;
        }
        result = it.value();
        return true;
    }
    std::optional<fwup::DeviceOpenFailure> lastOpenFailure() const override { return lastOpen; }
    fwup::FailureCause lastFailure() const override { return lastCause; }
    QMap<QString, fwup::DetectorIdentity> detectors;
    QMap<QString, fwup::DeviceOpenFailure> unopenable;
    // Why a location that is not in `detectors` is not identified.
    QMap<QString, fwup::FailureCause> causes;
    fwup::FailureCause lastCause;
    QStringList asked;
    std::optional<fwup::DeviceOpenFailure> lastOpen;
};

// Identifies as Identifier does, but through jobs that stay pending until
// the test releases their location with answer(): the next step then ends
// them with Identifier's answer for it. Jobs take a step at every turn of the
// event loop. A job destroyed while pending is logged as cancelled.
class AsyncIdentifier : public Identifier
{
public:
    struct Log
    {
        QStringList started;   // every job, in order
        QStringList cancelled; // jobs destroyed while pending
        QStringList released;  // locations whose jobs may end
        int running = 0;
        int mostRunning = 0; // the most jobs pending at one time
    };

    class Job final : public fwup::IdentificationJob
    {
    public:
        Job(AsyncIdentifier& owner, const QString& location)
            : IdentificationJob(location), m_owner(owner.m_self), m_log(owner.log)
        {
            ++m_log->running;
            m_log->mostRunning = std::max(m_log->mostRunning, m_log->running);
        }
        ~Job() override
        {
            if (isRunning()) {
                m_log->cancelled.append(location());
                --m_log->running;
            }
        }
        int nextStepInMs() const override { return 0; }

    private:
        void advance() override
        {
            const std::shared_ptr<AsyncIdentifier*> owner = m_owner.lock();
            if (!m_log->released.contains(location()))
                return;
            --m_log->running;
            fwup::DetectorIdentity identity;
            if (!owner || !(*owner)->Identifier::identifyDetector(location(), identity)) {
                endNotIdentified(owner ? (*owner)->lastCause : fwup::FailureCause(),
                                 owner ? (*owner)->lastOpen : std::nullopt);
                return;
            }
            endIdentified(identity);
        }

        std::weak_ptr<AsyncIdentifier*> m_owner;
        std::shared_ptr<Log> m_log;
    };

    AsyncIdentifier() : m_self(std::make_shared<AsyncIdentifier*>(this)) {}
    std::unique_ptr<fwup::IdentificationJob> startIdentification(const QString& location) override
    {
        log->started.append(location);
        return std::make_unique<Job>(*this, location);
    }
    // Lets the pending and future jobs of the location end.
    void answer(const QString& location) { log->released.append(location); }
    void hold(const QString& location) { log->released.removeAll(location); }

    std::shared_ptr<Log> log = std::make_shared<Log>();

private:
    std::shared_ptr<AsyncIdentifier*> m_self;
};

// Downloads nothing until the test calls complete(); then writes `content`
// to the destination path and reports the outcome.
class Downloader : public fwup::FirmwareDownloader
{
public:
    Downloader(fwup::Version detector, fwup::Version pod, int size, QByteArray payload = {})
        : detector(detector), pod(pod), size(size), content(std::move(payload))
    {}
    fwup::Version detectorVersion() const override { return detector; }
    fwup::Version podVersion() const override { return pod; }
    int downloadSize() const override { return size; }
    fwup::FailureCause failureCause() const override { return cause; }

    void progress(int percent) { emit downloadProgress(percent); }
    void complete(bool success)
    {
        if (success)
            write_file(destinationPath(), content);
        emit finished(success);
    }

    fwup::Version detector;
    fwup::Version pod;
    int size;
    QByteArray content;
    int starts = 0;
    fwup::FailureCause cause; // reported after complete(false)

protected:
    void startDownloadImpl() override { ++starts; }
};

// Accepts identities of `acceptedType`; after finishSearch() hands out a new
// Downloader for `offer` (or none when `hasOffer` is false).
class RemoteLocator : public fwup::RemoteFirmwareLocator
{
public:
    struct Offer
    {
        fwup::Version detector;
        fwup::Version pod;
        int size = 0;
        QByteArray content;
    };

    explicit RemoteLocator(fwup::DetectorType type = fwup::ZENTHRAPRO) : acceptedType(type) {}

    bool startSearchForLatestVersion(const fwup::DetectorIdentity& id) override
    {
        ++searchesAsked;
        if (id.detectorType != acceptedType)
            return false;
        ++searchesStarted;
        return true;
    }
    std::unique_ptr<fwup::FirmwareDownloader> latestVersionDownloader() override
    {
        if (!hasOffer)
            return nullptr;
        auto downloader =
            std::make_unique<Downloader>(offer.detector, offer.pod, offer.size, offer.content);
        lastDownloader = downloader.get();
        return downloader;
    }
    fwup::FailureCause lastSearchFailure() const override { return searchFailure; }
    void finishSearch() { emit searchFinished(); }
    void setOffer(fwup::Version detector, fwup::Version pod, int size, QByteArray content = {})
    {
        offer = Offer{detector, pod, size, std::move(content)};
        hasOffer = true;
    }

    fwup::DetectorType acceptedType;
    bool hasOffer = false;
    Offer offer;
    fwup::FailureCause searchFailure; // without an offer: why
    int searchesAsked = 0;
    int searchesStarted = 0;
    // Observer only: the caller of latestVersionDownloader() owns it.
    Downloader* lastDownloader = nullptr;
};

// Returns `images` for every file, each with filePath set to the parsed path
// (unless `parse` is set, which then decides alone).
class Parser : public fwup::FirmwareFileParser
{
public:
    explicit Parser(QList<fwup::FirmwareInfo> found = {}) : images(std::move(found)) {}
    QList<fwup::FirmwareInfo> parseFile(const QString& path) override
    {
        parsed.append(path);
        if (parse)
            return parse(path);
        QList<fwup::FirmwareInfo> result = images;
        for (auto& info : result)
            info.filePath = path;
        return result;
    }
    QList<fwup::FirmwareInfo> images;
    std::function<QList<fwup::FirmwareInfo>(const QString&)> parse;
    QStringList parsed;
};

// Writes `image` to the output path when `accept` is true.
class Extractor : public fwup::FirmwareImageExtractor
{
public:
    explicit Extractor(bool accepts = true, QByteArray output = QByteArray("IMAGE"))
        : accept(accepts), image(std::move(output))
    {}
    bool extractFirmware(const fwup::FirmwareInfo& info, const QString& outputPath) override
    {
        requests.append(info);
        outputPaths.append(outputPath);
        if (!accept)
            return false;
        return write_file(outputPath, image);
    }
    // Given when declining, as the real extractor does for an output it
    // cannot write whole.
    fwup::FailureCause lastFailure() const override
    {
        return accept ? fwup::FailureCause() : cause;
    }
    fwup::ImageDigest lastImage() const override
    {
        fwup::ImageDigest digest;
        if (accept) {
            digest.size = image.size();
            digest.sha256 = QCryptographicHash::hash(image, QCryptographicHash::Sha256);
        }
        return digest;
    }
    bool accept;
    fwup::FailureCause cause; // why it declines
    QByteArray image;
    QList<fwup::FirmwareInfo> requests;
    QStringList outputPaths;
};

// Accepts identities of `acceptedType` while `accept` is true; the test
// reports progress and the outcome through progress() and complete().
class Updater : public fwup::DetectorUpdater
{
public:
    explicit Updater(fwup::DetectorType type = fwup::ZENTHRAPRO, bool accepts = true)
        : acceptedType(type), accept(accepts)
    {}
    bool startUpdate(const fwup::DetectorIdentity& id, const QString& location,
                     const fwup::FirmwareInfo& info) override
    {
        ++asked;
        if (!accept || id.detectorType != acceptedType)
            return false;
        identity = id;
        this->location = location;
        firmware = info;
        QFile image(info.filePath);
        imageAtStart = image.open(QIODevice::ReadOnly) ? image.readAll() : QByteArray();
        ++started;
        return true;
    }
    void progress(bool determinate, int percent) { emit updateProgress(determinate, percent); }
    void complete(bool success) { emit finished(success); }
    fwup::FailureCause failureCause() const override { return cause; }

    fwup::DetectorType acceptedType;
    bool accept;
    fwup::FailureCause cause; // reported after complete(false)
    int asked = 0;
    int started = 0;
    fwup::DetectorIdentity identity;
    QString location;
    fwup::FirmwareInfo firmware;
    QByteArray imageAtStart;
};

// In-memory catalog: keeps what it is given (filePath unchanged), answers by
// detector type and exact hardware version, in insertion order.
class Catalog : public fwup::FirmwareCatalog
{
public:
    bool addOrUpdateFirmware(const fwup::FirmwareInfo& info) override
    {
        added.append(info);
        if (!acceptAdds)
            return false;
        for (auto& entry : entries) {
            if (entry.detectorType == info.detectorType &&
                entry.hardwareVersion == info.hardwareVersion &&
                entry.detectorVersion == info.detectorVersion &&
                entry.podVersion == info.podVersion) {
                entry = info;
                return true;
            }
        }
        entries.append(info);
        return true;
    }
    QList<fwup::FirmwareInfo> firmwareForDetector(fwup::DetectorType type,
                                                  int hardwareVersion) override
    {
        ++lookups;
        QList<fwup::FirmwareInfo> result;
        for (const auto& entry : entries) {
            if (entry.detectorType == type && entry.hardwareVersion == hardwareVersion)
                result.append(entry);
        }
        return result;
    }
    QList<fwup::FirmwareInfo> entries;
    QList<fwup::FirmwareInfo> added;
    bool acceptAdds = true;
    int lookups = 0;
};

// The parser reads a catalogued file as holding what its catalog entries say (the state machine
// reads a selection again from its container); any other file as holding the parser's images.
inline void files_hold_catalogued(Parser& parser, const Catalog& catalog)
{
    parser.parse = [&parser, &catalog](const QString& file) {
        QList<fwup::FirmwareInfo> found;
        for (const auto& entry : catalog.entries) {
            if (entry.filePath == file)
                found.append(entry);
        }
        if (found.isEmpty()) {
            found = parser.images;
            for (auto& info : found)
                info.filePath = file;
        }
        return found;
    };
}

// Registers the component in its registry and hands it back for scripting.
inline std::shared_ptr<Locator> install(std::shared_ptr<Locator> c)
{
    fwup::register_component(fwup::global_detector_locator_registry(), c);
    return c;
}
inline std::shared_ptr<Identifier> install(std::shared_ptr<Identifier> c)
{
    fwup::register_component(fwup::global_detector_identifier_registry(), c);
    return c;
}
inline std::shared_ptr<AsyncIdentifier> install(std::shared_ptr<AsyncIdentifier> c)
{
    fwup::register_component(fwup::global_detector_identifier_registry(), c);
    return c;
}
inline std::shared_ptr<RemoteLocator> install(std::shared_ptr<RemoteLocator> c)
{
    fwup::register_component(fwup::global_remote_firmware_locator_registry(), c);
    return c;
}
inline std::shared_ptr<Parser> install(std::shared_ptr<Parser> c)
{
    fwup::register_component(fwup::global_firmware_file_parser_registry(), c);
    return c;
}
inline std::shared_ptr<Extractor> install(std::shared_ptr<Extractor> c)
{
    fwup::register_component(fwup::global_firmware_image_extractor_registry(), c);
    return c;
}
inline std::shared_ptr<Updater> install(std::shared_ptr<Updater> c)
{
    fwup::register_component(fwup::global_detector_updater_registry(), c);
    return c;
}

// One of each component, registered, for a Zenthra Pro (hardware version 2)
// at location "loc-1" with installed version 1.0.0.
struct Rig
{
    std::shared_ptr<Locator> locator;
    std::shared_ptr<Identifier> identifier;
    std::shared_ptr<RemoteLocator> remote;
    std::shared_ptr<Parser> parser;
    std::shared_ptr<Extractor> extractor;
    std::shared_ptr<Updater> updater;

    static Rig standard()
    {
        fwup::clear_all_registries();
        Rig rig;
        rig.locator = install(std::make_shared<Locator>(QStringList{QStringLiteral("loc-1")}));
        rig.identifier = install(std::make_shared<Identifier>());
        rig.identifier->detectors.insert(QStringLiteral("loc-1"),
                                         identity(fwup::ZENTHRAPRO, 2, {1, 0, 0}));
        rig.remote = install(std::make_shared<RemoteLocator>(fwup::ZENTHRAPRO));
        rig.parser = install(std::make_shared<Parser>());
        rig.extractor = install(std::make_shared<Extractor>());
        rig.updater = install(std::make_shared<Updater>(fwup::ZENTHRAPRO));
        return rig;
    }
};

} // namespace fake
