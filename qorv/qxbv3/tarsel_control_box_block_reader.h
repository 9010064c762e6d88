// Reader of control-box firmware blocks: the deciphered data starts with a
// 15-byte MBU metadata header (big-endian fields) followed by the image.
#pragma once

#include "qorv/qxbv3/decrypt_data_source.h"
#include "qorv/qxbv3/qxb_file.h"
#include "qorv/qxbv3/record_layout.h"

#include <array>
#include <memory>

namespace qorv::qxbv3 {

namespace tarsel::v1 {

struct MbuMetadataHeader
{
    static constexpr uint32_t SIZE = MbuMetadataLayout::SIZE;
    static constexpr uint32_t CURRENT_VERSION = 1;

    uint32_t headerVersion = 0;
    uint8_t softwareMajor = 0;
    uint8_t softwareMinor = 0;
    uint8_t softwarePatch = 0;
    uint32_t hardwareCompatibilityMask = 0;
    uint32_t checksum = 0;

    // The 15-byte form, with the checksum as stored in the structure.
    std::array<uint8_t, SIZE> encode() const;
    // The CRC-32 of the encoded form's bytes before the checksum.
    uint32_t calculateChecksum() const;
};

} // namespace tarsel::v1

// Hides the first 15 bytes (the metadata header) of its inner source.
class TarselMbuDataSource : public QxbBlock::DataSource
{
public:
    explicit TarselMbuDataSource(std::shared_ptr<QxbBlock::DataSource> inner);

    void beginReadData() override;
    void endReadData() override;
    uint32_t readChunk(uint8_t* buffer, uint32_t maxBytes) override;
    uint32_t chunkSizeHint() override;
    bool endOfData() override;

private:
    std::shared_ptr<QxbBlock::DataSource> inner_;
};

class TarselControlBoxBlockReader
{
public:
    TarselControlBoxBlockReader(std::shared_ptr<QxbBlock> block,
                                std::shared_ptr<AuthResponseGenerator>& responder,
                                const std::array<uint8_t, 32>& secret);

    bool isValid();
    bool mbuMetadata(tarsel::v1::MbuMetadataHeader& out);
    bool softwareVersion(uint8_t& major, uint8_t& minor, uint8_t& patch);
    bool isCompatibleWithHardwareVersion(uint8_t hardwareVersion);
    std::shared_ptr<QxbBlock::DataSource> createMbuDataSource();
    // Restarts deciphering and reads and checks the metadata header afresh.
    bool readHeaderFromBlock();

private:
    std::shared_ptr<QxbBlock> block_;
    tarsel::v1::MbuMetadataHeader metadata_;
    std::shared_ptr<QxbBlock::DataSource> dataSource_;
};

} // namespace qorv::qxbv3
