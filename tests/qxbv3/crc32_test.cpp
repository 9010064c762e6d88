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
    for (size_t split = 0; split <= text.size(); split += 7)
        EXPECT_EQ(crc_of(text.substr(split), crc_of(text.substr(0, split))), crc_of(text));
}

TEST(Crc32, Reflect)
{
    EXPECT_EQ(CRYcrc32_Reflect(0x04C11DB7u, 32), 0xEDB88320u);
    EXPECT_EQ(CRYcrc32_Reflect(0x1u, 8), 0x80u);
    EXPECT_EQ(CRYcrc32_Reflect(0x3u, 4), 0xCu);
}

} // namespace
