// detector-tool install FILE: installs the image a firmware container holds
// for the connected detector, with the application's registered Zenthra
// components (locators, identifier, parsers, extractors, updaters).
#include "commands.h"
#include "detectors.h"
#include "history.h"
#include "report.h"

#include "fwup/core/firmware_choice.h"
#include "fwup/core/firmware_file.h"
#include "fwup/core/registries.h"
#include "fwup/core/types.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QTemporaryFile>

#include <optional>

#include <unistd.h>

namespace detector_tool {

namespace {

constexpr int kBarWidth = 40;

fwup::FailureCause file_failure(const QString& file, const QString& message,
                                const QString& detail = QString())
{
    fwup::FailureCause cause = fwup::FailureCause::make(fwup::FailureCause::FILE, message);
    cause.path = QFileInfo(file).absoluteFilePath();
    cause.detail = detail;
    return cause;
}

QJsonObject image_object(const fwup::FirmwareInfo& image)
{
    return QJsonObject{
        {QStringLiteral("model"), fwup::detector_display_name(image.detectorType)},
        {QStringLiteral("software_version"), image.detectorVersion.toString()},
        {QStringLiteral("hardware_version"), image.hardwareVersion},
        {QStringLiteral("block"), block_number(image)},
    };
}

// The images of file; empty after report.fail() when there is nothing to
// install.
QList<fwup::FirmwareInfo> firmware_images(Report& report, const QString& file, int wantedIndex)
{
    fwup::FailureCause cause;
    const QList<fwup::FirmwareInfo> images = firmware_images_in(file, wantedIndex, cause);
    if (images.isEmpty())
        report.fail(cause);
    return images;
}

// Shows installation progress: a bar redrawn in place on a terminal, a few
// plain lines otherwise.
class ProgressPrinter
{
public:
    ProgressPrinter(QTextStream& out, const QString& label)
        : out_(out), label_(label), tty_(isatty(STDOUT_FILENO) == 1)
    {}

    void show(bool determinate, int percent)
    {
        if (!determinate) {
            // The whole image is written.
            if (tty_ && barShown_)
                out_ << "\r" << bar(100) << "\n";
            else if (!tty_ && steps_.next(100) >= 0)
                out_ << label_ << ": 100%\n";
            out_ << "Image written; restarting the detector and checking its version...\n";
            barShown_ = false;
        } else if (tty_) {
            out_ << "\r" << bar(percent);
            barShown_ = true;
        } else {
            const int step = steps_.next(percent);
            if (step >= 0)
                out_ << label_ << ": " << step << "%\n";
        }
        out_.flush();
    }

    void end()
    {
        if (tty_ && barShown_)
            out_ << "\n";
        out_.flush();
    }

private:
    static QString bar(int percent)
    {
        const int filled = qBound(0, percent, 100) * kBarWidth / 100;
        return QStringLiteral("[%1%2] %3%")
            .arg(QString(filled, QLatin1Char('#')), QString(kBarWidth - filled, QLatin1Char(' ')))
            .arg(percent, 3);
    }

    QTextStream& out_;
    QString label_;
    bool tty_;
    bool barShown_ = false;
    ProgressSteps steps_;
};

} // namespace

int run_install(const Invocation& invocation)
{
    CommandLine commandLine(
        invocation, QStringLiteral("[OPTIONS] FILE"),
        QStringLiteral(
            "Installs the firmware a container FILE holds for the connected detector: the\n"
            "newest image for its model and hardware version, or the block given with --index.\n"
            "FILE is checked before the detector is looked for. An image older than the\n"
            "detector's software, or of the same version, is refused unless --allow-older or\n"
            "--allow-reinstall is given. Exit status 0 only when the detector then reports\n"
            "the installed version."),
        CommandLine::kQuiet | CommandLine::kDataDir);
    QCommandLineParser& parser = commandLine.parser();
    parser.addPositionalArgument(QStringLiteral("FILE"),
                                 QStringLiteral("QXB v3 firmware container."));
    const QCommandLineOption indexOption(
        QStringLiteral("index"), QStringLiteral("Install the image of block N of the container."),
        QStringLiteral("N"));
    const QCommandLineOption allowOlderOption(
        QStringLiteral("allow-older"),
        QStringLiteral("Install an older version than the detector runs."));
    const QCommandLineOption allowReinstallOption(
        QStringLiteral("allow-reinstall"),
        QStringLiteral("Install the version the detector runs again."));
    parser.addOption(indexOption);
    parser.addOption(allowOlderOption);
    parser.addOption(allowReinstallOption);
    if (const auto done = commandLine.parse())
        return *done;
    const QStringList positional = parser.positionalArguments();
    if (positional.size() != 1)
        return commandLine.usageError(QStringLiteral("give exactly one FILE"));
    const QString file = positional.first();
    int wantedIndex = -1;
    if (parser.isSet(indexOption)) {
        bool ok = false;
        wantedIndex = parser.value(indexOption).toInt(&ok);
        if (!ok || wantedIndex < 0)
            return commandLine.usageError(QStringLiteral("--index needs a block number"));
    }
    const QString dataDir = commandLine.dataDirectory();
    if (dataDir.isEmpty())
        return kExitUsage;

    register_components(dataDir);
    begin_history(dataDir);
    Report report(commandLine);
    begin_attempt();
    note_step(QStringLiteral("check file"));
    QTextStream& out = report.text();
    report.result().insert(QStringLiteral("file"), QFileInfo(file).absoluteFilePath());

    const QList<fwup::FirmwareInfo> images = firmware_images(report, file, wantedIndex);
    if (images.isEmpty())
        return kExitFailed;
    QJsonArray imageObjects;
    out << "Images in " << QFileInfo(file).fileName() << ":\n";
    for (const fwup::FirmwareInfo& image : images) {
        out << "  block " << block_number(image) << ": "
            << fwup::detector_display_name(image.detectorType) << " "
            << image.detectorVersion.toString() << " for hardware version " << image.hardwareVersion
            << "\n";
        imageObjects.append(image_object(image));
    }
    report.result().insert(QStringLiteral("images"), imageObjects);
    note_step(QStringLiteral("identify"));

    const auto detector = identify_single_detector(report);
    if (!detector)
        return kExitFailed;
    note_detector(detector->location, detector->identity);
    note_attempt_detector(detector->location, detector->identity);
    const fwup::DetectorIdentity& identity = detector->identity;
    report.result().insert(QStringLiteral("detector"),
                           detector_object(detector->location, identity));
    const fwup::Version running = identity.detectorSoftwareVersion;
    out << "Detector: " << fwup::detector_display_name(identity.detectorType)
        << ", hardware version " << identity.hardwareVersion << ", S/N " << identity.serialNumber
        << ", software " << running.toString() << ", " << mode_text(detector->location) << "\n";

    const int chosen = fwup::choose_image(images, identity, wanted_block(wantedIndex));
    if (chosen < 0) {
        if (wantedIndex >= 0)
            return report.fail(
                file_failure(file, QStringLiteral("block %1 holds no image for this detector's "
                                                  "model and hardware version")
                                       .arg(wantedIndex)));
        return report.fail(file_failure(
            file, QStringLiteral("no image for this detector's model and hardware version")));
    }
    fwup::FirmwareInfo firmware = images[chosen];
    const fwup::Version target = firmware.detectorVersion;
    note_attempt_firmware(target.toString());
    report.result().insert(QStringLiteral("firmware"), image_object(firmware));
    // Going back is deliberate, as on the window's More options path.
    if (target < running && !parser.isSet(allowOlderOption))
        return report.fail(fwup::FailureCause::WRONG_VERSION,
                           QStringLiteral("the detector runs %1, newer than %2 in block %3; give "
                                          "--allow-older to install an older version")
                               .arg(running.toString(), target.toString())
                               .arg(block_number(firmware)));
    if (target == running && !parser.isSet(allowReinstallOption))
        return report.fail(fwup::FailureCause::WRONG_VERSION,
                           QStringLiteral("the detector already runs %1; give --allow-reinstall "
                                          "to install it again")
                               .arg(running.toString()));
    out << "Installing " << fwup::detector_display_name(firmware.detectorType) << " "
        << target.toString() << " from block " << block_number(firmware) << "\n";
    out.flush();
    note_step(QStringLiteral("extract"));

    QTemporaryFile imageFile(QDir::temp().filePath(QStringLiteral("detector-tool-image-XXXXXX")));
    if (!imageFile.open())
        return report.fail(file_failure(
            imageFile.fileName(),
            QStringLiteral("cannot create a temporary file: %1").arg(imageFile.errorString()),
            imageFile.errorString()));
    imageFile.close();
    const fwup::Extraction extraction = fwup::extract_image(
        fwup::global_firmware_image_extractor_registry(), firmware, imageFile.fileName());
    if (!extraction.extractor) {
        fwup::FailureCause cause = extraction.cause;
        if (!cause.isSet())
            cause = file_failure(file, QStringLiteral("the image could not be extracted"));
        return report.fail(cause);
    }
    note_step(QStringLiteral("install"));
    firmware.filePath = imageFile.fileName();
    firmware.image = extraction.image;

    QString discarded;
    QTextStream nowhere(&discarded);
    ProgressPrinter progress(report.showProgress() ? out : nowhere,
                             QStringLiteral("installing %1").arg(target.toString()));
    QEventLoop loop;
    bool success = false;
    std::shared_ptr<fwup::DetectorUpdater> updater;
    for (const auto& candidate : fwup::global_detector_updater_registry()) {
        QObject::connect(
            candidate.get(), &fwup::DetectorUpdater::updateProgress, &loop,
            [&progress](bool determinate, int percent) { progress.show(determinate, percent); });
        QObject::connect(candidate.get(), &fwup::DetectorUpdater::finished, &loop,
                         [&loop, &success](bool ok) {
                             success = ok;
                             loop.quit();
                         });
        if (candidate->startUpdate(identity, detector->location, firmware)) {
            updater = candidate;
            break;
        }
        candidate->disconnect(&loop);
    }
    if (!updater)
        return report.fail(fwup::FailureCause::NOT_FOUND,
                           QStringLiteral("no updater accepted this detector and image"));
    loop.exec();
    progress.end();
    if (!success) {
        fwup::FailureCause cause = updater->failureCause();
        if (!cause.isSet())
            cause.message = QStringLiteral("installation failed");
        return report.fail(cause);
    }
    note_step(QStringLiteral("verify"));

    // Success only counts when the detector itself now reports the version.
    const auto after = identify_single_detector(report);
    if (!after)
        return kExitFailed;
    const fwup::Version reported = after->identity.detectorSoftwareVersion;
    report.result().insert(QStringLiteral("installed_version"), reported.toString());
    if (reported != target) {
        fwup::FailureCause cause =
            fwup::FailureCause::make(fwup::FailureCause::WRONG_VERSION,
                                     QStringLiteral("the detector reports %1 instead of %2")
                                         .arg(reported.toString(), target.toString()));
        cause.detail = reported.toString();
        return report.fail(cause);
    }
    out << "Installed " << target.toString() << "; the detector reports " << reported.toString()
        << "\n";
    return report.finish(kExitOk);
}

} // namespace detector_tool
