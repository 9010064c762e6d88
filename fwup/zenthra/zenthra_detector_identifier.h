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

class ZenthraDetectorIdentifier : public DetectorIdentifier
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
    // How long the identification loop waits for the device when it has
    // nothing else to do.
    static constexpr int IDLE_WAIT_MS = 1;

    explicit ZenthraDetectorIdentifier(const QString& recordsFilePath);
    // Tests substitute the clock (to run time-outs fast or step by step) and
    // the connection factory, whose connections also do the waiting; null
    // arguments keep the production ones.
    ZenthraDetectorIdentifier(const QString& recordsFilePath, Clock clock,
                              ConnectionFactory connectionFactory);
    ~ZenthraDetectorIdentifier() override;

    bool identifyDetector(const QString& location, DetectorIdentity& identity) override;
    // Set when the last identification found the detector there but refused.
    std::optional<DeviceOpenFailure> lastOpenFailure() const override { return m_openFailure; }
    // After a false identifyDetector: why (unset for a location that is not
    // a detector of this family).
    FailureCause lastFailure() const override { return m_failure; }

    void poll();
    void start();
    bool isRunning() const;
    bool isCompleted() const;
    bool isError() const;
    zenthra_identifier::StateId state() const { return m_state; }

    // The production clock: milliseconds on the monotonic clock.
    static qint64 monotonic_milliseconds();

private:
    using StateId = zenthra_identifier::StateId;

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
    void discardQueuedFrames();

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
    std::optional<DeviceOpenFailure> m_openFailure;
    qorv::zimlet::Request m_request;
    // The connection of the identification under way (for the causes).
    ZimletConnection* m_connection = nullptr;
    QString m_location;
    FailureCause m_failure;
};

} // namespace fwup
