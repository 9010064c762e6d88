/*
 * Gathers what a command has to say and ends it in the form the command line chose. Errors go to
 * standard error at once, while the JSON result grows in result_ until finish() prints it as a
 * single line. fail() runs through error() and finish(), so a failing command gives both the
 * message and a closed JSON object. The free functions shape detector entries, byte counts and
 * progress steps.
 */
#include "report.h"

#include <QJsonDocument>
#include <QLocale>
#include <QtGlobal>

namespace detector_tool {

Report::Report(const CommandLine& commandLine)
    : name_(commandLine.name()), json_(commandLine.json()), quiet_(commandLine.quiet()),
      out_(stdout), discarded_(&discardedText_)
{}

void Report::error(const QString& message)
{
    // Standard output is buffered, so it is flushed first to keep earlier text ahead of the error
    // on a shared terminal.
    out_.flush();
    QTextStream(stderr) << name_ << ": " << message << '\n';
}

int Report::fail(const QString& message)
{
    error(message);
    result_.insert(QStringLiteral("error"), message);
    return finish(kExitFailed);
}

int Report::finish(int status)
{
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

QJsonObject failed_detector_object(const QString& location, const QString& error)
{
    return QJsonObject{
        {QStringLiteral("location"), location},
        {QStringLiteral("status"), QStringLiteral("failed")},
        {QStringLiteral("error"), error},
    };
}

QString byte_count(qint64 bytes)
{
    return QLocale(QLocale::English, QLocale::UnitedStates).toString(bytes);
}

int ProgressSteps::next(int percent)
{
    // Clamps, then rounds down to a quarter: 60 / 25 * 25 gives 50.
    const int step = qBound(0, percent, 100) / 25 * 25;
    // A step is handed out once; after 50, a percent of 60 or a drop to 30 gives -1, nothing to
    // print.
    if (step <= printed_)
        return -1;
    printed_ = step;
    return step;
}

} // namespace detector_tool
