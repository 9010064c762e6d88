#include "fwup/zenthra/detector_records.h"

#include "fwup/core/damaged_files.h"
#include "fwup/core/interrupted_saves.h"
#include "fwup/core/stored_files.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <mutex>

namespace fwup {

namespace {

const QLatin1String kSerialNumberKey("serialNumber");
const QLatin1String kDetectorTypeKey("detectorType");
const QLatin1String kUserVerificationCodeKey("userVerificationCode");

// The file is text up to the first zero byte, read as Latin-1.
QJsonDocument parse_records(const QByteArray& bytes)
{
    const int end = bytes.indexOf('\0');
    const QString text = QString::fromLatin1(end < 0 ? bytes : bytes.left(end));
    return QJsonDocument::fromJson(text.toUtf8());
}

// Units identified on their own threads at once write the file in turn: two
// read-modify-writes would drop one record, and one save's clean-up of
// interrupted saves would remove the other's temporary file.
std::mutex& records_mutex()
{
    static std::mutex mutex;
    return mutex;
}

} // namespace

QString find_detector_name_by_serial_number(const QString& filePath, const QString& serialNumber)
{
    const std::lock_guard<std::mutex> lock(records_mutex());
    QFile file;
    QString reason;
    // A link in its place is moved aside: the file it names is not the program's.
    if (!open_stored_file(file, filePath, QIODevice::ReadOnly, &reason)) {
        if (reason.isEmpty())
            qDebug() << "File" << filePath << "does not exist";
        else
            qDebug() << "No read access to file " << QFileInfo(filePath).fileName();
        return QString();
    }
    const QByteArray bytes = file.readAll();
    file.close();

    const QJsonDocument document = parse_records(bytes);
    if (!document.isArray()) {
        qDebug() << "Invalid record file format";
        return QString();
    }
    const QJsonArray records = document.array();
    for (const QJsonValue& element : records) {
        if (!element.isObject()) {
            qDebug() << "Invalid record file format";
            continue;
        }
        const QJsonObject record = element.toObject();
        if (record.value(kSerialNumberKey).toString() == serialNumber)
            return record.value(kDetectorTypeKey).toString();
    }
    return QString();
}

void update_detector_serial_number_and_name(const QString& filePath, const QString& serialNumber,
                                            const QString& userVerificationCode,
                                            const QString& detectorName)
{
    const std::lock_guard<std::mutex> lock(records_mutex());
    QJsonArray records;
    {
        QFile file;
        if (open_stored_file(file, filePath, QIODevice::ReadOnly)) {
            const QByteArray bytes = file.readAll();
            file.close();
            const QJsonDocument document = parse_records(bytes);
            if (document.isArray()) {
                records = document.array();
            } else if (!bytes.isEmpty() && move_damaged_file_aside(filePath).isEmpty()) {
                // Records that do not parse are kept for a person to look at, never
                // overwritten.
                qDebug() << "Unable to write record file" << filePath;
                return;
            }
        }
    }

    const QJsonValue key(serialNumber);
    int found = -1;
    for (int i = 0; i < records.size(); ++i) {
        if (records.at(i).toObject().value(kSerialNumberKey) == key) {
            found = i;
            break;
        }
    }
    if (found >= 0) {
        QJsonObject record = records.at(found).toObject();
        // A detector identified again, as it was before: nothing to write.
        // Identification runs from the event loop, and a save waits for the disk.
        if (record.value(kDetectorTypeKey) == QJsonValue(detectorName) &&
            record.value(kUserVerificationCodeKey) == QJsonValue(userVerificationCode))
            return;
        record.insert(kDetectorTypeKey, detectorName);
        record.insert(kUserVerificationCodeKey, userVerificationCode);
        records.replace(found, record);
    } else {
        QJsonObject record;
        record.insert(kSerialNumberKey, serialNumber);
        record.insert(kDetectorTypeKey, detectorName);
        record.insert(kUserVerificationCodeKey, userVerificationCode);
        records.append(record);
    }

    // Earlier saves killed before their rename left their temporary files.
    const QFileInfo target(filePath);
    remove_interrupted_saves(target.absoluteDir(), QRegularExpression::escape(target.fileName()));

    // Written to a temporary file and renamed over the old one: an interrupted
    // or failed write leaves the previous records intact. A folder that takes
    // no new files but holds a writable records file gets it rewritten in
    // place instead; losing the record would be worse. Serial numbers and
    // user verification codes are for the user alone, whatever the umask.
    SaveOptions options;
    options.inPlaceFallback = true;
    QString reason;
    if (!save_file(filePath, QJsonDocument(records).toJson(QJsonDocument::Indented), &reason,
                   options))
        qWarning() << "Unable to write record file" << filePath << "-" << reason;
}

} // namespace fwup
