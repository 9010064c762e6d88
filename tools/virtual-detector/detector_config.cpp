/*
 * Turns JSON into the settings of a virtual detector. Family::load() reads the USB ids and login
 * credentials from a file, while apply_detector_json() lays the members of an object over an
 * existing configuration and leaves absent ones as they were. The small parsers above them report
 * failure by returning false, and the two entry points turn that into a message through `error`,
 * which must point to a string. Values are stored as they are parsed, so a failed call can leave
 * its target partly changed.
 */
#include "tools/virtual-detector/detector_config.h"

#include <QFile>
#include <QJsonDocument>
#include <QStringList>

#include <cmath>

namespace vdet {

// The prefix is optional: "0x1F40" and "1f40" both give 8000. "12345" is refused because it
// exceeds 16 bits, and so is a bare "0x". `out` is written only on success.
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

// The reverse of parse_version(): {2, 2, 0} gives "2.2.0".
QString version_text(const std::array<uint8_t, 3>& v)
{
    return QStringLiteral("%1.%2.%3").arg(v[0]).arg(v[1]).arg(v[2]);
}

namespace {

// Used in both directions, by fault_action_name() and parse_fault(). An action without a row here
// prints as "?" and cannot be requested from JSON.
const struct
{
    const char* name;
    Fault::Action action;
} kFaultActions[] = {
    {"silent", Fault::SILENT},   {"err", Fault::ERR},     {"drop", Fault::DROP},
    {"corrupt", Fault::CORRUPT}, {"delay", Fault::DELAY}, {"unplug", Fault::UNPLUG},
    {"restart", Fault::RESTART}, {"hold", Fault::HOLD},   {"repeat", Fault::REPEAT},
};

} // namespace

const char* fault_action_name(Fault::Action action)
{
    for (const auto& entry : kFaultActions) {
        if (entry.action == action)
            return entry.name;
    }
    return "?";
}

namespace {

// Needs exactly three decimal parts of 0 to 255. Parts are stored as they are read, so "2.300.1"
// fails after out[0] has already become 2.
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

// A count knob: a number of times, or true for always (-1), false for never.
bool parse_count(const QJsonValue& value, int& out)
{
    if (value.isBool()) {
        out = value.toBool() ? -1 : 0;
        return true;
    }
    if (!value.isDouble())
        return false;
    // toInt() gives 0 for a number that is not whole, so 1.5 counts as never.
    out = value.toInt();
    return true;
}

// Takes a JSON number or text, where text may be decimal or have a 0x prefix: "10" gives 10 and
// "0x10" gives 16. Text that cannot be read returns false but still sets `out` to 0.
bool parse_u32(const QJsonValue& value, uint32_t& out)
{
    if (value.isDouble()) {
        const double d = value.toDouble();
        // JSON numbers arrive as doubles. The range is checked before the cast because converting
        // an out-of-range double to an integer is undefined, and fractions are refused rather than
        // cut off.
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

// The position in the list is the mode's number, GET 0 to ERR 3, so the order must not change.
// Case is ignored, and `mode` is untouched when nothing matches.
bool parse_mode(const QString& text, int& mode)
{
    static const char* names[] = {"GET", "SET", "INF", "ERR"};
    for (int i = 0; i < 4; ++i) {
        if (text.compare(QLatin1String(names[i]), Qt::CaseInsensitive) == 0) {
            mode = i;
            return true;
        }
    }
    return false;
}

// Expects a freshly made Fault, since an absent "mode" or "replug" leaves the field at its
// default. An empty object is valid: it means every command, the action "silent" and no limit on
// the number of times.
bool parse_fault(const QJsonObject& json, Fault& fault, QString* error)
{
    const QString command = json.value(QStringLiteral("command")).toString(QStringLiteral("*"));
    uint16_t id = 0;
    if (command == QLatin1String("*")) {
        // -1 stands for the wildcard and lies outside the range of the uint16_t command ids.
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
    const QString action = json.value(QStringLiteral("action")).toString(QStringLiteral("silent"));
    bool known = false;
    for (const auto& entry : kFaultActions) {
        if (action == QLatin1String(entry.name)) {
            fault.action = entry.action;
            known = true;
        }
    }
    if (!known) {
        *error = QStringLiteral("unknown fault action: %1").arg(action);
        return false;
    }
    // Set first, so that a fault without "times" keeps happening; parse_count() overwrites it if
    // the member is present.
    fault.times = -1;
    if (json.contains(QStringLiteral("times")) &&
        !parse_count(json.value(QStringLiteral("times")), fault.times)) {
        *error = QStringLiteral("bad fault times");
        return false;
    }
    fault.skip = json.value(QStringLiteral("skip")).toInt(0);
    fault.delayMs = json.value(QStringLiteral("delayMs")).toInt(0);
    // "same" is stored as -1, "application" as 0 and "bootloader" as 1; any other text is an
    // error.
    if (json.contains(QStringLiteral("replug"))) {
        const QString replug = json.value(QStringLiteral("replug")).toString();
        if (replug == QLatin1String("same")) {
            fault.replugMode = -1;
        } else if (replug == QLatin1String("application")) {
            fault.replugMode = 0;
        } else if (replug == QLatin1String("bootloader")) {
            fault.replugMode = 1;
        } else {
            *error = QStringLiteral("bad fault replug: %1").arg(replug);
            return false;
        }
    }
    fault.replugAfterMs = json.value(QStringLiteral("replugAfterMs")).toInt(0);
    return true;
}

} // namespace

// The vendor id and exactly two product ids are required, and the ids keep the order of the file.
// Credentials are optional. They are added to the map already held, so loading a second file into
// the same object does not remove earlier entries.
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
    // The size is tested before ids[0] and ids[1] are read. vendorId may already have changed when
    // a later part of this condition fails.
    if (!parse_hex_u16(root.value(QStringLiteral("vendorId")).toString(), vendorId) ||
        ids.size() != 2 || !parse_hex_u16(ids[0].toString(), productIds[0]) ||
        !parse_hex_u16(ids[1].toString(), productIds[1])) {
        *error = QStringLiteral("the family file %1 lacks vendorId or productIds").arg(path);
        return false;
    }
    const QJsonObject creds = root.value(QStringLiteral("loginCredentials")).toObject();
    for (auto it = creds.begin(); it != creds.end(); ++it) {
        uint16_t pid = 0;
        // A key that is not a 16-bit hex number is skipped without an error, and the remaining
        // credentials still load.
        if (!parse_hex_u16(it.key(), pid))
            continue;
        const QByteArray bytes = QByteArray::fromHex(it.value().toString().toLatin1());
        credentials[pid] = Bytes(bytes.begin(), bytes.end());
    }
    return true;
}

// Stops at the first unknown member or bad value. Members handled before it stay applied, and the
// bad value itself may have been stored, so after false the configuration should not be used as if
// it were unchanged.
bool apply_detector_json(DetectorConfig& c, const QJsonObject& json, QString* error)
{
    for (auto it = json.begin(); it != json.end(); ++it) {
        const QString key = it.key();
        const QJsonValue v = it.value();
        bool ok = true;
        if (key == QLatin1String("id")) {
            c.id = v.toString();
            // The id must be non-empty and must not contain a space.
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
            c.explicitFeatures = false;
        } else if (key == QLatin1String("featureUnlocks")) {
            ok = parse_u32(v, c.featureUnlocks);
            c.explicitFeatures = true;
        } else if (key == QLatin1String("featureMask")) {
            ok = parse_u32(v, c.featureMask);
            c.explicitFeatures = true;
        } else if (key == QLatin1String("mode")) {
            // Anything but the two names is refused; startInBootloader is assigned in either case.
            ok = v.toString() == QLatin1String("application") ||
                 v.toString() == QLatin1String("bootloader");
            c.startInBootloader = v.toString() == QLatin1String("bootloader");
        } else if (key == QLatin1String("softwareVersion")) {
            ok = parse_version(v, c.softwareVersion);
        } else if (key == QLatin1String("build")) {
            c.build = static_cast<uint16_t>(v.toInt());
            // The check follows the narrowing above: 70000 has been stored as 4464 by then, but
            // the call still fails.
            ok = v.isDouble() && v.toInt() >= 0 && v.toInt() <= 0xFFFF;
        } else if (key == QLatin1String("hardwareVersion")) {
            c.hardwareVersion = static_cast<uint8_t>(v.toInt());
            ok = v.isDouble() && v.toInt() >= 0 && v.toInt() <= 255;
        } else if (key == QLatin1String("serial")) {
            const QByteArray raw = QByteArray::fromHex(v.toString().toLatin1());
            // Both lengths are needed because fromHex() skips characters that are not hex digits.
            // Thirty-two digits with spaces between them would give 16 bytes but more than 32
            // characters, while a wrong letter among 32 characters gives too few bytes.
            ok = raw.size() == 16 && v.toString().size() == 32;
            c.serial = Bytes(raw.begin(), raw.end());
        } else if (key == QLatin1String("userVerificationCode")) {
            ok = parse_u32(v, c.userVerificationCode);
        } else if (key == QLatin1String("productType")) {
            c.productType = v.toInt(-1);
        } else if (key == QLatin1String("productId")) {
            uint16_t pid = 0;
            ok = v.isNull() || parse_hex_u16(v.toString(), pid);
            // null removes a fixed product id by storing -1, which no parsed 16-bit id can equal.
            c.productId = v.isNull() ? -1 : pid;
        } else if (key == QLatin1String("answerDelayMs")) {
            c.answerDelayMs = v.toInt();
        } else if (key == QLatin1String("faults")) {
            // The new list replaces the old one, so an empty array removes all faults.
            // parse_fault() has already written a precise message, hence the direct return instead
            // of the general one at the end of the loop.
            c.faults.clear();
            for (const QJsonValue& entry : v.toArray()) {
                Fault fault;
                if (!parse_fault(entry.toObject(), fault, error))
                    return false;
                c.faults.push_back(fault);
            }
        } else if (key == QLatin1String("login")) {
            const QJsonObject login = v.toObject();
            // The login object is taken as a whole: members it leaves out go back to the defaults
            // given here, not to their earlier values. {"required": true} therefore also sets both
            // hash algorithms and the user to 1 and rejects no login.
            c.loginHashAlgorithm = login.value(QStringLiteral("hashAlgorithm")).toInt(1);
            c.sessionHashAlgorithm = login.value(QStringLiteral("sessionHashAlgorithm")).toInt(1);
            c.rejectLogin = 0;
            if (login.contains(QStringLiteral("reject")))
                ok = parse_count(login.value(QStringLiteral("reject")), c.rejectLogin);
            c.requireLogin = login.value(QStringLiteral("required")).toBool(false);
            c.loginUser = static_cast<uint8_t>(login.value(QStringLiteral("user")).toInt(1));
        } else if (key == QLatin1String("unplugAtOffset")) {
            // Read as a double because an offset may exceed the range of int; null stores -1.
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
            // Kept as raw JSON, so other mistakes inside it are not noticed here. Only an "id" is
            // refused at this point.
            ok = !c.afterReset.contains(QStringLiteral("id"));
        } else if (key == QLatin1String("afterResetNumber")) {
            c.afterResetNumber = v.toInt(1);
        } else if (key == QLatin1String("plugOnReset")) {
            c.plugOnReset = v.toArray();
        } else if (key == QLatin1String("storeUserSettings")) {
            const QJsonObject s = v.toObject();
            c.settingsSupported = s.value(QStringLiteral("supported")).toBool(true);
            // Cleared first, so a settings object without "statuses" leaves an empty list.
            c.settingsStatuses.clear();
            for (const QJsonValue& status : s.value(QStringLiteral("statuses")).toArray())
                c.settingsStatuses.push_back(status.toInt());
            // The override follows the presence of "answerVersion", so a later object without it
            // switches the override off again, while the old version numbers stay in place unused
            // by this flag.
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
            // The acknowledged offset may not lie beyond the real one: 2048 at 4096 passes, 4096
            // at 2048 fails. Without "atOffset" the default -1 is below the default 0, so the
            // object is refused.
            ok = c.ackSmallerOffset <= c.ackSmallerAtOffset;
        } else if (key == QLatin1String("askAgain")) {
            const QJsonObject s = v.toObject();
            c.askAgainAtOffset =
                static_cast<qint64>(s.value(QStringLiteral("atOffset")).toDouble(-1));
            const QJsonValue times = s.value(QStringLiteral("times"));
            // Like parse_count(), true gives -1 and false gives 0, but here a missing value means
            // once.
            c.askAgainTimes = times.isBool() ? (times.toBool() ? -1 : 0) : times.toInt(1);
            // A missing "atOffset" becomes -1 and is refused, so the member is required. For the
            // times, -1 is the only negative number accepted.
            ok = c.askAgainAtOffset >= 0 && c.askAgainTimes >= -1;
        } else if (key == QLatin1String("expectedImageBytes")) {
            c.expectedImageBytes = v.isNull() ? -1 : static_cast<qint64>(v.toDouble(-1));
            // null stores -1, but -1 written as a number is refused, so null is the one way to
            // clear the value.
            ok = v.isNull() || (v.isDouble() && c.expectedImageBytes >= 0);
        } else if (key == QLatin1String("versionAfterInstall")) {
            // null only switches the override off; the version stored earlier is not erased.
            c.versionAfterInstallOverride = !v.isNull();
            ok = v.isNull() || parse_version(v, c.versionAfterInstall);
        } else if (key == QLatin1String("openError")) {
            c.openError = v.isNull() ? QString() : v.toString();
            // null and empty text both clear the error; otherwise only these two names are
            // accepted, spelled exactly so.
            ok = c.openError.isEmpty() || c.openError == QLatin1String("EACCES") ||
                 c.openError == QLatin1String("EBUSY");
        } else {
            *error = QStringLiteral("unknown detector member: %1").arg(key);
            return false;
        }
        // One check for every branch that reports through `ok`; it runs after each member, so a
        // later good value cannot hide an earlier bad one.
        if (!ok) {
            *error = QStringLiteral("bad value for detector member: %1").arg(key);
            return false;
        }
    }
    return true;
}

} // namespace vdet
