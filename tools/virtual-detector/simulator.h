// Simulated Zenthra detectors served to the hidapi shim over a Unix socket.
#pragma once

#include "tools/virtual-detector/peer/protocol.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVector>

#include <array>
#include <map>
#include <memory>
#include <vector>

class QLocalServer;
class QLocalSocket;

namespace vdet {

// What the simulator needs from the device-family file.
struct Family
{
    uint16_t vendorId = 0;
    std::array<uint16_t, 2> productIds{{0, 0}};
    std::map<uint16_t, Bytes> credentials;

    bool load(const QString& path, QString* error);
};

struct Fault
{
    enum Action
    {
        SILENT,  // decoded but never answered
        ERR,     // answered with ERR
        DROP,    // lost on the way in, never decoded
        CORRUPT, // answered with a frame whose CRC is wrong
        DELAY,   // answered late
    };
    int command = -1; // command id it applies to; -1 any
    int mode = -1;    // request mode it applies to; -1 any
    Action action = SILENT;
    int times = -1;  // how many matches it hits; -1 always
    int skip = 0;    // matches let through before it starts
    int delayMs = 0; // DELAY only
    int seen = 0;
    int applied = 0;
};

struct DetectorConfig
{
    QString id;
    QString model = QStringLiteral("pro");
    uint32_t featureUnlocks = 0;
    uint32_t featureMask = 0;
    bool explicitFeatures = false;
    bool startInBootloader = false;
    std::array<uint8_t, 3> softwareVersion{{2, 1, 12}};
    uint16_t build = 0;
    uint8_t hardwareVersion = 1;
    Bytes serial;
    uint32_t userVerificationCode = 12345678;
    int productType = -1; // overrides 35/36 when set
    int productId = -1;   // overrides the family's product ids when set
    int answerDelayMs = 0;
    std::vector<Fault> faults;
    int loginHashAlgorithm = 1;
    int sessionHashAlgorithm = 1;
    int rejectLogin = 0; // ERR to that many correct logins; -1 always
    bool requireLogin = false;
    uint8_t loginUser = 1;
    qint64 unplugAtOffset = -1;
    int replugAfterMs = -1;     // after an unplug at an offset; -1 stays unplugged
    int resetWithoutAnswer = 0; // restarts without answering that many resets; -1 always
    int resetEffectMs = 3000;
    int reenumerateDelayMs = 0;
    QJsonObject afterReset;
    QJsonArray plugOnReset;
    int afterResetNumber = 1;
    bool settingsSupported = true;
    std::vector<int> settingsStatuses; // empty: 0 until SET, 1 on SET, then 2
    bool settingsVersionOverride = false;
    std::array<uint8_t, 3> settingsAnswerVersion{{0, 0, 0}};
    int settingsAnswerVersionTimes = -1;
    qint64 ackSmallerAtOffset = -1;
    qint64 ackSmallerOffset = 0;
    qint64 askAgainAtOffset = -1; // the chunk there is refused with its own offset
    int askAgainTimes = 0;        // that many times; -1 always
    bool versionAfterInstallOverride = false;
    std::array<uint8_t, 3> versionAfterInstall{{0, 0, 0}};
    QString openError; // "EACCES" or "EBUSY": opens are refused so; empty: they succeed
};

// Applies the members present in json onto config; false with a message on a
// malformed member (config may be partly changed then).
bool apply_detector_json(DetectorConfig& config, const QJsonObject& json, QString* error);

class Server;
class Handle;

class Unit
{
public:
    Unit(Server& server, DetectorConfig config);

    const QString& id() const { return config_.id; }
    bool attached() const { return attached_; }
    bool inBootloader() const { return bootloader_; }
    uint16_t productId() const;
    QString path() const;
    QString serialHex() const;
    QJsonObject state() const;
    DetectorConfig& config() { return config_; }

    void attach(const QString& reason);
    void detach(const QString& reason);
    void replug(int mode); // -1 keep, 0 application, 1 bootloader
    void addHandle(Handle* handle);
    void handleClosed(Handle* handle);
    void hostFrame(Handle* handle, const FrameDecoder::Frame& frame);
    void badFrame(Handle* handle, FrameDecoder::Problem problem);

private:
    struct AnswerOptions
    {
        bool corrupt = false;
        int extraDelayMs = 0;
    };
    const char* modeText() const { return bootloader_ ? "boot" : "app"; }
    Fault* matchFault(const Command& request);
    void dispatch(Handle* handle, const Command& request, const AnswerOptions& options);
    void answer(const Command& reply, const AnswerOptions& options);
    void answerErr(const Command& request, uint8_t code, const AnswerOptions& options);
    void sendNow(const Command& reply, bool corrupt);
    void handleReset(Handle* handle, const Command& request, bool toBootloader,
                     const AnswerOptions& options);
    void restart(bool toBootloader, const QString& reason);
    void filePut(const Command& request, const AnswerOptions& options);
    void storeUserSettings(const Command& request, const AnswerOptions& options);
    void login(const Command& request, const AnswerOptions& options);
    void featureWords(uint32_t& unlocks, uint32_t& mask) const;

    Server& server_;
    DetectorConfig config_;
    bool attached_ = false;
    bool bootloader_ = false;
    uint64_t generation_ = 0;
    FrameEncoder encoder_;
    QList<Handle*> handles_;
    bool loggedIn_ = false;
    Bytes challenge_;
    int loginRejections_ = 0;
    int unansweredResets_ = 0;
    Bytes image_;
    qint64 imageEnd_ = 0;
    bool unplugDone_ = false;
    bool ackSmallerDone_ = false;
    int askedAgain_ = 0;
    int resetCount_ = 0;
    int settingsAnswers_ = 0;
    int settingsVersionAnswers_ = 0;
    bool settingsSetSeen_ = false;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0); // guards deferred work
    struct PendingReset
    {
        bool active = false;
        bool toBootloader = false;
        Handle* handle = nullptr;
        uint64_t generation = 0;
    } pendingReset_;
};

// One client connection: an enumeration, an open device or a control session.
class Handle : public QObject
{
    Q_OBJECT
public:
    Handle(Server& server, QLocalSocket* socket, int number);
    ~Handle() override;

    QString name() const { return QStringLiteral("h%1").arg(number_); }
    void sendLine(const QByteArray& line);
    void sendReport(const Bytes& report);
    // The device vanished: say so and drop the connection.
    void gone();

private:
    void readLines();
    void handleLine(const QByteArray& line);
    void disconnected();

    Server& server_;
    QLocalSocket* socket_;
    int number_;
    bool device_ = false;
    bool closed_ = false;
    QString unitId_;
    FrameDecoder decoder_;
};

class Server : public QObject
{
    Q_OBJECT
public:
    Server(Family family, double timeScale, QObject* parent = nullptr);
    ~Server() override;

    bool listen(const QString& socketPath, QString* error);
    bool openTrace(const QString& path, QString* error);
    // Adds the detectors of a scenario (object with "detectors", an array, or
    // one detector object).
    bool loadScenario(const QJsonDocument& scenario, QString* error);

    const Family& family() const { return family_; }
    int scaled(int ms) const;
    void trace(const QString& unit, const char* direction, const char* mode, const QString& text);

    Unit* unit(const QString& id);
    QList<Unit*> units();
    bool plug(const QJsonObject& json, QString* idOrError);
    QByteArray control(const QByteArray& command);

    double timeScale() const { return timeScale_; }

private:
    void newConnection();

    Family family_;
    double timeScale_;
    QLocalServer* localServer_ = nullptr;
    QFile traceFile_;
    QElapsedTimer clock_;
    std::vector<std::unique_ptr<Unit>> units_;
    int nextHandle_ = 1;
    int nextUnit_ = 1;
    friend class Handle;
};

} // namespace vdet
