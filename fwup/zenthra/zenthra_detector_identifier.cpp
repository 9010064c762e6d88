/*
 * Identifies a detector with a state machine that requests one value at a time, waits for the
 * answer and gathers the results into a DetectorIdentity. advance() drives it: it opens the
 * connection or reads answers, lets poll() send or time a request, and then polls the connection.
 * Answers arrive in handlers registered on the control centre, which accept them only in the state
 * that waits for them. A device in application mode tells its model through its features; a
 * bootloader skips that step and is judged by the records file. ZenthraDetectorIdentifier runs
 * such a job to its end in a blocking loop or hands it to the caller to step.
 */
#include "fwup/zenthra/zenthra_detector_identifier.h"

#include "fwup/zenthra/detector_records.h"
#include "fwup/zenthra/zenthra_family_description.h"
#include "fwup/zimlet_connection/zimlet_connection.h"

#include "qorv/zimlet/buffer.h"
#include "qorv/zimlet/notifier.h"

#include <QDebug>
#include <QElapsedTimer>

namespace fwup {

namespace zenthra_identifier {

// The table is indexed by the numeric state, so its order must follow StateId: 3 gives
// WORK_AROUND_FEATURE_DEFECT. A new state needs its name at the same position.
const char* state_name(uint32_t state)
{
    static const char* const names[] = {
        "IDLE",
        "ISSUE_GET_PRODUCT_TYPE",
        "WAIT_INF_PRODUCT_TYPE",
        "WORK_AROUND_FEATURE_DEFECT",
        "ISSUE_GET_FEATURE_UNLOCKS",
        "WAIT_INF_FEATURE_UNLOCKS",
        "ISSUE_GET_HARDWARE_VERSION",
        "WAIT_INF_HARDWARE_VERSION",
        "ISSUE_GET_SERIAL_NUMBER",
        "WAIT_INF_SERIAL_NUMBER",
        "ISSUE_GET_USER_VERIFICATION_CODE",
        "WAIT_INF_USER_VERIFICATION_CODE",
        "ISSUE_GET_SOFTWARE_VERSION",
        "WAIT_INF_SOFTWARE_VERSION",
        "COMPLETE",
        "ERROR",
    };
    return state < sizeof(names) / sizeof(names[0]) ? names[state] : "?INVALID_STATE?";
}

} // namespace zenthra_identifier

using namespace zenthra_identifier;
namespace control = qorv::zimlet::control;

namespace {

constexpr int REQUEST_PRIORITY = 1;

const zenthra::Model& PRO = *zenthra::model_of(ZENTHRAPRO);
const zenthra::Model& MAX = *zenthra::model_of(ZENTHRAMAX);
// Record texts for a model that was presumed, not read from the features. Both are recognised when
// a record is read back, but only the Pro text is written here.
const QString SPECULATIVE_PRO = QString::fromLatin1(PRO.speculativeRecord);
const QString SPECULATIVE_MAX = QString::fromLatin1(MAX.speculativeRecord);

// One request of the identification: the state that sends it, the state that
// waits for its answer, the state after the answer, and what is logged.
struct Step
{
    StateId issue;
    StateId wait;
    StateId next;
    const char* text; // null: nothing logged
};

// The user verification code is asked before the serial number, unlike the order of the enum,
// because the serial number's handler writes both into the records file. A bootloader joins at the
// hardware version and finishes at the serial number, so it never reaches the last row.
const Step STEPS[] = {
    {ISSUE_GET_PRODUCT_TYPE, WAIT_INF_PRODUCT_TYPE, ISSUE_GET_FEATURE_UNLOCKS, nullptr},
    {ISSUE_GET_FEATURE_UNLOCKS, WAIT_INF_FEATURE_UNLOCKS, ISSUE_GET_HARDWARE_VERSION,
     "Requesting F-Unlocks"},
    {ISSUE_GET_HARDWARE_VERSION, WAIT_INF_HARDWARE_VERSION, ISSUE_GET_USER_VERIFICATION_CODE,
     "Requesting hardware version"},
    {ISSUE_GET_USER_VERIFICATION_CODE, WAIT_INF_USER_VERIFICATION_CODE, ISSUE_GET_SERIAL_NUMBER,
     "Requesting user verification code"},
    {ISSUE_GET_SERIAL_NUMBER, WAIT_INF_SERIAL_NUMBER, ISSUE_GET_SOFTWARE_VERSION,
     "Requesting serial no."},
    {ISSUE_GET_SOFTWARE_VERSION, WAIT_INF_SOFTWARE_VERSION, COMPLETE, "Requesting SW version"},
};

const Step* step_for_issue(StateId state)
{
    for (const Step& step : STEPS)
        if (step.issue == state)
            return &step;
    return nullptr;
}

} // namespace

// The timer starts at the first call, so a reading means something only as a difference from
// another one.
qint64 ZenthraDetectorIdentifier::monotonic_milliseconds()
{
    static QElapsedTimer timer = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return timer.elapsed();
}

ZenthraDetectorIdentifier::ZenthraDetectorIdentifier(const QString& recordsFilePath)
    : ZenthraDetectorIdentifier(recordsFilePath, Clock(), ConnectionFactory())
{}

ZenthraDetectorIdentifier::ZenthraDetectorIdentifier(const QString& recordsFilePath, Clock clock,
                                                     ConnectionFactory connectionFactory)
    : m_recordsFilePath(recordsFilePath), m_clock(std::move(clock)),
      m_connectionFactory(std::move(connectionFactory))
{
    // The job calls both functions without testing them, so empty ones have to be replaced here.
    if (!m_clock)
        m_clock = &ZenthraDetectorIdentifier::monotonic_milliseconds;
    if (!m_connectionFactory)
        m_connectionFactory = &ZimletConnection::establishControlFrameConnection;
}

ZenthraDetectorIdentifier::~ZenthraDetectorIdentifier() = default;

std::unique_ptr<ZenthraIdentificationJob>
ZenthraDetectorIdentifier::makeJob(const QString& location) const
{
    // The job gets its own copies of the path, clock and factory and keeps no reference to this
    // object, so it may outlive the identifier.
    return std::make_unique<ZenthraIdentificationJob>(location, m_recordsFilePath, m_clock,
                                                      m_connectionFactory);
}

std::unique_ptr<IdentificationJob>
ZenthraDetectorIdentifier::startIdentification(const QString& location)
{
    return makeJob(location);
}

// Runs a new job to its end on the calling thread. On failure identity is left untouched; on
// success the fields are copied one by one, so anything else the caller had set in it stays.
bool ZenthraDetectorIdentifier::identifyDetector(const QString& location,
                                                 DetectorIdentity& identity)
{
    const std::unique_ptr<ZenthraIdentificationJob> job = makeJob(location);
    while (job->step() == IdentificationJob::Status::RUNNING)
        job->waitForDevice(IDLE_WAIT_MS);
    // Taken over before the status is judged, so that state(), lastOpenFailure() and lastFailure()
    // describe a failed run as well and hold nothing from the run before.
    m_state = job->state();
    m_openFailure = job->openFailure();
    m_failure = job->failure();
    if (job->status() != IdentificationJob::Status::IDENTIFIED)
        return false;
    const DetectorIdentity& found = job->identity();
    identity.detectorType = found.detectorType;
    identity.hardwareVersion = found.hardwareVersion;
    identity.detectorSoftwareVersion = found.detectorSoftwareVersion;
    identity.serialNumber = found.serialNumber;
    identity.userVerificationCode = found.userVerificationCode;
    identity.recordFilePath = found.recordFilePath;
    return true;
}

ZenthraIdentificationJob::ZenthraIdentificationJob(const QString& location,
                                                   const QString& recordsFilePath, Clock clock,
                                                   ConnectionFactory connectionFactory)
    : IdentificationJob(location), m_recordsFilePath(recordsFilePath), m_clock(std::move(clock)),
      m_connectionFactory(std::move(connectionFactory)),
      m_request(REQUEST_POLICY, [this] { return int64_t(m_clock()); })
{
    // The handlers are registered before any connection exists, so the first answer already finds
    // its receiver. They and the request's clock capture this, so the job must stay at one address
    // for its whole life.
    m_controlCentre.setHandler<control::ProductTypeCommand>(
        [this](std::unique_ptr<control::ProductTypeCommand>&& c) {
            handleProductTypeCommand(std::move(c));
        });
    m_controlCentre.setHandler<control::FeatureUnlocksCommand>(
        [this](std::unique_ptr<control::FeatureUnlocksCommand>&& c) {
            handleFeatureUnlockCommand(std::move(c));
        });
    m_controlCentre.setHandler<control::HardwareVersionCommand>(
        [this](std::unique_ptr<control::HardwareVersionCommand>&& c) {
            handleHardwareVersionCommand(std::move(c));
        });
    m_controlCentre.setHandler<control::UserVerificationCodeCommand>(
        [this](std::unique_ptr<control::UserVerificationCodeCommand>&& c) {
            handleUserVerificationCodeCommand(std::move(c));
        });
    m_controlCentre.setHandler<control::SerialNumberCommand>(
        [this](std::unique_ptr<control::SerialNumberCommand>&& c) {
            handleSerialNumberCommand(std::move(c));
        });
    m_controlCentre.setHandler<control::SoftwareVersionCommand>(
        [this](std::unique_ptr<control::SoftwareVersionCommand>&& c) {
            handleSoftwareVersionCommand(std::move(c));
        });
}

// A connection still held here means the job was dropped midway, since end() and a failed open()
// release it themselves.
ZenthraIdentificationJob::~ZenthraIdentificationJob()
{
    if (m_connection)
        qDebug() << "Identification cancelled:" << location();
    releaseConnection();
}

bool ZenthraIdentificationJob::open()
{
    // Set before the attempt, so that a later advance() does not open the device a second time,
    // whatever the outcome.
    m_opened = true;
    m_connection = m_connectionFactory(location(), m_controlCentre);
    if (!m_connection) {
        qDebug() << "Unable to esablish a ZIMLET connection using:" << location();
        // The cause stays empty, which callers of lastFailure() read as a location that is not a
        // detector of this family.
        endNotIdentified({});
        return false;
    }
    // No answer can come from a device that is not open: fail at once rather
    // than run the retry cycle on every search.
    if (const auto failure = m_connection->openFailure()) {
        qDebug() << "Detector cannot be opened:" << location();
        FailureCause cause;
        std::optional<DeviceOpenFailure> refused;
        // A device that is gone counts as disconnected and leaves refused empty. One that is
        // present but would not open passes on its failure and the reason, so the caller can tell
        // the two apart.
        if (failure->deviceMissing()) {
            cause = FailureCause::make(FailureCause::DISCONNECTED);
        } else {
            refused = failure;
            cause = FailureCause::make(FailureCause::CANNOT_OPEN);
            cause.detail = failure->reason;
        }
        cause.path = failure->path;
        releaseConnection();
        endNotIdentified(cause, refused);
        return false;
    }
    start();
    return true;
}

// One pass of the loop that the blocking call runs with a wait on the device
// between passes: what came in is read before poll() judges a time-out, so
// an answer that arrived while this process was not running still counts.
void ZenthraIdentificationJob::advance()
{
    // The pass that opens the connection carries on to poll(), so the first request is issued
    // without waiting for another pass.
    if (!m_opened) {
        if (!open())
            return;
    } else if (isWaiting()) {
        m_connection->readAnswers();
        // An answer just read may have completed or failed the identification, and then nothing
        // more may be sent.
        if (hasEnded()) {
            end();
            return;
        }
    }
    // The state machine goes first, so a request it queues is already there when the connection is
    // polled in the same pass.
    poll();
    m_connection->poll();
    if (hasEnded())
        end();
}

int ZenthraIdentificationJob::nextStepInMs() const
{
    return isWaiting() ? IDLE_WAIT_MS : 0;
}

// Does nothing before the connection is opened, after the job has ended or while a request is due,
// so the blocking loop goes straight on to its next step.
void ZenthraIdentificationJob::waitForDevice(int timeoutMs)
{
    // Waiting on the device instead of spinning keeps a core free; an answer
    // ends the wait at once. Nothing more is sent meanwhile.
    if (m_connection && status() == Status::RUNNING && isWaiting())
        m_connection->waitForInput(timeoutMs);
}

// Turns the final state into the job's result. Any state but COMPLETE counts as not identified and
// reports m_failure, which is empty unless fail() has set it.
void ZenthraIdentificationJob::end()
{
    m_request.cancel();
    if (m_state != COMPLETE) {
        releaseConnection();
        endNotIdentified(m_failure);
        return;
    }
    DetectorIdentity identity;
    identity.detectorType = m_detectorType;
    identity.hardwareVersion = m_hardwareVersion;
    identity.detectorSoftwareVersion = m_softwareVersion;
    identity.serialNumber = m_serialNumber;
    identity.userVerificationCode = m_userVerificationCode;
    identity.recordFilePath = m_recordsFilePath;
    // The version the detector reported is dropped here: after a mismatch the identity carries
    // 0.0.0 even if the answer was 2.1.0.
    if (m_featureMismatch) {
        qDebug() << "F-mismatch, assuming version 0.0.0";
        identity.detectorSoftwareVersion = Version();
    }
    // The connection closes the device here; a reset ordered during
    // identification takes effect now.
    releaseConnection();
    endIdentified(identity);
}

// Reached from end(), a failed open() and the destructor, so it also has to work when the
// connection is already gone. The job gives up only its own share of the connection; another
// holder of the pointer would keep it alive.
void ZenthraIdentificationJob::releaseConnection()
{
    m_request.cancel();
    m_connection.reset();
    // Requests the connection never sent (the device did not open, or the
    // identification ended first) must not reach another detector: a stale
    // reset order would restart it.
    m_controlCentre.discardQueuedFrames();
}

// Only records the failure. It can run inside a handler, while the connection is still delivering
// the answer, so the connection must not be released here; advance() finds ERROR afterwards and
// calls end().
void ZenthraIdentificationJob::fail(const FailureCause& cause, const char* warning)
{
    m_failure = cause;
    // One warning per failure, with its whole context.
    qWarning().noquote() << warning << "-" << cause.sentence() << "-"
                         << failure_context(state_name(m_state), cause, location());
    // Changed after the warning, which names the state the failure happened in.
    m_state = ERROR;
    m_retries = 0;
}

// Sets the state and the retry count only; values gathered earlier are not cleared, so each
// identification uses a new job.
void ZenthraIdentificationJob::start()
{
    m_state = ISSUE_GET_PRODUCT_TYPE;
    m_retries = 0;
}

bool ZenthraIdentificationJob::hasEnded() const
{
    // IDLE counts as ended: a machine that was never started, or that moved on with no next state
    // set, must not keep the blocking loop running.
    return m_state == IDLE || m_state == COMPLETE || m_state == ERROR;
}

bool ZenthraIdentificationJob::isWaiting() const
{
    switch (m_state) {
    case WAIT_INF_PRODUCT_TYPE:
    // This state waits for time to pass, not for an answer, but it belongs here so that the loop
    // pauses on the device instead of spinning for two seconds.
    case WORK_AROUND_FEATURE_DEFECT:
    case WAIT_INF_FEATURE_UNLOCKS:
    case WAIT_INF_HARDWARE_VERSION:
    case WAIT_INF_SERIAL_NUMBER:
    case WAIT_INF_USER_VERIFICATION_CODE:
    case WAIT_INF_SOFTWARE_VERSION:
        return true;
    default:
        return false;
    }
}

void ZenthraIdentificationJob::restartTimer()
{
    m_timerStart = m_clock();
}

qint64 ZenthraIdentificationJob::elapsedMs() const
{
    return m_clock() - m_timerStart;
}

void ZenthraIdentificationJob::enterIssueState(StateId state)
{
    m_state = state;
    m_retries = 0;
}

// Stores the following state together with the wait, so that most handlers need not know the order
// of the steps and just call transitionToNextState(). The product type handler is the exception
// and picks the next state itself.
void ZenthraIdentificationJob::enterWaitState(StateId wait, StateId next)
{
    m_issueState = m_state;
    m_state = wait;
    m_nextState = next;
    restartTimer();
}

// The stored state is used up: a second call with no enterWaitState() in between would lead to
// IDLE and so end the job as not identified.
void ZenthraIdentificationJob::transitionToNextState()
{
    m_state = m_nextState;
    m_nextState = IDLE;
    m_retries = 0;
}

// Goes through m_request and not straight to the control centre, so that awaitAnswer() can time
// the request and have it repeated. With 3 attempts of 250 ms each, a silent device is given up
// after about 750 ms.
template <typename Command> void ZenthraIdentificationJob::sendGet()
{
    m_request.send(m_controlCentre, std::make_unique<Command>(control::Mode::GET),
                   REQUEST_PRIORITY);
}

// The state is tested first, so an answer that comes too late never reaches take(). If a repeated
// product type request is answered twice, the second answer finds another state and is dropped
// without touching the request now pending.
template <typename Command>
bool ZenthraIdentificationJob::isAwaitedAnswer(StateId wait, const Command& command)
{
    // An ERR is noted by the request and otherwise ignored: the time-out
    // asks again.
    return m_state == wait && m_request.take(command) == qorv::zimlet::Request::Answer::INF;
}

// A new request needs both a row in STEPS and a case here. With a row alone the machine would stay
// in its issue state and come back on every poll() without sending anything.
void ZenthraIdentificationJob::issue(StateId state)
{
    const Step* step = step_for_issue(state);
    if (!step)
        return;
    if (step->text)
        qDebug() << step->text;
    switch (state) {
    case ISSUE_GET_PRODUCT_TYPE:
        sendGet<control::ProductTypeCommand>();
        break;
    case ISSUE_GET_FEATURE_UNLOCKS:
        sendGet<control::FeatureUnlocksCommand>();
        break;
    case ISSUE_GET_HARDWARE_VERSION:
        sendGet<control::HardwareVersionCommand>();
        break;
    case ISSUE_GET_USER_VERIFICATION_CODE:
        sendGet<control::UserVerificationCodeCommand>();
        break;
    case ISSUE_GET_SERIAL_NUMBER:
        sendGet<control::SerialNumberCommand>();
        break;
    case ISSUE_GET_SOFTWARE_VERSION:
        sendGet<control::SoftwareVersionCommand>();
        break;
    default:
        return;
    }
    // Reached only once a request has been handed over, so these wait states have one pending for
    // awaitAnswer() to time.
    enterWaitState(step->wait, step->next);
}

void ZenthraIdentificationJob::awaitAnswer()
{
    switch (m_request.poll()) {
    case qorv::zimlet::Request::Wait::IDLE:
    case qorv::zimlet::Request::Wait::WAITING:
        return;
    // The request has already repeated itself by now, so the state stays the same and nothing is
    // sent from here.
    case qorv::zimlet::Request::Wait::SENT_AGAIN:
        qDebug() << "Command response timed out during" << state_name(m_state);
        ++m_retries;
        return;
    case qorv::zimlet::Request::Wait::GAVE_UP:
        break;
    }
    qDebug() << "Command response timed out during" << state_name(m_state);
    // Derived while the request still knows how it failed, because end() cancels it. A refused
    // login also surfaces as a request that ran out of attempts, so it gets a warning of its own.
    const FailureCause cause = failure_cause_from(m_request, m_connection.get());
    fail(cause, cause.kind == FailureCause::LOGIN_REFUSED ? "Login refused, giving up"
                                                          : "Command retry exceeded, giving up");
}

void ZenthraIdentificationJob::poll()
{
    switch (m_state) {
    case ISSUE_GET_PRODUCT_TYPE:
    case ISSUE_GET_FEATURE_UNLOCKS:
    case ISSUE_GET_HARDWARE_VERSION:
    case ISSUE_GET_USER_VERIFICATION_CODE:
    case ISSUE_GET_SERIAL_NUMBER:
    case ISSUE_GET_SOFTWARE_VERSION:
        issue(m_state);
        break;
    case WORK_AROUND_FEATURE_DEFECT:
        // Counted from the product type answer, where the timer was restarted: with that answer at
        // 5000 ms, the features are asked for from 7001 ms on.
        if (elapsedMs() >= INITIALISATION_WAIT_MS) {
            qDebug() << "Done waiting for device init";
            m_state = ISSUE_GET_FEATURE_UNLOCKS;
            m_retries = 0;
        }
        break;
    case WAIT_INF_PRODUCT_TYPE:
    case WAIT_INF_FEATURE_UNLOCKS:
    case WAIT_INF_HARDWARE_VERSION:
    case WAIT_INF_SERIAL_NUMBER:
    case WAIT_INF_USER_VERIFICATION_CODE:
    case WAIT_INF_SOFTWARE_VERSION:
        awaitAnswer();
        break;
    // Polling an ended machine changes nothing, so a further call after the end does no harm to
    // the result.
    case IDLE:
    case COMPLETE:
    case ERROR:
        break;
    }
}

void ZenthraIdentificationJob::handleProductTypeCommand(
    std::unique_ptr<control::ProductTypeCommand>&& command)
{
    if (!isAwaitedAnswer(WAIT_INF_PRODUCT_TYPE, *command))
        return;
    if (command->productType == zenthra::product_type(zenthra::Mode::Bootloader)) {
        qDebug() << "Talking to an ZENTHRA bootloader";
        // The feature request is skipped, so m_detectorType stays NONE.
        // handleSerialNumberCommand() recognises a bootloader by that and turns to the records.
        m_state = ISSUE_GET_HARDWARE_VERSION;
    } else if (command->productType == zenthra::product_type(zenthra::Mode::Application)) {
        qDebug() << "Talking to an ZENTHRA. Will now wait for a while in case it needs to init";
        restartTimer();
        m_state = WORK_AROUND_FEATURE_DEFECT;
    } else {
        FailureCause cause = FailureCause::make(
            FailureCause::NOT_FOUND,
            QStringLiteral("the device is not a Zenthra detector (product type %1)")
                .arg(command->productType));
        cause.command = QString::fromLatin1(control::ProductTypeCommand::NAME);
        fail(cause, "Talking to non ZENTHRA device");
    }
    m_retries = 0;
}

// Marks the identity for version 0.0.0 and orders a reset to the bootloader. The order bypasses
// m_request: no answer is awaited, it is not repeated, and the identification goes on with its
// remaining requests.
void ZenthraIdentificationJob::enterFeatureMismatch()
{
    m_featureMismatch = true;
    auto reset = std::make_unique<control::SoftwareResetToBootloaderCommand>();
    reset->mode = control::Mode::SET;
    m_controlCentre.send(reset, REQUEST_PRIORITY);
}

void ZenthraIdentificationJob::handleFeatureUnlockCommand(
    std::unique_ptr<control::FeatureUnlocksCommand>&& command)
{
    if (!isAwaitedAnswer(WAIT_INF_FEATURE_UNLOCKS, *command))
        return;
    // A feature counts only if its mask bit is set too: unlocks 110 with mask 010 (binary) leave
    // 010.
    const uint32_t features = command->featureUnlocks & command->featureMask;
    const uint32_t model = features & zenthra::FEATURE_MODEL_MASK;
    const bool pro = model == PRO.featureModel;

    // Testing units are accepted before the model is checked: whatever is not a Pro is taken as a
    // Max, even if the model bits match neither, and the software bit is not examined. Without a
    // testing bit, unknown model bits end in failure.
    if (features & zenthra::FEATURE_ENGINEERING_TESTING) {
        qDebug() << (pro ? "Dealing with an Engineering Testing Pro"
                         : "Dealing with an Engineering Testing Max");
        m_detectorType = pro ? ZENTHRAPRO : ZENTHRAMAX;
    } else if (features & zenthra::FEATURE_FIELD_TESTING) {
        qDebug() << (pro ? "Dealing with a Field Testing Pro" : "Dealing with a Field Testing Max");
        m_detectorType = pro ? ZENTHRAPRO : ZENTHRAMAX;
    } else if (pro) {
        qDebug() << "Dealing with a definite Pro";
        m_detectorType = ZENTHRAPRO;
        // The model bits say Pro but the Pro software bit is absent. The type still follows the
        // hardware, and only the reported version is affected.
        if (!(features & PRO.featureSoftware)) {
            qDebug() << "F-Mismatch. Pro HW, non Pro SW";
            enterFeatureMismatch();
        }
    } else if (model == MAX.featureModel) {
        qDebug() << "Dealing with a definite Max";
        m_detectorType = ZENTHRAMAX;
        if (!(features & MAX.featureSoftware)) {
            qDebug() << "F-Mismatch. Max HW, non Max SW";
            enterFeatureMismatch();
        }
    } else {
        m_detectorType = NONE;
        fail(FailureCause::make(
                 FailureCause::NOT_FOUND,
                 QStringLiteral("the detector's features name no supported model (0x%1)")
                     .arg(features, 0, 16)),
             "Unsupported ZENTHRA model encountered");
        // Leaves before transitionToNextState(), which would replace ERROR with the next request's
        // state and let the identification go on.
        return;
    }
    transitionToNextState();
}

void ZenthraIdentificationJob::handleHardwareVersionCommand(
    std::unique_ptr<control::HardwareVersionCommand>&& command)
{
    if (!isAwaitedAnswer(WAIT_INF_HARDWARE_VERSION, *command))
        return;
    qDebug() << "Talking to zenthra with HW version" << command->hardwareVersion;
    m_hardwareVersion = command->hardwareVersion;
    transitionToNextState();
}

void ZenthraIdentificationJob::handleUserVerificationCodeCommand(
    std::unique_ptr<control::UserVerificationCodeCommand>&& command)
{
    if (!isAwaitedAnswer(WAIT_INF_USER_VERIFICATION_CODE, *command))
        return;
    m_userVerificationCode = command->userVerificationCode;
    qDebug() << "Received user verification code when expected. Zenthra UVC:"
             << m_userVerificationCode;
    transitionToNextState();
}

void ZenthraIdentificationJob::handleSerialNumberCommand(
    std::unique_ptr<control::SerialNumberCommand>&& command)
{
    if (!isAwaitedAnswer(WAIT_INF_SERIAL_NUMBER, *command))
        return;
    const auto& bytes = command->serialNumber;
    // Two lower-case hex digits per byte with leading zeros kept, so the bytes 0A 1F become
    // "0a1f". The records are looked up by exactly this text; another format would no longer find
    // the ones already kept.
    m_serialNumber = QString::fromLatin1(
        QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<int>(bytes.size()))
            .toHex());
    const QString uvc = QString::number(m_userVerificationCode);

    // A type known by now came from the features, so it is written over an earlier record,
    // including a speculative one. That is what lets the same detector be recognised later when
    // only its bootloader answers.
    if (m_detectorType != NONE) {
        qDebug() << "We have identified detector with S/N" << m_serialNumber << "as a"
                 << detector_upper_case_code(m_detectorType);
        update_detector_serial_number_and_name(m_recordsFilePath, m_serialNumber, uvc,
                                               detector_name_for_detector_type(m_detectorType));
        transitionToNextState();
        return;
    }

    // A bootloader cannot tell its model: the records decide, or it is presumed a Pro.
    m_state = COMPLETE;
    m_retries = 0;
    // The state is already COMPLETE, so the software version is never requested and the identity
    // carries a default Version. Only the last branch below takes this back, when fail() sets
    // ERROR.
    const QString recorded = find_detector_name_by_serial_number(m_recordsFilePath, m_serialNumber);
    const QString proName = detector_name_for_detector_type(ZENTHRAPRO);
    const QString maxName = detector_name_for_detector_type(ZENTHRAMAX);
    if (recorded.isEmpty()) {
        qDebug() << "Speculating device with S/N" << m_serialNumber << "as an zenthra pro";
        m_detectorType = ZENTHRAPRO;
        // Written under the speculative text and not under proName, so that a guess stays
        // distinguishable from a confirmed model. The next identification in application mode
        // replaces it with the model read from the features.
        update_detector_serial_number_and_name(m_recordsFilePath, m_serialNumber, uvc,
                                               SPECULATIVE_PRO);
    } else if (recorded == proName || recorded == SPECULATIVE_PRO) {
        qDebug() << "Identified a" << recorded;
        // A confirmed and a speculative record give the same type, and neither is rewritten, so a
        // guess does not turn into a confirmation by being read.
        m_detectorType = ZENTHRAPRO;
    } else if (recorded == maxName || recorded == SPECULATIVE_MAX) {
        qDebug() << "Identified a" << recorded;
        m_detectorType = ZENTHRAMAX;
    } else {
        fail(FailureCause::make(FailureCause::NOT_FOUND,
                                QStringLiteral("the detector with S/N %1 is recorded as model %2")
                                    .arg(m_serialNumber, recorded)),
             "Device that looks like an ZENTHRA is recorded as some other model");
    }
}

void ZenthraIdentificationJob::handleSoftwareVersionCommand(
    std::unique_ptr<control::SoftwareVersionCommand>&& command)
{
    if (!isAwaitedAnswer(WAIT_INF_SOFTWARE_VERSION, *command))
        return;
    // Stored before the transition, because the next state is COMPLETE and end() then builds the
    // identity from the members.
    m_softwareVersion = Version(command->major, command->minor, command->patch);
    qDebug()
        << "Received SW version when expected. Zenthra SW VER:"
        << QStringLiteral("%1.%2.%3").arg(command->major).arg(command->minor).arg(command->patch);
    transitionToNextState();
}

} // namespace fwup
