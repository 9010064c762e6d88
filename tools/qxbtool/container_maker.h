// Making firmware containers: the test image format and enciphered
// control-box blocks. Shared by qxbtool and by the tests that build their
// fixtures at run time.
#pragma once

#include "keys/family_file.h"
#include "qorv/qxbv3/encrypt_data_source.h"
#include "qorv/qxbv3/qxb_file.h"

#include <memory>
#include <optional>
#include <string>

namespace qxbtool {

// A test image: "ZSIMIMG1", the bytes major, minor, patch, then pseudo-random
// bytes determined by the size and version. Images shorter than 11 bytes are
// a prefix of that. Streamed: nothing is held whole.
class TestImageDataSource : public qorv::qxbv3::QxbBlock::DataSource
{
public:
    TestImageDataSource(uint32_t size, uint8_t major, uint8_t minor, uint8_t patch);
    void beginReadData() override;
    void endReadData() override {}
    uint32_t readChunk(uint8_t* buffer, uint32_t maxBytes) override;
    uint32_t chunkSizeHint() override { return 0; }
    bool endOfData() override { return offset_ >= size_; }

private:
    uint8_t byteAt(uint32_t offset);

    uint32_t size_;
    std::array<uint8_t, 11> prefix_;
    uint64_t seed_;
    uint64_t state_ = 0;
    uint32_t offset_ = 0;
};

constexpr char TEST_IMAGE_MARKER[] = "ZSIMIMG1";

std::vector<uint8_t> make_test_image(uint32_t size, uint8_t major, uint8_t minor, uint8_t patch);

// The responder the family file gives for a block id; empty for unknown ids.
std::shared_ptr<qorv::qxbv3::AuthResponseGenerator>
family_responder(const zenthra_family::FamilyFile& family, const qorv::qxbv3::BlockId& blockId);

struct FirmwareBlockSpec
{
    qorv::qxbv3::BlockId blockId{};
    uint8_t major = 0;
    uint8_t minor = 0;
    uint8_t patch = 0;
    uint32_t hardwareMask = 0;
    std::shared_ptr<qorv::qxbv3::QxbBlock::DataSource> image;
    std::array<uint8_t, 32> key{};
    std::shared_ptr<qorv::qxbv3::AuthResponseGenerator> responder;
    std::string buildDescription; // at most 64 characters
    // Plaintext instead of metadata header + image (tests of malformed blocks).
    std::shared_ptr<qorv::qxbv3::QxbBlock::DataSource> rawPlaintext;
};

// Appends an enciphered control-box block; it is produced when the file is saved.
std::shared_ptr<qorv::qxbv3::QxbBlock> add_firmware_block(qorv::qxbv3::QxbFile& file,
                                                          const FirmwareBlockSpec& spec);

// Appends a block that holds the given bytes as they are.
std::shared_ptr<qorv::qxbv3::QxbBlock> add_plain_block(qorv::qxbv3::QxbFile& file,
                                                       const qorv::qxbv3::BlockId& blockId,
                                                       std::vector<uint8_t> data);

// The default build description of a firmware block: model, "MBU", version.
std::string firmware_build_description(const std::string& model, uint8_t major, uint8_t minor,
                                       uint8_t patch);

} // namespace qxbtool
