/*
 * Converts detectors to location strings and back. Writing appends the path to prefix(); reading
 * goes through parse(), which checks part count, transport, vendor id and product id in that
 * order, so the problem it reports is the first one met. fromString() keeps just the location and
 * drops the reason.
 */
#include "fwup/hid/detector_location.h"

#include <QStringList>

#include <utility>

namespace fwup {

namespace {

QString const SEPARATOR = QStringLiteral("::");
QString const TRANSPORT = QStringLiteral("HID");

QString usb_id_text(uint16_t id)
{
    // Zero-padded to four digits, so 0x4b4 becomes "0x04b4".
    return QStringLiteral("0x%1").arg(id, 4, 16, QLatin1Char('0'));
}

ParsedDetectorLocation::IdPart read_id(QString const& text)
{
    ParsedDetectorLocation::IdPart part;
    part.text = text;
    bool ok = false;
    part.value = text.toUInt(&ok, 16);
    if (!ok)
        part.value = 0;
    // A number that is too large keeps its value: "0x10000" gives 65536 with valid false, while
    // "xyz" gives 0 with valid false.
    part.valid = ok && part.value <= 0xFFFF;
    return part;
}

} // namespace

DetectorLocation::DetectorLocation(uint16_t vendorId, uint16_t productId, QString platformPath)
    : vendorId_(vendorId), productId_(productId), platformPath_(std::move(platformPath))
{}

QString DetectorLocation::toString() const
{
    return prefix(vendorId_, productId_) + platformPath_;
}

QString DetectorLocation::prefix(uint16_t vendorId, uint16_t productId)
{
    return TRANSPORT + SEPARATOR + usb_id_text(vendorId) + SEPARATOR + usb_id_text(productId) +
           SEPARATOR;
}

ParsedDetectorLocation DetectorLocation::parse(QString const& text)
{
    ParsedDetectorLocation parsed;
    // Empty parts must be kept: "HID::0x04b4::0x0001::" has an empty path and still counts four
    // parts.
    QStringList const parts = text.split(SEPARATOR, Qt::KeepEmptyParts, Qt::CaseSensitive);
    if (parts.size() != 4) {
        parsed.problem = ParsedDetectorLocation::PART_COUNT;
        return parsed;
    }
    if (parts[0] != TRANSPORT) {
        parsed.problem = ParsedDetectorLocation::NOT_HID;
        return parsed;
    }
    parsed.vendorId = read_id(parts[1]);
    parsed.productId = read_id(parts[2]);
    parsed.platformPath = parts[3];
    if (!parsed.vendorId.valid) {
        parsed.problem = ParsedDetectorLocation::VENDOR_ID;
    } else if (!parsed.productId.valid) {
        parsed.problem = ParsedDetectorLocation::PRODUCT_ID;
    } else {
        parsed.problem = ParsedDetectorLocation::NONE;
        // The casts lose nothing, since a valid id is at most 0xFFFF.
        parsed.location.emplace(static_cast<uint16_t>(parsed.vendorId.value),
                                static_cast<uint16_t>(parsed.productId.value), parsed.platformPath);
    }
    return parsed;
}

std::optional<DetectorLocation> DetectorLocation::fromString(QString const& text)
{
    return parse(text).location;
}

} // namespace fwup
