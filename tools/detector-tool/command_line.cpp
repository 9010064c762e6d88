#include "command_line.h"

#include "history.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QStandardPaths>
#include <QTextStream>

namespace detector_tool {

namespace {

const QString kVerboseOption = QStringLiteral("verbose");
const QString kJsonOption = QStringLiteral("json");
const QString kQuietOption = QStringLiteral("quiet");
const QString kDataDirOption = QStringLiteral("data-dir");

// The components' debug and info messages are diagnostics for developers;
// their warnings stay visible. All of them go to the history for the report.
void show_component_messages(bool verbose)
{
    capture_messages(verbose);
}

} // namespace

CommandLine::CommandLine(const Invocation& invocation, const QString& synopsis,
                         const QString& description, int features)
    : invocation_(invocation), synopsis_(synopsis), features_(features)
{
    parser_.setApplicationDescription(description);
    tools_cli::add_help_option(parser_);
    parser_.addOption({{QStringLiteral("v"), kVerboseOption},
                       QStringLiteral("Show the components' informational messages.")});
    parser_.addOption({kJsonOption, QStringLiteral("Print the result as one JSON object (see the "
                                                   "README); no other output on stdout.")});
    if (features_ & kQuiet)
        parser_.addOption(
            {{QStringLiteral("q"), kQuietOption}, QStringLiteral("Show no progress.")});
    if (features_ & kDataDir)
        parser_.addOption({kDataDirOption,
                           QStringLiteral("Folder of the detector records file and of the history "
                                          "\"report\" tells (default: the application's data "
                                          "folder, %1).")
                               .arg(default_data_directory()),
                           QStringLiteral("DIR")});
}

std::optional<int> CommandLine::parse()
{
    // parse() looks at arguments[0] as the program; the command name stands in.
    const bool parsed = parser_.parse(QStringList{name()} + invocation_.arguments);
    if (parser_.isSet(QStringLiteral("help"))) {
        QTextStream(stdout) << tools_cli::command_help(name(), synopsis_, parser_);
        return kExitOk;
    }
    if (!parsed)
        return usageError(parser_.errorText());
    show_component_messages(verbose());
    return std::nullopt;
}

int CommandLine::usageError(const QString& message) const
{
    QTextStream err(stderr);
    return tools_cli::usage_error(err, name(), message);
}

QString CommandLine::dataDirectory() const
{
    QString path = (features_ & kDataDir) ? parser_.value(kDataDirOption) : QString();
    const bool applicationFolder = path.isEmpty();
    if (applicationFolder)
        path = default_data_directory();
    const bool existed = QFileInfo::exists(path);
    if (path.isEmpty() || !QDir().mkpath(path)) {
        QTextStream(stderr) << name() << ": cannot use the data folder \"" << path << "\"\n";
        return QString();
    }
    // The records hold serial numbers and user verification codes: a folder made here is the
    // user's alone, and so is the application's folder, as the application keeps it. A
    // folder named with --data-dir that was there already keeps its mode.
    if (!existed || applicationFolder)
        QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                        QFileDevice::ExeOwner);
    return QDir(path).absolutePath();
}

bool CommandLine::json() const
{
    return parser_.isSet(kJsonOption);
}

bool CommandLine::quiet() const
{
    return (features_ & kQuiet) && parser_.isSet(kQuietOption);
}

bool CommandLine::verbose() const
{
    return parser_.isSet(kVerboseOption);
}

QString default_data_directory()
{
    return QStandardPaths::standardLocations(QStandardPaths::AppLocalDataLocation).value(0);
}

} // namespace detector_tool
