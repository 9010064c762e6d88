// Installs a bare MBU image on a detector over ZIMLET: finds the
// detector again after every reset, keeps its user settings across a settings
// generation, resets it into the bootloader, writes the image chunk by chunk,
// resets it into the application and checks the version it then reports.
#pragma once

#include "fwup/core/detector_relocation.h"
#include "fwup/core/interfaces.h"
#include "fwup/core/registries.h"
#include "fwup/core/types.h"
#include "qorv/zimlet/commands.h"
#include "qorv/zimlet/control_centre.h"
#include "qorv/zimlet/request.h"

#include <QFile>
#include <QList>
#include <QPair>
#include <QString>
#include <QTimer>

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>

namespace fwup {

class ZimletConnection;

// The enumerators live in their own namespace so that they do not clash with
// other state machines' IDLE and ERROR in fwup.
namespace mbu_updater {

enum MbuUpdateStates : uint32_t
{
    IDLE = 0,
    ISSUE_GET_PRODUCT_TYPE = 1,
    WAITING_INF_PRODUCT_TYPE = 2,
    ISSUE_RESET_TO_BOOTLOADER = 3,
    WAITING_INF_RESET_TO_BOOTLOADER = 4,
    ISSUE_FILE_PUT_LPD = 5,
    WAITING_INF_FILE_PUT_LPD = 6,
    ISSUE_RESET_TO_APPLICATION = 7,
    WAITING_INF_RESET_TO_APPLICATION = 8,
    ISSUE_GET_SOFTWARE_VERSION = 9,
    WAITING_INF_SOFTWARE_VERSION = 10,
    ISSUE_GET_STORE_USER_SETTINGS = 11,
    ISSUE_SET_STORE_USER_SETTINGS = 12,
    WAITING_INF_STORE_USER_SETTINGS = 13,
    STORE_USER_SETTINGS_ERROR = 14,
    LOCATING_DETECTOR = 15,
    UPDATE_COMPLETE = 16,
    ERROR = 17,
};

// "IDLE" … "ERROR"; "?INVALID_STATE?" outside 0–17.
const char* state_name(uint32_t state);

} // namespace mbu_updater

using mbu_updater::MbuUpdateStates;

class ZimletMbuDetectorUpdater : public DetectorUpdater
{
    Q_OBJECT
public:
    // Monotonic time in milliseconds.
    using Clock = std::function<qint64()>;
    using ConnectionFactory = std::function<std::shared_ptr<ZimletConnection>(
        const QString& location, qorv::zimlet::ControlCentre& controlCentre)>;
    using UserSettingsTable = QList<QPair<SwVersionRange, int>>;

    static constexpr int TICK_INTERVAL_MS = 10;
    static constexpr qint64 REPLY_TIMEOUT_MS = 5000;
    static constexpr qint64 RESET_TIMEOUT_MS = 10000;
    static constexpr int MAX_RETRIES = 3;
    // How each command's answer is awaited. A reply is awaited 5000 ms and
    // the command sent up to four times; an ERR ends the product type and
    // version requests, while a chunk or a user-settings request is sent
    // again when its time is up. A reset is sent once: without an answer
    // after 10000 ms it is assumed.
    static constexpr qorv::zimlet::RequestPolicy REPLY_POLICY{REPLY_TIMEOUT_MS, MAX_RETRIES + 1,
                                                              true};
    static constexpr qorv::zimlet::RequestPolicy RETRIED_ON_ERR_POLICY{REPLY_TIMEOUT_MS,
                                                                       MAX_RETRIES + 1, false};
    static constexpr qorv::zimlet::RequestPolicy RESET_POLICY{RESET_TIMEOUT_MS, 1, false};
    // After a reset the detector's new device node can be listed a moment
    // before it may be opened (the access rule is applied a little later):
    // relocation tries again for this long before it gives up.
    static constexpr qint64 RELOCATION_OPEN_GRACE_MS = 3000;
    // A write in which the detector takes no chunk for this long ends in
    // ERROR. A slow but working bootloader takes one within every 5000 ms
    // answer window; one that asks for the same chunk again for six windows
    // is stuck.
    static constexpr qint64 NO_PROGRESS_LIMIT_MS = 6 * REPLY_TIMEOUT_MS;
    // A chunk send still unanswered after this long counts as lost.
    static constexpr qint64 CHUNK_REPLY_LIFETIME_MS = 2 * REPLY_TIMEOUT_MS;
    static constexpr int CHUNK_SIZE = 1024;
    static constexpr int COMMAND_PRIORITY = 1;
    static constexpr int legacyUserSettingsVer = 0;
    // GET polls after the SET before the user-settings step gives up.
    static constexpr uint8_t USER_SETTINGS_POLL_LIMIT = 9;

    ZimletMbuDetectorUpdater(DetectorType supportedType, uint16_t bootloaderProductType,
                             uint16_t applicationProductType);
    // Tests substitute the clock (time-outs run fast or step by step) and the
    // connection factory; null arguments keep the production ones.
    ZimletMbuDetectorUpdater(DetectorType supportedType, uint16_t bootloaderProductType,
                             uint16_t applicationProductType, Clock clock,
                             ConnectionFactory connectionFactory,
                             qint64 relocationOpenGraceMs = RELOCATION_OPEN_GRACE_MS);
    ~ZimletMbuDetectorUpdater() override;

    // When firmware.image is known, the image file must have its size and
    // SHA-256; otherwise the update is taken but ends in ERROR before
    // anything is sent, with a FILE cause.
    bool startUpdate(const DetectorIdentity& identity, const QString& location,
                     const FirmwareInfo& firmware) override;
    // After finished(false): why.
    FailureCause failureCause() const override { return m_failure; }

    void poll();
    bool isComplete() const;
    bool isError() const;
    bool isRunning() const;
    MbuUpdateStates state() const { return m_state; }
    bool isTickTimerActive() const { return m_tickTimer.isActive(); }
    DetectorType supportedType() const { return m_supportedType; }

    // Where the detector is looked for after every reset: by default the
    // registered locators and identifiers. A program that updates several
    // detectors at once gives each updater components that see only its own
    // unit, so the others neither count nor get opened.
    void setRelocationComponents(Registry<DetectorLocator> locators,
                                 Registry<DetectorIdentifier> identifiers);

    static UserSettingsTable getDefaultListOfSwVerRangeToUserSettingsVer();
    bool verify(const UserSettingsTable& table) const;
    bool modifySwVerRangeToUserSettingsVerList(const UserSettingsTable& table);
    // The detectors of this updater's model keep their user settings in
    // records of the generations given; their maker (the family's
    // registration) says so. Without it the user-settings step is skipped.
    bool keepUserSettings(const UserSettingsTable& generations);
    int getUserSettingsVersion(const Version& version) const;
    bool hasLegacyUserSettings(const Version& version) const;
    bool isStoreUserSettingsCommandRequired() const;

    // The production clock: milliseconds on the monotonic clock.
    static qint64 monotonic_milliseconds();

public slots:
    void onTimerTimeout();

private slots:
    void onRelocationProgress();

private:
    using ProductTypeCommand = qorv::zimlet::control::ProductTypeCommand;
    using SoftwareResetToBootloaderCommand =
        qorv::zimlet::control::SoftwareResetToBootloaderCommand;
    using FilePutLpdCommand =
        qorv::zimlet::control::FilePutLpdCommand<qorv::zimlet::control::LpdVector<uint16_t>>;
    using SoftwareResetCommand = qorv::zimlet::control::SoftwareResetCommand;
    using SoftwareVersionCommand = qorv::zimlet::control::SoftwareVersionCommand;
    using StoreUserSettingsRecordCommand = qorv::zimlet::control::StoreUserSettingsRecordCommand;

    void handleProductTypeCommand(std::unique_ptr<ProductTypeCommand>&& command);
    void
    handleResetToBootloaderCommand(std::unique_ptr<SoftwareResetToBootloaderCommand>&& command);
    void handleFilePutLpdCommand(std::unique_ptr<FilePutLpdCommand>&& command);
    void handleSoftwareResetCommand(std::unique_ptr<SoftwareResetCommand>&& command);
    void handleSoftwareVersionCommand(std::unique_ptr<SoftwareVersionCommand>&& command);
    void
    handleStoreUserSettingsRecordCommand(std::unique_ptr<StoreUserSettingsRecordCommand>&& command);

    void enterWaitState(MbuUpdateStates waitState);
    void goToNextState();
    // A handler's move: state := the given one, next state cleared, retries 0.
    void moveTo(MbuUpdateStates state);
    bool hasEnded() const;
    qint64 waitElapsedMs() const;

    // True when the open image file is the expected image (or nothing is
    // expected); otherwise sets the failure cause.
    bool checkImage(const ImageDigest& expected);
    void issueChunk();
    // Matches a chunk answer asking for `offset` to the send it answers (by
    // offset, oldest first) and takes that send and the older ones off the
    // list; true when a later send's answer is still due after it.
    bool answerArrivedForEarlierChunk(qint64 offset);
    void forgetChunkSends();
    bool chunkStillLeaving() const;
    template <typename Command>
    void sendRequest(qorv::zimlet::RequestPolicy policy, qorv::zimlet::control::Mode mode);
    // Ends the update: the warning (the known text, the cause and its context).
    void fail(const FailureCause& cause, const QString& warning);
    FailureCause chunkCause(FailureCause cause) const;
    // The image file could not be read at the write offset.
    FailureCause imageReadCause() const;
    void replyTimeout();
    void resetTimeout();
    void locateDetector();
    void issueGetStoreUserSettings();
    void issueSetStoreUserSettings();
    void finish(bool success);
    void dropConnection();
    void discardQueuedFrames();
    void sendStoreUserSettings(qorv::zimlet::control::Mode mode);

    std::shared_ptr<ZimletConnection> m_connection;
    QFile m_imageFile;
    qorv::zimlet::ControlCentre m_controlCentre;
    DetectorIdentity m_identity;
    DetectorType m_supportedType;
    FirmwareInfo m_firmware;
    Version m_targetVersion;
    Version m_storedSettingsVersion;
    UserSettingsTable m_userSettingsTable;
    bool m_keepsUserSettings = false;
    MbuUpdateStates m_nextState = mbu_updater::IDLE;
    MbuUpdateStates m_state = mbu_updater::IDLE;
    MbuUpdateStates m_previousState = mbu_updater::IDLE;
    bool m_bootloaderResetHandled = false;
    bool m_applicationResetHandled = false;
    bool m_imageWritten = false;
    uint8_t m_userSettingsPollCount = 0;
    bool m_userSettingsSetSent = false;
    uint16_t m_bootloaderProductType;
    uint16_t m_applicationProductType;
    qint64 m_writeOffset = 0;
    qint64 m_imageSize = 0;
    // Offset of the chunk sent last, the chunk sends whose answers are still
    // due (oldest first), and when the detector last took a chunk.
    struct ChunkSend
    {
        qint64 offset;
        qint64 end;
        qint64 time;
    };
    qint64 m_sentOffset = 0;
    qint64 m_sentLength = 0;
    // The offset the last answer acted upon asked for (-1: none since the
    // sends were last forgotten).
    qint64 m_askedOffset = -1;
    std::deque<ChunkSend> m_chunkSends;
    // An answer asking for the chunk in flight was taken for a late one
    // during this wait.
    bool m_ignoredAnswerForChunkInFlight = false;
    qint64 m_progressTime = 0;
    int m_retryCount = 0;
    // finished() is owed for the update started last.
    bool m_finishPending = false;
    QTimer m_tickTimer;
    qint64 m_waitStart = 0;
    Clock m_clock;
    ConnectionFactory m_connectionFactory;
    qorv::zimlet::Request m_request;
    QString m_location;
    FailureCause m_failure;
    std::optional<Registry<DetectorLocator>> m_relocationLocators;
    std::optional<Registry<DetectorIdentifier>> m_relocationIdentifiers;
    // Declared last: its identifications end before the rest goes.
    DetectorRelocation m_relocation;
};

} // namespace fwup
