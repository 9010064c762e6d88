// detector-tool identify [LOCATION]: identifies the connected detectors (or
// the one given) with the application's identifier.
#include "commands.h"
#include "detectors.h"

#include "fwup/core/types.h"
#include "fwup/zenthra/zenthra_detector_identifier.h"

#include <QCommandLineParser>
#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTextStream>

namespace detector_tool {

namespace {

void print_identity(QTextStream& out, const QString& location,
                    const fwup::DetectorIdentity& identity, bool json)
{
    const QString model = fwup::detector_display_name(identity.detectorType);
    const QString version = identity.detectorSoftwareVersion.toString();
    if (json) {
        const QJsonObject object{
            {"location", location},
            {"model", model},
            {"hardwareVersion", static_cast<int>(identity.hardwareVersion)},
            {"serialNumber", identity.serialNumber},
            {"userVerificationCode", static_cast<qint64>(identity.userVerificationCode)},
            {"softwareVersion", version},
        };
        out << QJsonDocument(object).toJson(QJsonDocument::Compact) << "\n";
        return;
    }
    out << "location: " << location << "\n"
        << "model: " << model << "\n"
        << "hardwareVersion: " << identity.hardwareVersion << "\n"
        << "serialNumber: " << identity.serialNumber << "\n"
        << "userVerificationCode: " << identity.userVerificationCode << "\n"
        << "softwareVersion: " << version << "\n";
}

bool looks_like_hid_location(const QString& location)
{
    const QStringList parts = location.split(QStringLiteral("::"));
    return parts.size() == 4 && parts.first() == QLatin1String("HID");
}

} // namespace

int run_identify(const QStringList& arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Identifies each connected Zenthra detector, or the one at LOCATION.\n"
                       "Exit status: 0 when a detector was identified, 1 when none was found,\n"
                       "2 on a usage or set-up error."));
    parser.addHelpOption();
    parser.addPositionalArgument(
        QStringLiteral("LOCATION"),
        QStringLiteral("Location string as printed by \"detector-tool list\"."),
        QStringLiteral("[LOCATION]"));
    const QCommandLineOption jsonOption(QStringLiteral("json"),
                                        QStringLiteral("One JSON object per line and detector."));
    const QCommandLineOption verboseOption(QStringLiteral("verbose"),
                                           QStringLiteral("Show the protocol diagnostics."));
    parser.addOption(jsonOption);
    parser.addOption(verboseOption);
    add_data_dir_option(parser);

    QTextStream err(stderr);
    if (!parser.parse(arguments)) {
        err << "detector-tool identify: " << parser.errorText() << "\n";
        return 2;
    }
    if (parser.isSet(QStringLiteral("help"))) {
        QTextStream(stdout) << parser.helpText();
        return 0;
    }
    const QStringList positional = parser.positionalArguments();
    if (positional.size() > 1) {
        err << "detector-tool identify: at most one LOCATION\n";
        return 2;
    }
    if (positional.size() == 1 && !looks_like_hid_location(positional.first())) {
        err << "detector-tool identify: not a detector location: \"" << positional.first()
            << "\"\n";
        return 2;
    }
    const QString dataDir = data_directory(parser);
    if (dataDir.isEmpty())
        return 2;
    set_verbose(parser.isSet(verboseOption));

    const QStringList locations =
        positional.isEmpty() ? connected_detector_locations() : positional;
    if (locations.isEmpty()) {
        err << "detector-tool identify: no detector found\n";
        return 1;
    }

    fwup::ZenthraDetectorIdentifier identifier(
        QDir(dataDir).absoluteFilePath(QStringLiteral("zenthra_index.json")));
    QTextStream out(stdout);
    int identified = 0;
    for (const QString& location : locations) {
        fwup::DetectorIdentity identity;
        if (!identifier.identifyDetector(location, identity)) {
            if (const auto failure = identifier.lastOpenFailure())
                err << "detector-tool identify: " << cannot_open_message(*failure) << "\n";
            else
                err << "detector-tool identify: could not identify " << location << "\n";
            continue;
        }
        if (identified > 0 && !parser.isSet(jsonOption))
            out << "\n";
        print_identity(out, location, identity, parser.isSet(jsonOption));
        out.flush();
        ++identified;
    }
    return identified > 0 ? 0 : 1;
}

} // namespace detector_tool
