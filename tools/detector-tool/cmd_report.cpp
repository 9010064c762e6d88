// detector-tool report [-o FILE]: the support report of the last runs of
// detector-tool and the window (the history they share in the data folder),
// with the program's versions, the update-server setting and the
// application's firmware catalog.
#include "command_output.h"
#include "commands.h"
#include "history.h"
#include "update_server_options.h"

#include "fwup/catalog/filesystem_firmware_catalog.h"
#include "fwup/core/support_report.h"
#include "fwup/hid/hid_detector_locator.h"
#include "fwup/zenthra/zenthra_family_description.h"
#include "uu_version.h"

#include <QDir>
#include <QFileInfo>

namespace detector_tool {

// Gathers the shared history, version details, the server setting and the catalog's entries into a
// SupportReport, then renders it as text once. That text goes either to standard output or to the
// file named with -o. No history is begun here, so the report describes earlier runs and not its
// own. No detector is looked for either: those listed come from the history.
int run_report(const Invocation& invocation)
{
    CommandLine commandLine(
        invocation, QStringLiteral("[OPTIONS]"),
        QStringLiteral(
            "Writes a support report: the program's versions, the detectors identified, the\n"
            "last install attempts with each step's start and duration and their cause, the\n"
            "update server last asked and whether it answered, the firmware catalog and the\n"
            "last log lines. It holds no credential, key or other secret. Without -o the\n"
            "report goes to standard output."),
        CommandLine::kDataDir);
    // Kept as an object so that the same definition registers the option and later looks up its
    // value.
    const QCommandLineOption outputOption({QStringLiteral("o"), QStringLiteral("output")},
                                          QStringLiteral("File to write the report to."),
                                          QStringLiteral("FILE"));
    commandLine.parser().addOption(outputOption);
    if (const auto done = commandLine.parse())
        return *done;
    if (!commandLine.parser().positionalArguments().isEmpty())
        return commandLine.usageError(QStringLiteral("no arguments expected"));
    const QString dataDir = commandLine.dataDirectory();
    if (dataDir.isEmpty())
        return kExitUsage;

    const fwup::HistoryFile history = fwup::HistoryFile::load(dataDir);
    fwup::SupportReport support;
    support.program = QStringLiteral("detector-tool %1").arg(QStringLiteral(UU_VERSION_TEXT));
    support.hidapiVersion = fwup::hid::library_version();
    support.detectors = history.detectors;
    support.attempts = history.attempts;
    // The setting the window and the other commands use; the address last
    // asked follows under "Answered".
    support.updateServer = update_server_setting();
    // The address is added in brackets only when both parts are known, as in "answer (address)".
    // With either one empty the stored answer is passed on as it is, which avoids empty brackets
    // or an address standing alone.
    support.serverAnswered =
        history.server.isEmpty() || history.serverAnswered.isEmpty()
            ? history.serverAnswered
            : QStringLiteral("%1 (%2)").arg(history.serverAnswered, history.server);
    support.serverFailure = history.serverFailure;
    // Reads the "catalog" folder inside the chosen data directory, so --data-dir changes both the
    // history and the catalog reported.
    support.catalog = fwup::FilesystemFirmwareCatalog::readEntries(
        QDir(QDir(dataDir).filePath(QStringLiteral("catalog"))), fwup::zenthra::model_types());
    support.logLines = history.logLines;
    const QString text = support.toText();

    CommandOutput report(commandLine);
    const QString output = commandLine.parser().value(outputOption);
    // An empty value covers a missing -o as well as an empty name. The full text is then also put
    // in the result under "report", whereas a written file is named there by its path under
    // "file".
    if (output.isEmpty()) {
        report.text() << text;
        report.result().insert(QStringLiteral("report"), text);
        return report.finish(kExitOk);
    }
    QString error;
    // The text is already complete here, so a failure concerns only the writing, and its reason
    // reaches the user together with the file name.
    if (!fwup::write_support_report(output, text, &error)) {
        return report.fail(write_failure(output, error));
    }
    report.text() << "report written to " << output << '\n';
    report.result().insert(QStringLiteral("file"), QFileInfo(output).absoluteFilePath());
    return report.finish(kExitOk);
}

} // namespace detector_tool
