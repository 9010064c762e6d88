#include "commands.h"

#include "uu_version.h"

#include <QCommandLineParser>
#include <QFileInfo>
#include <QTextStream>

namespace detector_tool {

// Each command's entry point, defined in its own file.
int run_list(const Invocation& invocation);
int run_identify(const Invocation& invocation);
int run_check_update(const Invocation& invocation);
int run_download(const Invocation& invocation);
int run_install(const Invocation& invocation);

const QList<Command>& all_commands()
{
    static const QList<Command> commands = {
        {"list", "", "Print the location of each connected detector", &run_list},
        {"identify", "[LOCATION]", "Identify the connected detectors, or the one at LOCATION",
         &run_identify},
        {"check-update", "--model M", "Ask the update server for the newest firmware of a model",
         &run_check_update},
        {"download", "--model M -o FILE", "Download the newest firmware of a model", &run_download},
        {"install", "FILE", "Install a firmware container on the connected detector", &run_install},
    };
    return commands;
}

namespace {

QString overview(const QString& program)
{
    QString text;
    QTextStream s(&text);
    s << "Usage: " << program << " COMMAND [OPTIONS] [ARGUMENTS]\n"
      << "Finds, identifies and updates Zenthra detectors connected by USB.\n\n"
      << "Commands:\n";
    for (const Command& c : all_commands()) {
        const QString call =
            QStringLiteral("%1 %2").arg(QLatin1String(c.name), QLatin1String(c.arguments));
        s << "  " << call.trimmed().leftJustified(27) << ' ' << c.summary << '\n';
    }
    s << "\nOptions:\n"
      << "  -h, --help   Show this help and exit.\n"
      << "  --version    Show the program's name and version and exit.\n\n"
      << "Every command has -h/--help, -v/--verbose and --json;\n"
      << "'" << program << " COMMAND --help' shows a command's options.\n\n"
      << kExitStatusHelp;
    return text;
}

} // namespace

int run(const QStringList& arguments)
{
    const QString program = QFileInfo(arguments.value(0)).fileName();
    const QString first = arguments.value(1);
    for (const Command& c : all_commands()) {
        if (first == QLatin1String(c.name))
            return c.run(Invocation{program, first, arguments.mid(2)});
    }

    QTextStream err(stderr);
    if (first.isEmpty()) {
        err << overview(program);
        return kExitUsage;
    }
    if (!first.startsWith(QLatin1Char('-'))) {
        err << program << ": unknown command '" << first << "'\nTry '" << program
            << " --help' for more information.\n";
        return kExitUsage;
    }
    QCommandLineParser parser;
    parser.addOption({{QStringLiteral("h"), QStringLiteral("help")}, QString()});
    parser.addOption({QStringLiteral("version"), QString()});
    const bool parsed = parser.parse(arguments);
    if (parsed && parser.isSet(QStringLiteral("help"))) {
        QTextStream(stdout) << overview(program);
        return kExitOk;
    }
    if (parsed && parser.isSet(QStringLiteral("version"))) {
        QTextStream(stdout) << "detector-tool " << UU_VERSION_TEXT << '\n';
        return kExitOk;
    }
    err << program << ": "
        << (parsed ? QStringLiteral("options come after the command") : parser.errorText())
        << "\nTry '" << program << " --help' for more information.\n";
    return kExitUsage;
}

} // namespace detector_tool
