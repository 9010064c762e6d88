/*
 * Gives the fuzz targets a common way to prepare input, keep files and report a broken invariant.
 * The scratch folder is made on the first request and reused by later ones, and a failure to make
 * it aborts the run. File errors instead come back as return values, so each target decides what
 * they mean.
 */
#include "fuzz_support.h"

#include "qorv/qxbv3/crc32.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>

namespace fuzzing {

namespace {

void put_le32(std::vector<uint8_t>& b, size_t offset, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        b[offset + i] = static_cast<uint8_t>(value >> (8 * i));
}

uint32_t get_le32(const std::vector<uint8_t>& b, size_t offset)
{
    // Widening before the shift matters: a bare uint8_t becomes a signed int, and 0x80 << 24 does
    // not fit in one.
    return uint32_t(b[offset]) | uint32_t(b[offset + 1]) << 8 | uint32_t(b[offset + 2]) << 16 |
           uint32_t(b[offset + 3]) << 24;
}

} // namespace

void silence_messages()
{
    if (!qEnvironmentVariableIsEmpty("UU_FUZZ_MESSAGES"))
        return;
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
}

QString scratch_folder()
{
    static const QTemporaryDir folder([] {
        const QFileInfo shm(QStringLiteral("/dev/shm"));
        const QString base =
            shm.isDir() && shm.isWritable() ? shm.absoluteFilePath() : QDir::tempPath();
        return base + QStringLiteral("/uu-fuzz-XXXXXX");
    }());
    if (!folder.isValid())
        fail("no scratch folder", folder.errorString());
    return folder.path();
}

void fail(const char* what, const QString& detail)
{
    std::fprintf(stderr, "fuzz invariant broken: %s %s\n", what, qPrintable(detail));
    std::abort();
}

void repair_container(std::vector<uint8_t>& b)
{
    if (b.size() < 256)
        return;
    size_t position = 256;
    uint32_t blocks = 0;
    // With 400 bytes and a size field of 40, the first block ends at 256 + 88 + 40 = 384. Another
    // header would need 472 bytes, so the scan stops with one block and the container is cut to
    // 384.
    while (position + 88 <= b.size()) {
        const uint64_t size = get_le32(b, position + 12);
        if (position + 88 + size > b.size())
            break;
        put_le32(b, position + 16, CRYcrc32_CalcCrc32(b.data() + position + 88, uint32_t(size), 0));
        // This CRC covers the data CRC just stored at offset 16, so it has to come second.
        put_le32(b, position + 84, CRYcrc32_CalcCrc32(b.data() + position, 84, 0));
        position += 88 + size;
        ++blocks;
    }
    b.resize(position);
    put_le32(b, 4, blocks);
    put_le32(b, 8, uint32_t(b.size()));
    // Comes last because the first 188 bytes include the block count and file size.
    put_le32(b, 188, CRYcrc32_CalcCrc32(b.data(), 188, 0));
}

bool write_file(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           file.write(bytes) == bytes.size();
}

QByteArray read_file(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    // An empty result can mean an empty file or one that did not open.
    return file.readAll();
}

std::vector<QByteArray> split_pieces(const uint8_t* data, std::size_t size,
                                     const QByteArray& separator)
{
    const QByteArray all =
        QByteArray::fromRawData(reinterpret_cast<const char*>(data), static_cast<int>(size));
    std::vector<QByteArray> pieces;
    int start = 0;
    for (int at = all.indexOf(separator); at >= 0; at = all.indexOf(separator, start)) {
        // Copies the bytes, so the pieces outlive the borrowed input.
        pieces.emplace_back(all.constData() + start, at - start);
        start = at + separator.size();
    }
    pieces.emplace_back(all.constData() + start, all.size() - start);
    return pieces;
}

} // namespace fuzzing
