/*
 * Computes a CRC-32 register over a buffer, by table lookup or, where the processor has carry-less
 * multiplication, by folding. From 64 bytes up, CRYcrc32_CalcCrc32 passes the largest multiple of
 * 16 to fold_crc and finishes the tail with the tables. Both routes use the same register form, so
 * one carries on where the other stops. Tables and processor check are static locals, set up on
 * first use.
 */
#include "qorv/qxbv3/crc32.h"

#include <array>
#include <cstddef>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define QXB_CRC_FOLDING 1
#endif

namespace {

// Slicing-by-16: table k gives the CRC of a byte followed by k zero bytes, so
// sixteen bytes are folded per step. Container validation runs over every byte.
using Tables = std::array<std::array<uint32_t, 256>, 16>;

// Fills table 0 bit by bit, then derives each further table by running one more zero byte through
// table 0, which must be complete by then.
Tables make_tables()
{
    Tables tables{};
    // The register shifts right, so the polynomial is needed bit-reversed, as 0xEDB88320. For n =
    // 0x80, seven shifts leave 1 and the eighth makes tables[0][0x80] equal to that value.
    const uint32_t polynomial = CRYcrc32_Reflect(0x04C11DB7u, 32);
    for (uint32_t n = 0; n < 256; ++n) {
        uint32_t value = n;
        for (int bit = 0; bit < 8; ++bit)
            value = (value & 1) ? (value >> 1) ^ polynomial : value >> 1;
        tables[0][n] = value;
    }
    for (uint32_t n = 0; n < 256; ++n)
        for (std::size_t k = 1; k < 16; ++k)
            tables[k][n] = (tables[k - 1][n] >> 8) ^ tables[0][tables[k - 1][n] & 0xFF];
    return tables;
}

#ifdef QXB_CRC_FOLDING

// Carry-less multiplication folds 64 bytes per step, then reduces to 32 bits
// (Barrett). Takes and returns the bare register, like the table version;
// the length is at least 64 and a multiple of 16.
#define QXB_FOLDING_TARGET __attribute__((target("pclmul,sse4.1")))

QXB_FOLDING_TARGET inline __m128i load(const uint8_t* p)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// value * x^128 folded onto the next 16 bytes, with k the folding constants.
QXB_FOLDING_TARGET inline __m128i fold(__m128i value, __m128i next, __m128i k)
{
    const __m128i low = _mm_clmulepi64_si128(value, k, 0x00);
    const __m128i high = _mm_clmulepi64_si128(value, k, 0x11);
    return _mm_xor_si128(_mm_xor_si128(high, next), low);
}

QXB_FOLDING_TARGET uint32_t fold_crc(const uint8_t* data, uint32_t length, uint32_t crc)
{
    alignas(16) static const uint64_t k1k2[] = {0x0154442bd4, 0x01c6e41596};
    alignas(16) static const uint64_t k3k4[] = {0x01751997d0, 0x00ccaa009e};
    alignas(16) static const uint64_t k5k0[] = {0x0163cd6124, 0x0000000000};
    alignas(16) static const uint64_t poly[] = {0x01db710641, 0x01f7011641};

    __m128i x1 = load(data);
    __m128i x2 = load(data + 16);
    __m128i x3 = load(data + 32);
    __m128i x4 = load(data + 48);
    // The incoming register goes into the first four data bytes, as the table version does with
    // p[0] to p[3], so chained calls continue correctly.
    x1 = _mm_xor_si128(x1, _mm_cvtsi32_si128(static_cast<int>(crc)));
    __m128i x0 = _mm_load_si128(reinterpret_cast<const __m128i*>(k1k2));
    data += 64;
    length -= 64;

    // Each lane moves 64 bytes forward per pass, independently of the others. For a 100-byte input
    // the caller passes 96: 32 remain here, this loop is skipped and the 16-byte loop runs twice.
    while (length >= 64) {
        const __m128i x5 = _mm_clmulepi64_si128(x1, x0, 0x00);
        const __m128i x6 = _mm_clmulepi64_si128(x2, x0, 0x00);
        const __m128i x7 = _mm_clmulepi64_si128(x3, x0, 0x00);
        const __m128i x8 = _mm_clmulepi64_si128(x4, x0, 0x00);
        x1 = _mm_clmulepi64_si128(x1, x0, 0x11);
        x2 = _mm_clmulepi64_si128(x2, x0, 0x11);
        x3 = _mm_clmulepi64_si128(x3, x0, 0x11);
        x4 = _mm_clmulepi64_si128(x4, x0, 0x11);
        x1 = _mm_xor_si128(_mm_xor_si128(x1, x5), load(data));
        x2 = _mm_xor_si128(_mm_xor_si128(x2, x6), load(data + 16));
        x3 = _mm_xor_si128(_mm_xor_si128(x3, x7), load(data + 32));
        x4 = _mm_xor_si128(_mm_xor_si128(x4, x8), load(data + 48));
        data += 64;
        length -= 64;
    }

    // Fold the four lanes into one, then any remaining 16-byte blocks.
    x0 = _mm_load_si128(reinterpret_cast<const __m128i*>(k3k4));
    // Lanes merge in data order because each fold moves x1 on by exactly 16 bytes.
    x1 = fold(x1, x2, x0);
    x1 = fold(x1, x3, x0);
    x1 = fold(x1, x4, x0);
    while (length >= 16) {
        x1 = fold(x1, load(data), x0);
        data += 16;
        length -= 16;
    }

    // 128 bits to 64.
    x2 = _mm_clmulepi64_si128(x1, x0, 0x10);
    // x3 stops being a data lane and becomes a mask keeping the low 32 bits of each 64-bit half;
    // the Barrett step reuses it.
    x3 = _mm_setr_epi32(~0, 0, ~0, 0);
    x1 = _mm_srli_si128(x1, 8);
    x1 = _mm_xor_si128(x1, x2);
    x0 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(k5k0));
    x2 = _mm_srli_si128(x1, 4);
    x1 = _mm_and_si128(x1, x3);
    x1 = _mm_clmulepi64_si128(x1, x0, 0x00);
    x1 = _mm_xor_si128(x1, x2);

    // Barrett reduction to 32 bits.
    x0 = _mm_load_si128(reinterpret_cast<const __m128i*>(poly));
    x2 = _mm_and_si128(x1, x3);
    x2 = _mm_clmulepi64_si128(x2, x0, 0x10);
    x2 = _mm_and_si128(x2, x3);
    x2 = _mm_clmulepi64_si128(x2, x0, 0x00);
    x1 = _mm_xor_si128(x1, x2);
    return static_cast<uint32_t>(_mm_extract_epi32(x1, 1));
}

bool folding_available()
{
    static const bool available =
        __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
    return available;
}

#endif

} // namespace

// Moves bit i to position bits - 1 - i: value 6 (110) with bits = 3 gives 3 (011). Higher bits are
// dropped. The width must not exceed 32, or the shifts would be undefined.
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
#ifdef QXB_CRC_FOLDING
    if (length >= 64 && folding_available()) {
        const uint32_t folded = length & ~uint32_t(15);
        crc = fold_crc(data, folded, crc);
        data += folded;
        length -= folded;
    }
#endif
    uint32_t i = 0;
    for (; i + 16 <= length; i += 16) {
        const uint8_t* p = data + i;
        // Building the word from bytes makes the result independent of host byte order and
        // alignment. p[0] has fifteen bytes after it in this step and so uses t[15]; p[15] uses
        // t[0].
        const uint32_t low = crc ^ (uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 |
                                    uint32_t(p[3]) << 24);
        crc = t[15][low & 0xFF] ^ t[14][(low >> 8) & 0xFF] ^ t[13][(low >> 16) & 0xFF] ^
              t[12][low >> 24] ^ t[11][p[4]] ^ t[10][p[5]] ^ t[9][p[6]] ^ t[8][p[7]] ^ t[7][p[8]] ^
              t[6][p[9]] ^ t[5][p[10]] ^ t[4][p[11]] ^ t[3][p[12]] ^ t[2][p[13]] ^ t[1][p[14]] ^
              t[0][p[15]];
    }
    for (; i < length; ++i)
        crc = t[0][(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
    return crc;
}
