// The detector records file ("zenthra_index.json") through its look-up and
// update paths.
//
// Input: a first line with the serial number to look up and record (its
// printable ASCII characters; serial numbers are hexadecimal text), one byte
// that picks the model name and the verification code, then the file's bytes.
// After the update the file must hold the record (looked up again, it answers
// the new model name), keep every other element, and grow by one element
// exactly when the serial number was not there before. The file is read as
// Latin-1 and written as UTF-8, so text outside ASCII in other elements is
// compared as one rewrite leaves it.
#include "fuzz_support.h"
#include "fwup/zenthra/detector_records.h"

#include <QCoreApplication>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

const QString kNames[] = {QStringLiteral("zenthrapro"), QStringLiteral("zenthramax"),
                          QStringLiteral("zenthra_presumed"), QString()};

struct Environment
{
    Environment()
    {
        fuzzing::start_application<QCoreApplication>("detector_records_fuzzer");
        path = QDir(fuzzing::scratch_folder()).filePath(QStringLiteral("zenthra_index.json"));
    }
    QString path;
};

// The file as the functions read it: text up to the first zero byte, Latin-1.
QJsonArray records_in(const QByteArray& bytes, bool* isArray = nullptr)
{
    const int end = bytes.indexOf('\0');
    const QJsonDocument document =
        QJsonDocument::fromJson(QString::fromLatin1(end < 0 ? bytes : bytes.left(end)).toUtf8());
    if (isArray)
        *isArray = document.isArray();
    return document.array();
}

// An element as the file holds it after one rewrite: the writer's UTF-8, read
// back as Latin-1 (text outside ASCII changes; everything else stays).
QJsonValue round_trip(const QJsonValue& element)
{
    return records_in(QJsonDocument(QJsonArray{element}).toJson()).at(0);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Environment environment;
    const QByteArray input =
        QByteArray::fromRawData(reinterpret_cast<const char*>(data), static_cast<int>(size));
    const int newline = input.indexOf('\n');
    if (newline < 0 || newline + 1 >= input.size())
        return 0;
    QString serial;
    for (char c : input.left(newline))
        if (c >= 0x20 && c < 0x7f)
            serial += QLatin1Char(c);
    const uint8_t choice = static_cast<uint8_t>(input[newline + 1]);
    const QString name = kNames[choice & 3];
    const QString code = QString::number(choice >> 2);
    const QByteArray file = input.mid(newline + 2);

    if (!fuzzing::write_file(environment.path, file))
        fuzzing::fail("cannot write the records file");
    fwup::find_detector_name_by_serial_number(environment.path, serial);

    bool wasArray = false;
    const QJsonArray before = records_in(file, &wasArray);
    int position = -1;
    for (int i = 0; i < before.size() && position < 0; ++i) {
        if (before.at(i).toObject().value(QStringLiteral("serialNumber")) == QJsonValue(serial))
            position = i;
    }

    fwup::update_detector_serial_number_and_name(environment.path, serial, code, name);

    bool isArray = false;
    const QJsonArray after = records_in(fuzzing::read_file(environment.path), &isArray);
    if (!isArray)
        fuzzing::fail("the rewritten records file is not an array");
    const int expectedSize = position < 0 ? before.size() + 1 : before.size();
    if (after.size() != expectedSize)
        fuzzing::fail("the records file has the wrong number of elements",
                      QString::number(after.size()));
    const QJsonObject record = after.at(position < 0 ? after.size() - 1 : position).toObject();
    if (record.value(QStringLiteral("serialNumber")) != QJsonValue(serial) ||
        record.value(QStringLiteral("detectorType")) != QJsonValue(name) ||
        record.value(QStringLiteral("userVerificationCode")) != QJsonValue(code))
        fuzzing::fail("the record does not hold what was written");
    // Serial numbers match exactly; an empty one also matches records without one.
    if (!serial.isEmpty() &&
        fwup::find_detector_name_by_serial_number(environment.path, serial) != name)
        fuzzing::fail("the look-up after the update does not answer the new name", serial);
    // Every other element stays as one write and one Latin-1 reading leave it.
    if (wasArray) {
        for (int i = 0; i < before.size(); ++i) {
            if (i != position && after.at(i) != round_trip(before.at(i)))
                fuzzing::fail("an update changed another record", QString::number(i));
        }
    }
    return 0;
}
