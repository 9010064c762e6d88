/*
 * Maps detector types to their names, codes and catalog keys through one table, and converts
 * versions and the packed hardware number to and from other forms. The numeric value of a
 * DetectorType is its row in the table, so the lookups check the range first and give a fixed
 * answer outside it. Version text that does not parse becomes 0.0.0 rather than an error.
 */
#include "fwup/core/types.h"

#include <QDebug>
#include <QRegularExpression>
#include <QStringList>

namespace fwup {

namespace {

struct TypeRow
{
    const char* nameKey;
    const char* displayName;
    const char* upperCode;
    const char* catalogKey;
};

// Indexed directly by the DetectorType value, so the rows must keep the order of the enum:
// ZENTHRAMAX is 4 and takes the fifth row. A further row also needs the upper bound 6 raised in
// in_table and detector_catalog_key.
constexpr TypeRow kTypes[] = {
    {"", "None", "NONE", "_"},
    {"rvn4100", "RVN 4100", "RVN4100", "rvn4100"},
    {"vantor", "KOR 5200", "KOR5200", "kor5200"},
    {"zenthrapro", "ZENTHRA PRO", "ZENTHRAPRO", "zenthrapro"},
    {"zenthramax", "ZENTHRA MAX", "ZENTHRAMAX", "zenthramax"},
    {"rvn4100b", "RVN 4100 B", "RVN4100B", "rvn4100b"},
    {"brl", "BRL", "BRL", "brl"},
};

bool in_table(DetectorType type)
{
    return static_cast<int32_t>(type) >= 0 && static_cast<int32_t>(type) <= 6;
}

} // namespace

QString detector_name_for_detector_type(DetectorType type)
{
    if (type == NONE) {
        qDebug() << "Detector type NONE selected";
        return QString();
    }
    if (!in_table(type))
        return QString();
    return QString::fromLatin1(kTypes[type].nameKey);
}

DetectorType detector_type_from_detector_name(const QString& name)
{
    static const struct
    {
        const char* key;
        DetectorType type;
    } order[] = {{"rvn4100", RVN4100},       {"rvn4100b", RVN4100B},     {"vantor", KOR5200},
                 {"zenthrapro", ZENTHRAPRO}, {"zenthramax", ZENTHRAMAX}, {"brl", BRL}};
    for (const auto& row : order) {
        if (name == QLatin1String(row.key))
            return row.type;
    }
    return NONE;
}

QString detector_display_name(DetectorType type)
{
    return in_table(type) ? QString::fromLatin1(kTypes[type].displayName)
                          : QStringLiteral("Invalid Detector Type");
}

QString detector_upper_case_code(DetectorType type)
{
    return in_table(type) ? QString::fromLatin1(kTypes[type].upperCode)
                          : QStringLiteral("?INVALID?");
}

QString detector_catalog_key(DetectorType type)
{
    // The lower bound is 1, unlike in in_table, so NONE gets the warning too.
    if (static_cast<int32_t>(type) < 1 || static_cast<int32_t>(type) > 6) {
        qWarning() << "Handled request for JSON key for a sentinel / placeholder detector type";
        return QStringLiteral("_");
    }
    return QString::fromLatin1(kTypes[type].catalogKey);
}

// cbx takes the high byte and pod the low one: cbx 2 and pod 5 give 0x0205, that is 517.
uint16_t combine_cbx_pod_hw_version(uint8_t cbx, uint8_t pod)
{
    return static_cast<uint16_t>((static_cast<uint16_t>(cbx) << 8) | pod);
}

void separate_cbx_pod_hw_version(uint16_t hw, uint8_t& cbx, uint8_t& pod)
{
    cbx = static_cast<uint8_t>(hw >> 8);
    pod = static_cast<uint8_t>(hw & 0xFF);
}

QString Version::toString() const
{
    return QStringLiteral("%1.%2.%3").arg(major).arg(minor).arg(patch);
}

Version Version::fromString(const QString& untrimmed)
{
    // Versions come from the detector, a server answer and a hand-editable catalog; a line
    // feed or spaces around the text are not part of the version.
    const QString text = untrimmed.trimmed();
    if (text.isEmpty())
        return Version();
    static const QRegularExpression hyphen(QStringLiteral("\\-"));
    const QStringList parts = text.split(hyphen);
    // "2.1.12-1.0.3" splits into two parts, of which only the first is read; a second hyphen makes
    // three and gives 0.0.0.
    if (parts.size() > 2)
        return Version();
    // The dots of this pattern match any character; the split below is the strict check.
    static const QRegularExpression shape(QStringLiteral("^(\\d+).(\\d+).(\\d+)$"));
    if (!shape.match(parts.first()).hasMatch())
        return Version();
    static const QRegularExpression dot(QStringLiteral("\\."));
    const QStringList numbers = parts.first().split(dot);
    // "1x2x3" passes the pattern but has no dots to split at, so it stops here.
    if (numbers.size() != 3)
        return Version();
    uint values[3];
    for (int i = 0; i < 3; ++i) {
        bool ok = false;
        values[i] = numbers[i].toUInt(&ok, 10);
        // toUInt also fails on a number too big for uint. One bad part rejects the whole text:
        // "1.2.256" gives 0.0.0.
        if (!ok || values[i] > 255) {
            qDebug() << "Version out of range";
            return Version();
        }
    }
    return Version(static_cast<uint8_t>(values[0]), static_cast<uint8_t>(values[1]),
                   static_cast<uint8_t>(values[2]));
}

QString installed_version_text(const DetectorIdentity& identity)
{
    QString text = identity.detectorSoftwareVersion.toString();
    if (!identity.podSoftwareVersion.isNull())
        text += QStringLiteral("-%1").arg(identity.podSoftwareVersion.toString());
    return text;
}

} // namespace fwup
