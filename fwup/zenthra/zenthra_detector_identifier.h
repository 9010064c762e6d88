// Identifies a connected Zenthra detector (model, hardware version, serial
// number, user verification code, software version) over a ZIMLET connection.
#pragma once

#include "fwup/core/interfaces.h"
#include "fwup/core/types.h"
#include "qorv/zimlet/control_centre.h"
#include "qorv/zimlet/request.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace fwup {

class ZimletConnection;

namespace zenthra_identifier {

enum StateId : uint32_t
{
    IDLE = 0,
    ISSUE_GET_PRODUCT_TYPE = 1,
    WAIT_INF_PRODUCT_TYPE = 2,
    WORK_AROUND_FEATURE_DEFECT = 3,
    ISSUE_GET_FEATURE_UNLOCKS = 4,
    WAIT_INF_FEATURE_UNLOCKS = 5,
    ISSUE_GET_HARDWARE_VERSION = 6,
    WAIT_INF_HARDWARE_VERSION = 7,
    ISSUE_GET_SERIAL_NUMBER = 8,
    WAIT_INF_SERIAL_NUMBER = 9,
    ISSUE_GET_USER_VERIFICATION_CODE = 10,
    WAIT_INF_USER_VERIFICATION_CODE = 11,
    ISSUE_GET_SOFTWARE_VERSION = 12,
    WAIT_INF_SOFTWARE_VERSION = 13,
    COMPLETE = 14,
    ERROR = 15,
};

// "IDLE" … "ERROR"; "?INVALID_STATE?" above 15.
const char* state_name(uint32_t state);

} // namespace zenthra_identifier

// One identification of a Zenthra detector: opens a ZIMLET connection
// through the factory (which logs in), then asks product type, feature
// unlocks (after the initialisation wait), hardware version, user
// verification code, serial number and software version, and keeps the
// records file up to date. Each job has its own control centre and
// connection, so several detectors can be identified side by side.
class ZenthraIdentificationJob final : public IdentificationJob
{
public:
    // Monotonic time in milliseconds.
    using Clock = std::function<qint64()>;
    using ConnectionFactory = std::function<std::shared_ptr<ZimletConnection>(
        const QString& location, qorv::zimlet::ControlCentre& controlCentre)>;

    static constexpr qint64 RESPONSE_TIMEOUT_MS = 250;
    static constexpr uint32_t ATTEMPTS_PER_REQUEST = 3;
    // Every request of the identification: an ERR answer is ignored and the
    // request sent again when its time is up, as for no answer.
    static constexpr qorv::zimlet::RequestPolicy REQUEST_POLICY{RESPONSE_TIMEOUT_MS,
                                                                ATTEMPTS_PER_REQUEST, false};
    static constexpr qint64 INITIALISATION_WAIT_MS = 2001;
    // How often a job waiting for the device takes a step from the event
    // loop, and how long the blocking loop waits on the device when it has
    // nothing else to do: an answer is taken within this time.
    static constexpr int IDLE_WAIT_MS = 1;

    // The clock and the factory must be set.
    ZenthraIdentificationJob(const QString& location, const QString& recordsFilePath, Clock clock,
                             ConnectionFactory connectionFactory);
    ~ZenthraIdentificationJob() override;

    // At once when a request is due, else after IDLE_WAIT_MS.
    int nextStepInMs() const override;
    void waitForDevice(int timeoutMs) override;

    // The state machine: one step of it, its start, its state.
    void poll();
    void start();
    zenthra_identifier::StateId state() const { return m_state; }

private:
    using StateId = zenthra_identifier::StateId;

    void advance() override;
    // Opens the connection and starts the state machine; false when the
    // job ended instead.
    bool open();
    void end();

    void
    handleProductTypeCommand(std::unique_ptr<qorv::zimlet::control::ProductTypeCommand>&& command);
    void handleFeatureUnlockCommand(
        std::unique_ptr<qorv::zimlet::control::FeatureUnlocksCommand>&& command);
    void handleHardwareVersionCommand(
        std::unique_ptr<qorv::zimlet::control::HardwareVersionCommand>&& command);
    void handleUserVerificationCodeCommand(
        std::unique_ptr<qorv::zimlet::control::UserVerificationCodeCommand>&& command);
    void handleSerialNumberCommand(
        std::unique_ptr<qorv::zimlet::control::SerialNumberCommand>&& command);
    void handleSoftwareVersionCommand(
        std::unique_ptr<qorv::zimlet::control::SoftwareVersionCommand>&& command);

    bool hasEnded() const;
    // True in the states that wait for an answer or for time to pass.
    bool isWaiting() const;
    void enterIssueState(StateId state);
    void enterWaitState(StateId wait, StateId next);
    void transitionToNextState();
    void restartTimer();
    qint64 elapsedMs() const;
    template <typename Command> void sendGet();
    // The handlers' gate: the answer is the INF the wait state awaits.
    template <typename Command> bool isAwaitedAnswer(StateId wait, const Command& command);
    void issue(StateId state);
    void awaitAnswer();
    void fail(const FailureCause& cause, const char* warning);
    void enterFeatureMismatch();
    void releaseConnection();

    StateId m_state = zenthra_identifier::IDLE;
    StateId m_issueState = zenthra_identifier::IDLE;
    StateId m_nextState = zenthra_identifier::IDLE;
    bool m_featureMismatch = false;
    uint32_t m_retries = 0;
    qint64 m_timerStart = 0;
    qorv::zimlet::ControlCentre m_controlCentre;
    uint8_t m_hardwareVersion = 0;
    Version m_softwareVersion;
    DetectorType m_detectorType = NONE;
    QString m_serialNumber;
    uint32_t m_userVerificationCode = 0;
    QString m_recordsFilePath;
    Clock m_clock;
    ConnectionFactory m_connectionFactory;
    qorv::zimlet::Request m_request;
    bool m_opened = false;
    FailureCause m_failure;
    // Declared last: released first, while the control centre it feeds lives.
    std::shared_ptr<ZimletConnection> m_connection;
};

class ZenthraDetectorIdentifier : public DetectorIdentifier
{
public:
    using Clock = ZenthraIdentificationJob::Clock;
    using ConnectionFactory = ZenthraIdentificationJob::ConnectionFactory;

    static constexpr qint64 RESPONSE_TIMEOUT_MS = ZenthraIdentificationJob::RESPONSE_TIMEOUT_MS;
    static constexpr uint32_t ATTEMPTS_PER_REQUEST = ZenthraIdentificationJob::ATTEMPTS_PER_REQUEST;
    static constexpr qint64 INITIALISATION_WAIT_MS =
        ZenthraIdentificationJob::INITIALISATION_WAIT_MS;
    static constexpr int IDLE_WAIT_MS = ZenthraIdentificationJob::IDLE_WAIT_MS;

    explicit ZenthraDetectorIdentifier(const QString& recordsFilePath);
    // Tests substitute the clock (to run time-outs fast or step by step) and
    // the connection factory, whose connections also do the waiting; null
    // arguments keep the production ones.
    ZenthraDetectorIdentifier(const QString& recordsFilePath, Clock clock,
                              ConnectionFactory connectionFactory);
    ~ZenthraDetectorIdentifier() override;

    // The job's steps in a plain loop that waits on the device between them.
    bool identifyDetector(const QString& location, DetectorIdentity& identity) override;
    std::unique_ptr<IdentificationJob> startIdentification(const QString& location) override;
    // Set when the last blocking identification found the detector there but refused.
    std::optional<DeviceOpenFailure> lastOpenFailure() const override { return m_openFailure; }
    // After a false identifyDetector: why (unset for a location that is not
    // a detector of this family).
    FailureCause lastFailure() const override { return m_failure; }

    // The state the last blocking identification ended in (IDLE before any).
    zenthra_identifier::StateId state() const { return m_state; }
    bool isCompleted() const { return m_state == zenthra_identifier::COMPLETE; }
    bool isError() const { return m_state == zenthra_identifier::ERROR; }

    // The production clock: milliseconds on the monotonic clock.
    static qint64 monotonic_milliseconds();

private:
    std::unique_ptr<ZenthraIdentificationJob> makeJob(const QString& location) const;

    QString m_recordsFilePath;
    Clock m_clock;
    ConnectionFactory m_connectionFactory;
    zenthra_identifier::StateId m_state = zenthra_identifier::IDLE;
    std::optional<DeviceOpenFailure> m_openFailure;
    FailureCause m_failure;
};

} // namespace fwup
