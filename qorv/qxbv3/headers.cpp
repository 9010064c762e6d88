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

constexpr size_t MAIN_DESCRIPTION = 12;
constexpr size_t MAIN_RESERVED = 80;
constexpr size_t MAIN_CRC_COVERED = 188;
constexpr size_t MAIN_CRYPTO_HASH = 192;
constexpr size_t BLOCK_ID = 4;
constexpr size_t BLOCK_DESCRIPTION = 20;
constexpr size_t BLOCK_CRC_COVERED = 84;

} // namespace

BlockId block_id_from_string(const std::string& text)
{
    BlockId id{};
    std::copy_n(text.begin(), std::min(text.size(), id.size()), id.begin());
    return id;
}

MainHeader::MainHeader()
{
    std::memcpy(raw_.data(), "QXBF", 4);
    toRawData(76, VERSION);
}

MainHeader::MainHeader(const std::array<uint8_t, SIZE>& raw) : raw_(raw) {}

BuildDescription MainHeader::buildDescription() const
{
    BuildDescription description;
    std::copy_n(raw_.begin() + MAIN_DESCRIPTION, description.size(), description.begin());
    return description;
}

std::array<uint8_t, 108> MainHeader::reservedBytes() const
{
    std::array<uint8_t, 108> reserved;
    std::copy_n(raw_.begin() + MAIN_RESERVED, reserved.size(), reserved.begin());
    return reserved;
}

std::array<uint8_t, 64> MainHeader::cryptoHash() const
{
    std::array<uint8_t, 64> hash;
    std::copy_n(raw_.begin() + MAIN_CRYPTO_HASH, hash.size(), hash.begin());
    return hash;
}

void MainHeader::setBuildDescription(const BuildDescription& description)
{
    std::copy(description.begin(), description.end(), raw_.begin() + MAIN_DESCRIPTION);
}

void MainHeader::setBuildDescription(const std::string& description)
{
    setBuildDescription(description_from_string(description));
}

uint32_t MainHeader::calculateCrc() const
{
    return CRYcrc32_CalcCrc32(raw_.data(), MAIN_CRC_COVERED, 0);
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
    std::memcpy(raw_.data(), "QXBB", 4);
}

BlockHeader::BlockHeader(const std::array<uint8_t, SIZE>& raw) : raw_(raw) {}

BlockId BlockHeader::blockId() const
{
    BlockId id;
    std::copy_n(raw_.begin() + BLOCK_ID, id.size(), id.begin());
    return id;
}

BuildDescription BlockHeader::buildDescription() const
{
    BuildDescription description;
    std::copy_n(raw_.begin() + BLOCK_DESCRIPTION, description.size(), description.begin());
    return description;
}

void BlockHeader::setMagicNumber(const std::array<uint8_t, 4>& magic)
{
    std::copy(magic.begin(), magic.end(), raw_.begin());
}

void BlockHeader::setBlockId(const BlockId& id)
{
    std::copy(id.begin(), id.end(), raw_.begin() + BLOCK_ID);
}

void BlockHeader::setBuildDescription(const BuildDescription& description)
{
    std::copy(description.begin(), description.end(), raw_.begin() + BLOCK_DESCRIPTION);
}

void BlockHeader::setBuildDescription(const std::string& description)
{
    setBuildDescription(description_from_string(description));
}

uint32_t BlockHeader::calculateHeaderCrc() const
{
    return CRYcrc32_CalcCrc32(raw_.data(), BLOCK_CRC_COVERED, 0);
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
