// Layout of the tables that the build generates from the device-family file.
// Internal to the zenthra_family library.
#pragma once

#include <array>
#include <cstdint>

namespace zenthra_family::data {

// A secret scattered over a block of filler: byte i is block[indexes[i]].
struct ScatteredSecret
{
    const uint8_t* block;
    const uint32_t* indexes;
    uint32_t length;
};

struct CredentialRecord
{
    uint16_t productId;
    ScatteredSecret credential;
};

constexpr uint32_t SCATTER_BLOCK_SIZE = 32768;

extern const uint16_t vendorId;
extern const std::array<uint16_t, 2> productIds;
extern const std::array<uint16_t, 4> otherProductIds;
extern const std::array<CredentialRecord, 6> credentials;
// Indexed by zenthra_family::Responder.
extern const std::array<ScatteredSecret, 3> responderLabels;
extern const std::array<ScatteredSecret, 3> responderKeyIdentifiers;

} // namespace zenthra_family::data
