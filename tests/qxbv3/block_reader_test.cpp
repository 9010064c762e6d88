// The control-box block reader over real containers made at run time.
#include "qxb_test_support.h"

#include "qorv/qxbv3/tarsel_control_box_block_reader.h"
#include "tools/qxbtool/container_maker.h"

#include <gtest/gtest.h>

namespace {

using namespace qorv::qxbv3;
using tarsel::v1::MbuMetadataHeader;

// Nine bytes are given and the other 23 are zero, so key[31] is 0 before the wrong-key case
// changes it.
const std::array<uint8_t, 32> KEY = {9, 8, 7, 6, 5, 4, 3, 2, 1};

// Makes a new object per call, but from the same texts, so the side that enciphers and the reader
// get the same answers.
std::shared_ptr<AuthResponseGenerator> responder()
{
    return std::make_shared<FixedSecretAuthResponseGenerator>("reader test label, thirty-one ch",
                                                              "87654321_ABCDEFGHIJKL");
}

// Encodes a header for software 4.5.6. The checksum is calculated after the other fields are set,
// and a bad one differs from it in the lowest bit only.
std::vector<uint8_t> header_bytes(uint32_t version, uint32_t mask, bool goodChecksum = true)
{
    MbuMetadataHeader header;
    header.headerVersion = version;
    header.softwareMajor = 4;
    header.softwareMinor = 5;
    header.softwarePatch = 6;
    header.hardwareCompatibilityMask = mask;
    header.checksum = header.calculateChecksum() ^ (goodChecksum ? 0 : 1);
    const auto bytes = header.encode();
    return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

class Reader : public ::testing::Test
{
protected:
    // A container whose only block deciphers to the given plaintext.
    std::shared_ptr<QxbBlock> block_with_plaintext(std::vector<uint8_t> plaintext)
    {
        // The container is saved and loaded again, so the reader works on a block read from disk.
        // It is loaded into the member, which outlives this call; a second call in the same test
        // would replace it.
        QxbFile made;
        qxbtool::FirmwareBlockSpec spec;
        spec.blockId = block_id_from_string("TRSLCBM1");
        spec.key = KEY;
        spec.responder = responder();
        // The plaintext is handed over as it is, which lets the tests pass in short or damaged
        // headers.
        spec.rawPlaintext = std::make_shared<BufferDataSource>(std::move(plaintext));
        qxbtool::add_firmware_block(made, spec);
        const std::string path = dir.filePath(QStringLiteral("r.qxb")).toStdString();
        // EXPECT rather than ASSERT, since ASSERT returns without a value and this function has to
        // return a block.
        EXPECT_TRUE(made.saveToFile(path));
        file.loadFromFile(path);
        return file.blockByIndex(0);
    }

    QTemporaryDir dir;
    QxbFile file;
    std::shared_ptr<AuthResponseGenerator> answer = responder();
};

TEST_F(Reader, MetadataAndImage)
{
    // Mask 6 is binary 110, so bits 1 and 2 are set and only hardware versions 1 and 2 are
    // compatible.
    std::vector<uint8_t> plaintext = header_bytes(1, 0x00000006);
    const std::vector<uint8_t> image = qxbtool::make_test_image(1000, 4, 5, 6);
    plaintext.insert(plaintext.end(), image.begin(), image.end());
    TarselControlBoxBlockReader reader(block_with_plaintext(plaintext), answer, KEY);

    ASSERT_TRUE(reader.isValid());
    MbuMetadataHeader header;
    ASSERT_TRUE(reader.mbuMetadata(header));
    EXPECT_EQ(header.hardwareCompatibilityMask, 6u);
    uint8_t major = 0, minor = 0, patch = 0;
    ASSERT_TRUE(reader.softwareVersion(major, minor, patch));
    EXPECT_EQ((std::array<int, 3>{major, minor, patch}), (std::array<int, 3>{4, 5, 6}));
    // 32 and 255 lie beyond the 32-bit mask and must be refused. Shifting by them directly would
    // be undefined in C++.
    for (uint8_t hw : {0, 1, 2, 3, 31, 32, 255})
        EXPECT_EQ(reader.isCompatibleWithHardwareVersion(hw), hw == 1 || hw == 2) << int(hw);

    auto source = reader.createMbuDataSource();
    ASSERT_TRUE(source);
    source->beginReadData();
    // Ten bytes more than the image, so a source that delivered too much would be noticed. The
    // count must be 1000, which also shows that the metadata header is not part of the image.
    std::vector<uint8_t> got(image.size() + 10);
    EXPECT_EQ(QxbBlock::read_n_bytes_from_data_source(source, got.data(), uint32_t(got.size()), 5),
              image.size());
    got.resize(image.size());
    EXPECT_EQ(got, image);
    EXPECT_TRUE(source->endOfData());
}

// A header with no image behind it is not an error: the source exists and is at its end after a
// read of 0 bytes.
TEST_F(Reader, PlaintextOfExactlyTheHeader)
{
    TarselControlBoxBlockReader reader(block_with_plaintext(header_bytes(1, 1)), answer, KEY);
    auto source = reader.createMbuDataSource();
    ASSERT_TRUE(source);
    source->beginReadData();
    uint8_t byte;
    EXPECT_EQ(source->readChunk(&byte, 1), 0u);
    EXPECT_TRUE(source->endOfData());
}

// 14 bytes cannot hold the header, so each query refuses. Unlike a header with bad contents, this
// is not logged. The capture starts before the reader is made, so its construction must be silent
// too.
TEST_F(Reader, ShortPlaintextFailsSilently)
{
    qxbtest::LogCapture log;
    TarselControlBoxBlockReader reader(block_with_plaintext(std::vector<uint8_t>(14, 0)), answer,
                                       KEY);
    MbuMetadataHeader header;
    EXPECT_FALSE(reader.isValid());
    EXPECT_FALSE(reader.mbuMetadata(header));
    EXPECT_FALSE(reader.isCompatibleWithHardwareVersion(0));
    EXPECT_EQ(reader.createMbuDataSource(), nullptr);
    EXPECT_TRUE(log.records.empty());
}

// Describes one fault each. goodChecksum and version shape the stored header, while wrongKey
// changes only the key given to the reader.
struct BadHeaderCase
{
    const char* name;
    uint32_t version;
    bool goodChecksum;
    bool wrongKey;
};

// Reader already derives from ::testing::Test, so only the parameter interface is added.
// TestWithParam would bring in a second Test base.
class RejectedHeader : public Reader, public ::testing::WithParamInterface<BadHeaderCase>
{
};

TEST_P(RejectedHeader, WarnsAndRefuses)
{
    const BadHeaderCase& c = GetParam();
    std::vector<uint8_t> plaintext = header_bytes(c.version, 0xF, c.goodChecksum);
    // Padded to 100 bytes so that the header is complete and the silent path for short plaintext
    // is not taken.
    plaintext.resize(100, 0xAA);
    std::array<uint8_t, 32> key = KEY;
    // The block is still enciphered with KEY. One flipped bit in the reader's copy is enough to
    // turn the header into different bytes.
    key[31] ^= c.wrongKey ? 1 : 0;
    TarselControlBoxBlockReader reader(block_with_plaintext(plaintext), answer, key);
    // Started after the container and reader are made, so the two records counted below come from
    // the two calls that follow.
    qxbtest::LogCapture log;
    EXPECT_FALSE(reader.isValid());
    EXPECT_EQ(reader.createMbuDataSource(), nullptr);
    ASSERT_EQ(log.records.size(), 2u);
    // The same message is expected for VersionTwo, although its checksum is left as calculated.
    EXPECT_EQ(log.records[0].message, "Header checksum mis-matched.");
    EXPECT_EQ(log.records[0].level, qorv::logging::Level::Warning);
    EXPECT_EQ(log.records[0].file, "qorv/qxbv3/tarsel_control_box_block_reader");
}

INSTANTIATE_TEST_SUITE_P(Cases, RejectedHeader,
                         ::testing::Values(BadHeaderCase{"ChecksumWrong", 1, false, false},
                                           BadHeaderCase{"VersionTwo", 2, true, false},
                                           BadHeaderCase{"WrongKey", 1, true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Reader, DecipheringErrorsReachTheCaller)
{
    // Stored data of a crypto header and 5 bytes: the first unit is short.
    QxbFile made;
    // Built by hand instead of with add_firmware_block, because the stored data has to end inside
    // a 32-byte unit: 128 + 5 = 133 bytes.
    auto block = made.addBlock();
    block->header().setBlockId(block_id_from_string("TRSLCBM1"));
    block->dataSource = std::make_shared<BufferDataSource>(std::vector<uint8_t>(128 + 5, 0));
    const std::string path = dir.filePath(QStringLiteral("bad.qxb")).toStdString();
    ASSERT_TRUE(made.saveToFile(path));
    file.loadFromFile(path);
    TarselControlBoxBlockReader reader(file.blockByIndex(0), answer, KEY);
    try {
        // A malformed block raises an exception here instead of returning false. The reader is
        // built outside the try, so its constructor must not throw.
        reader.isValid();
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Input source not a multiple of 32 bytes.");
    }
}

// A null inner source is allowed and acts as a source with no data; beginReadData must not fail on
// it.
TEST(MbuDataSource, WithoutInnerSourceIsEmpty)
{
    TarselMbuDataSource source(nullptr);
    source.beginReadData();
    uint8_t byte;
    EXPECT_EQ(source.readChunk(&byte, 1), 0u);
    EXPECT_TRUE(source.endOfData());
    EXPECT_EQ(source.chunkSizeHint(), 0u);
}

TEST(MbuDataSource, TooShortInnerSourceRaises)
{
    auto inner = std::make_shared<BufferDataSource>(std::vector<uint8_t>(14, 0));
    TarselMbuDataSource source(inner);
    try {
        // Construction accepts the short source. The error comes only here, where the header is
        // skipped.
        source.beginReadData();
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Insufficient data to skip MBU Metadata Header.");
    }
}

} // namespace
