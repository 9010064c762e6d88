#include "fwup/server/server_answer.h"

#include <QJsonDocument>
#include <QJsonParseError>

#include <cmath>
#include <limits>

namespace fwup {

bool unwrap_server_answer(const QByteArray& body, QJsonObject& object, QString& errorText)
{
    const int start = body.indexOf('{');
    if (start < 0) {
        errorText = QStringLiteral("no JSON object in the answer");
        return false;
    }
    const QByteArray json = body.mid(start, body.size() - start - 1);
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

bool read_answer_int(const QJsonValue& value, int& result)
{
    double number = 0;
    if (value.isDouble()) {
        number = value.toDouble();
    } else if (value.isString()) {
        // A number sent as decimal text still converts.
        bool ok = false;
        const qlonglong parsed = value.toString().trimmed().toLongLong(&ok, 10);
        if (!ok)
            return false;
        number = static_cast<double>(parsed);
    } else {
        return false;
    }
    if (!std::isfinite(number) || number != std::floor(number) ||
        number < std::numeric_limits<int>::min() || number > std::numeric_limits<int>::max())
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

} // namespace fwup
