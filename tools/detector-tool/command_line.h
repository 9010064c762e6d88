// What every detector-tool command shares on its command line: the common
// options, the help and version answers, usage errors and the exit statuses.
#pragma once

#include "tools/command-line/subcommands.h"

#include <QCommandLineParser>
#include <QString>
#include <QStringList>

#include <optional>

namespace detector_tool {

using tools_cli::kExitFailed;
using tools_cli::kExitOk;
using tools_cli::kExitUsage;

// How the user invoked a command.
struct Invocation
{
    QString program;       // as invoked: the file name of argv[0]
    QString command;       // "identify"
    QStringList arguments; // the arguments after the command name

    // "detector-tool identify", the prefix of the command's messages.
    QString name() const { return program + QLatin1Char(' ') + command; }
};

// The parser of one command. Every command has -h/--help, -v/--verbose and
// --json; --quiet and --data-dir where they apply. --version belongs to the
// program ("detector-tool --version").
class CommandLine
{
public:
    enum Feature
    {
        kQuiet = 1,   // -q/--quiet: no progress
        kDataDir = 2, // --data-dir DIR: folder of the detector records file
    };

    CommandLine(const Invocation& invocation, const QString& synopsis, const QString& description,
                int features = 0);

    // For the command's own options and arguments, before parse().
    QCommandLineParser& parser() { return parser_; }
    const QCommandLineParser& parser() const { return parser_; }

    // Parses the arguments. An exit status when the command is done already:
    // help printed (0), or a usage error reported (2).
    std::optional<int> parse();

    // Reports a usage error on stderr; returns kExitUsage.
    int usageError(const QString& message) const;

    // The chosen (or default) data directory, created when missing; empty
    // after a message on stderr when it cannot be created.
    QString dataDirectory() const;

    const Invocation& invocation() const { return invocation_; }
    QString name() const { return invocation_.name(); }
    bool json() const;
    bool quiet() const;
    bool verbose() const;

private:
    Invocation invocation_;
    QString synopsis_;
    int features_;
    QCommandLineParser parser_;
};

// The default data directory (the application's), not created.
QString default_data_directory();

} // namespace detector_tool
