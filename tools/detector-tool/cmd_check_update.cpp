// check-update: asks the update server for the newest firmware of a model.
#include "commands.h"
#include "update_server_options.h"

#include <QCoreApplication>

namespace detector_tool {

int run_check_update(const QStringList& arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Print the update server's newest firmware for a detector model."));
    parser.addHelpOption();
    add_update_server_options(parser);
    parser.process(arguments);

    UpdateServerOptions options;
    if (!read_update_server_options(parser, QStringLiteral("check-update"), options))
        return 2;

    QTextStream out(stdout);
    QTextStream err(stderr);
    const auto locator = make_locator(options);
    search_latest_version(*locator, options.model);
    const QString name = fwup::detector_display_name(options.model);
    if (!locator->lastAnswerValid()) {
        err << "check-update: the query to " << options.server.toString() << " failed\n";
        return 1;
    }
    const auto downloader = locator->latestVersionDownloader();
    if (!downloader) {
        out << name << ": no update available\n";
        return 0;
    }
    out << name << ": detector " << downloader->detectorVersion().toString() << ", pod "
        << downloader->podVersion().toString() << "\n"
        << "download size: " << downloader->downloadSize() << " bytes\n";
    return 0;
}

} // namespace detector_tool
