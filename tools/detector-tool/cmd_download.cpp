// download: fetches the update server's newest firmware of a model into a file.
#include "commands.h"
#include "update_server_options.h"

#include <QFile>
#include <QFileInfo>

#include <cstdio>
#include <unistd.h>

namespace detector_tool {

int run_download(const QStringList& arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Download the update server's newest firmware for a detector model."));
    parser.addHelpOption();
    add_update_server_options(parser);
    parser.addOption({{QStringLiteral("o"), QStringLiteral("output")},
                      QStringLiteral("File to write the firmware container to."),
                      QStringLiteral("file")});
    parser.process(arguments);

    QTextStream out(stdout);
    QTextStream err(stderr);
    UpdateServerOptions options;
    if (!read_update_server_options(parser, QStringLiteral("download"), options))
        return 2;
    const QString output = parser.value(QStringLiteral("output"));
    if (output.isEmpty()) {
        err << "download: -o FILE is required\n";
        return 2;
    }

    const auto locator = make_locator(options);
    search_latest_version(*locator, options.model);
    if (!locator->lastAnswerValid()) {
        err << "download: the query to " << options.server.toString() << " failed\n";
        return 1;
    }
    const auto downloader = locator->latestVersionDownloader();
    if (!downloader) {
        err << "download: no update available for " << fwup::detector_display_name(options.model)
            << "\n";
        return 1;
    }

    // The firmware reaches its name only when complete.
    const QString partial = output + QStringLiteral(".part");
    const bool terminal = isatty(fileno(stdout)) != 0;
    int shown = -1;
    QObject::connect(downloader.get(), &fwup::FirmwareDownloader::downloadProgress,
                     [&](int percent) {
                         if (terminal && percent != shown) {
                             out << "\rdownloading " << downloader->detectorVersion().toString()
                                 << ": " << percent << " %" << Qt::flush;
                         } else if (!terminal && percent / 10 != shown / 10) {
                             out << "downloading " << downloader->detectorVersion().toString()
                                 << ": " << percent << " %\n"
                                 << Qt::flush;
                         }
                         shown = percent;
                     });
    bool success = false;
    QEventLoop loop;
    QObject::connect(downloader.get(), &fwup::FirmwareDownloader::finished, &loop, [&](bool ok) {
        success = ok;
        loop.quit();
    });
    downloader->startDownload(partial);
    loop.exec();
    if (terminal && shown >= 0)
        out << "\n";

    if (!success) {
        QFile::remove(partial);
        err << "download: failed\n";
        return 1;
    }
    QFile::remove(output);
    if (!QFile::rename(partial, output)) {
        QFile::remove(partial);
        err << "download: cannot write " << output << "\n";
        return 1;
    }
    out << "saved " << QFileInfo(output).size() << " bytes to " << output << " (detector "
        << downloader->detectorVersion().toString() << ", pod "
        << downloader->podVersion().toString() << ")\n";
    return 0;
}

} // namespace detector_tool
