// The extracted image reaches the installer only through this writer: what it
// writes and the digest it reports must be the bytes handed to it, however
// they were split, and an output that cannot take them all must fail with
// the system's reason.
#include "fwup/core/image_file_writer.h"
#include "support/file_size_limit.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <optional>
#include <vector>

using fwup::ImageFileWriter;

namespace {

// Taken from the writer itself, so the sizes below stay at the edges of its buffer if that size is
// changed.
constexpr qint64 BUFFER = ImageFileWriter::BUFFER_SIZE;

// Test bytes that show lost, repeated or shifted blocks. The term i * 131 alone would repeat every
// 256 bytes; i / 251 moves it on, so byte 0 is 0 but byte 256 is 1.
QByteArray pattern(qint64 size)
{
    QByteArray bytes(int(size), Qt::Uninitialized);
    for (int i = 0; i < bytes.size(); ++i)
        bytes[i] = char((i * 131 + i / 251) & 0xFF);
    return bytes;
}

// A file that cannot be opened reads as empty here.
QByteArray read_all(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Writes `data` in pieces of the given sizes, the last one repeated to the end.
bool write_in_pieces(ImageFileWriter& writer, const QByteArray& data,
                     const std::vector<qint64>& pieces)
{
    qint64 done = 0;
    // Runs until all bytes are out, so empty data causes no write() at all. The list must not be
    // empty, and its last piece must be above 0, or `done` would stop moving; {0, 50} works
    // because the 0 is used only once.
    for (size_t i = 0; done < data.size(); ++i) {
        // The piece is cut to what is left. For 3 * BUFFER + 5 bytes in {5, 2 * BUFFER}, the
        // writes are 5, 2 * BUFFER and then BUFFER.
        const qint64 piece = std::min(pieces[std::min(i, pieces.size() - 1)], data.size() - done);
        if (!writer.write(data.constData() + done, piece))
            return false;
        done += piece;
    }
    return true;
}

} // namespace

TEST(ImageFileWriter, WritesAndDigestsEveryByteHoweverTheyAreSplit)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const struct
    {
        const char* name;
        qint64 size;
        std::vector<qint64> pieces;
    } cases[] = {
        {"nothing", 0, {1}},
        {"one byte", 1, {1}},
        {"small pieces across several buffers", 3 * BUFFER + 17, {1000}},
        {"exactly one buffer in small pieces", BUFFER, {4096}},
        {"whole buffers, straight through", 4 * BUFFER, {BUFFER}},
        {"large pieces after a small one", 3 * BUFFER + 5, {5, 2 * BUFFER}},
        {"pieces that straddle buffers", 900 * 1000, {BUFFER - 1, BUFFER + 1, 7}},
        {"empty pieces in between", 100, {0, 50}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray data = pattern(c.size);
        const QString path = dir.filePath(QString::fromLatin1(c.name));
        ImageFileWriter writer(path);
        ASSERT_TRUE(writer.open());
        EXPECT_FALSE(writer.digest().isKnown()) << "known before finish()";
        ASSERT_TRUE(write_in_pieces(writer, data, c.pieces));
        // finish() has to come before the file and the digest are looked at: small pieces may
        // still sit in the buffer, and the digest is unknown until then.
        ASSERT_TRUE(writer.finish());
        EXPECT_EQ(read_all(path), data);
        EXPECT_EQ(writer.digest().size, c.size);
        // The expected digest is taken from the source bytes in one go, so it does not depend on
        // how the writer split them.
        EXPECT_EQ(writer.digest().sha256,
                  QCryptographicHash::hash(data, QCryptographicHash::Sha256));
    }
}

TEST(ImageFileWriter, OpeningTruncatesAnOldFile)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("old.bin"));
    {
        QFile old(path);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        // Longer than the new content: without truncation, 4997 old bytes would follow "abc".
        old.write(pattern(5000));
    }
    ImageFileWriter writer(path);
    ASSERT_TRUE(writer.open());
    ASSERT_TRUE(writer.write("abc", 3));
    ASSERT_TRUE(writer.finish());
    EXPECT_EQ(read_all(path), QByteArray("abc"));
}

// Whether the disk fills while whole buffers go out or only when the last
// bytes are flushed, the writer fails with the system's reason, reports no
// digest, stays failed, and discard() leaves no partial image.
TEST(ImageFileWriter, FailsWithTheSystemsReasonWhenTheOutputCannotTakeEverything)
{
    QTemporaryDir dir;
    const QString limited = dir.filePath(QStringLiteral("limited.bin"));
    const struct
    {
        const char* name;
        QString path;
        qint64 size;
        qint64 piece;
        // BUFFER + 300 lets the first buffer through and stops the file inside the second, so a
        // partial image is really there for discard() to deal with.
        rlim_t fileSizeLimit; // 0: none
        const char* error;
    } cases[] = {
        {"full disk, whole buffers", QStringLiteral("/dev/full"), 3 * BUFFER, BUFFER, 0,
         "No space left on device"},
        {"full disk, found at the final flush", QStringLiteral("/dev/full"), 100, 10, 0,
         "No space left on device"},
        {"space for part of the image", limited, 3 * BUFFER, 1000, BUFFER + 300, "File too large"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Held in an optional so that only the row that asks for a limit gets one, and so that it
        // can be lifted before the checks.
        std::optional<uutest::FileSizeLimit> limit;
        if (c.fileSizeLimit)
            limit.emplace(c.fileSizeLimit);

        ImageFileWriter writer(c.path);
        const bool opened = writer.open();
        // Each step runs only if the one before succeeded, so `finished` is false wherever the
        // failure shows, in a write or in the final flush.
        const bool written = opened && write_in_pieces(writer, pattern(c.size), {c.piece});
        const bool finished = written && writer.finish();
        // One more byte after the failure must be refused too; otherwise a caller that missed the
        // first error could go on with a file that has a gap.
        const bool writtenAfterwards = writer.write("x", 1);
        // Read before discard() and again after it, as cleaning up must not wipe the reason.
        const QString error = writer.errorString();
        writer.discard();
        // Lifted before the checks, so that the limit cannot hit anything the test program itself
        // writes while reporting.
        limit.reset();

        EXPECT_TRUE(opened);
        EXPECT_FALSE(finished);
        EXPECT_FALSE(writtenAfterwards);
        EXPECT_EQ(error, QLatin1String(c.error));
        EXPECT_FALSE(writer.digest().isKnown());
        EXPECT_EQ(writer.errorString(), QLatin1String(c.error)) << "lost by discard()";
    }
    // The size is 0 for an empty file and for one that does not exist, so this asks only that no
    // image bytes are left.
    EXPECT_EQ(QFileInfo(limited).size(), 0);
}

TEST(ImageFileWriter, AFileThatCannotBeCreatedFailsAtOpen)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("no/such/folder/o.bin"));
    ImageFileWriter writer(path);
    EXPECT_FALSE(writer.open());
    EXPECT_FALSE(writer.errorString().isEmpty());
    // After a failed open() the writer may still be called: write() and finish() just return
    // false.
    EXPECT_FALSE(writer.write("x", 1));
    EXPECT_FALSE(writer.finish());
    EXPECT_FALSE(QFile::exists(path));
}
