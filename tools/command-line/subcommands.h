// The command-line habits the project's tools share (detector-tool,
// qxbtool): "PROGRAM COMMAND [OPTIONS] [ARGUMENTS]", --help and --version for
// the program, -h/--help for each command, usage errors that point to the
// help, and one set of exit statuses.
#pragma once

#include <QCommandLineParser>
#include <QList>
#include <QString>
#include <QStringList>
#include <QTextStream>

namespace tools_cli {

enum ExitStatus
{
    kExitOk = 0,     // success
    kExitFailed = 1, // the operation failed, or nothing was found
    kExitUsage = 2,  // usage or set-up error
};

// The last line of every help text.
extern const char* const kExitStatusHelp;

struct CommandSummary
{
    QString call;    // "identify [LOCATION]"
    QString summary; // "Identify the connected detectors, or the one at LOCATION"
};

struct Program
{
    QString name;        // "detector-tool", as --version names it
    QString description; // one line under the usage line
    QList<CommandSummary> commands;
    QString commandOptionsNote; // what every command takes; may be empty
};

// The program's name as the user invoked it: the file name of argv[0].
QString invoked_name(const QString& argument0);

// The help of the program as a whole.
QString overview(const QString& invoked, const Program& program);

// The answer when arguments[1] names no command: the overview for --help,
// the version for --version (both on out, kExitOk), else a usage error on err.
int answer_without_command(const QStringList& arguments, const Program& program, QTextStream& out,
                           QTextStream& err);

// Adds -h/--help to a command's parser.
void add_help_option(QCommandLineParser& parser);

// The help of one command: "Usage: NAME SYNOPSIS", then the description and
// the lists of options and arguments Qt makes from the parser.
QString command_help(const QString& name, const QString& synopsis,
                     const QCommandLineParser& parser);

// Reports a usage error of name ("detector-tool identify") on err; returns
// kExitUsage.
int usage_error(QTextStream& err, const QString& name, const QString& message);

} // namespace tools_cli
