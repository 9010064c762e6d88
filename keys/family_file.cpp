/*
 * Reads a JSON description of a device family into a FamilyFile. load_family_file opens the file
 * and parses the JSON, then hands the root object to parse, which fills the struct through the
 * smaller parse helpers. These report a bad member by throwing a Failure, which load_family_file
 * turns into an empty result and a text, so a caller gets a fully checked struct or none.
 */
#include "keys/family_file.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

namespace zenthra_family {

namespace {

struct Failure
{
    // Names the member and the rule it broke, not the value found; load_family_file puts the file
    // path in front.
    QString text;
};

uint16_t parse_usb_id(const QJsonValue& value, const QString& member)
{
    static const QRegularExpression form(QStringLiteral("^0x[0-9A-Fa-f]{4}$"));
    const QString text = value.toString();
    if (!value.isString() || !form.match(text).hasMatch())
        throw Failure{member + QStringLiteral(" must be \"0x\" and 4 hex digits")};
    // Four hex digits fit 16 bits, so the cast loses nothing: "0x1A2B" is cut to "1A2B" and gives
    // 6699.
    return static_cast<uint16_t>(text.mid(2).toUInt(nullptr, 16));
}

std::vector<uint8_t> parse_hex(const QJsonValue& value, const QString& member)
{
    static const QRegularExpression form(QStringLiteral("^([0-9A-Fa-f]{2})*$"));
    const QString text = value.toString();
    // fromHex() skips characters that are not hex digits, so without this check a typo would
    // silently change the bytes. The pattern alone would accept an empty string. "0aFF" gives the
    // bytes 10 and 255; "0aF" fails.
    if (!value.isString() || text.isEmpty() || !form.match(text).hasMatch())
        throw Failure{member + QStringLiteral(" must be a string of hex digit pairs")};
    const QByteArray bytes = QByteArray::fromHex(text.toLatin1());
    return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

ResponderTexts parse_responder(const QJsonObject& responders, const QString& name)
{
    static const QRegularExpression keyIdForm(QStringLiteral("^[0-9]{8}_[A-Za-z0-9]{12}$"));
    const QJsonValue value = responders.value(name);
    const QString member = QStringLiteral("responders.") + name;
    if (!value.isObject())
        throw Failure{member + QStringLiteral(" must be an object")};
    const QJsonObject object = value.toObject();
    const QJsonValue label = object.value(QStringLiteral("label"));
    const QJsonValue keyIdentifier = object.value(QStringLiteral("keyIdentifier"));
    // Latin-1 and UTF-8 give the same bytes only for pure ASCII: an é takes one byte in the first
    // and two in the second. The character count is therefore also the byte count of the stored
    // label.
    if (!label.isString() || label.toString().size() < 31 || label.toString().size() > 44 ||
        label.toString().toLatin1() != label.toString().toUtf8())
        throw Failure{member + QStringLiteral(".label must be ASCII text of 31 to 44 characters")};
    if (!keyIdentifier.isString() || !keyIdForm.match(keyIdentifier.toString()).hasMatch())
        throw Failure{
            member +
            QStringLiteral(".keyIdentifier must be 8 digits, \"_\" and 12 letters or digits")};
    return {label.toString().toStdString(), keyIdentifier.toString().toStdString()};
}

// A missing array or object reads as an empty one, so it fails the count or presence checks below
// without a test of its own. The id lists must be filled before the credentials are checked,
// because those checks look up the listed ids. Unknown members of the root are ignored.
FamilyFile parse(const QJsonObject& root)
{
    FamilyFile family;
    family.vendorId =
        parse_usb_id(root.value(QStringLiteral("vendorId")), QStringLiteral("vendorId"));

    const QJsonArray productIds = root.value(QStringLiteral("productIds")).toArray();
    if (productIds.size() != 2)
        throw Failure{QStringLiteral("productIds must hold 2 product ids")};
    for (int i = 0; i < 2; ++i)
        family.productIds[i] = parse_usb_id(productIds[i], QStringLiteral("productIds"));

    const QJsonArray otherIds = root.value(QStringLiteral("otherProductIds")).toArray();
    if (otherIds.size() != 4)
        throw Failure{QStringLiteral("otherProductIds must hold 4 product ids")};
    for (int i = 0; i < 4; ++i)
        family.otherProductIds[i] = parse_usb_id(otherIds[i], QStringLiteral("otherProductIds"));

    const QJsonObject credentials = root.value(QStringLiteral("loginCredentials")).toObject();
    for (auto it = credentials.begin(); it != credentials.end(); ++it) {
        const uint16_t id =
            parse_usb_id(QJsonValue(it.key()), QStringLiteral("loginCredentials key"));
        family.loginCredentials[id] =
            parse_hex(it.value(), QStringLiteral("loginCredentials.") + it.key());
    }
    auto requireCredential = [&](uint16_t productId, size_t length) {
        auto it = family.loginCredentials.find(productId);
        const QString name = QStringLiteral("0x%1").arg(productId, 4, 16, QLatin1Char('0'));
        if (it == family.loginCredentials.end())
            throw Failure{QStringLiteral("loginCredentials lacks product id ") + name};
        if (it->second.size() != length)
            throw Failure{
                QStringLiteral("loginCredentials.%1 must be %2 bytes").arg(name).arg(length)};
    };
    requireCredential(family.productIds[0], 20);
    requireCredential(family.productIds[1], 24);
    for (uint16_t id : family.otherProductIds)
        requireCredential(id, 16);
    // Each listed id has been found by now, so with six distinct ids a larger map means that some
    // key names an id in neither list.
    if (family.loginCredentials.size() != 6)
        throw Failure{QStringLiteral("loginCredentials must hold exactly the six product ids")};

    const QJsonObject keys = root.value(QStringLiteral("firmwareKeys")).toObject();
    static const QRegularExpression keyIdForm(QStringLiteral("^(0|[1-9][0-9]?)$"));
    for (auto it = keys.begin(); it != keys.end(); ++it) {
        const QString member = QStringLiteral("firmwareKeys.") + it.key();
        const int id = it.key().toInt();
        // The form allows no leading zero, so an id has one spelling and "07" fails. It also
        // rejects text that toInt() turned into 0, while the range test drops 14 to 99.
        if (!keyIdForm.match(it.key()).hasMatch() || id > 13 || id == 10 || id == 11)
            throw Failure{member + QStringLiteral(": key ids are 0-9, 12 or 13 in decimal")};
        const std::vector<uint8_t> bytes = parse_hex(it.value(), member);
        // std::copy has no bound of its own, so this check keeps it within the 32-byte array.
        if (bytes.size() != 32)
            throw Failure{member + QStringLiteral(" must be 64 hex digits")};
        std::array<uint8_t, 32> key{};
        std::copy(bytes.begin(), bytes.end(), key.begin());
        family.firmwareKeys[id] = key;
    }
    // Only these four ids are required; for another id that is absent, firmwareKey() returns
    // nothing.
    for (int id : {2, 3, 4, 5})
        if (!family.firmwareKeys.count(id))
            throw Failure{QStringLiteral("firmwareKeys lacks key id %1").arg(id)};

    const QJsonObject responders = root.value(QStringLiteral("responders")).toObject();
    family.tarselControlBox = parse_responder(responders, QStringLiteral("tarselControlBox"));
    family.brlControlBox = parse_responder(responders, QStringLiteral("brlControlBox"));
    family.brlPod = parse_responder(responders, QStringLiteral("brlPod"));
    return family;
}

} // namespace

std::optional<std::array<uint8_t, 32>> FamilyFile::firmwareKey(int keyId) const
{
    auto it = firmwareKeys.find(keyId);
    if (it == firmwareKeys.end())
        return std::nullopt;
    return it->second;
}

std::optional<FamilyFile> load_family_file(const QString& path, QString* error)
{
    // The error pointer may be null. On success *error is left untouched, so callers must test the
    // result, not the text.
    auto fail = [&](const QString& text) -> std::optional<FamilyFile> {
        if (error)
            *error = path + QStringLiteral(": ") + text;
        return std::nullopt;
    };
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return fail(QStringLiteral("cannot be opened: ") + file.errorString());
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &parseError);
    if (parseError.error != QJsonParseError::NoError)
        return fail(QStringLiteral("not valid JSON: ") + parseError.errorString());
    if (!document.isObject())
        return fail(QStringLiteral("not a JSON object"));
    try {
        return parse(document.object());
    } catch (const Failure& failure) {
        return fail(failure.text);
    }
}

} // namespace zenthra_family
