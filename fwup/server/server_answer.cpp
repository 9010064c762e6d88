/*
 * Turns the raw bytes of a server answer into checked values. unwrap_server_answer cuts the JSON
 * object out of its callback wrapper, the read_answer functions then convert single members, and
 * decode_base64 unpacks the binary text carried in one. They share no state, and each reports
 * failure by returning false with its result argument left untouched, so a caller may keep a
 * default there.
 */
#include "fwup/server/server_answer.h"

#include <QJsonDocument>
#include <QJsonParseError>
#include <QRegularExpression>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>

namespace fwup {

bool unwrap_server_answer(const QByteArray& body, QJsonObject& object, QString& errorText)
{
    // For x({"a":1}) the object starts at index 2 of 10 bytes, and 10 - 2 - 1 = 7 bytes remain,
    // which drops the closing bracket. Only one character is dropped: an answer ending in ");"
    // keeps its bracket and fails to parse.
    const int start = body.indexOf('{');
    if (start < 0) {
        errorText = QStringLiteral("no JSON object in the answer");
        return false;
    }
    // A view, not a copy: segment answers are about a megabyte.
    const QByteArray json =
        QByteArray::fromRawData(body.constData() + start, std::max(0, body.size() - start - 1));
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError) {
        errorText = error.errorString();
        return false;
    }
    if (!document.isObject()) {
        errorText = QStringLiteral("the answer is not a JSON object");
        return false;
    }
    object = document.object();
    return true;
}

// Accepts a whole number, either as a JSON number or as decimal text. Text may use the full 64-bit
// range, a JSON number only up to 2^53 either way; 3.0 reads as 3, while 1.5 and empty text are
// refused.
bool read_answer_int64(const QJsonValue& value, qint64& result)
{
    if (value.isString()) {
        // A number sent as decimal text still converts.
        bool ok = false;
        const qlonglong parsed = value.toString().trimmed().toLongLong(&ok, 10);
        if (!ok)
            return false;
        result = parsed;
        return true;
    }
    if (!value.isDouble())
        return false;
    const double number = value.toDouble();
    // 2^53: beyond it a JSON number no longer names one integer.
    constexpr double kExactLimit = 9007199254740992.0;
    if (!std::isfinite(number) || number != std::floor(number) || number < -kExactLimit ||
        number > kExactLimit)
        return false;
    result = static_cast<qint64>(number);
    return true;
}

bool read_answer_int(const QJsonValue& value, int& result)
{
    qint64 number = 0;
    // The range is checked before the cast: 2147483648 is refused rather than wrapped to a
    // negative number.
    if (!read_answer_int64(value, number) || number < std::numeric_limits<int>::min() ||
        number > std::numeric_limits<int>::max())
        return false;
    result = static_cast<int>(number);
    return true;
}

bool read_answer_bool(const QJsonValue& value, bool& result)
{
    if (!value.isBool())
        return false;
    result = value.toBool();
    return true;
}

bool read_answer_string(const QJsonValue& value, QString& result)
{
    if (!value.isString())
        return false;
    result = value.toString();
    return true;
}

bool read_answer_version(const QJsonValue& value, Version& result)
{
    if (!value.isString())
        return false;
    const QString text = value.toString();
    const Version version = Version::fromString(text);
    // Version::fromString answers 0.0.0 for what it cannot read; only a zero version reads so.
    static const QRegularExpression zero(QStringLiteral("\\A\\s*0+\\.0+\\.0+(?:-[^-]*)?\\s*\\z"));
    // "0.0.0-7" is let through as a real zero version, while "abc" also reads as null but fails
    // the pattern.
    if (version.isNull() && !zero.match(text).hasMatch())
        return false;
    result = version;
    return true;
}

bool decode_base64(QStringView text, QByteArray& result)
{
    // Built once, on the first call. Characters outside the alphabet map to -1, which the checks
    // below rely on.
    static const auto table = [] {
        std::array<int8_t, 128> t{};
        t.fill(-1);
        const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        for (int i = 0; i < 64; ++i)
            t[static_cast<unsigned char>(alphabet[i])] = static_cast<int8_t>(i);
        return t;
    }();

    qsizetype length = text.size();
    // Up to two "=" may close the text, and only when they complete a group of four.
    qsizetype padding = 0;
    while (padding < 2 && length > 0 && text[length - 1] == QLatin1Char('=')) {
        --length;
        ++padding;
    }
    // "QQ==" passes with 4 characters, "QQ=" does not with 3, and "QQ" passes because the padding
    // may be left out.
    if (padding > 0 && text.size() % 4 != 0)
        return false;
    // One character left over holds 6 bits, too few for a byte.
    if (length % 4 == 1)
        return false;

    // Every full group gives 3 bytes, and a rest of 2 or 3 characters gives 1 or 2. The size must
    // match exactly what is written below, since the buffer starts uninitialized.
    QByteArray bytes(static_cast<int>(length / 4 * 3 + (length % 4 ? length % 4 - 1 : 0)),
                     Qt::Uninitialized);
    char* out = bytes.data();
    const char16_t* in = reinterpret_cast<const char16_t*>(text.data());
    const auto value = [](char16_t c) -> int { return c < 128 ? table[c] : -1; };

    qsizetype i = 0;
    for (; i + 4 <= length; i += 4) {
        const int a = value(in[i]), b = value(in[i + 1]), c = value(in[i + 2]),
                  d = value(in[i + 3]);
        // Valid values are 0 to 63, so the combined value is negative exactly when one of them is
        // -1.
        if ((a | b | c | d) < 0)
            return false;
        // "QUJD" has the values 16, 20, 9 and 3, which join to 0x414243, the bytes of "ABC".
        const uint32_t group =
            (uint32_t(a) << 18) | (uint32_t(b) << 12) | (uint32_t(c) << 6) | uint32_t(d);
        *out++ = static_cast<char>(group >> 16);
        *out++ = static_cast<char>(group >> 8);
        *out++ = static_cast<char>(group);
    }
    const qsizetype rest = length - i;
    if (rest >= 2) {
        const int a = value(in[i]), b = value(in[i + 1]);
        const int c = rest == 3 ? value(in[i + 2]) : 0;
        if ((a | b | c) < 0)
            return false;
        const uint32_t group = (uint32_t(a) << 18) | (uint32_t(b) << 12) | (uint32_t(c) << 6);
        *out++ = static_cast<char>(group >> 16);
        if (rest == 3)
            *out++ = static_cast<char>(group >> 8);
    }
    // Empty text arrives here too and succeeds with no bytes; the caller decides whether that is
    // acceptable.
    result = bytes;
    return true;
}

} // namespace fwup
