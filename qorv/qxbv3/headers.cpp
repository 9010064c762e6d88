#include "qorv/qxbv3/headers.h"

#include "qorv/qxbv3/crc32.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace qorv::qxbv3 {

namespace {

uint32_t read_le32(const uint8_t* raw, size_t size, size_t offset)
{
    if (offset > size || size - offset < 4)
        throw std::out_of_range("Offset out of range.");
    return uint32_t(raw[offset]) | uint32_t(raw[offset + 1]) << 8 |
           uint32_t(raw[offset + 2]) << 16 | uint32_t(raw[offset + 3]) << 24;
}

void write_le32(uint8_t* raw, size_t size, size_t offset, uint32_t value)
{
    if (offset > size || size - offset < 4)
        throw std::out_of_range("Offset out of range.");
    for (int i = 0; i < 4; ++i)
        raw[offset + i] = static_cast<uint8_t>(value >> (8 * i));
}

BuildDescription description_from_string(const std::string& text)
{
    BuildDescription description{};
    if (text.size() > description.size())
        throw std::length_error("String longer than build description.");
    std::copy(text.begin(), text.end(), description.begin());
    return description;
}

} // namespace

BlockId block_id_from_string(const std::string& text)
{
    BlockId id{};
    std::copy_n(text.begin(), std::min(text.size(), id.size()), id.begin());
    return id;
}

MainHeader::MainHeader()
{
    std::memcpy(raw_.data() + Layout::MAGIC.offset, "QXBF", Layout::MAGIC.width);
    set(Layout::VERSION_NUMBER, VERSION);
}

MainHeader::MainHeader(const std::array<uint8_t, SIZE>& raw) : raw_(raw) {}

BuildDescription MainHeader::buildDescription() const
{
    return read_field_bytes<Layout::BUILD_DESCRIPTION.width>(raw_.data(),
                                                             Layout::BUILD_DESCRIPTION);
}

std::array<uint8_t, MainHeaderLayout::RESERVED.width> MainHeader::reservedBytes() const
{
    return read_field_bytes<Layout::RESERVED.width>(raw_.data(), Layout::RESERVED);
}

std::array<uint8_t, MainHeaderLayout::CRYPTO_HASH.width> MainHeader::cryptoHash() const
{
    return read_field_bytes<Layout::CRYPTO_HASH.width>(raw_.data(), Layout::CRYPTO_HASH);
}

void MainHeader::setBuildDescription(const BuildDescription& description)
{
    write_field_bytes(raw_.data(), Layout::BUILD_DESCRIPTION, description);
}

void MainHeader::setBuildDescription(const std::string& description)
{
    setBuildDescription(description_from_string(description));
}

uint32_t MainHeader::calculateCrc() const
{
    return CRYcrc32_CalcCrc32(raw_.data(), Layout::HEADER_CRC.offset, 0);
}

uint32_t MainHeader::fromRawData(size_t offset) const
{
    return read_le32(raw_.data(), raw_.size(), offset);
}

void MainHeader::toRawData(size_t offset, uint32_t value)
{
    write_le32(raw_.data(), raw_.size(), offset, value);
}

BlockHeader::BlockHeader()
{
    std::memcpy(raw_.data() + Layout::MAGIC.offset, "QXBB", Layout::MAGIC.width);
}

BlockHeader::BlockHeader(const std::array<uint8_t, SIZE>& raw) : raw_(raw) {}

BlockId BlockHeader::blockId() const
{
    return read_field_bytes<Layout::BLOCK_ID.width>(raw_.data(), Layout::BLOCK_ID);
}

BuildDescription BlockHeader::buildDescription() const
{
    return read_field_bytes<Layout::BUILD_DESCRIPTION.width>(raw_.data(),
                                                             Layout::BUILD_DESCRIPTION);
}

void BlockHeader::setMagicNumber(const std::array<uint8_t, 4>& magic)
{
    write_field_bytes(raw_.data(), Layout::MAGIC, magic);
}

void BlockHeader::setBlockId(const BlockId& id)
{
    write_field_bytes(raw_.data(), Layout::BLOCK_ID, id);
}

void BlockHeader::setBuildDescription(const BuildDescription& description)
{
    write_field_bytes(raw_.data(), Layout::BUILD_DESCRIPTION, description);
}

void BlockHeader::setBuildDescription(const std::string& description)
{
    setBuildDescription(description_from_string(description));
}

uint32_t BlockHeader::calculateHeaderCrc() const
{
    return CRYcrc32_CalcCrc32(raw_.data(), Layout::HEADER_CRC.offset, 0);
}

uint32_t BlockHeader::fromRawData(size_t offset) const
{
    return read_le32(raw_.data(), raw_.size(), offset);
}

void BlockHeader::toRawData(size_t offset, uint32_t value)
{
    write_le32(raw_.data(), raw_.size(), offset, value);
}

} // namespace qorv::qxbv3
