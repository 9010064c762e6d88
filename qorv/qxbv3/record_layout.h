// The fixed-size records of the container format, each declared once as its
// fields in offset order: name, offset, width, how the bytes are taken and
// their byte order. The header classes, the deciphering sources, the
// control-box block reader and qxbtool's inspect all read and write through
// these declarations; the static_asserts below check that each record's
// fields tile it without gap or overlap.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace qorv::qxbv3 {

enum class ByteOrder : uint8_t
{
    NONE, // byte strings
    LITTLE,
    BIG,
};

enum class FieldKind : uint8_t
{
    NUMBER, // an unsigned integer of 1 to 4 bytes
    CODE,   // the same, but a magic number, CRC or mask (tools show it in hex)
    TEXT,   // ASCII, NUL-padded
    BYTES,  // opaque
};

struct RecordField
{
    const char* name;
    uint32_t offset;
    uint32_t width;
    FieldKind kind;
    ByteOrder order;

    constexpr uint32_t end() const { return offset + width; }
    constexpr bool isNumber() const { return kind == FieldKind::NUMBER || kind == FieldKind::CODE; }
};

namespace layout_fields {
constexpr RecordField le32(const char* name, uint32_t offset, FieldKind kind = FieldKind::NUMBER)
{
    return {name, offset, 4, kind, ByteOrder::LITTLE};
}
constexpr RecordField be32(const char* name, uint32_t offset, FieldKind kind = FieldKind::NUMBER)
{
    return {name, offset, 4, kind, ByteOrder::BIG};
}
constexpr RecordField u8(const char* name, uint32_t offset)
{
    return {name, offset, 1, FieldKind::NUMBER, ByteOrder::NONE};
}
constexpr RecordField text(const char* name, uint32_t offset, uint32_t width)
{
    return {name, offset, width, FieldKind::TEXT, ByteOrder::NONE};
}
constexpr RecordField bytes(const char* name, uint32_t offset, uint32_t width)
{
    return {name, offset, width, FieldKind::BYTES, ByteOrder::NONE};
}
} // namespace layout_fields

// Main header at the start of every container; little-endian.
struct MainHeaderLayout
{
    static constexpr uint32_t SIZE = 256;
    static constexpr RecordField MAGIC = layout_fields::le32("magic", 0, FieldKind::CODE);
    static constexpr RecordField NUMBER_OF_BLOCKS = layout_fields::le32("number of blocks", 4);
    // The whole file, this header included.
    static constexpr RecordField DATA_SIZE = layout_fields::le32("data size", 8);
    static constexpr RecordField BUILD_DESCRIPTION =
        layout_fields::text("build description", 12, 64);
    static constexpr RecordField VERSION_NUMBER = layout_fields::le32("version number", 76);
    static constexpr RecordField RESERVED = layout_fields::bytes("reserved", 80, 108);
    // CRC-32 of every byte before it.
    static constexpr RecordField HEADER_CRC =
        layout_fields::le32("header CRC", 188, FieldKind::CODE);
    // Carried, never computed or checked.
    static constexpr RecordField CRYPTO_HASH = layout_fields::bytes("crypto hash", 192, 64);

    static constexpr std::array<RecordField, 8> FIELDS = {
        MAGIC,          NUMBER_OF_BLOCKS, DATA_SIZE,  BUILD_DESCRIPTION,
        VERSION_NUMBER, RESERVED,         HEADER_CRC, CRYPTO_HASH};
};

// Header in front of each block's data; little-endian.
struct BlockHeaderLayout
{
    static constexpr uint32_t SIZE = 88;
    static constexpr RecordField MAGIC = layout_fields::le32("magic", 0, FieldKind::CODE);
    static constexpr RecordField BLOCK_ID = layout_fields::text("block id", 4, 8);
    // The block's data as stored (for enciphered blocks: the ciphertext).
    static constexpr RecordField DATA_SIZE = layout_fields::le32("data size", 12);
    static constexpr RecordField DATA_CRC = layout_fields::le32("data CRC", 16, FieldKind::CODE);
    static constexpr RecordField BUILD_DESCRIPTION =
        layout_fields::text("build description", 20, 64);
    // CRC-32 of every byte before it.
    static constexpr RecordField HEADER_CRC =
        layout_fields::le32("header CRC", 84, FieldKind::CODE);

    static constexpr std::array<RecordField, 6> FIELDS = {MAGIC,    BLOCK_ID,          DATA_SIZE,
                                                          DATA_CRC, BUILD_DESCRIPTION, HEADER_CRC};
};

// Clear-text start of an enciphered block's data. All of it enters the key;
// the challenge is the SHA-256 of the challenge material.
struct CryptoHeaderLayout
{
    static constexpr uint32_t SIZE = 128;
    static constexpr RecordField CHALLENGE_MATERIAL =
        layout_fields::bytes("challenge material", 0, 96);
    static constexpr RecordField KEY_MATERIAL = layout_fields::bytes("key material", 96, 32);

    static constexpr std::array<RecordField, 2> FIELDS = {CHALLENGE_MATERIAL, KEY_MATERIAL};
};

// Start of a deciphered control-box block, in front of the MBU image;
// big-endian, unlike the container headers.
struct MbuMetadataLayout
{
    static constexpr uint32_t SIZE = 15;
    static constexpr RecordField HEADER_VERSION = layout_fields::be32("header version", 0);
    static constexpr RecordField SOFTWARE_MAJOR = layout_fields::u8("software major", 4);
    static constexpr RecordField SOFTWARE_MINOR = layout_fields::u8("software minor", 5);
    static constexpr RecordField SOFTWARE_PATCH = layout_fields::u8("software patch", 6);
    // Bit n set: the image runs on control-box hardware version n.
    static constexpr RecordField HARDWARE_COMPATIBILITY_MASK =
        layout_fields::be32("hardware compatibility mask", 7, FieldKind::CODE);
    // CRC-32 of every byte before it.
    static constexpr RecordField CHECKSUM = layout_fields::be32("checksum", 11, FieldKind::CODE);

    static constexpr std::array<RecordField, 6> FIELDS = {
        HEADER_VERSION, SOFTWARE_MAJOR, SOFTWARE_MINOR, SOFTWARE_PATCH, HARDWARE_COMPATIBILITY_MASK,
        CHECKSUM};
};

// True when the fields follow each other without gap or overlap and fill size
// bytes, and every number is 1 to 4 bytes wide.
template <std::size_t N>
constexpr bool fields_tile(const std::array<RecordField, N>& fields, uint32_t size)
{
    uint32_t at = 0;
    for (const RecordField& field : fields) {
        if (field.offset != at || field.width == 0 || (field.isNumber() && field.width > 4))
            return false;
        at = field.end();
    }
    return at == size;
}
static_assert(fields_tile(MainHeaderLayout::FIELDS, MainHeaderLayout::SIZE));
static_assert(fields_tile(BlockHeaderLayout::FIELDS, BlockHeaderLayout::SIZE));
static_assert(fields_tile(CryptoHeaderLayout::FIELDS, CryptoHeaderLayout::SIZE));
static_assert(fields_tile(MbuMetadataLayout::FIELDS, MbuMetadataLayout::SIZE));

// The number in a NUMBER or CODE field of a record.
constexpr uint32_t read_number(const uint8_t* record, const RecordField& field)
{
    uint32_t value = 0;
    for (uint32_t i = 0; i < field.width; ++i) {
        const uint32_t at = field.order == ByteOrder::LITTLE ? field.width - 1 - i : i;
        value = value << 8 | record[field.offset + at];
    }
    return value;
}

constexpr void write_number(uint8_t* record, const RecordField& field, uint32_t value)
{
    for (uint32_t i = 0; i < field.width; ++i) {
        const uint32_t at = field.order == ByteOrder::LITTLE ? i : field.width - 1 - i;
        record[field.offset + at] = static_cast<uint8_t>(value >> (8 * i));
    }
}

// The bytes of a field; N must be its width.
template <std::size_t N>
std::array<uint8_t, N> read_field_bytes(const uint8_t* record, const RecordField& field)
{
    std::array<uint8_t, N> out{};
    for (std::size_t i = 0; i < N && i < field.width; ++i)
        out[i] = record[field.offset + i];
    return out;
}

template <std::size_t N>
void write_field_bytes(uint8_t* record, const RecordField& field, const std::array<uint8_t, N>& in)
{
    for (std::size_t i = 0; i < N && i < field.width; ++i)
        record[field.offset + i] = in[i];
}

} // namespace qorv::qxbv3
