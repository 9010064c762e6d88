// detector-tool list: one location string per connected Zenthra detector.
#include "commands.h"
#include "detectors.h"
#include "report.h"

#include <QJsonArray>

namespace detector_tool {

int run_list(const Invocation& invocation)
{
    CommandLine commandLine(invocation, QStringLiteral("[OPTIONS]"),
                            QStringLiteral("Prints the location of each connected Zenthra "
                                           "detector, one per line.\nExit status 1 when none is "
                                           "connected."));
    if (const auto done = commandLine.parse())
        return *done;
    if (!commandLine.parser().positionalArguments().isEmpty())
        return commandLine.usageError(QStringLiteral("unexpected argument \"%1\"")
                                          .arg(commandLine.parser().positionalArguments().first()));

    // Listing opens no detector: the records file is not touched.
    register_components(default_data_directory());
    Report report(commandLine);
    const QStringList locations = connected_locations();
    QJsonArray detectors;
    for (const QString& location : locations) {
        report.text() << location << '\n';
        detectors.append(QJsonObject{{QStringLiteral("location"), location}});
    }
    report.result().insert(QStringLiteral("detectors"), detectors);
    if (locations.isEmpty())
        return report.fail(fwup::FailureCause::NOT_FOUND, QStringLiteral("no detector found"));
    return report.finish(kExitOk);
}

} // namespace detector_tool
