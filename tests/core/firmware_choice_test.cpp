/*
 * Checks how one image is picked out of several: first the text form that names a block, then the
 * choice of an image for a detector. The parsing test reads "QXBv3::N" paths and writes them back.
 * The choice test builds its list with a helper that writes each internalPath through the same
 * fwup::qxb_internal_path(), so both tests rest on one format.
 */
#include "fwup/core/firmware_choice.h"

#include <gtest/gtest.h>

namespace {

using fwup::DetectorIdentity;
using fwup::FirmwareInfo;
using fwup::Version;

struct SelectionCase
{
    const char* path;
    // True when the text has the right form, even if its number fits no block index.
    bool valid;
    // Empty for a malformed path and also for a well-formed number above 64 bits, so a caller
    // needs both fields to tell them apart.
    std::optional<quint64> index;
};

TEST(QxbInternalPath, SelectionsAreReadAsTheUpdateFlowWritesThem)
{
    const SelectionCase cases[] = {
        {"QXBv3::0", true, 0},
        {"QXBv3::12", true, 12},
        {"qxbv3::3", true, 3},
        {"QXBV3::007", true, 7},
        {"QXBv3::", true, 0},
        {"QXBv3::18446744073709551615", true, quint64(18446744073709551615ull)},
        // Beyond 64 bits: of the form, but no block.
        {"QXBv3::18446744073709551616", true, std::nullopt},
        {"QXBv3:3", false, std::nullopt},
        {"QXBv3::3a", false, std::nullopt},
        {"QXBv3::-1", false, std::nullopt},
        {"QXBv3:: 3", false, std::nullopt},
        {"QXBv3::3\n", false, std::nullopt},
        {"QXBv2::3", false, std::nullopt},
        {" QXBv3::3", false, std::nullopt},
        {"", false, std::nullopt},
    };
    for (const SelectionCase& c : cases) {
        const fwup::QxbBlockSelection selection =
            fwup::parse_qxb_internal_path(QString::fromLatin1(c.path));
        EXPECT_EQ(selection.valid, c.valid) << c.path;
        EXPECT_EQ(selection.index, c.index) << c.path;
    }
    // 1 << 40 does not fit in 32 bits, so narrowing the index on the way out or back would show.
    for (quint64 index : {quint64(0), quint64(7), quint64(1) << 40})
        EXPECT_EQ(fwup::parse_qxb_internal_path(fwup::qxb_internal_path(index)).index, index);
    EXPECT_EQ(fwup::qxb_internal_path(12), QStringLiteral("QXBv3::12"));
}

FirmwareInfo image(fwup::DetectorType type, uint16_t hardware, Version version, int block)
{
    FirmwareInfo info;
    info.detectorType = type;
    info.hardwareVersion = hardware;
    info.detectorVersion = version;
    info.internalPath = fwup::qxb_internal_path(quint64(block));
    return info;
}

TEST(ChooseImage, TakesTheNewestThatSuitsOrTheBlockAskedFor)
{
    DetectorIdentity detector;
    detector.detectorType = fwup::ZENTHRAPRO;
    detector.hardwareVersion = 3;
    // The newest overall is another model's or another hardware version's.
    const QList<FirmwareInfo> images{
        image(fwup::ZENTHRAPRO, 3, Version(2, 1, 0), 0),
        image(fwup::ZENTHRAMAX, 3, Version(9, 0, 0), 1),
        image(fwup::ZENTHRAPRO, 1, Version(8, 0, 0), 2),
        image(fwup::ZENTHRAPRO, 3, Version(2, 4, 0), 3),
        image(fwup::ZENTHRAPRO, 3, Version(2, 2, 0), 4),
    };
    // Blocks 0, 3 and 4 fit the model and hardware version, with 2.1.0, 2.4.0 and 2.2.0, so block
    // 3 wins.
    EXPECT_EQ(fwup::choose_image(images, detector), 3);
    // A block asked for wins over a newer image: 2.2.0 is taken although 2.4.0 fits too.
    EXPECT_EQ(fwup::choose_image(images, detector, 4), 4);
    EXPECT_EQ(fwup::choose_image(images, detector, 0), 0);
    // A block that holds only other detectors' images is no choice.
    EXPECT_EQ(fwup::choose_image(images, detector, 1), -1);
    // Block 2 has the right model but hardware version 1, and block 9 does not exist. Neither
    // falls back to the newest fitting image.
    EXPECT_EQ(fwup::choose_image(images, detector, 2), -1);
    EXPECT_EQ(fwup::choose_image(images, detector, 9), -1);

    detector.hardwareVersion = 2;
    EXPECT_EQ(fwup::choose_image(images, detector), -1);
    EXPECT_EQ(fwup::choose_image({}, detector), -1);
}

} // namespace
