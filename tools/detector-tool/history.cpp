/*
 * Records what a tool run did and which messages it logged, for the history file in the data
 * directory. From capture_messages on, a message handler collects lines in memory; the note
 * functions pass facts to a recorder that exists only between begin_history and end_history, and
 * do nothing outside that span. end_history closes an open attempt, moves the collected lines to
 * the file and drops the recorder. Run and Capture are each one instance for the whole process.
 */
#include "history.h"

#include <QDateTime>
#include <QDir>
#include <QTextStream>

#include <cstdio>
#include <memory>
#include <mutex>
#include <utility>

namespace detector_tool {

namespace {

struct Run
{
    std::unique_ptr<fwup::AttemptRecorder> recorder;
    QString attempt; // the open attempt of a one-detector install
};

Run& current_run()
{
    static Run run;
    return run;
}

struct Capture
{
    std::mutex mutex;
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
        // The lock is released before the message is passed on, so slow terminal output does not
        // hold up other threads that log.
        const std::lock_guard<std::mutex> lock(c.mutex);
        // Release builds carry no file and line.
        const QString where =
            context.file
                ? QStringLiteral(" [%1:%2]").arg(QString::fromUtf8(context.file)).arg(context.line)
                : QString();
        // One arg call fills all four places in a single pass, so a "%1" inside the message stays
        // as it is.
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

} // namespace

void capture_messages(bool verbose)
{
    Capture& c = capture();
    c.verbose = verbose;
    // A second call changes only verbose. Installing again would return capturing_handler itself
    // as previous, and it would then call itself without end.
    if (!c.previous)
        c.previous = qInstallMessageHandler(capturing_handler);
}

void begin_history(const QString& dataDirectory)
{
    current_run().recorder =
        std::make_unique<fwup::AttemptRecorder>(dataDirectory, QStringLiteral("detector-tool"));
    current_run().attempt.clear();
}

fwup::AttemptRecorder* history_recorder()
{
    return current_run().recorder.get();
}

void note_detector(const QString& location, const fwup::DetectorIdentity& identity)
{
    if (auto* recorder = history_recorder())
        recorder->seen(location, identity);
}

void note_server(const QString& server, const fwup::FailureCause& failure)
{
    if (auto* recorder = history_recorder())
        recorder->server(server, failure);
}

void begin_attempt()
{
    if (auto* recorder = history_recorder())
        current_run().attempt = recorder->begin();
}

// Needs begin_attempt first; until then the attempt id passed on is empty.
void note_attempt_detector(const QString& location, const fwup::DetectorIdentity& identity)
{
    if (auto* recorder = history_recorder())
        recorder->detector(current_run().attempt, location, identity);
}

void note_attempt_firmware(const QString& version)
{
    if (auto* recorder = history_recorder())
        recorder->firmware(current_run().attempt, version);
}

void note_step(const QString& name)
{
    if (auto* recorder = history_recorder())
        recorder->step(current_run().attempt, name);
}

void end_history(bool ok, const QString& reason, const fwup::FailureCause& cause)
{
    Run& run = current_run();
    if (!run.recorder)
        return;
    // Without begin_attempt there is no attempt to close, yet the log lines are still saved.
    if (!run.attempt.isEmpty()) {
        if (ok)
            run.recorder->end(run.attempt, QStringLiteral("succeeded"));
        else
            run.recorder->end(run.attempt, QStringLiteral("failed"), reason, cause);
        run.attempt.clear();
    }
    QStringList lines;
    {
        // The lines are taken out under the lock but written after its release: a message logged
        // during the write enters capturing_handler, which locks the same mutex and would
        // deadlock.
        Capture& c = capture();
        const std::lock_guard<std::mutex> lock(c.mutex);
        lines = std::exchange(c.lines, {});
    }
    const QString dataDirectory = run.recorder->dataDirectory();
    QString problem;
    // A failed write is only reported on stderr; the lines already taken are not put back, and the
    // caller is not told.
    if (!fwup::change_history(
            dataDirectory, [&](fwup::HistoryFile& history) { history.appendLogLines(lines); },
            &problem))
        QTextStream(stderr) << "cannot write "
                            << QDir(dataDirectory).filePath(fwup::HistoryFile::fileName()) << ": "
                            << problem << '\n';
    run.recorder.reset();
}

} // namespace detector_tool
