// Stored files are replaced whole or not at all, and a symbolic link where
// one belongs is moved aside instead of followed.
#include "fwup/core/stored_files.h"
#include "support/file_size_limit.h"
#include "support/message_capture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

// The marker keeps a failed open apart from an empty file; the tests that expect empty content
// rely on it.
QByteArray read(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

// A failed ASSERT leaves only this helper: the failure is recorded, but the calling test goes on.
void write(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

// lstat() looks at a link itself and not at what it names. The mask drops the file type and keeps
// the permission bits with setuid, setgid and sticky; a missing path gives mode_t(-1), which
// equals no real mode.
mode_t mode_of(const QString& path)
{
    struct stat status;
    return ::lstat(QFile::encodeName(path).constData(), &status) == 0 ? status.st_mode & 07777
                                                                      : mode_t(-1);
}

bool is_link(const QString& path)
{
    return QFileInfo(path).isSymLink();
}

// What else the folder holds besides the names given.
QStringList others(const QString& folder, const QStringList& expected)
{
    // System is needed to list FIFOs and dangling links, Hidden to list temporary files whose
    // names start with a dot.
    QStringList names = QDir(folder).entryList(QDir::AllEntries | QDir::System | QDir::Hidden |
                                               QDir::NoDotAndDotDot);
    for (const QString& name : expected)
        names.removeAll(name);
    return names;
}

// The stored file's path lies in one folder and the target of the links in another, so listing the
// first shows exactly what the code under test left there.
class StoredFilesTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        ASSERT_TRUE(elsewhere.isValid());
        path = dir.filePath(QStringLiteral("kept.json"));
        target = elsewhere.filePath(QStringLiteral("precious.json"));
        write(target, "[\"someone else's\"]");
        // Set explicitly, so that the start does not depend on the umask and a change to 0600
        // through a link would be noticed.
        ASSERT_EQ(::chmod(QFile::encodeName(target).constData(), 0644), 0);
    }

    // The names in the folder that start with "kept.json.damaged-".
    QStringList setAside() const
    {
        return QDir(dir.path())
            .entryList({QStringLiteral("kept.json.damaged-*")}, QDir::AllEntries | QDir::System);
    }

    QTemporaryDir dir;
    QTemporaryDir elsewhere;
    QString path;
    QString target;
    // Collects the logged messages, so that the tests can count the warnings about links moved
    // aside.
    uutest::MessageCapture messages;
};

TEST_F(StoredFilesTest, SaveReplacesTheFileWholeAndPrivateWhateverTheUmask)
{
    write(path, "old");
    // With a umask of 0 nothing is masked out, so the 0600 below must come from save_file()
    // itself. The old mask is restored before the first ASSERT, which could leave the test early.
    const mode_t before = ::umask(0);
    QString reason;
    const bool saved = fwup::save_file(path, "new content", &reason);
    ::umask(before);
    ASSERT_TRUE(saved) << qPrintable(reason);
    EXPECT_EQ(read(path), QByteArray("new content"));
    EXPECT_EQ(mode_of(path), mode_t(0600));
    EXPECT_TRUE(others(dir.path(), {QStringLiteral("kept.json")}).isEmpty());
}

// A full disk shows in a write, or for a small file only in the flush that
// QSaveFile::commit() does not check: either way the old file stays, no
// temporary file is left, and the system says why.
TEST_F(StoredFilesTest, FailedWriteOrFlushLeavesTheOldFile)
{
    const struct
    {
        const char* name;
        int size;
    } cases[] = {
        {"buffered, fails in the flush", 200},
        {"larger than the buffer, fails in a write", 200000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write(path, "[\"the records before\"]");
        QString reason;
        // Starts as true, so that only the call can turn it to false.
        bool saved = true;
        {
            // The limit ends with this block, before the file is read back and before the next row
            // writes its starting content.
            uutest::FileSizeLimit full(64);
            saved = fwup::save_file(path, QByteArray(c.size, 'x'), &reason);
        }
        EXPECT_FALSE(saved);
        EXPECT_EQ(reason, QStringLiteral("File too large"));
        EXPECT_EQ(read(path), QByteArray("[\"the records before\"]"));
        EXPECT_TRUE(others(dir.path(), {QStringLiteral("kept.json")}).isEmpty());
    }
}

TEST_F(StoredFilesTest, AbandonedOrUnwritableSavesChangeNothing)
{
    write(path, "before");
    QString reason;
    // The producer gives up (a copy whose source changed meanwhile).
    EXPECT_FALSE(fwup::save_file_from(
        path,
        [](const fwup::SavePieceWriter& piece, QString* why) {
            // This piece was already handed over when the producer gives up, so it must be dropped
            // and not reach the stored file.
            piece("half of it");
            *why = QStringLiteral("the source changed");
            return false;
        },
        &reason));
    EXPECT_EQ(reason, QStringLiteral("the source changed"));
    EXPECT_EQ(read(path), QByteArray("before"));

    // A folder that takes no file.
    const QString missingFolder = dir.filePath(QStringLiteral("gone/kept.json"));
    // The folder "gone" is not created for the caller; the listing below would show it, just as it
    // would a leftover temporary file.
    EXPECT_FALSE(fwup::save_file(missingFolder, "x", &reason));
    EXPECT_FALSE(reason.isEmpty());
    EXPECT_TRUE(others(dir.path(), {QStringLiteral("kept.json")}).isEmpty());
}

TEST_F(StoredFilesTest, SaveMovesALinkAsideUnlessTheUserNamedIt)
{
    ASSERT_TRUE(QFile::link(target, path));
    ASSERT_TRUE(fwup::save_file(path, "[\"ours\"]"));
    EXPECT_EQ(read(target), QByteArray("[\"someone else's\"]"));
    EXPECT_FALSE(is_link(path));
    EXPECT_EQ(read(path), QByteArray("[\"ours\"]"));
    const QStringList aside = setAside();
    ASSERT_EQ(aside.size(), 1);
    // What was moved aside is the link itself and not a copy of what it points to, so its target
    // can still be found.
    EXPECT_TRUE(is_link(dir.filePath(aside.first())));
    EXPECT_EQ(messages.count(QtWarningMsg, "it is a symbolic link"), 1)
        << qPrintable(messages.joined());

    // A report the user saves through a link of theirs goes where the link points.
    const QString userLink = dir.filePath(QStringLiteral("report.txt"));
    ASSERT_TRUE(QFile::link(target, userLink));
    fwup::SaveOptions options;
    // Off by default, as the save above shows: there the link was moved aside and its target left
    // alone.
    options.followLink = true;
    ASSERT_TRUE(fwup::save_file(userLink, "report", nullptr, options));
    EXPECT_TRUE(is_link(userLink));
    EXPECT_EQ(read(target), QByteArray("report"));
}

// Opening a stored file never reaches through a link: reading finds no file,
// writing makes a new one, and the file the link names keeps its content
// and mode. Other things that are no file are refused and left alone.
TEST_F(StoredFilesTest, OpeningMovesLinksAsideAndRefusesOtherNonFiles)
{
    // The makers run later, once for each pair of kind and mode, because the folder is emptied
    // between rounds.
    const auto make_link = [this] { ASSERT_TRUE(QFile::link(target, path)); };
    const auto make_dangling_link = [this] {
        ASSERT_TRUE(QFile::link(dir.filePath(QStringLiteral("nowhere")), path));
    };
    const auto make_fifo = [this] {
        ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    };
    const auto make_folder = [this] {
        ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("kept.json")));
    };
    const struct
    {
        const char* name;
        // Creates the thing at `path`; the folder must be free of that name when it runs.
        std::function<void()> make;
        const char* why;
        bool movedAside;
    } kinds[] = {
        {"link", make_link, "a symbolic link", true},
        {"dangling link", make_dangling_link, "a symbolic link", true},
        {"FIFO", make_fifo, "a FIFO", false},
        {"folder", make_folder, "a folder", false},
    };
    const struct
    {
        const char* name;
        QIODevice::OpenMode mode;
    } modes[] = {
        {"read", QIODevice::ReadOnly},
        {"write", QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text},
        {"append", QIODevice::WriteOnly | QIODevice::Append},
    };
    for (const auto& kind : kinds) {
        for (const auto& m : modes) {
            SCOPED_TRACE(std::string(kind.name) + ", " + m.name);
            // Removes the folder itself with its content, hence the mkpath(). A link set aside in
            // the last round would otherwise spoil the count of setAside().
            QDir(dir.path()).removeRecursively();
            ASSERT_TRUE(QDir().mkpath(dir.path()));
            kind.make();
            // The warnings are counted exactly, so those of the round before must go.
            messages.clear();
            QFile file;
            QString reason;
            // Never blocks, not even on a FIFO without a writer or reader.
            const bool opened = fwup::open_stored_file(file, path, m.mode, &reason);
            const bool writing = m.mode & QIODevice::WriteOnly;
            // Of the 12 rounds 4 open a file: link and dangling link, each for write and append.
            // Reading fails for all kinds, as moving a link aside leaves nothing to read.
            EXPECT_EQ(opened, writing && kind.movedAside) << qPrintable(reason);
            if (opened) {
                EXPECT_EQ(file.write("line\n"), 5);
                file.close();
                EXPECT_EQ(read(path), QByteArray("line\n"));
                // The new file is private, although the mode asked for says nothing about
                // permissions.
                EXPECT_EQ(mode_of(path), mode_t(0600));
            } else {
                // Reading through a link gives a reason although the link was moved aside, so the
                // caller can tell this from a file that was never there.
                EXPECT_EQ(reason, path + QStringLiteral(" is ") + QLatin1String(kind.why));
                // exists() follows links and is false for a dangling one, so is_link() is asked as
                // well. After a refused read the link's place is empty, while a FIFO or folder is
                // still there.
                EXPECT_EQ(QFileInfo::exists(path) || is_link(path), !kind.movedAside);
            }
            EXPECT_EQ(setAside().size(), kind.movedAside ? 1 : 0);
            EXPECT_EQ(messages.count(QtWarningMsg, kind.why), kind.movedAside ? 1 : 0)
                << qPrintable(messages.joined());
            EXPECT_EQ(read(target), QByteArray("[\"someone else's\"]"));
            EXPECT_EQ(mode_of(target), mode_t(0644));
        }
    }
}

TEST_F(StoredFilesTest, RegularFilesOpenAsAsked)
{
    QFile file;
    QString reason;
    // False with an empty reason means that there is no file yet; a caller reports a problem only
    // when the reason is filled.
    EXPECT_FALSE(fwup::open_stored_file(file, path, QIODevice::ReadOnly, &reason));
    EXPECT_TRUE(reason.isEmpty()) << "a missing file is no problem";

    write(path, "old content");
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0644), 0);
    ASSERT_TRUE(fwup::open_stored_file(file, path, QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), QByteArray("old content"));
    file.close();

    ASSERT_TRUE(fwup::open_stored_file(file, path, QIODevice::WriteOnly | QIODevice::Append));
    file.write("+more");
    file.close();
    EXPECT_EQ(read(path), QByteArray("old content+more"));
    // The file was 0644 before; opening it through open_stored_file() has narrowed it to 0600
    // without touching its content.
    EXPECT_EQ(mode_of(path), mode_t(0600));

    ASSERT_TRUE(fwup::open_stored_file(file, path, QIODevice::WriteOnly | QIODevice::Truncate));
    file.close();
    // Nothing was written, so it is the open itself that emptied the file.
    EXPECT_EQ(read(path), QByteArray());
    EXPECT_TRUE(setAside().isEmpty());
}

TEST_F(StoredFilesTest, ReadingAndRestrictingDoNotFollowLinks)
{
    // Starts as true, so that the false below must have been set by the call.
    bool exists = true;
    EXPECT_EQ(fwup::read_stored_file(path, &exists), QByteArray());
    EXPECT_FALSE(exists);
    // Missing and empty files return the same bytes; only `exists` tells them apart.
    write(path, "");
    EXPECT_EQ(fwup::read_stored_file(path, &exists), QByteArray());
    EXPECT_TRUE(exists) << "an empty file is there";
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0664), 0);
    EXPECT_TRUE(fwup::restrict_stored_file(path));
    EXPECT_EQ(mode_of(path), mode_t(0600));

    QFile::remove(path);
    ASSERT_TRUE(QFile::link(target, path));
    // A reader that must change nothing refuses the link and leaves it.
    EXPECT_EQ(fwup::read_stored_file(path, &exists, false), QByteArray());
    EXPECT_FALSE(exists);
    EXPECT_TRUE(is_link(path));
    // Here the link is moved aside, and the result is false because no file is left to restrict. A
    // plain chmod() on the path would follow the link and change the target's mode.
    EXPECT_FALSE(fwup::restrict_stored_file(path));
    EXPECT_EQ(mode_of(target), mode_t(0644));
    EXPECT_FALSE(is_link(path));
    EXPECT_EQ(setAside().size(), 1);
}

} // namespace
