#include "fwup/core/support_report.h"

#include "fwup/core/stored_files.h"

#include <QFile>
#include <QFileDevice>
#include <QJsonArray>
#include <QLibraryInfo>
#include <QSysInfo>

namespace fwup {

namespace {

QString with_detail(const QString& text, const QString& detail)
{
    return detail.isEmpty() ? text : text + QStringLiteral(": ") + detail;
}

QString iso(const QDateTime& time)
{
    return time.isValid() ? time.toString(Qt::ISODateWithMs) : QStringLiteral("-");
}

QJsonObject identity_json(const DetectorIdentity& identity)
{
    return QJsonObject{
        {QStringLiteral("type"), static_cast<int>(identity.detectorType)},
        {QStringLiteral("hardware_version"), static_cast<int>(identity.hardwareVersion)},
        {QStringLiteral("serial_number"), identity.serialNumber},
        {QStringLiteral("software_version"), identity.detectorSoftwareVersion.toString()},
        {QStringLiteral("pod_version"), identity.podSoftwareVersion.toString()},
    };
}

DetectorIdentity identity_from_json(const QJsonObject& object)
{
    DetectorIdentity identity;
    identity.detectorType = static_cast<DetectorType>(object.value(QStringLiteral("type")).toInt());
    identity.hardwareVersion =
        static_cast<uint16_t>(object.value(QStringLiteral("hardware_version")).toInt());
    identity.serialNumber = object.value(QStringLiteral("serial_number")).toString();
    identity.detectorSoftwareVersion =
        Version::fromString(object.value(QStringLiteral("software_version")).toString());
    identity.podSoftwareVersion =
        Version::fromString(object.value(QStringLiteral("pod_version")).toString());
    return identity;
}

FailureCause cause_from_json(const QJsonObject& object)
{
    FailureCause cause;
    cause.kind = FailureCause::kindFromName(object.value(QStringLiteral("kind")).toString());
    cause.message = object.value(QStringLiteral("message")).toString();
    cause.command = object.value(QStringLiteral("command")).toString();
    cause.code = object.value(QStringLiteral("code")).toInt(-1);
    cause.offset = static_cast<qint64>(object.value(QStringLiteral("offset")).toDouble(-1));
    cause.attempts = object.value(QStringLiteral("attempts")).toInt(0);
    cause.percent = object.value(QStringLiteral("percent")).toInt(-1);
    cause.path = object.value(QStringLiteral("path")).toString();
    cause.detail = object.value(QStringLiteral("detail")).toString();
    return cause;
}

QString detector_line(const QString& location, const DetectorIdentity& identity)
{
    QString line = QStringLiteral("%1: %2, hardware version %3, software %4")
                       .arg(location.isEmpty() ? QStringLiteral("-") : location,
                            detector_display_name(identity.detectorType))
                       .arg(identity.hardwareVersion)
                       .arg(identity.detectorSoftwareVersion.toString());
    if (!identity.podSoftwareVersion.isNull())
        line += QStringLiteral(" (pod %1)").arg(identity.podSoftwareVersion.toString());
    line += QStringLiteral(", serial number %1").arg(identity.serialNumber);
    return line;
}

} // namespace

QString failure_sentence(const FailureCause& cause)
{
    if (!cause.isSet())
        return {};
    if (!cause.message.isEmpty())
        return cause.message;
    switch (cause.kind) {
    case FailureCause::LOGIN_REFUSED:
        return QStringLiteral("the detector refused the login (error %1)").arg(cause.code);
    case FailureCause::NO_ANSWER: {
        QStringList context;
        if (!cause.command.isEmpty())
            context << cause.command;
        if (cause.attempts > 0)
            context << QStringLiteral("%1 attempts").arg(cause.attempts);
        QString text = QStringLiteral("the detector stopped answering");
        if (cause.offset >= 0)
            text += QStringLiteral(" at offset %1").arg(cause.offset);
        if (!context.isEmpty())
            text += QStringLiteral(" (%1)").arg(context.join(QStringLiteral(", ")));
        return text;
    }
    case FailureCause::DEVICE_ERROR:
        return QStringLiteral("the detector reported error %1 for %2")
            .arg(cause.code)
            .arg(cause.command.isEmpty() ? QStringLiteral("a command") : cause.command);
    case FailureCause::TRANSPORT:
        return with_detail(QStringLiteral("the connection to the detector failed"),
                           cause.path.isEmpty() ? cause.detail
                                                : with_detail(cause.path, cause.detail));
    case FailureCause::NOT_FOUND:
        return QStringLiteral("no detector found");
    case FailureCause::CANNOT_OPEN:
        return with_detail(
            QStringLiteral("cannot open the detector") +
                (cause.path.isEmpty() ? QString() : QStringLiteral(" at ") + cause.path),
            cause.detail);
    case FailureCause::SERVER_UNREACHABLE:
        return with_detail(QStringLiteral("the update server could not be reached"), cause.detail);
    case FailureCause::SERVER_ANSWER:
        return with_detail(QStringLiteral("the update server's answer could not be used"),
                           cause.detail);
    case FailureCause::FILE:
        return with_detail(cause.writing ? QStringLiteral("the firmware could not be written")
                                         : QStringLiteral("the firmware file could not be read"),
                           cause.path.isEmpty() ? cause.detail
                                                : with_detail(cause.path, cause.detail));
    case FailureCause::DISCONNECTED:
        return QStringLiteral("the detector was disconnected");
    case FailureCause::WRONG_VERSION:
        return with_detail(
            QStringLiteral("the detector reports another version after the installation"),
            cause.detail);
    case FailureCause::NONE:
        break;
    }
    return {};
}

void UpdateAttempt::beginStep(const QString& name, const QDateTime& at)
{
    endStep(at);
    steps.append(Step{name, at, -1});
}

void UpdateAttempt::endStep(const QDateTime& at)
{
    if (!steps.isEmpty() && steps.last().durationMs < 0)
        steps.last().durationMs = qMax<qint64>(0, steps.last().start.msecsTo(at));
}

QJsonObject UpdateAttempt::toJson() const
{
    QJsonArray stepArray;
    for (const Step& step : steps)
        stepArray.append(QJsonObject{{QStringLiteral("name"), step.name},
                                     {QStringLiteral("start"), iso(step.start)},
                                     {QStringLiteral("duration_ms"), step.durationMs}});
    QJsonObject object{
        {QStringLiteral("start"), iso(start)},
        {QStringLiteral("location"), detectorLocation},
        {QStringLiteral("detector"), identity_json(detector)},
        {QStringLiteral("firmware_version"), firmwareVersion},
        {QStringLiteral("steps"), stepArray},
        {QStringLiteral("outcome"), outcome},
        {QStringLiteral("reason"), reason},
    };
    if (cause.isSet())
        object.insert(QStringLiteral("error"), cause.toJson());
    if (!id.isEmpty())
        object.insert(QStringLiteral("id"), id);
    if (!program.isEmpty())
        object.insert(QStringLiteral("program"), program);
    return object;
}

UpdateAttempt UpdateAttempt::fromJson(const QJsonObject& object)
{
    UpdateAttempt attempt;
    attempt.id = object.value(QStringLiteral("id")).toString();
    attempt.program = object.value(QStringLiteral("program")).toString();
    attempt.start =
        QDateTime::fromString(object.value(QStringLiteral("start")).toString(), Qt::ISODateWithMs);
    attempt.detectorLocation = object.value(QStringLiteral("location")).toString();
    attempt.detector = identity_from_json(object.value(QStringLiteral("detector")).toObject());
    attempt.firmwareVersion = object.value(QStringLiteral("firmware_version")).toString();
    for (const QJsonValue& value : object.value(QStringLiteral("steps")).toArray()) {
        const QJsonObject step = value.toObject();
        attempt.steps.append(
            Step{step.value(QStringLiteral("name")).toString(),
                 QDateTime::fromString(step.value(QStringLiteral("start")).toString(),
                                       Qt::ISODateWithMs),
                 static_cast<qint64>(step.value(QStringLiteral("duration_ms")).toDouble(-1))});
    }
    attempt.outcome = object.value(QStringLiteral("outcome")).toString();
    attempt.reason = object.value(QStringLiteral("reason")).toString();
    attempt.cause = cause_from_json(object.value(QStringLiteral("error")).toObject());
    return attempt;
}

QString SupportReport::toText(const QDateTime& written) const
{
    QString text;
    auto line = [&text](const QString& l) { text += l + QLatin1Char('\n'); };
    auto heading = [&](const QString& h) {
        text += QLatin1Char('\n');
        line(QStringLiteral("== %1 ==").arg(h));
    };

    line(QStringLiteral("Support report of %1").arg(program));
    line(QStringLiteral("Written: %1").arg(iso(written)));
    line(QStringLiteral("Operating system: %1 (%2, kernel %3 %4)")
             .arg(QSysInfo::prettyProductName(), QSysInfo::currentCpuArchitecture(),
                  QSysInfo::kernelType(), QSysInfo::kernelVersion()));
    line(QStringLiteral("Qt: %1 (built with %2)")
             .arg(QString::fromLatin1(qVersion()), QStringLiteral(QT_VERSION_STR)));
    line(QStringLiteral("hidapi: %1")
             .arg(hidapiVersion.isEmpty() ? QStringLiteral("unknown") : hidapiVersion));

    heading(QStringLiteral("Detectors seen"));
    if (detectors.isEmpty())
        line(QStringLiteral("none"));
    for (const SeenDetector& detector : detectors)
        line(detector_line(detector.location, detector.identity));

    heading(QStringLiteral("Update attempts"));
    if (attempts.isEmpty())
        line(QStringLiteral("none"));
    for (int i = 0; i < attempts.size(); ++i) {
        const UpdateAttempt& attempt = attempts[i];
        if (i > 0)
            line(QString());
        line(QStringLiteral("Attempt started %1: install %2 on %3")
                 .arg(iso(attempt.start),
                      attempt.firmwareVersion.isEmpty() ? QStringLiteral("?")
                                                        : attempt.firmwareVersion,
                      attempt.detectorLocation.isEmpty()
                          ? QStringLiteral("(no detector identified)")
                          : detector_line(attempt.detectorLocation, attempt.detector)));
        if (!attempt.program.isEmpty())
            line(QStringLiteral("  Program: %1").arg(attempt.program));
        for (const UpdateAttempt::Step& step : attempt.steps)
            line(QStringLiteral("  %1  %2  %3")
                     .arg(iso(step.start), step.name,
                          step.durationMs >= 0 ? QStringLiteral("%1 ms").arg(step.durationMs)
                                               : QStringLiteral("(unfinished)")));
        QString outcome = QStringLiteral("  Outcome: %1").arg(attempt.outcome);
        if (!attempt.reason.isEmpty())
            outcome += QStringLiteral(" (%1)").arg(attempt.reason);
        line(outcome);
        if (attempt.cause.isSet())
            line(QStringLiteral("  Cause: %1: %2")
                     .arg(FailureCause::kindName(attempt.cause.kind),
                          failure_sentence(attempt.cause)));
    }

    heading(QStringLiteral("Update server"));
    line(QStringLiteral("Setting: %1")
             .arg(updateServer.isEmpty() ? QStringLiteral("(default)") : updateServer));
    line(QStringLiteral("Answered: %1")
             .arg(serverAnswered.isEmpty() ? QStringLiteral("not asked") : serverAnswered));
    if (serverFailure.isSet())
        line(QStringLiteral("Cause: %1: %2")
                 .arg(FailureCause::kindName(serverFailure.kind), failure_sentence(serverFailure)));

    heading(QStringLiteral("Firmware catalog"));
    if (catalog.isEmpty())
        line(QStringLiteral("empty"));
    for (const FirmwareInfo& info : catalog) {
        QString entry =
            QStringLiteral("%1 %2 for hardware version %3")
                .arg(detector_display_name(info.detectorType), info.detectorVersion.toString())
                .arg(info.hardwareVersion);
        if (!info.podVersion.isNull())
            entry += QStringLiteral(", pod %1").arg(info.podVersion.toString());
        entry += QStringLiteral(": %1 %2").arg(info.filePath, info.internalPath);
        line(entry);
    }

    heading(QStringLiteral("Log (last %1 lines)").arg(kLogLines));
    const int first = qMax(0, logLines.size() - kLogLines);
    for (int i = first; i < logLines.size(); ++i) {
        QString logLine = logLines[i];
        while (logLine.endsWith(QLatin1Char('\n')))
            logLine.chop(1);
        line(logLine);
    }
    return text;
}

bool write_support_report(const QString& path, const QString& text, QString* error)
{
    // The user names the file: a link there is written through, as a shell would.
    SaveOptions options;
    options.followLink = true;
    return save_file(path, text.toUtf8(), error, options);
}

} // namespace fwup
