/*
 * Carries one command's result from its first line of text to the exit status. Text goes out as it
 * is written, or into an unprinted buffer under --json, while the JSON members gather in one
 * object until finish() prints it. fail() keeps the cause, reports it on stderr and ends through
 * finish(), so a command calls one of the two, last.
 */
#include "command_output.h"

#include "history.h"

#include <QFileInfo>
#include <QJsonDocument>
#include <QLocale>
#include <QtGlobal>

namespace detector_tool {

CommandOutput::CommandOutput(const CommandLine& commandLine)
    : name_(commandLine.name()), json_(commandLine.json()), quiet_(commandLine.quiet()),
      out_(stdout), discarded_(&discardedText_)
{}

void CommandOutput::error(const QString& message)
{
    // Buffered stdout text goes out first, so that it stands before the error when both streams
    // share a terminal.
    out_.flush();
    QTextStream(stderr) << name_ << ": " << message << '\n';
}

int CommandOutput::fail(const fwup::FailureCause& cause)
{
    // Must be set before finish(), which reads failure_ for the history.
    failure_ = cause;
    const QJsonObject object = error_object(cause);
    // The history is kept first: a complaint that it could not be written must not come after
    // the cause, which is the last line.
    end_history(false, object.value(QStringLiteral("message")).toString(), failure_);
    error(object.value(QStringLiteral("message")).toString());
    result_.insert(QStringLiteral("error"), object);
    return finish(kExitFailed);
}

int CommandOutput::fail(fwup::FailureCause::Kind kind, const QString& message)
{
    return fail(fwup::FailureCause::make(kind, message));
}

QJsonObject error_object(const fwup::FailureCause& cause)
{
    QJsonObject object = cause.toJson();
    // An unset cause gets an explicit null, so the key is there to read.
    if (!cause.isSet())
        object.insert(QStringLiteral("kind"), QJsonValue::Null);
    return object;
}

fwup::FailureCause write_failure(const QString& file, const QString& reason)
{
    fwup::FailureCause cause = fwup::FailureCause::make(
        fwup::FailureCause::FILE, QStringLiteral("cannot write %1: %2").arg(file, reason));
    // The message keeps the name as given; path is resolved against the current directory.
    cause.path = QFileInfo(file).absoluteFilePath();
    cause.detail = reason;
    cause.writing = true;
    return cause;
}

int CommandOutput::finish(int status)
{
    end_history(status == kExitOk, failure_.sentence(), failure_);
    if (json_) {
        result_.insert(QStringLiteral("status"),
                       status == kExitOk ? QStringLiteral("ok") : QStringLiteral("failed"));
        out_ << QJsonDocument(result_).toJson(QJsonDocument::Compact) << '\n';
    }
    out_.flush();
    return status;
}

QJsonObject detector_object(const QString& location, const fwup::DetectorIdentity& identity)
{
    return QJsonObject{
        {QStringLiteral("location"), location},
        {QStringLiteral("status"), QStringLiteral("ok")},
        {QStringLiteral("model"), fwup::detector_display_name(identity.detectorType)},
        {QStringLiteral("hardware_version"), static_cast<int>(identity.hardwareVersion)},
        {QStringLiteral("serial_number"), identity.serialNumber},
        {QStringLiteral("user_verification_code"),
         static_cast<qint64>(identity.userVerificationCode)},
        {QStringLiteral("software_version"), identity.detectorSoftwareVersion.toString()},
    };
}

QJsonObject failed_detector_object(const QString& location, const fwup::FailureCause& cause)
{
    return QJsonObject{
        {QStringLiteral("location"), location},
        {QStringLiteral("status"), QStringLiteral("failed")},
        {QStringLiteral("error"), error_object(cause)},
    };
}

QString byte_count(qint64 bytes)
{
    // A fixed locale groups digits alike whatever the system's settings.
    return QLocale(QLocale::English, QLocale::UnitedStates).toString(bytes);
}

int ProgressSteps::next(int percent)
{
    // Integer division rounds down to a quarter: 60 gives 50, and 130 is first cut to 100. A jump
    // from 10 to 80 returns 75 alone, skipping 25 and 50.
    const int step = qBound(0, percent, 100) / 25 * 25;
    if (step <= printed_)
        return -1;
    printed_ = step;
    return step;
}

} // namespace detector_tool
