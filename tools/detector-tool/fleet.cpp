/*
 * Takes several detectors through an update or an install side by side on one event loop.
 * Fleet::run() gives every unit a timer whose handler identifies it; an install then picks an
 * image from the given file, while an update waits until the last identification is over and asks
 * the server once per model. From there signals carry the units on through the choice of a
 * version, a shared download, extraction, installation and verification. The handlers share the
 * state in Private, addressed by unit index or detector type. A unit's first outcome is final, and
 * the end of the last unit stops the loop.
 */
#include "fleet.h"

#include "detectors.h"

#include "fwup/catalog/filesystem_firmware_catalog.h"
#include "fwup/core/detector_lookup.h"
#include "fwup/core/firmware_choice.h"
#include "fwup/core/registries.h"
#include "fwup/hid/detector_location.h"
#include "fwup/mbu/zimlet_mbu_detector_updater.h"
#include "fwup/server/update_server_locator.h"
#include "fwup/zenthra/zenthra_detector_identifier.h"
#include "fwup/zenthra/zenthra_family_description.h"
#include "fwup/zenthra/zenthra_registrar.h"
#include "fwup/zimlet_connection/zimlet_connection.h"
#include "qorv/zimlet/commands.h"
#include "qorv/zimlet/hid_api.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QTemporaryFile>
#include <QTimer>

#include <algorithm>
#include <map>
#include <utility>

namespace detector_tool {

using fwup::FailureCause;

QString step_name(UnitStep step)
{
    // With no default label, compilers that check switches can point out an enumerator without a
    // name; END leaves the switch for the common return, so a string comes back on each path.
    switch (step) {
    case UnitStep::WAIT:
        return QStringLiteral("wait");
    case UnitStep::IDENTIFY:
        return QStringLiteral("identify");
    case UnitStep::SEARCH:
        return QStringLiteral("search");
    case UnitStep::DOWNLOAD:
        return QStringLiteral("download");
    case UnitStep::EXTRACT:
        return QStringLiteral("extract");
    case UnitStep::INSTALL:
        return QStringLiteral("install");
    case UnitStep::VERIFY:
        return QStringLiteral("verify");
    case UnitStep::END:
        break;
    }
    return QStringLiteral("end");
}

QString outcome_name(UnitOutcome outcome)
{
    // Built like step_name(): RUNNING falls through to the last return.
    switch (outcome) {
    case UnitOutcome::UPDATED:
        return QStringLiteral("updated");
    case UnitOutcome::UP_TO_DATE:
        return QStringLiteral("up-to-date");
    case UnitOutcome::FAILED:
        return QStringLiteral("failed");
    case UnitOutcome::RUNNING:
        break;
    }
    return QStringLiteral("running");
}

namespace {

// A detector left with half a frame by a program that died while writing
// takes the next requests as the rest of it; a few attempts get through.
constexpr int kIdentifyAttempts = 5;

// One HID device of the family as the system lists it. The strings are copies, so an entry stays
// valid after the enumeration is freed.
struct Listed
{
    uint16_t productId;
    QString path;
    QString usbSerial;
};

// Lists the family's devices by asking for one product id at a time, application mode first and
// bootloader mode second. A mode without devices adds nothing, as its list is a null pointer.
QList<Listed> list_family_devices()
{
    const auto& api = qorv::zimlet::hid_api();
    QList<Listed> listed;
    for (const auto mode : {fwup::zenthra::Mode::Application, fwup::zenthra::Mode::Bootloader}) {
        const uint16_t productId = fwup::zenthra::usb_product_id(mode);
        hid_device_info* const devices = api.enumerate(fwup::zenthra::usb_vendor_id(), productId);
        for (const hid_device_info* d = devices; d != nullptr; d = d->next) {
            // hidapi may leave path and serial_number null; both become empty strings, and an
            // empty serial makes UnitLocator fall back to the path.
            listed.append(
                {d->product_id, QString::fromLocal8Bit(d->path ? d->path : ""),
                 d->serial_number ? QString::fromWCharArray(d->serial_number) : QString()});
        }
        // Each enumeration has its own list to free, and only after the loop above has copied its
        // strings.
        api.freeEnumeration(devices);
    }
    return listed;
}

// One unit and no other, wherever it is: after a reset it enumerates under
// the other product id and usually at another node, so it is followed by the
// USB serial-number string it had at the start, as its connection reopens
// it; a unit without one is followed by its node.
class UnitLocator : public fwup::DetectorLocator
{
public:
    explicit UnitLocator(const QString& location)
        : m_path(fwup::DetectorLocation::parse(location).platformPath)
    {
        // The serial is looked up once, while the unit is still at its first path. If the unit is
        // not listed now, m_usbSerial stays empty and only the path can find it later.
        for (const Listed& device : list_family_devices())
            if (device.path == m_path)
                m_usbSerial = device.usbSerial;
    }

    // Lists the devices afresh on each call, so the location returned carries the product id and
    // path the unit has now, which may differ from those it started with. An empty list means the
    // unit is gone at this moment, as during a reset.
    QStringList getConnectedDetectors() override
    {
        QStringList found;
        for (const Listed& device : list_family_devices()) {
            const bool same =
                m_usbSerial.isEmpty() ? device.path == m_path : device.usbSerial == m_usbSerial;
            if (same)
                found.append(fwup::DetectorLocation(fwup::zenthra::usb_vendor_id(),
                                                    device.productId, device.path)
                                 .toString());
        }
        return found;
    }

private:
    // The path from the starting location; it is not updated when the unit moves.
    QString m_path;
    QString m_usbSerial;
};

// Identification and the updater's relocation wait on the device in a loop
// that keeps the event loop from running for about two seconds. Units are
// identified through this connection, whose waits run the event loop, so
// the other units go on meanwhile: their writes, downloads and their own
// identifications, which nest. Nothing re-enters a waiting unit: each unit
// has its own identifier, and Qt does not fire a timer whose handler is
// still running.
class SharingConnection : public fwup::ZimletConnection
{
public:
    explicit SharingConnection(std::shared_ptr<fwup::ZimletConnection> inner)
        : m_inner(std::move(inner))
    {}
    void poll() override { m_inner->poll(); }
    void waitForInput(int timeoutMs) override
    {
        // Handlers of other units run inside this call, before the wait for this unit's own input.
        // Whatever they change in the shared state has changed by the time it returns.
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        m_inner->waitForInput(timeoutMs);
    }
    std::optional<fwup::DeviceOpenFailure> openFailure() const override
    {
        return m_inner->openFailure();
    }

private:
    std::shared_ptr<fwup::ZimletConnection> m_inner;
};

// The factory identify() hands to each identifier in place of the plain connection. A null result
// is passed on as null, so that an attempt that got no connection is not hidden behind a wrapper.
std::shared_ptr<fwup::ZimletConnection> sharing_connection(const QString& location,
                                                           qorv::zimlet::ControlCentre& centre)
{
    auto inner = fwup::ZimletConnection::establishControlFrameConnection(location, centre);
    if (!inner)
        return nullptr;
    return std::make_shared<SharingConnection>(std::move(inner));
}

QString model_and_hardware(const fwup::DetectorIdentity& identity)
{
    return QStringLiteral("%1 hardware version %2")
        .arg(fwup::detector_display_name(identity.detectorType))
        .arg(identity.hardwareVersion);
}

// What the update server said for one model, and its download, shared by
// every unit of the model.
struct ModelSource
{
    // Kept for the whole run, since the search reports through its signal and the answer is read
    // from it afterwards.
    std::unique_ptr<fwup::ZorbUpdateServerFirmwareLocator> locator;
    // Set by the first report of the search; onSearchFinished() ignores later ones.
    bool searched = false;
    bool answered = false; // an answer was understood (with or without an update)
    // Set early when the search could not even be started, otherwise filled in once an answer
    // turns out unusable.
    FailureCause searchFailure;
    // Null when the server offers nothing; its version can be read before any download.
    std::shared_ptr<fwup::FirmwareDownloader> offer;
    enum
    {
        NOT_STARTED,
        RUNNING,
        DONE,
    } download = NOT_STARTED;
    // Owned here because QTemporaryFile deletes the file when it is destroyed, and the parsers
    // still have to read it after the download.
    std::unique_ptr<QTemporaryFile> file;
    QList<int> waiting; // units waiting for the search or the download
};

// The working parts of one unit, held at the same index as its FleetUnit. They are apart from it
// because observers are handed the FleetUnit alone. Identification fills the first two,
// extractAndInstall() the others.
struct Unit
{
    std::shared_ptr<UnitLocator> locator;
    std::shared_ptr<fwup::ZenthraDetectorIdentifier> identifier;
    std::shared_ptr<fwup::ZimletMbuDetectorUpdater> updater;
    std::shared_ptr<QTemporaryFile> image;
};

} // namespace

// The state behind Fleet and the handlers that move it on. Handlers get an index or a detector
// type, not a pointer to a unit, and look the rest up when they run.
struct Fleet::Private
{
    FleetOptions options;
    FleetObserver& observer;
    QList<FleetUnit> units;
    // As long as units, with the same order; both get their entries in the constructor and none
    // later.
    QList<Unit> parts;
    QList<fwup::FirmwareInfo> images; // install FILE
    // Created by run() for an update only; it stays null for an install from a file, whose path
    // through the code does not touch it.
    std::unique_ptr<fwup::FilesystemFirmwareCatalog> catalog;
    // A std::map keeps references to its entries valid while others are added, which the handlers
    // rely on when they hold a ModelSource across calls.
    std::map<int, ModelSource> sources; // by detector type
    // Extracted images by container and block, shared by units of one model,
    // hardware and version.
    QHash<QString, std::shared_ptr<QTemporaryFile>> extracted;
    // What each extracted image must be, for the updater's check before sending.
    QHash<QString, fwup::ImageDigest> extractedDigests;
    // Besides waiting, the loop is the context object of the signal connections and timers, which
    // lets run() cut the connections by naming it.
    QEventLoop loop;

    Private(const FleetOptions& o, FleetObserver& obs) : options(o), observer(obs) {}

    void changed(int i) { observer.unitChanged(i, units[i]); }

    // Reports a step only when it differs from the last one, so repeated progress at the same
    // percentage does not reach the observer. A percent of -1 stands for a step without a
    // percentage.
    void setStep(int i, UnitStep step, int percent = -1)
    {
        FleetUnit& unit = units[i];
        if (unit.step == step && unit.percent == percent)
            return;
        unit.step = step;
        unit.percent = percent;
        changed(i);
    }

    // The one way for a unit to finish. The first outcome stays: a late signal, or a failure
    // reported after the updater's own, changes nothing.
    void end(int i, UnitOutcome outcome, const FailureCause& failure = {})
    {
        FleetUnit& unit = units[i];
        if (unit.outcome != UnitOutcome::RUNNING)
            return;
        unit.outcome = outcome;
        unit.failure = failure;
        unit.step = UnitStep::END;
        unit.percent = -1;
        // The observer is told before the loop may stop, so it also sees the last unit's outcome.
        changed(i);
        // Units can end before the loop runs, as when the firmware file yields no image; run()
        // then skips the loop.
        if (allEnded() && loop.isRunning())
            loop.quit();
    }

    void fail(int i, const FailureCause& cause) { end(i, UnitOutcome::FAILED, cause); }
    // For failures explained by their message alone; the kind stays NONE.
    void fail(int i, const QString& message)
    {
        fail(i, FailureCause::make(FailureCause::NONE, message));
    }

    bool allEnded() const
    {
        // True for an empty fleet as well, which keeps run() from waiting for units that do not
        // exist.
        return std::all_of(units.begin(), units.end(),
                           [](const FleetUnit& u) { return u.outcome != UnitOutcome::RUNNING; });
    }

    int identifying = 0; // units not yet through their first identification

    void start(int i);
    void identify(int i);
    void searchServers();
    void onSearchFinished(int type);
    void resolveUpdate(int i);
    void resolveInstall(int i);
    void choose(int i, const fwup::FirmwareInfo& firmware, bool needsDownload);
    void startDownload(int type);
    void onDownloadFinished(int type, bool ok);
    void extractAndInstall(int i, const fwup::FirmwareInfo& firmware);
    void onInstallFinished(int i, bool ok);
};

// Prepares the units without touching a device; the work begins in run(). The reference to
// observer is kept, so the observer has to outlive the fleet.
Fleet::Fleet(const FleetOptions& options, const QStringList& locations, FleetObserver& observer)
    : d(std::make_unique<Private>(options, observer))
{
    // start() counts this down once per unit in an update, so it must equal the number of units
    // before the first timer fires.
    d->identifying = locations.size();
    for (const QString& location : locations) {
        FleetUnit unit;
        unit.location = location;
        d->units.append(unit);
        d->parts.append(Unit{});
    }
}

// Defined here, where Private is complete, because destroying it needs the full type.
Fleet::~Fleet() = default;

const QList<FleetUnit>& Fleet::units() const
{
    return d->units;
}

// The timer handler of one unit. identify() returns only when the unit is identified or has
// failed, though other units' handlers may run meanwhile. An install goes on at once, as it needs
// nothing from the other units; an update has to wait for them.
void Fleet::Private::start(int i)
{
    // run() may already have failed the unit for want of an image.
    if (units[i].outcome == UnitOutcome::RUNNING)
        identify(i);
    if (!options.file.isEmpty()) {
        if (units[i].outcome == UnitOutcome::RUNNING)
            resolveInstall(i);
        return;
    }
    // The server is asked once per model, for the oldest unit of the model.
    if (--identifying == 0)
        searchServers();
}

// Finds out what the unit is, with up to five attempts, and leaves it either identified or ended
// with a cause. The identity read here is what later steps compare versions against, so it stays
// the state before the update.
void Fleet::Private::identify(int i)
{
    FleetUnit& unit = units[i];
    Unit& part = parts[i];
    setStep(i, UnitStep::IDENTIFY);
    // Made while the unit is still at its given location, which is when its USB serial can be
    // read; the updater uses the same locator later.
    part.locator = std::make_shared<UnitLocator>(unit.location);
    part.identifier = std::make_shared<fwup::ZenthraDetectorIdentifier>(
        QDir(options.dataDirectory).absoluteFilePath(QStringLiteral("zenthra_index.json")),
        fwup::ZenthraDetectorIdentifier::Clock(), &sharing_connection);
    for (int attempt = 0; attempt < kIdentifyAttempts; ++attempt) {
        // Checked before each attempt, so a unit unplugged between two attempts is reported as not
        // found and not as one that fails to answer.
        if (part.locator->getConnectedDetectors().isEmpty()) {
            FailureCause cause = FailureCause::make(
                FailureCause::NOT_FOUND, QStringLiteral("no detector at %1").arg(unit.location));
            cause.path = fwup::DetectorLocation::parse(unit.location).platformPath;
            fail(i, cause);
            return;
        }
        fwup::DetectorIdentity identity;
        if (part.identifier->identifyDetector(unit.location, identity)) {
            unit.identified = true;
            unit.identity = identity;
            changed(i);
            return;
        }
        // A device the system refuses to open ends the attempts at once; only failures after
        // opening are tried again.
        if (const auto refused = part.identifier->lastOpenFailure()) {
            FailureCause cause =
                FailureCause::make(FailureCause::CANNOT_OPEN, cannot_open_message(*refused));
            cause.path = refused->path;
            cause.detail = refused->reason;
            fail(i, cause);
            return;
        }
    }
    // Reached when all attempts failed on an opened device. The identifier's own cause is
    // preferred, and the general sentence stands in when it gave none.
    const FailureCause known = part.identifier->lastFailure();
    fail(i, known.isSet() ? known
                          : FailureCause::make(FailureCause::NONE,
                                               QStringLiteral("the detector at %1 could not be "
                                                              "identified")
                                                   .arg(unit.location)));
}

// Runs once, after the last unit's identification, with two passes: the first groups the running
// units by model, the second starts a search for each group. Failed units are left out, so a model
// whose units all failed is not asked about.
void Fleet::Private::searchServers()
{
    // One query per model, for the oldest software among its units, so that
    // the server offers its newest firmware whenever any unit needs it.
    std::map<int, fwup::DetectorIdentity> asked;
    // With units at 1.4 and 1.2 the first one enters 1.4, and the second replaces it by 1.2. All
    // units are put on the waiting lists before any search starts, because a search that fails at
    // once empties the list of its model.
    for (int i = 0; i < units.size(); ++i) {
        const FleetUnit& unit = units[i];
        if (unit.outcome != UnitOutcome::RUNNING)
            continue;
        const int type = unit.identity.detectorType;
        auto found = asked.find(type);
        if (found == asked.end())
            asked[type] = unit.identity;
        else if (unit.identity.detectorSoftwareVersion < found->second.detectorSoftwareVersion)
            found->second = unit.identity;
        sources[type].waiting.append(i);
        setStep(i, UnitStep::SEARCH);
    }
    for (const auto& [type, identity] : asked) {
        ModelSource& source = sources[type];
        const auto model = static_cast<fwup::DetectorType>(type);
        source.locator = std::make_unique<fwup::ZorbUpdateServerFirmwareLocator>(
            model, fwup::detector_display_name(model), options.server);
        // The capture t = type makes a copy under a new name, since a C++17 lambda cannot capture
        // a structured binding directly.
        QObject::connect(source.locator.get(), &fwup::RemoteFirmwareLocator::searchFinished, &loop,
                         [this, t = type]() { onSearchFinished(t); });
        // A search that did not start is treated as finished here, so its units go on with the
        // catalog alone.
        if (!source.locator->startSearchForLatestVersion(identity)) {
            source.searchFailure = source.locator->lastSearchFailure();
            onSearchFinished(type);
        }
    }
}

// Takes the server's answer for one model and lets its waiting units choose a version. A search
// without a usable answer does not fail the units; it is noted once per model, and the catalog
// decides.
void Fleet::Private::onSearchFinished(int type)
{
    ModelSource& source = sources[type];
    if (source.searched)
        return;
    source.searched = true;
    source.answered = source.locator->lastAnswerValid();
    source.offer = source.locator->latestVersionDownloader();
    if (!source.answered) {
        // A cause stored when the search could not start is kept; otherwise the locator is asked,
        // and a general sentence is the last resort, so the note below has a message to show.
        if (!source.searchFailure.isSet())
            source.searchFailure = source.locator->lastSearchFailure();
        if (!source.searchFailure.isSet())
            source.searchFailure = FailureCause::make(
                FailureCause::NONE, QStringLiteral("the update server at %1 gave no usable answer")
                                        .arg(options.server.toString()));
        observer.note(QStringLiteral("%1; only the catalog was checked for %2")
                          .arg(source.searchFailure.message,
                               fwup::detector_display_name(static_cast<fwup::DetectorType>(type))));
    }
    // The list is emptied before the loop because resolveUpdate() appends to the same list again,
    // then for units that wait for the download.
    const QList<int> waiting = std::exchange(source.waiting, {});
    for (int i : waiting)
        resolveUpdate(i);
}

// Chooses the version for one unit and sends it on. The candidates are the catalog's images for
// its model and hardware and the version the server offers. The unit ends here as up to date or
// failed, goes to extraction when the catalog has the image, or joins the wait for the model's
// download.
void Fleet::Private::resolveUpdate(int i)
{
    const FleetUnit& unit = units[i];
    if (unit.outcome != UnitOutcome::RUNNING)
        return;
    ModelSource& source = sources[unit.identity.detectorType];
    const fwup::Version running = unit.identity.detectorSoftwareVersion;
    // As in the window: without the server's answer the catalog alone
    // decides, and the outcome says so.
    if (!source.answered)
        units[i].onlyCatalogChecked = source.searchFailure.message;
    const QList<fwup::FirmwareInfo> catalogued =
        catalog->firmwareForDetector(unit.identity.detectorType, unit.identity.hardwareVersion);
    // Empty when there is no offer. Comparing an empty optional with a version gives unequal,
    // which the check of options.to below relies on.
    const std::optional<fwup::Version> offered =
        source.offer ? std::optional(source.offer->detectorVersion()) : std::nullopt;

    // The catalog's copy wins over a download of the same version.
    auto fromCatalog = [&](const fwup::Version& version) -> std::optional<fwup::FirmwareInfo> {
        for (const fwup::FirmwareInfo& info : catalogued)
            if (info.detectorVersion == version)
                return info;
        return std::nullopt;
    };

    fwup::Version target;
    // A version asked for by name is taken even when a newer one is known, but it must be
    // available from one of the two sources.
    if (options.to) {
        target = *options.to;
        if (!fromCatalog(target) && offered != target) {
            fail(i, QStringLiteral("%1 is neither in the catalog nor offered by the update server "
                                   "for %2")
                        .arg(target.toString(), model_and_hardware(unit.identity)));
            return;
        }
    } else {
        bool any = false;
        // Picks the newest candidate. With 1.2 and 1.4 in the catalog and 1.5 offered, target goes
        // from 1.2 to 1.4 to 1.5. The flag any marks that target holds a real candidate, so the
        // first one is taken without a comparison.
        for (const fwup::FirmwareInfo& info : catalogued) {
            if (!any || target < info.detectorVersion)
                target = info.detectorVersion;
            any = true;
        }
        if (offered && (!any || target < *offered)) {
            target = *offered;
            any = true;
        }
        // Without any candidate, a unit that reports a version counts as up to date, whereas one
        // with a null version fails, as there is nothing to put on it.
        if (!any && running.isNull()) {
            fail(i, QStringLiteral("no firmware for %1 in the catalog or on the update server")
                        .arg(model_and_hardware(unit.identity)));
            return;
        }
        if (!any || target <= running) {
            units[i].target = running;
            end(i, UnitOutcome::UP_TO_DATE);
            return;
        }
    }
    // Set before the checks below, so that a unit that fails them still shows which version was
    // meant.
    units[i].target = target;
    // The automatic choice has already returned unless target is newer than running, so this check
    // and the next one matter for a version given in options.to.
    if (target == running && !running.isNull()) {
        end(i, UnitOutcome::UP_TO_DATE);
        return;
    }
    if (target < running && !options.allowOlder) {
        fail(i, QStringLiteral("the detector runs %1, newer than %2; give --allow-older to "
                               "install an older version")
                    .arg(running.toString(), target.toString()));
        return;
    }
    if (const auto info = fromCatalog(target)) {
        extractAndInstall(i, *info);
        return;
    }
    // The unit is queued before the download starts, so that the result of the download reaches it
    // too. While the download runs, further units of the model only join the list.
    source.waiting.append(i);
    setStep(i, UnitStep::DOWNLOAD, 0);
    if (source.download == ModelSource::NOT_STARTED)
        startDownload(unit.identity.detectorType);
}

// Fetches the offered file of one model into a temporary file, once for all its units. Progress
// and the end of the download come back as signals.
void Fleet::Private::startDownload(int type)
{
    ModelSource& source = sources[type];
    source.download = ModelSource::RUNNING;
    source.file = std::make_unique<QTemporaryFile>(
        QDir::temp().filePath(QStringLiteral("detector-tool-download-XXXXXX")));
    if (!source.file->open()) {
        FailureCause cause = FailureCause::make(
            FailureCause::FILE, QStringLiteral("cannot create a file for the download: %1")
                                    .arg(source.file->errorString()));
        cause.path = QDir::tempPath();
        source.download = ModelSource::DONE;
        for (int i : std::exchange(source.waiting, {}))
            fail(i, cause);
        return;
    }
    // Only the name is needed from here on: the downloader gets the path, and QTemporaryFile keeps
    // a closed file on disk until the object is destroyed.
    source.file->close();
    QObject::connect(source.offer.get(), &fwup::FirmwareDownloader::downloadProgress, &loop,
                     [this, type](int percent) {
                         // The waiting list is read anew at each signal, so units that joined
                         // after the start get the progress as well.
                         for (int i : sources[type].waiting)
                             setStep(i, UnitStep::DOWNLOAD, percent);
                     });
    QObject::connect(source.offer.get(), &fwup::FirmwareDownloader::finished, &loop,
                     [this, type](bool ok) { onDownloadFinished(type, ok); });
    source.offer->startDownload(source.file->fileName());
}

// Files the download in the catalog and then gives each waiting unit its image from there. Units
// of one model can differ in hardware, so one may go on while another fails for lack of a matching
// image.
void Fleet::Private::onDownloadFinished(int type, bool ok)
{
    ModelSource& source = sources[type];
    // Only the first report counts, so the file is not filed twice.
    if (source.download != ModelSource::RUNNING)
        return;
    source.download = ModelSource::DONE;
    const QList<int> waiting = std::exchange(source.waiting, {});
    if (!ok) {
        FailureCause cause = source.offer->failureCause();
        if (!cause.isSet())
            cause = FailureCause::make(FailureCause::NONE, QStringLiteral("the download failed"));
        for (int i : waiting)
            fail(i, cause);
        return;
    }
    // Filed in the catalog as the window files it, so both find it again.
    QList<fwup::FirmwareInfo> found;
    // Every registered parser gets the file, and what they find is added together; one container
    // can hold several images.
    for (const auto& parser : fwup::global_firmware_file_parser_registry())
        found += parser->parseFile(source.file->fileName());
    bool filed = !found.isEmpty();
    // The call stands left of &&, so each image is offered to the catalog even after an earlier
    // one was refused; with filed on the left, the first refusal would skip the rest. One refusal
    // is enough to fail the waiting units.
    for (const fwup::FirmwareInfo& info : found)
        filed = catalog->addOrUpdateFirmware(info) && filed;
    for (int i : waiting) {
        const FleetUnit& unit = units[i];
        if (!filed) {
            FailureCause cause = FailureCause::make(
                FailureCause::FILE, found.isEmpty() ? QStringLiteral("the downloaded file "
                                                                     "holds no firmware")
                                                    : QStringLiteral("the download could "
                                                                     "not be added to the "
                                                                     "catalog"));
            cause.path = found.isEmpty() ? source.file->fileName()
                                         : QDir(options.dataDirectory).filePath("catalog");
            fail(i, cause);
            continue;
        }
        bool started = false;
        // Asked from the catalog and not taken from found, because the catalog narrows the images
        // to the unit's model and hardware version. The version must be the one resolveUpdate()
        // chose, even if the file also holds others.
        for (const fwup::FirmwareInfo& info : catalog->firmwareForDetector(
                 unit.identity.detectorType, unit.identity.hardwareVersion)) {
            if (info.detectorVersion == unit.target) {
                extractAndInstall(i, info);
                started = true;
                break;
            }
        }
        if (!started)
            fail(i, QStringLiteral("the downloaded firmware %1 has no image for %2")
                        .arg(unit.target.toString(), model_and_hardware(unit.identity)));
    }
}

// The counterpart of resolveUpdate() for an install: the image comes from the given file, and
// neither catalog nor server is asked. A version older than the running one needs allowOlder, and
// an equal one needs allowReinstall or the unit ends as up to date. With 1.4 running, an image of
// 1.3 fails by default, 1.4 ends at once and 1.5 is installed.
void Fleet::Private::resolveInstall(int i)
{
    const FleetUnit& unit = units[i];
    // A negative result means that no image fits the unit, in the wanted block if one was named;
    // the message mentions the block only then.
    const int chosen = fwup::choose_image(images, unit.identity, wanted_block(options.index));
    if (chosen < 0) {
        fail(i, QStringLiteral("%1 has no image for %2%3")
                    .arg(QFileInfo(options.file).fileName(), model_and_hardware(unit.identity),
                         options.index >= 0 ? QStringLiteral(" in block %1").arg(options.index)
                                            : QString()));
        return;
    }
    const fwup::FirmwareInfo& image = images[chosen];
    const fwup::Version running = unit.identity.detectorSoftwareVersion;
    units[i].target = image.detectorVersion;
    if (image.detectorVersion < running && !options.allowOlder) {
        fail(i, QStringLiteral("the detector runs %1, newer than %2 in block %3; give "
                               "--allow-older to install an older version")
                    .arg(running.toString(), image.detectorVersion.toString())
                    .arg(block_number(image)));
        return;
    }
    if (image.detectorVersion == running && !options.allowReinstall) {
        end(i, UnitOutcome::UP_TO_DATE);
        return;
    }
    extractAndInstall(i, image);
}

// Gets the image out of its container, or reuses the copy another unit had extracted, and starts
// the unit's updater. It returns once the updater is started; the rest arrives as signals.
void Fleet::Private::extractAndInstall(int i, const fwup::FirmwareInfo& firmware)
{
    FleetUnit& unit = units[i];
    Unit& part = parts[i];
    setStep(i, UnitStep::EXTRACT);
    // The container's path and the path inside it identify an image; the line feed between them
    // keeps the two parts apart.
    const QString key = firmware.filePath + QLatin1Char('\n') + firmware.internalPath;
    std::shared_ptr<QTemporaryFile> image = extracted.value(key);
    if (!image) {
        image = std::make_shared<QTemporaryFile>(
            QDir::temp().filePath(QStringLiteral("detector-tool-image-XXXXXX")));
        if (!image->open()) {
            FailureCause cause = FailureCause::make(
                FailureCause::FILE,
                QStringLiteral("cannot create a temporary file: %1").arg(image->errorString()));
            cause.path = QDir::tempPath();
            fail(i, cause);
            return;
        }
        // The extractor writes by file name, so the open handle is not needed; the file itself
        // remains.
        image->close();
        const fwup::Extraction extraction = fwup::extract_image(
            fwup::global_firmware_image_extractor_registry(), firmware, image->fileName());
        if (!extraction.extractor) {
            FailureCause cause = extraction.cause;
            if (!cause.isSet()) {
                cause = FailureCause::make(
                    FailureCause::FILE,
                    QStringLiteral("the image of %1 could not be extracted from %2")
                        .arg(firmware.detectorVersion.toString(), firmware.filePath));
                cause.path = firmware.filePath;
            }
            fail(i, cause);
            return;
        }
        // Remembered only after a successful extraction, so that a half-written file is not shared
        // and the next unit makes its own attempt.
        extracted.insert(key, image);
        extractedDigests.insert(key, extraction.image);
    }
    // Shared ownership: the temporary file stays on disk as long as this unit or the table of
    // extracted images holds it.
    part.image = image;

    // The updater gets a copy that points to the extracted file and carries its digest; the
    // caller's entry, which may belong to the catalog's list, is left as it was.
    fwup::FirmwareInfo bare = firmware;
    bare.filePath = image->fileName();
    bare.image = extractedDigests.value(key);
    part.updater = fwup::make_zenthra_updater(unit.identity.detectorType);
    // The unit's own locator and identifier, so that after a reset the updater finds this unit
    // again and not a neighbour of the same model. The identifier also keeps the other units
    // running while it waits.
    part.updater->setRelocationComponents({part.locator}, {part.identifier});
    // Connected before startUpdate(), so that signals sent during the call are not lost. Progress
    // without a definite percentage is shown as the verify step.
    QObject::connect(part.updater.get(), &fwup::DetectorUpdater::updateProgress, &loop,
                     [this, i](bool determinate, int percent) {
                         if (determinate)
                             setStep(i, UnitStep::INSTALL, percent);
                         else
                             setStep(i, UnitStep::VERIFY);
                     });
    QObject::connect(part.updater.get(), &fwup::DetectorUpdater::finished, &loop,
                     [this, i](bool ok) { onInstallFinished(i, ok); });
    setStep(i, UnitStep::INSTALL, 0);
    // A refused start ends the unit here, as no finished signal can be counted on.
    if (!part.updater->startUpdate(unit.identity, unit.location, bare))
        fail(i, QStringLiteral("the updater did not accept this detector and image"));
}

// Turns the updater's result into the unit's outcome. After a failure it first looks whether the
// unit is still there, then uses the updater's cause, and only without one asks the unit which
// version it runs.
void Fleet::Private::onInstallFinished(int i, bool ok)
{
    FleetUnit& unit = units[i];
    Unit& part = parts[i];
    if (ok) {
        end(i, UnitOutcome::UPDATED);
        return;
    }
    // Read before fail(), because end() resets the percentage. Outside the install step there is
    // none, and the messages then leave it out.
    const int percent = unit.step == UnitStep::INSTALL ? unit.percent : -1;
    FailureCause cause = part.updater->failureCause();
    // A unit that is gone is what matters most to the person at the bench,
    // whatever the updater saw of it going.
    const QStringList where = part.locator->getConnectedDetectors();
    // Kind, message and percent replace the updater's; other fields of its cause are kept.
    if (where.isEmpty()) {
        cause.kind = FailureCause::DISCONNECTED;
        cause.message = percent >= 0 ? QStringLiteral("the detector was disconnected during the "
                                                      "installation (at %1%)")
                                           .arg(percent)
                                     : QStringLiteral("the detector was disconnected during the "
                                                      "installation");
        cause.percent = percent;
    } else if (!cause.isSet()) {
        // What the unit itself reports now decides.
        fwup::DetectorIdentity now;
        // The unit is asked at its present location, which can differ from unit.location after a
        // reset. Going from 1.2 to 1.4, a unit that now reports 1.4 counts as updated despite the
        // updater's failure, and one that reports 1.2 fails with WRONG_VERSION.
        if (part.identifier->identifyDetector(where.first(), now) &&
            !now.detectorSoftwareVersion.isNull()) {
            // A reinstall that failed looks the same as before; it did not happen.
            if (now.detectorSoftwareVersion == unit.target &&
                unit.target != unit.identity.detectorSoftwareVersion) {
                end(i, UnitOutcome::UPDATED);
                return;
            }
            cause = FailureCause::make(
                FailureCause::WRONG_VERSION,
                QStringLiteral("the detector reports %1 instead of %2")
                    .arg(now.detectorSoftwareVersion.toString(), unit.target.toString()));
        } else {
            cause = FailureCause::make(
                FailureCause::NONE,
                percent >= 0 ? QStringLiteral("the installation failed (at %1%)").arg(percent)
                             : QStringLiteral("the installation failed"));
        }
        cause.percent = percent;
    }
    fail(i, cause);
}

// Blocks until all units have ended, calling the observer from inside the loop, and returns
// whether each was updated or already up to date. The individual outcomes can be read from units()
// afterwards.
bool Fleet::run()
{
    if (d->options.file.isEmpty()) {
        d->catalog = std::make_unique<fwup::FilesystemFirmwareCatalog>(
            QDir(QDir(d->options.dataDirectory).filePath(QStringLiteral("catalog"))));
        // A lost or damaged manifest comes back from the copies, as in the window.
        d->catalog->rebuildIfNeeded();
    } else {
        FailureCause cause;
        d->images = firmware_images_in(d->options.file, d->options.index, cause);
        // Without an image no unit can go on, so all fail with the same cause before any device is
        // opened.
        if (d->images.isEmpty()) {
            for (int i = 0; i < d->units.size(); ++i)
                d->fail(i, cause);
        }
    }
    // Every unit starts from a timer of the event loop, so that the
    // identifications overlap: a zero time-out would be a posted event,
    // which the event loop does not deliver while it delivers one.
    for (int i = 0; i < d->units.size(); ++i)
        QTimer::singleShot(1, &d->loop, [this, i]() { d->start(i); });
    // When everything has ended already, nothing would call quit(), and exec() would not return.
    if (!d->allEnded())
        d->loop.exec();
    // Nothing may report into this object once it is gone.
    for (Unit& part : d->parts) {
        if (part.updater)
            part.updater->disconnect(&d->loop);
    }
    for (auto& [type, source] : d->sources) {
        if (source.locator)
            source.locator->disconnect(&d->loop);
        if (source.offer)
            source.offer->disconnect(&d->loop);
    }
    // An empty fleet gives true, as no unit failed.
    return std::all_of(d->units.begin(), d->units.end(), [](const FleetUnit& u) {
        return u.outcome == UnitOutcome::UPDATED || u.outcome == UnitOutcome::UP_TO_DATE;
    });
}

} // namespace detector_tool
