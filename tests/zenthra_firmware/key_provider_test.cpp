// The key provider over the generated block, and over damaged copies of it.
#include "fwup/zenthra/key_provider.h"
#include "keys/family_file.h"
#include "support/message_capture.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

using qorv::security::FixedMemoryBlockKeyDefragmenter;
using Block = std::array<uint8_t, FixedMemoryBlockKeyDefragmenter::BLOCK_SIZE>;
using Indexes = std::array<uint16_t, FixedMemoryBlockKeyDefragmenter::INDEX_COUNT>;

// A failed load marks the test as failed but does not stop it: the caller then goes on with a
// default-constructed FamilyFile.
zenthra_family::FamilyFile family()
{
    auto loaded = zenthra_family::load_family_file(zenthra_family::default_family_file_path());
    EXPECT_TRUE(loaded);
    return loaded.value_or(zenthra_family::FamilyFile{});
}

struct KeyIds
{
    unsigned pro;
    unsigned max;
};

// Both models must be known to model_of, because its results are dereferenced unchecked. The flag
// picks the key set: false gives 2 and 3, true gives 4 and 5.
KeyIds key_ids(bool second)
{
    using namespace fwup::zenthra;
    return {key_id(*model_of(fwup::ZENTHRAPRO), second),
            key_id(*model_of(fwup::ZENTHRAMAX), second)};
}

TEST(KeyProvider, KeyIdsFollowTheKeySetFlag)
{
    EXPECT_EQ(key_ids(false).pro, 2u);
    EXPECT_EQ(key_ids(false).max, 3u);
    EXPECT_EQ(key_ids(true).pro, 4u);
    EXPECT_EQ(key_ids(true).max, 5u);
}

TEST(KeyProvider, GeneratedBlockYieldsTheFamilyKeys)
{
    const auto file = family();
    auto& provider = fwup::corvane_obfuscated_key_provider();
    uutest::MessageCapture capture;
    EXPECT_TRUE(provider.hasKeys());
    for (bool second : {false, true}) {
        const auto ids = key_ids(second);
        // Compared whole so that a failure never prints key bytes.
        EXPECT_TRUE(provider.key(ids.pro) == file.firmwareKey(int(ids.pro)).value());
        EXPECT_TRUE(provider.key(ids.max) == file.firmwareKey(int(ids.max)).value());
    }
    EXPECT_TRUE(&fwup::corvane_obfuscated_key_provider() == &provider);
    // The capture was installed before hasKeys ran, so a count of zero covers that call and all
    // four key lookups.
    EXPECT_EQ(capture.count(QStringLiteral("Providing Empty Key Id")), 0);
}

struct DamageCase
{
    // Becomes part of the generated test's name, so it must be unique and hold only letters,
    // digits and underscores.
    const char* name;
    std::function<void(Block&, Indexes&)> damage;
};

class DamagedBlock : public ::testing::TestWithParam<DamageCase>
{
};

TEST_P(DamagedBlock, YieldsZeroKeysWithAWarningEach)
{
    // The damage goes into heap copies, so the static block and index list stay intact for the
    // other tests. Both copies are declared before the provider and therefore outlive it.
    auto block = std::make_unique<Block>(fwup::CorvaneObfuscatedKeyProvider::obfuscatedKeyMemory);
    auto indexes =
        std::make_unique<Indexes>(fwup::CorvaneObfuscatedKeyProvider::generatedKeyIndexes);
    GetParam().damage(*block, *indexes);
    FixedMemoryBlockKeyDefragmenter provider(*block, *indexes);

    // Installed after the provider is built, so messages from its construction are not part of the
    // count below.
    uutest::MessageCapture capture;
    const auto ids = key_ids(true);
    EXPECT_EQ(provider.key(ids.pro), (std::array<uint8_t, 32>{}));
    EXPECT_EQ(provider.key(ids.max), (std::array<uint8_t, 32>{}));
    EXPECT_FALSE(provider.hasKeys());
    // One message for each of the two key calls; hasKeys must add none of its own.
    ASSERT_EQ(capture.texts().size(), 2);
    EXPECT_TRUE(capture.contains(QtWarningMsg, QStringLiteral("Providing Empty Key Id: 4")));
    EXPECT_TRUE(capture.contains(QtWarningMsg, QStringLiteral("Providing Empty Key Id: 5")));
    EXPECT_TRUE(
        capture.texts().at(0).contains(QStringLiteral("fixed_memory_block_key_defragmenter")));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DamagedBlock,
    ::testing::Values(
        DamageCase{"FillerByte",
                   [](Block& block, Indexes& indexes) {
                       // A byte that belongs to no key.
                       for (size_t p = 0; p < block.size(); ++p) {
                           // Flips the first position that the index list does not mention, then
                           // returns, so exactly one byte changes. If every position were indexed,
                           // nothing would be damaged and the case would fail on non-zero keys.
                           if (std::find(indexes.begin(), indexes.end(), p) == indexes.end()) {
                               block[p] ^= 0x01;
                               return;
                           }
                       }
                   }},
        DamageCase{"CheckValueByte",
                   [](Block& block, Indexes& indexes) { block[indexes[10 * 32]] ^= 0x80; }},
        DamageCase{"DigestByte",
                   [](Block& block, Indexes& indexes) { block[indexes[11 * 32 + 31]] ^= 0x01; }},
        DamageCase{"IndexOutOfBlock", [](Block&, Indexes& indexes) { indexes[100] = 32768; }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(KeyProvider, UnknownKeyIdIsZeroWithAWarning)
{
    uutest::MessageCapture capture;
    EXPECT_EQ(fwup::corvane_obfuscated_key_provider().key(14), (std::array<uint8_t, 32>{}));
    EXPECT_TRUE(capture.contains(QtWarningMsg, QStringLiteral("Providing Empty Key Id: 14")));
}

} // namespace
