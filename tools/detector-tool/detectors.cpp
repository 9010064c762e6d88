#include "detectors.h"

#include "report.h"

#include "fwup/core/firmware_choice.h"
#include "fwup/core/firmware_file.h"
#include "fwup/core/registries.h"
#include "fwup/hid/detector_location.h"
#include "fwup/zenthra/zenthra_family_description.h"
#include "fwup/zenthra/zenthra_registrar.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

namespace detector_tool {

void register_components(const QString& dataDirectory)
{
    fwup::clear_all_registries();
    fwup::ZenthraRegistrar(QDir(dataDirectory), QUrl(), kUseSecondKeySet);
}

QStringList connected_locations()
{
    return fwup::connected_detector_locations(fwup::global_detector_locator_registry());
}

QString detector_mode(const QString& location)
{
    const auto parsed = fwup::DetectorLocation::fromString(location);
    return parsed && fwup::zenthra::mode_of_usb_product_id(parsed->productId()) ==
                         fwup::zenthra::Mode::Bootloader
               ? QStringLiteral("bootloader")
               : QStringLiteral("application");
}

QString mode_text(const QString& location)
{
    return detector_mode(location) == QLatin1String("bootloader")
               ? QStringLiteral("bootloader (an earlier update did not finish)")
               : QStringLiteral("application");
}

std::optional<fwup::IdentifiedDetector> identify_at(const QString& location)
{
    const auto found =
        fwup::identify_detectors({location}, fwup::global_detector_identifier_registry(), 1);
    if (found.isEmpty())
        return std::nullopt;
    return found.first();
}

namespace {

constexpr int kIdentifyAttempts = 5;

// Identifiers keep the open failure of their last attempt.
std::optional<fwup::DeviceOpenFailure> last_open_failure()
{
    for (const auto& identifier : fwup::global_detector_identifier_registry()) {
        if (auto failure = identifier->lastOpenFailure())
            return failure;
    }
    return std::nullopt;
}

} // namespace

fwup::FailureCause identification_failure(const QString& location)
{
    // The last attempt was at location.
    if (const auto failure = last_open_failure()) {
        fwup::FailureCause cause = fwup::FailureCause::make(fwup::FailureCause::CANNOT_OPEN,
                                                            cannot_open_message(*failure));
        cause.path = failure->path;
        cause.detail = failure->errorNumber != 0
                           ? QString::fromLocal8Bit(std::strerror(failure->errorNumber))
                           : failure->reason;
        return cause;
    }
    for (const auto& identifier : fwup::global_detector_identifier_registry()) {
        fwup::FailureCause cause = identifier->lastFailure();
        if (cause.isSet()) {
            if (cause.path.isEmpty())
                cause.path = location;
            return cause;
        }
    }
    return fwup::FailureCause::make(fwup::FailureCause::NONE,
                                    QStringLiteral("could not identify %1").arg(location));
}

QString cannot_open_message(const fwup::DeviceOpenFailure& failure)
{
    const QString cause = failure.errorNumber != 0
                              ? QString::fromLocal8Bit(std::strerror(failure.errorNumber))
                              : failure.reason;
    const QString fix =
        failure.errorNumber == EBUSY
            ? QStringLiteral("close the program that is using it, or re-plug the detector")
            : QStringLiteral("install the update-utility udev rule and re-plug the detector");
    return QStringLiteral("cannot open the detector at %1: %2; %3").arg(failure.path, cause, fix);
}

std::optional<fwup::IdentifiedDetector> identify_single_detector(Report& report)
{
    const QStringList locations = connected_locations();
    if (locations.isEmpty()) {
        report.fail(fwup::FailureCause::NOT_FOUND, QStringLiteral("no detector found"));
        return std::nullopt;
    }
    if (locations.size() > 1) {
        report.fail(fwup::FailureCause::NOT_FOUND,
                    QStringLiteral("%1 detectors connected; connect only the one to update")
                        .arg(locations.size()));
        return std::nullopt;
    }
    // A detector left with half a frame by a program that died while writing
    // takes the next program's first requests as the rest of that frame (the
    // frames have no trailer to resynchronise on). An identification sends
    // four reports before it gives up, so a few attempts get through what is
    // left of the longest frame, a chunk of 17 reports.
    std::optional<fwup::IdentifiedDetector> found;
    for (int attempt = 0; attempt < kIdentifyAttempts && !found; ++attempt) {
        found = identify_at(locations.first());
        // A detector that cannot be opened is not half-way through a frame.
        if (!found && last_open_failure())
            break;
    }
    if (!found)
        report.fail(identification_failure(locations.first()));
    return found;
}

QList<fwup::FirmwareInfo> firmware_images_in(const QString& file, int wantedIndex,
                                             fwup::FailureCause& cause)
{
    auto refuse = [&](const QString& message, const QString& detail = QString()) {
        cause = fwup::FailureCause::make(fwup::FailureCause::FILE, message);
        cause.path = QFileInfo(file).absoluteFilePath();
        cause.detail = detail;
        return QList<fwup::FirmwareInfo>();
    };
    // Opened as checked: a FIFO never makes it wait for a writer.
    QFile readable;
    const QString refusal = fwup::open_firmware_file(file, readable);
    if (!refusal.isEmpty())
        return refuse(refusal);
    readable.close();

    QList<fwup::FirmwareInfo> images;
    for (const auto& parser : fwup::global_firmware_file_parser_registry())
        images += parser->parseFile(file);
    if (images.isEmpty())
        return refuse(
            QStringLiteral("%1: not a firmware container with an image for a Zenthra detector")
                .arg(file));
    if (wantedIndex >= 0 && std::none_of(images.begin(), images.end(), [&](const auto& image) {
            return block_number(image) == wantedIndex;
        }))
        return refuse(
            QStringLiteral("%1: block %2 holds no firmware image").arg(file).arg(wantedIndex));
    return images;
}

int block_number(const fwup::FirmwareInfo& image)
{
    const std::optional<quint64> block = fwup::qxb_block_index(image);
    return block && *block <= quint64(std::numeric_limits<int>::max()) ? int(*block) : -1;
}

std::optional<quint64> wanted_block(int index)
{
    return index >= 0 ? std::optional<quint64>(quint64(index)) : std::nullopt;
}

} // namespace detector_tool
