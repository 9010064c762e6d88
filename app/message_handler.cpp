/*
 * Takes each Qt message along two paths: remember_line stores it with its time in a bounded list
 * in memory, and log_message_line turns it into bytes for the log file and standard output. Debug
 * messages take only the first path. The list has its own mutex, since messages can come from
 * several threads, and recent_log_lines hands out a copy of it.
 */
#include "app/message_handler.h"

#include <QDateTime>
#include <QFileDevice>
#include <QIODevice>
#include <QMutex>
#include <QMutexLocker>

#include <deque>

namespace fwup {

namespace {

// Holds borrowed pointers: a device set here must outlive its use by the handler. Null selects the
// process-wide file for that output alone.
struct Outputs
{
    QIODevice* logFile = nullptr;
    QIODevice* standardOutput = nullptr;
};

Outputs& redirected_outputs()
{
    static Outputs outputs;
    return outputs;
}

// Debug has no letter here and would give '?'; remember_line picks 'D' before calling.
char type_letter(QtMsgType type)
{
    switch (type) {
    case QtWarningMsg:
        return 'W';
    case QtCriticalMsg:
        return 'C';
    case QtFatalMsg:
        return 'F';
    case QtInfoMsg:
        return 'I';
    default:
        return '?';
    }
}

// Failures are ignored; a closed device is skipped because writing to it would
// make Qt warn, which would re-enter the handler.
void write_and_flush(QIODevice* device, const QByteArray& line)
{
    if (!device || !device->isOpen() || !device->isWritable())
        return;
    device->write(line);
    // Flushed line by line, because Qt aborts the program once the handler returns from a fatal
    // message. Devices that are not files are only written.
    if (auto* file = qobject_cast<QFileDevice*>(device))
        file->flush();
}

// Kept in memory only: the last lines, each with its time, since a support
// person needs the debug lines of the attempt that failed.
struct RecentLines
{
    QMutex mutex;
    std::deque<QString> lines;
};

RecentLines& recent_lines()
{
    static RecentLines recent;
    return recent;
}

void remember_line(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    const char letter = type == QtDebugMsg ? 'D' : type_letter(type);
    QString line = QDateTime::currentDateTime().toString(Qt::ISODateWithMs);
    // Release builds carry no file and line.
    if (context.file) {
        line += QStringLiteral(" [");
        line += QString::fromUtf8(context.file);
        line += QLatin1Char(':');
        line += QString::number(context.line);
        line += QLatin1Char(']');
    }
    line += QLatin1Char(' ');
    line += QLatin1Char(letter);
    line += QLatin1String(" - ");
    line += message;
    // The line is complete by now, so the lock covers only the change to the list.
    RecentLines& recent = recent_lines();
    QMutexLocker lock(&recent.mutex);
    recent.lines.push_back(std::move(line));
    // With 300 lines held, the next one makes 301 and the oldest is dropped.
    while (recent.lines.size() > static_cast<size_t>(kRecentLogLines))
        recent.lines.pop_front();
}

} // namespace

QStringList recent_log_lines()
{
    RecentLines& recent = recent_lines();
    QMutexLocker lock(&recent.mutex);
    QStringList lines;
    lines.reserve(static_cast<int>(recent.lines.size()));
    for (const QString& line : recent.lines)
        lines.append(line);
    return lines;
}

QFile& log_file()
{
    static QFile file;
    return file;
}

QFile& standard_output_file()
{
    static QFile file;
    return file;
}

QByteArray log_message_line(QtMsgType type, const QMessageLogContext& context,
                            const QString& message)
{
    if (type == QtDebugMsg)
        return {};
    QString line = QStringLiteral("   Loc: [");
    // A default context, as EarlyMessages passes, gives "[:0]".
    line += QString::fromUtf8(context.file ? context.file : "");
    line += QLatin1Char(':');
    line += QString::number(context.line);
    line += QLatin1String("] ");
    line += QLatin1Char(type_letter(type));
    line += QLatin1String(" - ");
    line += message;
    line += QLatin1Char('\n');
    // Characters outside Latin-1 are lost here; the remembered line keeps them.
    return line.toLatin1();
}

void set_log_message_outputs(QIODevice* logFile, QIODevice* standardOutput)
{
    redirected_outputs() = Outputs{logFile, standardOutput};
}

} // namespace fwup

void log_message_handler(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    // Anything Qt reports while we write must not recurse into the handler.
    static thread_local bool writing = false;
    // The flag is per thread, so a write in one thread does not silence messages from another.
    if (writing)
        return;
    fwup::remember_line(type, context, message);
    const QByteArray line = fwup::log_message_line(type, context, message);
    if (line.isEmpty())
        return;
    writing = true;
    const auto& redirected = fwup::redirected_outputs();
    fwup::write_and_flush(redirected.logFile ? redirected.logFile : &fwup::log_file(), line);
    fwup::write_and_flush(redirected.standardOutput ? redirected.standardOutput
                                                    : &fwup::standard_output_file(),
                          line);
    writing = false;
}
