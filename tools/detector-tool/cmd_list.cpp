// detector-tool list: one location string per connected Zenthra detector.
#include "commands.h"
#include "detectors.h"

#include <QCommandLineParser>
#include <QTextStream>

namespace detector_tool {

int run_list(const QStringList& arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Prints the location of each connected Zenthra detector, one per line.\n"
        "Exit status: 0 when a detector was found, 1 when none, 2 on a usage error."));
    parser.addHelpOption();
    if (!parser.parse(arguments)) {
        QTextStream(stderr) << parser.errorText() << "\n";
        return 2;
    }
    if (parser.isSet(QStringLiteral("help"))) {
        QTextStream(stdout) << parser.helpText();
        return 0;
    }
    if (!parser.positionalArguments().isEmpty()) {
        QTextStream(stderr) << "detector-tool list: unexpected argument \""
                            << parser.positionalArguments().first() << "\"\n";
        return 2;
    }

    const QStringList locations = connected_detector_locations();
    QTextStream out(stdout);
    for (const QString& location : locations)
        out << location << "\n";
    return locations.isEmpty() ? 1 : 0;
}

} // namespace detector_tool
