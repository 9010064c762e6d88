/*
 * Checks the CRC-32 routine against fixed values, against itself when the data comes in pieces,
 * and against a plain bit-by-bit calculation. The caller's start value is the running state and is
 * returned without inversion, so one call's result can be passed on as the start of the next. The
 * bit reversal helper is tested on its own.
 */
#include "qorv/qxbv3/crc32.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

uint32_t crc_of(const std::string& text, uint32_t start = 0)
{
    return CRYcrc32_CalcCrc32(reinterpret_cast<const uint8_t*>(text.data()),
                              static_cast<uint32_t>(text.size()), start);
}

TEST(Crc32, CheckValues)
{
    // Start 0 and no final inversion, hence not the usual CRC-32 check value 0xCBF43926.
    EXPECT_EQ(crc_of("123456789"), 0x2DFD2D88u);
    EXPECT_EQ(crc_of("abc"), 0xCA6598D0u);
    EXPECT_EQ(crc_of(""), 0u);
}

TEST(Crc32, NoBytesReturnTheStartValue)
{
    EXPECT_EQ(crc_of("", 0xDEADBEEF), 0xDEADBEEFu);
}

TEST(Crc32, ChunkedEqualsWhole)
{
    const std::string text = "The quick brown fox jumps over the lazy dog";
    // Splits at 0, 7 and so on to 42 of 43 characters, so the first piece is empty once.
    for (size_t split = 0; split <= text.size(); split += 7)
        EXPECT_EQ(crc_of(text.substr(split), crc_of(text.substr(0, split))), crc_of(text));
}

// Bit at a time, as the polynomial defines it: the fast paths must agree at
// every length and alignment around their 16- and 64-byte steps.
uint32_t bitwise_crc(const uint8_t* data, size_t length, uint32_t crc)
{
    for (size_t i = 0; i < length; ++i) {
        crc ^= data[i];
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
    }
    return crc;
}

TEST(Crc32, AgreesWithBitwiseDefinition)
{
    std::string bytes(5000, '\0');
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>((i * 131 + 7) ^ (i >> 3));
    const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
    // The furthest read ends at 8 + 4991 = 4999, inside the 5000 bytes.
    for (size_t start : {0, 1, 3, 8}) {
        for (size_t length : {1,  15, 16,  17,  31,  32,  33,  63,  64,   65,
                              79, 80, 127, 128, 129, 192, 255, 291, 4096, 4991}) {
            EXPECT_EQ(CRYcrc32_CalcCrc32(data + start, static_cast<uint32_t>(length), 0x5A5A5A5Au),
                      bitwise_crc(data + start, length, 0x5A5A5A5Au))
                << "start " << start << " length " << length;
        }
    }
}

TEST(Crc32, Reflect)
{
    // The mirrored polynomial is the constant used in bitwise_crc. In 4 bits, 0011 becomes 1100.
    EXPECT_EQ(CRYcrc32_Reflect(0x04C11DB7u, 32), 0xEDB88320u);
    EXPECT_EQ(CRYcrc32_Reflect(0x1u, 8), 0x80u);
    EXPECT_EQ(CRYcrc32_Reflect(0x3u, 4), 0xCu);
}

} // namespace
