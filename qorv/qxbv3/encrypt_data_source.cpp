/*
 * Produces the enciphered stream that DecryptDataSource reads, and supplies plain sources for
 * memory, files and concatenation. EncryptDataSource::beginReadData draws the header and derives
 * the counter; readChunk then hands out the header followed by units made on demand by
 * produceUnit. A concatenated metadata header and image can serve as its input. All sources keep
 * their own read position, which beginReadData resets.
 */
#include "qorv/qxbv3/encrypt_data_source.h"

#include "qorv/qxbv3/sha256.h"

#include <QRandomGenerator>

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace qorv::qxbv3 {

EncryptDataSource::EncryptDataSource(std::shared_ptr<QxbBlock::DataSource> input,
                                     std::shared_ptr<AuthResponseGenerator> responder,
                                     const std::array<uint8_t, 32>& secret)
    : input_(std::move(input)), responder_(std::move(responder)), secret_(secret)
{}

EncryptDataSource::~EncryptDataSource()
{
    secret_.fill(0);
    counter_.fill(0);
}

void EncryptDataSource::beginReadData()
{
    if (!input_)
        throw std::runtime_error("No input source configured.");
    if (!responder_)
        throw std::runtime_error("No ResponseGenerator present.");
    // Each pass draws a fresh crypto header.
    for (uint8_t& byte : header_)
        byte = static_cast<uint8_t>(QRandomGenerator::system()->bounded(256));
    const Digest challenge =
        sha256({{header_.data() + CryptoHeaderLayout::CHALLENGE_MATERIAL.offset,
                 CryptoHeaderLayout::CHALLENGE_MATERIAL.width}});
    const std::array<uint8_t, 32> answer = responder_->getResponse(challenge);
    counter_ = sha256({{header_.data(), header_.size()},
                       {answer.data(), answer.size()},
                       {secret_.data(), secret_.size()}});
    input_->beginReadData();
    // The header is now pending and no unit is buffered. Before the first beginReadData the
    // members describe a finished stream, so readChunk returns 0.
    headerOffset_ = 0;
    unitOffset_ = 32;
    unitsWritten_ = 0;
    paddingUnitDue_ = false;
    finished_ = false;
}

void EncryptDataSource::endReadData()
{
    if (input_)
        input_->endReadData();
}

// Builds the next unit in unit_ and returns false when there is none left. plain starts zeroed, so
// filler bytes before the padding count are 0.
bool EncryptDataSource::produceUnit()
{
    std::array<uint8_t, 32> plain{};
    if (paddingUnitDue_) {
        paddingUnitDue_ = false;
        finished_ = true;
        // A count of 32 makes the reader discard this entire unit.
        plain[31] = 32;
    } else {
        if (finished_)
            return false;
        const uint32_t count =
            QxbBlock::read_n_bytes_from_data_source(*input_, plain.data(), 32, 5);
        if (count == 32) {
            // The last unit must end in its padding count; a final zero byte is
            // its own count of 0, anything else needs a whole unit of padding.
            if (input_->endOfData()) {
                // A 64-byte input ending in 0 therefore takes two units, while one ending in 7
                // takes three, the last being all padding.
                if (plain[31] == 0)
                    finished_ = true;
                else
                    paddingUnitDue_ = true;
            }
        } else {
            finished_ = true;
            // An empty input produces the crypto header alone. If units were already written and
            // the input then turns out to be empty, the code below emits a full padding unit
            // instead, since 32 - 0 = 32.
            if (count == 0 && unitsWritten_ == 0)
                return false;
            // With 27 bytes read, the last byte becomes 5: four zero fillers and the count itself.
            plain[31] = static_cast<uint8_t>(32 - count);
        }
    }
    const Digest keystream = sha256({{counter_.data(), counter_.size()}});
    for (size_t i = 0; i < 32; ++i)
        unit_[i] = plain[i] ^ keystream[i];
    increment_counter(counter_);
    ++unitsWritten_;
    unitOffset_ = 0;
    return true;
}

// Requests may split the header or a unit anywhere; headerOffset_ and unitOffset_ carry the
// remainder over. A first request of 4096 bytes gets the 128-byte header and up to 124 units.
uint32_t EncryptDataSource::readChunk(uint8_t* buffer, uint32_t maxBytes)
{
    uint32_t copied = 0;
    while (copied < maxBytes) {
        if (headerOffset_ < header_.size()) {
            const uint32_t count =
                std::min<uint32_t>(uint32_t(header_.size()) - headerOffset_, maxBytes - copied);
            std::memcpy(buffer + copied, header_.data() + headerOffset_, count);
            headerOffset_ += count;
            copied += count;
            continue;
        }
        if (unitOffset_ == 32 && !produceUnit())
            break;
        const uint32_t count = std::min<uint32_t>(32 - unitOffset_, maxBytes - copied);
        std::memcpy(buffer + copied, unit_.data() + unitOffset_, count);
        unitOffset_ += count;
        copied += count;
    }
    return copied;
}

// finished_ is set when the last unit is built, not when it is delivered, so the offsets must be
// checked too. For an empty input it is set only by a readChunk that asks for a unit and returns
// 0.
bool EncryptDataSource::endOfData()
{
    return headerOffset_ >= header_.size() && unitOffset_ == 32 && finished_ && !paddingUnitDue_;
}

uint32_t BufferDataSource::readChunk(uint8_t* buffer, uint32_t maxBytes)
{
    // Clamping the offset to the size keeps the unsigned subtraction from wrapping.
    const size_t count =
        std::min<size_t>(maxBytes, bytes_.size() - std::min(offset_, bytes_.size()));
    if (count)
        std::memcpy(buffer, bytes_.data() + offset_, count);
    offset_ += count;
    return static_cast<uint32_t>(count);
}

QFileDataSource::QFileDataSource(const QString& path) : file_(path)
{
    if (!file_.open(QIODevice::ReadOnly))
        throw std::runtime_error("File could not be opened");
}

void QFileDataSource::beginReadData()
{
    file_.seek(0);
}

// The file stays open so that beginReadData can rewind it for another pass.
void QFileDataSource::endReadData() {}

uint32_t QFileDataSource::readChunk(uint8_t* buffer, uint32_t maxBytes)
{
    const qint64 count = file_.read(reinterpret_cast<char*>(buffer), maxBytes);
    if (count < 0)
        throw std::runtime_error("Failed to read");
    return static_cast<uint32_t>(count);
}

bool QFileDataSource::endOfData()
{
    return file_.atEnd();
}

ConcatDataSource::ConcatDataSource(std::vector<std::shared_ptr<QxbBlock::DataSource>> parts)
    : parts_(std::move(parts))
{}

// Starts every part up front, so readChunk can move to the next one without further setup.
void ConcatDataSource::beginReadData()
{
    current_ = 0;
    for (auto& part : parts_)
        part->beginReadData();
}

void ConcatDataSource::endReadData()
{
    for (auto& part : parts_)
        part->endReadData();
}

// One call never joins bytes of two parts, so a short count at a boundary does not mean the end. A
// part that returns 0 without being at its end stops the call and stays current.
uint32_t ConcatDataSource::readChunk(uint8_t* buffer, uint32_t maxBytes)
{
    while (current_ < parts_.size()) {
        const uint32_t count = parts_[current_]->readChunk(buffer, maxBytes);
        if (count)
            return count;
        if (!parts_[current_]->endOfData())
            return 0;
        ++current_;
    }
    return 0;
}

// Steps over exhausted and empty parts, so the end shows as soon as the last byte is read. This
// moves current_.
bool ConcatDataSource::endOfData()
{
    while (current_ < parts_.size() && parts_[current_]->endOfData())
        ++current_;
    return current_ >= parts_.size();
}

std::shared_ptr<QxbBlock::DataSource>
mbu_plaintext_source(uint8_t major, uint8_t minor, uint8_t patch, uint32_t hardwareMask,
                     std::shared_ptr<QxbBlock::DataSource> image)
{
    tarsel::v1::MbuMetadataHeader header;
    header.headerVersion = tarsel::v1::MbuMetadataHeader::CURRENT_VERSION;
    header.softwareMajor = major;
    header.softwareMinor = minor;
    header.softwarePatch = patch;
    header.hardwareCompatibilityMask = hardwareMask;
    // The checksum is computed once the other fields are set, and before encode so that the
    // encoded header contains it.
    header.checksum = header.calculateChecksum();
    const auto bytes = header.encode();
    return std::make_shared<ConcatDataSource>(std::vector<std::shared_ptr<QxbBlock::DataSource>>{
        std::make_shared<BufferDataSource>(std::vector<uint8_t>(bytes.begin(), bytes.end())),
        std::move(image)});
}

} // namespace qorv::qxbv3
