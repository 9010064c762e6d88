// Reading the update server's answers: a script callback wrapping one JSON object.
#pragma once

#include "fwup/core/types.h"

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QStringView>

namespace fwup {

// Takes the text from the first "{" up to, but not including, the last character and parses
// it. Returns false with the parser's error text when that is not one JSON object.
bool unwrap_server_answer(const QByteArray& body, QJsonObject& object, QString& errorText);

// Members read as the server sends them; false when the value has another type.
bool read_answer_int(const QJsonValue& value, int& result);
bool read_answer_int64(const QJsonValue& value, qint64& result);
bool read_answer_bool(const QJsonValue& value, bool& result);
bool read_answer_string(const QJsonValue& value, QString& result);
// A version text ("2.2.0", also with a build, "2.2.0-7"); false for any other text, which
// would otherwise read as 0.0.0.
bool read_answer_version(const QJsonValue& value, Version& result);

// Strict Base64 (standard alphabet, "=" padding optional at the end, nothing else allowed),
// straight from the JSON text. Qt's decoder is several times slower and, at a megabyte per
// segment, it was the largest cost of a download.
bool decode_base64(QStringView text, QByteArray& result);

} // namespace fwup
