#include "qorv/qxbv3/crc32.h"

#include <array>
#include <cstddef>

namespace {

// Slicing-by-8: table k gives the CRC of a byte followed by k zero bytes, so
// eight bytes are folded per step. Container validation runs over every byte.
using Tables = std::array<std::array<uint32_t, 256>, 8>;

Tables make_tables()
{
    Tables tables{};
    const uint32_t polynomial = CRYcrc32_Reflect(0x04C11DB7u, 32);
    for (uint32_t n = 0; n < 256; ++n) {
        uint32_t value = n;
        for (int bit = 0; bit < 8; ++bit)
            value = (value & 1) ? (value >> 1) ^ polynomial : value >> 1;
        tables[0][n] = value;
    }
    for (uint32_t n = 0; n < 256; ++n)
        for (std::size_t k = 1; k < 8; ++k)
            tables[k][n] = (tables[k - 1][n] >> 8) ^ tables[0][tables[k - 1][n] & 0xFF];
    return tables;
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
    static const Tables t = make_tables();
    uint32_t i = 0;
    for (; i + 8 <= length; i += 8) {
        const uint32_t low = crc ^ (uint32_t(data[i]) | uint32_t(data[i + 1]) << 8 |
                                    uint32_t(data[i + 2]) << 16 | uint32_t(data[i + 3]) << 24);
        crc = t[7][low & 0xFF] ^ t[6][(low >> 8) & 0xFF] ^ t[5][(low >> 16) & 0xFF] ^
              t[4][low >> 24] ^ t[3][data[i + 4]] ^ t[2][data[i + 5]] ^ t[1][data[i + 6]] ^
              t[0][data[i + 7]];
    }
    for (; i < length; ++i)
        crc = t[0][(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
    return crc;
}
