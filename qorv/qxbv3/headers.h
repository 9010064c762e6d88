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

class MainHeader
{
    using Layout = MainHeaderLayout;

public:
    static constexpr size_t SIZE = Layout::SIZE;
    static constexpr uint32_t MAGIC = 0x46425851; // "QXBF"
    static constexpr uint32_t VERSION = 3;

    MainHeader();
    explicit MainHeader(const std::array<uint8_t, SIZE>& raw);

    uint32_t magicNumber() const { return get(Layout::MAGIC); }
    uint32_t numberOfBlocks() const { return get(Layout::NUMBER_OF_BLOCKS); }
    uint32_t dataSize() const { return get(Layout::DATA_SIZE); }
    BuildDescription buildDescription() const;
    uint32_t versionNumber() const { return get(Layout::VERSION_NUMBER); }
    std::array<uint8_t, Layout::RESERVED.width> reservedBytes() const;
    uint32_t headerCrc() const { return get(Layout::HEADER_CRC); }
    std::array<uint8_t, Layout::CRYPTO_HASH.width> cryptoHash() const;
    const std::array<uint8_t, SIZE>& rawData() const { return raw_; }

    void setNumberOfBlocks(uint32_t value) { set(Layout::NUMBER_OF_BLOCKS, value); }
    void setDataSize(uint32_t value) { set(Layout::DATA_SIZE, value); }
    void setHeaderCrc(uint32_t value) { set(Layout::HEADER_CRC, value); }
    void setBuildDescription(const BuildDescription& description);
    void setBuildDescription(const std::string& description);

    // CRC of the bytes before the header CRC.
    uint32_t calculateCrc() const;

    uint32_t fromRawData(size_t offset) const;
    void toRawData(size_t offset, uint32_t value);

private:
    uint32_t get(const RecordField& field) const { return read_number(raw_.data(), field); }
    void set(const RecordField& field, uint32_t value) { write_number(raw_.data(), field, value); }

    std::array<uint8_t, SIZE> raw_{};
};

class BlockHeader
{
    using Layout = BlockHeaderLayout;

public:
    static constexpr size_t SIZE = Layout::SIZE;
    static constexpr uint32_t MAGIC = 0x42425851; // "QXBB"

    BlockHeader();
    explicit BlockHeader(const std::array<uint8_t, SIZE>& raw);

    bool operator==(const BlockHeader& other) const { return raw_ == other.raw_; }
    bool operator!=(const BlockHeader& other) const { return raw_ != other.raw_; }

    uint32_t magicNumber() const { return get(Layout::MAGIC); }
    BlockId blockId() const;
    uint32_t dataSize() const { return get(Layout::DATA_SIZE); }
    uint32_t dataCrc() const { return get(Layout::DATA_CRC); }
    BuildDescription buildDescription() const;
    uint32_t headerCrc() const { return get(Layout::HEADER_CRC); }
    const std::array<uint8_t, SIZE>& rawData() const { return raw_; }

    void setMagicNumber(const std::array<uint8_t, 4>& magic);
    void setBlockId(const BlockId& id);
    void setDataSize(uint32_t value) { set(Layout::DATA_SIZE, value); }
    void setDataCrc(uint32_t value) { set(Layout::DATA_CRC, value); }
    void setHeaderCrc(uint32_t value) { set(Layout::HEADER_CRC, value); }
    void setBuildDescription(const BuildDescription& description);
    void setBuildDescription(const std::string& description);

    // CRC of the bytes before the header CRC.
    uint32_t calculateHeaderCrc() const;

    uint32_t fromRawData(size_t offset) const;
    void toRawData(size_t offset, uint32_t value);

private:
    uint32_t get(const RecordField& field) const { return read_number(raw_.data(), field); }
    void set(const RecordField& field, uint32_t value) { write_number(raw_.data(), field, value); }

    std::array<uint8_t, SIZE> raw_{};
};

} // namespace qorv::qxbv3
