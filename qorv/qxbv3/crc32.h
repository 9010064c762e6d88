// The CRC-32 of the container layer: reflected polynomial 0x04C11DB7, register
// starting at the value passed, no final inversion. Chained calls over chunks
// give the CRC of the whole.
#pragma once

#include <cstdint>

uint32_t CRYcrc32_CalcCrc32(const uint8_t* data, uint32_t length, uint32_t crc);
// The low `bits` bits of value in reverse order.
uint32_t CRYcrc32_Reflect(uint32_t value, int bits);
