/*
 * Turns an enciphered input source into a plaintext one that is read in chunks of any size.
 * beginReadData must come first: it reads the crypto header, has the registered responder answer a
 * challenge and derives the starting counter. readChunk then deciphers unit by unit, advancing
 * counter_ once per unit, so units can only be read in sequence. unit_ and readPosition_ hold
 * plaintext left over between calls, with readPosition_ equal to 32 meaning that nothing is left.
 */
#include "qorv/qxbv3/decrypt_data_source.h"

#include "qorv/logging/logging.h"
#include "qorv/qxbv3/sha256.h"

#include <tomcrypt.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace qorv::qxbv3 {

namespace {

constexpr char const* LOG_FILE = "qorv/qxbv3/decrypt_data_source";

bool error_enabled()
{
    return logging::is_enabled(logging::Level::Error, logging::GLOBAL_MODULE_ID, LOG_FILE);
}

logging::MessageLogEntry error_entry(int line)
{
    return logging::MessageLogEntry(logging::Level::Error, logging::GLOBAL_MODULE_ID, LOG_FILE,
                                    line, 0);
}

// Wipes a secret copy before its memory is released.
template <size_t N> void wipe(std::array<uint8_t, N>& bytes)
{
    // Writing through a volatile pointer keeps the compiler from dropping these stores as dead
    // just before destruction.
    volatile uint8_t* p = bytes.data();
    for (size_t i = 0; i < N; ++i)
        p[i] = 0;
}

// One digest per unit: the hot path of deciphering, without the general helper.
void keystream_digest(const std::array<uint8_t, 32>& counter, uint8_t* digest)
{
    hash_state state;
    if (sha256_init(&state) != CRYPT_OK ||
        sha256_process(&state, counter.data(), static_cast<unsigned long>(counter.size())) !=
            CRYPT_OK ||
        sha256_done(&state, digest) != CRYPT_OK)
        throw std::runtime_error("SHA-256 failed.");
}

void xor_unit(uint8_t* unit, const uint8_t* keystream)
{
    // Copying through 64-bit locals avoids any alignment demand on the caller's buffer; UNIT_SIZE
    // must stay a multiple of 8.
    for (uint32_t i = 0; i < DecryptDataSource::UNIT_SIZE; i += 8) {
        uint64_t a;
        uint64_t b;
        std::memcpy(&a, unit + i, 8);
        std::memcpy(&b, keystream + i, 8);
        a ^= b;
        std::memcpy(unit + i, &a, 8);
    }
}

} // namespace

void increment_counter(std::array<uint8_t, 32>& counter)
{
    // The carry moves on only when a byte wraps to 0: FF 00 becomes 00 01, while 05 00 becomes 06
    // 00 and stops at once.
    for (uint8_t& byte : counter)
        if (++byte != 0)
            break;
}

FixedSecretAuthResponseGenerator::FixedSecretAuthResponseGenerator(std::string first,
                                                                   std::string second)
    : first_(std::move(first)), second_(std::move(second))
{}

FixedSecretAuthResponseGenerator::~FixedSecretAuthResponseGenerator()
{
    std::fill(first_.begin(), first_.end(), '\0');
    std::fill(second_.begin(), second_.end(), '\0');
}

std::array<uint8_t, 32>
FixedSecretAuthResponseGenerator::getResponse(const std::array<uint8_t, 32>& challenge)
{
    return sha256({{first_.data(), first_.size()},
                   {challenge.data(), challenge.size()},
                   {second_.data(), second_.size()}});
}

DecryptDataSource::~DecryptDataSource()
{
    wipe(secret_);
    wipe(counter_);
    wipe(keystream_);
    wipe(unit_);
}

// Restarts deciphering from the header. The input source, the secret and the responder must be in
// place beforehand. The responder is checked only after the header was read, so when that check
// throws, the input has already been started.
void DecryptDataSource::beginReadData()
{
    if (!inputSource)
        throw std::runtime_error("No input source configured.");
    inputSource->beginReadData();
    if (QxbBlock::read_n_bytes_from_data_source(*inputSource, cryptoHeader_.data(),
                                                CRYPTO_HEADER_SIZE, 5) < CRYPTO_HEADER_SIZE) {
        if (error_enabled())
            error_entry(__LINE__) << "Unable to read crypto header block from input source.";
        throw std::runtime_error("Unable to read crypto header block.");
    }
    const Digest challenge =
        sha256({{cryptoHeader_.data() + CryptoHeaderLayout::CHALLENGE_MATERIAL.offset,
                 CryptoHeaderLayout::CHALLENGE_MATERIAL.width}});
    if (!responder_) {
        if (error_enabled())
            error_entry(__LINE__) << "No response generator present.";
        throw std::runtime_error("No ResponseGenerator present.");
    }
    std::array<uint8_t, 32> answer = responder_->getResponse(challenge);
    // The order of header, answer and secret must match EncryptDataSource::beginReadData; any
    // difference gives another counter and unreadable plaintext.
    counter_ = sha256({{cryptoHeader_.data(), cryptoHeader_.size()},
                       {answer.data(), answer.size()},
                       {secret_.data(), secret_.size()}});
    wipe(answer);
    unitsConsumed_ = 0;
    // Marks unit_ as drained so that the first readChunk fetches a unit.
    readPosition_ = UNIT_SIZE;
}

void DecryptDataSource::endReadData()
{
    if (!inputSource)
        throw std::runtime_error("No input source configured.");
    inputSource->endReadData();
}

// Serves leftovers from unit_ first, then fetches units until the request is met or the input
// ends. Asked for 100 bytes in mid-stream, it deciphers three units in place (96 bytes), puts a
// fourth in unit_, copies 4 bytes and leaves 28 for the next call. Bytes of the buffer beyond the
// returned count may have been overwritten.
uint32_t DecryptDataSource::readChunk(uint8_t* buffer, uint32_t maxBytes)
{
    if (maxBytes == 0)
        return 0;
    uint32_t copied = 0;
    for (;;) {
        if (readPosition_ < UNIT_SIZE) {
            const uint32_t count = std::min<uint32_t>(UNIT_SIZE - readPosition_, maxBytes - copied);
            std::memcpy(buffer + copied, unit_.data() + readPosition_, count);
            readPosition_ = static_cast<uint8_t>(readPosition_ + count);
            copied += count;
            if (copied == maxBytes)
                return maxBytes;
            continue;
        }
        if (!inputSource)
            throw std::runtime_error("No input source configured.");
        // A whole unit that fits is deciphered in the caller's buffer, saving
        // a copy; only the last unit, which carries the padding, goes through unit_.
        const bool direct = maxBytes - copied >= UNIT_SIZE;
        uint8_t* const unit = direct ? buffer + copied : unit_.data();
        const uint32_t count = inputSource->readChunk(unit, UNIT_SIZE);
        if (count == 0 && inputSource->endOfData())
            return copied;
        // The input must deliver a full unit per call. A shorter count throws even in mid-stream,
        // and so does a count of 0 before the input's end.
        if (count < UNIT_SIZE) {
            if (error_enabled())
                error_entry(__LINE__)
                    << "Invalid input source - must be multiple of 32 bytes: " << count;
            throw std::runtime_error("Input source not a multiple of 32 bytes.");
        }
        unitsConsumed_ += UNIT_SIZE;
        keystream_digest(counter_, keystream_.data());
        xor_unit(unit, keystream_.data());
        increment_counter(counter_);

        // Only after the read is it known whether this unit was the last. If it was deciphered in
        // place, it is copied back to unit_ so that its padding can be removed.
        if (inputSource->endOfData()) {
            if (direct)
                std::memcpy(unit_.data(), unit, UNIT_SIZE);
            readPosition_ = 0;
            const uint8_t padding = unit_[UNIT_SIZE - 1];
            if (padding > UNIT_SIZE) {
                if (error_enabled())
                    error_entry(__LINE__)
                        << "Invalid padding length - corrupt data source?" << unsigned(padding);
                throw std::runtime_error("Invalid padding length.");
            }
            // Shifts the data to the end of unit_ so the normal leftover path can deliver it. With
            // padding 5, bytes 0 to 26 move to 5 to 31 and reading starts at 5. Padding 0 keeps
            // all 32 bytes; padding 32 leaves none.
            std::memmove(unit_.data() + padding, unit_.data(), UNIT_SIZE - padding);
            readPosition_ = padding;
        } else if (direct) {
            copied += UNIT_SIZE;
            if (copied == maxBytes)
                return maxBytes;
        } else {
            readPosition_ = 0;
        }
    }
}

// Needs both a drained unit_ and an exhausted input. If the last unit is all padding, this stays
// false until that unit is read, so a final readChunk may return 0.
bool DecryptDataSource::endOfData()
{
    return readPosition_ == UNIT_SIZE && inputSource && inputSource->endOfData();
}

// There is one slot: a second registration is refused, even of the same generator, until the first
// is removed.
bool DecryptDataSource::registerAuthGenerator(
    const std::shared_ptr<AuthResponseGenerator>& generator)
{
    if (!responder_) {
        responder_ = generator;
        return true;
    }
    if (error_enabled())
        error_entry(__LINE__) << "AuthResponseGenerator already registered.";
    return false;
}

// Matches by object identity, so an equal but separate generator does not release the slot.
bool DecryptDataSource::deregisterAuthGenerator(
    const std::shared_ptr<AuthResponseGenerator>& generator)
{
    if (responder_ && responder_ == generator) {
        responder_.reset();
        return true;
    }
    if (error_enabled())
        error_entry(__LINE__) << "AuthResponseGenerator mis-match";
    return false;
}

} // namespace qorv::qxbv3
