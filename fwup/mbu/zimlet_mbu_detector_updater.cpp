/*
 * Drives a firmware update over a ZIMLET connection as a state machine advanced by a repeating
 * timer. An ISSUE state sends a request and gives way to its WAITING state; the answer reaches a
 * handler through m_controlCentre and the handler picks the next state, while the ticks judge
 * time-outs. The detector is located again after each reset, and its product type then decides
 * whether the image is written or the version is asked. The version answer is used twice: before
 * the write it leads on to the user settings, after it it decides success. An accepted update ends
 * in finish().
 */
#include "fwup/mbu/zimlet_mbu_detector_updater.h"

#include "fwup/core/registries.h"
#include "fwup/zimlet_connection/zimlet_connection.h"

#include <QCryptographicHash>
#include <QDebug>
#include <QElapsedTimer>
#include <QFileInfo>

#include <exception>
#include <limits>

namespace fwup {

namespace mbu_updater {

// The state's number is the index, so the order of the names must follow MbuUpdateStates; a state
// inserted there needs its name at the same place here. The 18 names cover 0 to 17, and a larger
// number gives the placeholder instead of reading past the array.
const char* state_name(uint32_t state)
{
    static const char* const names[] = {
        "IDLE",
        "ISSUE_GET_PRODUCT_TYPE",
        "WAITING_INF_PRODUCT_TYPE",
        "ISSUE_RESET_TO_BOOTLOADER",
        "WAITING_INF_RESET_TO_BOOTLOADER",
        "ISSUE_FILE_PUT_LPD",
        "WAITING_INF_FILE_PUT_LPD",
        "ISSUE_RESET_TO_APPLICATION",
        "WAITING_INF_RESET_TO_APPLICATION",
        "ISSUE_GET_SOFTWARE_VERSION",
        "WAITING_INF_SOFTWARE_VERSION",
        "ISSUE_GET_STORE_USER_SETTINGS",
        "ISSUE_SET_STORE_USER_SETTINGS",
        "WAITING_INF_STORE_USER_SETTINGS",
        "STORE_USER_SETTINGS_ERROR",
        "LOCATING_DETECTOR",
        "UPDATE_COMPLETE",
        "ERROR",
    };
    return state < sizeof(names) / sizeof(names[0]) ? names[state] : "?INVALID_STATE?";
}

} // namespace mbu_updater

using namespace mbu_updater;
using qorv::zimlet::control::Mode;

// Counts from the first call in the process, because the timer is a static started then. Only
// differences between two readings mean anything.
qint64 ZimletMbuDetectorUpdater::monotonic_milliseconds()
{
    static QElapsedTimer timer = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return timer.elapsed();
}

ZimletMbuDetectorUpdater::ZimletMbuDetectorUpdater(DetectorType supportedType,
                                                   uint16_t bootloaderProductType,
                                                   uint16_t applicationProductType)
    : ZimletMbuDetectorUpdater(supportedType, bootloaderProductType, applicationProductType,
                               Clock(), ConnectionFactory())
{}

ZimletMbuDetectorUpdater::ZimletMbuDetectorUpdater(DetectorType supportedType,
                                                   uint16_t bootloaderProductType,
                                                   uint16_t applicationProductType, Clock clock,
                                                   ConnectionFactory connectionFactory,
                                                   qint64 relocationOpenGraceMs)
    : m_supportedType(supportedType), m_bootloaderProductType(bootloaderProductType),
      m_applicationProductType(applicationProductType), m_clock(std::move(clock)),
      m_connectionFactory(std::move(connectionFactory)),
      m_request(REPLY_POLICY, [this] { return int64_t(m_clock()); }),
      m_relocation([this] { return m_clock(); }, relocationOpenGraceMs)
{
    // The lambdas given to m_request and m_relocation read m_clock when they are called, not when
    // they are made. Filling in the default here, after both were constructed, therefore still
    // reaches them.
    if (!m_clock)
        m_clock = &ZimletMbuDetectorUpdater::monotonic_milliseconds;
    // The tick after the relocation's identifications end comes at once, as
    // the locating step did when it identified in one go.
    m_relocation.setWakeUp([this] {
        // Queued, so the tick runs from the event loop and not inside the relocation's own
        // callback, where locateDetector() would act on an object that is still busy.
        QMetaObject::invokeMethod(this, &ZimletMbuDetectorUpdater::onRelocationProgress,
                                  Qt::QueuedConnection);
    });
    if (!m_connectionFactory)
        m_connectionFactory = &ZimletConnection::establishControlFrameConnection;

    m_controlCentre.setHandler<ProductTypeCommand>([this](std::unique_ptr<ProductTypeCommand>&& c) {
        handleProductTypeCommand(std::move(c));
    });
    m_controlCentre.setHandler<SoftwareResetToBootloaderCommand>(
        [this](std::unique_ptr<SoftwareResetToBootloaderCommand>&& c) {
            handleResetToBootloaderCommand(std::move(c));
        });
    m_controlCentre.setHandler<FilePutLpdCommand>(
        [this](std::unique_ptr<FilePutLpdCommand>&& c) { handleFilePutLpdCommand(std::move(c)); });
    m_controlCentre.setHandler<SoftwareResetCommand>(
        [this](std::unique_ptr<SoftwareResetCommand>&& c) {
            handleSoftwareResetCommand(std::move(c));
        });
    m_controlCentre.setHandler<SoftwareVersionCommand>(
        [this](std::unique_ptr<SoftwareVersionCommand>&& c) {
            handleSoftwareVersionCommand(std::move(c));
        });
    m_controlCentre.setHandler<StoreUserSettingsRecordCommand>(
        [this](std::unique_ptr<StoreUserSettingsRecordCommand>&& c) {
            handleStoreUserSettingsRecordCommand(std::move(c));
        });

    if (!modifySwVerRangeToUserSettingsVerList(getDefaultListOfSwVerRangeToUserSettingsVer()))
        qDebug() << "Software Version list is erroneous";

    // A precise timer keeps the chunk pacing at the nominal 10 ms.
    m_tickTimer.setTimerType(Qt::PreciseTimer);
    m_tickTimer.setInterval(TICK_INTERVAL_MS);
    connect(&m_tickTimer, &QTimer::timeout, this, &ZimletMbuDetectorUpdater::onTimerTimeout);
}

ZimletMbuDetectorUpdater::~ZimletMbuDetectorUpdater()
{
    m_tickTimer.stop();
    // The connection refers to the control centre and must go first.
    m_connection.reset();
}

// Returns false when the request is refused, and no finished() signal follows. Once it returns
// true the result comes through finished(), even for an image that fails its check: that update
// starts in ERROR and its first tick reports the failure. The checks come before the update state
// is reset, so a refused request leaves the state machine as it was.
bool ZimletMbuDetectorUpdater::startUpdate(const DetectorIdentity& identity,
                                           const QString& location, const FirmwareInfo& firmware)
{
    if (identity.detectorType != m_supportedType)
        return false;
    if (m_finishPending) {
        // Re-pointing the image file now would corrupt the install under way.
        qWarning() << "Caught request to start an update while one is running";
        return false;
    }
    m_failure = FailureCause();
    if (!QFileInfo::exists(firmware.filePath)) {
        qWarning() << "Caught request to perform update with non-existent firmware:"
                   << firmware.filePath;
        m_failure = FailureCause::make(
            FailureCause::FILE,
            QStringLiteral("the firmware image %1 does not exist").arg(firmware.filePath));
        m_failure.path = firmware.filePath;
        return false;
    }
    m_imageFile.close();
    m_imageFile.setFileName(firmware.filePath);
    if (!m_imageFile.open(QIODevice::ReadOnly)) {
        qWarning() << "Could not open" << firmware.filePath
                   << "for reading:" << m_imageFile.errorString();
        m_failure = FailureCause::make(FailureCause::FILE,
                                       QStringLiteral("the firmware image %1 cannot be read: %2")
                                           .arg(firmware.filePath, m_imageFile.errorString()));
        m_failure.path = firmware.filePath;
        m_failure.detail = m_imageFile.errorString();
        return false;
    }
    const qint64 imageSize = m_imageFile.size();
    // Accepted sizes run from 1 to 4294967295 bytes, the largest value a uint32_t can hold.
    if (imageSize <= 0 || imageSize > std::numeric_limits<uint32_t>::max()) {
        // An empty write would start a new, empty image on the detector.
        qWarning() << "Firmware image has no installable size:" << firmware.filePath << imageSize;
        m_imageFile.close();
        return false;
    }

    auto connection = m_connectionFactory(location, m_controlCentre);
    if (!connection) {
        qWarning() << "Could not create ZIMLET connection for" << location;
        m_imageFile.close();
        return false;
    }

    // The two isNull() results are equal when both versions are present or both are missing, and
    // either case is refused. Exactly one version must be set, because it becomes the target that
    // the detector's report is compared with at the end.
    if (firmware.podVersion.isNull() == firmware.detectorVersion.isNull()) {
        qWarning() << "Either both Software versions are invalid or present which is not "
                      "acceptable";
        m_imageFile.close();
        return false;
    }
    m_targetVersion = firmware.podVersion.isNull() ? firmware.detectorVersion : firmware.podVersion;

    // An image that is not the one deciphered from the container (cut short
    // by a full disk, changed since) never reaches the detector: the update
    // ends before anything is sent, and the detector keeps its software.
    m_failure = FailureCause();
    const bool imageMatches = checkImage(firmware.image);
    // Without a connection the ticks have nothing to read or send on, so the ERROR state set below
    // ends the update with no traffic.
    if (!imageMatches)
        connection.reset();

    // Frames queued during an earlier update are thrown away before the new connection is polled,
    // or they would go out ahead of this update's first request.
    discardQueuedFrames();
    m_connection = std::move(connection);
    m_identity = identity;
    m_firmware = firmware;
    m_imageSize = imageSize;
    // The timer can fire only once control is back in the event loop, so the fields assigned after
    // this line are all set before the first tick.
    m_tickTimer.start();
    m_writeOffset = 0;
    m_sentOffset = 0;
    forgetChunkSends();
    m_retryCount = 0;
    m_bootloaderResetHandled = false;
    m_applicationResetHandled = false;
    m_imageWritten = false;
    // A step cut short by an earlier update must not skip this update's SET.
    m_userSettingsPollCount = 0;
    m_userSettingsSetSent = false;
    m_nextState = IDLE;
    m_previousState = IDLE;
    m_request.cancel();
    m_relocation.reset();
    m_location = location;
    // A matching image starts with locating, not with a request. That step drops the connection
    // made above and opens another at the location it finds, so the first connection shows only
    // that one could be created.
    m_state = imageMatches ? LOCATING_DETECTOR : ERROR;
    // Stays true until finish() reports the result. Meanwhile it makes startUpdate() refuse a
    // second update.
    m_finishPending = true;
    return true;
}

// Compares the opened file with the size and SHA-256 recorded for the image. An unknown digest
// passes, as there is nothing to compare with. The size is tested first, so a file of 1000 bytes
// where 1200 are expected is refused without being hashed. On a mismatch m_failure holds the
// cause.
bool ZimletMbuDetectorUpdater::checkImage(const ImageDigest& expected)
{
    if (!expected.isKnown())
        return true;
    const qint64 size = m_imageFile.size();
    QString problem;
    if (size != expected.size) {
        problem = QStringLiteral("the image file holds %1 bytes, the container's image %2")
                      .arg(size)
                      .arg(expected.size);
    } else {
        QCryptographicHash digest(QCryptographicHash::Sha256);
        // The digest must cover the file from its first byte, hence the seek. Hashing leaves the
        // read position at the end, so later reads have to set their own position.
        if (!m_imageFile.seek(0) || !digest.addData(&m_imageFile)) {
            problem =
                QStringLiteral("the image file cannot be read: %1").arg(m_imageFile.errorString());
        } else if (digest.result() != expected.sha256) {
            problem = QStringLiteral("the image file's content differs from the container's image");
        }
    }
    if (problem.isEmpty())
        return true;
    qWarning().noquote() << "Refusing to install" << m_imageFile.fileName() << "-" << problem;
    m_failure = FailureCause::make(FailureCause::FILE,
                                   QStringLiteral("The firmware image to send is not the "
                                                  "image in the container: %1.")
                                       .arg(problem));
    m_failure.path = m_imageFile.fileName();
    m_failure.detail = problem;
    return false;
}

// One tick takes in answers, advances the state machine and then lets the connection send, in that
// order. The connection is tested again after poll(), because a step may have dropped or replaced
// it.
void ZimletMbuDetectorUpdater::onTimerTimeout()
{
    // Nothing may escape into the event loop; a fault ends the update instead.
    try {
        // Answers that came since the last tick are taken before poll()
        // judges a time-out: a late tick must not discard them. Reading
        // sends nothing, so frames still leave at one link poll per tick.
        if (m_connection)
            m_connection->readAnswers();
        poll();
        if (m_connection)
            m_connection->poll();
    } catch (const std::exception& e) {
        qWarning() << "Update stopped by an internal fault:" << e.what();
        // Setting ERROR does not report anything yet. The timer is still running, and the next
        // tick reaches finish(false) through poll().
        m_state = ERROR;
    } catch (...) {
        qWarning() << "Update stopped by an internal fault";
        m_state = ERROR;
    }
}

void ZimletMbuDetectorUpdater::onRelocationProgress()
{
    // The call was queued, so the update may have moved on or ended before it arrives. Running a
    // tick then would advance a state that is not waiting for the relocation.
    if (m_state == LOCATING_DETECTOR && m_tickTimer.isActive())
        onTimerTimeout();
}

// Performs one step for the current state. The ISSUE cases that send a request here enter their
// WAITING state straight after it, so the next tick checks for a time-out and does not send the
// request a second time.
void ZimletMbuDetectorUpdater::poll()
{
    switch (m_state) {
    case IDLE:
        break;
    case ISSUE_GET_PRODUCT_TYPE:
        qDebug() << "ISSUE_GET_PRODUCT_TYPE";
        sendRequest<ProductTypeCommand>(REPLY_POLICY, Mode::GET);
        enterWaitState(WAITING_INF_PRODUCT_TYPE);
        break;
    case ISSUE_RESET_TO_BOOTLOADER:
        qDebug() << "ISSUE_RESET_TO_BOOTLOADER";
        sendRequest<SoftwareResetToBootloaderCommand>(RESET_POLICY, Mode::SET);
        enterWaitState(WAITING_INF_RESET_TO_BOOTLOADER);
        break;
    case ISSUE_FILE_PUT_LPD:
        issueChunk();
        break;
    case ISSUE_RESET_TO_APPLICATION:
        qDebug() << "ISSUE_RESET_TO_APPLICATION";
        sendRequest<SoftwareResetCommand>(RESET_POLICY, Mode::SET);
        enterWaitState(WAITING_INF_RESET_TO_APPLICATION);
        break;
    case ISSUE_GET_SOFTWARE_VERSION:
        qDebug() << "ISSUE_GET_SOFTWARE_VERSION";
        sendRequest<SoftwareVersionCommand>(REPLY_POLICY, Mode::GET);
        enterWaitState(WAITING_INF_SOFTWARE_VERSION);
        break;
    case WAITING_INF_PRODUCT_TYPE:
    case WAITING_INF_FILE_PUT_LPD:
    case WAITING_INF_SOFTWARE_VERSION:
    case WAITING_INF_STORE_USER_SETTINGS:
        replyTimeout();
        break;
    case WAITING_INF_RESET_TO_BOOTLOADER:
    case WAITING_INF_RESET_TO_APPLICATION:
        resetTimeout();
        break;
    case ISSUE_GET_STORE_USER_SETTINGS:
        issueGetStoreUserSettings();
        break;
    case ISSUE_SET_STORE_USER_SETTINGS:
        issueSetStoreUserSettings();
        break;
    case STORE_USER_SETTINGS_ERROR:
        qDebug() << "STORE_USER_SETTINGS_ERROR";
        // Trouble with the user settings does not stop the update: it goes on to the bootloader
        // reset with a fresh retry count.
        m_state = ISSUE_RESET_TO_BOOTLOADER;
        m_retryCount = 0;
        break;
    case LOCATING_DETECTOR:
        locateDetector();
        break;
    case UPDATE_COMPLETE:
        finish(true);
        break;
    case ERROR:
        // The message depends on m_finishPending for the same reason as the signal in finish(): a
        // failure is announced once.
        if (m_finishPending)
            qDebug() << "Update failed. Stopping process and emitting finish";
        finish(false);
        break;
    }
}

bool ZimletMbuDetectorUpdater::isComplete() const
{
    return m_state == UPDATE_COMPLETE;
}

bool ZimletMbuDetectorUpdater::isError() const
{
    return m_state == ERROR;
}

bool ZimletMbuDetectorUpdater::isRunning() const
{
    // STORE_USER_SETTINGS_ERROR counts neither as running here nor as ended in hasEnded(). It
    // lasts until the next tick, which turns it into the bootloader reset.
    return m_state != IDLE && m_state != STORE_USER_SETTINGS_ERROR && m_state != UPDATE_COMPLETE &&
           m_state != ERROR;
}

bool ZimletMbuDetectorUpdater::hasEnded() const
{
    return m_state == IDLE || m_state == UPDATE_COMPLETE || m_state == ERROR;
}

// Remembers the sending state and the time at which the wait began. The current state has to be
// saved before it is overwritten.
void ZimletMbuDetectorUpdater::enterWaitState(MbuUpdateStates waitState)
{
    m_previousState = m_state;
    m_state = waitState;
    m_waitStart = m_clock();
}

void ZimletMbuDetectorUpdater::goToNextState()
{
    m_state = m_nextState;
    // The planned state is used up here. A later call without a new plan would lead to IDLE, where
    // poll() does nothing, so callers use moveTo() to set the plan and take it in one go.
    m_nextState = IDLE;
    m_retryCount = 0;
}

void ZimletMbuDetectorUpdater::moveTo(MbuUpdateStates state)
{
    // The answer awaited has come, or the update moves on without it.
    m_request.cancel();
    m_nextState = state;
    goToNextState();
}

qint64 ZimletMbuDetectorUpdater::waitElapsedMs() const
{
    return m_clock() - m_waitStart;
}

template <typename Command>
void ZimletMbuDetectorUpdater::sendRequest(qorv::zimlet::RequestPolicy policy, Mode mode)
{
    m_request.send(policy, m_controlCentre, std::make_unique<Command>(mode), COMMAND_PRIORITY);
}

// Ends the update with a cause. The warning is built while m_state still names the state that
// failed; setting ERROR first would lose that from the log. The caller's finished() signal comes
// with a following tick, not from here.
void ZimletMbuDetectorUpdater::fail(const FailureCause& cause, const QString& warning)
{
    m_failure = cause;
    // One warning per failure, with its whole context.
    qWarning().noquote() << warning << "-" << cause.sentence() << "-"
                         << failure_context(state_name(m_state), cause, m_location);
    m_request.cancel();
    m_state = ERROR;
}

// Adds the position in the image to a failure that happens while chunks are being sent; in other
// states the cause is returned unchanged. A negative offset means none was given, so the offset
// last sent is used. With offset 50000 in an image of 200000 bytes the percentage is 25; fractions
// are cut off, not rounded.
FailureCause ZimletMbuDetectorUpdater::chunkCause(FailureCause cause) const
{
    if (m_state == WAITING_INF_FILE_PUT_LPD || m_state == ISSUE_FILE_PUT_LPD) {
        if (cause.offset < 0)
            cause.offset = m_sentOffset;
        if (m_imageSize > 0)
            cause.percent = static_cast<int>(static_cast<float>(cause.offset) /
                                             static_cast<float>(m_imageSize) * 100.0f);
    }
    return cause;
}

// Runs on each tick in a state that waits for a reply. m_request decides whether to keep waiting,
// send again or give up, and this method keeps the updater's own counts in step with that
// decision.
void ZimletMbuDetectorUpdater::replyTimeout()
{
    const auto wait = m_request.poll();
    if (wait == qorv::zimlet::Request::Wait::SENT_AGAIN) {
        // Counts the repeats, not the sends. After the first repeat it is 1, and the message adds
        // one to announce attempt 2.
        ++m_retryCount;
        qDebug() << "Did not receive response within" << REPLY_TIMEOUT_MS << "ms in state"
                 << state_name(m_state) << "- issuing attempt" << m_retryCount + 1;
        if (m_state == WAITING_INF_FILE_PUT_LPD) {
            // An answer taken for a late one may have been the detector
            // asking for the chunk in flight again: what was sent before
            // this resend is answered or lost, and the next answer is the
            // resend's.
            if (m_ignoredAnswerForChunkInFlight)
                forgetChunkSends();
            m_ignoredAnswerForChunkInFlight = false;
            // Each send of a chunk is noted with its start, its end and its time. A chunk of 512
            // bytes at offset 4096 is entered as 4096 to 4608, and a repeat adds another entry for
            // the same range.
            m_chunkSends.push_back({m_sentOffset, m_sentOffset + m_sentLength, m_clock()});
        } else if (m_state == WAITING_INF_STORE_USER_SETTINGS &&
                   m_request.outcome().mode == Mode::GET) {
            // A GET sent again is one more poll of the step.
            ++m_userSettingsPollCount;
        }
        m_previousState = IDLE;
        return;
    }
    // Any other result means that the reply may still come, so the state stays as it is.
    if (wait != qorv::zimlet::Request::Wait::GAVE_UP)
        return;
    // The next sending state starts with a fresh count of attempts.
    if (m_state == WAITING_INF_STORE_USER_SETTINGS) {
        // Unanswered settings requests lead to a state from which the update continues, while
        // silence in the other reply states is fatal.
        m_state = STORE_USER_SETTINGS_ERROR;
        m_retryCount = 0;
        return;
    }
    qDebug() << "Update process FAILED because" << MAX_RETRIES << "responses in state"
             << state_name(m_state) << "were not received";
    // The cause is worked out before fail() runs, because fail() cancels the request from which it
    // is read.
    fail(
        chunkCause(failure_cause_from(m_request, m_connection.get())),
        QStringLiteral("Update failed because response to command was not received after retries"));
}

// Silence after a reset is taken as success, since a restarting detector may be gone before it can
// answer. Whether the reset really happened shows later, in the product type of the detector that
// is found.
void ZimletMbuDetectorUpdater::resetTimeout()
{
    if (m_request.poll() != qorv::zimlet::Request::Wait::GAVE_UP)
        return;
    m_request.cancel();
    // Sets the flags as an answer would have: the reset waited for counts as handled and the other
    // does not. An answer to that same reset arriving after this is treated as a second one.
    m_bootloaderResetHandled = m_state == WAITING_INF_RESET_TO_BOOTLOADER;
    m_applicationResetHandled = m_state == WAITING_INF_RESET_TO_APPLICATION;
    qDebug() << "Timed out waiting for response to" << state_name(m_state)
             << "- Assuming reset was successful. Advancing to locating detector";
    m_state = LOCATING_DETECTOR;
    m_retryCount = 0;
}

void ZimletMbuDetectorUpdater::setRelocationComponents(Registry<DetectorLocator> locators,
                                                       Registry<DetectorIdentifier> identifiers)
{
    m_relocationLocators = std::move(locators);
    m_relocationIdentifiers = std::move(identifiers);
}

// Looks for the unit being updated and opens a connection to it. It is called on every tick in
// this state, but the search is started only once; the later calls just ask for its answer.
void ZimletMbuDetectorUpdater::locateDetector()
{
    // Each attempt starts afresh: the connection is dropped and the
    // detectors listed; their identification runs from the event loop, and
    // the ticks ask until the answer is known.
    if (!m_relocation.isLooking()) {
        dropConnection();
        qDebug() << "LOCATING_DETECTOR";
        // Components given through setRelocationComponents() take precedence; otherwise the global
        // registries are used.
        m_relocation.start(m_identity,
                           m_relocationLocators.value_or(global_detector_locator_registry()),
                           m_relocationIdentifiers.value_or(global_detector_identifier_registry()));
    }
    // Asked in the same tick as the start, so an answer that is already known does not cost
    // another tick.
    const DetectorRelocation::Answer answer = m_relocation.poll();
    switch (answer.status) {
    case DetectorRelocation::Status::WAITING:
        return;
    case DetectorRelocation::Status::FOUND:
        break;
    case DetectorRelocation::Status::FAILED:
        switch (answer.failure) {
        case DetectorRelocation::Failure::NONE_LISTED:
            fail(answer.cause, QStringLiteral("Can't locate a detector to update"));
            return;
        case DetectorRelocation::Failure::NOT_ONE:
            fail(answer.cause, QStringLiteral("Invalid number of detectors found"));
            return;
        case DetectorRelocation::Failure::OTHER_UNIT:
            // Sets the failure here and not through fail(), because the warning names both units
            // and uses the location of the unit that was found. There is no request left to
            // cancel: dropConnection() did that when the search began.
            m_failure = answer.cause;
            qWarning() << "We intended to update unit with S/N" << m_identity.serialNumber
                       << "and model" << detector_display_name(m_identity.detectorType)
                       << "but now we can only find S/N" << answer.identity.serialNumber
                       << "and model" << detector_display_name(answer.identity.detectorType) << "-"
                       << failure_context(state_name(m_state), m_failure, answer.location)
                              .toUtf8()
                              .constData();
            m_state = ERROR;
            return;
        }
        return;
    }

    // A failed connection shows as an unanswered product type request.
    m_location = answer.location;
    m_connection = m_connectionFactory(answer.location, m_controlCentre);
    m_state = ISSUE_GET_PRODUCT_TYPE;
}

// Releases everything before it reports. The signal comes last, with m_finishPending already
// cleared, so a slot called directly may start the next update: startUpdate() accepts it, and
// nothing here then stops its timer or closes its file.
void ZimletMbuDetectorUpdater::finish(bool success)
{
    dropConnection();
    m_tickTimer.stop();
    m_imageFile.close();
    if (!m_finishPending)
        return;
    m_finishPending = false;
    emit finished(success);
}

// Leaves no trace of the old link: the outstanding request, the connection and the notes on sent
// chunks all go. Chunk notes kept beyond this point would be matched against answers from a new
// connection.
void ZimletMbuDetectorUpdater::dropConnection()
{
    m_request.cancel();
    m_connection.reset();
    forgetChunkSends();
    // Orders the closed connection never carried must not reach the
    // detector found next: a stale reset would restart it.
    discardQueuedFrames();
}

void ZimletMbuDetectorUpdater::discardQueuedFrames()
{
    m_controlCentre.discardQueuedFrames();
}

// --- reply handlers ---

void ZimletMbuDetectorUpdater::handleProductTypeCommand(
    std::unique_ptr<ProductTypeCommand>&& command)
{
    // After the end an answer must not move the state again, or a late one could set a finished
    // update going. The other answer handlers shown here begin with the same test.
    if (hasEnded())
        return;
    using Answer = qorv::zimlet::Request::Answer;
    const Answer answer = m_request.take(*command);
    // A stray INF or ERR is ignored. A GET or SET passes this test even when it is not ours and
    // ends in the error branch below, because a detector is not expected to send requests.
    if (answer == Answer::NOT_OURS && command->mode != Mode::GET && command->mode != Mode::SET)
        return; // not asked for now (a late answer to an earlier request)
    // The bootloader's product type leads to the write only while the image has not been written.
    // After the write it means that the application did not start, and the update fails. The
    // application's type leads to the version request both before and after the write.
    if (answer == Answer::INF && command->productType == m_bootloaderProductType &&
        !m_imageWritten) {
        m_progressTime = m_clock();
        moveTo(ISSUE_FILE_PUT_LPD);
    } else if (answer == Answer::INF && command->productType == m_applicationProductType) {
        moveTo(ISSUE_GET_SOFTWARE_VERSION);
    } else {
        qDebug() << "handleProductTypeCommand: go to ERROR";
        FailureCause cause;
        if (answer == Answer::ERR) {
            cause = failure_cause_from(m_request, m_connection.get());
        } else {
            cause = FailureCause::make(
                FailureCause::NOT_FOUND,
                QStringLiteral("the device reports product type %1, not a detector to update")
                    .arg(command->productType));
            cause.command = QString::fromLatin1(ProductTypeCommand::NAME);
        }
        // Clears the planned state and the retry count, so that nothing of the abandoned step is
        // left when ERROR is set.
        m_nextState = IDLE;
        m_retryCount = 0;
        fail(cause, QStringLiteral("Update failed: unexpected product type answer"));
    }
}

void ZimletMbuDetectorUpdater::handleResetToBootloaderCommand(
    std::unique_ptr<SoftwareResetToBootloaderCommand>&& command)
{
    if (hasEnded())
        return;
    // Any answer to the reset counts; it can only be ours.
    m_request.take(*command);
    // The result of take() is not needed. Cancelling stops the request from being sent again,
    // which would reset the detector a second time.
    m_request.cancel();
    if (m_state != WAITING_INF_RESET_TO_BOOTLOADER)
        qDebug() << "BUG !";
    // The two flags work as a pair: handling one kind of reset sets its own flag and clears the
    // other. Resets can therefore alternate between bootloader and application, while two answers
    // of the same kind in a row end the update.
    if (!m_bootloaderResetHandled) {
        qDebug() << "Received response to reset to bootloader command";
        m_bootloaderResetHandled = true;
        m_applicationResetHandled = false;
        moveTo(LOCATING_DETECTOR);
    } else {
        qDebug() << "handleResetToBootloaderCommand: ERROR";
        m_nextState = IDLE;
        m_retryCount = 0;
        FailureCause cause = FailureCause::make(
            FailureCause::DEVICE_ERROR, QStringLiteral("the detector answered its reset twice"));
        cause.command = QString::fromLatin1(SoftwareResetToBootloaderCommand::NAME);
        fail(cause, QStringLiteral("Update failed: second reset answer"));
    }
}

void ZimletMbuDetectorUpdater::handleSoftwareResetCommand(
    std::unique_ptr<SoftwareResetCommand>&& command)
{
    if (hasEnded())
        return;
    m_request.take(*command);
    m_request.cancel();
    if (m_state != WAITING_INF_RESET_TO_APPLICATION)
        qWarning() << "Bug!";
    // The counterpart of the bootloader case: the first answer clears that flag, and the detector
    // is located again because it restarts.
    if (!m_applicationResetHandled) {
        qDebug() << "Handling software reset for the first time. Need to locate detectors next";
        m_bootloaderResetHandled = false;
        m_applicationResetHandled = true;
        moveTo(LOCATING_DETECTOR);
    } else {
        m_nextState = IDLE;
        m_retryCount = 0;
        FailureCause cause = FailureCause::make(
            FailureCause::DEVICE_ERROR, QStringLiteral("the detector answered its reset twice"));
        cause.command = QString::fromLatin1(SoftwareResetCommand::NAME);
        fail(cause, QStringLiteral("Second time we're handling software reset command?"));
    }
}

void ZimletMbuDetectorUpdater::handleSoftwareVersionCommand(
    std::unique_ptr<SoftwareVersionCommand>&& command)
{
    if (hasEnded())
        return;
    using Answer = qorv::zimlet::Request::Answer;
    // Tells whether a version request is outstanding. Only then does a GET or SET end the update;
    // at other times it is ignored.
    const bool awaited = m_request.awaits(SoftwareVersionCommand::ID);
    switch (command->mode) {
    case Mode::ERR:
        if (m_request.take(*command) != Answer::ERR)
            return; // not asked for now
        qDebug() << "handleSoftwareVersionCommand: ERR received";
        m_nextState = IDLE;
        m_retryCount = 0;
        fail(failure_cause_from(m_request, m_connection.get()),
             QStringLiteral(
                 "Update failed: the detector answered the version request with an error"));
        return;
    case Mode::GET:
    case Mode::SET: {
        if (!awaited)
            return;
        // A detector does not send requests; treated like the other
        // handlers' GET or SET, so the update cannot rest in IDLE.
        qDebug() << "handleSoftwareVersionCommand: GET or SET received! go to ERROR";
        FailureCause cause = FailureCause::make(
            FailureCause::DEVICE_ERROR,
            QStringLiteral("the detector answered SoftwareVersionCommand with a request"));
        cause.command = QString::fromLatin1(SoftwareVersionCommand::NAME);
        m_nextState = IDLE;
        m_retryCount = 0;
        fail(cause, QStringLiteral("Update failed: unexpected version answer"));
        return;
    }
    case Mode::INF:
        // Only the answer to the outstanding request is used. An older one could report the
        // version from before the install and fail a good update.
        if (m_request.take(*command) != Answer::INF)
            return; // not asked for now
        break;
    }
    // Builds text such as "1.2.3-4" and parses it, so the report becomes a Version that can be
    // compared with the target. The casts to int make arg() write numbers, where a field of
    // character type would be written as a character.
    const Version reported = Version::fromString(QStringLiteral("%1.%2.%3-%4")
                                                     .arg(int(command->major))
                                                     .arg(int(command->minor))
                                                     .arg(int(command->patch))
                                                     .arg(int(command->build)));
    // Tells which of the two version requests this answers. The flag is read and then cleared, so
    // it counts for one answer only.
    const bool written = m_imageWritten;
    m_imageWritten = false;
    if (!written) {
        // Nothing has been written yet, so the reported version is not judged; the update goes on
        // to the user settings.
        moveTo(ISSUE_GET_STORE_USER_SETTINGS);
    } else if (reported == m_targetVersion) {
        qInfo() << "Firmware update completed successfully";
        // The success is not reported from inside the handler. A following tick sees
        // UPDATE_COMPLETE and calls finish(true).
        moveTo(UPDATE_COMPLETE);
    } else {
        FailureCause cause = FailureCause::make(
            FailureCause::WRONG_VERSION,
            QStringLiteral("after the install the detector reports version %1 instead of %2")
                .arg(reported.toString(), m_targetVersion.toString()));
        cause.command = QString::fromLatin1(SoftwareVersionCommand::NAME);
        m_nextState = IDLE;
        m_retryCount = 0;
        // Logged while m_state still names the waiting state, with the wanted and the reported
        // version side by side. ERROR is set last, and a tick then reports the failure.
        qWarning() << "Firmware update failed. Wanted to update to" << m_targetVersion.toString()
                   << "but detector now has" << reported.toString() << "-"
                   << failure_context(state_name(m_state), cause, m_location).toUtf8().constData();
        m_failure = cause;
        m_state = ERROR;
    }
}

} // namespace fwup
