/*
 * Produces test images and appends blocks to a container. The functions that add blocks set the
 * header and attach a data source, and for firmware blocks that source wraps the plaintext in
 * encryption, so bytes flow only when the block is read. TestImageDataSource generates its image
 * on the fly, and make_test_image drains the same generator into memory, so both forms agree byte
 * for byte.
 */
#include "tools/qxbtool/container_maker.h"

#include "fwup/zenthra/zenthra_family_description.h"

#include <cstring>

namespace qxbtool {

using namespace qorv::qxbv3;

// Size fills bits 24 to 55 of the seed and the version bits 0 to 23, so they never overlap: size
// 4096 and version 1.2.3 mix in 0x1000010203. The constant's top byte stays untouched, which keeps
// the seed from being zero, a state xorshift could not leave.
TestImageDataSource::TestImageDataSource(uint32_t size, uint8_t major, uint8_t minor, uint8_t patch)
    : size_(size)
{
    // Copies eight characters, without the terminating NUL; the version takes the last three bytes
    // of the prefix.
    std::memcpy(prefix_.data(), TEST_IMAGE_MARKER, 8);
    prefix_[8] = major;
    prefix_[9] = minor;
    prefix_[10] = patch;
    seed_ = 0x9E3779B97F4A7C15ull ^ (uint64_t(size) << 24) ^ (uint64_t(major) << 16) ^
            (uint64_t(minor) << 8) ^ patch;
    state_ = seed_;
}

// Offset and generator state go back together, so that a second pass delivers the same bytes.
void TestImageDataSource::beginReadData()
{
    offset_ = 0;
    state_ = seed_;
}

// Must be called with ascending offsets after beginReadData: beyond the prefix the result depends
// on the state, not on the offset. Prefix bytes do not advance the state.
uint8_t TestImageDataSource::byteAt(uint32_t offset)
{
    if (offset < prefix_.size())
        return prefix_[offset];
    // xorshift64*: cheap, and the same bytes for the same size and version.
    state_ ^= state_ >> 12;
    state_ ^= state_ << 25;
    state_ ^= state_ >> 27;
    return static_cast<uint8_t>((state_ * 0x2545F4914F6CDD1Dull) >> 56);
}

uint32_t TestImageDataSource::readChunk(uint8_t* buffer, uint32_t maxBytes)
{
    uint32_t count = 0;
    while (count < maxBytes && offset_ < size_)
        buffer[count++] = byteAt(offset_++);
    return count;
}

std::vector<uint8_t> make_test_image(uint32_t size, uint8_t major, uint8_t minor, uint8_t patch)
{
    TestImageDataSource source(size, major, minor, patch);
    source.beginReadData();
    std::vector<uint8_t> image(size);
    QxbBlock::read_n_bytes_from_data_source(source, image.data(), size, 5);
    return image;
}

// Returns null for a block id without a responder, so callers must check. The last branch takes
// every responder not named before it; a new one needs its own case.
std::shared_ptr<AuthResponseGenerator> family_responder(const zenthra_family::FamilyFile& family,
                                                        const BlockId& blockId)
{
    const auto responder = fwup::zenthra::responder_of_block(blockId);
    if (!responder)
        return nullptr;
    using zenthra_family::Responder;
    const zenthra_family::ResponderTexts* texts =
        *responder == Responder::TarselControlBox ? &family.tarselControlBox
        : *responder == Responder::BrlControlBox  ? &family.brlControlBox
                                                  : &family.brlPod;
    return std::make_shared<FixedSecretAuthResponseGenerator>(texts->label, texts->keyIdentifier);
}

// When rawPlaintext is set, the version, hardware mask and image of the spec are ignored.
std::shared_ptr<QxbBlock> add_firmware_block(QxbFile& file, const FirmwareBlockSpec& spec)
{
    std::shared_ptr<QxbBlock> block = file.addBlock();
    block->header().setBlockId(spec.blockId);
    block->header().setBuildDescription(spec.buildDescription);
    std::shared_ptr<QxbBlock::DataSource> plaintext =
        spec.rawPlaintext ? spec.rawPlaintext
                          : mbu_plaintext_source(spec.major, spec.minor, spec.patch,
                                                 spec.hardwareMask, spec.image);
    block->dataSource = std::make_shared<EncryptDataSource>(plaintext, spec.responder, spec.key);
    return block;
}

std::shared_ptr<QxbBlock> add_plain_block(QxbFile& file, const BlockId& blockId,
                                          std::vector<uint8_t> data)
{
    std::shared_ptr<QxbBlock> block = file.addBlock();
    block->header().setBlockId(blockId);
    block->dataSource = std::make_shared<BufferDataSource>(std::move(data));
    return block;
}

std::string firmware_build_description(const std::string& model, uint8_t major, uint8_t minor,
                                       uint8_t patch)
{
    std::string text = "ZENTHRA " + model + " MBU " + std::to_string(major) + "." +
                       std::to_string(minor) + "." + std::to_string(patch);
    // Keeps to the 64 characters allowed for a build description, cutting from the end. The fixed
    // text takes 13 and the longest version 11, so models of up to 40 characters lose nothing.
    return text.substr(0, 64);
}

} // namespace qxbtool
