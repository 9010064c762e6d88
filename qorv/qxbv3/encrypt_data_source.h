// The writing side of enciphered blocks, and plain data sources to feed the
// container writer. Used by the container tool and by tests to make their
// fixtures; the application only reads containers.
#pragma once

#include "qorv/qxbv3/decrypt_data_source.h"
#include "qorv/qxbv3/tarsel_control_box_block_reader.h"

#include <QFile>
#include <QString>

#include <vector>

namespace qorv::qxbv3 {

// Enciphers its input source: crypto header, then 32-byte units; the last
// unit carries the padding count that DecryptDataSource removes.
class EncryptDataSource : public QxbBlock::DataSource
{
public:
    using CryptoHeader = std::array<uint8_t, CryptoHeaderLayout::SIZE>;

    EncryptDataSource(std::shared_ptr<QxbBlock::DataSource> input,
                      std::shared_ptr<AuthResponseGenerator> responder,
                      const std::array<uint8_t, 32>& secret);
    ~EncryptDataSource() override;

    void beginReadData() override;
    void endReadData() override;
    uint32_t readChunk(uint8_t* buffer, uint32_t maxBytes) override;
    uint32_t chunkSizeHint() override { return 4096; }
    bool endOfData() override;

private:
    bool produceUnit();

    std::shared_ptr<QxbBlock::DataSource> input_;
    std::shared_ptr<AuthResponseGenerator> responder_;
    std::array<uint8_t, 32> secret_;
    CryptoHeader header_{};
    uint32_t headerOffset_ = CryptoHeaderLayout::SIZE;
    std::array<uint8_t, 32> counter_{};
    std::array<uint8_t, 32> unit_{};
    uint32_t unitOffset_ = 32;
    uint32_t unitsWritten_ = 0;
    bool paddingUnitDue_ = false;
    bool finished_ = true;
};

// Bytes held in memory.
class BufferDataSource : public QxbBlock::DataSource
{
public:
    explicit BufferDataSource(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}
    void beginReadData() override { offset_ = 0; }
    void endReadData() override {}
    uint32_t readChunk(uint8_t* buffer, uint32_t maxBytes) override;
    uint32_t chunkSizeHint() override { return 0; }
    bool endOfData() override { return offset_ >= bytes_.size(); }

private:
    std::vector<uint8_t> bytes_;
    size_t offset_ = 0;
};

// A file streamed from disk; throws std::runtime_error when it cannot be opened.
class QFileDataSource : public QxbBlock::DataSource
{
public:
    explicit QFileDataSource(const QString& path);
    void beginReadData() override;
    void endReadData() override;
    uint32_t readChunk(uint8_t* buffer, uint32_t maxBytes) override;
    uint32_t chunkSizeHint() override { return 0; }
    bool endOfData() override;

private:
    QFile file_;
};

// The sources one after the other.
class ConcatDataSource : public QxbBlock::DataSource
{
public:
    explicit ConcatDataSource(std::vector<std::shared_ptr<QxbBlock::DataSource>> parts);
    void beginReadData() override;
    void endReadData() override;
    uint32_t readChunk(uint8_t* buffer, uint32_t maxBytes) override;
    uint32_t chunkSizeHint() override { return 0; }
    bool endOfData() override;

private:
    std::vector<std::shared_ptr<QxbBlock::DataSource>> parts_;
    size_t current_ = 0;
};

// The plaintext of a control-box block: a version-1 metadata header with the
// given version and mask (checksum filled in) followed by the image.
std::shared_ptr<QxbBlock::DataSource>
mbu_plaintext_source(uint8_t major, uint8_t minor, uint8_t patch, uint32_t hardwareMask,
                     std::shared_ptr<QxbBlock::DataSource> image);

} // namespace qorv::qxbv3
