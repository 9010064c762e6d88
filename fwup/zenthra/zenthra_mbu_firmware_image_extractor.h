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
    // output file is emptied so that no partial image is left behind. Every
    // write, the flush and the close are checked: an output that cannot take
    // the whole image (a full disk) is a failure with a FILE cause.
    bool extractFirmware(const FirmwareInfo& firmware, const QString& outputPath) override;
    FailureCause lastFailure() const override;
    // Length and SHA-256 of the image deciphered by the last success.
    ImageDigest lastImage() const override;

private:
    FailureCause lastFailure_;
    ImageDigest lastImage_;
    std::array<uint8_t, 8> blockId_;
    std::array<uint8_t, 32> secret_;
};

} // namespace fwup
