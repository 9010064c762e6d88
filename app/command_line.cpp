/*
 * Answers three questions about an argument list: whether help or version text is wanted, whether
 * the pictures option is set, and whether an unknown option remains. Each answer builds its own
 * parser through add_options, so all three accept the same spellings and share no state. Text goes
 * to the stream passed in and the outcome is returned, which leaves ending the process to the
 * caller.
 */
#include "app/command_line.h"

#include "uu_version.h"

#include <QCommandLineParser>
#include <QFileInfo>

namespace fwup {

namespace {

const QString kHelp = QStringLiteral("help");
const QString kVersion = QStringLiteral("version");
const QString kMarketing = QStringLiteral("ss-for-marketing");

// The options the program knows; Qt's own are gone from the arguments by the
// time the parser sees them for checking.
void add_options(QCommandLineParser& parser)
{
    // Reads -version as --version; Qt's default mode would split it into the letters v, e, r and
    // so on.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser.addOption({{QStringLiteral("h"), kHelp}, QString()});
    parser.addOption({kVersion, QString()});
    parser.addOption({kMarketing, QString()});
}

QString help_text(const QString& program)
{
    return QStringLiteral(
               "Usage: %1 [OPTIONS]\n"
               "Brings the firmware of a connected Zenthra detector up to date.\n"
               "\n"
               "Options:\n"
               "  -h, --help           Show this help and exit.\n"
               "  --version            Show the program's name and version and exit.\n"
               "  --ss-for-marketing   Save a picture of every page in every language in the\n"
               "                       current folder, then go on running.\n"
               "\n"
               "Qt's own options (-platform, -style, -reverse, ...) work as in every Qt program.\n"
               "\n"
               "Exit status: 0 when the window was closed, 2 on an unknown option.\n")
        .arg(program);
}

} // namespace

QString invoked_program_name(const QString& argument0)
{
    // "/usr/bin/tool" gives "tool"; an empty argument, or one ending in a slash, has no file name
    // and takes the fallback.
    const QString name = QFileInfo(argument0).fileName();
    return name.isEmpty() ? QStringLiteral("update-utility") : name;
}

std::optional<int> answer_help_or_version(const QStringList& arguments, QTextStream& out)
{
    QCommandLineParser parser;
    add_options(parser);
    // Qt's options are still among the arguments here: they count as unknown
    // and are left for the application object.
    parser.parse(arguments);
    // Tested before the version, so help wins when both are given.
    if (parser.isSet(kHelp)) {
        out << help_text(invoked_program_name(arguments.value(0))) << Qt::flush;
        return 0;
    }
    if (parser.isSet(kVersion)) {
        out << "update-utility " << UU_VERSION_TEXT << '\n' << Qt::flush;
        return 0;
    }
    return std::nullopt;
}

bool marketing_screenshots_requested(const QStringList& arguments)
{
    QCommandLineParser parser;
    add_options(parser);
    // The result is ignored on purpose here: an unknown option elsewhere does not unset this one.
    parser.parse(arguments);
    return parser.isSet(kMarketing);
}

bool check_application_arguments(const QStringList& arguments, QTextStream& err)
{
    QCommandLineParser parser;
    add_options(parser);
    // Fails for an unknown option such as --foo; positional arguments pass.
    if (parser.parse(arguments))
        return true;
    const QString program = invoked_program_name(arguments.value(0));
    err << program << ": " << parser.errorText() << "\nTry '" << program
        << " --help' for more information.\n"
        << Qt::flush;
    return false;
}

} // namespace fwup
