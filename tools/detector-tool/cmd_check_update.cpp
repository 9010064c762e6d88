// check-update: asks the update server for the newest firmware of a model.
#include "command_output.h"
#include "commands.h"
#include "history.h"
#include "update_server_options.h"

#include <QJsonValue>

namespace detector_tool {

// Everything that can fail locally is settled before the server is asked. From then on each way
// out goes through the report, which gets the same facts as text and as a JSON result.
int run_check_update(const Invocation& invocation)
{
    CommandLine commandLine(invocation, QStringLiteral("--model pro|max [OPTIONS]"),
                            QStringLiteral("Prints the update server's newest firmware for a "
                                           "detector model.\nExit status 0 also when the server "
                                           "has no update for the model."),
                            CommandLine::kDataDir);
    add_update_server_options(commandLine);
    // A value means the run is already over, and it is the exit status to return.
    if (const auto done = commandLine.parse())
        return *done;
    const auto options = read_update_server_options(commandLine);
    if (!options)
        return kExitUsage;

    const QString dataDir = commandLine.dataDirectory();
    if (dataDir.isEmpty())
        return kExitUsage;
    begin_history(dataDir);
    CommandOutput report(commandLine);
    const QString name = fwup::detector_display_name(options->model);
    // Added before the query, so the result already names the model if the query fails.
    report.result().insert(QStringLiteral("model"), name);
    fwup::FailureCause queryFailure;
    // An empty locator means that the query failed, with the cause in queryFailure. A locator
    // without a downloader means that the server answered but has no update, which counts as
    // success.
    const auto locator = query_update_server(*options, &queryFailure);
    if (!locator)
        return report.fail(queryFailure);
    const auto downloader = locator->latestVersionDownloader();
    if (!downloader) {
        report.text() << name << ": no update available\n";
        // The key is present in both successful outcomes, so a reader of the result can test it
        // for null instead of for absence.
        report.result().insert(QStringLiteral("update"), QJsonValue::Null);
        return report.finish(kExitOk);
    }
    report.text() << name << ": detector " << downloader->detectorVersion().toString() << ", pod "
                  << downloader->podVersion().toString() << '\n'
                  << download_size_text(*downloader, locator->applicationSize()) << '\n';
    report.result().insert(QStringLiteral("update"),
                           update_object(options->model, *downloader, locator->applicationSize()));
    return report.finish(kExitOk);
}

} // namespace detector_tool
