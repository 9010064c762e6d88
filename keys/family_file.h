// Run-time reader of the device-family file (JSON), for the build's table
// generator and for tools outside the application (virtual detector, qxbtool).
// The application itself never reads the file: it uses zenthra_family.h.
#pragma once

#include <QString>

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

namespace zenthra_family {

struct ResponderTexts
{
    std::string label;
    std::string keyIdentifier;
};

struct FamilyFile
{
    uint16_t vendorId = 0;
    std::array<uint16_t, 2> productIds{};
    std::array<uint16_t, 4> otherProductIds{};
    // Credential of each of the six product ids.
    std::map<uint16_t, std::vector<uint8_t>> loginCredentials;
    // Firmware keys by key id (0-13, never 10 or 11).
    std::map<int, std::array<uint8_t, 32>> firmwareKeys;
    ResponderTexts tarselControlBox;
    ResponderTexts brlControlBox;
    ResponderTexts brlPod;

    // The key of a model: Pro = ids 2/4, Max = ids 3/5 (second key set).
    std::optional<std::array<uint8_t, 32>> firmwareKey(int keyId) const;
};

// Reads and checks the whole file. On failure returns nothing and sets
// *error to a text naming the offending member (never a secret value).
std::optional<FamilyFile> load_family_file(const QString& path, QString* error = nullptr);

// The family file named by the environment variable ZENTHRA_FAMILY_FILE, else
// the development file of the source tree this program was built from. For
// tests and development tools: a program that calls it carries the build
// machine's path.
QString default_family_file_path();

} // namespace zenthra_family
