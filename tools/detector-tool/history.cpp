#include "history.h"

#include "fwup/core/stored_files.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QMutexLocker>
#include <QTextStream>

#include <cstdio>
#include <optional>

namespace detector_tool {

namespace {

struct Run
{
    QString dataDirectory;
    History history;
    bool attemptOpen = false;
};

std::optional<Run>& current_run()
{
    static std::optional<Run> run;
    return run;
}

struct Capture
{
    QMutex mutex;
    QStringList lines;
    bool verbose = false;
    QtMessageHandler previous = nullptr;
};

Capture& capture()
{
    static Capture c;
    return c;
}

char type_letter(QtMsgType type)
{
    switch (type) {
    case QtDebugMsg:
        return 'D';
    case QtInfoMsg:
        return 'I';
    case QtWarningMsg:
        return 'W';
    case QtCriticalMsg:
        return 'C';
    case QtFatalMsg:
        return 'F';
    }
    return '?';
}

void capturing_handler(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    Capture& c = capture();
    {
        QMutexLocker lock(&c.mutex);
        // Release builds carry no file and line.
        const QString where =
            context.file
                ? QStringLiteral(" [%1:%2]").arg(QString::fromUtf8(context.file)).arg(context.line)
                : QString();
        c.lines.append(QStringLiteral("%1%2 %3 - %4")
                           .arg(QDateTime::currentDateTime().toString(Qt::ISODateWithMs), where,
                                QString(QLatin1Char(type_letter(type))), message));
        while (c.lines.size() > fwup::SupportReport::kLogLines)
            c.lines.removeFirst();
    }
    // The terminal shows what it showed before: warnings, and with -v everything.
    if (!c.verbose && (type == QtDebugMsg || type == QtInfoMsg))
        return;
    if (c.previous)
        c.previous(type, context, message);
    else
        QTextStream(stderr) << message << '\n';
}

QJsonObject identity_object(const fwup::SeenDetector& seen)
{
    fwup::UpdateAttempt holder;
    holder.detectorLocation = seen.location;
    holder.detector = seen.identity;
    return holder.toJson();
}

} // namespace

History History::load(const QString& dataDirectory)
{
    History history;
    // A link in its place is moved aside, never followed.
    const QJsonObject root =
        QJsonDocument::fromJson(fwup::read_stored_file(QDir(dataDirectory).filePath(fileName())))
            .object();
    for (const QJsonValue& value : root.value(QStringLiteral("detectors")).toArray()) {
        const fwup::UpdateAttempt holder = fwup::UpdateAttempt::fromJson(value.toObject());
        history.detectors.append({holder.detectorLocation, holder.detector});
    }
    for (const QJsonValue& value : root.value(QStringLiteral("attempts")).toArray())
        history.attempts.append(fwup::UpdateAttempt::fromJson(value.toObject()));
    const QJsonObject server = root.value(QStringLiteral("server")).toObject();
    history.server = server.value(QStringLiteral("address")).toString();
    history.serverAnswered = server.value(QStringLiteral("answered")).toString();
    if (server.contains(QStringLiteral("error"))) {
        fwup::UpdateAttempt holder = fwup::UpdateAttempt::fromJson(
            QJsonObject{{QStringLiteral("error"), server.value(QStringLiteral("error"))}});
        history.serverFailure = holder.cause;
    }
    for (const QJsonValue& value : root.value(QStringLiteral("log")).toArray())
        history.logLines.append(value.toString());
    return history;
}

bool History::save(const QString& dataDirectory, QString* reason) const
{
    QJsonArray detectorArray;
    for (const fwup::SeenDetector& seen : detectors)
        detectorArray.append(identity_object(seen));
    QJsonArray attemptArray;
    for (const fwup::UpdateAttempt& attempt : attempts)
        attemptArray.append(attempt.toJson());
    QJsonObject server{{QStringLiteral("address"), this->server},
                       {QStringLiteral("answered"), serverAnswered}};
    if (serverFailure.isSet())
        server.insert(QStringLiteral("error"), serverFailure.toJson());
    const QJsonObject root{{QStringLiteral("detectors"), detectorArray},
                           {QStringLiteral("attempts"), attemptArray},
                           {QStringLiteral("server"), server},
                           {QStringLiteral("log"), QJsonArray::fromStringList(logLines)}};
    return fwup::save_file(QDir(dataDirectory).filePath(fileName()),
                           QJsonDocument(root).toJson(QJsonDocument::Indented), reason);
}

void capture_messages(bool verbose)
{
    Capture& c = capture();
    c.verbose = verbose;
    if (!c.previous)
        c.previous = qInstallMessageHandler(capturing_handler);
}

void begin_history(const QString& dataDirectory)
{
    current_run() = Run{dataDirectory, History::load(dataDirectory), false};
}

void note_detector(const QString& location, const fwup::DetectorIdentity& identity)
{
    auto& run = current_run();
    if (!run)
        return;
    QList<fwup::SeenDetector>& detectors = run->history.detectors;
    for (int i = detectors.size() - 1; i >= 0; --i) {
        if (detectors[i].location == location &&
            detectors[i].identity.serialNumber == identity.serialNumber)
            detectors.removeAt(i);
    }
    detectors.append({location, identity});
    while (detectors.size() > History::kKeptDetectors)
        detectors.removeFirst();
}

void note_server(const QString& server, const fwup::FailureCause& failure)
{
    auto& run = current_run();
    if (!run)
        return;
    run->history.server = server;
    run->history.serverAnswered = failure.isSet() ? QStringLiteral("no") : QStringLiteral("yes");
    run->history.serverFailure = failure;
}

void begin_attempt()
{
    auto& run = current_run();
    if (!run)
        return;
    fwup::UpdateAttempt attempt;
    attempt.start = QDateTime::currentDateTime();
    attempt.outcome = QStringLiteral("running");
    run->history.attempts.append(attempt);
    while (run->history.attempts.size() > History::kKeptAttempts)
        run->history.attempts.removeFirst();
    run->attemptOpen = true;
}

void note_attempt_detector(const QString& location, const fwup::DetectorIdentity& identity)
{
    auto& run = current_run();
    if (!run || !run->attemptOpen)
        return;
    run->history.attempts.last().detectorLocation = location;
    run->history.attempts.last().detector = identity;
}

void note_attempt_firmware(const QString& version)
{
    auto& run = current_run();
    if (run && run->attemptOpen)
        run->history.attempts.last().firmwareVersion = version;
}

void note_step(const QString& name)
{
    auto& run = current_run();
    if (run && run->attemptOpen)
        run->history.attempts.last().beginStep(name, QDateTime::currentDateTime());
}

void end_history(bool ok, const QString& reason, const fwup::FailureCause& cause)
{
    auto& run = current_run();
    if (!run)
        return;
    if (run->attemptOpen) {
        fwup::UpdateAttempt& attempt = run->history.attempts.last();
        attempt.endStep(QDateTime::currentDateTime());
        attempt.outcome = ok ? QStringLiteral("succeeded") : QStringLiteral("failed");
        if (!ok) {
            attempt.reason = reason;
            attempt.cause = cause;
        }
        run->attemptOpen = false;
    }
    {
        Capture& c = capture();
        QMutexLocker lock(&c.mutex);
        run->history.logLines += c.lines;
        c.lines.clear();
    }
    while (run->history.logLines.size() > fwup::SupportReport::kLogLines)
        run->history.logLines.removeFirst();
    QString problem;
    if (!run->history.save(run->dataDirectory, &problem))
        QTextStream(stderr) << "cannot write "
                            << QDir(run->dataDirectory).filePath(History::fileName()) << ": "
                            << problem << '\n';
    current_run().reset();
}

} // namespace detector_tool
