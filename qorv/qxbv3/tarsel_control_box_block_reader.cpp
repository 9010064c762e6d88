/*
 * Checks the metadata header at the front of a deciphered firmware block and hands out the image
 * behind it. The reader's constructor chains the raw block into a deciphering source, and every
 * query restarts that source through readHeaderFromBlock() before it answers from metadata_.
 * createMbuDataSource() wraps the same source rather than a second one, so finish reading the
 * image before querying the reader again.
 */
#include "qorv/qxbv3/tarsel_control_box_block_reader.h"

#include "qorv/logging/logging.h"
#include "qorv/qxbv3/crc32.h"

#include <stdexcept>

namespace qorv::qxbv3 {

namespace {

constexpr char const* LOG_FILE = "qorv/qxbv3/tarsel_control_box_block_reader";

using Layout = MbuMetadataLayout;

} // namespace

namespace tarsel::v1 {

std::array<uint8_t, MbuMetadataHeader::SIZE> MbuMetadataHeader::encode() const
{
    std::array<uint8_t, SIZE> bytes{};
    write_number(bytes.data(), Layout::HEADER_VERSION, headerVersion);
    write_number(bytes.data(), Layout::SOFTWARE_MAJOR, softwareMajor);
    write_number(bytes.data(), Layout::SOFTWARE_MINOR, softwareMinor);
    write_number(bytes.data(), Layout::SOFTWARE_PATCH, softwarePatch);
    write_number(bytes.data(), Layout::HARDWARE_COMPATIBILITY_MASK, hardwareCompatibilityMask);
    write_number(bytes.data(), Layout::CHECKSUM, checksum);
    return bytes;
}

uint32_t MbuMetadataHeader::calculateChecksum() const
{
    // The stored checksum is encoded too, but the CRC stops at its offset, so its current value
    // does not affect the result.
    const auto bytes = encode();
    return CRYcrc32_CalcCrc32(bytes.data(), Layout::CHECKSUM.offset, 0);
}

} // namespace tarsel::v1

TarselMbuDataSource::TarselMbuDataSource(std::shared_ptr<QxbBlock::DataSource> inner)
    : inner_(std::move(inner))
{}

void TarselMbuDataSource::beginReadData()
{
    // Without an inner source this object acts as an empty one: readChunk() gives 0 and
    // endOfData() gives true.
    if (!inner_)
        return;
    inner_->beginReadData();
    // The header bytes are read and thrown away, so that the first readChunk() afterwards starts
    // at the image.
    std::array<uint8_t, tarsel::v1::MbuMetadataHeader::SIZE> skipped{};
    if (QxbBlock::read_n_bytes_from_data_source(*inner_, skipped.data(), skipped.size(), 5) <
        skipped.size())
        throw std::runtime_error("Insufficient data to skip MBU Metadata Header.");
}

void TarselMbuDataSource::endReadData()
{
    if (inner_)
        inner_->endReadData();
}

uint32_t TarselMbuDataSource::readChunk(uint8_t* buffer, uint32_t maxBytes)
{
    return inner_ ? inner_->readChunk(buffer, maxBytes) : 0;
}

uint32_t TarselMbuDataSource::chunkSizeHint()
{
    return inner_ ? inner_->chunkSizeHint() : 0;
}

bool TarselMbuDataSource::endOfData()
{
    return inner_ ? inner_->endOfData() : true;
}

TarselControlBoxBlockReader::TarselControlBoxBlockReader(
    std::shared_ptr<QxbBlock> block, std::shared_ptr<AuthResponseGenerator>& responder,
    const std::array<uint8_t, 32>& secret)
    : block_(std::move(block))
{
    auto decrypt = std::make_shared<DecryptDataSource>();
    // With no block the deciphering source gets no input; readHeaderFromBlock() then returns
    // before it touches dataSource_.
    if (block_)
        decrypt->inputSource = std::make_shared<RawBlockDataSource>(block_);
    decrypt->setSecret(secret);
    decrypt->registerAuthGenerator(responder);
    dataSource_ = decrypt;
}

bool TarselControlBoxBlockReader::readHeaderFromBlock()
{
    if (!block_)
        return false;
    dataSource_->beginReadData();
    std::array<uint8_t, tarsel::v1::MbuMetadataHeader::SIZE> bytes{};
    if (QxbBlock::read_n_bytes_from_data_source(*dataSource_, bytes.data(), bytes.size(), 5) <
        bytes.size())
        return false;
    const uint8_t* raw = bytes.data();
    // The version is read first because the other fields are only taken from a version 1 header. A
    // failed check can leave metadata_ changed, so use it only after a true result.
    metadata_.headerVersion = read_number(raw, Layout::HEADER_VERSION);
    if (metadata_.headerVersion == tarsel::v1::MbuMetadataHeader::CURRENT_VERSION) {
        metadata_.softwareMajor = static_cast<uint8_t>(read_number(raw, Layout::SOFTWARE_MAJOR));
        metadata_.softwareMinor = static_cast<uint8_t>(read_number(raw, Layout::SOFTWARE_MINOR));
        metadata_.softwarePatch = static_cast<uint8_t>(read_number(raw, Layout::SOFTWARE_PATCH));
        metadata_.hardwareCompatibilityMask = read_number(raw, Layout::HARDWARE_COMPATIBILITY_MASK);
        metadata_.checksum = read_number(raw, Layout::CHECKSUM);
        // The CRC runs over the bytes as received, not over a re-encoded header.
        if (CRYcrc32_CalcCrc32(raw, Layout::CHECKSUM.offset, 0) == metadata_.checksum)
            return true;
    }
    // Reached for an unknown version as well as a CRC mismatch; a short read has already returned
    // without logging.
    if (logging::is_enabled(logging::Level::Warning, logging::GLOBAL_MODULE_ID, LOG_FILE))
        logging::MessageLogEntry(logging::Level::Warning, logging::GLOBAL_MODULE_ID, LOG_FILE,
                                 __LINE__, 0)
            << "Header checksum mis-matched.";
    return false;
}

bool TarselControlBoxBlockReader::isValid()
{
    return readHeaderFromBlock();
}

bool TarselControlBoxBlockReader::mbuMetadata(tarsel::v1::MbuMetadataHeader& out)
{
    if (!readHeaderFromBlock())
        return false;
    // Copied only after the check, so out keeps its old value on failure.
    out = metadata_;
    return true;
}

bool TarselControlBoxBlockReader::softwareVersion(uint8_t& major, uint8_t& minor, uint8_t& patch)
{
    if (!readHeaderFromBlock())
        return false;
    major = metadata_.softwareMajor;
    minor = metadata_.softwareMinor;
    patch = metadata_.softwarePatch;
    return true;
}

bool TarselControlBoxBlockReader::isCompatibleWithHardwareVersion(uint8_t hardwareVersion)
{
    // Versions from 32 up are refused because shifting a 32-bit mask that far is undefined.
    if (!readHeaderFromBlock() || hardwareVersion >= 32)
        return false;
    // Bit n stands for hardware version n: mask 0x05 accepts versions 0 and 2 and refuses 1.
    return (metadata_.hardwareCompatibilityMask >> hardwareVersion) & 1u;
}

std::shared_ptr<QxbBlock::DataSource> TarselControlBoxBlockReader::createMbuDataSource()
{
    if (!readHeaderFromBlock())
        return nullptr;
    // The caller must call beginReadData() on the result, which restarts deciphering and skips the
    // header.
    return std::make_shared<TarselMbuDataSource>(dataSource_);
}

} // namespace qorv::qxbv3
