// Loading, validation, block access and saving of QXB v3 containers.
#include "qxb_test_support.h"

#include "tools/qxbtool/container_maker.h"

#include <QFile>

#include <gtest/gtest.h>

#include <functional>
#include <numeric>

namespace {

using namespace qorv::qxbv3;
using qxbtest::fix_block_crc;
using qxbtest::fix_main_crc;
using qxbtest::put_le32;

// Two plain blocks: "BLOCKAAA" with 100 bytes at 344, "BLOCKBBB" with 50 bytes at 532.
constexpr size_t BLOCK0 = 256, BLOCK0_DATA = 344, BLOCK1 = 444, BLOCK1_DATA = 532, TOTAL = 582;

// Saves small containers into a temporary directory, loads them again and compares the result with
// fixed byte offsets, known data and exact error texts. The failure table starts from the bytes of
// one valid container, damages them at known offsets and repairs the covering CRC where a stale
// one would hide the check under test. A loaded QxbFile keeps reading block data from its file on
// disk, so that file has to stay unchanged while the object is in use. The remaining tests cover
// lookups, reads at the edges of a block, header limits and sources that deliver nothing.
std::vector<uint8_t> data_bytes(size_t size, uint8_t first)
{
    std::vector<uint8_t> bytes(size);
    std::iota(bytes.begin(), bytes.end(), first);
    return bytes;
}

// The offsets follow from a 256-byte main header and an 88-byte header before each block: 256 + 88
// = 344, + 100 = 444, + 88 = 532, + 50 = 582. The first block holds 1 to 100 and the second 200 to
// 249, so no value occurs in both and a read from the wrong block shows. Changing a size here
// shifts the offsets that the edits below rely on.
std::vector<uint8_t> two_block_container()
{
    QxbFile file;
    file.mainHeader().setBuildDescription(std::string("unit test"));
    qxbtool::add_plain_block(file, block_id_from_string("BLOCKAAA"), data_bytes(100, 1));
    qxbtool::add_plain_block(file, block_id_from_string("BLOCKBBB"), data_bytes(50, 200));
    return qxbtest::save_bytes(file);
}

// GoogleTest builds a new fixture object for each test, so each gets its own directory and the
// fixed file names cannot clash between tests.
class Container : public ::testing::Test
{
protected:
    std::string path(const char* name = "c.qxb") const
    {
        return dir.filePath(QString::fromLatin1(name)).toStdString();
    }

    // Lets the loader's exceptions through, which the failure tests depend on. Each call rewrites
    // c.qxb, so a second call in one test would change the bytes beneath a file loaded by the
    // first.
    void load(QxbFile& file, const std::vector<uint8_t>& bytes)
    {
        qxbtest::write_bytes(path(), bytes);
        file.loadFromFileSource(std::make_unique<QFileSource>(QString::fromStdString(path())));
    }

    // Removes the directory and its files when the fixture is destroyed, which is after the
    // QxbFile objects local to a test body are gone.
    QTemporaryDir dir;
};

TEST_F(Container, SavedLayoutAndRoundTrip)
{
    const std::vector<uint8_t> bytes = two_block_container();
    // Fatal, because the offset checks below mean nothing once the total differs from 582.
    ASSERT_EQ(bytes.size(), TOTAL);
    QxbFile file;
    load(file, bytes);
    ASSERT_EQ(file.blockCount(), 2u);
    EXPECT_EQ(file.mainHeader().dataSize(), TOTAL);
    EXPECT_EQ(file.mainHeader().numberOfBlocks(), 2u);
    EXPECT_EQ(file.blocks()[0].dataOffset, BLOCK0_DATA);
    EXPECT_EQ(file.blocks()[1].dataOffset, BLOCK1_DATA);
    EXPECT_EQ(file.blockByIndex(1)->header().blockId(), block_id_from_string("BLOCKBBB"));

    std::vector<uint8_t> data(50);
    EXPECT_EQ(file.readRawBlockData(1, 0, data.data(), 50), 50u);
    EXPECT_EQ(data, data_bytes(50, 200));

    // Saving a loaded container streams the blocks from its storage.
    ASSERT_TRUE(file.saveToFile(path("copy.qxb")));
    // Equality of all 582 bytes covers headers, CRCs and data at once. The copy needs a path of
    // its own, since the loaded file is still reading from c.qxb while it saves.
    EXPECT_EQ(qxbtest::read_bytes(path("copy.qxb")), bytes);

    QxbFile viaStream;
    EXPECT_TRUE(viaStream.loadFromFile(path("copy.qxb")));
    EXPECT_EQ(viaStream.blockCount(), 2u);
}

// The data size counts the main header itself, so a container without blocks reports 256 and not
// 0.
TEST_F(Container, EmptyContainerIsExactlyTheMainHeader)
{
    QxbFile empty;
    const std::vector<uint8_t> bytes = qxbtest::save_bytes(empty);
    ASSERT_EQ(bytes.size(), 256u);
    QxbFile file;
    load(file, bytes);
    EXPECT_EQ(file.blockCount(), 0u);
    EXPECT_EQ(file.mainHeader().dataSize(), 256u);
    EXPECT_EQ(file.mainHeader().headerCrc(), file.mainHeader().calculateCrc());
}

// Byte 200 lies beyond the CRC range 0-187 and beyond the CRC stored at 188-191, so flipping bits
// there disturbs neither. A loader that began to verify this area would fail here.
TEST_F(Container, CryptoHashIsNotChecked)
{
    std::vector<uint8_t> bytes = two_block_container();
    bytes[200] ^= 0x55;
    QxbFile file;
    EXPECT_NO_THROW(load(file, bytes));
}

// One row of the failure table: an edit of the valid bytes and the error it has to raise.
struct LoadCase
{
    // Becomes part of the test name, so it must be unique in the table and hold only characters
    // GoogleTest accepts there.
    const char* name;
    // Gives the generic lambdas of the table one common type; their auto& becomes the byte vector,
    // which they change in place.
    std::function<void(std::vector<uint8_t>&)> edit;
    const char* message;
    // Picks the exception family. Rows that leave it out get Runtime from the default initializer.
    enum Kind
    {
        Runtime,
        OutOfRange
    } kind = Runtime;
};

class LoadFailure : public Container, public ::testing::WithParamInterface<LoadCase>
{
};

// std::out_of_range derives from std::logic_error, not from std::runtime_error, so the two
// handlers cannot catch each other's exceptions. An exception of the right text but the wrong
// family therefore still fails on kind.
TEST_P(LoadFailure, RaisesTheNamedError)
{
    std::vector<uint8_t> bytes = two_block_container();
    GetParam().edit(bytes);
    QxbFile file;
    try {
        load(file, bytes);
        FAIL() << "loaded";
    } catch (const std::out_of_range& e) {
        EXPECT_EQ(GetParam().kind, LoadCase::OutOfRange);
        EXPECT_STREQ(e.what(), GetParam().message);
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(GetParam().kind, LoadCase::Runtime);
        EXPECT_STREQ(e.what(), GetParam().message);
    }
}

// Expected texts also fix the order of checks. The BlockMagic row leaves the block CRC stale yet
// expects the magic error, and the two oversized lengths must be refused before that CRC is looked
// at. With the 88-byte header, 0x7FFFFFF0 becomes 0x80000048, negative as a signed 32-bit number,
// while 0xFFFFFFF0 becomes 0x100000048 and would wrap to 72.
INSTANTIATE_TEST_SUITE_P(
    Edits, LoadFailure,
    ::testing::Values(
        LoadCase{"ShorterThanMainHeader", [](auto& b) { b.resize(255); },
                 "File not large enough to hold main header"},
        LoadCase{"WrongMagic",
                 [](auto& b) {
                     // With the CRC repaired on the next line, the magic is the only thing wrong.
                     b[0] = 'X';
                     fix_main_crc(b);
                 },
                 "Main Header Magic Number Invalid"},
        LoadCase{"WrongVersion",
                 [](auto& b) {
                     put_le32(b, 76, 2);
                     fix_main_crc(b);
                 },
                 "Invalid Main Header QXB Version number."},
        LoadCase{"ReservedByteWithGoodCrc",
                 [](auto& b) {
                     // Byte 150 is inside the CRC range, so without the repair this row could not
                     // tell a reserved-space check from a CRC failure.
                     b[150] = 1;
                     fix_main_crc(b);
                 },
                 "Non-zero data in Main Header reserved space."},
        LoadCase{"BuildDescriptionChanged", [](auto& b) { b[20] ^= 1; }, "Main Header CRC Invalid"},
        LoadCase{"DataSizeOf2GiB",
                 [](auto& b) {
                     // The file still has 582 bytes, so the limit has to be tested before the two
                     // lengths are compared, or the length message would come first.
                     put_le32(b, 8, 0x80000000u);
                     fix_main_crc(b);
                 },
                 "QXB file too large for this implementation to handle", LoadCase::OutOfRange},
        LoadCase{"FileLongerThanHeaderSays", [](auto& b) { b.push_back(0); },
                 "File length != Main Header data length."},
        LoadCase{"TrailingBytesTooFewForABlock",
                 [](auto& b) {
                     // File and header agree on 626 bytes, which gets past the length comparison.
                     // The 44 bytes left after the second block are half of an 88-byte block
                     // header.
                     b.resize(TOTAL + 44);
                     put_le32(b, 8, TOTAL + 44);
                     fix_main_crc(b);
                 },
                 "Data size mis-match"},
        LoadCase{"BlockMagic", [](auto& b) { b[BLOCK1] = 'Z'; }, "Block Header Magic Invalid"},
        LoadCase{"BlockRunsPastTheEnd",
                 [](auto& b) {
                     // Data at 532 with a length of 60 would end at 592, ten bytes past the end of
                     // the file.
                     put_le32(b, BLOCK1 + 12, 60);
                     fix_block_crc(b, BLOCK1);
                 },
                 "Data size mis-match"},
        LoadCase{"FirstBlockSwallowsTheSecond",
                 [](auto& b) {
                     // The length becomes 238, and 344 + 238 = 582, so the first block ends
                     // exactly at the end of the file and only the count of two is wrong. Its data
                     // CRC no longer fits either, so the count has to be compared before block
                     // data is verified.
                     put_le32(b, BLOCK0 + 12, 100 + 88 + 50);
                     fix_block_crc(b, BLOCK0);
                 },
                 "Block count mis-match"},
        LoadCase{"BlockSizeNegativeAsSigned",
                 [](auto& b) { put_le32(b, BLOCK1 + 12, 0x7FFFFFF0u); },
                 "QXB file block contents too large for this implementation to handle",
                 LoadCase::OutOfRange},
        LoadCase{"BlockSizeWraps", [](auto& b) { put_le32(b, BLOCK1 + 12, 0xFFFFFFF0u); },
                 "Reported block length exceeds QXB 32-bit limit", LoadCase::OutOfRange},
        LoadCase{"BlockIdChanged", [](auto& b) { b[BLOCK1 + 5] ^= 1; },
                 "Block header CRC invalid."},
        LoadCase{"BlockDataChanged", [](auto& b) { b[BLOCK0_DATA + 99] ^= 0x80; },
                 "Block data CRC invalid."},
        LoadCase{"BlockCountTooHigh",
                 [](auto& b) {
                     // Claims three blocks where the bytes hold two; the repaired CRC leaves the
                     // count as the only contradiction.
                     put_le32(b, 4, 3);
                     fix_main_crc(b);
                 },
                 "Block count mis-match"}),
    [](const auto& info) { return std::string(info.param.name); });

// Cuts a filled container down to its header and adjusts count and size, in contrast to the empty
// container that was saved as such.
TEST_F(Container, ExactlyTheMainHeaderLoadsEmpty)
{
    std::vector<uint8_t> bytes = two_block_container();
    bytes.resize(256);
    put_le32(bytes, 4, 0);
    put_le32(bytes, 8, 256);
    fix_main_crc(bytes);
    QxbFile file;
    load(file, bytes);
    EXPECT_EQ(file.blockCount(), 0u);
}

// A null source is a logic_error raised by the load call, while the file sources already throw
// from their constructors.
TEST_F(Container, SourceFailures)
{
    QxbFile file;
    try {
        file.loadFromFileSource(nullptr);
        FAIL();
    } catch (const std::logic_error& e) {
        EXPECT_STREQ(e.what(), "null storage supplied for QXBv3 loading");
    }
    try {
        QFileSource source(QString::fromStdString(path("missing.qxb")));
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "File does not exist");
    }
    try {
        // A directory passes the existence check and fails only on opening, which separates the
        // two messages.
        QFileSource source(dir.path());
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "File could not be opened");
    }
    try {
        StdIfstreamSource source(path("missing.qxb"));
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Could not open file");
    }
}

// Sparse files stand in for huge ones; skipped where the file system cannot.
TEST_F(Container, FilesOf2GiBOrMoreAreRefused)
{
    // Pairs a real file size with the size its header claims.
    struct Huge
    {
        qint64 size;
        uint32_t headerDataSize;
        const char* message;
    };
    // In the first case header and file agree on 2^31 bytes, so only the limit can refuse it. In
    // the second the file length is 2^32 + 256, whose low 32 bits are 256; a length cut to 32 bits
    // would match the header and load as an empty container.
    const Huge cases[] = {
        {qint64(1) << 31, 0x80000000u, "QXB file too large for this implementation to handle"},
        {(qint64(1) << 32) + 256, 256, "File length != Main Header data length."},
    };
    for (const Huge& c : cases) {
        std::vector<uint8_t> header = two_block_container();
        header.resize(256);
        put_le32(header, 4, 0);
        put_le32(header, 8, c.headerDataSize);
        fix_main_crc(header);
        qxbtest::write_bytes(path("huge.qxb"), header);
        QFile sparse(QString::fromStdString(path("huge.qxb")));
        // Extends the written 256 bytes without storing the gap where sparse files work. A failure
        // skips the rest of the test, including the second size.
        if (!sparse.resize(c.size))
            GTEST_SKIP() << "no sparse files here";
        QxbFile file;
        try {
            file.loadFromFileSource(std::make_unique<QFileSource>(sparse.fileName()));
            FAIL() << c.size;
        } catch (const std::exception& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
        sparse.remove();
    }
}

// Misses are reported in different ways: a search by id returns nullptr, an index past the end
// throws, and a read at or past the end of a block returns 0.
TEST_F(Container, BlockAccess)
{
    QxbFile file;
    load(file, two_block_container());
    const BlockId a = block_id_from_string("BLOCKAAA");
    const BlockId b = block_id_from_string("BLOCKBBB");
    EXPECT_EQ(file.blockById(b, 0), file.blockByIndex(1));
    EXPECT_EQ(file.blockById(a, 1), nullptr);
    EXPECT_EQ(file.blockById(b, 2), nullptr);
    EXPECT_THROW(file.blockByIndex(2), std::out_of_range);
    EXPECT_EQ(file.lookupBlockIndex(file.blockByIndex(1).get()), 1u);

    uint8_t byte = 0;
    // The data counts up from 1, so offset 99 is the last byte and holds 100. Offset 100 is
    // already the end.
    EXPECT_EQ(file.readRawBlockData(0, 99, &byte, 1), 1u);
    EXPECT_EQ(byte, 100);
    EXPECT_EQ(file.readRawBlockData(0, 100, &byte, 1), 0u);
    EXPECT_EQ(file.readRawBlockData(0, 101, &byte, 1), 0u);
    // An offset that would wrap 32-bit arithmetic back into the file reads nothing.
    EXPECT_EQ(file.readRawBlockData(0, 0xFFFFFFFFu, &byte, 1), 0u);
    // The low 32 bits of this offset are zero, so a cut to 32 bits would read the first byte
    // instead of nothing.
    EXPECT_EQ(file.blockByIndex(0)->readData(uint64_t(1) << 32, &byte, 1), 0u);
    try {
        file.readRawBlockData(2, 0, &byte, 1);
        FAIL();
    } catch (const std::out_of_range& e) {
        EXPECT_STREQ(e.what(), "Block index out of range.");
    }

    // The added block makes index 0 valid in the second file, so the raw read further down fails
    // for want of storage and not because of its index.
    QxbFile other;
    std::shared_ptr<QxbBlock> foreign = other.addBlock();
    try {
        file.lookupBlockIndex(foreign.get());
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Block not in file.");
    }
    try {
        file.addBlock(foreign);
        FAIL();
    } catch (const std::logic_error& e) {
        EXPECT_STREQ(e.what(), "Attempt to add a block that belongs to another QxbFile.");
    }
    try {
        other.readRawBlockData(0, 0, &byte, 1);
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Cannot read raw blocks because there is no file storage");
    }
}

// 100 bytes in chunks of 7 take 14 full reads and one of 2, which covers a short last chunk.
// readChunk fills the buffer before insert copies from it, because arguments are evaluated before
// the call.
TEST_F(Container, RawBlockDataSourceStreamsStoredBytes)
{
    QxbFile file;
    load(file, two_block_container());
    RawBlockDataSource source(file.blockByIndex(0));
    source.beginReadData();
    std::vector<uint8_t> got;
    uint8_t chunk[7];
    while (!source.endOfData())
        got.insert(got.end(), chunk, chunk + source.readChunk(chunk, sizeof chunk));
    EXPECT_EQ(got, data_bytes(100, 1));
    EXPECT_EQ(source.readChunk(chunk, sizeof chunk), 0u);

    // A source without a block is at its end from the start, so a loop like the one above would
    // not run at all.
    RawBlockDataSource none(nullptr);
    EXPECT_TRUE(none.endOfData());
    EXPECT_EQ(none.readChunk(chunk, sizeof chunk), 0u);
}

// A description may fill all 64 bytes, leaving no room for a terminator; the 65th character is
// refused instead of being cut off.
TEST(Headers, BuildDescriptionLimits)
{
    MainHeader main;
    const std::string full(64, 'x');
    main.setBuildDescription(full);
    const BuildDescription stored = main.buildDescription();
    EXPECT_EQ(std::string(stored.begin(), stored.end()), full);
    EXPECT_EQ(main.versionNumber(), 3u); // not overwritten by a full description
    try {
        main.setBuildDescription(std::string(65, 'x'));
        FAIL();
    } catch (const std::length_error& e) {
        EXPECT_STREQ(e.what(), "String longer than build description.");
    }
    BlockHeader block;
    EXPECT_THROW(block.setBuildDescription(std::string(65, 'x')), std::length_error);
    try {
        // Raw access covers four bytes that must fit in the header: 84 + 4 = 88 is the last place
        // in a block header, 85 would end at 89, and 253 in the main header would end at 257.
        block.fromRawData(85);
        FAIL();
    } catch (const std::out_of_range& e) {
        EXPECT_STREQ(e.what(), "Offset out of range.");
    }
    EXPECT_NO_THROW(block.toRawData(84, 1));
    EXPECT_THROW(main.toRawData(253, 1), std::out_of_range);
}

// Two default block headers compare equal, and a different block id alone is enough to make them
// differ.
TEST(Headers, DefaultsAndEquality)
{
    MainHeader main;
    EXPECT_EQ(main.magicNumber(), MainHeader::MAGIC);
    EXPECT_EQ(main.numberOfBlocks(), 0u);
    BlockHeader a, b;
    EXPECT_EQ(a.magicNumber(), BlockHeader::MAGIC);
    EXPECT_TRUE(a == b);
    b.setBlockId(block_id_from_string("TRSLCBM1"));
    EXPECT_FALSE(a == b);
}

TEST(BoundedRead, StopsAfterEmptyReads)
{
    // A source that never has data and never ends.
    class Stalled : public QxbBlock::DataSource
    {
    public:
        void beginReadData() override {}
        void endReadData() override {}
        uint32_t readChunk(uint8_t*, uint32_t) override
        {
            ++calls;
            return 0;
        }
        uint32_t chunkSizeHint() override { return 0; }
        bool endOfData() override { return false; }
        int calls = 0;
    } stalled;
    uint8_t buffer[4];
    // Asks for 4 bytes and allows 5 empty reads, so the limit ends the loop and not endOfData.
    EXPECT_EQ(QxbBlock::read_n_bytes_from_data_source(stalled, buffer, 4, 5), 0u);
    EXPECT_EQ(stalled.calls, 5);
    // Asking for zero bytes must not touch the source, so the call counter stays at 5.
    EXPECT_EQ(QxbBlock::read_n_bytes_from_data_source(stalled, buffer, 0, 5), 0u);
    EXPECT_EQ(stalled.calls, 5);
}

} // namespace
