// The detector location string, "HID::0xVVVV::0xPPPP::<platform device path>",
// as one value: every location is written and split here.
#pragma once

#include <QString>

#include <cstdint>
#include <optional>

namespace fwup {

struct ParsedDetectorLocation;

// A HID detector: its USB vendor and product id and the device path the HID
// library reports for it. The path is carried, never interpreted; it may be
// empty.
class DetectorLocation
{
public:
    DetectorLocation(uint16_t vendorId, uint16_t productId, QString platformPath);

    uint16_t vendorId() const { return vendorId_; }
    uint16_t productId() const { return productId_; }
    QString const& platformPath() const { return platformPath_; }

    // Ids as "0x" and 4 lower-case hexadecimal digits. The path is written as
    // it is, so one holding "::" gives a string that does not parse back.
    QString toString() const;
    // "HID::0xVVVV::0xPPPP::", the start of every location with these ids.
    static QString prefix(uint16_t vendorId, uint16_t productId);

    // Reads ids as leniently as the connection factory always has, so that
    // every string it accepted still parses; toString() is the canonical form.
    static ParsedDetectorLocation parse(QString const& text);
    static std::optional<DetectorLocation> fromString(QString const& text);

    friend bool operator==(DetectorLocation const& a, DetectorLocation const& b)
    {
        return a.vendorId_ == b.vendorId_ && a.productId_ == b.productId_ &&
               a.platformPath_ == b.platformPath_;
    }
    friend bool operator!=(DetectorLocation const& a, DetectorLocation const& b)
    {
        return !(a == b);
    }

private:
    uint16_t vendorId_;
    uint16_t productId_;
    QString platformPath_;
};

// What a location string holds, and the first thing wrong with it.
struct ParsedDetectorLocation
{
    // An id part as written.
    struct IdPart
    {
        QString text;
        // The text read in hexadecimal (surrounding spaces, a plus sign,
        // a "0x" and leading zeros allowed); 0 when it is no such number.
        uint32_t value = 0;
        // A number of at most 0xFFFF.
        bool valid = false;
    };

    enum Problem
    {
        NONE,
        PART_COUNT, // not 4 parts between "::": a path holding "::" too
        NOT_HID,    // the first part is not "HID" (case matters)
        VENDOR_ID,
        PRODUCT_ID,
    };
    Problem problem = PART_COUNT;
    // The parts, once the string has the HID shape; each id is read even
    // when the other is not valid.
    IdPart vendorId;
    IdPart productId;
    QString platformPath;
    // Set exactly when nothing is wrong.
    std::optional<DetectorLocation> location;

    // Four parts, the first "HID", whatever the ids say.
    bool hasHidShape() const { return problem != PART_COUNT && problem != NOT_HID; }
};

} // namespace fwup
