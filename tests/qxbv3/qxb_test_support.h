// Fixtures for container tests: containers made at run time, raw byte edits,
// and a capture of qorv::logging records.
#pragma once

#include "qorv/logging/logging.h"
#include "qorv/qxbv3/crc32.h"
#include "qorv/qxbv3/qxb_file.h"

#include <QTemporaryDir>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace qxbtest {

inline std::vector<uint8_t> read_bytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

inline void write_bytes(const std::string& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

inline void put_le32(std::vector<uint8_t>& bytes, size_t offset, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        bytes[offset + i] = static_cast<uint8_t>(value >> (8 * i));
}

// Recomputes the main header CRC after an edit of bytes 0-187.
inline void fix_main_crc(std::vector<uint8_t>& bytes)
{
    put_le32(bytes, 188, CRYcrc32_CalcCrc32(bytes.data(), 188, 0));
}

inline void fix_block_crc(std::vector<uint8_t>& bytes, size_t headerOffset)
{
    put_le32(bytes, headerOffset + 84, CRYcrc32_CalcCrc32(bytes.data() + headerOffset, 84, 0));
}

// Saves a container built in memory and returns its bytes.
inline std::vector<uint8_t> save_bytes(qorv::qxbv3::QxbFile& file)
{
    QTemporaryDir dir;
    const std::string path = dir.filePath(QStringLiteral("c.qxb")).toStdString();
    if (!file.saveToFile(path))
        return {};
    return read_bytes(path);
}

// Collects the records of qorv::logging while it lives.
class LogCapture : public qorv::logging::Formatter
{
public:
    struct Record
    {
        qorv::logging::Level level;
        std::string file;
        std::string message;
    };

    LogCapture() { qorv::logging::install_formatter(this); }
    ~LogCapture() override { qorv::logging::uninstall_formatter(this); }

    char const* name() const override { return "capture"; }
    std::string format(qorv::logging::LogEntry const& entry) override
    {
        records.push_back({entry.level, entry.file ? entry.file : "", entry.message});
        return entry.message;
    }

    std::vector<std::string> messages() const
    {
        std::vector<std::string> texts;
        for (const Record& record : records)
            texts.push_back(record.message);
        return texts;
    }

    std::vector<Record> records;
};

} // namespace qxbtest
