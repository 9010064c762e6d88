// The two fixed-size headers of a QXB v3 container, kept as raw byte images;
// their fields are declared in record_layout.h.
#pragma once

#include "qorv/qxbv3/record_layout.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace qorv::qxbv3 {

using BlockId = std::array<uint8_t, BlockHeaderLayout::BLOCK_ID.width>;
using BuildDescription = std::array<uint8_t, MainHeaderLayout::BUILD_DESCRIPTION.width>;
static_assert(BlockHeaderLayout::BUILD_DESCRIPTION.width ==
              MainHeaderLayout::BUILD_DESCRIPTION.width);

// Makes a block id from an 8-character text (shorter texts are zero-padded).
BlockId block_id_from_string(const std::string& text);

// A fixed-size record kept as its raw byte image and read and written
// through its layout. Both headers have a 64-byte build description.
template <class Layout> class RawRecord
{
public:
    static constexpr size_t SIZE = Layout::SIZE;

    const std::array<uint8_t, SIZE>& rawData() const { return raw_; }

    BuildDescription buildDescription() const
    {
        return read_field_bytes<Layout::BUILD_DESCRIPTION.width>(raw_.data(),
                                                                 Layout::BUILD_DESCRIPTION);
    }
    void setBuildDescription(const BuildDescription& description)
    {
        write_field_bytes(raw_.data(), Layout::BUILD_DESCRIPTION, description);
    }
    // At most 64 characters, zero-padded; std::length_error for a longer text.
    void setBuildDescription(const std::string& description);

    // A little-endian 32-bit value at any offset whose four bytes lie inside
    // the record; std::out_of_range otherwise.
    uint32_t fromRawData(size_t offset) const;
    void toRawData(size_t offset, uint32_t value);

protected:
    RawRecord() = default;
    explicit RawRecord(const std::array<uint8_t, SIZE>& raw) : raw_(raw) {}

    uint32_t get(const RecordField& field) const { return read_number(raw_.data(), field); }
    void set(const RecordField& field, uint32_t value) { write_number(raw_.data(), field, value); }
    // CRC-32 of every byte in front of the field.
    uint32_t crcBefore(const RecordField& field) const;

    std::array<uint8_t, SIZE> raw_{};
};

class MainHeader : public RawRecord<MainHeaderLayout>
{
    using Layout = MainHeaderLayout;

public:
    static constexpr uint32_t MAGIC = 0x46425851; // "QXBF"
    static constexpr uint32_t VERSION = 3;

    MainHeader();
    explicit MainHeader(const std::array<uint8_t, SIZE>& raw) : RawRecord(raw) {}

    uint32_t magicNumber() const { return get(Layout::MAGIC); }
    uint32_t numberOfBlocks() const { return get(Layout::NUMBER_OF_BLOCKS); }
    uint32_t dataSize() const { return get(Layout::DATA_SIZE); }
    uint32_t versionNumber() const { return get(Layout::VERSION_NUMBER); }
    std::array<uint8_t, Layout::RESERVED.width> reservedBytes() const
    {
        return read_field_bytes<Layout::RESERVED.width>(raw_.data(), Layout::RESERVED);
    }
    uint32_t headerCrc() const { return get(Layout::HEADER_CRC); }
    std::array<uint8_t, Layout::CRYPTO_HASH.width> cryptoHash() const
    {
        return read_field_bytes<Layout::CRYPTO_HASH.width>(raw_.data(), Layout::CRYPTO_HASH);
    }

    void setNumberOfBlocks(uint32_t value) { set(Layout::NUMBER_OF_BLOCKS, value); }
    void setDataSize(uint32_t value) { set(Layout::DATA_SIZE, value); }
    void setHeaderCrc(uint32_t value) { set(Layout::HEADER_CRC, value); }

    uint32_t calculateCrc() const { return crcBefore(Layout::HEADER_CRC); }
};

class BlockHeader : public RawRecord<BlockHeaderLayout>
{
    using Layout = BlockHeaderLayout;

public:
    static constexpr uint32_t MAGIC = 0x42425851; // "QXBB"

    BlockHeader();
    explicit BlockHeader(const std::array<uint8_t, SIZE>& raw) : RawRecord(raw) {}

    bool operator==(const BlockHeader& other) const { return raw_ == other.raw_; }
    bool operator!=(const BlockHeader& other) const { return raw_ != other.raw_; }

    uint32_t magicNumber() const { return get(Layout::MAGIC); }
    BlockId blockId() const
    {
        return read_field_bytes<Layout::BLOCK_ID.width>(raw_.data(), Layout::BLOCK_ID);
    }
    uint32_t dataSize() const { return get(Layout::DATA_SIZE); }
    uint32_t dataCrc() const { return get(Layout::DATA_CRC); }
    uint32_t headerCrc() const { return get(Layout::HEADER_CRC); }

    void setMagicNumber(const std::array<uint8_t, 4>& magic)
    {
        write_field_bytes(raw_.data(), Layout::MAGIC, magic);
    }
    void setBlockId(const BlockId& id) { write_field_bytes(raw_.data(), Layout::BLOCK_ID, id); }
    void setDataSize(uint32_t value) { set(Layout::DATA_SIZE, value); }
    void setDataCrc(uint32_t value) { set(Layout::DATA_CRC, value); }
    void setHeaderCrc(uint32_t value) { set(Layout::HEADER_CRC, value); }

    uint32_t calculateHeaderCrc() const { return crcBefore(Layout::HEADER_CRC); }
};

extern template class RawRecord<MainHeaderLayout>;
extern template class RawRecord<BlockHeaderLayout>;

} // namespace qorv::qxbv3
