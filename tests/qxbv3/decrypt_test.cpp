// Deciphering: keystream, padding rules, malformed input and the responders.
#include "qxb_test_support.h"

#include "fwup/zenthra/zenthra_family_description.h"
#include "keys/family_file.h"
#include "qorv/qxbv3/block_registry.h"
#include "qorv/qxbv3/decrypt_data_source.h"
#include "qorv/qxbv3/encrypt_data_source.h"
#include "qorv/qxbv3/sha256.h"

#include <gtest/gtest.h>

namespace {

using namespace qorv::qxbv3;

// 31 values are given, so the last byte is zero.
const std::array<uint8_t, 32> SECRET = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11,
                                        12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22,
                                        23, 24, 25, 26, 27, 28, 29, 30, 31};

// Separate objects with equal texts give equal answers, which lets encipher_units and the source
// under test each have their own.
std::shared_ptr<AuthResponseGenerator> test_responder()
{
    return std::make_shared<FixedSecretAuthResponseGenerator>("a test responder label of 31 ch",
                                                              "12345678_ABCDEFGHIJKL");
}

// Any 128 bytes will do as a crypto header here. Different seeds give different headers and so
// different keystreams; seed 9 starts 9, 16, 23. Values wrap at 256.
std::array<uint8_t, 128> crypto_header(uint8_t seed)
{
    std::array<uint8_t, 128> header;
    for (size_t i = 0; i < header.size(); ++i)
        header[i] = static_cast<uint8_t>(seed + i * 7);
    return header;
}

// Enciphers whole units exactly as given (the last unit's padding byte is the
// caller's), independently of EncryptDataSource.
std::vector<uint8_t> encipher_units(const std::vector<uint8_t>& plainUnits,
                                    const std::array<uint8_t, 128>& header)
{
    // The challenge is the hash of the header's first 96 bytes. The responder's answer to it, the
    // whole header and the secret are hashed together into the starting counter, so a change to
    // any of them changes the whole keystream.
    auto responder = test_responder();
    const Digest challenge = sha256({{header.data(), 96}});
    const auto answer = responder->getResponse(challenge);
    Digest counter = sha256({{header.data(), 128}, {answer.data(), 32}, {SECRET.data(), 32}});
    std::vector<uint8_t> stored(header.begin(), header.end());
    // The length must be a multiple of 32, since a full unit is read in each round. With no units
    // the result is just the header.
    for (size_t unit = 0; unit * 32 < plainUnits.size(); ++unit) {
        const Digest keystream = sha256({{counter.data(), 32}});
        for (size_t i = 0; i < 32; ++i)
            stored.push_back(plainUnits[unit * 32 + i] ^ keystream[i]);
        // Each unit gets the hash of its own counter value as keystream. The step has to match the
        // one in DecryptDataSource, or only the first unit would decipher.
        increment_counter(counter);
    }
    return stored;
}

// Returns a source with input, secret and responder set, but not yet begun. Tests that need a
// missing part build a DecryptDataSource themselves.
std::shared_ptr<DecryptDataSource> decrypter(std::vector<uint8_t> stored)
{
    auto source = std::make_shared<DecryptDataSource>();
    source->inputSource = std::make_shared<BufferDataSource>(std::move(stored));
    source->setSecret(SECRET);
    source->registerAuthGenerator(test_responder());
    return source;
}

// Begins the source itself, so calling it again on the same source reads from the start. A read of
// 0 bytes also ends the loop, so a source that never reports its end cannot hang the test.
std::vector<uint8_t> read_all(QxbBlock::DataSource& source, uint32_t chunk = 4096)
{
    std::vector<uint8_t> out;
    std::vector<uint8_t> buffer(chunk);
    source.beginReadData();
    while (!source.endOfData()) {
        const uint32_t count = source.readChunk(buffer.data(), chunk);
        if (count == 0)
            break;
        out.insert(out.end(), buffer.begin(), buffer.begin() + count);
    }
    return out;
}

// The last byte of a deciphered stream is taken as the padding count, so tests that use this as
// whole units overwrite that byte when it matters.
std::vector<uint8_t> pattern(size_t size, uint8_t seed)
{
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<uint8_t>(seed * 31 + i * 13 + 1);
    return bytes;
}

// keptOfLastUnit is 32 minus lastByte: a last byte of 17 drops 17 bytes, itself included, and
// keeps 15.
struct PaddingCase
{
    const char* name;
    uint8_t lastByte;
    size_t keptOfLastUnit;
};

class Padding : public ::testing::TestWithParam<PaddingCase>
{
};

TEST_P(Padding, LastByteCountsTheDroppedBytes)
{
    std::vector<uint8_t> plain = pattern(64, 3);
    // Byte 63 ends the second of two units. Only that unit is trimmed, so the first 32 bytes come
    // out whatever the count is: for 17 the result has 32 + 15 = 47 bytes.
    plain[63] = GetParam().lastByte;
    auto source = decrypter(encipher_units(plain, crypto_header(9)));
    const std::vector<uint8_t> got = read_all(*source);
    ASSERT_EQ(got.size(), 32 + GetParam().keptOfLastUnit);
    EXPECT_TRUE(std::equal(got.begin(), got.end(), plain.begin()));
    EXPECT_TRUE(source->endOfData());
}

INSTANTIATE_TEST_SUITE_P(Cases, Padding,
                         ::testing::Values(PaddingCase{"ThirtyTwoDropsTheUnit", 32, 0},
                                           PaddingCase{"OneDropsOnlyTheCount", 1, 31},
                                           PaddingCase{"ZeroKeepsTheUnit", 0, 32},
                                           PaddingCase{"SeventeenDropsSeventeen", 17, 15}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Decrypt, PaddingAbove32IsRefusedAndLogged)
{
    std::vector<uint8_t> plain = pattern(32, 1);
    // One above the largest count a 32-byte unit can hold.
    plain[31] = 33;
    auto source = decrypter(encipher_units(plain, crypto_header(1)));
    qxbtest::LogCapture log;
    // Stands outside the try because beginning must succeed: the padding is judged only when the
    // unit is read.
    source->beginReadData();
    uint8_t buffer[64];
    try {
        source->readChunk(buffer, sizeof buffer);
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Invalid padding length.");
    }
    ASSERT_EQ(log.records.size(), 1u);
    EXPECT_EQ(log.records[0].message, "Invalid padding length - corrupt data source?33");
    EXPECT_EQ(log.records[0].level, qorv::logging::Level::Error);
    EXPECT_EQ(log.records[0].file, "qorv/qxbv3/decrypt_data_source");
}

// Stored data of exactly 128 bytes holds no units. That counts as empty plaintext, not as a
// missing last unit.
TEST(Decrypt, HeaderOnlyGivesEmptyPlaintext)
{
    auto source = decrypter(encipher_units({}, crypto_header(2)));
    source->beginReadData();
    uint8_t buffer[8];
    EXPECT_EQ(source->readChunk(buffer, sizeof buffer), 0u);
    EXPECT_TRUE(source->endOfData());
}

TEST(Decrypt, TrailingPartialUnitFailsAfterTheWholeUnits)
{
    // The last pattern byte is 80, which would be refused as a padding count. The five bytes that
    // follow mean this unit is not the last, so all 96 bytes must come out as data.
    std::vector<uint8_t> stored = encipher_units(pattern(96, 4), crypto_header(3));
    stored.insert(stored.end(), {1, 2, 3, 4, 5});
    auto source = decrypter(stored);
    qxbtest::LogCapture log;
    source->beginReadData();
    std::vector<uint8_t> buffer(96);
    EXPECT_EQ(source->readChunk(buffer.data(), 96), 96u);
    EXPECT_EQ(buffer, pattern(96, 4));
    try {
        // The whole units have been delivered by now; the leftover bytes raise the error only on
        // the next read.
        source->readChunk(buffer.data(), 1);
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Input source not a multiple of 32 bytes.");
    }
    EXPECT_EQ(log.messages(),
              std::vector<std::string>{"Invalid input source - must be multiple of 32 bytes: 5"});
}

TEST(Decrypt, ShortCryptoHeaderAndMissingParts)
{
    qxbtest::LogCapture log;
    // One byte less than the 128 a crypto header needs.
    auto shortHeader = decrypter(std::vector<uint8_t>(127, 0));
    try {
        shortHeader->beginReadData();
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Unable to read crypto header block.");
    }
    // This failure is thrown but not logged, which is why the list at the end has only two
    // messages for three failures.
    DecryptDataSource noInput;
    try {
        noInput.beginReadData();
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "No input source configured.");
    }
    EXPECT_THROW(noInput.endReadData(), std::runtime_error);
    DecryptDataSource noResponder;
    // A full header is supplied, so the input cannot be what fails.
    noResponder.inputSource = std::make_shared<BufferDataSource>(std::vector<uint8_t>(128, 0));
    try {
        noResponder.beginReadData();
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "No ResponseGenerator present.");
    }
    EXPECT_EQ(log.messages(),
              (std::vector<std::string>{"Unable to read crypto header block from input source.",
                                        "No response generator present."}));
}

TEST(Decrypt, ChunkSizesAndRestartsGiveTheSamePlaintext)
{
    std::vector<uint8_t> plain = pattern(160, 5);
    // Five units with a count of 7 leave 160 - 7 = 153 bytes.
    plain[159] = 7;
    auto source = decrypter(encipher_units(plain, crypto_header(4)));
    const std::vector<uint8_t> whole = read_all(*source);
    ASSERT_EQ(whole.size(), 153u);
    // Chunks of 1 split a unit over many reads, chunks of 33 cross a unit border each time, and
    // the default 4096 takes everything at once.
    EXPECT_EQ(read_all(*source, 1), whole);
    EXPECT_EQ(read_all(*source, 33), whole);
    // A restart mid-way begins at the first plaintext byte again.
    source->beginReadData();
    uint8_t buffer[40];
    // Stops 8 bytes into the second unit. Beginning again must drop the rest of that unit and set
    // the counter back, or the next read would continue from there.
    source->readChunk(buffer, 40);
    EXPECT_EQ(read_all(*source), whole);
}

TEST(Decrypt, WrongSecretGivesDifferentBytesWithoutError)
{
    std::vector<uint8_t> plain = pattern(64, 6);
    plain[63] = 0;
    auto source = decrypter(encipher_units(plain, crypto_header(5)));
    std::array<uint8_t, 32> other = SECRET;
    // One changed bit of the secret changes the starting counter and with it the keystream from
    // the first unit on.
    other[0] ^= 1;
    source->setSecret(other);
    source->beginReadData();
    uint8_t buffer[32];
    // Only the first of two units is read. With a wrong secret the last unit's final byte is
    // arbitrary and might be refused as a padding count above 32.
    EXPECT_EQ(source->readChunk(buffer, 32), 32u);
    EXPECT_FALSE(std::equal(buffer, buffer + 32, plain.begin()));
}

// Byte 0 is the lowest: FF 12 becomes 00 13. With all bytes at FF the carry runs off the end and
// the counter wraps to zero without an error.
TEST(Decrypt, CounterCarries)
{
    std::array<uint8_t, 32> counter{};
    counter[0] = 0xFF;
    counter[1] = 0x12;
    increment_counter(counter);
    EXPECT_EQ(counter[0], 0x00);
    EXPECT_EQ(counter[1], 0x13);
    counter.fill(0xFF);
    increment_counter(counter);
    EXPECT_EQ(counter, (std::array<uint8_t, 32>{}));
}

// A source holds one responder at a time, and only the registered object can be removed. The two
// here have the same texts, so the refusals show that objects are compared, not their answers.
// Removing the first makes room for the second. Only the two refusals are logged.
TEST(Decrypt, ResponderRegistration)
{
    qxbtest::LogCapture log;
    DecryptDataSource source;
    auto first = test_responder();
    auto second = test_responder();
    EXPECT_TRUE(source.registerAuthGenerator(first));
    EXPECT_FALSE(source.registerAuthGenerator(second));
    EXPECT_FALSE(source.deregisterAuthGenerator(second));
    EXPECT_TRUE(source.deregisterAuthGenerator(first));
    EXPECT_TRUE(source.registerAuthGenerator(second));
    EXPECT_EQ(log.messages(), (std::vector<std::string>{"AuthResponseGenerator already registered.",
                                                        "AuthResponseGenerator mis-match"}));
}

TEST(Decrypt, ResponderAnswer)
{
    FixedSecretAuthResponseGenerator responder("first", "second");
    std::array<uint8_t, 32> challenge{};
    challenge[0] = 0xAB;
    // The answer is the SHA-256 of first text, challenge and second text in that order. The
    // challenge is copied by iterators because its zero bytes would cut short a C string.
    const std::string text = "first" + std::string(challenge.begin(), challenge.end()) + "second";
    EXPECT_EQ(responder.getResponse(challenge), sha256({{text.data(), text.size()}}));
}

// The enciphering side must produce what the deciphering side accepts, for
// every length class of the last unit.
TEST(Encrypt, RoundTripOfEveryLastUnitShape)
{
    // Sizes on both sides of one and two units, plus the empty plaintext and a longer one that
    // ends inside a unit.
    for (size_t size : {0, 1, 31, 32, 33, 63, 64, 65, 1000}) {
        // Last bytes that could be mistaken for a padding count. If 32 bytes ending in 1 were
        // stored unchanged as the last unit, that byte would be dropped on reading, and a last
        // byte of 0xEE would be refused as above 32.
        for (uint8_t last : {0, 1, 0xEE}) {
            std::vector<uint8_t> plain = pattern(size, uint8_t(size));
            if (size)
                plain.back() = last;
            EncryptDataSource encrypt(std::make_shared<BufferDataSource>(plain), test_responder(),
                                      SECRET);
            const std::vector<uint8_t> stored = read_all(encrypt, 4096);
            // The stored form is the 128-byte crypto header followed by whole units only.
            EXPECT_EQ((stored.size() - 128) % 32, 0u);
            EXPECT_EQ(read_all(*decrypter(stored)), plain) << size << " " << int(last);
        }
    }
}

TEST(BlockRegistry, HoldsTheFourIdsAndKeepsTheFirstFactory)
{
    // Called in both registry tests, so each of them can also be run alone.
    fwup::zenthra::register_block_responders();
    BlockRegistry& registry = globalBlockRegistry();
    for (const char* id : {"TRSLCBM1", "TRSLCBM2", "BRLCBXSW", "BRLPODSW"}) {
        ASSERT_TRUE(registry.count(block_id_from_string(id))) << id;
        // Both are held at the same time, so different pointers really mean different objects.
        auto a = responder_for_block(block_id_from_string(id));
        auto b = responder_for_block(block_id_from_string(id));
        ASSERT_TRUE(a && b);
        EXPECT_NE(a, b); // a fresh responder per call
    }
    // Emplace leaves an existing entry as it is and reports false, so registering an id again does
    // not replace its factory.
    const bool inserted =
        registry.emplace(block_id_from_string("TRSLCBM1"), [] { return test_responder(); }).second;
    EXPECT_FALSE(inserted);
    // An unknown id gives a null pointer and no exception, so callers have to check the result.
    EXPECT_EQ(responder_for_block(block_id_from_string("NOSUCHID")), nullptr);
}

// The registry's responders answer as the family file's texts do.
TEST(BlockRegistry, RespondersUseTheFamilyTexts)
{
    const auto family =
        zenthra_family::load_family_file(zenthra_family::default_family_file_path());
    // Asserted because the cases below dereference it.
    ASSERT_TRUE(family);
    fwup::zenthra::register_block_responders();
    const std::array<uint8_t, 32> challenge = SECRET;
    struct
    {
        const char* id;
        // Refers into the loaded family, which has to stay alive as long as the cases are used.
        const zenthra_family::ResponderTexts& texts;
    } cases[] = {{"TRSLCBM1", family->tarselControlBox},
                 {"TRSLCBM2", family->tarselControlBox},
                 {"BRLCBXSW", family->brlControlBox},
                 {"BRLPODSW", family->brlPod}};
    // TRSLCBM1 and TRSLCBM2 are expected to answer from the same texts; the other two ids have
    // their own.
    for (const auto& c : cases) {
        // Built directly from the texts, so equal answers show that the registry's factory was
        // given the same label and key identifier.
        FixedSecretAuthResponseGenerator expected(c.texts.label, c.texts.keyIdentifier);
        EXPECT_TRUE(responder_for_block(block_id_from_string(c.id))->getResponse(challenge) ==
                    expected.getResponse(challenge))
            << c.id;
    }
}

} // namespace
