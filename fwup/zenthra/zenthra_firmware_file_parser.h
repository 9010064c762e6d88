// Lists the installable images of one Zenthra model in a QXB v3 container:
// one entry per matching control-box block and supported hardware version.
#pragma once

#include "fwup/core/interfaces.h"

#include <array>

namespace fwup {

class ZenthraFirmwareFileParser : public FirmwareFileParser
{
public:
    ZenthraFirmwareFileParser(DetectorType type, const std::array<uint8_t, 8>& blockId,
                              const std::array<uint8_t, 32>& secret);
    ~ZenthraFirmwareFileParser() override;

    // Never throws: a block whose deciphering fails is skipped like a block
    // whose metadata header cannot be read.
    QList<FirmwareInfo> parseFile(const QString& path) override;

private:
    DetectorType detectorType_;
    std::array<uint8_t, 8> blockId_;
    std::array<uint8_t, 32> secret_;
};

} // namespace fwup
