// Writes the bare MBU image of a chosen control-box block to a file.
#pragma once

#include "fwup/core/interfaces.h"

#include <array>

namespace fwup {

class ZenthraMbuFirmwareImageExtractor : public FirmwareImageExtractor
{
public:
    ZenthraMbuFirmwareImageExtractor(std::array<uint8_t, 8> blockId,
                                     const std::array<uint8_t, 32>& secret);
    ~ZenthraMbuFirmwareImageExtractor() override;

    // Never throws: a deciphering failure is a warning and false, and the
    // output file is emptied so that no partial image is left behind.
    bool extractFirmware(const FirmwareInfo& firmware, const QString& outputPath) override;

private:
    std::array<uint8_t, 8> blockId_;
    std::array<uint8_t, 32> secret_;
};

} // namespace fwup
