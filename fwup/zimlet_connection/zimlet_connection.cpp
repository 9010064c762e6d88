/*
 * Opens a HID link to a detector, logs in over it and carries control frames between the device
 * and the caller's control centre. Incoming control frames go to a private login centre and then
 * to the caller's; outgoing frames are taken in the same order, so login traffic goes first. The
 * login is a chain of answers (status, session with a challenge, result) that is only started here
 * and moves on as the owner keeps the connection running. Device errors are noted on the
 * connection, and the functions at the end combine them with a request's outcome into one failure
 * cause.
 */
#include "fwup/zimlet_connection/zimlet_connection.h"

#include <QDebug>
#include <QStringList>
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <tomcrypt.h>
#include <vector>

#include "fwup/hid/detector_location.h"
#include "fwup/hid/open_failure_log.h"
#include "keys/zenthra_family.h"
#include "qorv/zimlet/buffer.h"
#include "qorv/zimlet/codec.h"
#include "qorv/zimlet/commands.h"
#include "qorv/zimlet/control_centre.h"
#include "qorv/zimlet/endpoint.h"
#include "qorv/zimlet/frame_portal.h"
#include "qorv/zimlet/hid_api.h"
#include "qorv/zimlet/link.h"
#include "qorv/zimlet/notifier.h"
#include "qorv/zimlet/request.h"

namespace fwup {

ZimletConnection::~ZimletConnection() = default;

// The base versions do nothing and report no failure, no refusal and no pending output. The device
// connection below overrides them.
void ZimletConnection::waitForInput(int) {}

std::optional<DeviceOpenFailure> ZimletConnection::openFailure() const
{
    return std::nullopt;
}

void ZimletConnection::readAnswers() {}

bool ZimletConnection::writing() const
{
    return false;
}

std::optional<TransportFailure> ZimletConnection::transportFailure() const
{
    return std::nullopt;
}

std::optional<int> ZimletConnection::loginRefusal() const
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
// The login waits for each answer as long as it takes (the connection's
// owner has its own time-outs); an error answer to the status or session
// request is noted and the answer still awaited.
constexpr RequestPolicy LOGIN_POLICY{0, 1, false};

// Hashes the challenge first and the credential after it; the other order would give a different
// digest. A challenge of 8 bytes and a credential of 4 are hashed as one 12-byte message into 32
// bytes. The credential is taken by value so that this function has a copy of its own to
// overwrite.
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

// Runs one login attempt at a time as a state machine driven by the detector's answers. Status and
// session answers count only in the state that awaits them, and each accepted one sends the next
// request. The handlers capture this object, so it must stay in place for as long as the control
// centre delivers frames to it.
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

    // The result callback gets whether the login succeeded and, for a
    // refusal, the code of the detector's error answer (else -1).
    using ResultCallback = std::function<void(bool, int)>;

    // The request's clock stands still at 0, so no time ever passes for it and the clock cannot
    // bring on a time-out.
    explicit UserLoginAgent(ControlCentre& controlCentre)
        : controlCentre_(&controlCentre), request_(LOGIN_POLICY, [] { return int64_t(0); })
    {}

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

    void start(CredentialProvider provider, ResultCallback callback)
    {
        // Replaces the provider and callback of the attempt before, whatever state that was in.
        // This is what lets the result callback start the next attempt.
        credentialProvider_ = std::move(provider);
        resultCallback_ = std::move(callback);
        request_.send(*controlCentre_, std::make_unique<control::UserLoginStatusCommand>(Mode::GET),
                      PRIORITY);
        state_ = AWAITING_STATUS;
    }

private:
    void report(bool success, int code = -1)
    {
        // The callback may start the next attempt, which replaces it.
        auto const callback = resultCallback_;
        // Calling an empty std::function would throw.
        if (callback)
            callback(success, code);
    }

    void onStatus(control::UserLoginStatusCommand const& status)
    {
        if (state_ != AWAITING_STATUS) {
            qDebug() << "Received unexpected user login status";
            return;
        }
        // Any other answer leaves the state as it is, so a proper INF answer that comes later can
        // still carry the login on.
        if (request_.take(status) != Request::Answer::INF) {
            qDebug() << "Received non-inf user login status";
            return;
        }
        if (status.hashAlgorithm == HASH_SHA2_256) {
            auto session = std::make_unique<LoginSessionCommand>(Mode::GET);
            session->hashAlgorithm = HASH_SHA2_256;
            request_.send(*controlCentre_, session, PRIORITY);
            state_ = AWAITING_SESSION;
            qDebug() << "Got Status, Awaiting Session...";
        } else {
            qDebug() << "Device does not use SHA2 256 for hash alg";
            // Set before the report: the callback may start the next attempt, which moves the
            // state to AWAITING_STATUS. Going idle afterwards would undo that, and the next status
            // answer would be dropped as unexpected.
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
        if (request_.take(session) != Request::Answer::INF) {
            qDebug() << "Received non-INF user login session";
            return;
        }
        if (session.hashAlgorithm != HASH_SHA2_256) {
            qDebug() << "Device now indicating that it doesn't use SHA2 256 for login, after it "
                        "said it did.";
            // Idle before the report here too, for the same reason as in onStatus.
            state_ = IDLE;
            report(false);
            return;
        }
        // The detector names the user in its session answer, and the login sends that same number
        // back with the response.
        user_ = session.user;
        challenge_.assign(session.challenge.begin(), session.challenge.end());
        auto login = std::make_unique<LoginCommand>(Mode::SET);
        login->user = user_;
        login->hashAlgorithm = HASH_SHA2_256;
        // The credential is fetched only now that there is a challenge to answer. Without a
        // provider it is empty and the response is the hash of the challenge alone.
        std::vector<uint8_t> response = sha256_challenge_response(
            challenge_, credentialProvider_ ? credentialProvider_() : std::vector<uint8_t>());
        login->response.assign(response.begin(), response.end());
        request_.send(*controlCentre_, login, PRIORITY);
        // The copy kept for a resend holds the response; the login is never
        // sent again, so it goes at once.
        request_.forgetCommand();
        std::fill(response.begin(), response.end(), uint8_t(0));
        state_ = AWAITING_RESULT;
        qDebug() << "Got Session, Awaiting Result...";
    }

    void onLogin(LoginCommand const& login)
    {
        // Any login answer ends the attempt, also one that comes unasked.
        request_.take(login);
        if (login.mode == Mode::INF) {
            qDebug() << "Got Login for user:" << static_cast<int>(login.hashAlgorithm);
            state_ = IDLE;
            report(true);
        } else {
            qDebug() << "Received non-INF login response";
            // An ERR answer with code 5 is reported as 5. Any other mode gives -1, which
            // tryNextLogin does not record as a refusal.
            report(false, login.mode == Mode::ERR ? int(login.errorCode) : -1);
        }
    }

    ControlCentre* controlCentre_;
    Request request_;
    uint32_t state_ = IDLE;
    uint8_t user_ = 0;
    std::vector<uint8_t> challenge_;
    CredentialProvider credentialProvider_;
    ResultCallback resultCallback_;
};

// Takes three parts at once: the connection its owner holds, the portal through which the link
// hands over and fetches frames, and the notifier that hears of transport errors.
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
        // open() takes no arguments and works from the ids and path set here, so they must be in
        // place before it is called.
        endpoint_.setIds(vendorId, productId);
        endpoint_.setPath(path.toLatin1().toStdString());
        // A device that cannot be opened now is retried by the endpoint.
        if (!endpoint_.open())
            openFailure_ = DeviceOpenFailure{path, failureReason(), endpoint_.openErrorNumber()};
    }

    void startLogin()
    {
        // An attempt starts over from the first credential. It is kept out of the constructor, so
        // the caller can look at openFailure() before the login begins.
        currentCredential_ = 0;
        tryNextLogin();
    }

    void poll() override { link_.poll(POLL_PASSES); }

    void readAnswers() override { link_.receive(POLL_PASSES); }

    bool writing() const override { return transmitBytes_.size() != 0; }

    std::optional<TransportFailure> transportFailure() const override
    {
        // The endpoint reopens a lost device when it can: then the failure
        // is over.
        if (endpoint_.isOpen())
            return std::nullopt;
        // Reopening does not erase the noted failure; it is only hidden while the endpoint is
        // open.
        return transportFailure_;
    }

    std::optional<int> loginRefusal() const override { return loginRefusal_; }

    void waitForInput(int timeoutMs) override
    {
        // Bytes still to be sent must not sit through the wait, so control goes back to the owner
        // at once.
        if (transmitBytes_.size() != 0)
            return;
        endpoint_.wait(*this, timeoutMs);
    }

    std::optional<DeviceOpenFailure> openFailure() const override
    {
        // openFailure_ is set in the constructor alone. Once a later retry has opened the device,
        // it no longer applies.
        if (endpoint_.isOpen())
            return std::nullopt;
        return openFailure_;
    }

    void frameReceived(Notifier&, uint8_t type, uint8_t const* data, std::size_t size) override
    {
        if (type != CONTROL_FRAME_TYPE)
            return;
        // Both centres see every control frame, so login answers reach the caller's centre as
        // well. Frames of other types have been dropped above.
        loginCentre_.handleFrame(data, size);
        componentCentre_.handleFrame(data, size);
    }

    bool nextFrame(Notifier& notifier, uint8_t& type, Buffer*& frame) override
    {
        // At most one frame is taken in a call, since the second centre is asked only when the
        // first has none. Both write into transmitFrame_, so taking from both would overwrite the
        // first frame. The pointer handed out refers to that member and its content lasts only
        // until the next frame is taken.
        if (loginCentre_.takeFrame(notifier, type, transmitFrame_) ||
            componentCentre_.takeFrame(notifier, type, transmitFrame_)) {
            frame = &transmitFrame_;
            return true;
        }
        return false;
    }

    void error(int layer, int code) override
    {
        // Only noted: the transport goes on as it always does.
        if (layer != notify::LAYER_ENDPOINT || code != notify::ENDPOINT_ERROR_IO)
            return;
        // Whether the device is still listed is decided at the moment of the error, and the answer
        // is stored with the failure. It does not change if the device comes back later.
        const QString path = QString::fromStdString(endpoint_.path());
        transportFailure_ = TransportFailure{path, QString::fromStdWString(endpoint_.ioErrorText()),
                                             !deviceListed(path)};
    }

    void event(int, int, int) override {}

private:
    // Whether the node is still among the devices of the endpoint's ids: a
    // detector that was unplugged or restarted into its other mode is not.
    bool deviceListed(const QString& path) const
    {
        HidApi const& api = hid_api();
        hid_device_info* const devices = api.enumerate(endpoint_.vendorId(), endpoint_.productId());
        bool listed = false;
        // The search stops at the first match, and entries without a path are passed over, as they
        // cannot be compared.
        for (hid_device_info const* d = devices; d != nullptr && !listed; d = d->next)
            listed = d->path != nullptr && path == QString::fromLocal8Bit(d->path);
        // The list was allocated by enumerate and must be released here; only the bool outlives
        // it.
        api.freeEnumeration(devices);
        return listed;
    }

    QString failureReason() const
    {
        // The endpoint's own text comes first, then the system's text for the error number, then a
        // fixed phrase. With no text and number 13, Linux gives "Permission denied"; with number 0
        // the result is "unknown error".
        if (!endpoint_.openErrorText().empty())
            return QString::fromStdWString(endpoint_.openErrorText());
        if (endpoint_.openErrorNumber() != 0)
            return QString::fromLocal8Bit(std::strerror(endpoint_.openErrorNumber()));
        return QStringLiteral("unknown error");
    }

    // Tries the credential at currentCredential_ and, through the callback, calls itself again
    // after each failure until the list is used up. With a single credential refused with code 5,
    // the index goes from 0 to 1, loginRefusal_ becomes 5, and the next call logs the end and
    // returns.
    void tryNextLogin()
    {
        if (currentCredential_ >= credentials_.size()) {
            qDebug() << "All login credentials tried. Login failed.";
            return;
        }
        loginAgent_.start(credentials_[currentCredential_], [this](bool success, int code) {
            if (success) {
                qDebug() << "Log in complete";
                // A success overrides a refusal recorded earlier, so later requests are not blamed
                // on the login.
                loginRefusal_.reset();
                return;
            }
            qDebug() << "Failed to log in. Trying next credential.";
            // The agent also reports login answers that come unasked, so this callback can run
            // again after the list has ended. The test keeps the index from climbing past the
            // size.
            if (currentCredential_ < credentials_.size())
                ++currentCredential_;
            // Only a refusal of the last credential is final, as an earlier one is followed by
            // another try. A failure without an error code arrives as -1 and records nothing.
            if (currentCredential_ >= credentials_.size() && code >= 0)
                loginRefusal_ = code;
            tryNextLogin();
        });
    }

    // Members are initialised in the order of declaration. The buffers, codec and endpoint must
    // stay above link_, which is built from them, and loginCentre_ above loginAgent_, which keeps
    // a pointer to it.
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
    std::optional<TransportFailure> transportFailure_;
    std::optional<int> loginRefusal_;
};

} // namespace

std::shared_ptr<ZimletConnection>
ZimletConnection::establishControlFrameConnection(QString const& location,
                                                  qorv::zimlet::ControlCentre& controlCentre)
{
    // Returns null when the location is not of the HID kind or its ids are not the family's. A
    // device that has the right ids but cannot be opened still gives a connection.
    ParsedDetectorLocation const parsed = DetectorLocation::parse(location);
    if (!parsed.hasHidShape())
        return nullptr;
    // An id that is no 16-bit number is logged as read (0 when no number).
    if (!parsed.vendorId.valid || parsed.vendorId.value != zenthra_family::vendor_id()) {
        qDebug() << "Unexpected VID:" << parsed.vendorId.value;
        return nullptr;
    }
    // The validity test comes before the cast, which would cut a number such as 65537 down to 1
    // and could let it pass as another id.
    if (!parsed.productId.valid ||
        !zenthra_family::has_login_credential(static_cast<uint16_t>(parsed.productId.value))) {
        qDebug() << "Unexpected PID:" << parsed.productId.value;
        return nullptr;
    }

    DetectorLocation const& found = *parsed.location;
    uint16_t const pid = found.productId();
    // The connection stores a function in place of the credential, which is then produced only
    // when a login needs it. The product id is captured by value because this function returns
    // first.
    std::vector<CredentialProvider> credentials{
        [pid] { return zenthra_family::login_credential(pid); }};
    auto connection = std::make_shared<QuarrowDeviceZimletConnection>(
        controlCentre, found.vendorId(), pid, found.platformPath(), std::move(credentials));
    if (auto const failure = connection->openFailure()) {
        // The caller tells the user; the log keeps the details, once per detector.
        if (hid::note_open_failure(location, failure->reason))
            qInfo() << "Cannot open the detector at" << failure->path << "-" << failure->reason;
    } else {
        hid::note_opened(location);
    }
    // Done after a failed open too, since the endpoint goes on retrying. The result is not
    // awaited: the returned connection may still be logging in.
    connection->startLogin();
    return connection;
}

FailureCause transport_failure_cause(const TransportFailure& failure)
{
    FailureCause cause =
        FailureCause::make(failure.gone ? FailureCause::DISCONNECTED : FailureCause::TRANSPORT);
    cause.path = failure.path;
    // A detector that is gone gives DISCONNECTED with its path only; the I/O error text goes along
    // with TRANSPORT alone.
    if (!failure.gone)
        cause.detail = failure.text;
    return cause;
}

void settle_request(Request& request, const ZimletConnection* connection)
{
    // Only a request without an answer or with a device error is given a deeper cause; pending and
    // successful ones stay as they are. A transport failure is asked for before a login refusal
    // and wins when both are known.
    const RequestOutcome::Kind kind = request.outcome().kind;
    if (!connection || (kind != RequestOutcome::NO_ANSWER && kind != RequestOutcome::DEVICE_ERROR))
        return;
    if (const auto failure = connection->transportFailure()) {
        request.failTransport(failure->text.toStdString(), failure->path.toStdString());
    } else if (const auto refusal = connection->loginRefusal()) {
        // A detector that refused the login answers nothing else usefully.
        request.failLogin(*refusal);
    }
}

FailureCause failure_cause_from(Request& request, const ZimletConnection* connection)
{
    settle_request(request, connection);
    // Read after settle_request, which may have changed the outcome, so that the switch sees the
    // settled kind.
    const RequestOutcome& outcome = request.outcome();
    const QString command = QString::fromStdString(outcome.command);
    FailureCause cause;
    switch (outcome.kind) {
    case RequestOutcome::PENDING:
    case RequestOutcome::OK:
        // Nothing has failed in these two cases, so the cause goes back as it was constructed.
        return cause;
    case RequestOutcome::TRANSPORT: {
        // The outcome carries the path and text but not whether the device is gone, so that starts
        // as false and is taken from the connection if it still reports a failure. If the endpoint
        // has reopened meanwhile, the cause is TRANSPORT and not DISCONNECTED.
        TransportFailure failure{QString::fromStdString(outcome.devicePath),
                                 QString::fromStdString(outcome.transportText), false};
        if (connection) {
            if (const auto known = connection->transportFailure())
                failure.gone = known->gone;
        }
        cause = transport_failure_cause(failure);
        break;
    }
    case RequestOutcome::LOGIN_REFUSED:
        cause = FailureCause::make(FailureCause::LOGIN_REFUSED);
        cause.code = outcome.errorCode;
        cause.command = command;
        // Returns early, so a refused login carries its code and command but no offset or number
        // of attempts.
        return cause;
    case RequestOutcome::NO_ANSWER:
        cause = FailureCause::make(FailureCause::NO_ANSWER);
        break;
    case RequestOutcome::DEVICE_ERROR:
        cause = FailureCause::make(FailureCause::DEVICE_ERROR);
        cause.code = outcome.errorCode;
        break;
    }
    cause.command = command;
    cause.offset = outcome.offset;
    // The number of attempts is passed on for a missing answer or a device error; a transport
    // failure keeps the default.
    if (outcome.kind != RequestOutcome::TRANSPORT)
        cause.attempts = outcome.attempts;
    return cause;
}

} // namespace fwup
