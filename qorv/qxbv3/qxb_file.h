// QXB v3 containers: a 256-byte main header and typed blocks (88-byte header +
// data), every header and block checked by CRC-32 on load. Block data is never
// held in memory: it is read from the storage on demand.
#pragma once

#include "qorv/qxbv3/file_source.h"
#include "qorv/qxbv3/headers.h"

#include <memory>
#include <string>
#include <vector>

namespace qorv::qxbv3 {

class QxbFile;

class QxbBlock
{
public:
    // Pull interface for a block's bytes, read front to back.
    class DataSource
    {
    public:
        virtual ~DataSource() = default;
        virtual void beginReadData() = 0;
        virtual void endReadData() = 0;
        // Up to maxBytes next bytes; 0 means nothing was available.
        virtual uint32_t readChunk(uint8_t* buffer, uint32_t maxBytes) = 0;
        // Preferred chunk size for writers; 0 for none.
        virtual uint32_t chunkSizeHint() = 0;
        virtual bool endOfData() = 0;
    };

    QxbBlock(QxbFile& file, const BlockHeader& header = BlockHeader());
    virtual ~QxbBlock() = default;
    QxbBlock(const QxbBlock&) = delete;
    QxbBlock& operator=(const QxbBlock&) = delete;

    // Stored data bytes from offset, read from the owning file's storage.
    virtual uint32_t readData(uint64_t offset, uint8_t* buffer, uint32_t maxBytes);

    BlockHeader& header() { return header_; }
    const BlockHeader& header() const { return header_; }
    QxbFile& file() const { return file_; }

    // Writer steps.
    void beginSaveData();
    uint32_t chunkSizeHint();
    uint32_t outputChunk(uint8_t* buffer, uint32_t maxBytes);
    void endSaveData();

    // Gathers n bytes from source; stops at its end or after maxZeroReads empty reads.
    static uint32_t read_n_bytes_from_data_source(DataSource& source, uint8_t* buffer, uint32_t n,
                                                  int maxZeroReads);
    static uint32_t read_n_bytes_from_data_source(const std::shared_ptr<DataSource>& source,
                                                  uint8_t* buffer, uint32_t n, int maxZeroReads);

    // Where the block's bytes come from when the container is written.
    std::shared_ptr<DataSource> dataSource;

private:
    BlockHeader header_;
    QxbFile& file_;
    uint32_t runningCrc_ = 0;
    uint32_t runningLength_ = 0;
};

// The stored bytes of one block of a loaded container.
class RawBlockDataSource : public QxbBlock::DataSource
{
public:
    explicit RawBlockDataSource(std::shared_ptr<QxbBlock> block);
    // A source that a block holds on itself: it does not keep the block alive.
    static std::shared_ptr<RawBlockDataSource> selfSource(const std::shared_ptr<QxbBlock>& block);

    void beginReadData() override;
    void endReadData() override;
    uint32_t readChunk(uint8_t* buffer, uint32_t maxBytes) override;
    uint32_t chunkSizeHint() override;
    bool endOfData() override;

private:
    RawBlockDataSource() = default;

    std::shared_ptr<QxbBlock> block_;
    std::weak_ptr<QxbBlock> weakBlock_;
    uint32_t offset_ = 0;
    // Read-ahead: deciphering pulls 32 bytes at a time; the storage is read
    // in larger pieces and served from here.
    std::vector<uint8_t> buffer_;
    uint32_t bufferOffset_ = 0; // block offset of buffer_[0]
};

struct BlockEntry
{
    std::shared_ptr<QxbBlock> block;
    uint32_t dataOffset = 0;
    uint32_t dataLength = 0;
};

class QxbFile
{
public:
    QxbFile();
    QxbFile(const QxbFile&) = delete;
    QxbFile& operator=(const QxbFile&) = delete;

    void loadFromFileSource(std::unique_ptr<FileSource>&& source);
    bool loadFromFile(std::string path);
    bool saveToFile(std::string path);

    std::shared_ptr<QxbBlock> blockByIndex(size_t index) const;
    std::shared_ptr<QxbBlock> blockById(const BlockId& id, size_t startIndex) const;
    size_t lookupBlockIndex(const QxbBlock* block) const;
    size_t blockCount() const { return blocks_.size(); }
    const std::vector<BlockEntry>& blocks() const { return blocks_; }
    uint32_t readRawBlockData(size_t index, uint32_t offset, uint8_t* buffer, uint32_t maxBytes);
    uint32_t totalDataSize() const;

    std::shared_ptr<QxbBlock> addBlock();
    std::shared_ptr<QxbBlock> addBlock(std::shared_ptr<QxbBlock> block);

    MainHeader& mainHeader() { return mainHeader_; }
    const MainHeader& mainHeader() const { return mainHeader_; }

private:
    MainHeader mainHeader_;
    std::vector<BlockEntry> blocks_;
    std::unique_ptr<FileSource> storage_;
};

// Judges a main header against the file that holds it.
class MainHeaderValidator
{
public:
    MainHeaderValidator(FileSource& file, const MainHeader& header) : file_(file), header_(header)
    {}
    bool magicValid() const;
    bool versionValid() const;
    bool reservedZero() const;
    bool crcValid() const;
    bool sizeWithinLimit() const;
    bool sizeMatchesFile() const;

private:
    FileSource& file_;
    const MainHeader& header_;
};

// Judges a block header, and with a block also its stored data.
class BlockHeaderValidator
{
public:
    explicit BlockHeaderValidator(QxbBlock& block) : block_(&block), header_(block.header()) {}
    explicit BlockHeaderValidator(const BlockHeader& header) : header_(header) {}
    bool magicValid() const;
    bool headerCrcValid() const;

    struct DataCheck
    {
        bool sizeValid = false;
        bool crcValid = false;
    };
    // Both data checks from one read of the stored data.
    DataCheck checkData() const;

private:
    QxbBlock* block_ = nullptr;
    const BlockHeader& header_;
};

} // namespace qorv::qxbv3
