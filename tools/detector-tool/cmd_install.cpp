// detector-tool install FILE [--index N]: installs the image a firmware
// container holds for the connected detector, with the application's
// registered Zenthra components (locators, identifier, parsers, extractors,
// updaters).
#include "commands.h"
#include "detectors.h"

#include "fwup/core/registries.h"
#include "fwup/core/types.h"
#include "fwup/zenthra/key_provider.h"
#include "fwup/zenthra/zenthra_mbu_firmware_image_extractor.h"
#include "fwup/zenthra/zenthra_registrar.h"

#include <QCommandLineParser>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryFile>
#include <QTextStream>
#include <QUrl>

#include <optional>

#include <unistd.h>

namespace detector_tool {

namespace {

constexpr int kBarWidth = 40;
constexpr bool kUseSecondKeySet = true;

// The extractor of the image's own model. The registered extractors are not
// asked in turn: one of another model, given a block index, takes the next
// block of its own model after it and would yield the wrong model's image.
std::unique_ptr<fwup::FirmwareImageExtractor> extractor_for(fwup::DetectorType type)
{
    const auto ids = fwup::zenthra_key_ids(kUseSecondKeySet);
    auto& keys = fwup::corvane_obfuscated_key_provider();
    const char* blockName = nullptr;
    unsigned keyId = 0;
    if (type == fwup::ZENTHRAPRO) {
        blockName = "TRSLCBM1";
        keyId = ids.pro;
    } else if (type == fwup::ZENTHRAMAX) {
        blockName = "TRSLCBM2";
        keyId = ids.max;
    } else {
        return nullptr;
    }
    std::array<uint8_t, 8> blockId{};
    for (size_t i = 0; i < blockId.size(); ++i)
        blockId[i] = static_cast<uint8_t>(blockName[i]);
    return std::make_unique<fwup::ZenthraMbuFirmwareImageExtractor>(blockId, keys.key(keyId));
}

// The block index of an entry ("QXBv3::N"), or -1.
int block_index(const fwup::FirmwareInfo& info)
{
    static const QRegularExpression pattern(QStringLiteral("^QXBv3::(\\d+)$"));
    const QRegularExpressionMatch match = pattern.match(info.internalPath);
    bool ok = false;
    const int index = match.hasMatch() ? match.captured(1).toInt(&ok) : -1;
    return ok ? index : -1;
}

bool identify_single_detector(QTextStream& err, QString& location, fwup::DetectorIdentity& identity)
{
    QStringList locations;
    for (const auto& locator : fwup::global_detector_locator_registry())
        locations += locator->getConnectedDetectors();
    if (locations.isEmpty()) {
        err << "detector-tool install: no detector found\n";
        return false;
    }
    if (locations.size() > 1) {
        err << "detector-tool install: " << locations.size()
            << " detectors connected; connect only the one to update\n";
        return false;
    }
    location = locations.first();
    std::optional<fwup::DeviceOpenFailure> failure;
    for (const auto& identifier : fwup::global_detector_identifier_registry()) {
        if (identifier->identifyDetector(location, identity))
            return true;
        if (!failure)
            failure = identifier->lastOpenFailure();
    }
    if (failure)
        err << "detector-tool install: " << cannot_open_message(*failure) << "\n";
    else
        err << "detector-tool install: could not identify " << location << "\n";
    return false;
}

// Shows installation progress: a bar redrawn in place on a terminal, plain
// percentage lines otherwise.
class ProgressPrinter
{
public:
    explicit ProgressPrinter(QTextStream& out) : out_(out), tty_(isatty(STDOUT_FILENO) == 1) {}

    void show(bool determinate, int percent)
    {
        if (!determinate) {
            if (tty_ && barShown_)
                out_ << "\r" << bar(100) << "\n";
            out_ << "Image written; restarting the detector and checking its version...\n";
            barShown_ = false;
        } else if (tty_) {
            out_ << "\r" << bar(percent);
            barShown_ = true;
        } else if (percent != last_) {
            out_ << percent << "%\n";
        }
        last_ = percent;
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
    bool tty_;
    bool barShown_ = false;
    int last_ = -1;
};

} // namespace

int run_install(const QStringList& arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Installs the firmware a container FILE holds for the connected detector: the newest\n"
        "image for its model and hardware version, or the block given with --index.\n"
        "Exit status: 0 when the detector reports the installed version, 1 when the\n"
        "installation failed or no suitable detector or image was found, 2 on a usage error."));
    parser.addHelpOption();
    parser.addPositionalArgument(QStringLiteral("FILE"),
                                 QStringLiteral("QXB v3 firmware container."));
    const QCommandLineOption indexOption(
        QStringLiteral("index"), QStringLiteral("Install the image of block N of the container."),
        QStringLiteral("N"));
    const QCommandLineOption verboseOption(QStringLiteral("verbose"),
                                           QStringLiteral("Show the protocol diagnostics."));
    parser.addOption(indexOption);
    parser.addOption(verboseOption);
    add_data_dir_option(parser);

    QTextStream out(stdout);
    QTextStream err(stderr);
    if (!parser.parse(arguments)) {
        err << "detector-tool install: " << parser.errorText() << "\n";
        return 2;
    }
    if (parser.isSet(QStringLiteral("help"))) {
        out << parser.helpText();
        return 0;
    }
    const QStringList positional = parser.positionalArguments();
    if (positional.size() != 1) {
        err << "detector-tool install: give exactly one FILE\n";
        return 2;
    }
    const QString file = positional.first();
    if (!QFileInfo(file).isFile()) {
        err << "detector-tool install: no such file: \"" << file << "\"\n";
        return 2;
    }
    int wantedIndex = -1;
    if (parser.isSet(indexOption)) {
        bool ok = false;
        wantedIndex = parser.value(indexOption).toInt(&ok);
        if (!ok || wantedIndex < 0) {
            err << "detector-tool install: --index needs a block number\n";
            return 2;
        }
    }
    const QString dataDir = data_directory(parser);
    if (dataDir.isEmpty())
        return 2;
    set_verbose(parser.isSet(verboseOption));

    fwup::clear_all_registries();
    fwup::ZenthraRegistrar(QDir(dataDir), QUrl(), kUseSecondKeySet);

    QString location;
    fwup::DetectorIdentity identity;
    if (!identify_single_detector(err, location, identity))
        return 1;
    out << "Detector: " << fwup::detector_display_name(identity.detectorType)
        << ", hardware version " << identity.hardwareVersion << ", S/N " << identity.serialNumber
        << ", software " << identity.detectorSoftwareVersion.toString() << "\n";

    QList<fwup::FirmwareInfo> images;
    for (const auto& parserComponent : fwup::global_firmware_file_parser_registry())
        images += parserComponent->parseFile(file);
    if (images.isEmpty()) {
        err << "detector-tool install: no firmware image found in \"" << file << "\"\n";
        return 1;
    }

    out << "Images in " << QFileInfo(file).fileName() << ":\n";
    int chosen = -1;
    for (int i = 0; i < images.size(); ++i) {
        const fwup::FirmwareInfo& image = images[i];
        out << "  block " << block_index(image) << ": "
            << fwup::detector_display_name(image.detectorType) << " "
            << image.detectorVersion.toString() << " for hardware version " << image.hardwareVersion
            << "\n";
        const bool fits = image.detectorType == identity.detectorType &&
                          image.hardwareVersion == identity.hardwareVersion;
        if (!fits)
            continue;
        if (wantedIndex >= 0) {
            if (block_index(image) == wantedIndex)
                chosen = i;
        } else if (chosen < 0 || images[chosen].detectorVersion < image.detectorVersion) {
            chosen = i;
        }
    }
    if (chosen < 0) {
        if (wantedIndex >= 0)
            err << "detector-tool install: block " << wantedIndex << " holds no image for this "
                << "detector's model and hardware version\n";
        else
            err << "detector-tool install: no image for this detector's model and hardware "
                   "version\n";
        return 1;
    }
    fwup::FirmwareInfo firmware = images[chosen];
    const fwup::Version target = firmware.detectorVersion;
    out << "Installing " << fwup::detector_display_name(firmware.detectorType) << " "
        << target.toString() << " from block " << block_index(firmware) << "\n";
    out.flush();

    QTemporaryFile imageFile(QDir::temp().filePath(QStringLiteral("detector-tool-image-XXXXXX")));
    if (!imageFile.open()) {
        err << "detector-tool install: cannot create a temporary file: " << imageFile.errorString()
            << "\n";
        return 1;
    }
    imageFile.close();
    const auto extractor = extractor_for(firmware.detectorType);
    if (!extractor || !extractor->extractFirmware(firmware, imageFile.fileName())) {
        err << "detector-tool install: the image could not be extracted\n";
        return 1;
    }
    firmware.filePath = imageFile.fileName();

    ProgressPrinter progress(out);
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
        if (candidate->startUpdate(identity, location, firmware)) {
            updater = candidate;
            break;
        }
        candidate->disconnect(&loop);
    }
    if (!updater) {
        err << "detector-tool install: no updater accepted this detector and image\n";
        return 1;
    }
    loop.exec();
    progress.end();
    if (!success) {
        err << "detector-tool install: installation failed\n";
        return 1;
    }

    // Success only counts when the detector itself now reports the version.
    fwup::DetectorIdentity after;
    if (!identify_single_detector(err, location, after))
        return 1;
    if (after.detectorSoftwareVersion != target) {
        err << "detector-tool install: the detector reports "
            << after.detectorSoftwareVersion.toString() << " instead of " << target.toString()
            << "\n";
        return 1;
    }
    out << "Installed " << target.toString() << "; the detector reports "
        << after.detectorSoftwareVersion.toString() << "\n";
    return 0;
}

} // namespace detector_tool
