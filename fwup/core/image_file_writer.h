// Writes an extracted image to a file and takes its ImageDigest in the same
// pass: the bytes are hashed as they are handed over, while still in cache.
#pragma once

#include "fwup/core/types.h"

#include <QFile>
#include <QString>

#include <memory>
#include <vector>

namespace fwup {

// A buffered writer whose every write, flush and close is checked. Once a
// step fails the writer stays failed and errorString() holds the system's
// reason (for a full disk "No space left on device"). The digest is that of
// every byte handed to write(), and is known only after finish() succeeded.
class ImageFileWriter
{
public:
    // Whole buffers go to the file in one system call each.
    static constexpr qint64 BUFFER_SIZE = 65536;

    explicit ImageFileWriter(const QString& path);
    ~ImageFileWriter();
    ImageFileWriter(const ImageFileWriter&) = delete;
    ImageFileWriter& operator=(const ImageFileWriter&) = delete;

    // Creates or truncates the file.
    bool open();
    // Hands bytes over; they reach the file when the buffer is full (a write
    // of at least a whole buffer goes straight through).
    bool write(const char* data, qint64 size);
    // Writes what is buffered, flushes and closes; the digest is then known.
    bool finish();
    // Empties the file and closes it, so that no partial image stays behind.
    void discard();

    QString errorString() const;
    ImageDigest digest() const { return digest_; }

private:
    class Hash;

    bool writeThrough(const char* data, qint64 size);
    bool fail();

    QFile file_;
    QString error_; // the reason of the first failure, kept past discard()
    std::unique_ptr<Hash> hash_;
    std::vector<char> buffer_;
    qint64 buffered_ = 0;
    qint64 total_ = 0;
    bool failed_ = false;
    ImageDigest digest_;
};

} // namespace fwup
