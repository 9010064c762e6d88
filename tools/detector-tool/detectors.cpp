/*
 * Answers the commands' questions about detectors through the global registries.
 * register_components() comes first, since the lookups read what it registers.
 * identification_failure() reads what the identifiers kept of their last attempt, so it has to
 * follow identify_at() for the same location before another identification runs. Mode and location
 * checks need only the text of the location.
 */
#include "detectors.h"

#include "fwup/core/firmware_choice.h"
#include "fwup/core/registries.h"
#include "fwup/engine/update_engine.h"
#include "fwup/hid/detector_location.h"
#include "fwup/zenthra/zenthra_family_description.h"
#include "fwup/zenthra/zenthra_registrar.h"

#include <QDir>
#include <QUrl>

#include <limits>

namespace detector_tool {

void register_components(const QString& dataDirectory, const QUrl& server)
{
    // Clearing first keeps a second call from leaving the earlier components registered beside the
    // new ones.
    fwup::clear_all_registries();
    fwup::ZenthraRegistrar(QDir(dataDirectory), server, kUseSecondKeySet);
}

bool is_detector_location(const QString& text)
{
    const fwup::ParsedDetectorLocation parsed = fwup::DetectorLocation::parse(text);
    return parsed.hasHidShape() && !parsed.platformPath.isEmpty();
}

QStringList connected_locations()
{
    return fwup::connected_detector_locations(fwup::global_detector_locator_registry());
}

QString detector_mode(const QString& location)
{
    // A location that cannot be parsed counts as application mode.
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

// An open failure comes before anything else the identifiers report; after that the first
// identifier with a set cause decides, and NOT_FOUND stands when none has one.
fwup::FailureCause identification_failure(const QString& location)
{
    // The last attempt was at location.
    if (const auto failure = last_open_failure())
        return fwup::cannot_open_cause(*failure);
    for (const auto& identifier : fwup::global_detector_identifier_registry()) {
        fwup::FailureCause cause = identifier->lastFailure();
        if (cause.isSet()) {
            // The caller gets the location as path when the identifier named none.
            if (cause.path.isEmpty())
                cause.path = location;
            return cause;
        }
    }
    return fwup::FailureCause::make(fwup::FailureCause::NOT_FOUND,
                                    QStringLiteral("could not identify %1").arg(location));
}

int block_number(const fwup::FirmwareInfo& image)
{
    const std::optional<quint64> block = fwup::qxb_block_index(image);
    // An index above the int range gives -1 instead of wrapping to a wrong block: 4294967296 would
    // become 0.
    return block && *block <= quint64(std::numeric_limits<int>::max()) ? int(*block) : -1;
}

} // namespace detector_tool
