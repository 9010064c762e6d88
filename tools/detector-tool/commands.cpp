/*
 * Picks a command by its name and runs it. One static table holds the name, argument hint, summary
 * and function of each command; run() walks it and returns the status of the entry that matches
 * the first argument. With no match, the same table supplies the list for the shared program-level
 * answer. A new command needs a declaration here and a row in the table.
 */
#include "commands.h"

#include <QTextStream>

namespace detector_tool {

// Each command's entry point, defined in its own file.
int run_list(const Invocation& invocation);
int run_identify(const Invocation& invocation);
int run_check_update(const Invocation& invocation);
int run_download(const Invocation& invocation);
int run_install_any(const Invocation& invocation);
int run_update(const Invocation& invocation);
int run_report(const Invocation& invocation);

const QList<Command>& all_commands()
{
    static const QList<Command> commands = {
        {"list", "", "Print the location of each connected detector", &run_list},
        {"identify", "[LOCATION]", "Identify the connected detectors, or the one at LOCATION",
         &run_identify},
        {"check-update", "--model M", "Ask the update server for the newest firmware of a model",
         &run_check_update},
        {"download", "--model M -o FILE", "Download the newest firmware of a model", &run_download},
        {"install", "FILE [LOCATION...]", "Install a firmware container on connected detectors",
         &run_install_any},
        {"update", "[LOCATION...]", "Bring connected detectors up to date, all at once",
         &run_update},
        {"report", "[-o FILE]", "Write a support report of the last runs, without secrets",
         &run_report},
    };
    return commands;
}

int run(const QStringList& arguments)
{
    // value() returns an empty string when no command was given; that matches no row.
    const QString first = arguments.value(1);
    tools_cli::Program program{
        QStringLiteral("detector-tool"),
        QStringLiteral("Finds, identifies and updates Zenthra detectors connected by USB."),
        {},
        QStringLiteral("Every command takes -h/--help, -v/--verbose and --json.")};
    // The list of commands fills up as the search goes on, so it is complete only when no name
    // matched.
    for (const Command& c : all_commands()) {
        if (first == QLatin1String(c.name))
            return c.run(
                Invocation{tools_cli::invoked_name(arguments.value(0)), first, arguments.mid(2)});
        // trimmed() drops the blank left by empty arguments: "list " becomes "list".
        program.commands.append({QStringLiteral("%1 %2")
                                     .arg(QLatin1String(c.name), QLatin1String(c.arguments))
                                     .trimmed(),
                                 QString::fromLatin1(c.summary)});
    }
    QTextStream out(stdout);
    QTextStream err(stderr);
    return tools_cli::answer_without_command(arguments, program, out, err);
}

} // namespace detector_tool
