#include "fwup/zimlet_connection/zimlet_connection.h"

#include <QDebug>
#include <QStringList>
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <tomcrypt.h>
#include <vector>

#include "fwup/hid/open_failure_log.h"
#include "keys/zenthra_family.h"
#include "qorv/zimlet/buffer.h"
#include "qorv/zimlet/codec.h"
#include "qorv/zimlet/commands.h"
#include "qorv/zimlet/control_centre.h"
#include "qorv/zimlet/endpoint.h"
#include "qorv/zimlet/frame_portal.h"
#include "qorv/zimlet/link.h"
#include "qorv/zimlet/notifier.h"

namespace fwup {

ZimletConnection::~ZimletConnection() = default;

void ZimletConnection::waitForInput(int) {}

std::optional<DeviceOpenFailure> ZimletConnection::openFailure() const
{
    return std::nullopt;
}

namespace {

using namespace qorv::zimlet;
using control::Mode;

using LoginCommand = control::UserLoginCommand<control::LpdVector<uint8_t>>;
using LoginSessionCommand = control::UserLoginSessionCommand<control::LpdVector<uint8_t>>;
using CredentialProvider = std::function<std::vector<uint8_t>()>;

constexpr uint8_t HASH_SHA2_256 = 1;
constexpr int PRIORITY = 1;
constexpr uint16_t MAXIMUM_PAYLOAD_LENGTH = 256;
constexpr uint32_t REOPEN_INTERVAL = 50;
constexpr unsigned POLL_PASSES = 5;

std::vector<uint8_t> sha256_challenge_response(std::vector<uint8_t> const& challenge,
                                               std::vector<uint8_t> credential)
{
    std::vector<uint8_t> digest(32);
    hash_state state;
    sha256_init(&state);
    // The library rejects a null pointer even for zero bytes, and an empty
    // challenge comes from the device.
    if (!challenge.empty())
        sha256_process(&state, challenge.data(), static_cast<unsigned long>(challenge.size()));
    if (!credential.empty())
        sha256_process(&state, credential.data(), static_cast<unsigned long>(credential.size()));
    sha256_done(&state, digest.data());
    // The credential stays in memory no longer than needed.
    std::fill(credential.begin(), credential.end(), uint8_t(0));
    zeromem(&state, sizeof(state));
    return digest;
}

class UserLoginAgent
{
public:
    enum State : uint32_t
    {
        IDLE = 0,
        AWAITING_STATUS = 1,
        AWAITING_SESSION = 2,
        AWAITING_RESULT = 3,
    };

    explicit UserLoginAgent(ControlCentre& controlCentre) : controlCentre_(&controlCentre) {}

    void registerHandlers()
    {
        controlCentre_->setHandler<control::UserLoginStatusCommand>(
            [this](std::unique_ptr<control::UserLoginStatusCommand>&& c) { onStatus(*c); });
        controlCentre_->setHandler<LoginSessionCommand>(
            [this](std::unique_ptr<LoginSessionCommand>&& c) { onSession(*c); });
        controlCentre_->setHandler<LoginCommand>(
            [this](std::unique_ptr<LoginCommand>&& c) { onLogin(*c); });
        controlCentre_->setHandler<control::UserLogoutCommand>(
            [](std::unique_ptr<control::UserLogoutCommand>&&) { qDebug() << "Logout occurred!?"; });
    }

    void start(CredentialProvider provider, std::function<void(bool)> callback)
    {
        credentialProvider_ = std::move(provider);
        resultCallback_ = std::move(callback);
        controlCentre_->send(std::make_unique<control::UserLoginStatusCommand>(Mode::GET),
                             PRIORITY);
        state_ = AWAITING_STATUS;
    }

private:
    void report(bool success)
    {
        // The callback may start the next attempt, which replaces it.
        auto const callback = resultCallback_;
        if (callback)
            callback(success);
    }

    void onStatus(control::UserLoginStatusCommand const& status)
    {
        if (state_ != AWAITING_STATUS) {
            qDebug() << "Received unexpected user login status";
            return;
        }
        if (status.mode != Mode::INF) {
            qDebug() << "Received non-inf user login status";
            return;
        }
        if (status.hashAlgorithm == HASH_SHA2_256) {
            auto session = std::make_unique<LoginSessionCommand>(Mode::GET);
            session->hashAlgorithm = HASH_SHA2_256;
            controlCentre_->send(session, PRIORITY);
            state_ = AWAITING_SESSION;
            qDebug() << "Got Status, Awaiting Session...";
        } else {
            qDebug() << "Device does not use SHA2 256 for hash alg";
            state_ = IDLE;
            report(false);
        }
    }

    void onSession(LoginSessionCommand const& session)
    {
        // Only the answer to our own request is taken: each accepted session
        // queues a login, so unsolicited ones would let a device grow the
        // send queue without bound.
        if (state_ != AWAITING_SESSION) {
            qDebug() << "Received unexpected user login session";
            return;
        }
        if (session.mode != Mode::INF) {
            qDebug() << "Received non-INF user login session";
            return;
        }
        if (session.hashAlgorithm != HASH_SHA2_256) {
            qDebug() << "Device now indicating that it doesn't use SHA2 256 for login, after it "
                        "said it did.";
            state_ = IDLE;
            report(false);
            return;
        }
        user_ = session.user;
        challenge_.assign(session.challenge.begin(), session.challenge.end());
        auto login = std::make_unique<LoginCommand>(Mode::SET);
        login->user = user_;
        login->hashAlgorithm = HASH_SHA2_256;
        std::vector<uint8_t> response = sha256_challenge_response(
            challenge_, credentialProvider_ ? credentialProvider_() : std::vector<uint8_t>());
        login->response.assign(response.begin(), response.end());
        controlCentre_->send(login, PRIORITY);
        state_ = AWAITING_RESULT;
        qDebug() << "Got Session, Awaiting Result...";
    }

    void onLogin(LoginCommand const& login)
    {
        if (login.mode == Mode::INF) {
            qDebug() << "Got Login for user:" << static_cast<int>(login.hashAlgorithm);
            state_ = IDLE;
            report(true);
        } else {
            qDebug() << "Received non-INF login response";
            report(false);
        }
    }

    ControlCentre* controlCentre_;
    uint32_t state_ = IDLE;
    uint8_t user_ = 0;
    std::vector<uint8_t> challenge_;
    CredentialProvider credentialProvider_;
    std::function<void(bool)> resultCallback_;
};

class QuarrowDeviceZimletConnection final : public ZimletConnection,
                                            public FramePortal,
                                            public Notifier
{
public:
    QuarrowDeviceZimletConnection(ControlCentre& controlCentre, uint16_t vendorId,
                                  uint16_t productId, QString const& path,
                                  std::vector<CredentialProvider> credentials)
        : link_(receiveFrame_, transmitBytes_, receiveBytes_, codec_, endpoint_, *this, *this),
          componentCentre_(controlCentre), loginAgent_(loginCentre_),
          credentials_(std::move(credentials))
    {
        loginAgent_.registerHandlers();
        codec_.setMaximumPayloadLength(MAXIMUM_PAYLOAD_LENGTH);
        endpoint_.setClearOnFailure(true);
        endpoint_.setReopenInterval(REOPEN_INTERVAL);
        endpoint_.setReopenCounter(0);
        endpoint_.setIds(vendorId, productId);
        endpoint_.setPath(path.toLatin1().toStdString());
        // A device that cannot be opened now is retried by the endpoint.
        if (!endpoint_.open())
            openFailure_ = DeviceOpenFailure{path, failureReason(), endpoint_.openErrorNumber()};
    }

    void startLogin()
    {
        currentCredential_ = 0;
        tryNextLogin();
    }

    void poll() override { link_.poll(POLL_PASSES); }

    void waitForInput(int timeoutMs) override
    {
        if (transmitBytes_.size() != 0)
            return;
        endpoint_.wait(*this, timeoutMs);
    }

    std::optional<DeviceOpenFailure> openFailure() const override
    {
        if (endpoint_.isOpen())
            return std::nullopt;
        return openFailure_;
    }

    void frameReceived(Notifier&, uint8_t type, uint8_t const* data, std::size_t size) override
    {
        if (type != CONTROL_FRAME_TYPE)
            return;
        loginCentre_.handleFrame(data, size);
        componentCentre_.handleFrame(data, size);
    }

    bool nextFrame(Notifier& notifier, uint8_t& type, Buffer*& frame) override
    {
        if (loginCentre_.takeFrame(notifier, type, transmitFrame_) ||
            componentCentre_.takeFrame(notifier, type, transmitFrame_)) {
            frame = &transmitFrame_;
            return true;
        }
        return false;
    }

    void error(int, int) override {}
    void event(int, int, int) override {}

private:
    QString failureReason() const
    {
        if (!endpoint_.openErrorText().empty())
            return QString::fromStdWString(endpoint_.openErrorText());
        if (endpoint_.openErrorNumber() != 0)
            return QString::fromLocal8Bit(std::strerror(endpoint_.openErrorNumber()));
        return QStringLiteral("unknown error");
    }

    void tryNextLogin()
    {
        if (currentCredential_ >= credentials_.size()) {
            qDebug() << "All login credentials tried. Login failed.";
            return;
        }
        loginAgent_.start(credentials_[currentCredential_], [this](bool success) {
            if (success) {
                qDebug() << "Log in complete";
                return;
            }
            qDebug() << "Failed to log in. Trying next credential.";
            if (currentCredential_ < credentials_.size())
                ++currentCredential_;
            tryNextLogin();
        });
    }

    BasicStdVectorBuffer receiveFrame_;
    BasicStdVectorBuffer transmitBytes_;
    BasicStdVectorBuffer receiveBytes_;
    SevenEDemarcatedCodec codec_;
    UsbHidEndpoint<64, 0> endpoint_;
    Link link_;
    BasicStdVectorBuffer transmitFrame_;
    ControlCentre& componentCentre_;
    ControlCentre loginCentre_;
    UserLoginAgent loginAgent_;
    std::vector<CredentialProvider> credentials_;
    std::size_t currentCredential_ = 0;
    std::optional<DeviceOpenFailure> openFailure_;
};

// The location's vendor or product id part as a number; false when it is not
// a 16-bit hexadecimal value.
bool parse_usb_id(QString const& text, uint32_t& value)
{
    bool ok = false;
    value = text.toUInt(&ok, 16);
    if (!ok)
        value = 0;
    return ok && value <= 0xFFFF;
}

} // namespace

std::shared_ptr<ZimletConnection>
ZimletConnection::establishControlFrameConnection(QString const& location,
                                                  qorv::zimlet::ControlCentre& controlCentre)
{
    QStringList const parts =
        location.split(QStringLiteral("::"), Qt::KeepEmptyParts, Qt::CaseSensitive);
    if (parts.size() != 4 || parts[0] != QLatin1String("HID"))
        return nullptr;

    uint32_t vendorId = 0;
    if (!parse_usb_id(parts[1], vendorId) || vendorId != zenthra_family::vendor_id()) {
        qDebug() << "Unexpected VID:" << vendorId;
        return nullptr;
    }
    uint32_t productId = 0;
    if (!parse_usb_id(parts[2], productId) ||
        !zenthra_family::has_login_credential(static_cast<uint16_t>(productId))) {
        qDebug() << "Unexpected PID:" << productId;
        return nullptr;
    }

    uint16_t const pid = static_cast<uint16_t>(productId);
    std::vector<CredentialProvider> credentials{
        [pid] { return zenthra_family::login_credential(pid); }};
    auto connection = std::make_shared<QuarrowDeviceZimletConnection>(
        controlCentre, static_cast<uint16_t>(vendorId), pid, parts[3], std::move(credentials));
    if (auto const failure = connection->openFailure()) {
        // The caller tells the user; the log keeps the details, once per detector.
        if (hid::note_open_failure(location, failure->reason))
            qInfo() << "Cannot open the detector at" << failure->path << "-" << failure->reason;
    } else {
        hid::note_opened(location);
    }
    connection->startLogin();
    return connection;
}

} // namespace fwup
