// The application's Qt message handler: every message except debug becomes one
// line "   Loc: [file:line] L - message" in the log file and on standard output.
#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QStringList>
#include <QtGlobal>

class QIODevice;

namespace fwup {

// Process-wide file objects the handler writes through; start-up opens them
// (the log file write-only, truncated, text mode; standard output on its handle).
QFile& log_file();
QFile& standard_output_file();

// The handler's line for a message, already converted to Latin-1; empty for debug.
QByteArray log_message_line(QtMsgType type, const QMessageLogContext& context,
                            const QString& message);

// Redirects the handler (tests); null restores the process-wide file objects.
void set_log_message_outputs(QIODevice* logFile, QIODevice* standardOutput);

// The last lines the handler saw, oldest first, debug lines included (type
// letter D), for the support report; the log file stays without them.
QStringList recent_log_lines();
constexpr int kRecentLogLines = 300;

} // namespace fwup

void log_message_handler(QtMsgType type, const QMessageLogContext& context, const QString& message);
