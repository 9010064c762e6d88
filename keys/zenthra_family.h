// Device constants and secrets of the Zenthra family, generated at build time
// from the device-family file (CMake cache variable ZENTHRA_FAMILY_FILE).
// Secrets are kept obfuscated in the binary and assembled only when asked for;
// never log or print what these functions return.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace zenthra_family {

uint16_t vendor_id();
// The two discovery product ids in registration order: application mode,
// then bootloader mode.
std::array<uint16_t, 2> discovery_product_ids();
// The four further product ids the connection factory accepts.
std::array<uint16_t, 4> other_product_ids();

// True for the six product ids that have a login credential.
bool has_login_credential(uint16_t productId);
// The credential of a product id, assembled from its obfuscated table
// (20, 24 or 16 bytes); empty for an unknown product id.
std::vector<uint8_t> login_credential(uint16_t productId);

enum class Responder
{
    TarselControlBox,
    BrlControlBox,
    BrlPod,
};
// The two texts of a challenge responder, assembled at run time.
std::string responder_label(Responder responder);
std::string responder_key_identifier(Responder responder);

} // namespace zenthra_family
