// download: fetches the update server's newest firmware of a model into a file.
#include "command_output.h"
#include "commands.h"
#include "history.h"
#include "update_server_options.h"

#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace detector_tool {

// Asks the update server for a model's newest firmware and saves it to the file named with -o.
// Arguments and the data directory are settled first, and those checks return a usage status
// before the history is begun. From then on a CommandOutput carries both the text and the result
// object, and each failure leaves through its fail(). The download itself is asynchronous: a
// downloader obtained from the locator writes to a partial file while a local event loop waits for
// its finished signal. Modes are then set and the partial file is renamed to its final name.
int run_download(const Invocation& invocation)
{
    CommandLine commandLine(
        invocation, QStringLiteral("--model pro|max -o FILE [OPTIONS]"),
        QStringLiteral("Downloads the update server's newest firmware for a detector model.\n"
                       "Exit status 1 also when the server has no update for the model."),
        CommandLine::kQuiet | CommandLine::kDataDir);
    add_update_server_options(commandLine);
    const QString outputOption = QStringLiteral("output");
    commandLine.parser().addOption({{QStringLiteral("o"), outputOption},
                                    QStringLiteral("File to write the firmware container to."),
                                    QStringLiteral("FILE")});
    if (const auto done = commandLine.parse())
        return *done;
    const auto options = read_update_server_options(commandLine);
    if (!options)
        return kExitUsage;
    const QString output = commandLine.parser().value(outputOption);
    if (output.isEmpty())
        return commandLine.usageError(QStringLiteral("-o FILE is required"));

    const QString dataDir = commandLine.dataDirectory();
    if (dataDir.isEmpty())
        return kExitUsage;
    begin_history(dataDir);
    CommandOutput report(commandLine);
    report.result().insert(QStringLiteral("model"), fwup::detector_display_name(options->model));
    fwup::FailureCause queryFailure;
    const auto locator = query_update_server(*options, &queryFailure);
    if (!locator)
        return report.fail(queryFailure);
    const auto downloader = locator->latestVersionDownloader();
    if (!downloader)
        return report.fail(fwup::FailureCause::NOT_FOUND,
                           QStringLiteral("no update available for %1")
                               .arg(fwup::detector_display_name(options->model)));
    // Recorded before the download starts, so the result object already describes the update if a
    // later step fails.
    report.result().insert(QStringLiteral("update"),
                           update_object(options->model, *downloader, locator->applicationSize()));

    // The firmware reaches its name only when complete: it is written under a fresh name next
    // to FILE (never clobbering another file) and renamed over FILE, which stays as it was
    // until then.
    QTemporaryFile temporary(output + QStringLiteral(".XXXXXX"));
    // The file has to outlast this object under its own name, so the failing paths below, a failed
    // download and a failed rename, each remove it themselves.
    temporary.setAutoRemove(false);
    if (!temporary.open())
        return report.fail(write_failure(output, temporary.errorString()));
    // The name is taken while the file is still open, because on Linux Qt may keep a temporary
    // file unnamed until fileName() is called. The downloader is given this name, not the open
    // handle.
    const QString partial = temporary.fileName();
    temporary.close();
    const QString version = downloader->detectorVersion().toString();
    const bool terminal = isatty(fileno(stdout)) != 0;
    report.text() << fwup::detector_display_name(options->model) << ' ' << version << ": "
                  << download_size_text(*downloader, locator->applicationSize()) << '\n';
    // -1 means no percentage has been shown yet. It lets a first 0% through on a terminal and
    // later tells whether a progress line needs closing.
    int shown = -1;
    ProgressSteps steps;
    QObject::connect(
        downloader.get(), &fwup::FirmwareDownloader::downloadProgress, [&](int percent) {
            if (!report.showProgress())
                return;
            QTextStream& out = report.text();
            // A terminal line is redrawn only when the number changes, so repeated signals with
            // the same percentage print nothing.
            if (terminal && percent != shown) {
                out << "\rdownloading " << version << ": " << percent << "%" << Qt::flush;
            } else if (!terminal) {
                // Redirected output can't be redrawn, so it gets a line just for the steps
                // ProgressSteps picks; a negative result means nothing is due.
                const int step = steps.next(percent);
                if (step >= 0)
                    out << "downloading " << version << ": " << step << "%\n" << Qt::flush;
            }
            shown = percent;
        });
    bool success = false;
    QEventLoop loop;
    // Both handlers capture locals by reference, which works because exec() below keeps this
    // function on the stack until this one quits the loop. success stays false unless the
    // downloader reports true.
    QObject::connect(downloader.get(), &fwup::FirmwareDownloader::finished, &loop, [&](bool ok) {
        success = ok;
        loop.quit();
    });
    downloader->startDownload(partial);
    loop.exec();
    // The redrawn progress ends without a newline. Without this one the next message would land on
    // the same row; when no progress was shown, no blank line appears.
    if (terminal && shown >= 0)
        report.text() << '\n';

    if (!success) {
        QFile::remove(partial);
        fwup::FailureCause cause = downloader->failureCause();
        // The downloader's cause keeps its other fields and only its message is replaced, so the
        // printed sentence says that it was the download that failed.
        cause.message =
            QStringLiteral("the download failed: %1")
                .arg(cause.isSet() ? cause.sentence() : QStringLiteral("no cause given"));
        return report.fail(cause);
    }
    // The temporary file is private; the firmware gets the modes a new file would.
    const mode_t mask = umask(0);
    // The mask can be read only by setting it, so it was set to 0 for a moment and is put back
    // here at once. Files created in between would get too wide modes.
    umask(mask);
    // With a mask of 022 this gives 0666 & ~022 = 0644. The chmod comes first and a failure skips
    // the rename, so FILE never appears under its name with the private modes.
    const bool renamed = ::chmod(QFile::encodeName(partial).constData(), 0666 & ~mask) == 0 &&
                         std::rename(QFile::encodeName(partial).constData(),
                                     QFile::encodeName(output).constData()) == 0;
    if (!renamed) {
        // errno is turned into text before the partial file is removed, since that removal may
        // overwrite it.
        const QString reason = QString::fromLocal8Bit(std::strerror(errno));
        QFile::remove(partial);
        return report.fail(write_failure(output, reason));
    }
    const qint64 size = QFileInfo(output).size();
    report.text() << "saved " << byte_count(size) << " bytes of firmware to " << output
                  << " (detector " << version << ", pod " << downloader->podVersion().toString()
                  << ")\n";
    report.result().insert(QStringLiteral("file"), QFileInfo(output).absoluteFilePath());
    report.result().insert(QStringLiteral("size"), size);
    return report.finish(kExitOk);
}

} // namespace detector_tool
