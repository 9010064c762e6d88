// HID detector locator and the two location-string validators.
#include <gtest/gtest.h>

#include "fwup/hid/hid_detector_locator.h"
#include "fwup/hid/open_failure_log.h"
#include "support/message_capture.h"
#include "zimlet_test_support.h"

using uutest::MessageCapture;
using zimlet_test::FakeHid;

// Plays device lists through a FakeHid to check what the locator reports and when an open failure
// counts as news, then feeds single strings to the two validators. The failure log is state shared
// between calls: note_open_failure records a cause for a location, note_opened clears it, and
// getConnectedDetectors drops entries for detectors of its own ids that are no longer listed. That
// is why the second test depends on the order of its calls.
TEST(HidDetectorLocatorTest, ListsMatchingDevicesInEnumerationOrder)
{
    FakeHid hid;
    fwup::HidDetectorLocator locator(0x0A0B, 0x00C1);
    EXPECT_TRUE(locator.getConnectedDetectors().isEmpty());
    EXPECT_EQ(1, hid.freeEnumerationCalls) << "an empty list is freed too";

    // The middle device differs from the others in its product id alone, so leaving it out shows
    // that a matching vendor id is not enough.
    hid.devices = {{0x0A0B, 0x00C1, "USB_0a0b_00c1_14200000"},
                   {0x0A0B, 0x00C2, "USB_0a0b_00c2_14300000"},
                   {0x0A0B, 0x00C1, "/dev/hidraw7"}};
    QStringList const found = locator.getConnectedDetectors();
    EXPECT_EQ((QStringList{"HID::0x0a0b::0x00c1::USB_0a0b_00c1_14200000",
                           "HID::0x0a0b::0x00c1::/dev/hidraw7"}),
              found);
    EXPECT_EQ(2, hid.freeEnumerationCalls);
    // found[1] would not do here: this validator refuses paths such as /dev/hidraw7, though the
    // locator lists them.
    EXPECT_EQ(4, fwup::hid::split_and_validate_detector_location_string(found[0]).size());
}

TEST(HidDetectorLocatorTest, DetectorThatLeftTheListIsNewsAgainWhenItFailsToOpen)
{
    FakeHid hid;
    fwup::HidDetectorLocator locator(0x0A0B, 0x00C1);
    QString const first = "HID::0x0a0b::0x00c1::/dev/hidraw7";
    QString const second = "HID::0x0a0b::0x00c1::/dev/hidraw8";
    QString const otherIds = "HID::0x0a0b::0x00c2::/dev/hidraw9";
    hid.devices = {{0x0A0B, 0x00C1, "/dev/hidraw7"}, {0x0A0B, 0x00C1, "/dev/hidraw8"}};
    // Puts both paths in one listing, so that hidraw7 missing from the next one counts as a
    // departure.
    locator.getConnectedDetectors();
    for (QString const& location : {first, second, otherIds})
        fwup::hid::note_open_failure(location, "Permission denied");
    EXPECT_FALSE(fwup::hid::note_open_failure(first, "Permission denied"));
    EXPECT_TRUE(fwup::hid::note_open_failure(first, "Device or resource busy"))
        << "another cause is news";

    // The first detector is unplugged; the other ids are another locator's.
    hid.devices = {{0x0A0B, 0x00C1, "/dev/hidraw8"}};
    // Called for its side effect on the failure log; the returned list does not matter.
    locator.getConnectedDetectors();
    // The same cause was recorded for this location just before the listing, so it would be a
    // repeat had the entry survived.
    EXPECT_TRUE(fwup::hid::note_open_failure(first, "Device or resource busy"));
    EXPECT_FALSE(fwup::hid::note_open_failure(second, "Permission denied"));
    EXPECT_FALSE(fwup::hid::note_open_failure(otherIds, "Permission denied"));

    // Opened in between.
    fwup::hid::note_opened(second);
    // The same call returned false a moment ago; only note_opened lies between.
    EXPECT_TRUE(fwup::hid::note_open_failure(second, "Permission denied"));
}

TEST(HidLocationValidatorTest, AcceptsOnlyTheFourPartHidForm)
{
    struct Case
    {
        QString location;
        QString message; // empty: valid
    };
    // Ids need 0x and exactly four hex digits of either case, so 0a0b, which
    // DetectorLocation::parse takes, is refused here. The path's last group passes with eight
    // digits and fails with six.
    Case const cases[] = {
        {"HID::0x0a0b::0x00C1::USB_0A0B_00c1_1420abcd", {}},
        {"HID::0x0a0b::0x00c1", "HID detector location information is Invalid"},
        {"HID::0x0a0b::0x00c1::USB_0a0b_00c1_14200000::x",
         "HID detector location information is Invalid"},
        {"hid::0x0a0b::0x00c1::USB_0a0b_00c1_14200000", "This is not a valid HID detector!"},
        {"HID::0a0b::0x00c1::USB_0a0b_00c1_14200000", "VID is not valid for this detector"},
        {"HID::0x0a0bc::0x00c1::USB_0a0b_00c1_14200000", "VID is not valid for this detector"},
        {"HID::0x0a0b::0x00g1::USB_0a0b_00c1_14200000", "PID is not valid for this detector"},
        {"HID::0x0a0b::0x00c1::USB_0a0b_00c1_142000",
         "Platform-specific device path is not valid!"},
        {"HID::0x0a0b::0x00c1::/dev/hidraw0", "Platform-specific device path is not valid!"},
    };
    for (auto const& c : cases) {
        // A new capture for each case, since the whole list of texts is compared.
        MessageCapture messages;
        QStringList const parts =
            fwup::hid::split_and_validate_detector_location_string(c.location);
        if (c.message.isEmpty()) {
            // Parts come back as written: 0x00C1 keeps its capital.
            EXPECT_EQ(c.location.split("::"), parts);
            EXPECT_TRUE(messages.texts().isEmpty());
        } else {
            EXPECT_TRUE(parts.isEmpty()) << c.location.toStdString();
            EXPECT_EQ(QStringList{c.message}, messages.texts()) << c.location.toStdString();
        }
    }
}

TEST(QxlLocationValidatorTest, AcceptsOnlyTheThreePartQxlForm)
{
    struct Case
    {
        QString location;
        QString message;
    };
    // The directory must start with a slash, and the extension is matched by case, so UNIT.qxl
    // fails.
    Case const cases[] = {
        {"QXL::/Volumes/DETECTOR/data::UNIT.QXL", {}},
        {"QXL::/Volumes/DETECTOR", "Detector information not valid"},
        {"qxl::/Volumes/DETECTOR::UNIT.QXL", "This is not a valid QXL detector!"},
        {"QXL::Volumes/DETECTOR::UNIT.QXL", "Path to QXL file is not valid: \"Volumes/DETECTOR\""},
        {"QXL::/Volumes/DETECTOR::UNIT.qxl", "File is not a '.QXL' file: \"UNIT.qxl\""},
    };
    for (auto const& c : cases) {
        MessageCapture messages;
        QStringList const parts =
            fwup::msd::split_and_validate_detector_location_string(c.location);
        if (c.message.isEmpty()) {
            EXPECT_EQ(3, parts.size());
            EXPECT_TRUE(messages.texts().isEmpty());
        } else {
            EXPECT_TRUE(parts.isEmpty()) << c.location.toStdString();
            EXPECT_EQ(QStringList{c.message}, messages.texts()) << c.location.toStdString();
        }
    }
}
