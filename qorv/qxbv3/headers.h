// The two fixed-size headers of a QXB v3 container, kept as raw byte images.
// Multi-byte fields are little-endian.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace qorv::qxbv3 {

using BlockId = std::array<uint8_t, 8>;
using BuildDescription = std::array<uint8_t, 64>;

// Makes a block id from an 8-character text (shorter texts are zero-padded).
BlockId block_id_from_string(const std::string& text);

class MainHeader
{
public:
    static constexpr size_t SIZE = 256;
    static constexpr uint32_t MAGIC = 0x46425851; // "QXBF"
    static constexpr uint32_t VERSION = 3;

    MainHeader();
    explicit MainHeader(const std::array<uint8_t, SIZE>& raw);

    uint32_t magicNumber() const { return fromRawData(0); }
    uint32_t numberOfBlocks() const { return fromRawData(4); }
    uint32_t dataSize() const { return fromRawData(8); }
    BuildDescription buildDescription() const;
    uint32_t versionNumber() const { return fromRawData(76); }
    std::array<uint8_t, 108> reservedBytes() const;
    uint32_t headerCrc() const { return fromRawData(188); }
    std::array<uint8_t, 64> cryptoHash() const;
    const std::array<uint8_t, SIZE>& rawData() const { return raw_; }

    void setNumberOfBlocks(uint32_t value) { toRawData(4, value); }
    void setDataSize(uint32_t value) { toRawData(8, value); }
    void setHeaderCrc(uint32_t value) { toRawData(188, value); }
    void setBuildDescription(const BuildDescription& description);
    void setBuildDescription(const std::string& description);

    // CRC of bytes 0-187.
    uint32_t calculateCrc() const;

    uint32_t fromRawData(size_t offset) const;
    void toRawData(size_t offset, uint32_t value);

private:
    std::array<uint8_t, SIZE> raw_{};
};

class BlockHeader
{
public:
    static constexpr size_t SIZE = 88;
    static constexpr uint32_t MAGIC = 0x42425851; // "QXBB"

    BlockHeader();
    explicit BlockHeader(const std::array<uint8_t, SIZE>& raw);

    bool operator==(const BlockHeader& other) const { return raw_ == other.raw_; }
    bool operator!=(const BlockHeader& other) const { return raw_ != other.raw_; }

    uint32_t magicNumber() const { return fromRawData(0); }
    BlockId blockId() const;
    uint32_t dataSize() const { return fromRawData(12); }
    uint32_t dataCrc() const { return fromRawData(16); }
    BuildDescription buildDescription() const;
    uint32_t headerCrc() const { return fromRawData(84); }
    const std::array<uint8_t, SIZE>& rawData() const { return raw_; }

    void setMagicNumber(const std::array<uint8_t, 4>& magic);
    void setBlockId(const BlockId& id);
    void setDataSize(uint32_t value) { toRawData(12, value); }
    void setDataCrc(uint32_t value) { toRawData(16, value); }
    void setHeaderCrc(uint32_t value) { toRawData(84, value); }
    void setBuildDescription(const BuildDescription& description);
    void setBuildDescription(const std::string& description);

    // CRC of bytes 0-83.
    uint32_t calculateHeaderCrc() const;

    uint32_t fromRawData(size_t offset) const;
    void toRawData(size_t offset, uint32_t value);

private:
    std::array<uint8_t, SIZE> raw_{};
};

} // namespace qorv::qxbv3
