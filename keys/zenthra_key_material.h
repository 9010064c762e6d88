// The obfuscated firmware-key block and its index table, generated at build
// time from the device-family file. Key n is made of the 32 block bytes at the
// positions of index group n (14 groups of 32). Group 10 is a random value and
// group 11 its check digest (see fwup/zenthra/key_provider.h).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace zenthra_family {

constexpr size_t OBFUSCATED_KEY_BLOCK_SIZE = 32768;
constexpr size_t KEY_COUNT = 14;
constexpr size_t KEY_INDEX_COUNT = KEY_COUNT * 32;

extern const std::array<uint8_t, OBFUSCATED_KEY_BLOCK_SIZE> obfuscated_key_block;
extern const std::array<uint16_t, KEY_INDEX_COUNT> key_block_indexes;

} // namespace zenthra_family
