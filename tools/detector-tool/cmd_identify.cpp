// detector-tool identify [LOCATION]: identifies the connected detectors (or
// the one given) with the application's identifier.
#include "command_output.h"
#include "commands.h"
#include "detectors.h"
#include "history.h"

#include "fwup/hid/detector_location.h"

#include <QJsonArray>

namespace detector_tool {

namespace {

// Identifies detectors one after another and prints a block of "key: value" lines for each, while
// collecting the same findings for the result object. The locations come from the single argument
// or, without one, from the connected detectors. A detector that can't be identified does not stop
// the loop: its failure is reported, added to the array and kept as the last failure. The exit
// status depends on whether at least one was identified.
void print_identity(QTextStream& out, const QString& location,
                    const fwup::DetectorIdentity& identity)
{
    out << "location: " << location << '\n'
        << "mode: " << mode_text(location) << '\n'
        << "model: " << fwup::detector_display_name(identity.detectorType) << '\n'
        << "hardware_version: " << identity.hardwareVersion << '\n'
        << "serial_number: " << identity.serialNumber << '\n'
        << "user_verification_code: " << identity.userVerificationCode << '\n'
        << "software_version: " << identity.detectorSoftwareVersion.toString() << '\n';
}

} // namespace

int run_identify(const Invocation& invocation)
{
    CommandLine commandLine(
        invocation, QStringLiteral("[OPTIONS] [LOCATION]"),
        QStringLiteral("Identifies each connected Zenthra detector, or the one at LOCATION.\n"
                       "Exit status 0 when at least one detector was identified."),
        CommandLine::kDataDir);
    commandLine.parser().addPositionalArgument(
        QStringLiteral("LOCATION"),
        QStringLiteral("Location string as printed by \"%1 list\".").arg(invocation.program),
        QStringLiteral("[LOCATION]"));
    if (const auto done = commandLine.parse())
        return *done;
    const QStringList positional = commandLine.parser().positionalArguments();
    if (positional.size() > 1)
        return commandLine.usageError(QStringLiteral("at most one LOCATION"));
    // Checked before the data directory and the history are touched, so a mistyped location ends
    // as a plain usage error.
    if (positional.size() == 1 && !is_detector_location(positional.first()))
        return commandLine.usageError(
            QStringLiteral("not a detector location: \"%1\"").arg(positional.first()));
    const QString dataDir = commandLine.dataDirectory();
    if (dataDir.isEmpty())
        return kExitUsage;

    register_components(dataDir);
    begin_history(dataDir);
    CommandOutput report(commandLine);
    const QStringList locations = positional.isEmpty() ? connected_locations() : positional;
    if (locations.isEmpty()) {
        // An explicit empty array keeps the "detectors" key present for readers of the result when
        // none is connected.
        report.result().insert(QStringLiteral("detectors"), QJsonArray());
        return report.fail(fwup::FailureCause::NOT_FOUND);
    }

    QJsonArray detectors;
    int identified = 0;
    fwup::FailureCause lastFailure;
    for (const QString& location : locations) {
        const auto found = identify_at(location);
        if (!found) {
            // Overwritten by each failure, so after the loop it holds the latest one. The object
            // added to the array keeps this detector's own cause.
            lastFailure = identification_failure(location);
            QJsonObject object = failed_detector_object(location, lastFailure);
            object.insert(QStringLiteral("mode"), detector_mode(location));
            detectors.append(object);
            // The cause of each, the last one as the last line.
            report.error(error_object(lastFailure).value(QStringLiteral("message")).toString());
            continue;
        }
        note_detector(location, found->identity);
        // A blank line goes between blocks, not before the first. Counting identified detectors
        // rather than loop turns keeps a failure at the start from adding one.
        if (identified > 0)
            report.text() << '\n';
        print_identity(report.text(), location, found->identity);
        // Pushes this block out before the next identification begins.
        report.text().flush();
        QJsonObject object = detector_object(location, found->identity);
        object.insert(QStringLiteral("mode"), detector_mode(location));
        detectors.append(object);
        ++identified;
    }
    report.result().insert(QStringLiteral("detectors"), detectors);
    // A top-level error is set just when none succeeded. With two of three identified the exit
    // status is kExitOk, and the third's cause stands in its own entry.
    if (identified == 0)
        report.result().insert(QStringLiteral("error"), error_object(lastFailure));
    return report.finish(identified > 0 ? kExitOk : kExitFailed);
}

} // namespace detector_tool
