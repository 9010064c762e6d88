// A simulated detector's configuration: the device-family file and the
// detector members of scenario files and control commands.
#pragma once

#include "tools/virtual-detector/peer/protocol.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <array>
#include <map>
#include <vector>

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
        HOLD,    // answered right after the next answer, which overtakes it
        UNPLUG,  // the detector vanishes without answering
        RESTART, // the detector restarts on its own without answering, in its mode
        REPEAT,  // answered, and the answer's reports reach the host twice
    };
    int command = -1; // command id it applies to; -1 any
    int mode = -1;    // request mode it applies to; -1 any
    Action action = SILENT;
    int times = -1;  // how many matches it hits; -1 always
    int skip = 0;    // matches let through before it starts
    int delayMs = 0; // DELAY only
    // UNPLUG only: -2 stays away, -1 comes back in its mode, 0 in its
    // application, 1 in its bootloader, replugAfterMs later.
    int replugMode = -2;
    int replugAfterMs = 0;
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
    // The image length a careful bootloader knows to expect; an image of
    // another length is not started. -1: any length is started.
    qint64 expectedImageBytes = -1;
    bool versionAfterInstallOverride = false;
    std::array<uint8_t, 3> versionAfterInstall{{0, 0, 0}};
    QString openError; // "EACCES" or "EBUSY": opens are refused so; empty: they succeed
};

// Applies the members present in json onto config; false with a message on a
// malformed member (config may be partly changed then).
bool apply_detector_json(DetectorConfig& config, const QJsonObject& json, QString* error);

// "0x3a7c" or "3a7c"; false unless it is a 16-bit hexadecimal number.
bool parse_hex_u16(const QString& text, uint16_t& out);
// "major.minor.patch".
QString version_text(const std::array<uint8_t, 3>& v);
// The name of a fault action in the configuration and the trace ("silent").
const char* fault_action_name(Fault::Action action);

} // namespace vdet
