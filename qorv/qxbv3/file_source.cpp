/*
 * Gives random-access reading over a Qt file, a standard stream or a byte vector through the same
 * set of operations. Sizes and positions are reported as 32-bit values by way of saturate, while
 * seeks take signed 32-bit arguments. A read returns the number of bytes obtained, which may be
 * short at the end, and advances the position by that amount.
 */
#include "qorv/qxbv3/file_source.h"

#include <QFileInfo>

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace qorv::qxbv3 {

namespace {

// Clamps instead of truncating: a 5 GiB size becomes 0xFFFFFFFF rather than 1 GiB, and the -1 of a
// failed tellg becomes 0.
uint32_t saturate(int64_t size)
{
    if (size < 0)
        return 0;
    return size > int64_t(0xFFFFFFFF) ? 0xFFFFFFFF : static_cast<uint32_t>(size);
}

} // namespace

QFileSource::QFileSource(const QString& path)
    : owned_(std::make_unique<QFile>(path)), file_(*owned_)
{
    if (!QFileInfo::exists(path))
        throw std::runtime_error("File does not exist");
    if (QFileInfo(path).isDir() || !file_.open(QIODevice::ReadOnly))
        throw std::runtime_error("File could not be opened");
}

// Takes over an already open file at its current position. A null pointer is replaced by an
// unopened QFile, so it ends in the exception below and not in a null dereference.
QFileSource::QFileSource(std::unique_ptr<QFile> opened)
    : owned_(opened ? std::move(opened) : std::make_unique<QFile>()), file_(*owned_)
{
    if (!file_.isOpen() || !file_.isReadable())
        throw std::runtime_error("File could not be opened");
}

uint32_t QFileSource::size()
{
    return saturate(file_.size());
}

void QFileSource::skip(int32_t n)
{
    if (!file_.seek(file_.pos() + n))
        throw std::runtime_error("Failed to seek forward");
}

void QFileSource::seek(int32_t position)
{
    // Sequential readers seek to where they already are; keep the read buffer.
    if (position >= 0 && file_.pos() == position)
        return;
    if (position < 0 || !file_.seek(position))
        throw std::runtime_error("Failed to seek to exact position");
}

uint32_t QFileSource::position()
{
    return saturate(file_.pos());
}

uint32_t QFileSource::read(uint8_t* buffer, int32_t n)
{
    if (n <= 0)
        return 0;
    const qint64 count = file_.read(reinterpret_cast<char*>(buffer), n);
    if (count < 0)
        throw std::runtime_error("Failed to read");
    return static_cast<uint32_t>(count);
}

StdIfstreamSource::StdIfstreamSource(const std::string& path)
    : stream_(path, std::ios::in | std::ios::binary)
{
    if (!stream_.is_open())
        throw std::runtime_error("Could not open file");
}

uint32_t StdIfstreamSource::size()
{
    // 0xFFFFFFFF marks a size not yet measured. Files that saturate to this value are simply
    // measured again on each call.
    if (size_ == 0xFFFFFFFF) {
        stream_.clear();
        const std::streampos current = stream_.tellg();
        stream_.seekg(0, std::ios::end);
        const int64_t end = static_cast<int64_t>(stream_.tellg());
        stream_.seekg(current);
        size_ = saturate(end);
    }
    return size_;
}

void StdIfstreamSource::skip(int32_t n)
{
    // A read that hits the end sets eofbit and failbit, and seekg does nothing while failbit is
    // set; seek and position clear for the same reason.
    stream_.clear();
    stream_.seekg(n, std::ios::cur);
}

void StdIfstreamSource::seek(int32_t position)
{
    stream_.clear();
    stream_.seekg(position, std::ios::beg);
}

uint32_t StdIfstreamSource::position()
{
    stream_.clear();
    return saturate(static_cast<int64_t>(stream_.tellg()));
}

uint32_t StdIfstreamSource::read(uint8_t* buffer, int32_t n)
{
    if (n <= 0)
        return 0;
    stream_.read(reinterpret_cast<char*>(buffer), n);
    return static_cast<uint32_t>(std::max<std::streamsize>(stream_.gcount(), 0));
}

MemoryFileSource::MemoryFileSource(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}

uint32_t MemoryFileSource::size()
{
    return saturate(static_cast<int64_t>(bytes_.size()));
}

void MemoryFileSource::skip(int32_t n)
{
    // The sum is formed in 64 bits so it cannot overflow. A target past the end is accepted, and
    // read then returns 0.
    const int64_t target = static_cast<int64_t>(position_) + n;
    if (target < 0)
        throw std::runtime_error("Failed to seek forward");
    position_ = static_cast<uint64_t>(target);
}

void MemoryFileSource::seek(int32_t position)
{
    if (position < 0)
        throw std::runtime_error("Failed to seek to exact position");
    position_ = static_cast<uint64_t>(position);
}

uint32_t MemoryFileSource::position()
{
    return saturate(static_cast<int64_t>(position_));
}

uint32_t MemoryFileSource::read(uint8_t* buffer, int32_t n)
{
    if (n <= 0 || position_ >= bytes_.size())
        return 0;
    // With 10 bytes stored and position 8, a request for 4 copies 2. The check above guarantees
    // that the subtraction stays positive.
    const size_t count = std::min<size_t>(static_cast<size_t>(n), bytes_.size() - position_);
    std::memcpy(buffer, bytes_.data() + position_, count);
    position_ += count;
    return static_cast<uint32_t>(count);
}

} // namespace qorv::qxbv3
