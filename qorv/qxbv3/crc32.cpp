#include "qorv/qxbv3/crc32.h"

#include <array>

namespace {

std::array<uint32_t, 256> make_table()
{
    std::array<uint32_t, 256> table{};
    for (uint32_t n = 0; n < 256; ++n) {
        uint32_t value = n;
        for (int bit = 0; bit < 8; ++bit)
            value = (value & 1) ? (value >> 1) ^ CRYcrc32_Reflect(0x04C11DB7u, 32) : value >> 1;
        table[n] = value;
    }
    return table;
}

} // namespace

uint32_t CRYcrc32_Reflect(uint32_t value, int bits)
{
    uint32_t reflected = 0;
    for (int i = 0; i < bits; ++i) {
        if (value & (1u << i))
            reflected |= 1u << (bits - 1 - i);
    }
    return reflected;
}

uint32_t CRYcrc32_CalcCrc32(const uint8_t* data, uint32_t length, uint32_t crc)
{
    static const std::array<uint32_t, 256> table = make_table();
    for (uint32_t i = 0; i < length; ++i)
        crc = table[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
    return crc;
}
