// Deciphering of enciphered block data: a 128-byte crypto header in the clear,
// then 32-byte units XORed with the SHA-256 of a 256-bit counter. The counter
// starts from the crypto header, a challenge answer and a 32-byte secret; the
// last unit's final byte counts its own padding.
#pragma once

#include "qorv/qxbv3/qxb_file.h"
#include "qorv/qxbv3/record_layout.h"

#include <array>
#include <memory>
#include <string>

namespace qorv::qxbv3 {

class AuthResponseGenerator
{
public:
    virtual std::array<uint8_t, 32> getResponse(const std::array<uint8_t, 32>& challenge) = 0;
    virtual ~AuthResponseGenerator() = default;
};

// Answers SHA-256(first || challenge || second).
class FixedSecretAuthResponseGenerator : public AuthResponseGenerator
{
public:
    FixedSecretAuthResponseGenerator(std::string first, std::string second);
    ~FixedSecretAuthResponseGenerator() override;
    std::array<uint8_t, 32> getResponse(const std::array<uint8_t, 32>& challenge) override;

private:
    std::string first_;
    std::string second_;
};

class DecryptDataSource : public QxbBlock::DataSource
{
public:
    static constexpr uint32_t CRYPTO_HEADER_SIZE = CryptoHeaderLayout::SIZE;
    static constexpr uint32_t UNIT_SIZE = 32;

    ~DecryptDataSource() override;

    void beginReadData() override;
    void endReadData() override;
    uint32_t readChunk(uint8_t* buffer, uint32_t maxBytes) override;
    uint32_t chunkSizeHint() override { return 0; }
    bool endOfData() override;

    void setSecret(const std::array<uint8_t, 32>& secret) { secret_ = secret; }
    bool registerAuthGenerator(const std::shared_ptr<AuthResponseGenerator>& generator);
    bool deregisterAuthGenerator(const std::shared_ptr<AuthResponseGenerator>& generator);

    std::shared_ptr<QxbBlock::DataSource> inputSource;

private:
    std::array<uint8_t, 32> secret_{};
    uint32_t unitsConsumed_ = 0;
    std::array<uint8_t, CRYPTO_HEADER_SIZE> cryptoHeader_{};
    std::array<uint8_t, UNIT_SIZE> unit_{};
    uint8_t readPosition_ = 0;
    std::array<uint8_t, 32> keystream_{};
    std::array<uint8_t, 32> counter_{};
    std::shared_ptr<AuthResponseGenerator> responder_;
};

// Adds one to a 256-bit little-endian counter (all ones wraps to zero).
void increment_counter(std::array<uint8_t, 32>& counter);

} // namespace qorv::qxbv3
