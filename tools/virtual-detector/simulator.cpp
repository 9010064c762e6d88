/*
 * Simulates detectors for client programs that connect over a local socket and speak a line-based
 * text protocol. Server owns the units and runs control commands; each connection becomes a
 * Handle, which can list units, open one and pass its hex reports through a frame decoder to that
 * Unit. The Unit parses the command, applies configured faults, dispatches it and sends the reply
 * to its open handles as reports. Delayed work runs on Qt timers that check an alive token, mostly
 * with a generation number that changes on attach, detach and restart, so work meant for an
 * earlier connection is dropped. Behaviour comes from a DetectorConfig filled from JSON, and what
 * happens is written to a trace file if one is open.
 */
#include "tools/virtual-detector/simulator.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QJsonDocument>
#include <QLocalServer>
#include <QLocalSocket>
#include <QRandomGenerator>
#include <QTimer>

#include <cmath>

namespace vdet {

namespace {

// The one file id that a SET of FILE_PUT_LPD accepts in bootloader mode; other ids get an error
// answer.
constexpr uint16_t kImageFileId = 11000;
// These two product types are the defaults. A productType of 0 or more in the configuration
// replaces them in both modes.
constexpr uint16_t kApplicationProductType = 35;
constexpr uint16_t kBootloaderProductType = 36;
// Eight bytes that a received image has to start with before restart() leaves the bootloader. The
// three bytes after them, at index 8 to 10, are read as the new software version.
const QByteArray kImageMarker("ZSIMIMG1");

// Accepts hex with or without a 0x prefix, so "0x2A" and "2a" both give 42. Leaves out untouched
// on failure; the ENUM request depends on this, because it ignores the result and treats the
// remaining 0 as "match any".
bool parse_hex_u16(const QString& text, uint16_t& out)
{
    QString digits = text.trimmed();
    if (digits.startsWith(QLatin1String("0x"), Qt::CaseInsensitive))
        digits = digits.mid(2);
    bool ok = false;
    const uint value = digits.toUInt(&ok, 16);
    if (!ok || value > 0xFFFF || digits.isEmpty())
        return false;
    out = static_cast<uint16_t>(value);
    return true;
}

// Needs exactly three decimal parts of 0 to 255: "1.4.20" gives {1, 4, 20}, while "1.4" and
// "1.4.256" are refused.
bool parse_version(const QJsonValue& value, std::array<uint8_t, 3>& out)
{
    const QStringList parts = value.toString().split(QLatin1Char('.'));
    if (parts.size() != 3)
        return false;
    for (int i = 0; i < 3; ++i) {
        bool ok = false;
        const uint part = parts[i].toUInt(&ok);
        if (!ok || part > 255)
            return false;
        out[i] = static_cast<uint8_t>(part);
    }
    return true;
}

QString version_text(const std::array<uint8_t, 3>& v)
{
    return QStringLiteral("%1.%2.%3").arg(v[0]).arg(v[1]).arg(v[2]);
}

// A count knob: a number of times, or true for always (-1), false for never.
bool parse_count(const QJsonValue& value, int& out)
{
    // The callers test for a negative count before they compare tallies, so -1 means no limit and
    // 0 means the effect does not happen.
    if (value.isBool()) {
        out = value.toBool() ? -1 : 0;
        return true;
    }
    if (!value.isDouble())
        return false;
    out = value.toInt();
    return true;
}

// Takes a JSON number or a string, the latter in decimal or with a 0x prefix, so 1056, "1056" and
// "0x420" all mean the same. Other JSON types turn into an empty string and fail the conversion.
bool parse_u32(const QJsonValue& value, uint32_t& out)
{
    if (value.isDouble()) {
        // A double holds each 32-bit value exactly, so the range test and the floor test are
        // enough to refuse negative, too large and fractional numbers before the cast.
        const double d = value.toDouble();
        if (d < 0 || d > 4294967295.0 || std::floor(d) != d)
            return false;
        out = static_cast<uint32_t>(d);
        return true;
    }
    QString text = value.toString().trimmed();
    bool ok = false;
    if (text.startsWith(QLatin1String("0x"), Qt::CaseInsensitive))
        out = text.mid(2).toUInt(&ok, 16);
    else
        out = text.toUInt(&ok, 10);
    return ok;
}

bool parse_mode(const QString& text, int& mode)
{
    // The index of the name becomes the mode number, and matchFault() compares it with the numeric
    // value of Mode. The order here has to stay that of the enum.
    static const char* names[] = {"GET", "SET", "INF", "ERR"};
    for (int i = 0; i < 4; ++i) {
        if (text.compare(QLatin1String(names[i]), Qt::CaseInsensitive) == 0) {
            mode = i;
            return true;
        }
    }
    return false;
}

// Fills one fault rule from JSON. Left-out members give the widest rule: any command, the "silent"
// action, no limit on the number of hits and nothing skipped. On failure the reason goes to error,
// and apply_detector_json() passes it on unchanged.
bool parse_fault(const QJsonObject& json, Fault& fault, QString* error)
{
    const QString command = json.value(QStringLiteral("command")).toString(QStringLiteral("*"));
    uint16_t id = 0;
    if (command == QLatin1String("*")) {
        // A negative command matches any command id in matchFault().
        fault.command = -1;
    } else if (command_id_from_text(command.toStdString(), id)) {
        fault.command = id;
    } else {
        *error = QStringLiteral("unknown command in fault: %1").arg(command);
        return false;
    }
    if (json.contains(QStringLiteral("mode")) &&
        !parse_mode(json.value(QStringLiteral("mode")).toString(), fault.mode)) {
        *error = QStringLiteral("bad fault mode");
        return false;
    }
    static const struct
    {
        const char* name;
        Fault::Action action;
    } actions[] = {{"silent", Fault::SILENT},
                   {"err", Fault::ERR},
                   {"drop", Fault::DROP},
                   {"corrupt", Fault::CORRUPT},
                   {"delay", Fault::DELAY}};
    const QString action = json.value(QStringLiteral("action")).toString(QStringLiteral("silent"));
    bool known = false;
    for (const auto& entry : actions) {
        if (action == QLatin1String(entry.name)) {
            fault.action = entry.action;
            known = true;
        }
    }
    if (!known) {
        *error = QStringLiteral("unknown fault action: %1").arg(action);
        return false;
    }
    fault.times = -1;
    if (json.contains(QStringLiteral("times")) &&
        !parse_count(json.value(QStringLiteral("times")), fault.times)) {
        *error = QStringLiteral("bad fault times");
        return false;
    }
    fault.skip = json.value(QStringLiteral("skip")).toInt(0);
    fault.delayMs = json.value(QStringLiteral("delayMs")).toInt(0);
    return true;
}

// Builds one protocol line of prefix, hex digits and newline: the bytes 02 ff with the prefix "R "
// become "R 02ff". Hex keeps binary data free of newline bytes, which the protocol uses to
// separate messages.
QByteArray hex_line(const char* prefix, const Bytes& bytes)
{
    QByteArray line(prefix);
    line += QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<int>(bytes.size()))
                .toHex();
    line += '\n';
    return line;
}

} // namespace

// Reads the vendor id, the two product ids and the login credentials. The order of productIds
// matters: Unit::productId() uses the first in application mode and the second in bootloader mode.
bool Family::load(const QString& path, QString* error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot read the family file %1").arg(path);
        return false;
    }
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll(), &parseError);
    if (!doc.isObject()) {
        *error = QStringLiteral("the family file %1 is not a JSON object").arg(path);
        return false;
    }
    const QJsonObject root = doc.object();
    const QJsonArray ids = root.value(QStringLiteral("productIds")).toArray();
    if (!parse_hex_u16(root.value(QStringLiteral("vendorId")).toString(), vendorId) ||
        ids.size() != 2 || !parse_hex_u16(ids[0].toString(), productIds[0]) ||
        !parse_hex_u16(ids[1].toString(), productIds[1])) {
        *error = QStringLiteral("the family file %1 lacks vendorId or productIds").arg(path);
        return false;
    }
    const QJsonObject creds = root.value(QStringLiteral("loginCredentials")).toObject();
    // Credentials are keyed by product id, so the two modes can have different ones. Keys that are
    // not a 16-bit hex number are passed over without an error.
    for (auto it = creds.begin(); it != creds.end(); ++it) {
        uint16_t pid = 0;
        if (!parse_hex_u16(it.key(), pid))
            continue;
        const QByteArray bytes = QByteArray::fromHex(it.value().toString().toLatin1());
        credentials[pid] = Bytes(bytes.begin(), bytes.end());
    }
    return true;
}

// Applies the members present in json to c and leaves the others as they are. That lets the same
// function fill a new configuration in Server::plug(), change a live one for CONFIGURE and apply
// afterReset during a restart. An unknown member is an error, so a misspelt knob is reported
// instead of being ignored.
bool apply_detector_json(DetectorConfig& c, const QJsonObject& json, QString* error)
{
    for (auto it = json.begin(); it != json.end(); ++it) {
        const QString key = it.key();
        const QJsonValue v = it.value();
        bool ok = true;
        if (key == QLatin1String("id")) {
            c.id = v.toString();
            // Control commands split the id from the rest at the first space, and trace columns
            // are separated by spaces too, so an id can contain none.
            ok = !c.id.isEmpty() && !c.id.contains(QLatin1Char(' '));
        } else if (key == QLatin1String("model")) {
            static const QStringList models = {QStringLiteral("pro"),
                                               QStringLiteral("max"),
                                               QStringLiteral("engineering-pro"),
                                               QStringLiteral("engineering-max"),
                                               QStringLiteral("field-pro"),
                                               QStringLiteral("field-max"),
                                               QStringLiteral("mismatch-pro"),
                                               QStringLiteral("mismatch-max"),
                                               QStringLiteral("unsupported")};
            c.model = v.toString();
            ok = models.contains(c.model);
            // Naming a model makes featureWords() derive both words from its table again, while
            // setting either word directly switches the table off.
            c.explicitFeatures = false;
        } else if (key == QLatin1String("featureUnlocks")) {
            ok = parse_u32(v, c.featureUnlocks);
            c.explicitFeatures = true;
        } else if (key == QLatin1String("featureMask")) {
            ok = parse_u32(v, c.featureMask);
            c.explicitFeatures = true;
        } else if (key == QLatin1String("mode")) {
            ok = v.toString() == QLatin1String("application") ||
                 v.toString() == QLatin1String("bootloader");
            // Sets the starting mode only. The Unit constructor reads it, so changing it on an
            // existing unit does not switch the mode that unit is in.
            c.startInBootloader = v.toString() == QLatin1String("bootloader");
        } else if (key == QLatin1String("softwareVersion")) {
            ok = parse_version(v, c.softwareVersion);
        } else if (key == QLatin1String("build")) {
            c.build = static_cast<uint16_t>(v.toInt());
            ok = v.isDouble() && v.toInt() >= 0 && v.toInt() <= 0xFFFF;
        } else if (key == QLatin1String("hardwareVersion")) {
            c.hardwareVersion = static_cast<uint8_t>(v.toInt());
            ok = v.isDouble() && v.toInt() >= 0 && v.toInt() <= 255;
        } else if (key == QLatin1String("serial")) {
            const QByteArray raw = QByteArray::fromHex(v.toString().toLatin1());
            // The serial has to be 16 bytes: serialHex() reads that many, and the Unit constructor
            // replaces one of another size.
            ok = raw.size() == 16 && v.toString().size() == 32;
            c.serial = Bytes(raw.begin(), raw.end());
        } else if (key == QLatin1String("userVerificationCode")) {
            ok = parse_u32(v, c.userVerificationCode);
        } else if (key == QLatin1String("productType")) {
            // A negative value, also the result for anything that is not a whole number, makes the
            // answer follow the current mode.
            c.productType = v.toInt(-1);
        } else if (key == QLatin1String("productId")) {
            uint16_t pid = 0;
            ok = v.isNull() || parse_hex_u16(v.toString(), pid);
            // Null returns to the family's ids, which change with the mode. A fixed id stays the
            // same in application and bootloader mode.
            c.productId = v.isNull() ? -1 : pid;
        } else if (key == QLatin1String("answerDelayMs")) {
            c.answerDelayMs = v.toInt();
        } else if (key == QLatin1String("faults")) {
            // The list replaces the earlier rules as a whole, and the new rules start with fresh
            // counters.
            c.faults.clear();
            for (const QJsonValue& entry : v.toArray()) {
                Fault fault;
                if (!parse_fault(entry.toObject(), fault, error))
                    return false;
                c.faults.push_back(fault);
            }
        } else if (key == QLatin1String("login")) {
            const QJsonObject login = v.toObject();
            c.loginHashAlgorithm = login.value(QStringLiteral("hashAlgorithm")).toInt(1);
            c.sessionHashAlgorithm = login.value(QStringLiteral("sessionHashAlgorithm")).toInt(1);
            // The login object is taken as a whole: members it leaves out go back to their
            // defaults instead of keeping earlier values.
            c.rejectLogin = 0;
            if (login.contains(QStringLiteral("reject")))
                ok = parse_count(login.value(QStringLiteral("reject")), c.rejectLogin);
            c.requireLogin = login.value(QStringLiteral("required")).toBool(false);
            c.loginUser = static_cast<uint8_t>(login.value(QStringLiteral("user")).toInt(1));
        } else if (key == QLatin1String("unplugAtOffset")) {
            c.unplugAtOffset = v.isNull() ? -1 : static_cast<qint64>(v.toDouble(-1));
        } else if (key == QLatin1String("replugAfterMs")) {
            c.replugAfterMs = v.isNull() ? -1 : v.toInt(-1);
        } else if (key == QLatin1String("resetWithoutAnswer")) {
            ok = parse_count(v, c.resetWithoutAnswer);
        } else if (key == QLatin1String("resetEffectMs")) {
            c.resetEffectMs = v.toInt(3000);
        } else if (key == QLatin1String("reenumerateDelayMs")) {
            c.reenumerateDelayMs = v.toInt(0);
        } else if (key == QLatin1String("afterReset")) {
            c.afterReset = v.toObject();
            // The id may not change on reset, because Server looks units up by it and open handles
            // remember it instead of a pointer.
            ok = !c.afterReset.contains(QStringLiteral("id"));
        } else if (key == QLatin1String("afterResetNumber")) {
            c.afterResetNumber = v.toInt(1);
        } else if (key == QLatin1String("plugOnReset")) {
            c.plugOnReset = v.toArray();
        } else if (key == QLatin1String("storeUserSettings")) {
            const QJsonObject s = v.toObject();
            c.settingsSupported = s.value(QStringLiteral("supported")).toBool(true);
            c.settingsStatuses.clear();
            for (const QJsonValue& status : s.value(QStringLiteral("statuses")).toArray())
                c.settingsStatuses.push_back(status.toInt());
            // Whether answerVersion is present decides if the answer carries that version or
            // echoes the one in the request.
            c.settingsVersionOverride = s.contains(QStringLiteral("answerVersion"));
            if (c.settingsVersionOverride)
                ok = parse_version(s.value(QStringLiteral("answerVersion")),
                                   c.settingsAnswerVersion);
            c.settingsAnswerVersionTimes = s.value(QStringLiteral("answerVersionTimes")).toInt(-1);
        } else if (key == QLatin1String("ackSmallerOffsetOnce")) {
            const QJsonObject s = v.toObject();
            c.ackSmallerAtOffset =
                static_cast<qint64>(s.value(QStringLiteral("atOffset")).toDouble(-1));
            c.ackSmallerOffset =
                static_cast<qint64>(s.value(QStringLiteral("ackOffset")).toDouble(0));
            // The acknowledged offset may not lie beyond the offset that triggers it. Without
            // atOffset the trigger is -1, so the default ackOffset of 0 is refused as well.
            ok = c.ackSmallerOffset <= c.ackSmallerAtOffset;
        } else if (key == QLatin1String("askAgain")) {
            const QJsonObject s = v.toObject();
            c.askAgainAtOffset =
                static_cast<qint64>(s.value(QStringLiteral("atOffset")).toDouble(-1));
            const QJsonValue times = s.value(QStringLiteral("times"));
            // As with other counts, true means without limit (-1) and false means not at all (0).
            // Here a missing count means once.
            c.askAgainTimes = times.isBool() ? (times.toBool() ? -1 : 0) : times.toInt(1);
            ok = c.askAgainAtOffset >= 0 && c.askAgainTimes >= -1;
        } else if (key == QLatin1String("versionAfterInstall")) {
            // Null removes the override, after which the version is taken from the installed image
            // again.
            c.versionAfterInstallOverride = !v.isNull();
            ok = v.isNull() || parse_version(v, c.versionAfterInstall);
        } else if (key == QLatin1String("openError")) {
            c.openError = v.isNull() ? QString() : v.toString();
            // An empty text means that opening succeeds. Otherwise the text is sent to the client
            // as the reason for the refusal, so just these two names are accepted.
            ok = c.openError.isEmpty() || c.openError == QLatin1String("EACCES") ||
                 c.openError == QLatin1String("EBUSY");
        } else {
            *error = QStringLiteral("unknown detector member: %1").arg(key);
            return false;
        }
        if (!ok) {
            *error = QStringLiteral("bad value for detector member: %1").arg(key);
            return false;
        }
    }
    return true;
}

// ---------------------------------------------------------------- Unit

Unit::Unit(Server& server, DetectorConfig config) : server_(server), config_(std::move(config))
{
    // An MD5 digest is exactly 16 bytes long, so a unit without a configured serial gets one
    // derived from its id. The same id therefore has the same serial in each run.
    if (config_.serial.size() != 16) {
        const QByteArray digest =
            QCryptographicHash::hash(config_.id.toUtf8(), QCryptographicHash::Md5);
        config_.serial = Bytes(digest.begin(), digest.begin() + 16);
    }
    bootloader_ = config_.startInBootloader;
}

// The id can change when bootloader_ does, so a client that looks for a unit after a restart has
// to expect the product id of the new mode. The login credential is also looked up by this value.
uint16_t Unit::productId() const
{
    if (config_.productId >= 0)
        return static_cast<uint16_t>(config_.productId);
    return server_.family().productIds[bootloader_ ? 1 : 0];
}

// Built from the id alone, so the path stays the same across restarts and mode changes. OPENPATH
// compares the requested path with this text.
QString Unit::path() const
{
    return QStringLiteral("/dev/vhidraw-%1").arg(config_.id);
}

QString Unit::serialHex() const
{
    return QString::fromLatin1(
        QByteArray(reinterpret_cast<const char*>(config_.serial.data()), 16).toHex());
}

// Gives the snapshot that the LIST and STATE control commands return.
QJsonObject Unit::state() const
{
    QJsonObject o;
    o[QStringLiteral("id")] = config_.id;
    o[QStringLiteral("attached")] = attached_;
    o[QStringLiteral("mode")] =
        bootloader_ ? QStringLiteral("bootloader") : QStringLiteral("application");
    o[QStringLiteral("productId")] =
        QStringLiteral("0x%1").arg(productId(), 4, 16, QLatin1Char('0'));
    o[QStringLiteral("path")] = path();
    o[QStringLiteral("serial")] = serialHex();
    o[QStringLiteral("softwareVersion")] = version_text(config_.softwareVersion);
    o[QStringLiteral("build")] = config_.build;
    o[QStringLiteral("hardwareVersion")] = config_.hardwareVersion;
    // Converted to double because a 32-bit unsigned value may not fit the int that QJsonValue
    // takes, whereas a double holds it exactly.
    o[QStringLiteral("userVerificationCode")] = static_cast<double>(config_.userVerificationCode);
    o[QStringLiteral("model")] = config_.model;
    o[QStringLiteral("loggedIn")] = loggedIn_;
    o[QStringLiteral("imageBytes")] = static_cast<double>(imageEnd_);
    o[QStringLiteral("resets")] = resetCount_;
    o[QStringLiteral("handles")] = handles_.size();
    o[QStringLiteral("openError")] = config_.openError;
    return o;
}

// Gives the two words of the FEATURE_UNLOCKS answer, either as configured or built from the model.
// The client has to AND them to find the model.
void Unit::featureWords(uint32_t& unlocks, uint32_t& mask) const
{
    if (config_.explicitFeatures) {
        unlocks = config_.featureUnlocks;
        mask = config_.featureMask;
        return;
    }
    static const std::map<QString, uint32_t> bits = {{QStringLiteral("pro"), 0x420},
                                                     {QStringLiteral("max"), 0x840},
                                                     {QStringLiteral("engineering-pro"), 0x520},
                                                     {QStringLiteral("engineering-max"), 0x940},
                                                     {QStringLiteral("field-pro"), 0x620},
                                                     {QStringLiteral("field-max"), 0xA40},
                                                     {QStringLiteral("mismatch-pro"), 0x820},
                                                     {QStringLiteral("mismatch-max"), 0x440},
                                                     {QStringLiteral("unsupported"), 0x000}};
    const auto found = bits.find(config_.model);
    const uint32_t model = found == bits.end() ? 0 : found->second;
    // Both testing bits and a stray high bit are unlocked but masked away
    // unless the model has them, so only the AND of the words names the model.
    unlocks = model | 0x300u | 0x00010000u;
    // For "pro" (0x420) the words are 0x00010720 and 0xFFFEFCFF, and their AND is 0x420 again. For
    // "engineering-pro" (0x520) the mask gains bit 0x100 and becomes 0xFFFEFDFF, so the AND keeps
    // that bit and gives 0x520.
    mask = 0xFFFEFCFFu | (model & 0x300u);
}

// Makes the unit visible to ENUM and OPEN. Does nothing when it is already attached, so a timed
// replug that comes after a manual one has no effect.
void Unit::attach(const QString& reason)
{
    if (attached_)
        return;
    attached_ = true;
    // A new generation makes timers started before this point recognise that they belong to an
    // earlier connection.
    ++generation_;
    encoder_.reset();
    loggedIn_ = false;
    server_.trace(config_.id, "EVT", modeText(),
                  QStringLiteral("attach reason=%1 productId=0x%2 path=%3")
                      .arg(reason)
                      .arg(productId(), 4, 16, QLatin1Char('0'))
                      .arg(path()));
}

// Takes the unit away as if its cable were pulled: login, challenge, pending reset and partial
// image are lost, and each open handle is told. The Unit object stays in the server with its
// configuration and counters, ready for a replug.
void Unit::detach(const QString& reason)
{
    if (!attached_)
        return;
    attached_ = false;
    ++generation_;
    loggedIn_ = false;
    challenge_.clear();
    pendingReset_ = PendingReset();
    // Power is gone: a partly written image does not survive.
    image_.clear();
    imageEnd_ = 0;
    // The list is copied and emptied before the handles are told, so nothing that follows from
    // gone() can change the list being walked, and the unit no longer counts them as open.
    const QList<Handle*> handles = handles_;
    handles_.clear();
    server_.trace(config_.id, "EVT", modeText(), QStringLiteral("detach reason=%1").arg(reason));
    for (Handle* handle : handles)
        handle->gone();
}

// Mode 1 selects the bootloader, 0 the application, and a negative value keeps the mode the unit
// had. The mode is set before attach(), because the product id reported there depends on it.
void Unit::replug(int mode)
{
    if (attached_)
        return;
    if (mode >= 0)
        bootloader_ = mode == 1;
    attach(QStringLiteral("plug"));
}

void Unit::addHandle(Handle* handle)
{
    handles_.append(handle);
}

// Called when a client closes the device or its connection ends. Handles removed earlier by
// detach() or restart() are no longer in the list and are ignored.
void Unit::handleClosed(Handle* handle)
{
    if (!handles_.removeOne(handle))
        return;
    server_.trace(config_.id, "EVT", modeText(),
                  QStringLiteral("close handle=%1").arg(handle->name()));
    // A reset that has been answered takes effect at once when the handle that asked for it
    // closes, without waiting for resetEffectMs. restart() then changes the generation, so the
    // timer started in handleReset() finds nothing left to do.
    if (pendingReset_.active && pendingReset_.handle == handle &&
        pendingReset_.generation == generation_)
        restart(pendingReset_.toBootloader, QStringLiteral("reset-on-close"));
    if (pendingReset_.handle == handle)
        pendingReset_.handle = nullptr;
}

// A broken frame is recorded in the trace and gets no answer, so the client sees silence.
void Unit::badFrame(Handle* handle, FrameDecoder::Problem problem)
{
    server_.trace(config_.id, "H>D", modeText(),
                  QStringLiteral("BadFrame reason=%1 handle=%2")
                      .arg(problem == FrameDecoder::Problem::CRC_MISMATCH
                               ? QStringLiteral("crc")
                               : QStringLiteral("too-long"))
                      .arg(handle->name()));
}

// Returns the rule to apply to this request, or null. With skip 1 and times 2, the first matching
// request passes, the second and third are hit, and later ones pass again.
Fault* Unit::matchFault(const Command& request)
{
    // Every fault counts every request it matches; the first one active hits.
    Fault* hit = nullptr;
    for (Fault& fault : config_.faults) {
        if ((fault.command >= 0 && fault.command != request.id) ||
            (fault.mode >= 0 && fault.mode != static_cast<int>(request.mode)))
            continue;
        ++fault.seen;
        // Here skip is compared with requests seen and times with hits applied. A rule that loses
        // to an earlier one still counts the request as seen but does not use up one of its hits.
        if (!hit && fault.seen > fault.skip && (fault.times < 0 || fault.applied < fault.times))
            hit = &fault;
    }
    if (hit)
        ++hit->applied;
    return hit;
}

// Handles one decoded frame in a fixed order: parse, match a fault, write the trace, then answer.
// The trace line is written before the early returns that follow it, so a request that gets no
// answer can still be found there.
void Unit::hostFrame(Handle* handle, const FrameDecoder::Frame& frame)
{
    if (frame.type != kControlFrameType) {
        server_.trace(config_.id, "H>D", modeText(),
                      QStringLiteral("Frame type=%1 length=%2 handle=%3")
                          .arg(frame.type)
                          .arg(frame.payload.size())
                          .arg(handle->name()));
        return;
    }
    Command request;
    const ParseResult parsed = parse_command(frame.payload, request);
    const std::string name = command_name(request.id);
    QString head =
        name.empty() ? QStringLiteral("Command#%1").arg(request.id) : QString::fromStdString(name);
    if (parsed == ParseResult::TOO_SHORT || parsed == ParseResult::BAD_GROUP) {
        server_.trace(config_.id, "H>D", modeText(),
                      QStringLiteral("BadCommand reason=%1 length=%2 handle=%3")
                          .arg(parsed == ParseResult::TOO_SHORT ? QStringLiteral("short")
                                                                : QStringLiteral("group"))
                          .arg(frame.payload.size())
                          .arg(handle->name()));
        // Without a complete header there is no reliable request to echo in an error, so nothing
        // is sent back.
        return;
    }
    if (request.group != 2)
        head += QStringLiteral(" group=%1").arg(request.group);
    QString text = head + QLatin1Char(' ') + QLatin1String(mode_name(request.mode));
    const std::string fields = describe_fields(request);
    if (!fields.empty())
        text += QLatin1Char(' ') + QString::fromStdString(fields);
    if (parsed == ParseResult::MISSING_BYTES)
        text += QStringLiteral(" missing=1");
    text += QStringLiteral(" seq=%1 handle=%2").arg(frame.sequence).arg(handle->name());

    // Just fully parsed commands are matched, so malformed ones do not use up a fault's counters.
    // INF and ERR commands from the host do count, as they are filtered out further down.
    Fault* fault = parsed == ParseResult::OK ? matchFault(request) : nullptr;
    // Indexed by the numeric value of Fault::Action, so the order has to follow that enum.
    static const char* faultNames[] = {"silent", "err", "drop", "corrupt", "delay"};
    if (fault)
        text += QStringLiteral(" fault=%1").arg(QLatin1String(faultNames[fault->action]));
    server_.trace(config_.id, "H>D", modeText(), text);

    // INF and ERR are answers, and an answer is not answered.
    if (request.mode == Mode::INF || request.mode == Mode::ERR)
        return;
    AnswerOptions options;
    options.extraDelayMs = 0;
    if (parsed != ParseResult::OK) {
        // The command was recognised but its fields were cut short. It is answered with error code
        // 2, unlike the code 1 used for requests that are not supported.
        answerErr(request, 2, options);
        return;
    }
    if (fault) {
        switch (fault->action) {
        case Fault::SILENT:
        case Fault::DROP:
            // Both actions leave the request unanswered and unexecuted. They differ just in the
            // name written to the trace.
            return;
        case Fault::ERR:
            answerErr(request, 1, options);
            return;
        case Fault::CORRUPT:
            options.corrupt = true;
            // Corrupt and delay still run the command, so its effects take place. Only the reply
            // is damaged or late.
            break;
        case Fault::DELAY:
            options.extraDelayMs = fault->delayMs;
            break;
        }
    }
    // These commands have to work without a login, or a unit with requireLogin set could not be
    // logged in to.
    const bool loginCommand = request.id == USER_LOGIN || request.id == USER_LOGIN_SESSION ||
                              request.id == USER_LOGIN_STATUS || request.id == USER_LOGOUT;
    if (config_.requireLogin && !loggedIn_ && !loginCommand) {
        answerErr(request, 0x20, options);
        return;
    }
    dispatch(handle, request, options);
}

// Carries out a valid request. A case that has answered, or handed over to a helper, returns; a
// case that does not support the mode or state breaks out of the switch and gets error code 1 at
// the end. A new command should keep to this, or it would send two answers.
void Unit::dispatch(Handle* handle, const Command& request, const AnswerOptions& options)
{
    Command reply;
    reply.mode = Mode::INF;
    reply.id = request.id;
    // Lays out the fields of the INF form first; the cases then fill in values by name or by
    // position. The helper below ignores a name that the layout does not have.
    field_layout(request.id, Mode::INF, reply.fields);
    auto set = [&reply](const char* name, uint32_t value) {
        for (Field& field : reply.fields)
            if (field.name == name)
                field.value = value;
    };
    const bool get = request.mode == Mode::GET;
    const bool setMode = request.mode == Mode::SET;
    switch (request.id) {
    case PRODUCT_TYPE:
        if (!get)
            break;
        set("productType", config_.productType >= 0
                               ? static_cast<uint32_t>(config_.productType)
                               : (bootloader_ ? kBootloaderProductType : kApplicationProductType));
        set("second", 1);
        answer(reply, options);
        return;
    case SOFTWARE_VERSION:
        // The software version, feature words and user settings are available in application mode
        // only, so a client gets an error for them while the unit is in the bootloader.
        if (!get || bootloader_)
            break;
        set("major", config_.softwareVersion[0]);
        set("minor", config_.softwareVersion[1]);
        set("patch", config_.softwareVersion[2]);
        set("build", config_.build);
        answer(reply, options);
        return;
    case SERIAL_NUMBER:
        if (!get)
            break;
        reply.fields[0].bytes = config_.serial;
        answer(reply, options);
        return;
    case HARDWARE_VERSION:
        if (!get)
            break;
        set("hardwareVersion", config_.hardwareVersion);
        answer(reply, options);
        return;
    case USER_VERIFICATION_CODE:
        if (!get)
            break;
        set("userVerificationCode", config_.userVerificationCode);
        answer(reply, options);
        return;
    case FEATURE_UNLOCKS: {
        if (!get || bootloader_)
            break;
        uint32_t unlocks = 0;
        uint32_t mask = 0;
        featureWords(unlocks, mask);
        set("featureUnlocks", unlocks);
        set("featureMask", mask);
        answer(reply, options);
        return;
    }
    case SOFTWARE_RESET:
    case SOFTWARE_RESET_TO_BOOTLOADER:
        if (!setMode)
            break;
        handleReset(handle, request, request.id == SOFTWARE_RESET_TO_BOOTLOADER, options);
        return;
    case FILE_PUT_LPD:
        if (get && bootloader_) {
            set("fileId", request.value("fileId"));
            set("offset", static_cast<uint32_t>(imageEnd_));
            answer(reply, options);
            return;
        }
        if (!setMode || !bootloader_ || request.value("fileId") != kImageFileId)
            break;
        filePut(request, options);
        return;
    case USER_LOGIN_STATUS:
        if (!get)
            break;
        set("hashAlgorithm", static_cast<uint32_t>(config_.loginHashAlgorithm));
        answer(reply, options);
        return;
    case USER_LOGIN_SESSION: {
        if (!get || request.value("hashAlgorithm") != 1)
            break;
        // Each session request creates a new 16-byte random challenge and replaces the previous
        // one. The size matters, because login() refuses to check a response unless 16 bytes are
        // present.
        challenge_.resize(16);
        for (uint8_t& b : challenge_)
            b = static_cast<uint8_t>(QRandomGenerator::global()->bounded(256));
        set("hashAlgorithm", static_cast<uint32_t>(config_.sessionHashAlgorithm));
        set("user", config_.loginUser);
        reply.fields[2].bytes = challenge_;
        answer(reply, options);
        return;
    }
    case USER_LOGIN:
        if (!setMode)
            break;
        login(request, options);
        return;
    case USER_LOGOUT:
        if (!setMode)
            break;
        loggedIn_ = false;
        set("user", request.value("user"));
        answer(reply, options);
        return;
    case STORE_USER_SETTINGS_RECORD:
        if ((!get && !setMode) || bootloader_)
            break;
        storeUserSettings(request, options);
        return;
    default:
        break;
    }
    answerErr(request, 1, options);
}

// Checks the response to the last challenge. It has to equal the SHA-256 hash of the challenge
// bytes followed by the credential stored for the current product id, and the user and hash
// algorithm have to match as well.
void Unit::login(const Command& request, const AnswerOptions& options)
{
    const auto found = server_.family().credentials.find(productId());
    bool valid = false;
    if (found != server_.family().credentials.end() && challenge_.size() == 16 &&
        request.value("hashAlgorithm") == 1 && request.value("user") == config_.loginUser) {
        QCryptographicHash hash(QCryptographicHash::Sha256);
        hash.addData(reinterpret_cast<const char*>(challenge_.data()),
                     static_cast<int>(challenge_.size()));
        hash.addData(reinterpret_cast<const char*>(found->second.data()),
                     static_cast<int>(found->second.size()));
        const QByteArray digest = hash.result();
        const Bytes expected(digest.begin(), digest.end());
        valid = request.bytes("response") == expected;
    }
    // The challenge is used up whether or not the response was right, so each further attempt
    // needs a new USER_LOGIN_SESSION first.
    challenge_.clear();
    // The knob refuses logins that would have succeeded, and wrong responses do not use it up.
    // With reject set to 2, the first two correct logins fail and the third is accepted.
    if (valid && (config_.rejectLogin < 0 || loginRejections_ < config_.rejectLogin)) {
        ++loginRejections_;
        valid = false;
    }
    if (!valid) {
        answerErr(request, 1, options);
        return;
    }
    loggedIn_ = true;
    Command reply;
    reply.mode = Mode::INF;
    reply.id = USER_LOGIN;
    field_layout(USER_LOGIN, Mode::INF, reply.fields);
    reply.fields[0].value = config_.loginUser;
    reply.fields[1].value = 1;
    answer(reply, options);
}

// Stores a piece of the image and answers with the offset expected next. The client should follow
// that offset and not its own count, because the knobs here can ask for the same piece again or go
// back.
void Unit::filePut(const Command& request, const AnswerOptions& options)
{
    const qint64 offset = request.value("offset");
    const Bytes data = request.bytes("data");
    // The unplug happens once, on the first piece at or beyond the configured offset. That piece
    // is neither stored nor answered, and detach() discards what was received before, so the
    // transfer has to start again from 0.
    if (config_.unplugAtOffset >= 0 && !unplugDone_ && offset >= config_.unplugAtOffset) {
        unplugDone_ = true;
        detach(QStringLiteral("unplug-at-offset"));
        // An interrupted update leaves the unit in the bootloader when it comes back.
        bootloader_ = true;
        if (config_.replugAfterMs >= 0) {
            // The timer belongs to the server and can outlive this unit. Once the unit is
            // destroyed the token has expired, and the callback must not touch its members.
            std::weak_ptr<int> alive = alive_;
            QTimer::singleShot(server_.scaled(config_.replugAfterMs), &server_, [this, alive] {
                if (!alive.expired())
                    attach(QStringLiteral("replug"));
            });
        }
        return;
    }
    // By default the answer names the end of the data so far. A piece that would leave a gap is
    // not stored: with 1000 bytes received, a piece at 1200 is answered with 1000.
    qint64 next = imageEnd_;
    const bool askAgain = offset == config_.askAgainAtOffset &&
                          (config_.askAgainTimes < 0 || askedAgain_ < config_.askAgainTimes);
    if (askAgain) {
        ++askedAgain_;
        // Asking again leaves the image as it was and returns the same offset. This branch comes
        // first, so a repeated request for offset 0 does not clear the image.
        next = offset;
    } else if (offset == 0) {
        image_.clear();
        imageEnd_ = 0;
    }
    if (offset <= imageEnd_ && !askAgain) {
        const qint64 end = offset + static_cast<qint64>(data.size());
        if (static_cast<qint64>(image_.size()) < end)
            image_.resize(static_cast<std::size_t>(end));
        std::copy(data.begin(), data.end(), image_.begin() + offset);
        // Rewriting an earlier part does not shorten the image. With 1000 bytes received, 200
        // bytes at offset 500 leave imageEnd_ at 1000, while the answer names 700 as the next
        // offset.
        imageEnd_ = std::max(imageEnd_, end);
        next = end;
    }
    if (config_.ackSmallerAtOffset >= 0 && !ackSmallerDone_ &&
        offset == config_.ackSmallerAtOffset) {
        // Happens once, after the data has been stored. The client is sent back to a smaller
        // offset, and what it then sends again overwrites the same bytes.
        ackSmallerDone_ = true;
        next = config_.ackSmallerOffset;
    }
    Command reply;
    reply.mode = Mode::INF;
    reply.id = FILE_PUT_LPD;
    field_layout(FILE_PUT_LPD, Mode::INF, reply.fields);
    reply.fields[0].value = kImageFileId;
    reply.fields[1].value = static_cast<uint32_t>(next);
    answer(reply, options);
}

// Answers a GET or SET of the user settings record with a version, a supported flag and a status.
// The version is the one in the request unless an override still has answers left.
void Unit::storeUserSettings(const Command& request, const AnswerOptions& options)
{
    Command reply;
    reply.mode = Mode::INF;
    reply.id = STORE_USER_SETTINGS_RECORD;
    field_layout(STORE_USER_SETTINGS_RECORD, Mode::INF, reply.fields);
    std::array<uint8_t, 3> version{{static_cast<uint8_t>(request.value("major")),
                                    static_cast<uint8_t>(request.value("minor")),
                                    static_cast<uint8_t>(request.value("patch"))}};
    if (config_.settingsVersionOverride &&
        (config_.settingsAnswerVersionTimes < 0 ||
         settingsVersionAnswers_ < config_.settingsAnswerVersionTimes)) {
        ++settingsVersionAnswers_;
        version = config_.settingsAnswerVersion;
    }
    int status = 0;
    if (!config_.settingsStatuses.empty()) {
        // A list of statuses is played in order and its last entry repeats: [0, 1, 2] gives 0, 1,
        // 2, 2 and so on. The position is the number of settings answers so far, whether they were
        // to a GET or a SET.
        const std::size_t index = std::min<std::size_t>(static_cast<std::size_t>(settingsAnswers_),
                                                        config_.settingsStatuses.size() - 1);
        status = config_.settingsStatuses[index];
    } else if (request.mode == Mode::SET) {
        // Without a list, a SET answers 1 and later GETs answer 2. A GET before the first SET
        // answers 0.
        settingsSetSeen_ = true;
        status = 1;
    } else {
        status = settingsSetSeen_ ? 2 : 0;
    }
    ++settingsAnswers_;
    reply.fields[0].value = version[0];
    reply.fields[1].value = version[1];
    reply.fields[2].value = version[2];
    reply.fields[3].value = config_.settingsSupported ? 1 : 0;
    reply.fields[4].value = static_cast<uint32_t>(status);
    answer(reply, options);
}

// Starts a reset in one of two ways. Either the unit restarts without an answer, or it answers
// first and restarts when the delay has passed or the asking handle closes, whichever comes first.
void Unit::handleReset(Handle* handle, const Command& request, bool toBootloader,
                       const AnswerOptions& options)
{
    Q_UNUSED(request);
    if (config_.resetWithoutAnswer < 0 || unansweredResets_ < config_.resetWithoutAnswer) {
        ++unansweredResets_;
        const uint64_t generation = generation_;
        std::weak_ptr<int> alive = alive_;
        // Deferred so that the frame being handled finishes before the
        // connection goes away.
        QTimer::singleShot(0, &server_, [this, alive, generation, toBootloader] {
            if (!alive.expired() && generation == generation_)
                restart(toBootloader, QStringLiteral("reset-unanswered"));
        });
        return;
    }
    Command reply;
    reply.mode = Mode::INF;
    reply.id = request.id;
    answer(reply, options);
    // Remembers who asked, so that handleClosed() can bring the restart forward.
    pendingReset_.active = true;
    pendingReset_.toBootloader = toBootloader;
    pendingReset_.handle = handle;
    pendingReset_.generation = generation_;
    const uint64_t generation = generation_;
    std::weak_ptr<int> alive = alive_;
    QTimer::singleShot(
        server_.scaled(config_.resetEffectMs + config_.answerDelayMs + options.extraDelayMs),
        &server_, [this, alive, generation] {
            if (alive.expired() || generation != generation_ || !pendingReset_.active)
                return;
            // The target mode is read when the timer fires, so a second reset request made during
            // the wait can still change it.
            restart(pendingReset_.toBootloader, QStringLiteral("reset-after-delay"));
        });
}

// Performs the restart: chooses the new mode, installs a complete image, drops the open handles,
// applies the changes planned for this reset and attaches again. Clients have to look for the unit
// and open it anew.
void Unit::restart(bool toBootloader, const QString& reason)
{
    // Taken before the mode changes, because the trace line below reports both the old and the new
    // mode.
    const char* from = modeText();
    QString installed;
    if (toBootloader) {
        bootloader_ = true;
    } else if (bootloader_) {
        // The bootloader is left only when the image holds the 8-byte marker and the 3 version
        // bytes, 11 bytes in all. Otherwise a reset to the application ends in the bootloader
        // again, and the trace says installed=none if some data had arrived.
        const bool marked = image_.size() >= 11 &&
                            std::equal(kImageMarker.begin(), kImageMarker.end(), image_.begin());
        if (marked) {
            bootloader_ = false;
            if (config_.versionAfterInstallOverride)
                config_.softwareVersion = config_.versionAfterInstall;
            else
                config_.softwareVersion = {{image_[8], image_[9], image_[10]}};
            installed = QStringLiteral(" installed=%1").arg(version_text(config_.softwareVersion));
        } else if (imageEnd_ > 0) {
            installed = QStringLiteral(" installed=none");
        }
    } else {
        bootloader_ = false;
    }
    // The image does not outlast a restart, so a later reset cannot install it a second time.
    image_.clear();
    imageEnd_ = 0;
    ++resetCount_;
    pendingReset_ = PendingReset();
    const bool wasAttached = attached_;
    // Detach under the old identity, so handles see the old unit vanish.
    attached_ = false;
    ++generation_;
    loggedIn_ = false;
    challenge_.clear();
    const QList<Handle*> handles = handles_;
    handles_.clear();
    server_.trace(
        config_.id, "EVT", modeText(),
        QStringLiteral("restart from=%1 reason=%2%3").arg(QLatin1String(from), reason, installed));
    for (Handle* handle : handles)
        handle->gone();
    // Compared for equality, so the planned changes are made on one particular reset. They come
    // before attach(), so the unit already has its new settings when it reappears.
    if (resetCount_ == config_.afterResetNumber) {
        QString error;
        if (!config_.afterReset.isEmpty() &&
            !apply_detector_json(config_, config_.afterReset, &error))
            server_.trace(config_.id, "EVT", modeText(),
                          QStringLiteral("error afterReset %1").arg(error));
        for (const QJsonValue& extra : config_.plugOnReset) {
            QString result;
            // Server keeps its units through unique pointers, so adding one here does not move the
            // unit that is running this code. A failure to plug is not reported.
            server_.plug(extra.toObject(), &result);
        }
    }
    // A unit that was not attached before the restart stays detached.
    if (!wasAttached)
        return;
    if (config_.reenumerateDelayMs <= 0) {
        attach(QStringLiteral("restart"));
        return;
    }
    // During this wait the unit is absent from ENUM. If it is attached or detached by a control
    // command meanwhile, the generation differs and this attach is skipped.
    std::weak_ptr<int> alive = alive_;
    const uint64_t generation = generation_;
    QTimer::singleShot(server_.scaled(config_.reenumerateDelayMs), &server_,
                       [this, alive, generation] {
                           if (!alive.expired() && generation == generation_)
                               attach(QStringLiteral("restart"));
                       });
}

void Unit::answerErr(const Command& request, uint8_t code, const AnswerOptions& options)
{
    // Copying the request keeps its id and fields, so the client can tell which request the error
    // belongs to.
    Command reply = request;
    reply.mode = Mode::ERR;
    reply.errorCode = code;
    reply.errorMode = request.mode;
    // Echo the fields of the request, without the bulk of any data.
    for (Field& field : reply.fields) {
        if (field.kind == FieldKind::LPD8 || field.kind == FieldKind::LPD16) {
            field.bytes.clear();
            field.value = 0;
        }
    }
    answer(reply, options);
}

// Sends a reply at once or after the configured delay plus that of a fault. The delays are added
// in simulated milliseconds and scaled as one sum.
void Unit::answer(const Command& reply, const AnswerOptions& options)
{
    const int delay = config_.answerDelayMs + options.extraDelayMs;
    if (delay <= 0) {
        sendNow(reply, options.corrupt);
        return;
    }
    std::weak_ptr<int> alive = alive_;
    const uint64_t generation = generation_;
    const bool corrupt = options.corrupt;
    QTimer::singleShot(server_.scaled(delay), &server_, [this, alive, generation, reply, corrupt] {
        // A delayed answer is lost if the unit detaches or restarts first, even when it has
        // attached again by then.
        if (!alive.expired() && generation == generation_)
            sendNow(reply, corrupt);
    });
}

// Encodes a reply and writes its reports to the handles open on this unit, not just to the one
// that asked. Clients sharing a unit therefore see each other's answers.
void Unit::sendNow(const Command& reply, bool corrupt)
{
    if (!attached_)
        return;
    const std::string name = command_name(reply.id);
    QString text =
        (name.empty() ? QStringLiteral("Command#%1").arg(reply.id) : QString::fromStdString(name)) +
        QLatin1Char(' ') + QLatin1String(mode_name(reply.mode));
    const std::string fields = describe_fields(reply);
    if (!fields.empty())
        text += QLatin1Char(' ') + QString::fromStdString(fields);
    const Bytes payload = serialise_command(reply);
    // The frame is encoded when it is sent, not when the answer was prepared, so the one encoder
    // of the unit handles frames in the order in which they go out.
    const Bytes frame = encoder_.encode(kControlFrameType, payload, corrupt);
    text += QStringLiteral(" seq=%1").arg(frame[1]);
    if (corrupt)
        text += QStringLiteral(" fault=corrupt");
    server_.trace(config_.id, "D>H", modeText(), text);
    const std::vector<Bytes> reports = split_into_reports(frame);
    for (Handle* handle : handles_)
        for (const Bytes& report : reports)
            handle->sendReport(report);
}

// ---------------------------------------------------------------- Handle

Handle::Handle(Server& server, QLocalSocket* socket, int number)
    : QObject(&server), server_(server), socket_(socket), number_(number)
{
    // The socket becomes a child of the handle and is deleted with it, while the handle is a child
    // of the server.
    socket_->setParent(this);
    connect(socket_, &QLocalSocket::readyRead, this, &Handle::readLines);
    connect(socket_, &QLocalSocket::disconnected, this, &Handle::disconnected);
}

Handle::~Handle()
{
    // The socket is destroyed after this destructor body, as a child. Cutting the connection first
    // keeps its disconnected signal from reaching a handle that is already partly gone.
    socket_->disconnect(this);
}

void Handle::sendLine(const QByteArray& line)
{
    if (closed_)
        return;
    socket_->write(line);
    socket_->flush();
}

void Handle::sendReport(const Bytes& report)
{
    sendLine(hex_line("R ", report));
}

// Tells the client that its unit has vanished and ends the connection. The line has to be sent
// before closed_ is set, since sendLine() writes nothing afterwards.
void Handle::gone()
{
    if (closed_)
        return;
    sendLine("GONE\n");
    closed_ = true;
    // Cleared before the socket disconnects, so that disconnected() does not report a close to a
    // unit that has already dropped this handle.
    device_ = false;
    socket_->disconnectFromServer();
}

void Handle::readLines()
{
    // A line that has arrived in part stays in the socket until the rest follows. closed_ is
    // tested before each line, because handling one may end the connection.
    while (!closed_ && socket_->canReadLine())
        handleLine(socket_->readLine().trimmed());
}

void Handle::disconnected()
{
    if (device_) {
        device_ = false;
        // The unit is looked up by id each time, as it may have been removed since the device was
        // opened.
        if (Unit* unit = server_.unit(unitId_))
            unit->handleClosed(this);
    }
    closed_ = true;
    // This runs inside a signal of the handle's own child socket, so deletion has to wait for the
    // event loop.
    deleteLater();
}

// Interprets one line according to the state of the connection. While a device is open, W and
// CLOSE are acted on and other lines are ignored without a reply; otherwise ENUM, OPEN, OPENPATH
// and CTL are available. After a CLOSE the same connection can open a device again.
void Handle::handleLine(const QByteArray& line)
{
    const int space = line.indexOf(' ');
    const QByteArray verb = space < 0 ? line : line.left(space);
    const QByteArray rest = space < 0 ? QByteArray() : line.mid(space + 1);
    if (device_) {
        Unit* unit = server_.unit(unitId_);
        if (verb == "W" && unit) {
            const QByteArray report = QByteArray::fromHex(rest);
            decoder_.feed(
                reinterpret_cast<const uint8_t*>(report.constData()),
                static_cast<std::size_t>(report.size()),
                [this, unit](const FrameDecoder::Frame& frame) {
                    // One report may complete a frame whose handling detaches the unit and closes
                    // this handle. Frames decoded after that are not passed on.
                    if (!closed_)
                        unit->hostFrame(this, frame);
                },
                [this, unit](FrameDecoder::Problem problem, const FrameDecoder::Frame&) {
                    if (!closed_)
                        unit->badFrame(this, problem);
                });
        } else if (verb == "CLOSE") {
            device_ = false;
            if (unit)
                unit->handleClosed(this);
            sendLine("BYE\n");
        }
        return;
    }
    if (verb == "ENUM") {
        const QList<QByteArray> args = rest.split(' ');
        uint16_t vid = 0;
        uint16_t pid = 0;
        if (args.size() >= 2) {
            // The results are ignored on purpose of the wildcard: an id that is missing, 0 or
            // unreadable stays 0 and matches any unit.
            parse_hex_u16(QString::fromLatin1(args[0]), vid);
            parse_hex_u16(QString::fromLatin1(args[1]), pid);
        }
        QByteArray out;
        for (Unit* unit : server_.units()) {
            if (!unit->attached() || (vid != 0 && vid != server_.family().vendorId) ||
                (pid != 0 && pid != unit->productId()))
                continue;
            out += QStringLiteral("DEV %1 %2 0100 %3 %4\n")
                       .arg(server_.family().vendorId, 4, 16, QLatin1Char('0'))
                       .arg(unit->productId(), 4, 16, QLatin1Char('0'))
                       .arg(unit->path(), unit->serialHex())
                       .toLatin1();
        }
        out += "END\n";
        sendLine(out);
    } else if (verb == "OPEN" || verb == "OPENPATH") {
        const QList<QByteArray> args = rest.split(' ');
        Unit* chosen = nullptr;
        for (Unit* unit : server_.units()) {
            if (!unit->attached())
                continue;
            // OPENPATH needs the exact path. OPEN takes the first attached unit with the given
            // vendor and product id, and also compares the serial if a third argument is given.
            if (verb == "OPENPATH") {
                if (QString::fromLatin1(rest) == unit->path())
                    chosen = unit;
            } else {
                uint16_t vid = 0;
                uint16_t pid = 0;
                if (args.size() < 2 || !parse_hex_u16(QString::fromLatin1(args[0]), vid) ||
                    !parse_hex_u16(QString::fromLatin1(args[1]), pid))
                    break;
                if (vid == server_.family().vendorId && pid == unit->productId() &&
                    (args.size() < 3 || QString::fromLatin1(args[2]) == unit->serialHex()))
                    chosen = unit;
            }
            if (chosen)
                break;
        }
        if (!chosen) {
            sendLine("FAIL ENOENT\n");
            return;
        }
        // A node without access for this user, or held by another program.
        const QString refusal = chosen->config().openError;
        if (!refusal.isEmpty()) {
            server_.trace(chosen->id(), "EVT", chosen->inBootloader() ? "boot" : "app",
                          QStringLiteral("open-refused error=%1").arg(refusal));
            sendLine(QStringLiteral("FAIL %1 %2\n").arg(refusal, chosen->path()).toLatin1());
            return;
        }
        // From here on, lines on this connection are read as device traffic, and the unit sends
        // its reports to this handle.
        device_ = true;
        unitId_ = chosen->id();
        chosen->addHandle(this);
        server_.trace(chosen->id(), "EVT", chosen->inBootloader() ? "boot" : "app",
                      QStringLiteral("open handle=%1").arg(name()));
        sendLine(QStringLiteral("OK %1 %2 0100 %3 %4\n")
                     .arg(server_.family().vendorId, 4, 16, QLatin1Char('0'))
                     .arg(chosen->productId(), 4, 16, QLatin1Char('0'))
                     .arg(chosen->path(), chosen->serialHex())
                     .toLatin1());
    } else if (verb == "CTL") {
        // The control reply has to be a single line, because the newline added here marks its end.
        sendLine(server_.control(rest) + '\n');
    } else {
        sendLine("ERR unknown request\n");
    }
}

// ---------------------------------------------------------------- Server

Server::Server(Family family, double timeScale, QObject* parent)
    : QObject(parent), family_(std::move(family)), timeScale_(timeScale)
{
    // Trace times count from this moment.
    clock_.start();
}

Server::~Server()
{
    // Handles go first: they look units up while closing.
    qDeleteAll(findChildren<Handle*>());
    units_.clear();
}

// Converts simulated milliseconds into real ones. With a time scale of 0.1, a delay of 3000 takes
// 300 ms; zero and negative delays give 0.
int Server::scaled(int ms) const
{
    if (ms <= 0)
        return 0;
    return static_cast<int>(std::lround(ms * timeScale_));
}

bool Server::listen(const QString& socketPath, QString* error)
{
    localServer_ = new QLocalServer(this);
    // Removes a socket file left by a process that did not shut down properly, which would
    // otherwise make listen() fail on Unix.
    QLocalServer::removeServer(socketPath);
    if (!localServer_->listen(socketPath)) {
        *error = localServer_->errorString();
        return false;
    }
    connect(localServer_, &QLocalServer::newConnection, this, &Server::newConnection);
    return true;
}

bool Server::openTrace(const QString& path, QString* error)
{
    traceFile_.setFileName(path);
    if (!traceFile_.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text)) {
        *error = traceFile_.errorString();
        return false;
    }
    return true;
}

// Writes one line with the time in milliseconds, the unit, the direction, the mode and the text.
// Does nothing when no trace file is open, so callers need not check.
void Server::trace(const QString& unit, const char* direction, const char* mode,
                   const QString& text)
{
    if (!traceFile_.isOpen())
        return;
    const double ms = static_cast<double>(clock_.nsecsElapsed()) / 1e6;
    const QString line = QStringLiteral("%1 %2 %3 %4 %5\n")
                             .arg(ms, 0, 'f', 3)
                             .arg(unit, QLatin1String(direction), QLatin1String(mode), text);
    traceFile_.write(line.toUtf8());
    // Flushed after each line, so another process can follow the trace while the simulator runs.
    traceFile_.flush();
}

// Returns null for an unknown id. Detached units are found too, which is what allows REPLUG to
// reach them.
Unit* Server::unit(const QString& id)
{
    for (auto& unit : units_)
        if (unit->id() == id)
            return unit.get();
    return nullptr;
}

QList<Unit*> Server::units()
{
    QList<Unit*> list;
    for (auto& unit : units_)
        list.append(unit.get());
    return list;
}

// Creates a unit from JSON and attaches it. idOrError receives the id on success and the reason on
// failure. The configuration is built in a local object, so a bad member leaves no half-made unit
// behind.
bool Server::plug(const QJsonObject& json, QString* idOrError)
{
    DetectorConfig config;
    if (!apply_detector_json(config, json, idOrError))
        return false;
    if (config.id.isEmpty()) {
        do
            config.id = QStringLiteral("d%1").arg(nextUnit_++);
        while (unit(config.id));
    }
    if (unit(config.id)) {
        *idOrError = QStringLiteral("detector %1 exists").arg(config.id);
        return false;
    }
    units_.push_back(std::make_unique<Unit>(*this, config));
    units_.back()->attach(QStringLiteral("plug"));
    *idOrError = config.id;
    return true;
}

// Accepts an array of detectors, an object with a "detectors" array, or one detector object by
// itself. An empty object plugs nothing and succeeds. Loading stops at the first detector that
// fails, and those before it stay plugged.
bool Server::loadScenario(const QJsonDocument& scenario, QString* error)
{
    QJsonArray detectors;
    if (scenario.isArray()) {
        detectors = scenario.array();
    } else if (scenario.object().contains(QStringLiteral("detectors"))) {
        detectors = scenario.object().value(QStringLiteral("detectors")).toArray();
    } else if (!scenario.object().isEmpty()) {
        detectors.append(scenario.object());
    }
    for (const QJsonValue& detector : detectors) {
        QString result;
        if (!plug(detector.toObject(), &result)) {
            *error = result;
            return false;
        }
    }
    return true;
}

// Runs one control command and returns its reply, which starts with OK or ERR. Most commands have
// the form verb, id, tail; the ones handled before the id lookup need no existing unit.
QByteArray Server::control(const QByteArray& command)
{
    const int space = command.indexOf(' ');
    const QByteArray verb = space < 0 ? command : command.left(space);
    const QByteArray rest = space < 0 ? QByteArray() : command.mid(space + 1).trimmed();
    const int space2 = rest.indexOf(' ');
    const QString id = QString::fromUtf8(space2 < 0 ? rest : rest.left(space2));
    const QByteArray tail = space2 < 0 ? QByteArray() : rest.mid(space2 + 1).trimmed();
    auto json = [](const QByteArray& text, QJsonObject& out) {
        const QJsonDocument doc = QJsonDocument::fromJson(text);
        out = doc.object();
        return doc.isObject();
    };
    if (verb == "PING")
        return "OK";
    if (verb == "QUIT") {
        // Deferred to the event loop, so the OK is written to the client before the application
        // quits.
        QTimer::singleShot(0, qApp, &QCoreApplication::quit);
        return "OK";
    }
    if (verb == "LIST") {
        QJsonArray list;
        for (Unit* u : units())
            list.append(u->state());
        // Compact JSON contains no line breaks, which keeps the reply on one line.
        return "OK " + QJsonDocument(list).toJson(QJsonDocument::Compact);
    }
    if (verb == "PLUG") {
        QJsonObject object;
        // Parses everything after the verb, because the JSON may itself contain spaces and would
        // be cut by the split into id and tail.
        if (!json(rest, object))
            return "ERR bad JSON";
        QString result;
        if (!plug(object, &result))
            return "ERR " + result.toUtf8();
        return "OK " + result.toUtf8();
    }
    if (verb == "MARK") {
        trace(QStringLiteral("-"), "EVT", "-",
              QStringLiteral("mark %1").arg(QString::fromUtf8(rest)));
        return "OK";
    }
    Unit* target = unit(id);
    if (!target)
        return "ERR no detector " + id.toUtf8();
    if (verb == "STATE")
        return "OK " + QJsonDocument(target->state()).toJson(QJsonDocument::Compact);
    if (verb == "UNPLUG") {
        target->detach(QStringLiteral("unplug"));
        return "OK";
    }
    if (verb == "REPLUG") {
        // An empty tail keeps the mode the unit had, and any other word than the two mode names is
        // refused.
        const int mode = tail == "bootloader" ? 1 : tail == "application" ? 0 : -1;
        if (!tail.isEmpty() && mode < 0)
            return "ERR mode must be application or bootloader";
        target->replug(mode);
        return "OK";
    }
    if (verb == "CONFIGURE") {
        QJsonObject object;
        if (!json(tail, object))
            return "ERR bad JSON";
        if (object.contains(QStringLiteral("id")))
            return "ERR id cannot change";
        QString error;
        // Works on the live configuration without a restart, so later requests see the new values.
        // Counters kept in the unit itself, such as the number of rejected logins, go on from
        // where they were.
        if (!apply_detector_json(target->config(), object, &error))
            return "ERR " + error.toUtf8();
        return "OK";
    }
    if (verb == "REMOVE" || verb == "REPLACE") {
        QJsonObject object;
        // The JSON is parsed before the old unit is touched, so text that is not an object leaves
        // that unit in place.
        if (verb == "REPLACE" && !json(tail, object))
            return "ERR bad JSON";
        // Detaching first tells the open handles that the device is gone while the unit still
        // exists.
        target->detach(QStringLiteral("unplug"));
        for (auto it = units_.begin(); it != units_.end(); ++it) {
            if (it->get() == target) {
                // Destroys the unit. It has to leave the list before plug() is called below, or a
                // replacement with the same id would be refused as a duplicate.
                units_.erase(it);
                break;
            }
        }
        if (verb == "REMOVE")
            return "OK";
        // The replacement takes over the old id unless it names its own. Nothing else is carried
        // over: it starts from the default configuration with new counters.
        if (!object.contains(QStringLiteral("id")))
            object[QStringLiteral("id")] = id;
        QString result;
        if (!plug(object, &result))
            return "ERR " + result.toUtf8();
        return "OK " + result.toUtf8();
    }
    return "ERR unknown command";
}

void Server::newConnection()
{
    // One signal may stand for several waiting connections, so the loop takes all of them. Each
    // handle is owned by the server and deletes itself when its socket disconnects.
    while (QLocalSocket* socket = localServer_->nextPendingConnection())
        new Handle(*this, socket, nextHandle_++);
}

} // namespace vdet
