/*
 * Loads, checks and writes containers. Loading takes over a storage object, walks the block
 * headers to record where each block's data lies, then reads that data once to check it. A block
 * keeps only its header and a reference to its file, so later reads go from the block through an
 * index lookup to the storage. Saving pulls each block's bytes from its data source and returns to
 * fill in the headers once lengths and CRCs are known. All blocks share the storage's single
 * position, so each raw read seeks first.
 */
#include "qorv/qxbv3/qxb_file.h"

#include "qorv/qxbv3/crc32.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <stdexcept>

namespace qorv::qxbv3 {

namespace {

constexpr uint32_t VALIDATION_CHUNK = 32768;
// Size of the save buffer, and so the upper limit for a source's chunk size hint.
constexpr uint32_t WRITE_CHUNK = 4096;

} // namespace

// ---- QxbBlock -------------------------------------------------------------

QxbBlock::QxbBlock(QxbFile& file, const BlockHeader& header) : header_(header), file_(file) {}

uint32_t QxbBlock::readData(uint64_t offset, uint8_t* buffer, uint32_t maxBytes)
{
    // Without this test the cast below would turn offset 0x100000000 into 0 and deliver the start
    // of the block again.
    if (offset > 0xFFFFFFFFu)
        return 0;
    return file_.readRawBlockData(file_.lookupBlockIndex(this), static_cast<uint32_t>(offset),
                                  buffer, maxBytes);
}

// Starts the running CRC and length afresh, so a block can be saved more than once. A block
// without a data source is written with no data.
void QxbBlock::beginSaveData()
{
    runningCrc_ = 0;
    runningLength_ = 0;
    if (dataSource)
        dataSource->beginReadData();
}

uint32_t QxbBlock::chunkSizeHint()
{
    return dataSource ? dataSource->chunkSizeHint() : 0;
}

uint32_t QxbBlock::outputChunk(uint8_t* buffer, uint32_t maxBytes)
{
    if (!dataSource)
        return 0;
    const uint32_t count = dataSource->readChunk(buffer, maxBytes);
    // The previous result seeds the next call, so the CRC spans all chunks as if they were one
    // buffer.
    runningCrc_ = CRYcrc32_CalcCrc32(buffer, count, runningCrc_);
    runningLength_ += count;
    return count;
}

void QxbBlock::endSaveData()
{
    if (dataSource)
        dataSource->endReadData();
    header_.setDataCrc(runningCrc_);
    header_.setDataSize(runningLength_);
    // This comes last because the header CRC covers the data CRC and data size set just above.
    header_.setHeaderCrc(header_.calculateHeaderCrc());
}

uint32_t QxbBlock::read_n_bytes_from_data_source(DataSource& source, uint8_t* buffer, uint32_t n,
                                                 int maxZeroReads)
{
    if (n == 0)
        return 0;
    uint32_t gathered = 0;
    int zeroReads = 0;
    while (gathered < n) {
        const uint32_t count = source.readChunk(buffer + gathered, n - gathered);
        if (count == 0) {
            if (source.endOfData())
                break;
            // Empty reads are counted over the whole call and not reset by a successful one. With
            // maxZeroReads 3, the third empty read ends the gathering even if data came in
            // between.
            if (++zeroReads >= maxZeroReads)
                break;
            continue;
        }
        // The cap holds gathered to n, so the subtraction in the loop cannot wrap if a source
        // reports more than it was asked for.
        gathered += std::min(count, n - gathered);
    }
    return gathered;
}

uint32_t QxbBlock::read_n_bytes_from_data_source(const std::shared_ptr<DataSource>& source,
                                                 uint8_t* buffer, uint32_t n, int maxZeroReads)
{
    return source ? read_n_bytes_from_data_source(*source, buffer, n, maxZeroReads) : 0;
}

// ---- RawBlockDataSource ---------------------------------------------------

RawBlockDataSource::RawBlockDataSource(std::shared_ptr<QxbBlock> block) : block_(std::move(block))
{}

std::shared_ptr<RawBlockDataSource>
RawBlockDataSource::selfSource(const std::shared_ptr<QxbBlock>& block)
{
    // The block will own this source, so a shared pointer back to the block would form a cycle
    // that frees neither. The private constructor rules out std::make_shared.
    std::shared_ptr<RawBlockDataSource> source(new RawBlockDataSource());
    source->weakBlock_ = block;
    return source;
}

void RawBlockDataSource::beginReadData()
{
    offset_ = 0;
    // Emptying the buffer is enough to force a fresh read, since a stale bufferOffset_ has no
    // effect while no bytes are buffered.
    buffer_.clear();
}

void RawBlockDataSource::endReadData() {}

// Serves from the read-ahead buffer if offset_ lies in it, reads large requests straight into the
// caller's buffer, and otherwise refills first. A result shorter than maxBytes does not mean the
// end: with 32768 bytes buffered from 0 and offset_ at 32760, a request for 32 yields 8.
uint32_t RawBlockDataSource::readChunk(uint8_t* buffer, uint32_t maxBytes)
{
    if (maxBytes == 0)
        return 0;
    constexpr uint32_t READ_AHEAD = 32768;
    const uint32_t buffered = uint32_t(buffer_.size());
    if (offset_ >= bufferOffset_ && offset_ - bufferOffset_ < buffered) {
        const uint32_t count = std::min(maxBytes, buffered - (offset_ - bufferOffset_));
        std::memcpy(buffer, buffer_.data() + (offset_ - bufferOffset_), count);
        offset_ += count;
        return count;
    }
    // Only a source over its own block holds it weakly; the usual path takes
    // no reference count per call.
    std::shared_ptr<QxbBlock> locked;
    QxbBlock* source = block_.get();
    if (!source) {
        locked = weakBlock_.lock();
        source = locked.get();
    }
    if (!source)
        return 0;
    if (maxBytes >= READ_AHEAD) {
        buffer_.clear();
        const uint32_t count = source->readData(offset_, buffer, maxBytes);
        offset_ += count;
        return count;
    }
    buffer_.resize(READ_AHEAD);
    bufferOffset_ = offset_;
    // Shrinking to the count really read keeps the zero filling behind it from being served as
    // data.
    buffer_.resize(source->readData(offset_, buffer_.data(), READ_AHEAD));
    if (buffer_.empty())
        return 0;
    const uint32_t count = std::min(maxBytes, uint32_t(buffer_.size()));
    std::memcpy(buffer, buffer_.data(), count);
    offset_ += count;
    return count;
}

uint32_t RawBlockDataSource::chunkSizeHint()
{
    return 0;
}

bool RawBlockDataSource::endOfData()
{
    // The end is judged by the size stated in the header. A source whose own block is gone reports
    // the end as well.
    if (block_)
        return offset_ >= block_->header().dataSize();
    const std::shared_ptr<QxbBlock> source = weakBlock_.lock();
    return !source || offset_ >= source->header().dataSize();
}

// ---- Validators -------------------------------------------------------------

bool MainHeaderValidator::magicValid() const
{
    return header_.magicNumber() == MainHeader::MAGIC;
}

bool MainHeaderValidator::versionValid() const
{
    return header_.versionNumber() == MainHeader::VERSION;
}

bool MainHeaderValidator::reservedZero() const
{
    const auto reserved = header_.reservedBytes();
    return std::all_of(reserved.begin(), reserved.end(), [](uint8_t b) { return b == 0; });
}

bool MainHeaderValidator::crcValid() const
{
    return header_.headerCrc() == header_.calculateCrc();
}

bool MainHeaderValidator::sizeWithinLimit() const
{
    // Positions and skips are signed 32-bit in FileSource, so 2^31 bytes and more cannot be
    // addressed.
    return header_.dataSize() < 0x80000000u;
}

bool MainHeaderValidator::sizeMatchesFile() const
{
    return header_.dataSize() == file_.size();
}

bool BlockHeaderValidator::magicValid() const
{
    return header_.magicNumber() == BlockHeader::MAGIC;
}

bool BlockHeaderValidator::headerCrcValid() const
{
    return header_.headerCrc() == header_.calculateHeaderCrc();
}

// Without a block both results stay false. For a stated size of 40000 the loop reads 32768 and
// then 7232 bytes, and the next read returns 0 and ends it.
BlockHeaderValidator::DataCheck BlockHeaderValidator::checkData() const
{
    DataCheck result;
    if (!block_)
        return result;
    // One read of the stored data serves both checks: the size counts every
    // byte the block yields, the CRC the chunks begun before the stated size.
    std::vector<uint8_t> chunk(VALIDATION_CHUNK);
    uint32_t crc = 0;
    uint64_t total = 0;
    for (;;) {
        const uint32_t count = block_->readData(total, chunk.data(), VALIDATION_CHUNK);
        if (count == 0)
            break;
        // A chunk that runs past the stated size enters the CRC whole, but the total then differs
        // and sizeValid is false anyway.
        if (total < header_.dataSize())
            crc = CRYcrc32_CalcCrc32(chunk.data(), count, crc);
        total += count;
    }
    result.sizeValid = total == header_.dataSize();
    result.crcValid = crc == header_.dataCrc();
    return result;
}

// ---- QxbFile ----------------------------------------------------------------

QxbFile::QxbFile() = default;

// Throws on the first check that fails. A null source leaves the object as it was; after that the
// former storage and blocks are dropped before the new file is checked, so a failed load does not
// bring them back.
void QxbFile::loadFromFileSource(std::unique_ptr<FileSource>&& source)
{
    if (!source)
        throw std::logic_error("null storage supplied for QXBv3 loading");
    storage_ = std::move(source);
    blocks_.clear();
    FileSource& storage = *storage_;

    if (storage.size() < MainHeader::SIZE)
        throw std::runtime_error("File not large enough to hold main header");
    std::array<uint8_t, MainHeader::SIZE> raw{};
    storage.seek(0);
    if (storage.read(raw.data(), MainHeader::SIZE) < MainHeader::SIZE)
        throw std::runtime_error("Failed to read enough data for the main header");
    mainHeader_ = MainHeader(raw);

    const MainHeaderValidator mainValidator(storage, mainHeader_);
    if (!mainValidator.magicValid())
        throw std::runtime_error("Main Header Magic Number Invalid");
    if (!mainValidator.versionValid())
        throw std::runtime_error("Invalid Main Header QXB Version number.");
    if (!mainValidator.reservedZero())
        throw std::runtime_error("Non-zero data in Main Header reserved space.");
    if (!mainValidator.crcValid())
        throw std::runtime_error("Main Header CRC Invalid");
    // The limit is tested before the match, because a stated size of 0xFFFFFFFF would equal what a
    // source reports for a file of 4 GiB or more.
    if (!mainValidator.sizeWithinLimit())
        throw std::out_of_range("QXB file too large for this implementation to handle");
    if (!mainValidator.sizeMatchesFile())
        throw std::runtime_error("File length != Main Header data length.");
    // The walk below starts at the current position, so the size queries above must have left it
    // just behind the main header.
    if (storage.position() != MainHeader::SIZE)
        throw std::runtime_error("Failed to read in main header.");

    // The file size is below 2^31 here, so positions fit the 32-bit arithmetic.
    const uint32_t size = storage.size();
    // Fewer than 88 remaining bytes end the walk without an error here; the comparison with
    // totalDataSize() then rejects them. A file of 444 bytes holds one block of 100: 256 + 88 +
    // 100.
    while (uint64_t(size) >= uint64_t(storage.position()) + BlockHeader::SIZE) {
        std::array<uint8_t, BlockHeader::SIZE> rawBlock{};
        if (storage.read(rawBlock.data(), BlockHeader::SIZE) < BlockHeader::SIZE)
            throw std::runtime_error("Failed to read enough data for a block header");
        const BlockHeader header(rawBlock);
        if (!BlockHeaderValidator(header).magicValid())
            throw std::runtime_error("Block Header Magic Invalid");
        const uint32_t dataStart = storage.position();
        // The sum may wrap, which the two tests below catch together. From dataStart 344, a size
        // of 0xFFFFFFFF gives 343, which is not negative but is below the size. Past both tests
        // the size is under 2^31, so the cast for skip() stays positive.
        const uint32_t dataEnd = dataStart + header.dataSize();
        if (static_cast<int32_t>(dataEnd) < 0)
            throw std::out_of_range(
                "QXB file block contents too large for this implementation to handle");
        if (dataEnd < header.dataSize())
            throw std::out_of_range("Reported block length exceeds QXB 32-bit limit");
        storage.skip(static_cast<int32_t>(header.dataSize()));
        // The length is how far the source really moved, not what the header states; checkData()
        // later compares the stored bytes with the stated size.
        const uint32_t dataLength = storage.position() - dataStart;

        auto block = std::make_shared<QxbBlock>(*this, header);
        // Lets a loaded block be saved again unchanged, by reading its own stored bytes.
        block->dataSource = RawBlockDataSource::selfSource(block);
        blocks_.push_back(BlockEntry{block, dataStart, dataLength});
    }

    if (mainHeader_.numberOfBlocks() != blocks_.size())
        throw std::runtime_error("Block count mis-match");
    if (mainHeader_.dataSize() != totalDataSize())
        throw std::runtime_error("Data size mis-match");

    // Data is checked only after the walk: reading it needs the block's entry in blocks_, and its
    // seeks would disturb the position the walk relies on.
    for (const BlockEntry& entry : blocks_) {
        BlockHeaderValidator validator(*entry.block);
        if (!validator.headerCrcValid())
            throw std::runtime_error("Block header CRC invalid.");
        const BlockHeaderValidator::DataCheck data = validator.checkData();
        if (!data.sizeValid)
            throw std::runtime_error("Block data size invalid.");
        if (!data.crcValid)
            throw std::runtime_error("Block data CRC invalid.");
    }
}

// Never returns false; every failure arrives as an exception from the source or the load.
bool QxbFile::loadFromFile(std::string path)
{
    loadFromFileSource(std::make_unique<StdIfstreamSource>(path));
    return true;
}

// Returns false only if the file cannot be opened; later failures that are detected throw. Opening
// empties the target while loaded blocks are still read from storage_, so path must not name the
// file they came from. The entries' offsets keep describing storage_, not the file written here.
bool QxbFile::saveToFile(std::string path)
{
    std::ofstream out(path, std::ios::out | std::ios::binary | std::ios::trunc);
    if (!out.is_open())
        return false;

    const std::vector<char> zeros(MainHeader::SIZE, 0);
    out.write(zeros.data(), MainHeader::SIZE);
    uint64_t total = MainHeader::SIZE;
    std::vector<uint8_t> buffer(WRITE_CHUNK);

    for (BlockEntry& entry : blocks_) {
        QxbBlock& block = *entry.block;
        const std::streamoff headerPosition = out.tellp();
        if (headerPosition < 0 || uint64_t(headerPosition) >= 0x100000000ull)
            throw std::range_error("File exceeds 32 bit length limit.");
        // Holds the place of the header, whose size and CRCs are known only after the data has
        // been pulled.
        out.write(zeros.data(), BlockHeader::SIZE);
        const std::streamoff dataStart = out.tellp();

        block.beginSaveData();
        const uint32_t hint = block.chunkSizeHint();
        // A hint of 32 is used as it is; 0 or 65536 falls back to 4096, so a chunk always fits the
        // buffer.
        const uint32_t chunk = (hint >= 1 && hint <= WRITE_CHUNK) ? hint : WRITE_CHUNK;
        for (;;) {
            const uint32_t count = block.outputChunk(buffer.data(), chunk);
            // The first empty chunk ends the block without asking endOfData(), so a source must
            // not return 0 while more data is to come.
            if (count == 0)
                break;
            out.write(reinterpret_cast<const char*>(buffer.data()), count);
            total += count;
        }
        block.endSaveData();
        const std::streamoff dataEnd = out.tellp();
        // Compares the file's own positions with the count kept by outputChunk(), before the
        // header is written over its placeholder.
        if (dataEnd - dataStart != std::streamoff(block.header().dataSize()))
            throw std::runtime_error("Block data written length does not match block header.");

        out.seekp(headerPosition);
        out.write(reinterpret_cast<const char*>(block.header().rawData().data()),
                  BlockHeader::SIZE);
        // Back to the end of the data, where the next block's header belongs.
        out.seekp(dataEnd);
        total += BlockHeader::SIZE;
    }

    mainHeader_.setDataSize(static_cast<uint32_t>(total));
    mainHeader_.setNumberOfBlocks(static_cast<uint32_t>(blocks_.size()));
    // Computed after size and block count are set, since it covers both.
    mainHeader_.setHeaderCrc(mainHeader_.calculateCrc());
    out.seekp(0);
    out.write(reinterpret_cast<const char*>(mainHeader_.rawData().data()), MainHeader::SIZE);
    out.close();
    return true;
}

std::shared_ptr<QxbBlock> QxbFile::blockByIndex(size_t index) const
{
    if (index >= blocks_.size())
        throw std::out_of_range("Block index out of range.");
    return blocks_[index].block;
}

// Ids may repeat: this returns the first match at or after startIndex, so searching on from the
// index behind a match finds the next one. Null means no match.
std::shared_ptr<QxbBlock> QxbFile::blockById(const BlockId& id, size_t startIndex) const
{
    for (size_t i = startIndex; i < blocks_.size(); ++i)
        if (blocks_[i].block->header().blockId() == id)
            return blocks_[i].block;
    return nullptr;
}

// Compares addresses, not contents. QxbBlock::readData() runs this linear search on every call,
// and it throws once the block is no longer in the file.
size_t QxbFile::lookupBlockIndex(const QxbBlock* block) const
{
    for (size_t i = 0; i < blocks_.size(); ++i)
        if (blocks_[i].block.get() == block)
            return i;
    throw std::runtime_error("Block not in file.");
}

uint32_t QxbFile::readRawBlockData(size_t index, uint32_t offset, uint8_t* buffer,
                                   uint32_t maxBytes)
{
    if (!storage_)
        throw std::runtime_error("Cannot read raw blocks because there is no file storage");
    if (index >= blocks_.size())
        throw std::out_of_range("Block index out of range.");
    const BlockEntry& entry = blocks_[index];
    // 64-bit so that a large offset cannot wrap back into the block.
    const uint64_t start = uint64_t(entry.dataOffset) + offset;
    // With data at 344, length 100 and offset 90, start is 434 and end 444, so a request for 32
    // bytes is cut to 10. An added block has length 0 and yields nothing.
    const uint64_t end = uint64_t(entry.dataOffset) + entry.dataLength;
    if (start >= end)
        return 0;
    storage_->seek(static_cast<int32_t>(start));
    const uint64_t wanted = std::min<uint64_t>(maxBytes, end - start);
    return storage_->read(buffer, static_cast<int32_t>(std::min<uint64_t>(wanted, 0x7FFFFFFF)));
}

// Uses the lengths recorded on load, so a block added later counts only its 88-byte header.
uint32_t QxbFile::totalDataSize() const
{
    uint32_t total = MainHeader::SIZE;
    for (const BlockEntry& entry : blocks_)
        total += BlockHeader::SIZE + entry.dataLength;
    return total;
}

// The new block has no data source; the caller sets one before saving, or the block is written
// empty.
std::shared_ptr<QxbBlock> QxbFile::addBlock()
{
    auto block = std::make_shared<QxbBlock>(*this);
    blocks_.push_back(BlockEntry{block, 0, 0});
    return block;
}

std::shared_ptr<QxbBlock> QxbFile::addBlock(std::shared_ptr<QxbBlock> block)
{
    if (!block)
        return block;
    // A block reads through the file it refers to and looks itself up there, so it can only be
    // listed in that file. A null block is handed back without being added.
    if (&block->file() != this)
        throw std::logic_error("Attempt to add a block that belongs to another QxbFile.");
    blocks_.push_back(BlockEntry{block, 0, 0});
    return block;
}

} // namespace qorv::qxbv3
