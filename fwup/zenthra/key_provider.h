// The firmware keys, kept scattered in an obfuscated block and assembled only
// when asked for. The block is checked once: group 11 must be the SHA-256 of
// group 10 followed by the whole block with group 11's own positions as zero.
// An invalid block yields zero keys (deciphering then fails later).
#pragma once

#include "fwup/zenthra/zenthra_family_description.h"
#include "keys/zenthra_key_material.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace qorv::security {

class FixedMemoryBlockKeyDefragmenter
{
public:
    static constexpr size_t BLOCK_SIZE = 32768;
    static constexpr size_t KEY_COUNT = 14;
    static constexpr size_t INDEX_COUNT = KEY_COUNT * 32;
    static constexpr unsigned CHECK_VALUE_GROUP = 10;
    static constexpr unsigned CHECK_DIGEST_GROUP = 11;

    // Both tables must outlive the object.
    FixedMemoryBlockKeyDefragmenter(const std::array<uint8_t, BLOCK_SIZE>& block,
                                    const std::array<uint16_t, INDEX_COUNT>& indexes);

    // The 32-byte key of key id 0-13; 32 zero bytes (and a warning) when the
    // block is invalid or the id is unknown.
    std::array<uint8_t, 32> key(unsigned keyId);
    bool hasKeys();

private:
    void validate();
    std::array<uint8_t, 32> group(unsigned n) const;

    const std::array<uint8_t, BLOCK_SIZE>& block_;
    const std::array<uint16_t, INDEX_COUNT>& indexes_;
    bool validated_ = false;
    bool hasKeys_ = false;
};

} // namespace qorv::security

namespace fwup {

class CorvaneObfuscatedKeyProvider
{
public:
    static const std::array<uint8_t, qorv::security::FixedMemoryBlockKeyDefragmenter::BLOCK_SIZE>&
        obfuscatedKeyMemory;
    static const std::array<uint16_t, qorv::security::FixedMemoryBlockKeyDefragmenter::INDEX_COUNT>&
        generatedKeyIndexes;
};

// The process-wide key provider over the generated tables, created on first call.
qorv::security::FixedMemoryBlockKeyDefragmenter& corvane_obfuscated_key_provider();

// The firmware key of a model in the first or the second key set.
std::array<uint8_t, 32> firmware_key(const zenthra::Model& model, bool useSecondKeySet);

} // namespace fwup
