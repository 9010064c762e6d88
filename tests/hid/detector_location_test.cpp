// Detector location strings: what parses, into what, and how a location is
// written back.
#include <gtest/gtest.h>

#include "fwup/hid/detector_location.h"

#include <QStringList>

#include <ostream>

using fwup::DetectorLocation;
using fwup::ParsedDetectorLocation;

namespace fwup {
void PrintTo(DetectorLocation const& location, std::ostream* out)
{
    *out << location.toString().toStdString();
}
} // namespace fwup

TEST(DetectorLocationTest, FormatsIdsAsFourLowerCaseDigits)
{
    struct Case
    {
        uint16_t vendorId;
        uint16_t productId;
        QString path;
        QString text;
    };
    Case const cases[] = {
        {0x0A0B, 0x00C1, "/dev/hidraw7", "HID::0x0a0b::0x00c1::/dev/hidraw7"},
        {0xFFFF, 0x0000, "USB_ffff_0000_14200000", "HID::0xffff::0x0000::USB_ffff_0000_14200000"},
        {0x3A7C, 0x5A01, "", "HID::0x3a7c::0x5a01::"},
        // Written as it is; the string does not parse back (see below).
        {0x3A7C, 0x5A01, "a::b", "HID::0x3a7c::0x5a01::a::b"},
    };
    for (auto const& c : cases) {
        EXPECT_EQ(c.text, DetectorLocation(c.vendorId, c.productId, c.path).toString());
        EXPECT_TRUE(c.text.startsWith(DetectorLocation::prefix(c.vendorId, c.productId)));
    }
    EXPECT_EQ("HID::0x0a0b::0x00c1::", DetectorLocation::prefix(0x0A0B, 0x00C1));
}

// Ids are read as the connection factory has always read them, so every
// location it accepted still parses; what it refused still fails.
TEST(DetectorLocationTest, ParsesWhatTheConnectionFactoryAccepts)
{
    using P = ParsedDetectorLocation;
    struct Case
    {
        QString text;
        P::Problem problem;
        uint32_t vendorId; // as read; 0 when no number
        uint32_t productId;
        QString path;
        QString canonical; // toString() of the location; empty when there is none
    };
    QString const none;
    Case const cases[] = {
        // Written by the locator: round trip.
        {"HID::0x3a7c::0x5a01::/dev/hidraw3", P::NONE, 0x3A7C, 0x5A01, "/dev/hidraw3",
         "HID::0x3a7c::0x5a01::/dev/hidraw3"},
        {"HID::0x0a0b::0x00c1::USB_0a0b_00c1_14200000", P::NONE, 0x0A0B, 0x00C1,
         "USB_0a0b_00c1_14200000", "HID::0x0a0b::0x00c1::USB_0a0b_00c1_14200000"},
        {"HID::0x3a7c::0x5a01::", P::NONE, 0x3A7C, 0x5A01, "", "HID::0x3a7c::0x5a01::"},
        {"HID::0x3a7c::0x5a01::1-2:1.0", P::NONE, 0x3A7C, 0x5A01, "1-2:1.0",
         "HID::0x3a7c::0x5a01::1-2:1.0"},
        // Other ways of writing an id: accepted, written back canonically.
        {"HID::3a7c::5a01::p", P::NONE, 0x3A7C, 0x5A01, "p", "HID::0x3a7c::0x5a01::p"},
        {"HID::0X3A7C::0x5A01::p", P::NONE, 0x3A7C, 0x5A01, "p", "HID::0x3a7c::0x5a01::p"},
        {"HID::0x03a7c::0x005a01::p", P::NONE, 0x3A7C, 0x5A01, "p", "HID::0x3a7c::0x5a01::p"},
        {"HID:: 0x3a7c::+0x5a01::p", P::NONE, 0x3A7C, 0x5A01, "p", "HID::0x3a7c::0x5a01::p"},
        {"HID::0x0::0x1::p", P::NONE, 0, 1, "p", "HID::0x0000::0x0001::p"},
        // Not four parts; a path holding "::" makes more.
        {"", P::PART_COUNT, 0, 0, "", none},
        {"HID", P::PART_COUNT, 0, 0, "", none},
        {"HID::0x3a7c::0x5a01", P::PART_COUNT, 0, 0, "", none},
        {"HID::0x3a7c::0x5a01::a::b", P::PART_COUNT, 0, 0, "", none},
        {"HID::0x3a7c::0x5a01::a::", P::PART_COUNT, 0, 0, "", none},
        {"QXL::/Volumes/DETECTOR/data::UNIT.QXL", P::PART_COUNT, 0, 0, "", none},
        // The transport's name is case-sensitive.
        {"hid::0x3a7c::0x5a01::p", P::NOT_HID, 0, 0, "", none},
        {"Hid::0x3a7c::0x5a01::p", P::NOT_HID, 0, 0, "", none},
        {"QXL::0x3a7c::0x5a01::p", P::NOT_HID, 0, 0, "", none},
        // Ids that are no 16-bit number; the other id is still read.
        {"HID::0x13a7c::0x5a01::p", P::VENDOR_ID, 0x13A7C, 0x5A01, "p", none},
        {"HID::0x3a7c::0x10000::p", P::PRODUCT_ID, 0x3A7C, 0x10000, "p", none},
        {"HID::0x3a7c::0xffffffff::p", P::PRODUCT_ID, 0x3A7C, 0xFFFFFFFF, "p", none},
        {"HID::0x3a7c::0x100000000::p", P::PRODUCT_ID, 0x3A7C, 0, "p", none},
        {"HID::0x3g7c::0x5a01::p", P::VENDOR_ID, 0, 0x5A01, "p", none},
        {"HID::0x::0x5a01::p", P::VENDOR_ID, 0, 0x5A01, "p", none},
        {"HID::::0x5a01::p", P::VENDOR_ID, 0, 0x5A01, "p", none},
        {"HID::-1::0x5a01::p", P::VENDOR_ID, 0, 0x5A01, "p", none},
        {"HID::0x3a7c::0x5a 01::p", P::PRODUCT_ID, 0x3A7C, 0, "p", none},
        {"HID::0x3a7c::0x0x5a01::p", P::PRODUCT_ID, 0x3A7C, 0, "p", none},
        {"HID::zz::qq::p", P::VENDOR_ID, 0, 0, "p", none},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        ParsedDetectorLocation const parsed = DetectorLocation::parse(c.text);
        EXPECT_EQ(c.problem, parsed.problem);
        bool const shaped = c.problem != P::PART_COUNT && c.problem != P::NOT_HID;
        EXPECT_EQ(shaped, parsed.hasHidShape());
        EXPECT_EQ(c.vendorId, parsed.vendorId.value);
        EXPECT_EQ(c.productId, parsed.productId.value);
        EXPECT_EQ(c.path, parsed.platformPath);
        if (shaped) {
            QStringList const parts = c.text.split("::");
            EXPECT_EQ(parts[1], parsed.vendorId.text);
            EXPECT_EQ(parts[2], parsed.productId.text);
            EXPECT_EQ(c.problem != P::VENDOR_ID, parsed.vendorId.valid);
        }

        std::optional<DetectorLocation> const location = DetectorLocation::fromString(c.text);
        EXPECT_EQ(!c.canonical.isEmpty(), location.has_value());
        EXPECT_EQ(location, parsed.location);
        if (!location)
            continue;
        EXPECT_EQ(c.vendorId, location->vendorId());
        EXPECT_EQ(c.productId, location->productId());
        EXPECT_EQ(c.path, location->platformPath());
        EXPECT_EQ(c.canonical, location->toString());
        EXPECT_EQ(location, DetectorLocation::fromString(location->toString()));
    }
}
