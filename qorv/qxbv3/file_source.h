// Random-access byte sources holding a whole container. Sizes are 32-bit; a
// file of 4 GiB or more reports 0xFFFFFFFF so that its header cannot match it.
#pragma once

#include <QFile>
#include <QString>

#include <cstdint>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace qorv::qxbv3 {

class FileSource
{
public:
    virtual ~FileSource() = default;
    virtual uint32_t size() = 0;
    virtual void skip(int32_t n) = 0;
    virtual void seek(int32_t position) = 0;
    virtual uint32_t position() = 0;
    virtual uint32_t read(uint8_t* buffer, int32_t n) = 0;
};

class QFileSource : public FileSource
{
public:
    explicit QFileSource(const QString& path);
    // A file its owner opened and checked already (it is read as it is, never opened again by
    // name); throws when it is not open for reading.
    explicit QFileSource(std::unique_ptr<QFile> opened);

    uint32_t size() override;
    void skip(int32_t n) override;
    void seek(int32_t position) override;
    uint32_t position() override;
    uint32_t read(uint8_t* buffer, int32_t n) override;

private:
    std::unique_ptr<QFile> owned_;
    QFile& file_;
};

class StdIfstreamSource : public FileSource
{
public:
    explicit StdIfstreamSource(const std::string& path);

    uint32_t size() override;
    void skip(int32_t n) override;
    void seek(int32_t position) override;
    uint32_t position() override;
    uint32_t read(uint8_t* buffer, int32_t n) override;

private:
    std::ifstream stream_;
    uint32_t size_ = 0xFFFFFFFF; // all ones: not measured yet
};

// A container held in memory (fuzzing, tests).
class MemoryFileSource : public FileSource
{
public:
    explicit MemoryFileSource(std::vector<uint8_t> bytes);

    uint32_t size() override;
    void skip(int32_t n) override;
    void seek(int32_t position) override;
    uint32_t position() override;
    uint32_t read(uint8_t* buffer, int32_t n) override;

private:
    std::vector<uint8_t> bytes_;
    uint64_t position_ = 0;
};

} // namespace qorv::qxbv3
