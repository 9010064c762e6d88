#include "fwup/core/image_file_writer.h"

#include <QCryptographicHash>

#include <openssl/evp.h>

#include <algorithm>
#include <cstring>
#include <optional>

namespace fwup {

// SHA-256 through libcrypto, which uses the processor's SHA instructions
// where there are some: several times faster than Qt's portable code, and
// the image is hashed while the keystream's digests already bound the pass.
// Qt's code serves when libcrypto cannot set up the hash.
class ImageFileWriter::Hash
{
public:
    Hash() : context_(EVP_MD_CTX_new())
    {
        if (!context_ || EVP_DigestInit_ex(context_, EVP_sha256(), nullptr) != 1)
            portable_.emplace(QCryptographicHash::Sha256);
    }
    ~Hash() { EVP_MD_CTX_free(context_); }
    Hash(const Hash&) = delete;
    Hash& operator=(const Hash&) = delete;

    void add(const char* data, qint64 size)
    {
        if (portable_) {
            portable_->addData(data, int(size));
            return;
        }
        // An update that fails leaves no digest: the image then matches nothing.
        if (!failed_ && EVP_DigestUpdate(context_, data, size_t(size)) != 1)
            failed_ = true;
    }

    QByteArray result()
    {
        if (portable_)
            return portable_->result();
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        if (failed_ || EVP_DigestFinal_ex(context_, digest, &length) != 1)
            return QByteArray();
        return QByteArray(reinterpret_cast<const char*>(digest), int(length));
    }

private:
    EVP_MD_CTX* context_;
    std::optional<QCryptographicHash> portable_;
    bool failed_ = false;
};

ImageFileWriter::ImageFileWriter(const QString& path) : file_(path) {}

ImageFileWriter::~ImageFileWriter() = default;

bool ImageFileWriter::open()
{
    // Unbuffered: the writer buffers itself, and a failing write is seen at
    // that write, not at a later flush.
    if (!file_.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered))
        return fail();
    hash_ = std::make_unique<Hash>();
    buffered_ = 0;
    total_ = 0;
    digest_ = {};
    return true;
}

bool ImageFileWriter::write(const char* data, qint64 size)
{
    if (failed_ || !file_.isOpen())
        return false;
    if (size <= 0)
        return true;
    hash_->add(data, size);
    total_ += size;
    if (buffered_ == 0 && size >= BUFFER_SIZE)
        return writeThrough(data, size);
    // Made only for writes smaller than a buffer.
    buffer_.resize(size_t(BUFFER_SIZE));
    while (size > 0) {
        const qint64 count = std::min(size, BUFFER_SIZE - buffered_);
        std::memcpy(buffer_.data() + buffered_, data, size_t(count));
        buffered_ += count;
        data += count;
        size -= count;
        if (buffered_ == BUFFER_SIZE) {
            buffered_ = 0;
            if (!writeThrough(buffer_.data(), BUFFER_SIZE))
                return false;
        }
    }
    return true;
}

bool ImageFileWriter::writeThrough(const char* data, qint64 size)
{
    // A short write (the disk filled up part way) is followed by one that
    // fails with the system's reason.
    for (qint64 done = 0; done < size;) {
        const qint64 written = file_.write(data + done, size - done);
        if (written <= 0)
            return fail();
        done += written;
    }
    return true;
}

bool ImageFileWriter::finish()
{
    if (failed_ || !file_.isOpen())
        return false;
    const qint64 rest = buffered_;
    buffered_ = 0;
    if (rest > 0 && !writeThrough(buffer_.data(), rest))
        return false;
    if (!file_.flush())
        return fail();
    file_.close();
    if (file_.error() != QFileDevice::NoError)
        return fail();
    digest_.size = total_;
    digest_.sha256 = hash_->result();
    return true;
}

void ImageFileWriter::discard()
{
    buffered_ = 0;
    if (file_.isOpen())
        file_.resize(0);
    file_.close();
}

QString ImageFileWriter::errorString() const
{
    return failed_ ? error_ : file_.errorString();
}

bool ImageFileWriter::fail()
{
    if (!failed_) {
        failed_ = true;
        error_ = file_.errorString();
    }
    return false;
}

} // namespace fwup
