// The detector records file: lookup by serial number and in-place updates.
#include "fwup/zenthra/detector_records.h"

#include <QByteArray>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <sys/resource.h>
#include <sys/stat.h>
#ifdef Q_OS_LINUX
#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

using fwup::find_detector_name_by_serial_number;
using fwup::update_detector_serial_number_and_name;

namespace {

#ifdef Q_OS_LINUX
// While alive, the calling thread works without the capabilities that let a privileged test
// run ignore file permissions, so a read-only folder refuses new files as it does for a user.
class WithoutPermissionOverrides
{
public:
    // Reads the thread's capabilities, clears three of them in a copy and installs the copy. If
    // either system call fails, m_changed stays false and the thread keeps its rights, so the
    // tests probe the real effect before they rely on it.
    WithoutPermissionOverrides()
    {
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        if (syscall(SYS_capget, &header, m_saved) != 0)
            return;
        // Version 3 of the interface passes 64 capability bits as two 32-bit elements, so a single
        // struct would be too small for the call.
        __user_cap_data_struct reduced[2];
        std::memcpy(reduced, m_saved, sizeof reduced);
        // All three capability numbers are below 32, so their bits lie in element 0. Only the
        // effective set is reduced; the permitted set keeps them, which is what allows the
        // destructor to raise them again.
        reduced[0].effective &=
            ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH) | (1u << CAP_FOWNER));
        m_changed = syscall(SYS_capset, &header, reduced) == 0;
    }
    ~WithoutPermissionOverrides()
    {
        if (!m_changed)
            return;
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        syscall(SYS_capset, &header, m_saved);
    }
    // A copy would restore the saved capabilities a second time, possibly while another instance
    // still needs them lowered.
    WithoutPermissionOverrides(const WithoutPermissionOverrides&) = delete;
    WithoutPermissionOverrides& operator=(const WithoutPermissionOverrides&) = delete;

private:
    __user_cap_data_struct m_saved[2]{};
    bool m_changed = false;
};
#endif

// Each test gets a fixture of its own, and with it a fresh temporary folder, so no records carry
// over from one test to the next.
class DetectorRecordsTest : public ::testing::Test
{
protected:
    QTemporaryDir dir;
    QString path() const { return dir.filePath(QStringLiteral("zenthra_index.json")); }

    // A failed ASSERT leaves only this helper, not the calling test. The file is closed on return,
    // so the bytes are on hand for the code that opens it next.
    void writeRaw(const QByteArray& bytes)
    {
        QFile file(path());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
    }
    // A missing or unreadable file gives empty bytes; readArray() then reports a failure, because
    // empty input does not parse to an array.
    QByteArray readRaw() const
    {
        QFile file(path());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    QJsonArray readArray() const
    {
        const QJsonDocument document = QJsonDocument::fromJson(readRaw());
        EXPECT_TRUE(document.isArray());
        return document.array();
    }
    // Takes the type before the code, whereas the update function takes the code before the type.
    // Comparing two such objects does not depend on the order of their keys.
    static QJsonObject record(const QString& serial, const QString& type, const QString& uvc)
    {
        return QJsonObject{
            {"serialNumber", serial}, {"detectorType", type}, {"userVerificationCode", uvc}};
    }
};

TEST_F(DetectorRecordsTest, MissingFileReadsEmptyAndFirstUpdateCreatesOneRecord)
{
    EXPECT_TRUE(find_detector_name_by_serial_number(path(), "00ab").isEmpty());
    // The lookup must not create the file as a side effect.
    EXPECT_FALSE(QFileInfo::exists(path()));

    update_detector_serial_number_and_name(path(), "00ab", "123456", "zenthrapro");

    const QJsonArray records = readArray();
    ASSERT_EQ(records.size(), 1);
    EXPECT_EQ(records.at(0).toObject(), record("00ab", "zenthrapro", "123456"));
    EXPECT_EQ(find_detector_name_by_serial_number(path(), "00ab"), "zenthrapro");
    // Indented form, as the JSON writer produces it by default.
    EXPECT_EQ(readRaw(), QJsonDocument(records).toJson(QJsonDocument::Indented));
}

TEST_F(DetectorRecordsTest, UpdateOfKnownSerialChangesItInPlaceAndKeepsOtherContent)
{
    QJsonObject first = record("aa", "zenthramax", "1");
    first.insert("note", "kept");
    // The bare number is no record at all; it must survive the rewrite and keep its position
    // between the two records.
    const QJsonArray initial{first, QJsonValue(42), record("bb", "zenthrapro", "2")};
    writeRaw(QJsonDocument(initial).toJson());

    update_detector_serial_number_and_name(path(), "aa", "77", "speculativeZenthraPro");

    const QJsonArray records = readArray();
    ASSERT_EQ(records.size(), 3);
    QJsonObject expected = record("aa", "speculativeZenthraPro", "77");
    expected.insert("note", "kept");
    EXPECT_EQ(records.at(0).toObject(), expected);
    EXPECT_EQ(records.at(1), QJsonValue(42));
    EXPECT_EQ(records.at(2).toObject(), record("bb", "zenthrapro", "2"));

    // An unknown serial number is appended: three elements become four, and the new record stands
    // at index 3.
    update_detector_serial_number_and_name(path(), "cc", "3", "zenthramax");
    EXPECT_EQ(readArray().size(), 4);
    EXPECT_EQ(readArray().at(3).toObject(), record("cc", "zenthramax", "3"));
}

TEST_F(DetectorRecordsTest, RecordThatAlreadySaysTheSameIsNotWrittenAgain)
{
    // Compact, as no save of this program writes it: a rewrite would show.
    const QByteArray compact =
        QJsonDocument(QJsonArray{record("aa", "zenthramax", "1")}).toJson(QJsonDocument::Compact);
    writeRaw(compact);
    update_detector_serial_number_and_name(path(), "aa", "1", "zenthramax");
    EXPECT_EQ(readRaw(), compact);

    // Another code or model is written.
    update_detector_serial_number_and_name(path(), "aa", "2", "zenthramax");
    EXPECT_EQ(readArray().at(0).toObject(), record("aa", "zenthramax", "2"));
    update_detector_serial_number_and_name(path(), "aa", "2", "zenthrapro");
    EXPECT_EQ(readArray().at(0).toObject(), record("aa", "zenthrapro", "2"));
}

TEST_F(DetectorRecordsTest, DuplicateSerialNumbersUseTheFirstRecord)
{
    writeRaw(
        QJsonDocument(QJsonArray{record("aa", "zenthramax", "1"), record("aa", "zenthrapro", "2")})
            .toJson());
    // Both lookup and update must settle on the first match; otherwise an update could change a
    // record that later lookups never return.
    EXPECT_EQ(find_detector_name_by_serial_number(path(), "aa"), "zenthramax");

    update_detector_serial_number_and_name(path(), "aa", "9", "zenthrapro");
    const QJsonArray records = readArray();
    ASSERT_EQ(records.size(), 2);
    EXPECT_EQ(records.at(0).toObject(), record("aa", "zenthrapro", "9"));
    EXPECT_EQ(records.at(1).toObject(), record("aa", "zenthrapro", "2"));
}

TEST_F(DetectorRecordsTest, LookupIsExactAndSkipsMalformedElements)
{
    // The serial is the number 5, not the text "5". If the lookup converted values to text, the
    // last case below would wrongly find this record.
    QJsonObject numericSerial{{"serialNumber", 5}, {"detectorType", "zenthramax"}};
    QJsonObject noType{{"serialNumber", "dd"}};
    // The good record comes last, so it is found only if the three malformed elements before it
    // are skipped rather than ending the search.
    writeRaw(
        QJsonDocument(QJsonArray{"text", numericSerial, noType, record("AbC", "zenthramax", "1")})
            .toJson());

    struct Case
    {
        const char* serial;
        const char* expected;
    };
    const Case cases[] = {
        {"AbC", "zenthramax"}, // exact match
        {"abc", ""},           // letter case differs: another detector
        {"dd", ""},            // record without a type
        {"5", ""},             // a number is not a matching text
    };
    for (const Case& c : cases)
        EXPECT_EQ(find_detector_name_by_serial_number(path(), c.serial), QString(c.expected))
            << c.serial;
}

TEST_F(DetectorRecordsTest, TopLevelObjectOrGarbageIsReplacedByOneRecord)
{
    const QByteArray inputs[] = {
        QByteArray(R"({"serialNumber": "aa", "detectorType": "zenthrapro"})"),
        QByteArray("not json at all"),
        QByteArray(),
    };
    for (const QByteArray& input : inputs) {
        writeRaw(input);
        // The first input does hold serial "aa" with a type, but as a top-level object instead of
        // an array element, so the lookup must come back empty for it as well.
        EXPECT_TRUE(find_detector_name_by_serial_number(path(), "aa").isEmpty())
            << input.constData();
        update_detector_serial_number_and_name(path(), "bb", "5", "zenthramax");
        const QJsonArray records = readArray();
        ASSERT_EQ(records.size(), 1) << input.constData();
        EXPECT_EQ(records.at(0).toObject(), record("bb", "zenthramax", "5"));
    }
}

// Records that do not parse are kept beside the new file for a person to look at.
TEST_F(DetectorRecordsTest, DamagedFileIsMovedAsideBeforeANewOneIsWritten)
{
    // The third input is an array that is never closed: its one record is complete, yet the text
    // as a whole does not parse.
    const QByteArray inputs[] = {
        QByteArray(R"({"serialNumber": "aa", "detectorType": "zenthrapro"})"),
        QByteArray("not json at all"),
        QByteArray(R"([{"serialNumber": "aa", "detectorType": "zenthrapro"})"),
    };
    // Anchored at both ends, so the whole file name must fit: eight digits, T, six digits and Z,
    // with an optional "-number" after them.
    const QRegularExpression damagedName(
        QStringLiteral("\\Azenthra_index\\.json\\.damaged-\\d{8}T\\d{6}Z(-\\d+)?\\z"));
    QDir folder(dir.path());
    for (const QByteArray& input : inputs) {
        SCOPED_TRACE(input.constData());
        // Clears what the previous input left behind, so that exactly two files are expected after
        // each update.
        for (const QString& name : folder.entryList(QDir::Files))
            ASSERT_TRUE(folder.remove(name));
        writeRaw(input);
        update_detector_serial_number_and_name(path(), "bb", "5", "zenthramax");

        // Sorted by name, the plain file name comes first because it is a prefix of the damaged
        // one.
        const QStringList files = folder.entryList(QDir::Files, QDir::Name);
        ASSERT_EQ(files.size(), 2) << files.join(' ').toStdString();
        EXPECT_EQ(files.at(0), QStringLiteral("zenthra_index.json"));
        EXPECT_TRUE(damagedName.match(files.at(1)).hasMatch()) << files.at(1).toStdString();
        QFile damaged(folder.filePath(files.at(1)));
        ASSERT_TRUE(damaged.open(QIODevice::ReadOnly));
        // The old bytes must be moved aside unchanged, not parsed and written out again.
        EXPECT_EQ(damaged.readAll(), input);
        EXPECT_EQ(readArray().size(), 1);
    }
    // The stamp is the time in UTC.
    const QString stamp = folder.entryList(QDir::Files, QDir::Name).at(1).mid(27, 16);
    // "zenthra_index.json" has 18 characters and ".damaged-" has 9, so the stamp starts at 27; 8
    // digits, T, 6 digits and Z make its length 16. The quoted Z is matched as a plain letter and
    // sets no time zone.
    QDateTime when = QDateTime::fromString(stamp, QStringLiteral("yyyyMMdd'T'HHmmss'Z'"));
    // Relabels the parsed digits as UTC without shifting them. Without this they would count as
    // local time, and the difference below would be off by the zone's offset.
    when.setTimeSpec(Qt::UTC);
    // Two minutes of slack cover a slow run, while a stamp in local time would miss by far more in
    // zones away from UTC.
    EXPECT_LE(std::llabs(when.secsTo(QDateTime::currentDateTimeUtc())), 120) << stamp.toStdString();
}

TEST_F(DetectorRecordsTest, RecordsAreTheUsersAloneWhateverTheUmask)
{
    // With a zero mask the system strips no permission bits from new files, so the 0600 below has
    // to come from the code that writes them. The two updates cover both creating the file and
    // rewriting it.
    const mode_t old = umask(0);
    update_detector_serial_number_and_name(path(), "aa", "1", "zenthrapro");
    update_detector_serial_number_and_name(path(), "bb", "2", "zenthramax");
    // The mask belongs to the whole process, so it is put back before the ASSERT below, which
    // could leave the test early.
    umask(old);
    // The keyword struct is required, because stat also names the function called below.
    struct stat status
    {
    };
    ASSERT_EQ(stat(QFile::encodeName(path()).constData(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);
}

TEST_F(DetectorRecordsTest, ContentEndsAtTheFirstZeroByteAndIsLatin1)
{
    // The accented letter is written as the two bytes C3 A9. They are then replaced by the single
    // byte E9, which is not valid UTF-8 in this place, so the record is found only if the content
    // is read as Latin-1.
    QByteArray bytes =
        QJsonDocument(QJsonArray{record(QString::fromLatin1("s\xe9rie"), "zenthramax", "1")})
            .toJson();
    // The writer produced UTF-8; store the serial as a Latin-1 byte instead.
    bytes.replace(QByteArray("s\xc3\xa9rie"), QByteArray("s\xe9rie"));
    // Text after the zero byte would make the document unparsable, so a successful lookup shows
    // that reading stopped there.
    bytes.append('\0');
    bytes.append("trailing garbage");
    writeRaw(bytes);
    EXPECT_EQ(find_detector_name_by_serial_number(path(), QString::fromLatin1("s\xe9rie")),
              "zenthramax");

    update_detector_serial_number_and_name(path(), "bb", "2", "zenthrapro");
    // readArray() parses the complete file as it stands, so two records mean that the old one was
    // kept and that the zero byte and the text after it are gone.
    EXPECT_EQ(readArray().size(), 2);
}

TEST_F(DetectorRecordsTest, FailedWriteKeepsTheExistingRecords)
{
    update_detector_serial_number_and_name(path(), "aa", "1", "zenthrapro");
    const QByteArray before = readRaw();

    // A file-size limit just above the current file makes the rewrite fail
    // part-way, as a full disk would; the records already kept must survive.
    struct rlimit old
    {
    };
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    // By default SIGXFSZ ends the process when a write crosses the limit. Ignored, it lets the
    // write fail with an error that the update can handle.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit tight = old;
    // Eight bytes more than the present size is too little for a second record, whose serial
    // number alone is longer than that. Only the soft limit is lowered, so it can be raised again
    // without privileges.
    tight.rlim_cur = static_cast<rlim_t>(before.size() + 8);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &tight), 0);
    update_detector_serial_number_and_name(path(), "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb", "2",
                                           "zenthramax");
    // Limit and signal handler apply to the whole process, so both are restored before anything
    // else is checked or written.
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);

    EXPECT_EQ(readRaw(), before);
    EXPECT_EQ(find_detector_name_by_serial_number(path(), "aa"), "zenthrapro");
    // The failed save must leave no partial temporary file, and must not have moved the good
    // records aside.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{"zenthra_index.json"});
}

// A records file that is a link to some other JSON array is neither read nor
// rewritten: the link goes aside, the file it names stays as it was, and the
// records start afresh.
TEST_F(DetectorRecordsTest, LinkInPlaceOfTheRecordsIsMovedAsideNotFollowed)
{
    // Lies outside the records folder, so the listing at the end sees only what happened beside
    // the link.
    QTemporaryDir elsewhere;
    const QString target = elsewhere.filePath(QStringLiteral("other.json"));
    const QByteArray other =
        QJsonDocument(QJsonArray{record("aa", "zenthrapro", "1")}).toJson(QJsonDocument::Indented);
    {
        QFile file(target);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(other);
    }
    // Group and others may read the target. If the update followed the link and applied its
    // owner-only mode, the permission check below would show it.
    ASSERT_TRUE(QFile::setPermissions(target, QFile::ReadOwner | QFile::WriteOwner |
                                                  QFile::ReadGroup | QFile::ReadOther));
    const QFile::Permissions targetPermissions = QFile::permissions(target);

    ASSERT_TRUE(QFile::link(target, path()));
    // The target does hold a record for "aa", so an empty answer proves that the link was not
    // followed.
    EXPECT_TRUE(find_detector_name_by_serial_number(path(), "aa").isEmpty());
    // Creating a link fails where the name is already taken, so success here shows that the lookup
    // itself has moved the first link aside.
    ASSERT_TRUE(QFile::link(target, path()));
    update_detector_serial_number_and_name(path(), "bb", "2", "zenthramax");

    QFile file(target);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), other);
    EXPECT_EQ(QFile::permissions(target), targetPermissions);
    EXPECT_FALSE(QFileInfo(path()).isSymLink());
    EXPECT_EQ(readArray(), (QJsonArray{record("bb", "zenthramax", "2")}));
    // Two entries: one link moved by the lookup, the other by the update. Both must survive, so
    // their names have to differ even within the same second.
    EXPECT_EQ(
        QDir(dir.path())
            .entryList({QStringLiteral("zenthra_index.json.damaged-*")}, QDir::Files | QDir::System)
            .size(),
        2);
}

#ifdef Q_OS_LINUX
TEST_F(DetectorRecordsTest, ReadOnlyFolderWithWritableFileIsRewrittenInPlace)
{
    // Creates the file while the folder is still writable; afterwards only its content can be
    // changed, not the list of names in the folder.
    update_detector_serial_number_and_name(path(), "aa", "1", "zenthrapro");
    const QFile::Permissions folderPermissions = QFile::permissions(dir.path());
    ASSERT_TRUE(QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::ExeOwner |
                                                      QFile::ReadUser | QFile::ExeUser));
    bool refusesNewFiles = false;
    {
        WithoutPermissionOverrides asUser;
        // Tries to create a file to learn whether the folder really refuses one. Where it does
        // not, the update is left out and the test is skipped, since it would prove nothing about
        // writing in place.
        refusesNewFiles = !QFile(dir.filePath(QStringLiteral("probe"))).open(QIODevice::WriteOnly);
        if (refusesNewFiles)
            update_detector_serial_number_and_name(path(), "bb", "2", "zenthramax");
    }
    // Restored before any check can end the test, because the temporary folder cannot be emptied
    // while it is read-only.
    QFile::setPermissions(dir.path(), folderPermissions);
    if (!refusesNewFiles)
        GTEST_SKIP() << "the folder still takes new files (permissions not enforced)";

    // Both records are kept, and no other file was made.
    EXPECT_EQ(find_detector_name_by_serial_number(path(), "bb"), "zenthramax");
    EXPECT_EQ(find_detector_name_by_serial_number(path(), "aa"), "zenthrapro");
    // Neither the probe nor a temporary file may be left in the folder.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{"zenthra_index.json"});
}
#endif

TEST_F(DetectorRecordsTest, UnreadableFileReadsEmpty)
{
    update_detector_serial_number_and_name(path(), "aa", "1", "zenthrapro");
    ASSERT_TRUE(QFile::setPermissions(path(), QFile::WriteOwner));
#ifdef Q_OS_LINUX
    // Lives until the end of the test, so the probe and the lookup both run with the reduced
    // rights.
    WithoutPermissionOverrides asUser;
#endif
    // If the file still opens, its permissions are not enforced and an empty answer cannot be
    // expected.
    const bool privileged = QFile(path()).open(QIODevice::ReadOnly);
    if (privileged)
        GTEST_SKIP() << "running with privileges that ignore file permissions";
    EXPECT_TRUE(find_detector_name_by_serial_number(path(), "aa").isEmpty());
}

// A process killed while saving leaves a temporary file named after the
// records file plus "." and six letters; the next save removes such files and
// no others.
TEST_F(DetectorRecordsTest, UpdateRemovesLeftoversOfInterruptedSavesOnly)
{
    update_detector_serial_number_and_name(path(), "aa", "1", "zenthrapro");
    // The names to keep each miss the pattern in one way: seven letters, only three letters, an X
    // where the dot belongs, and another base name. The X catches a pattern in which the dot
    // stands for any character.
    const struct
    {
        QString name;
        bool leftover;
    } files[] = {
        {QStringLiteral("zenthra_index.json.AbCdEf"), true},
        {QStringLiteral("zenthra_index.json.qWeRtY"), true},
        {QStringLiteral("zenthra_index.json.AbCdEfG"), false},
        {QStringLiteral("zenthra_index.json.bak"), false},
        {QStringLiteral("zenthra_indexXjson.AbCdEf"), false},
        {QStringLiteral("log_0.AbCdEf"), false},
    };
    for (const auto& file : files) {
        QFile f(dir.filePath(file.name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("[");
    }

    update_detector_serial_number_and_name(path(), "bb", "2", "zenthramax");

    // Existence and leftover must be opposites: a leftover has to be gone, and each other file has
    // to be still there.
    for (const auto& file : files)
        EXPECT_NE(QFileInfo::exists(dir.filePath(file.name)), file.leftover)
            << file.name.toStdString();
    EXPECT_EQ(find_detector_name_by_serial_number(path(), "aa"), "zenthrapro");
    EXPECT_EQ(find_detector_name_by_serial_number(path(), "bb"), "zenthramax");
}

} // namespace
