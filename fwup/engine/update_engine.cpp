/*
 * Updates several detectors at once: each has its own thread for the device work, while the thread
 * that calls run() makes the decisions and owns the state of the units. Work crosses between them
 * as posted closures, through onThread to a unit and through onEngine back. An identified unit
 * takes its firmware from the images in the request, or else from the catalog and the update
 * server; then come extraction and installation, and end() closes it. Units share a search, a
 * download or an extracted image where they need the same one. run() returns after the last worker
 * has given up its components.
 */
#include "fwup/engine/update_engine.h"

#include "fwup/engine/mailbox.h"

#include "fwup/catalog/filesystem_firmware_catalog.h"
#include "fwup/core/detector_lookup.h"
#include "fwup/core/firmware_choice.h"
#include "fwup/core/firmware_steps.h"
#include "fwup/core/registries.h"
#include "fwup/hid/detector_location.h"
#include "fwup/history/history_file.h"
#include "qorv/zimlet/hid_api.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QPointer>
#include <QTemporaryFile>
#include <QThread>
#include <QVector>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <utility>

namespace fwup {

// These names are also stored as step names in the history, so changing one changes what is
// recorded. The switch has no default, which lets a compiler that checks enum switches report a
// new step without a name.
QString unit_step_name(UnitStep step)
{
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

// The history uses other words for some outcomes: end() records "succeeded" where this gives
// "updated".
QString unit_outcome_name(UnitOutcome outcome)
{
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

QString cannot_open_message(const DeviceOpenFailure& failure)
{
    // An errorNumber of 0 means there is no system error to describe, so the failure's own reason
    // is used.
    const QString cause = failure.errorNumber != 0
                              ? QString::fromLocal8Bit(std::strerror(failure.errorNumber))
                              : failure.reason;
    const QString fix =
        failure.errorNumber == EBUSY
            ? QStringLiteral("close the program that is using it, or re-plug the detector")
            : QStringLiteral("install the update-utility udev rule and re-plug the detector");
    return QStringLiteral("cannot open the detector at %1: %2; %3").arg(failure.path, cause, fix);
}

} // namespace

FailureCause cannot_open_cause(const DeviceOpenFailure& failure)
{
    FailureCause cause =
        FailureCause::make(FailureCause::CANNOT_OPEN, cannot_open_message(failure));
    cause.path = failure.path;
    cause.detail = failure.errorNumber != 0
                       ? QString::fromLocal8Bit(std::strerror(failure.errorNumber))
                       : failure.reason;
    return cause;
}

// A set cause comes with an empty list. When a block is given, it is only checked to exist and the
// whole list is still returned; the choice among the images waits for decide_image, which knows
// the detector.
QList<FirmwareInfo> read_container(const QString& file, std::optional<quint64> block,
                                   FailureCause& cause)
{
    ParsedFirmware parsed = parse_firmware_file(global_firmware_file_parser_registry(), file);
    cause = parsed.cause;
    if (parsed.cause.isSet())
        return {};
    // An image without a block index compares unequal to every given block, so it cannot satisfy
    // this check.
    if (block &&
        std::none_of(parsed.images.begin(), parsed.images.end(),
                     [&](const FirmwareInfo& image) { return qxb_block_index(image) == block; })) {
        cause = FailureCause::make(
            FailureCause::FILE,
            QStringLiteral("%1: block %2 holds no firmware image").arg(file).arg(*block));
        cause.path = QFileInfo(file).absoluteFilePath();
        return {};
    }
    return parsed.images;
}

namespace {

// A detector left with half a frame by a program that died while writing
// takes the next requests as the rest of it (the frames have no trailer to
// resynchronise on); an identification sends four reports before it gives
// up, so a few attempts get through what is left of the longest frame.
constexpr int kIdentifyAttempts = 5;

// One unit and no other, wherever it is: after a reset it enumerates under
// another product id and usually at another node, so it is followed by the
// USB serial-number string it had at the start; a unit without one is
// followed by its node.
class UnitLocator : public DetectorLocator
{
public:
    // The serial number is read once, here, so the locator must be made while the detector is
    // still listed at its first location. If it is not listed, the serial number stays empty and
    // the node is followed instead.
    UnitLocator(Registry<DetectorLocator> locators, const QString& location)
        : m_locators(std::move(locators)), m_path(DetectorLocation::parse(location).platformPath)
    {
        for (const ListedDetector& listed : connected_detectors(m_locators))
            if (listed.location == location)
                m_usbSerial = listed.usbSerialNumber;
    }

    QStringList getConnectedDetectors() override
    {
        QStringList found;
        for (const ListedDetector& listed : connected_detectors(m_locators)) {
            // With a serial number the node plays no part, so the unit is found again after it
            // comes back at another one.
            const bool same = m_usbSerial.isEmpty()
                                  ? DetectorLocation::parse(listed.location).platformPath == m_path
                                  : listed.usbSerialNumber == m_usbSerial;
            if (same)
                found.append(listed.location);
        }
        return found;
    }

private:
    Registry<DetectorLocator> m_locators;
    QString m_path;
    QString m_usbSerial;
};

QString model_and_hardware(const DetectorIdentity& identity)
{
    return QStringLiteral("%1 hardware version %2")
        .arg(detector_display_name(identity.detectorType))
        .arg(identity.hardwareVersion);
}

// What the update server said for one model, and its download, shared by
// every unit of the model.
struct ModelSource
{
    std::shared_ptr<RemoteFirmwareLocator> locator;
    QMetaObject::Connection connection;
    // Set with the first answer, so that a later searchFinished for the model is ignored.
    bool searched = false;
    bool answered = false; // an answer was understood (with or without an update)
    FailureCause searchFailure;
    // Null when there is nothing to download; resolveUpdate tests it before asking for its
    // version.
    std::shared_ptr<FirmwareDownloader> offer;
    enum
    {
        NOT_STARTED,
        RUNNING,
        DONE,
    } download = NOT_STARTED;
    // Kept for as long as the engine, because a QTemporaryFile removes its file when it is
    // destroyed.
    std::unique_ptr<QTemporaryFile> file;
    QList<int> waiting; // units waiting for the search or the download
};

// A thread whose end the waiting thread sees through a standard mutex, so
// ThreadSanitizer knows that all it did comes before what follows the wait
// (Qt's threads are detached and Qt's own synchronisation is invisible to it).
class UnitThread : public QThread
{
public:
    void join()
    {
        wait();
        const std::lock_guard<std::mutex> lock(m_mutex);
    }

protected:
    void run() override
    {
        exec();
        // Pairs with the lock in join(): the unlock here publishes what the thread did, and the
        // lock taken there after wait() receives it. Neither protects data of its own.
        const std::lock_guard<std::mutex> lock(m_mutex);
    }

private:
    std::mutex m_mutex;
};

// A unit's own thread and the components that live on it. Everything but the
// thread and the mailbox is created, used and destroyed on that thread; the
// worker itself is destroyed once the thread has ended.
struct Worker
{
    UnitThread thread;
    Mailbox mailbox; // lives on the thread
    Registry<DetectorUnitComponents> families;
    std::shared_ptr<DetectorLocator> locator;
    Registry<DetectorIdentifier> identifiers; // one of each family, in registration order
    std::shared_ptr<DetectorUpdater> updater;
    // Read and written on the engine's thread only; keeps the teardown from being posted twice.
    bool stopping = false;
};

} // namespace

struct UpdateEngine::Private
{
    UpdateRequest request;
    UpdateObserver& observer;
    QList<UpdateUnit> units;
    // Held by pointer, so a Worker keeps its address while the vector grows; a thread or a mailbox
    // cannot be moved in memory. A worker, its unit and its attempt id share one index.
    std::vector<std::unique_ptr<Worker>> workers;
    QStringList attemptIds;
    AttemptRecorder history;
    // Made by run() only when the request brings no images; null otherwise, and the install path
    // does not use it.
    std::unique_ptr<FilesystemFirmwareCatalog> catalog;
    std::map<int, ModelSource> sources; // by detector type
    // Extracted images by container and block, shared by the units that
    // install the same image, with what each image must be.
    QHash<QString, std::shared_ptr<QTemporaryFile>> extracted;
    // Has the same keys as extracted and is filled together with it.
    QHash<QString, ImageDigest> extractedDigests;
    // Also the context object for the signals of locators and downloaders, so their handlers run
    // on the thread of this loop, where the units may be changed.
    QEventLoop loop;
    Mailbox engineBox;             // work the units' threads hand back
    int identifying = 0;           // units not yet through their identification
    QVector<bool> identifyCounted; // the unit is no longer among them
    int running = 0;               // worker threads still running

    Private(const UpdateRequest& r, UpdateObserver& o)
        : request(r), observer(o), history(r.dataDirectory, r.program)
    {}

    // Runs work on the unit's thread.
    void onThread(int i, std::function<void()> work) { workers[i]->mailbox.post(std::move(work)); }
    // Runs work on the engine's thread (from a unit's thread).
    void onEngine(std::function<void()> work) { engineBox.post(std::move(work)); }

    // Called on the engine's thread only, so an observer gets its calls one after the other.
    void changed(int i) { observer.unitChanged(i, units[i]); }

    // Reports only a real change, and nothing once the unit has ended, so progress still queued
    // from its thread cannot reopen it. The history gets an entry only when the step itself
    // changes: INSTALL at 10 and then at 11 percent calls the observer twice but records one step.
    void setStep(int i, UnitStep step, int percent = -1)
    {
        UpdateUnit& unit = units[i];
        if (unit.outcome != UnitOutcome::RUNNING || (unit.step == step && unit.percent == percent))
            return;
        const bool newStep = unit.step != step;
        unit.step = step;
        unit.percent = percent;
        if (newStep)
            history.step(attemptIds[i], unit_step_name(step));
        changed(i);
    }

    void end(int i, UnitOutcome outcome, const FailureCause& failure = {});
    void fail(int i, const FailureCause& cause) { end(i, UnitOutcome::FAILED, cause); }
    void stopWorker(int i);
    void workerStopped();
    bool allEnded() const
    {
        return std::all_of(units.begin(), units.end(),
                           [](const UpdateUnit& u) { return u.outcome != UnitOutcome::RUNNING; });
    }

    void startUnit(int i);
    void identifyOnThread(int i, QString location);
    void onIdentified(int i, const DetectorIdentity& identity);
    void identificationDone(int i);
    void searchServers();
    void onSearchFinished(int type);
    void resolveUpdate(int i);
    void resolveInstall(int i);
    void startDownload(int type);
    void onDownloadFinished(int type, bool ok);
    void extractAndInstall(int i, const FirmwareInfo& firmware);
    void installOnThread(int i, DetectorIdentity identity, QString location, FirmwareInfo bare,
                         Version target);
    bool startOnThread(Worker& worker, int i, const DetectorIdentity& identity,
                       const QString& location, const FirmwareInfo& bare, const Version& target);
    void onInstallFinished(int i, bool ok, const FailureCause& cause, bool updatedAnyway);
};

UpdateEngine::UpdateEngine(const UpdateRequest& request, const QStringList& locations,
                           UpdateObserver& observer)
    : d(std::make_unique<Private>(request, observer))
{
    // Only the list is filled here; threads, attempts and history entries begin in run().
    for (const QString& location : locations) {
        UpdateUnit unit;
        unit.location = location;
        d->units.append(unit);
    }
}

// Defaulted here, where Private is a complete type, which the unique_ptr needs to destroy it.
UpdateEngine::~UpdateEngine() = default;

const QList<UpdateUnit>& UpdateEngine::units() const
{
    return d->units;
}

// The one way a unit finishes. The first outcome stands and later calls return at once, so callers
// need not check whether the unit has already ended. It writes the history, tells the observer and
// then releases the worker.
void UpdateEngine::Private::end(int i, UnitOutcome outcome, const FailureCause& failure)
{
    UpdateUnit& unit = units[i];
    if (unit.outcome != UnitOutcome::RUNNING)
        return;
    unit.outcome = outcome;
    unit.failure = failure;
    unit.step = UnitStep::END;
    unit.percent = -1;
    if (unit.identified)
        history.detector(attemptIds[i], unit.location, unit.identity);
    // The target is still 0.0.0 when the unit ended before a version was chosen; then no version
    // is recorded.
    if (!unit.target.isNull())
        history.firmware(attemptIds[i], unit.target.toString());
    switch (outcome) {
    case UnitOutcome::UPDATED:
        history.end(attemptIds[i], QStringLiteral("succeeded"));
        break;
    case UnitOutcome::UP_TO_DATE:
        history.end(attemptIds[i], QStringLiteral("up-to-date"));
        break;
    default:
        history.end(attemptIds[i], QStringLiteral("failed"), failure.sentence(), failure);
        break;
    }
    changed(i);
    stopWorker(i);
    // A unit that ends before it is identified must be counted as well, or the others would wait
    // for the server search for ever. The call comes last because it may start that search, and by
    // now the outcome set above keeps this unit out of it.
    identificationDone(i);
}

void UpdateEngine::Private::identificationDone(int i)
{
    // An identified unit comes here a second time from end(). Counting it twice would start the
    // search while other units are still being identified.
    if (identifyCounted[i])
        return;
    identifyCounted[i] = true;
    // The server is asked once per model, when every unit is identified.
    if (--identifying == 0 && request.images.isEmpty())
        searchServers();
}

// Since the teardown is posted, it runs after the work the thread is busy with. The updater is
// therefore not destroyed inside the handler of its own finished signal.
void UpdateEngine::Private::stopWorker(int i)
{
    Worker& worker = *workers[i];
    if (worker.stopping)
        return;
    worker.stopping = true;
    // The components go on the thread that made them; then the thread ends.
    onThread(i, [this, w = &worker]() {
        // The signals are cut first, and the updater goes before the identifiers and the locator
        // it was made with.
        if (w->updater)
            w->updater->disconnect();
        w->updater.reset();
        w->identifiers.clear();
        w->locator.reset();
        w->families.clear();
        // Posted while the thread is still running, so the engine may handle it before the thread
        // has ended; run() joins the threads for that reason.
        onEngine([this]() { workerStopped(); });
        QThread::currentThread()->quit();
    });
}

// The count falls only after a worker has released its components, so the loop does not end merely
// because the last outcome is known. With three workers, the third call quits it.
void UpdateEngine::Private::workerStopped()
{
    if (--running == 0 && allEnded())
        loop.quit();
}

// Must be called in the order of the units: the attempt id and the worker are appended here and
// later found by the same index i.
void UpdateEngine::Private::startUnit(int i)
{
    attemptIds.append(history.begin(units[i].location));
    // The engine does not check the file itself; it records the step with the time the request
    // gives.
    if (request.fileChecked.isValid())
        history.step(attemptIds[i], QStringLiteral("check file"), request.fileChecked);
    auto worker = std::make_unique<Worker>();
    worker->families = global_detector_unit_components_registry();
    // deliver is queued to the thread the mailbox belongs to, so the move decides where the work
    // runs. Work posted before the thread's event loop is up waits in the queue.
    worker->mailbox.moveToThread(&worker->thread);
    worker->thread.setObjectName(QStringLiteral("unit %1").arg(i + 1));
    workers.push_back(std::move(worker));
}

// Runs on the unit's thread and may block it. Every way out posts one result to the engine, either
// onIdentified or fail; without one the unit would stay RUNNING and run() would not return. The
// location is a copy, because the units belong to the engine's thread.
void UpdateEngine::Private::identifyOnThread(int i, QString location)
{
    Worker& worker = *workers[i];
    // Made before any identifier talks to the detector, so that its serial number is read at the
    // location the unit was given.
    worker.locator = std::make_shared<UnitLocator>(global_detector_locator_registry(), location);
    for (const auto& family : worker.families) {
        if (family->makeIdentifier)
            worker.identifiers.append(family->makeIdentifier());
    }
    if (worker.identifiers.isEmpty()) {
        onEngine([this, i]() {
            fail(i, FailureCause::make(FailureCause::NOT_FOUND,
                                       QStringLiteral("no detector family is registered")));
        });
        return;
    }
    for (int attempt = 0; attempt < kIdentifyAttempts; ++attempt) {
        // Asked again before each round, so a detector pulled out between two attempts is reported
        // as missing instead of as one that could not be identified.
        if (worker.locator->getConnectedDetectors().isEmpty()) {
            FailureCause cause = FailureCause::make(
                FailureCause::NOT_FOUND, QStringLiteral("no detector at %1").arg(location));
            cause.path = DetectorLocation::parse(location).platformPath;
            onEngine([this, i, cause]() { fail(i, cause); });
            return;
        }
        // Each family's identifier in turn; the first that knows the detector.
        for (const auto& identifier : worker.identifiers) {
            DetectorIdentity identity;
            if (identifier->identifyDetector(location, identity)) {
                onEngine([this, i, identity]() { onIdentified(i, identity); });
                return;
            }
            // A detector that cannot be opened ends the identification at once, without the
            // remaining families and attempts, so that the user gets this cause and its remedy.
            if (const auto refused = identifier->lastOpenFailure()) {
                const FailureCause cause = cannot_open_cause(*refused);
                onEngine([this, i, cause]() { fail(i, cause); });
                return;
            }
        }
    }
    // After all the rounds, the first identifier in registration order that can name a failure
    // supplies the cause; the general message is used only when none can.
    FailureCause known;
    for (const auto& identifier : worker.identifiers) {
        known = identifier->lastFailure();
        if (known.isSet())
            break;
    }
    const FailureCause cause =
        known.isSet()
            ? known
            : FailureCause::make(
                  FailureCause::NOT_FOUND,
                  QStringLiteral("the detector at %1 could not be identified").arg(location));
    onEngine([this, i, cause]() { fail(i, cause); });
}

void UpdateEngine::Private::onIdentified(int i, const DetectorIdentity& identity)
{
    UpdateUnit& unit = units[i];
    unit.identified = true;
    unit.identity = identity;
    history.detector(attemptIds[i], unit.location, identity);
    history.seen(unit.location, identity);
    changed(i);
    // With images in the request there is no server to wait for, so the unit goes on alone,
    // whatever the others are doing.
    if (!request.images.isEmpty()) {
        identificationDone(i);
        resolveInstall(i);
        return;
    }
    // WAIT must be set before the unit is counted. The last count starts the search on the spot,
    // which sets SEARCH, and a WAIT set after that would put the unit back.
    setStep(i, UnitStep::WAIT);
    identificationDone(i);
}

void UpdateEngine::Private::searchServers()
{
    // One query per model, for the oldest software among its units, so that
    // the server offers its newest firmware whenever any unit needs it.
    std::map<int, DetectorIdentity> asked;
    for (int i = 0; i < units.size(); ++i) {
        const UpdateUnit& unit = units[i];
        if (unit.outcome != UnitOutcome::RUNNING)
            continue;
        // With two units of one model at 2.1.10 and 2.0.4, the query carries the identity of the
        // one at 2.0.4. A unit that reports 0.0.0 counts as the oldest; among equals the first
        // stays.
        auto found = asked.find(unit.identity.detectorType);
        if (found == asked.end())
            asked.emplace(unit.identity.detectorType, unit.identity);
        else if (unit.identity.detectorSoftwareVersion < found->second.detectorSoftwareVersion)
            found->second = unit.identity;
        sources[unit.identity.detectorType].waiting.append(i);
        setStep(i, UnitStep::SEARCH);
    }
    // A second pass, because the oldest identity and the waiting list of a model are complete only
    // after all units have been seen.
    for (const auto& [type, identity] : asked) {
        ModelSource& source = sources[type];
        for (const auto& locator : global_remote_firmware_locator_registry()) {
            // Connected before the start, in case a locator answers at once;
            // one locator may serve several models.
            const QMetaObject::Connection connection =
                QObject::connect(locator.get(), &RemoteFirmwareLocator::searchFinished, &loop,
                                 [this, t = type]() { onSearchFinished(t); });
            // The first locator in registration order that accepts the query serves the model; the
            // ones after it are not asked.
            if (locator->startSearchForLatestVersion(identity)) {
                source.locator = locator;
                source.connection = connection;
                break;
            }
            // A locator that declined must not report for this model later.
            QObject::disconnect(connection);
        }
        // No search is running for this model, so its end is called directly; otherwise the
        // waiting units would never be resolved.
        if (!source.locator) {
            source.searchFailure =
                FailureCause::make(FailureCause::SERVER_UNREACHABLE,
                                   QStringLiteral("no update server knows %1")
                                       .arg(detector_display_name(identity.detectorType)));
            onSearchFinished(type);
        }
    }
}

// Takes the result for one model and resolves each unit that waited for it. A failed search does
// not fail the units: they go on with the catalog alone, and the observer gets a note that says
// so.
void UpdateEngine::Private::onSearchFinished(int type)
{
    ModelSource& source = sources[type];
    if (source.searched)
        return;
    source.searched = true;
    if (source.locator) {
        QObject::disconnect(source.connection);
        source.searchFailure = source.locator->lastSearchFailure();
        source.answered = !source.searchFailure.isSet();
        std::unique_ptr<FirmwareDownloader> offer = source.locator->latestVersionDownloader();
        source.offer = std::shared_ptr<FirmwareDownloader>(std::move(offer));
        // RemoveUserInfo keeps a user name and password in the server's address out of the
        // history.
        history.server(request.server.toString(QUrl::RemoveUserInfo), source.searchFailure);
    }
    if (!source.answered) {
        if (!source.searchFailure.isSet())
            source.searchFailure = FailureCause::make(FailureCause::SERVER_ANSWER);
        observer.note(QStringLiteral("%1; only the catalog was checked for %2")
                          .arg(source.searchFailure.sentence(),
                               detector_display_name(static_cast<DetectorType>(type))));
    }
    // The list is emptied before the units are resolved, because resolveUpdate puts a unit that
    // needs a download back into the same list.
    const QList<int> waiting = std::exchange(source.waiting, {});
    for (int i : waiting)
        resolveUpdate(i);
}

// Chooses the version for one unit and sends it to extraction, to the download or to its end. A
// version given in the request must be in the catalog or on offer; without one, the newest of both
// is the target.
void UpdateEngine::Private::resolveUpdate(int i)
{
    const UpdateUnit& unit = units[i];
    if (unit.outcome != UnitOutcome::RUNNING)
        return;
    ModelSource& source = sources[unit.identity.detectorType];
    const Version running = unit.identity.detectorSoftwareVersion;
    // As in the window: without the server's answer the catalog alone
    // decides, and the outcome says so.
    if (!source.answered)
        units[i].onlyCatalogChecked = source.searchFailure.sentence();
    const QList<FirmwareInfo> catalogued =
        catalog->firmwareForDetector(unit.identity.detectorType, unit.identity.hardwareVersion);
    const std::optional<Version> offered =
        source.offer ? std::optional(source.offer->detectorVersion()) : std::nullopt;

    // The catalog's copy wins over a download of the same version.
    auto fromCatalog = [&](const Version& version) -> std::optional<FirmwareInfo> {
        for (const FirmwareInfo& info : catalogued)
            if (info.detectorVersion == version)
                return info;
        return std::nullopt;
    };

    Version target;
    TargetRules rules;
    rules.allowOlder = request.allowOlder;
    rules.allowReinstall = request.allowReinstall;
    // Stays false even for a version given in the request, so asking for the one already running
    // ends as up to date instead of refused.
    rules.named = false;
    if (request.to) {
        target = *request.to;
        // An empty offer compares unequal to any version, so without a server offer the catalog
        // alone must have the target.
        if (!fromCatalog(target) && offered != target) {
            fail(i, FailureCause::make(
                        FailureCause::FILE,
                        QStringLiteral("%1 is neither in the catalog nor offered by the update "
                                       "server for %2")
                            .arg(target.toString(), model_and_hardware(unit.identity))));
            return;
        }
    } else {
        // Tells "nothing found" from a version that was found, since target starts at 0.0.0 and
        // cannot show the difference itself.
        bool any = false;
        for (const FirmwareInfo& info : catalogued) {
            if (!any || target < info.detectorVersion)
                target = info.detectorVersion;
            any = true;
        }
        if (offered && (!any || target < *offered)) {
            target = *offered;
            any = true;
        }
        // A unit that cannot tell its version may not be called up to date, so finding no firmware
        // for it is a failure.
        if (!any && running.isNull()) {
            fail(i, FailureCause::make(
                        FailureCause::FILE,
                        QStringLiteral("no firmware for %1 in the catalog or on the update server")
                            .arg(model_and_hardware(unit.identity))));
            return;
        }
        // Without a requested version, a unit newer than everything known is up to date, not
        // refused as a downgrade: running 2.2.0 with 2.1.12 as the newest ends here, with 2.2.0 as
        // its target. allowOlder therefore matters only together with request.to.
        if (!any || target < running) {
            units[i].target = running;
            end(i, UnitOutcome::UP_TO_DATE);
            return;
        }
    }
    units[i].target = target;
    const TargetDecision decision = decide_target(running, target, rules);
    if (decision.verdict == TargetDecision::REFUSED) {
        fail(i, decision.refusal);
        return;
    }
    // The version it runs, named with --to, is installed again only when asked.
    if (decision.verdict == TargetDecision::UP_TO_DATE && !(request.to && request.allowReinstall)) {
        end(i, UnitOutcome::UP_TO_DATE);
        return;
    }
    if (const auto info = fromCatalog(target)) {
        extractAndInstall(i, *info);
        return;
    }
    // The same list that held the units during the search now holds those waiting for the
    // download, which get its progress and its result through it.
    source.waiting.append(i);
    setStep(i, UnitStep::DOWNLOAD, 0);
    if (source.download == ModelSource::NOT_STARTED)
        startDownload(unit.identity.detectorType);
}

void UpdateEngine::Private::startDownload(int type)
{
    ModelSource& source = sources[type];
    source.download = ModelSource::RUNNING;
    source.file = std::make_unique<QTemporaryFile>(
        QDir::temp().filePath(QStringLiteral("update-download-XXXXXX")));
    // Opening creates the file and fixes its unique name, which fileName() gives afterwards.
    if (!source.file->open()) {
        FailureCause cause = FailureCause::make(
            FailureCause::FILE, QStringLiteral("cannot create a file for the download: %1")
                                    .arg(source.file->errorString()));
        // No file exists to point at, so the path names the directory in which it could not be
        // created.
        cause.path = QDir::tempPath();
        cause.writing = true;
        source.download = ModelSource::DONE;
        for (int i : std::exchange(source.waiting, {}))
            fail(i, cause);
        return;
    }
    // Closed so that the downloader can write to it by name; the object stays and removes the file
    // at the end.
    source.file->close();
    // The list is looked up at each signal, so a unit that joins after the start gets the progress
    // from then on.
    QObject::connect(source.offer.get(), &FirmwareDownloader::downloadProgress, &loop,
                     [this, type](int percent) {
                         for (int i : sources[type].waiting)
                             setStep(i, UnitStep::DOWNLOAD, percent);
                     });
    QObject::connect(source.offer.get(), &FirmwareDownloader::finished, &loop,
                     [this, type](bool ok) { onDownloadFinished(type, ok); });
    source.offer->startDownload(source.file->fileName());
}

// Files the finished download in the catalog and then installs from there, so a downloaded version
// and a catalogued one take the same path from here on.
void UpdateEngine::Private::onDownloadFinished(int type, bool ok)
{
    ModelSource& source = sources[type];
    // Only the first finished signal of a running download counts.
    if (source.download != ModelSource::RUNNING)
        return;
    source.download = ModelSource::DONE;
    const QList<int> waiting = std::exchange(source.waiting, {});
    // The units share the download, so its failure ends each one that waited for it.
    if (!ok) {
        FailureCause cause = source.offer->failureCause();
        if (!cause.isSet())
            cause = FailureCause::make(FailureCause::NONE, QStringLiteral("the download failed"));
        for (int i : waiting)
            fail(i, cause);
        return;
    }
    // Filed in the catalog as the window files it, so both find it again.
    const ParsedFirmware filed =
        add_to_catalog(global_firmware_file_parser_registry(), *catalog, source.file->fileName());
    for (int i : waiting) {
        const UpdateUnit& unit = units[i];
        // The container is filed once for all the units, so a failure to file it fails them all
        // with the same cause.
        if (filed.cause.isSet()) {
            fail(i, filed.cause);
            continue;
        }
        bool started = false;
        // Looked up anew for each unit, because the hardware versions within a model can differ. A
        // container with an image for one and not for another lets the first go on, and the second
        // fails below.
        for (const FirmwareInfo& info : catalog->firmwareForDetector(
                 unit.identity.detectorType, unit.identity.hardwareVersion)) {
            if (info.detectorVersion == unit.target) {
                extractAndInstall(i, info);
                started = true;
                break;
            }
        }
        if (!started) {
            FailureCause cause = FailureCause::make(
                FailureCause::FILE,
                QStringLiteral("the downloaded firmware %1 has no image for %2")
                    .arg(unit.target.toString(), model_and_hardware(unit.identity)));
            cause.path = source.file->fileName();
            fail(i, cause);
        }
    }
}

void UpdateEngine::Private::resolveInstall(int i)
{
    UpdateUnit& unit = units[i];
    // named keeps its default of true here, since the user chose the container: the version
    // already running is refused unless allowReinstall is set.
    TargetRules rules;
    rules.allowOlder = request.allowOlder;
    rules.allowReinstall = request.allowReinstall;
    const ImageDecision chosen =
        decide_image(request.images, unit.identity, request.block, rules, request.file);
    // Set before the verdict is looked at, so that end() records the version in the history for a
    // refused unit too.
    if (chosen.index >= 0) {
        unit.image = request.images[chosen.index];
        unit.target = unit.image.detectorVersion;
    }
    if (chosen.decision.verdict == TargetDecision::REFUSED) {
        fail(i, chosen.decision.refusal);
        return;
    }
    if (chosen.decision.verdict == TargetDecision::UP_TO_DATE) {
        end(i, UnitOutcome::UP_TO_DATE);
        return;
    }
    extractAndInstall(i, unit.image);
}

// Runs on the engine's thread, which lets the units share the extracted images without a lock. The
// first unit that needs an image extracts it; later ones reuse the file.
void UpdateEngine::Private::extractAndInstall(int i, const FirmwareInfo& firmware)
{
    UpdateUnit& unit = units[i];
    unit.image = firmware;
    setStep(i, UnitStep::EXTRACT);
    // The path inside the container is part of the key, so two images of one container do not
    // share a file.
    const QString key = firmware.filePath + QLatin1Char('\n') + firmware.internalPath;
    std::shared_ptr<QTemporaryFile> image = extracted.value(key);
    if (!image) {
        image = std::make_shared<QTemporaryFile>(
            QDir::temp().filePath(QStringLiteral("update-image-XXXXXX")));
        if (!image->open()) {
            FailureCause cause = FailureCause::make(
                FailureCause::FILE,
                QStringLiteral("cannot create a temporary file: %1").arg(image->errorString()));
            cause.path = QDir::tempPath();
            cause.writing = true;
            fail(i, cause);
            return;
        }
        // Only the name is needed from here on; the extractor writes to the file by its path.
        image->close();
        const Extraction extraction =
            extract_image(global_firmware_image_extractor_registry(), firmware, image->fileName());
        // A null extractor means that nothing was extracted; the cause may still be unset, and a
        // general one is then made.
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
        // Stored only after a successful extraction, so a failed one is not reused and the next
        // unit tries again with a new file. The map keeps the file on disk while the units'
        // threads read it.
        extracted.insert(key, image);
        extractedDigests.insert(key, extraction.image);
    }

    // A copy, so that unit.image keeps naming the container while the updater gets the path and
    // digest of the bare image.
    FirmwareInfo bare = firmware;
    bare.filePath = image->fileName();
    bare.image = extractedDigests.value(key);
    setStep(i, UnitStep::INSTALL, 0);
    // Everything the unit's thread needs is captured by value, since the units may be touched only
    // on the engine's thread.
    onThread(i, [this, i, identity = unit.identity, location = unit.location, bare,
                 target = unit.target]() { installOnThread(i, identity, location, bare, target); });
}

// Runs on the unit's thread and returns once an updater has started; the result comes later
// through the finished signal. Only when no family takes the detector and image does it report the
// failure itself.
void UpdateEngine::Private::installOnThread(int i, DetectorIdentity identity, QString location,
                                            FirmwareInfo bare, Version target)
{
    Worker& worker = *workers[i];
    // The first family that makes an updater that takes this detector and image.
    FailureCause refusal;
    for (const auto& family : worker.families) {
        if (!family->makeUpdater)
            continue;
        // The updater gets this unit's own locator, which lists no other detector, even with
        // several of the same model connected.
        worker.updater =
            family->makeUpdater(identity.detectorType, {worker.locator}, worker.identifiers);
        if (worker.updater && startOnThread(worker, i, identity, location, bare, target))
            return;
        // The first refusal is kept; those of later families do not replace it.
        if (worker.updater && !refusal.isSet())
            refusal = worker.updater->failureCause(); // an image it cannot read
        worker.updater.reset();
    }
    if (!refusal.isSet())
        refusal = FailureCause::make(
            FailureCause::NOT_FOUND,
            QStringLiteral("the updater did not accept this detector and image"));
    onEngine([this, i, refusal]() { fail(i, refusal); });
}

// Connects the signals before the start, so that none is missed, and tells whether the updater
// took the job. The mailbox is the context object because it lives on the unit's thread: the
// handlers run there, next to the components they use, and send the engine only plain values.
bool UpdateEngine::Private::startOnThread(Worker& worker, int i, const DetectorIdentity& identity,
                                          const QString& location, const FirmwareInfo& bare,
                                          const Version& target)
{
    QObject::connect(worker.updater.get(), &DetectorUpdater::updateProgress, &worker.mailbox,
                     [this, i](bool determinate, int percent) {
                         onEngine([this, i, determinate, percent]() {
                             // Progress without a percentage is shown as the VERIFY step.
                             if (determinate)
                                 setStep(i, UnitStep::INSTALL, percent);
                             else
                                 setStep(i, UnitStep::VERIFY);
                         });
                     });
    QObject::connect(
        worker.updater.get(), &DetectorUpdater::finished, &worker.mailbox,
        [this, i, w = &worker, identity, target](bool ok) {
            if (ok) {
                onEngine([this, i]() { onInstallFinished(i, true, {}, false); });
                return;
            }
            // What the unit itself shows now decides: gone, or another version.
            FailureCause cause = w->updater->failureCause();
            bool updatedAnyway = false;
            const QStringList where = w->locator->getConnectedDetectors();
            // A unit that is no longer listed counts as disconnected, whatever cause the updater
            // gave.
            if (where.isEmpty()) {
                cause.kind = FailureCause::DISCONNECTED;
                cause.message.clear(); // said of another kind
            } else if (!cause.isSet()) {
                DetectorIdentity now;
                bool identified = false;
                for (const auto& identifier : w->identifiers) {
                    // Uses the place where the unit is listed now, because a reset may have moved
                    // it away from the location it had at the start.
                    identified = identifier->identifyDetector(where.first(), now);
                    if (identified)
                        break;
                }
                // A version of 0.0.0 proves nothing about the result, so the cause then stays
                // unset and onInstallFinished supplies a general one.
                if (identified && !now.detectorSoftwareVersion.isNull()) {
                    // A reinstall that failed looks the same as before; it did not happen.
                    if (now.detectorSoftwareVersion == target &&
                        target != identity.detectorSoftwareVersion) {
                        // A unit that ran 2.0.4, was sent 2.1.12 and now reports 2.1.12 was
                        // updated after all. If it still reports 2.0.4, the branch below names
                        // both versions.
                        updatedAnyway = true;
                    } else {
                        cause = FailureCause::make(
                            FailureCause::WRONG_VERSION,
                            QStringLiteral("the detector reports %1 instead of %2")
                                .arg(now.detectorSoftwareVersion.toString(), target.toString()));
                    }
                }
            }
            onEngine([this, i, cause, updatedAnyway]() {
                onInstallFinished(i, false, cause, updatedAnyway);
            });
        });
    if (worker.updater->startUpdate(identity, location, bare))
        return true;
    // An updater that declined must not report a result for a unit that the next family may take.
    worker.updater->disconnect(&worker.mailbox);
    return false;
}

void UpdateEngine::Private::onInstallFinished(int i, bool ok, const FailureCause& reported,
                                              bool updatedAnyway)
{
    const UpdateUnit& unit = units[i];
    if (ok || updatedAnyway) {
        end(i, UnitOutcome::UPDATED);
        return;
    }
    // Read before fail(), because end() sets the percentage back to -1. It means the
    // installation's progress only in the INSTALL step: a failure there at 63 percent reads "(at
    // 63%)", one during VERIFY has no number.
    const int percent = unit.step == UnitStep::INSTALL ? unit.percent : -1;
    FailureCause cause = reported;
    if (!cause.isSet()) {
        cause = FailureCause::make(
            FailureCause::NONE,
            percent >= 0 ? QStringLiteral("the installation failed (at %1%)").arg(percent)
                         : QStringLiteral("the installation failed"));
    }
    // How far the install came, for a unit that is gone (its sentence says
    // it), one that reports another version and a failure nobody explained.
    const bool far = cause.kind == FailureCause::DISCONNECTED ||
                     cause.kind == FailureCause::WRONG_VERSION || cause.kind == FailureCause::NONE;
    // A percentage that the updater supplied itself is kept.
    if (far && cause.percent < 0)
        cause.percent = percent;
    fail(i, cause);
}

// Blocks the calling thread until all the units have ended and their threads are joined. True
// means that each unit was updated or already up to date; one failed unit makes it false, and an
// empty list of units gives true.
bool UpdateEngine::run()
{
    qorv::zimlet::start_hid_library();
    if (d->request.images.isEmpty()) {
        d->catalog = std::make_unique<FilesystemFirmwareCatalog>(
            QDir(QDir(d->request.dataDirectory).filePath(QStringLiteral("catalog"))));
        // A lost or damaged manifest comes back from the copies, as in the window.
        d->catalog->rebuildIfNeeded();
    }
    // Both must be set before any unit starts, since end() also counts a unit as through its
    // identification.
    d->identifying = d->units.size();
    d->identifyCounted = QVector<bool>(d->units.size(), false);
    for (int i = 0; i < d->units.size(); ++i)
        d->startUnit(i);
    // Threads start only after all the workers exist, because they read the workers vector and it
    // must not grow meanwhile.
    for (auto& worker : d->workers) {
        ++d->running;
        worker->thread.start();
    }
    for (int i = 0; i < d->units.size(); ++i) {
        d->setStep(i, UnitStep::IDENTIFY);
        d->onThread(
            i, [this, i, location = d->units[i].location]() { d->identifyOnThread(i, location); });
    }
    // Without units nothing would ever quit the loop, so it is not entered.
    if (d->running > 0)
        d->loop.exec();
    // The loop can end while a thread is still leaving its own event loop, and a QThread must not
    // be destroyed while it runs.
    for (auto& worker : d->workers)
        worker->thread.join();
    // Nothing may report into this object once it is gone.
    for (auto& [type, source] : d->sources) {
        QObject::disconnect(source.connection);
        if (source.offer)
            source.offer->disconnect(&d->loop);
    }
    return std::all_of(d->units.begin(), d->units.end(), [](const UpdateUnit& u) {
        return u.outcome == UnitOutcome::UPDATED || u.outcome == UnitOutcome::UP_TO_DATE;
    });
}

} // namespace fwup
