// detector-tool list: one location string per connected Zenthra detector.
#include "command_output.h"
#include "commands.h"
#include "detectors.h"

#include <QJsonArray>

namespace detector_tool {

// Lists the connected detectors with their modes, as tab-separated lines and as an array in the
// result object. It takes no positional arguments and offers no choice of data directory, so the
// components are registered with the default one. Nothing is identified, and no history is begun.
int run_list(const Invocation& invocation)
{
    CommandLine commandLine(invocation, QStringLiteral("[OPTIONS]"),
                            QStringLiteral("Prints the location of each connected Zenthra "
                                           "detector, one per line, and after a tab its mode:\n"
                                           "application, or bootloader when an earlier update did "
                                           "not finish.\nExit status 1 when none is connected."));
    if (const auto done = commandLine.parse())
        return *done;
    if (!commandLine.parser().positionalArguments().isEmpty())
        return commandLine.usageError(QStringLiteral("unexpected argument \"%1\"")
                                          .arg(commandLine.parser().positionalArguments().first()));

    // Listing opens no detector: the records file is not touched.
    register_components(default_data_directory());
    CommandOutput report(commandLine);
    const QStringList locations = connected_locations();
    QJsonArray detectors;
    for (const QString& location : locations) {
        // The location first and alone before the tab, for `cut -f1`.
        report.text() << location << '\t' << mode_text(location) << '\n';
        // The mode here comes from detector_mode, while the printed line uses mode_text; a change
        // to one output does not alter the other.
        detectors.append(QJsonObject{{QStringLiteral("location"), location},
                                     {QStringLiteral("mode"), detector_mode(location)}});
    }
    // Inserted before the empty check, so the result holds an empty array, not a missing key, when
    // the command fails with NOT_FOUND.
    report.result().insert(QStringLiteral("detectors"), detectors);
    if (locations.isEmpty())
        return report.fail(fwup::FailureCause::NOT_FOUND);
    return report.finish(kExitOk);
}

} // namespace detector_tool
