/*
 * Writes the help and error texts of a program made of commands, and answers a command line that
 * starts with no known command. Help that was asked for goes to out with status 0; a missing or
 * unknown command goes to err with status 2. The functions return the status and never exit, so
 * the caller decides when the program ends.
 */
#include "tools/command-line/subcommands.h"

#include "uu_version.h"

#include <QFileInfo>

namespace tools_cli {

const char* const kExitStatusHelp =
    "Exit status: 0 success, 1 operation failed or nothing found, 2 usage or set-up error.\n";

QString invoked_name(const QString& argument0)
{
    return QFileInfo(argument0).fileName();
}

QString overview(const QString& invoked, const Program& program)
{
    // The longest call sets the column: with calls of 8 and 19 characters, both summaries start
    // after 2 + 19 + 2 characters.
    int width = 0;
    for (const CommandSummary& c : program.commands)
        width = qMax(width, c.call.size());
    QString text;
    QTextStream s(&text);
    s << "Usage: " << invoked << " COMMAND [OPTIONS] [ARGUMENTS]\n"
      << program.description << "\n\nCommands:\n";
    for (const CommandSummary& c : program.commands)
        s << "  " << c.call.leftJustified(width) << "  " << c.summary << '\n';
    s << "\nOptions:\n"
      << "  -h, --help   Show this help and exit.\n"
      << "  --version    Show the program's name and version and exit.\n\n";
    if (!program.commandOptionsNote.isEmpty())
        s << program.commandOptionsNote << '\n';
    s << "'" << invoked << " COMMAND --help' shows a command's options.\n\n" << kExitStatusHelp;
    return text;
}

int answer_without_command(const QStringList& arguments, const Program& program, QTextStream& out,
                           QTextStream& err)
{
    const QString invoked = invoked_name(arguments.value(0));
    // value() gives an empty string when there is no such argument, so a bare call and an explicit
    // empty argument both get the overview.
    const QString first = arguments.value(1);
    if (first.isEmpty()) {
        err << overview(invoked, program);
        return kExitUsage;
    }
    if (!first.startsWith(QLatin1Char('-')))
        return usage_error(err, invoked, QStringLiteral("unknown command '%1'").arg(first));
    QCommandLineParser parser;
    add_help_option(parser);
    // The description stays empty because the overview describes the options itself and this
    // parser's help text is never printed.
    parser.addOption({QStringLiteral("version"), QString()});
    // Unlike process(), parse() neither prints nor exits. It fails on an unknown option, so --help
    // next to one is still a usage error.
    const bool parsed = parser.parse(arguments);
    if (parsed && parser.isSet(QStringLiteral("help"))) {
        out << overview(invoked, program);
        return kExitOk;
    }
    if (parsed && parser.isSet(QStringLiteral("version"))) {
        out << program.name << ' ' << UU_VERSION_TEXT << '\n';
        return kExitOk;
    }
    return usage_error(err, invoked,
                       parsed ? QStringLiteral("options come after the command")
                              : parser.errorText());
}

void add_help_option(QCommandLineParser& parser)
{
    parser.addOption({{QStringLiteral("h"), QStringLiteral("help")},
                      QStringLiteral("Show this help and exit.")});
}

QString command_help(const QString& name, const QString& synopsis, const QCommandLineParser& parser)
{
    // Qt's help names the program by its path; the usage line is ours.
    const QString qtHelp = parser.helpText();
    // Drops Qt's first line. If there were no line break, indexOf would give -1 and mid(0) would
    // keep the whole text.
    return QStringLiteral("Usage: %1 %2\n").arg(name, synopsis) +
           qtHelp.mid(qtHelp.indexOf(QLatin1Char('\n')) + 1) + QLatin1Char('\n') +
           QString::fromLatin1(kExitStatusHelp);
}

int usage_error(QTextStream& err, const QString& name, const QString& message)
{
    err << name << ": " << message << "\nTry '" << name << " --help' for more information.\n";
    err.flush();
    return kExitUsage;
}

} // namespace tools_cli
