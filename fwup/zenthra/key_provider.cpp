/*
 * Assembles 32-byte keys from bytes scattered over a large block, following a table of positions,
 * and gives one out only if the block matches its own SHA-256 digest. The check runs on the first
 * request and its result is kept, so the tables must not change afterwards. firmware_key() turns a
 * model and key set into a key id and asks the one shared provider for it.
 */
#include "fwup/zenthra/key_provider.h"

#include "qorv/log/log.h"

#include <tomcrypt.h>

#include <vector>

namespace qorv::security {

// The class states the table sizes itself, so tables generated with other dimensions stop the
// build here.
static_assert(FixedMemoryBlockKeyDefragmenter::BLOCK_SIZE ==
              zenthra_family::OBFUSCATED_KEY_BLOCK_SIZE);
static_assert(FixedMemoryBlockKeyDefragmenter::INDEX_COUNT == zenthra_family::KEY_INDEX_COUNT);

FixedMemoryBlockKeyDefragmenter::FixedMemoryBlockKeyDefragmenter(
    const std::array<uint8_t, BLOCK_SIZE>& block, const std::array<uint16_t, INDEX_COUNT>& indexes)
    : block_(block), indexes_(indexes)
{}

// Group n owns the 32 entries from n * 32 on, so group 10 reads entries 320 to 351. The modulo
// bounds the position but not n, which must stay below KEY_COUNT.
std::array<uint8_t, 32> FixedMemoryBlockKeyDefragmenter::group(unsigned n) const
{
    std::array<uint8_t, 32> bytes{};
    for (size_t i = 0; i < 32; ++i)
        bytes[i] = block_[indexes_[n * 32 + i] % BLOCK_SIZE];
    return bytes;
}

void FixedMemoryBlockKeyDefragmenter::validate()
{
    hasKeys_ = false;
    // One position outside the block refuses every key: group() would fold it onto some other
    // byte, and the zeroing below writes through the position with no modulo.
    for (uint16_t index : indexes_)
        if (index >= BLOCK_SIZE)
            return;
    // The digest cannot cover its own bytes: they count as zero in the hash.
    std::vector<uint8_t> hashed(block_.begin(), block_.end());
    for (size_t i = 0; i < 32; ++i)
        hashed[indexes_[CHECK_DIGEST_GROUP * 32 + i]] = 0;
    std::array<uint8_t, 32> value = group(CHECK_VALUE_GROUP);
    std::array<uint8_t, 32> digest{};
    hash_state state;
    // The first hash call that fails ends the chain, and the block then counts as invalid.
    const bool hashed_ok = sha256_init(&state) == CRYPT_OK &&
                           sha256_process(&state, value.data(), value.size()) == CRYPT_OK &&
                           sha256_process(&state, hashed.data(),
                                          static_cast<unsigned long>(hashed.size())) == CRYPT_OK &&
                           sha256_done(&state, digest.data()) == CRYPT_OK;
    hasKeys_ = hashed_ok && digest == group(CHECK_DIGEST_GROUP);
    std::fill(hashed.begin(), hashed.end(), 0);
    value.fill(0);
}

bool FixedMemoryBlockKeyDefragmenter::hasKeys()
{
    // The flag is separate from hasKeys_ so that a failed check is remembered too and not run
    // again.
    if (!validated_) {
        validate();
        validated_ = true;
    }
    return hasKeys_;
}

std::array<uint8_t, 32> FixedMemoryBlockKeyDefragmenter::key(unsigned keyId)
{
    if (hasKeys() && keyId < KEY_COUNT)
        return group(keyId);
    // The warning is attributed to the defragmenter's own source, as elsewhere.
    qorv::log::log(qorv::log::Level::Warning, "qorv/security/fixed_memory_block_key_defragmenter",
                   88, "Providing Empty Key Id: %1", static_cast<uint32_t>(keyId));
    return {};
}

} // namespace qorv::security

namespace fwup {

const std::array<uint8_t, qorv::security::FixedMemoryBlockKeyDefragmenter::BLOCK_SIZE>&
    CorvaneObfuscatedKeyProvider::obfuscatedKeyMemory = zenthra_family::obfuscated_key_block;
const std::array<uint16_t, qorv::security::FixedMemoryBlockKeyDefragmenter::INDEX_COUNT>&
    CorvaneObfuscatedKeyProvider::generatedKeyIndexes = zenthra_family::key_block_indexes;

qorv::security::FixedMemoryBlockKeyDefragmenter& corvane_obfuscated_key_provider()
{
    // References to the generated tables are bound here, not through the
    // static members, so that the first call never sees them uninitialised.
    static qorv::security::FixedMemoryBlockKeyDefragmenter provider(
        zenthra_family::obfuscated_key_block, zenthra_family::key_block_indexes);
    return provider;
}

std::array<uint8_t, 32> firmware_key(const zenthra::Model& model, bool useSecondKeySet)
{
    return corvane_obfuscated_key_provider().key(zenthra::key_id(model, useSecondKeySet));
}

} // namespace fwup
