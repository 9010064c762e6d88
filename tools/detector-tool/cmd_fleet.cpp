// detector-tool update [LOCATION…] [--all] and install FILE [LOCATION…]
// [--all]: several detectors at once, each on its own (see fleet.h).
#include "command_output.h"
#include "commands.h"
#include "detectors.h"
#include "fleet.h"
#include "fleet_output.h"
#include "history.h"
#include "update_server_options.h"

#include "fwup/hid/detector_location.h"
#include "fwup/server/server_defaults.h"

#include <QDateTime>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTextStream>

#include <unistd.h>

namespace detector_tool {

// Updates or installs on several detectors at once. Both commands turn their command line into one
// UpdateRequest, check the arguments, register the components, settle which locations to work on
// and hand these to run_fleet, where the engine does the work and reports to a FleetOutput.
// Installing from a file also reads the container up front, so the images travel in the request. A
// single detector that was not named goes to install_one instead. Helpers that may end the command
// early return an optional, and callers return the exit status at once.
int install_one(const CommandLine& commandLine, const fwup::UpdateRequest& request);

namespace {

// One constant for registering --all and for testing it, so the spellings can't drift apart.
const QString kAll = QStringLiteral("all");

// Has to run before parse(), which knows only options already added. The install command adds FILE
// first, so that the help lists FILE ahead of LOCATION.
void add_fleet_options(CommandLine& commandLine)
{
    QCommandLineParser& parser = commandLine.parser();
    parser.addPositionalArgument(
        QStringLiteral("LOCATION"),
        QStringLiteral("A detector to update, as printed by \"%1 list\"; several may be given.")
            .arg(commandLine.invocation().program),
        QStringLiteral("[LOCATION...]"));
    parser.addOption({kAll, QStringLiteral("Update every connected detector.")});
    parser.addOption({QStringLiteral("allow-older"),
                      QStringLiteral("Install a version older than a detector runs.")});
}

// The detectors to update, or the exit status when there are none to take:
// named ones, every one with --all, else the only one connected. With
// several connected and none named nothing is updated by surprise.
// Usage errors in LOCATION arguments and --all, before anything is read or
// opened; the exit status when there is one.
std::optional<int> check_selection(const CommandLine& commandLine, const QStringList& named)
{
    // Only the form of each argument is judged here, not whether a detector is there. The first
    // malformed one ends the command, so none of the others is acted on.
    for (const QString& location : named) {
        if (!is_detector_location(location))
            return commandLine.usageError(
                QStringLiteral("not a detector location: \"%1\"").arg(location));
    }
    if (commandLine.parser().isSet(kAll) && !named.isEmpty())
        return commandLine.usageError(QStringLiteral("give LOCATION arguments or --all, not both"));
    // An empty optional means the selection is usable; a value is the exit status to return.
    return std::nullopt;
}

// Yields the locations to update, or nothing with the exit status in status. Callers may use
// status only in the second case, as it is left untouched when locations are returned.
std::optional<QStringList> select_locations(const CommandLine& commandLine,
                                            const QStringList& named, int& status)
{
    const bool all = commandLine.parser().isSet(kAll);
    // Named locations are taken as given and are not compared with the connected ones, so one that
    // is no longer there gets through to the engine.
    if (!named.isEmpty()) {
        // One unit per device path: the same unit named twice (or under its
        // other product id) must not get two updaters.
        QStringList unique;
        QStringList paths;
        for (const QString& location : named) {
            // Duplicates are judged by the parsed device path, not by the text. With A, B and C
            // named, where A and C share a path, the result is A, B: the first spelling is kept,
            // in the order given.
            const QString path = fwup::DetectorLocation::parse(location).platformPath;
            if (!paths.contains(path)) {
                paths.append(path);
                unique.append(location);
            }
        }
        return unique;
    }
    const QStringList connected = connected_locations();
    if (connected.isEmpty()) {
        // The engine never runs in this case, so the attempt and its "identify" step are noted
        // here, before the failure is reported. Otherwise the history would hold no attempt for
        // this run.
        begin_history(commandLine.dataDirectory());
        begin_attempt();
        note_step(QStringLiteral("identify"));
        CommandOutput report(commandLine);
        status = report.fail(fwup::FailureCause::NOT_FOUND);
        return std::nullopt;
    }
    // With three connected, none named and no --all, the three locations are listed and the
    // command ends with a usage error. A single connected detector passes.
    if (connected.size() > 1 && !all) {
        // Plain location lines would spoil the JSON on standard output, so they are left out in
        // that mode.
        if (!commandLine.json()) {
            QTextStream out(stdout);
            for (const QString& location : connected)
                out << location << '\n';
        }
        status = commandLine.usageError(
            QStringLiteral("%1 detectors connected; name the ones to update as LOCATION "
                           "arguments, or give --all")
                .arg(connected.size()));
        return std::nullopt;
    }
    // Reached with --all, or with exactly one detector connected.
    return connected;
}

// --json wins even on a terminal. Otherwise a terminal gets the table, while a pipe or a file gets
// plain lines.
FleetOutput::Mode output_mode(const CommandLine& commandLine)
{
    if (commandLine.json())
        return FleetOutput::JSON;
    return isatty(STDOUT_FILENO) == 1 ? FleetOutput::TABLE : FleetOutput::LINES;
}

// Runs one engine over all the locations and turns its verdict into the exit status. The request
// must be complete by now: data directory, options and, for an install from a file, the images.
int run_fleet(const CommandLine& commandLine, const fwup::UpdateRequest& request,
              const QStringList& locations)
{
    begin_history(request.dataDirectory);
    // Declared before the engine, which is given it for its reports, so it is destroyed after the
    // engine. Keep this order.
    FleetOutput output(output_mode(commandLine), commandLine.quiet(), commandLine.name());
    fwup::UpdateEngine engine(request, locations, output);
    const bool success = engine.run();
    // Called once run() has returned, so the summary sees the units in their final state.
    output.finish(engine.units(), success);
    // The run's log lines join the history.
    end_history(success, QString(), {});
    return success ? kExitOk : kExitFailed;
}

} // namespace

int run_update(const Invocation& invocation)
{
    CommandLine commandLine(
        invocation, QStringLiteral("[OPTIONS] [LOCATION...]"),
        QStringLiteral(
            "Brings detectors up to date, all at the same time: identifies each, asks the\n"
            "update server (or, when it cannot be asked, only the firmware catalog the\n"
            "application keeps), downloads each firmware once into that catalog, and\n"
            "installs it. Without LOCATION or --all, the one connected detector; with\n"
            "several connected, their locations are listed and nothing is done (exit 2).\n"
            "Detectors in their bootloader are included and recovered. Exit status 0 only\n"
            "when every detector reports its new version afterwards or was up to date."),
        CommandLine::kQuiet | CommandLine::kDataDir);
    add_fleet_options(commandLine);
    QCommandLineParser& parser = commandLine.parser();
    parser.addOption({QStringLiteral("allow-reinstall"),
                      QStringLiteral("With --to, install the version a detector runs again.")});
    parser.addOption({QStringLiteral("to"),
                      QStringLiteral("Install VERSION (from the catalog or the server) instead "
                                     "of the newest; an older one needs --allow-older."),
                      QStringLiteral("VERSION")});
    add_server_option(commandLine);
    if (const auto done = commandLine.parse())
        return *done;

    fwup::UpdateRequest options;
    options.allowOlder = parser.isSet(QStringLiteral("allow-older"));
    options.allowReinstall = parser.isSet(QStringLiteral("allow-reinstall"));
    if (parser.isSet(QStringLiteral("to"))) {
        // At most three digits per part, so toInt() can't overflow on the captures. The anchors
        // refuse extra text such as "1.2.3-beta".
        static const QRegularExpression pattern(
            QStringLiteral("^(\\d{1,3})\\.(\\d{1,3})\\.(\\d{1,3})$"));
        const QRegularExpressionMatch match = pattern.match(parser.value(QStringLiteral("to")));
        // Three digits still allow 256 to 999, while each part is stored in a uint8_t. "1.2.300"
        // matches the pattern but is refused here; the casts below would otherwise turn 300 into
        // 44.
        const bool fits = match.hasMatch() && match.captured(1).toInt() < 256 &&
                          match.captured(2).toInt() < 256 && match.captured(3).toInt() < 256;
        if (!fits)
            return commandLine.usageError(QStringLiteral("--to needs a version A.B.C"));
        options.to =
            fwup::Version(uint8_t(match.captured(1).toInt()), uint8_t(match.captured(2).toInt()),
                          uint8_t(match.captured(3).toInt()));
    }
    const auto server = read_server_option(commandLine);
    if (!server)
        return kExitUsage;
    options.server = *server;
    options.dataDirectory = commandLine.dataDirectory();
    if (options.dataDirectory.isEmpty())
        return kExitUsage;

    // Selection mistakes are caught before the components are registered and before connected
    // detectors are listed.
    if (const auto usage = check_selection(commandLine, parser.positionalArguments()))
        return *usage;
    // The components are registered before select_locations, which may list the connected
    // detectors; the other commands keep the same order.
    register_components(options.dataDirectory, options.server);
    int status = kExitOk;
    const auto locations = select_locations(commandLine, parser.positionalArguments(), status);
    if (!locations)
        return status;
    return run_fleet(commandLine, options, *locations);
}

// install FILE with one detector connected and none named is the one-detector
// install; with LOCATION, --all or several detectors connected it is a fleet.
int run_install_any(const Invocation& invocation)
{
    CommandLine commandLine(
        invocation, QStringLiteral("[OPTIONS] FILE [LOCATION...]"),
        QStringLiteral(
            "Installs the firmware a container FILE holds: on each detector the newest image\n"
            "for its model and hardware version, or the block given with --index. FILE is\n"
            "checked before any detector is looked for. With one detector connected and no\n"
            "LOCATION, that one; with LOCATION arguments or --all, those detectors at the\n"
            "same time; with several connected and none named, their locations are listed\n"
            "and nothing is done (exit 2). An image older than a detector's software, or of\n"
            "the same version, is not installed unless --allow-older or --allow-reinstall is\n"
            "given. Exit status 0 only when every detector then reports the installed\n"
            "version (or, among several, already ran it)."),
        CommandLine::kQuiet | CommandLine::kDataDir);
    QCommandLineParser& parser = commandLine.parser();
    parser.addPositionalArgument(QStringLiteral("FILE"),
                                 QStringLiteral("QXB v3 firmware container."));
    add_fleet_options(commandLine);
    parser.addOption({QStringLiteral("index"),
                      QStringLiteral("Install the image of block N of the container."),
                      QStringLiteral("N")});
    parser.addOption({QStringLiteral("allow-reinstall"),
                      QStringLiteral("Install the version a detector runs again.")});
    if (const auto done = commandLine.parse())
        return *done;
    // The first positional argument is FILE and the rest are locations, hence the mid(1) calls
    // below. With FILE alone mid(1) is empty, which counts as no detector named.
    const QStringList positional = parser.positionalArguments();
    if (positional.isEmpty())
        return commandLine.usageError(QStringLiteral("give exactly one FILE"));

    fwup::UpdateRequest options;
    options.file = positional.first();
    options.allowOlder = parser.isSet(QStringLiteral("allow-older"));
    options.allowReinstall = parser.isSet(QStringLiteral("allow-reinstall"));
    if (parser.isSet(QStringLiteral("index"))) {
        bool ok = false;
        const int index = parser.value(QStringLiteral("index")).toInt(&ok);
        // Both tests are needed: toInt() gives 0 for text that is no number, and 0 is accepted as
        // a block number, while a negative value would become a huge one in the quint64 cast.
        if (!ok || index < 0)
            return commandLine.usageError(QStringLiteral("--index needs a block number"));
        options.block = quint64(index);
    }
    if (const auto usage = check_selection(commandLine, positional.mid(1)))
        return *usage;
    options.dataDirectory = commandLine.dataDirectory();
    if (options.dataDirectory.isEmpty())
        return kExitUsage;
    // This command has no server option, so an empty URL is passed.
    register_components(options.dataDirectory, QUrl());

    // Listing opens no detector.
    if (positional.size() == 1 && !parser.isSet(kAll) && connected_locations().size() <= 1)
        return install_one(commandLine, options);

    // From here on locations were named, --all was given or several detectors are connected. No
    // detector connected, with neither given, went to install_one, which reports the absence after
    // checking the file.
    fwup::FailureCause cause;
    options.fileChecked = QDateTime::currentDateTime();
    // The container is read once for the whole fleet, and the images go into the request. An empty
    // list means failure, with the reason in cause.
    options.images = fwup::read_container(options.file, options.block, cause);
    if (options.images.isEmpty()) {
        // A refused file ends the command before the engine exists, so the attempt and its "check
        // file" step are noted by hand.
        begin_history(options.dataDirectory);
        begin_attempt();
        note_step(QStringLiteral("check file"));
        CommandOutput report(commandLine);
        report.result().insert(QStringLiteral("file"), QFileInfo(options.file).absoluteFilePath());
        return report.fail(cause);
    }
    options.file = QFileInfo(options.file).absoluteFilePath();
    int status = kExitOk;
    // Done after the file check: with a bad file and no detector connected, the file is what gets
    // reported.
    const auto locations = select_locations(commandLine, positional.mid(1), status);
    if (!locations)
        return status;
    return run_fleet(commandLine, options, *locations);
}

} // namespace detector_tool
