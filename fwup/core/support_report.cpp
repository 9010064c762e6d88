/*
 * Records the steps of firmware update attempts, converts attempts to and from JSON, and renders
 * everything collected as one plain text report. An attempt is filled by beginStep and endStep,
 * which share the last entry of its step list; toJson and fromJson must agree on key names and on
 * how missing values are marked. toText only reads the report's members, apart from system and Qt
 * details it asks for itself, and write_support_report saves the finished text.
 */
#include "fwup/core/support_report.h"

#include "fwup/core/stored_files.h"

#include <QFile>
#include <QFileDevice>
#include <QJsonArray>
#include <QLibraryInfo>
#include <QSysInfo>

namespace fwup {

namespace {

// An invalid time becomes "-", which does not parse as a date, so fromJson turns it back into an
// invalid time.
QString iso(const QDateTime& time)
{
    return time.isValid() ? time.toString(Qt::ISODateWithMs) : QStringLiteral("-");
}

QJsonObject identity_json(const DetectorIdentity& identity)
{
    // The type is stored as its enum number, so renumbering DetectorType would change the meaning
    // of attempts already written. The keys are the ones identity_from_json looks up.
    return QJsonObject{
        {QStringLiteral("type"), static_cast<int>(identity.detectorType)},
        {QStringLiteral("hardware_version"), static_cast<int>(identity.hardwareVersion)},
        {QStringLiteral("serial_number"), identity.serialNumber},
        {QStringLiteral("software_version"), identity.detectorSoftwareVersion.toString()},
        {QStringLiteral("pod_version"), identity.podSoftwareVersion.toString()},
    };
}

// Missing keys raise no error: numbers fall back to 0 and the serial number to an empty string, so
// a partial or empty object still gives an identity.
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

QString detector_line(const QString& location, const DetectorIdentity& identity)
{
    QString line = QStringLiteral("%1: %2, hardware version %3, software %4")
                       .arg(location.isEmpty() ? QStringLiteral("-") : location,
                            detector_display_name(identity.detectorType))
                       .arg(identity.hardwareVersion)
                       .arg(identity.detectorSoftwareVersion.toString());
    // The pod version appears only when there is one, whereas the JSON form always carries its
    // key.
    if (!identity.podSoftwareVersion.isNull())
        line += QStringLiteral(" (pod %1)").arg(identity.podSoftwareVersion.toString());
    line += QStringLiteral(", serial number %1").arg(identity.serialNumber);
    return line;
}

} // namespace

// Closes the step still running at the same moment the new one starts, so consecutive steps leave
// no gap and callers need endStep only after the last one.
void UpdateAttempt::beginStep(const QString& name, const QDateTime& at)
{
    endStep(at);
    // A duration of -1 marks the step as running; endStep and the report both test for a negative
    // value.
    steps.append(Step{name, at, -1});
}

void UpdateAttempt::endStep(const QDateTime& at)
{
    // Does nothing without steps or when the last one is already closed, so a repeated call keeps
    // the first duration. A step from 10:00:00.000 to 10:00:01.500 gets 1500. If the clock was set
    // back by two seconds, the difference of -2000 becomes 0, as a negative value would read as
    // still running.
    if (!steps.isEmpty() && steps.last().durationMs < 0)
        steps.last().durationMs = qMax<qint64>(0, steps.last().start.msecsTo(at));
}

QJsonObject UpdateAttempt::toJson() const
{
    QJsonArray stepArray;
    // A step still running is written with its -1, so it is unfinished after reading too.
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
    // The error, id and program keys are left out when unset; fromJson then reads id and program
    // as empty strings and hands FailureCause::fromJson an empty object.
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
        // JSON numbers are doubles, hence the cast. A duration that is missing or not a number
        // becomes -1, which shows as unfinished rather than as a step of 0 ms.
        attempt.steps.append(
            Step{step.value(QStringLiteral("name")).toString(),
                 QDateTime::fromString(step.value(QStringLiteral("start")).toString(),
                                       Qt::ISODateWithMs),
                 static_cast<qint64>(step.value(QStringLiteral("duration_ms")).toDouble(-1))});
    }
    attempt.outcome = object.value(QStringLiteral("outcome")).toString();
    attempt.reason = object.value(QStringLiteral("reason")).toString();
    attempt.cause = FailureCause::fromJson(object.value(QStringLiteral("error")).toObject());
    return attempt;
}

// Builds the report section by section in a fixed order. Empty lists and unset values get a word
// such as "none" or "not asked", so a reader can tell that nothing was recorded from a section
// that was lost.
QString SupportReport::toText(const QDateTime& written) const
{
    QString text;
    // Supplies the newline itself, so texts passed in must not end with one; heading builds on it
    // and puts a blank line before each section.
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
    // qVersion() is the library loaded at run time, QT_VERSION_STR the headers compiled against;
    // the two can differ when Qt is a shared library.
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
        // All three strings go into one arg call, so a value containing something like %2 is not
        // taken for a placeholder. An empty location means the identity is left out as well.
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
        // The reason above is the attempt's own text; the cause adds the kind of failure and its
        // sentence, and only when one was set.
        if (attempt.cause.isSet())
            line(QStringLiteral("  Cause: %1: %2")
                     .arg(FailureCause::kindName(attempt.cause.kind), attempt.cause.sentence()));
    }

    heading(QStringLiteral("Update server"));
    // The setting, the answer and the failure are reported independently, so a server that
    // answered can still have a cause listed below it.
    line(QStringLiteral("Setting: %1")
             .arg(updateServer.isEmpty() ? QStringLiteral("(default)") : updateServer));
    line(QStringLiteral("Answered: %1")
             .arg(serverAnswered.isEmpty() ? QStringLiteral("not asked") : serverAnswered));
    if (serverFailure.isSet())
        line(QStringLiteral("Cause: %1: %2")
                 .arg(FailureCause::kindName(serverFailure.kind), serverFailure.sentence()));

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
        // Log lines may bring their own newlines; all trailing ones go, since line adds one. An
        // entry of nothing but newlines becomes one blank line.
        while (logLine.endsWith(QLatin1Char('\n')))
            logLine.chop(1);
        line(logLine);
    }
    return text;
}

// Saves through save_file, so a failed write leaves an earlier report at path unchanged and puts
// the reason in error. The other options keep their defaults: only the owner can read the new
// file, and there is no rewriting in place.
bool write_support_report(const QString& path, const QString& text, QString* error)
{
    // The user names the file: a link there is written through, as a shell would.
    SaveOptions options;
    options.followLink = true;
    return save_file(path, text.toUtf8(), error, options);
}

} // namespace fwup
