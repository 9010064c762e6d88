#include "firmware_index.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <algorithm>
#include <array>

namespace {

const QString kRefusal = QStringLiteral("Segment number requested is not valid ");

std::array<int, 3> version_parts(const QString& text)
{
    static const QRegularExpression shape(QStringLiteral("^(\\d+)\\.(\\d+)\\.(\\d+)"));
    const auto match = shape.match(text);
    if (!match.hasMatch())
        return {0, 0, 0};
    return {match.captured(1).toInt(), match.captured(2).toInt(), match.captured(3).toInt()};
}

std::string wrap(const std::string& callback, const QByteArray& json)
{
    std::string body;
    body.reserve(callback.size() + json.size() + 2);
    body += callback;
    body += '(';
    body.append(json.constData(), static_cast<size_t>(json.size()));
    body += ')';
    return body;
}

// Applies the faults that change the answer's content and wraps it.
std::shared_ptr<const std::string> finish_answer(const std::string& callback, QJsonObject object,
                                                 const std::vector<Fault>& faults)
{
    bool unwrapped = false;
    bool broken = false;
    for (const Fault& fault : faults) {
        const QString member = QString::fromStdString(fault.argument);
        if (fault.mode == "missing") {
            object.remove(member);
        } else if (fault.mode == "mistype") {
            const QJsonValue value = object.value(member);
            object.insert(member, value.isString() ? QJsonValue(42) : QJsonValue("forty-two"));
        } else if (fault.mode == "set") {
            const int colon = member.indexOf(QLatin1Char(':'));
            const QString name = member.left(colon);
            const QJsonDocument document =
                QJsonDocument::fromJson("[" + member.mid(colon + 1).toUtf8() + "]");
            if (colon > 0 && document.isArray() && document.array().size() == 1)
                object.insert(name, document.array().at(0));
        } else if (fault.mode == "unwrapped") {
            unwrapped = true;
        } else if (fault.mode == "broken-json") {
            broken = true;
        }
    }
    QByteArray json = QJsonDocument(object).toJson(QJsonDocument::Compact);
    if (broken)
        json.truncate(json.size() / 2);
    if (unwrapped)
        return std::make_shared<const std::string>(json.constData(), json.size());
    return std::make_shared<const std::string>(wrap(callback, json));
}

bool has_mode(const std::vector<Fault>& faults, const char* mode)
{
    return std::any_of(faults.begin(), faults.end(),
                       [mode](const Fault& f) { return f.mode == mode; });
}

} // namespace

bool FirmwareIndex::load(const QString& indexPath, QString& error)
{
    QFile indexFile(indexPath);
    if (!indexFile.open(QIODevice::ReadOnly)) {
        error = QStringLiteral("cannot read %1: %2").arg(indexPath, indexFile.errorString());
        return false;
    }
    QJsonParseError parseError{};
    const QJsonDocument document = QJsonDocument::fromJson(indexFile.readAll(), &parseError);
    if (!document.isObject()) {
        error =
            QStringLiteral("%1 is not a JSON object: %2").arg(indexPath, parseError.errorString());
        return false;
    }
    const QDir folder = QFileInfo(indexPath).absoluteDir();
    const QJsonObject entries = document.object();
    for (auto it = entries.begin(); it != entries.end(); ++it) {
        const QJsonObject entry = it.value().toObject();
        Firmware firmware;
        firmware.detectorVersion = entry.value(QStringLiteral("detver")).toString();
        firmware.podVersion =
            entry.value(QStringLiteral("podver")).toString(QStringLiteral("0.0.0"));
        firmware.update = entry.value(QStringLiteral("update")).toBool(true);
        const QString fileName = entry.value(QStringLiteral("file")).toString();
        QFile container(folder.absoluteFilePath(fileName));
        if (firmware.detectorVersion.isEmpty() || fileName.isEmpty() ||
            !container.open(QIODevice::ReadOnly)) {
            error = QStringLiteral("entry \"%1\" needs \"detver\" and a readable \"file\"")
                        .arg(it.key());
            return false;
        }
        const QByteArray bytes = container.readAll();
        firmware.size = bytes.size();
        const std::string name = it.key().toStdString();
        for (int offset = 0, number = 1; offset < bytes.size(); offset += kSegmentSize, ++number) {
            firmware.segments.push_back(bytes.mid(offset, kSegmentSize).toBase64());
            QJsonObject object;
            object.insert(QStringLiteral("segmentNumber"), number);
            object.insert(QStringLiteral("detectorName"), it.key());
            object.insert(QStringLiteral("segment"), QString::fromLatin1(firmware.segments.back()));
            firmware.plainAnswers.push_back(std::make_shared<const std::string>(
                wrap("x", QJsonDocument(object).toJson(QJsonDocument::Compact))));
        }
        m_firmware[name] = std::move(firmware);
    }
    return true;
}

std::shared_ptr<const std::string>
FirmwareIndex::updateAnswer(const std::string& callback, const std::string& detectorName,
                            const std::string& detectorVersion, const std::string& podVersion,
                            const std::vector<Fault>& faults) const
{
    QJsonObject object;
    object.insert(QStringLiteral("update"), false);
    object.insert(QStringLiteral("appsize"), 0);
    object.insert(QStringLiteral("totalsegments"), 0);
    object.insert(QStringLiteral("detver"), QStringLiteral("0.0.0"));
    object.insert(QStringLiteral("podver"), QStringLiteral("0.0.0"));
    const auto it = m_firmware.find(detectorName);
    if (it != m_firmware.end()) {
        const Firmware& firmware = it->second;
        const bool newer =
            version_parts(QString::fromStdString(detectorVersion)) <
                version_parts(firmware.detectorVersion) ||
            version_parts(QString::fromStdString(podVersion)) < version_parts(firmware.podVersion);
        if (firmware.update && newer) {
            object.insert(QStringLiteral("update"), true);
            object.insert(QStringLiteral("appsize"), firmware.size);
            object.insert(QStringLiteral("totalsegments"),
                          static_cast<int>(firmware.segments.size()));
            object.insert(QStringLiteral("detver"), firmware.detectorVersion);
            object.insert(QStringLiteral("podver"), firmware.podVersion);
        }
    }
    return finish_answer(callback, object, faults);
}

std::shared_ptr<const std::string>
FirmwareIndex::segmentAnswer(const std::string& callback, const std::string& detectorName,
                             const std::string& detectorVersion, const std::string& podVersion,
                             const std::string& segmentNumber,
                             const std::vector<Fault>& faults) const
{
    QJsonObject object;
    const auto it = m_firmware.find(detectorName);
    if (it == m_firmware.end() ||
        QString::fromStdString(detectorVersion) != it->second.detectorVersion ||
        QString::fromStdString(podVersion) != it->second.podVersion) {
        object.insert(QStringLiteral("request"), QStringLiteral("No such firmware"));
        return finish_answer(callback, object, faults);
    }
    const Firmware& firmware = it->second;
    bool numberOk = false;
    const int number = QString::fromStdString(segmentNumber).toInt(&numberOk);
    if (!numberOk || number < 1 || number > static_cast<int>(firmware.segments.size()) ||
        has_mode(faults, "refuse")) {
        object.insert(QStringLiteral("request"),
                      kRefusal + QStringLiteral("(%1)").arg(QString::fromStdString(segmentNumber)));
        return finish_answer(callback, object, faults);
    }
    if (faults.empty() && callback == "x")
        return firmware.plainAnswers[static_cast<size_t>(number - 1)];

    object.insert(QStringLiteral("segmentNumber"), number);
    object.insert(QStringLiteral("detectorName"), QString::fromStdString(detectorName));
    object.insert(QStringLiteral("segment"),
                  QString::fromLatin1(firmware.segments[static_cast<size_t>(number - 1)]));
    for (const Fault& fault : faults) {
        if (fault.mode == "wrong-segment")
            object.insert(QStringLiteral("segmentNumber"), number > 1 ? number - 1 : number + 1);
        else if (fault.mode == "wrong-name")
            object.insert(QStringLiteral("detectorName"), QStringLiteral("ZENTHRA NONE"));
        else if (fault.mode == "unexpected")
            object = QJsonObject{{QStringLiteral("request"), QStringLiteral("Try again later")}};
        else if (fault.mode == "bad-base64")
            object.insert(QStringLiteral("segment"), QStringLiteral("not*base64*at*all"));
    }
    return finish_answer(callback, object, faults);
}
