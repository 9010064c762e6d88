/*
 * Takes a detector from search to installed firmware, one state at a time, on the Qt event loop. A
 * call to initiateUpdateProcess starts the search, poll runs the searches and the extraction, and
 * signals of the lookup, remote locator, downloader and updater drive the other steps. The
 * identity and location found by the search stay in members for the later steps, while the
 * selected firmware is filled in stage by stage until its path names the extracted image. State
 * changes go through enterNewState, and errors reach it through fail. Whatever is running is held
 * in a member, which its finish handler empties before going on.
 */
#include "fwup/update/firmware_update_state_machine.h"

#include "fwup/core/detector_lookup.h"
#include "fwup/core/firmware_choice.h"
#include "fwup/core/firmware_steps.h"
#include "fwup/core/registries.h"

#include <QDebug>
#include <QJsonDocument>
#include <QTimer>

#include <optional>

namespace fwup {

namespace {

struct StateRow
{
    const char* name;
    const char* code;
};

// stateName and stateCode use the state's number as the index, so the rows must stand in the order
// of the State enum, not in the order of an update. That is why "Identifying Detector" is last
// although it comes early in a run. With these 12 rows, 11 gives that row and 12 gives the invalid
// text. A new state needs its row at the matching position.
constexpr StateRow kStates[] = {
    {"Idle", "IDLE"},
    {"Searching For Detector", "SEARCHING_FOR_DETECTOR"},
    {"Multiple Detectors Found", "MULTIPLE_DETECTORS_FOUND"},
    {"Searching For Updates", "SEARCHING_FOR_UPDATES"},
    {"No Updates Available", "NO_UPDATES_AVAILABLE"},
    {"Awaiting Firmware Selection", "AWAIT_FIRMWARE_SELECTION"},
    {"Downloading Firmware", "DOWNLOADING_FIRMWARE"},
    {"Extracting Firmware", "EXTRACTING_FIRMWARE"},
    {"Installing Firmware", "INSTALLING_FIRMWARE"},
    {"Succeeded", "SUCCEEDED"},
    {"Failed", "FAILED"},
    {"Identifying Detector", "IDENTIFYING_DETECTOR"},
};
constexpr uint kStateCount = sizeof(kStates) / sizeof(kStates[0]);

// The detector version decides, and the pod version counts only when the detector versions are
// equal: detector 2 with pod 1 beats detector 1 with pod 9. Two equal pairs give false, so a
// search for the maximum keeps the first of them.
bool greater_than(const Version& detA, const Version& podA, const Version& detB,
                  const Version& podB)
{
    if (detA != detB)
        return detA > detB;
    return podA > podB;
}

// Returns a value only so that a namespace-scope constant can be initialised with it, which makes
// the registration run at load time.
int register_meta_types()
{
    qRegisterMetaType<FirmwareUpdateStateMachine::AvailableFirmware>(
        "fwup::FirmwareUpdateStateMachine::AvailableFirmware");
    return qRegisterMetaType<FirmwareUpdateStateMachine::State>();
}

// Registered at load time too, so the name is known before any machine exists.
const int kMetaTypesRegistered = register_meta_types();

} // namespace

// The parameter is unsigned, so a negative number converted to it becomes a huge one and ends in
// the invalid text instead of reading before the table.
QString FirmwareUpdateStateMachine::stateName(uint state)
{
    return state < kStateCount ? QString::fromLatin1(kStates[state].name)
                               : QStringLiteral("Invalid Firmware Update State");
}

QString FirmwareUpdateStateMachine::stateCode(uint state)
{
    return state < kStateCount ? QString::fromLatin1(kStates[state].code)
                               : QStringLiteral("?INVALID_STATE?");
}

FirmwareUpdateStateMachine::FirmwareUpdateStateMachine(FirmwareCatalog& catalog, QObject* parent)
    : QObject(parent), m_catalog(catalog)
{
    (void)kMetaTypesRegistered;
    // Registering a type again does no harm: Qt gives back the id it already has.
    register_meta_types();
}

// The temporary files remove themselves; connections to running components
// end with this object, and identifications under way are cancelled (their
// devices closed).
FirmwareUpdateStateMachine::~FirmwareUpdateStateMachine() = default;

// Entering the current state again is silent: no signal goes out. The step signals carry the state
// being left, so they are emitted before m_state changes; stateEntered and stateChanged come
// after, so a slot that asks for the state gets the new one. Directly connected slots run inside
// this call and may call back into the machine, which is why callers finish their own bookkeeping
// first and make this their last step.
void FirmwareUpdateStateMachine::enterNewState(State newState, bool ok, const QString& reason)
{
    if (newState == m_state)
        return;
    if (ok) {
        emit stateStepOk(m_state);
    } else {
        qDebug() << "Failed to enter state" << stateName(newState) << "because:" << reason;
        emit stateStepError(m_state);
    }
    m_state = newState;
    emit stateEntered(newState, reason);
    emit stateChanged(newState);
}

// The text is built before the state changes, so "step" names the state that failed and not
// FAILED, as in "Update failed: System Error | step: SEARCHING_FOR_DETECTOR". Location and cause
// are added only when known.
void FirmwareUpdateStateMachine::fail(const QString& reason, const FailureCause& cause)
{
    QString context =
        QStringLiteral("Update failed: %1 | step: %2").arg(reason, stateCode(m_state));
    if (!m_detectorLocation.isEmpty())
        context += QStringLiteral(" | location: ") + m_detectorLocation;
    if (cause.isSet())
        context += QStringLiteral(" | cause: ") +
                   QString::fromUtf8(QJsonDocument(cause.toJson()).toJson(QJsonDocument::Compact));
    qWarning().noquote() << context;
    // Stored before FAILED is announced, because the window reads the cause when it shows the
    // failure.
    m_failureCause = cause;
    enterNewState(FAILED, false, reason);
}

// `writing` tells a file that could not be written to this computer from one that could not be
// read or used; the window picks its sentence by it.
static FailureCause file_cause(const QString& path, const QString& detail, bool writing = false)
{
    FailureCause cause;
    cause.kind = FailureCause::FILE;
    cause.path = path;
    cause.detail = detail;
    cause.writing = writing;
    return cause;
}

void FirmwareUpdateStateMachine::initiateUpdateProcess()
{
    // Only a machine at rest, or one waiting at several detectors, can start. A call during a
    // running step is ignored, so a repeated request cannot disturb it. SUCCEEDED is not in the
    // list either: from there abortUpdateProcess has to lead back to IDLE first.
    switch (m_state) {
    case IDLE:
    case MULTIPLE_DETECTORS_FOUND:
    case NO_UPDATES_AVAILABLE:
    case FAILED:
        // Starting again (TRY AGAIN) identifies every detector afresh.
        cancelLookup();
        m_rememberedIdentities.forget();
        m_failureCause = {};
        // Nothing is searched yet; the next poll does that.
        enterNewState(SEARCHING_FOR_DETECTOR, true);
        break;
    default:
        break;
    }
}

// Does only the work that no signal would trigger. IDENTIFYING_DETECTOR is left out because the
// lookup reports by itself. With several detectors found the search is repeated, so the update can
// go on once only one remains. Extraction is synchronous and waits for a poll, so
// EXTRACTING_FIRMWARE is announced before the work begins.
void FirmwareUpdateStateMachine::poll()
{
    switch (m_state) {
    case SEARCHING_FOR_DETECTOR:
    case MULTIPLE_DETECTORS_FOUND:
        searchForSingleDetector();
        break;
    case EXTRACTING_FIRMWARE:
        extractSelectedFirmware();
        break;
    default:
        break;
    }
}

void FirmwareUpdateStateMachine::searchForSingleDetector()
{
    // One search at a time: the identifications under way answer first.
    if (m_lookup)
        return;
    const auto locators = global_detector_locator_registry();
    if (locators.isEmpty()) {
        qDebug() << "No locators available in global registry";
        fail(QStringLiteral("System Error"));
        return;
    }
    const auto identifiers = global_detector_identifier_registry();
    if (identifiers.isEmpty()) {
        qDebug() << "No identifiers available in global registry";
        fail(QStringLiteral("System Error"));
        return;
    }

    // A second detector settles the matter: no need to open any further one.
    auto lookup = std::make_unique<DetectorLookup>(connected_detectors(locators), identifiers, 2);
    // Detectors identified by an earlier poll can be answered from this store, which must
    // therefore be emptied whenever an identity may have changed.
    lookup->useRemembered(&m_rememberedIdentities);
    // A true result means the answer is there already, so the lookup can stay a local object and
    // IDENTIFYING_DETECTOR is skipped.
    if (lookup->start()) {
        // Remembered detectors, or identifiers that answer at once.
        takeSearchResult(*lookup);
        return;
    }
    // From here on the member marks a search under way, and later polls return early until it is
    // moved out or cancelled.
    m_lookup = std::move(lookup);
    connect(m_lookup.get(), &DetectorLookup::finished, this,
            &FirmwareUpdateStateMachine::onLookupFinished);
    // The multiple-detectors page stays while a newly plugged detector is
    // looked at.
    if (m_state == SEARCHING_FOR_DETECTOR)
        enterNewState(IDENTIFYING_DETECTOR, true);
}

void FirmwareUpdateStateMachine::onLookupFinished()
{
    // Ignores a signal from a lookup that has since been cancelled or replaced.
    if (!m_lookup || sender() != m_lookup.get())
        return;
    // The lookup is still emitting: it goes when the event loop is back.
    m_endedLookup = std::move(m_lookup);
    disconnect(m_endedLookup.get(), nullptr, this, nullptr);
    // The timer fires only from the event loop, so the result is still valid for the call below.
    // m_lookup is empty by now, which lets the next poll start a new search.
    QTimer::singleShot(0, this, [this] { m_endedLookup.reset(); });
    takeSearchResult(*m_endedLookup);
}

// Unlike a finished lookup, this one is destroyed at once, since it is not the caller's sender.
// The state is left alone: a caller that cancels during IDENTIFYING_DETECTOR has to enter another
// state itself, or polling would do nothing.
void FirmwareUpdateStateMachine::cancelLookup()
{
    if (!m_lookup)
        return;
    disconnect(m_lookup.get(), nullptr, this, nullptr);
    m_lookup.reset();
    qDebug() << "Identification of the search cancelled";
}

void FirmwareUpdateStateMachine::takeSearchResult(const DetectorLookup& lookup)
{
    const QList<IdentifiedDetector>& found = lookup.found();
    // The lookup was told to stop at two, so two stands for "several". Earlier complaints about a
    // single detector no longer apply and are cleared.
    if (found.size() >= 2) {
        setDetectorInaccessible(false);
        setDetectorProblem({}, {});
        enterNewState(MULTIPLE_DETECTORS_FOUND, true);
        return;
    }
    // A refused open counts only when nothing was identified: with one detector identified and
    // another refused, the update goes on with the first and no refusal is shown.
    setDetectorInaccessible(found.isEmpty() && !lookup.openFailures().isEmpty());
    // A refused open has its own line on the connect page.
    UnidentifiedDetector problem;
    if (found.isEmpty()) {
        // Takes the first detector that failed for another reason than a refused open. If all were
        // refused, `problem` stays unset and the call below clears an older one. For example, a
        // refused detector followed by one that stopped answering gives the second one's cause.
        for (const UnidentifiedDetector& candidate : lookup.unidentified()) {
            if (candidate.cause.kind != FailureCause::CANNOT_OPEN) {
                problem = candidate;
                break;
            }
        }
    }
    setDetectorProblem(problem.location, problem.cause);
    // poll does nothing in IDENTIFYING_DETECTOR, so without the step back to
    // SEARCHING_FOR_DETECTOR the search would never be repeated.
    if (found.isEmpty()) {
        // Nothing identified: the search goes on from the next poll.
        if (m_state == IDENTIFYING_DETECTOR)
            enterNewState(SEARCHING_FOR_DETECTOR, true);
        return;
    }

    // Exactly one detector is left here. The firmware searches, the image check and the updater
    // all work from these two members.
    m_detectorIdentity = found.first().identity;
    m_detectorLocation = found.first().location;
    searchForUpdates();
}

void FirmwareUpdateStateMachine::setDetectorInaccessible(bool inaccessible)
{
    if (inaccessible == m_detectorInaccessible)
        return;
    m_detectorInaccessible = inaccessible;
    emit detectorInaccessibleChanged(inaccessible);
}

// Each poll may find the same problem again, so an unchanged one is neither logged nor signalled.
// Location, kind, code and sentence decide what counts as unchanged. Clearing a problem is
// signalled too, but not logged.
void FirmwareUpdateStateMachine::setDetectorProblem(const QString& location,
                                                    const FailureCause& cause)
{
    if (location == m_detectorProblemLocation && cause.kind == m_detectorProblem.kind &&
        cause.code == m_detectorProblem.code && cause.sentence() == m_detectorProblem.sentence())
        return;
    if (cause.isSet())
        qWarning().noquote()
            << QStringLiteral("Detector at %1 found but not identified | cause: %2")
                   .arg(location,
                        QString::fromUtf8(
                            QJsonDocument(cause.toJson()).toJson(QJsonDocument::Compact)));
    // Both members are set before the signal, since the connect page reads the problem back from
    // the machine.
    m_detectorProblem = cause;
    m_detectorProblemLocation = location;
    emit detectorProblemChanged();
}

void FirmwareUpdateStateMachine::searchForUpdates()
{
    m_knownFirmware.clear();
    // Stays false until a search of the server ends without a failure. When no remote locator
    // starts one, the window therefore says that only this computer was checked.
    m_updateServerAnswered = false;
    m_updateSearchFailure = {};
    const auto catalogued = m_catalog.firmwareForDetector(m_detectorIdentity.detectorType,
                                                          m_detectorIdentity.hardwareVersion);
    // A null downloader marks firmware that is already on this computer; later steps choose
    // between download and extraction by it.
    for (const auto& info : catalogued)
        m_knownFirmware.append(KnownFirmware{info, nullptr});

    const auto remoteLocators = global_remote_firmware_locator_registry();
    // The first locator that accepts the detector does the search, and those after it are not
    // asked.
    for (const auto& locator : remoteLocators) {
        if (!locator->startSearchForLatestVersion(m_detectorIdentity))
            continue;
        m_activeRemoteLocator = locator;
        // Connected after the start, so a locator has to report from the event loop and not from
        // within the start call.
        connect(locator.get(), &RemoteFirmwareLocator::searchFinished, this,
                &FirmwareUpdateStateMachine::onSearchForUpdatesFinished);
        enterNewState(SEARCHING_FOR_UPDATES, true);
        return;
    }
    // No search was started, so the choice is made from the catalog alone.
    checkKnownFirmwareListAndAdvanceState();
}

void FirmwareUpdateStateMachine::onSearchForUpdatesFinished()
{
    // Moving the locator out keeps it alive for this call and marks the search as ended; a further
    // signal finds the member empty and returns.
    std::shared_ptr<RemoteFirmwareLocator> locator = std::move(m_activeRemoteLocator);
    m_activeRemoteLocator.reset();
    if (!locator)
        return;
    std::shared_ptr<FirmwareDownloader> downloader = locator->latestVersionDownloader();
    // There are three outcomes: a downloader means firmware was offered, no downloader with a
    // failure means the server could not be asked properly, and no downloader without a failure
    // means it answered but had nothing to offer. Only the second leaves m_updateServerAnswered
    // false. The failure is read before the locator is released.
    const FailureCause searchFailure = downloader ? FailureCause() : locator->lastSearchFailure();
    disconnect(locator.get(), nullptr, this, nullptr);
    releaseLater(std::move(locator));
    m_updateServerAnswered = !searchFailure.isSet();
    m_updateSearchFailure = searchFailure;

    if (!downloader) {
        qInfo() << "Search for updates yielded no results";
        if (searchFailure.isSet())
            qWarning().noquote()
                << QStringLiteral("Update server not asked successfully | cause: %1")
                       .arg(QString::fromUtf8(
                           QJsonDocument(searchFailure.toJson()).toJson(QJsonDocument::Compact)));
    } else {
        const Version detectorVersion = downloader->detectorVersion();
        const Version podVersion = downloader->podVersion();
        bool known = false;
        // Compares detector versions only. A version the catalog already holds keeps its local
        // entry, so choosing it needs no download.
        for (const auto& entry : m_knownFirmware) {
            if (entry.info.detectorVersion == detectorVersion) {
                known = true;
                break;
            }
        }
        if (!known) {
            FirmwareInfo info;
            // The downloader supplies only the versions, so the type and hardware version are
            // those of the identified detector. There is no file path until the download is in the
            // catalog.
            info.detectorType = m_detectorIdentity.detectorType;
            info.hardwareVersion = m_detectorIdentity.hardwareVersion;
            info.podVersion = podVersion;
            info.detectorVersion = detectorVersion;
            m_knownFirmware.append(KnownFirmware{info, downloader});
        }
    }
    checkKnownFirmwareListAndAdvanceState();
}

// Any known firmware leads to the selection; the version installed on the detector is not compared
// here.
void FirmwareUpdateStateMachine::checkKnownFirmwareListAndAdvanceState()
{
    enterNewState(m_knownFirmware.isEmpty() ? NO_UPDATES_AVAILABLE : AWAIT_FIRMWARE_SELECTION,
                  true);
}

QList<FirmwareUpdateStateMachine::AvailableFirmware>
FirmwareUpdateStateMachine::getFirmwareList() const
{
    QList<AvailableFirmware> list;
    for (const auto& entry : m_knownFirmware) {
        AvailableFirmware available;
        available.detectorVersion = entry.info.detectorVersion;
        available.podVersion = entry.info.podVersion;
        available.requiresDownload = entry.downloader != nullptr;
        // A size of -1 means that there is nothing to download.
        available.downloadSize = entry.downloader ? entry.downloader->downloadSize() : -1;
        list.append(available);
    }
    return list;
}

FirmwareUpdateStateMachine::AvailableFirmware
FirmwareUpdateStateMachine::getLatestFirmwareVersion() const
{
    // Starts from a default-made entry, which is also the result when no firmware is known.
    AvailableFirmware latest;
    for (const auto& candidate : getFirmwareList()) {
        if (greater_than(candidate.detectorVersion, candidate.podVersion, latest.detectorVersion,
                         latest.podVersion))
            latest = candidate;
    }
    return latest;
}

// Gives -1 for an empty list. Among equals the lowest index wins: for detector versions 1, 3 and 3
// with the same pod version the result is 1.
int FirmwareUpdateStateMachine::latestKnownIndex() const
{
    int best = -1;
    for (int i = 0; i < m_knownFirmware.size(); ++i) {
        const FirmwareInfo& info = m_knownFirmware[i].info;
        if (best < 0 || greater_than(info.detectorVersion, info.podVersion,
                                     m_knownFirmware[best].info.detectorVersion,
                                     m_knownFirmware[best].info.podVersion))
            best = i;
    }
    return best;
}

void FirmwareUpdateStateMachine::selectEntry(const KnownFirmware& entry)
{
    m_selectedFirmware = entry.info;
    m_selectedDownloader = entry.downloader;
}

// Both versions have to match a known entry exactly; there is no fallback to the nearest one.
bool FirmwareUpdateStateMachine::selectFirmwareToUpgrade(const Version& detectorVersion,
                                                         const Version& podVersion)
{
    if (m_state != AWAIT_FIRMWARE_SELECTION) {
        qDebug() << "Rejecting selection of firmware when not in" << stateCode(m_state);
        return false;
    }
    for (const auto& entry : m_knownFirmware) {
        if (entry.info.detectorVersion != detectorVersion || entry.info.podVersion != podVersion)
            continue;
        // A copy, because the calls below emit signals, and a slot that starts a new search could
        // clear m_knownFirmware while the entry is in use.
        const KnownFirmware chosen = entry;
        selectEntry(chosen);
        if (chosen.downloader)
            startFirmwareDownload(chosen.downloader);
        else
            extractCataloguedFirmware();
        // True means the selection was accepted. A download or extraction that then fails shows as
        // FAILED, not in this result.
        return true;
    }
    qInfo() << "Rejecting selecting FW version as we don't know about it";
    return false;
}

bool FirmwareUpdateStateMachine::selectLatestFirmwareToUpgrade()
{
    if (m_state != AWAIT_FIRMWARE_SELECTION) {
        qDebug() << "Rejecting selection of latest firmware when not in" << stateCode(m_state);
        return false;
    }
    const int index = latestKnownIndex();
    if (index < 0) {
        qInfo() << "Can't select latest firmware, because we don't know of any firmware";
        return false;
    }
    // Copied for the same reason as in selectFirmwareToUpgrade.
    const KnownFirmware chosen = m_knownFirmware[index];
    selectEntry(chosen);
    qInfo() << "Fulfilling request to select latest version";
    if (chosen.downloader)
        startFirmwareDownload(chosen.downloader);
    else
        extractCataloguedFirmware();
    return true;
}

void FirmwareUpdateStateMachine::startFirmwareDownload(
    const std::shared_ptr<FirmwareDownloader>& downloader)
{
    // Emptied on every use so a download never lands on top of an older one.
    if (!m_downloadFile.open() || !m_downloadFile.resize(0)) {
        // The error text is taken before close(), which resets it.
        const FailureCause cause =
            file_cause(m_downloadFile.fileName(), m_downloadFile.errorString(), true);
        m_downloadFile.close();
        fail(QStringLiteral("Failed to create temporary file for download. Permissions?"), cause);
        return;
    }
    // Opening gave the temporary file its name, and closing keeps the file; the downloader then
    // writes to it by that name.
    m_downloadFile.close();
    connect(downloader.get(), &FirmwareDownloader::downloadProgress, this,
            &FirmwareUpdateStateMachine::onDownloaderProgressed);
    connect(downloader.get(), &FirmwareDownloader::finished, this,
            &FirmwareUpdateStateMachine::onDownloaderFinished);
    downloader->startDownload(m_downloadFile.fileName());
    enterNewState(DOWNLOADING_FIRMWARE, true);
}

void FirmwareUpdateStateMachine::onDownloaderProgressed(int percent)
{
    emit downloadProgress(percent);
}

void FirmwareUpdateStateMachine::onDownloaderFinished(bool success)
{
    // Emptying the member first means that an abort called from a slot below finds no download to
    // stop.
    std::shared_ptr<FirmwareDownloader> downloader = std::move(m_selectedDownloader);
    m_selectedDownloader.reset();
    // Read now, since the reference to the downloader is given up a few lines on.
    const FailureCause downloadCause =
        downloader && !success ? downloader->failureCause() : FailureCause();
    if (!downloader) {
        qCritical()
            << "Logic error. Selected firmware doesn't have associated downloader, when it should";
    } else {
        // A downloader reports once; a second report must not replay the steps below.
        disconnect(downloader.get(), nullptr, this, nullptr);
        releaseLater(std::move(downloader));
    }

    const QString downloaded = m_downloadFile.fileName();
    if (!success) {
        fail(QStringLiteral("Download of firmware failed"), downloadCause);
        return;
    }
    const auto parsers = global_firmware_file_parser_registry();
    if (parsers.isEmpty()) {
        fail(QStringLiteral("No firmware file parser registered"));
        return;
    }
    // The download is parsed, filed in the catalog and then looked up there again, in that order,
    // so that the remaining steps work on a catalog entry just as they do for firmware that was
    // local from the start.
    const ParsedFirmware parsed = parse_firmware_file(parsers, downloaded);
    if (parsed.cause.isSet()) {
        fail(QStringLiteral("No firmwares found in the downloaded file"), parsed.cause);
        return;
    }
    const FailureCause filing = file_in_catalog(m_catalog, parsed.images);
    if (filing.isSet()) {
        fail(QStringLiteral("Failed to add downloaded firmware to catalog"), filing);
        return;
    }
    const auto catalogued = m_catalog.firmwareForDetector(m_detectorIdentity.detectorType,
                                                          m_detectorIdentity.hardwareVersion);
    if (catalogued.isEmpty()) {
        fail(QStringLiteral("Firmware downloaded for detector is not available in catalog"),
             file_cause(downloaded, QStringLiteral("it holds no image for this detector")));
        return;
    }
    // The selection made from the server's offer has no file path. The catalog entry with the same
    // two versions replaces it and brings the path the extraction reads.
    for (const auto& info : catalogued) {
        if (info.detectorVersion == m_selectedFirmware.detectorVersion &&
            info.podVersion == m_selectedFirmware.podVersion) {
            m_selectedFirmware = info;
            break;
        }
    }
    enterNewState(EXTRACTING_FIRMWARE, true);
}

// What the catalog offered comes from its manifest; what is installed is what the container
// itself says, and only when it suits this detector's hardware version.
void FirmwareUpdateStateMachine::extractCataloguedFirmware()
{
    // An image must have the chosen internal path and suit the detector. Among those, one with the
    // offered versions wins and ends the loop; otherwise the first suitable one is kept. If 3.1
    // was offered and the container holds 3.0 and then 3.1, the result is 3.1; if it holds only
    // 3.0, that is taken and the selection is corrected to 3.0.
    std::optional<FirmwareInfo> found;
    const ParsedFirmware parsed =
        parse_firmware_file(global_firmware_file_parser_registry(), m_selectedFirmware.filePath);
    for (const FirmwareInfo& info : parsed.images) {
        if (info.internalPath != m_selectedFirmware.internalPath ||
            !image_suits(info, m_detectorIdentity))
            continue;
        const bool asOffered = info.detectorVersion == m_selectedFirmware.detectorVersion &&
                               info.podVersion == m_selectedFirmware.podVersion;
        if (!found || asOffered)
            found = info;
        if (asOffered)
            break;
    }
    if (found) {
        m_selectedFirmware.detectorVersion = found->detectorVersion;
        m_selectedFirmware.podVersion = found->podVersion;
        m_selectedFirmware.hardwareVersion = found->hardwareVersion;
        enterNewState(EXTRACTING_FIRMWARE, true);
        return;
    }
    // A container that could not be parsed gives its own cause; the general text is used only when
    // parsing went well but no image matched.
    fail(QStringLiteral("The firmware file does not hold that image for this detector"),
         parsed.cause.isSet()
             ? parsed.cause
             : file_cause(m_selectedFirmware.filePath,
                          QStringLiteral("it does not hold that image for this detector")));
}

void FirmwareUpdateStateMachine::extractSelectedFirmware()
{
    const auto extractors = global_firmware_image_extractor_registry();
    if (extractors.isEmpty()) {
        fail(QStringLiteral("System Error"));
        return;
    }
    // Emptied before each extraction, so that nothing of a longer earlier image remains behind a
    // shorter new one.
    if (!m_extractionFile.open() || !m_extractionFile.resize(0)) {
        const QString reason = QStringLiteral("Failed to create temp file for extracting: ") +
                               m_extractionFile.errorString();
        const FailureCause cause =
            file_cause(m_extractionFile.fileName(), m_extractionFile.errorString(), true);
        m_extractionFile.close();
        fail(reason, cause);
        return;
    }
    m_extractionFile.close();
    qDebug() << "Finding an extractor to extract from" << m_selectedFirmware.filePath;

    const Extraction extraction =
        extract_image(extractors, m_selectedFirmware, m_extractionFile.fileName());
    FailureCause extractCause = extraction.cause;
    // No extractor in the result means that none delivered the image. The cause may be unset even
    // then, so one naming the source file is made up.
    if (!extraction.extractor) {
        if (!extractCause.isSet())
            extractCause = file_cause(m_selectedFirmware.filePath,
                                      QStringLiteral("no firmware image could be extracted"));
        // An image that could not be written whole is not "invalid firmware":
        // the reason names the file system's error.
        fail(extractCause.writing ? extractCause.sentence()
                                  : QStringLiteral("Invalid Firmware File"),
             extractCause);
        return;
    }
    // Only now may the path change: until here it named the container the extractors read, from
    // here on it names the plain image for the updater.
    m_selectedFirmware.filePath = m_extractionFile.fileName();
    // The updater checks the file against what was deciphered before sending it.
    m_selectedFirmware.image = extraction.image;
    startFirmwareInstallation();
}

void FirmwareUpdateStateMachine::startFirmwareInstallation()
{
    const auto updaters = global_detector_updater_registry();
    if (updaters.isEmpty()) {
        qDebug() << "There are no detecor updaters in the global registry. Config error?";
        fail(QStringLiteral("System Error"));
        return;
    }
    // The installation changes what the detector reports.
    m_rememberedIdentities.forget();
    // The updaters are asked in registry order, and the first one that accepts this detector and
    // firmware does the installation.
    for (const auto& updater : updaters) {
        if (!updater->startUpdate(m_detectorIdentity, m_detectorLocation, m_selectedFirmware))
            continue;
        qDebug() << "Async update process starting";
        m_activeUpdater = updater;
        // As with the remote locator, the updater has to report after startUpdate has returned.
        connect(updater.get(), &DetectorUpdater::finished, this,
                &FirmwareUpdateStateMachine::onUpdaterFinished);
        connect(updater.get(), &DetectorUpdater::updateProgress, this,
                &FirmwareUpdateStateMachine::onUpdaterProgressed);
        enterNewState(INSTALLING_FIRMWARE, true);
        return;
    }
    qWarning() << "There were no updaters capable of updating detector at" << m_detectorLocation;
    fail(QStringLiteral("No capable updaters"));
}

void FirmwareUpdateStateMachine::onUpdaterProgressed(bool determinate, int percent)
{
    emit installProgress(determinate, percent);
}

void FirmwareUpdateStateMachine::onUpdaterFinished(bool success)
{
    std::shared_ptr<DetectorUpdater> updater = std::move(m_activeUpdater);
    m_activeUpdater.reset();
    // The cause has to be read before the updater is released.
    const FailureCause cause = updater && !success ? updater->failureCause() : FailureCause();
    if (updater) {
        disconnect(updater.get(), nullptr, this, nullptr);
        releaseLater(std::move(updater));
    }
    if (success) {
        enterNewState(SUCCEEDED, true);
    } else {
        fail(QStringLiteral("Error while updating"), cause);
    }
}

// Works from any state. Running components are not told to stop: they are disconnected first, so a
// late result cannot move the idle machine on, and then this object's reference is dropped. One
// that a registry also holds lives on. In IDLE already, no state signal goes out.
void FirmwareUpdateStateMachine::abortUpdateProcess()
{
    if (m_activeUpdater) {
        disconnect(m_activeUpdater.get(), nullptr, this, nullptr);
        releaseLater(std::move(m_activeUpdater));
        m_activeUpdater.reset();
    }
    if (m_selectedDownloader) {
        disconnect(m_selectedDownloader.get(), nullptr, this, nullptr);
        releaseLater(std::move(m_selectedDownloader));
        m_selectedDownloader.reset();
    }
    if (m_activeRemoteLocator) {
        disconnect(m_activeRemoteLocator.get(), nullptr, this, nullptr);
        releaseLater(std::move(m_activeRemoteLocator));
        m_activeRemoteLocator.reset();
    }
    cancelLookup();
    m_rememberedIdentities.forget();
    qDebug() << "Aborting update process - going idle.";
    enterNewState(IDLE, true);
}

// Often called while the component is still emitting its signal, when deleting it would pull the
// object out from under its own code. With another owner, such as a registry or the entry in
// m_knownFirmware, the count is above 1 and the reference can simply be dropped here. At a count
// of 1 the timer's lambda takes it over, and the object goes when the event loop has run the
// timer.
void FirmwareUpdateStateMachine::releaseLater(std::shared_ptr<QObject> component)
{
    if (!component || component.use_count() > 1)
        return;
    // Last owner: hand the reference to the event loop instead of deleting now.
    QTimer::singleShot(0, this, [keep = std::move(component)]() {});
}

} // namespace fwup
