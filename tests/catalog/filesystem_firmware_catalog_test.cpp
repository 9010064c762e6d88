// The filesystem firmware catalog on real folders: copies, manifest format,
// clean-up at open, repair on add, and saving that never leaves a torn file.
#include "fwup/catalog/filesystem_firmware_catalog.h"
#include "support/fake_components.h"
#include "support/file_size_limit.h"
#include "support/message_capture.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <algorithm>

#include <memory>
#include <ostream>

#ifdef Q_OS_UNIX
#include <csignal>
#include <sys/resource.h>
#include <unistd.h>
#endif

using fwup::FilesystemFirmwareCatalog;
using fwup::FirmwareInfo;
using fwup::Version;
using uutest::MessageCapture;

// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the global
// namespace, where QString lives. Moved into the anonymous namespace below, it would no longer be
// found and failed comparisons would print the string in GoogleTest's generic form.
inline void PrintTo(const QString& text, std::ostream* os)
{
    *os << '"' << text.toStdString() << '"';
}

namespace {

// MD5 digests of the test contents, computed independently of the code under test.
const QString kMd5Abc = QStringLiteral("900150983cd24fb0d6963f7d28e17f72");   // "abc"
const QString kMd5Empty = QStringLiteral("d41d8cd98f00b204e9800998ecf8427e"); // ""
// Sorts before the digest of "abc" ('5' before '9'), which is why the sorted folder listings
// further down name this one first.
const QString kMd5Hello = QStringLiteral("5d41402abc4b2a76b9719d911017c592"); // "hello"

// An unopenable file and an empty one both give an empty array, so a test that cares about the
// difference has to check for existence as well.
QByteArray read_all(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Replaces whatever the file held. A short write counts as failure, so a test does not go on with
// a half-written input.
bool write_all(const QString& path, const QByteArray& content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           file.write(content) == content.size();
}

// GoogleTest builds a new fixture for each test, so each one works in its own temporary tree and
// no manifest or copy carries over from one to the next.
class CatalogTest : public ::testing::Test
{
protected:
    // The catalog folder is only named here, not created: both "data" and "catalog" are missing,
    // so opening a catalog has to create the nested path. The sources folder lies outside it,
    // which keeps the inputs out of the folder listings.
    void SetUp() override
    {
        ASSERT_TRUE(root.isValid());
        folder = QDir(root.filePath(QStringLiteral("data/catalog")));
        ASSERT_TRUE(QDir(root.path()).mkpath(QStringLiteral("sources")));
    }

    // Using the same name again overwrites the earlier source. EXPECT is used because the ASSERT
    // macros return without a value and so do not compile in a function that returns a string.
    QString source(const QString& name, const QByteArray& content)
    {
        const QString path = root.filePath(QStringLiteral("sources/") + name);
        EXPECT_TRUE(write_all(path, content));
        return path;
    }

    // Leaving out the pod version gives Version(), which matches a stored "0.0.0"; tests with
    // hand-written manifests rely on that to hit an existing entry. The default internal path is a
    // recognisable value that shows whether an entry came from an add.
    static FirmwareInfo info(const QString& path, fwup::DetectorType type, uint16_t hw,
                             Version detector, Version pod = {},
                             const QString& internal = QStringLiteral("QXBv3::1"))
    {
        FirmwareInfo f;
        f.filePath = path;
        f.detectorType = type;
        f.hardwareVersion = hw;
        f.detectorVersion = detector;
        f.podVersion = pod;
        f.internalPath = internal;
        return f;
    }

    QString manifestPath() const
    {
        return folder.filePath(QStringLiteral("firmware_file_catalog.json"));
    }
    QByteArray manifestText() const { return read_all(manifestPath()); }
    // Reads the disk on each call, so it shows what was saved and not what an open catalog holds
    // in memory. Text that does not parse gives an empty object, and a missing key then reads as
    // an empty array.
    QJsonObject manifest() const { return QJsonDocument::fromJson(manifestText()).object(); }
    // Creates the folder first, since tests call this before any catalog has been opened. A
    // failing ASSERT in here leaves only this helper, not the calling test.
    void writeManifest(const QByteArray& text)
    {
        ASSERT_TRUE(folder.mkpath(QStringLiteral(".")));
        ASSERT_TRUE(write_all(manifestPath(), text));
    }
    // Hidden and system entries are included so that stray temporary files cannot go unnoticed.
    // Sorting by name lets tests compare the whole list with a fixed one.
    QStringList folderFiles() const
    {
        return folder.entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
    }

    // Removes the whole tree when the fixture is destroyed. Catalogs are locals of the test
    // bodies, so a save made by their destructors still finds the folder in place.
    QTemporaryDir root;
    QDir folder;
};

// Follows one firmware all the way round: added, copied, written to the manifest, then read back
// by a second catalog that knows only what is on disk.
TEST_F(CatalogTest, AddCopiesByDigestAndWritesTheManifestInQtIndentedForm)
{
    MessageCapture log;
    {
        FilesystemFirmwareCatalog catalog(folder);
        // The constructor alone has to create the folder, parents included, before anything is
        // added.
        EXPECT_TRUE(folder.exists());
        // 0x0203 is 2 * 256 + 3 = 515, the decimal number expected in the manifest and in the log
        // line.
        ASSERT_TRUE(
            catalog.addOrUpdateFirmware(info(source("fw.qxb", "abc"), fwup::ZENTHRAPRO, 0x0203,
                                             {2, 1, 12}, {1, 0, 3}, QStringLiteral("QXBv3::4"))));
        // Saved at once, not only at destruction.
        const QByteArray expected = "{\n"
                                    "    \"zenthrapro\": [\n"
                                    "        {\n"
                                    "            \"detectorVersion\": \"2.1.12\",\n"
                                    "            \"firmwareMd5Checksum\": \"" +
                                    kMd5Abc.toLatin1() +
                                    "\",\n"
                                    "            \"hardwareVersion\": 515,\n"
                                    "            \"internalPath\": \"QXBv3::4\",\n"
                                    "            \"podVersion\": \"1.0.3\"\n"
                                    "        }\n"
                                    "    ]\n"
                                    "}\n";
        // Compared byte for byte while the catalog is still open, so indentation, key order and
        // the final newline are all part of the format being held fixed.
        EXPECT_EQ(manifestText(), expected);
    }
    // Checked after the catalog is destroyed: the copy belongs to the folder and outlives the
    // object that made it.
    EXPECT_EQ(read_all(folder.filePath(kMd5Abc)), QByteArray("abc"));
    EXPECT_EQ(folderFiles(), (QStringList{kMd5Abc, QStringLiteral("firmware_file_catalog.json")}));
    // A new key's first entry is found by the walk and reported as an update.
    EXPECT_EQ(
        log.count(
            QtDebugMsg,
            QStringLiteral(
                "Updating catalogue entry for zenthrapro - HW: 515, DetSw: 2.1.12, PodSw: 1.0.3")),
        1);

    // The manifest stores no file path, so the path returned below has to be put together from the
    // folder and the digest.
    FilesystemFirmwareCatalog reopened(folder);
    const auto found = reopened.firmwareForDetector(fwup::ZENTHRAPRO, 0x0203);
    ASSERT_EQ(found.size(), 1);
    EXPECT_EQ(found[0].filePath, folder.absoluteFilePath(kMd5Abc));
    EXPECT_EQ(found[0].detectorType, fwup::ZENTHRAPRO);
    EXPECT_EQ(found[0].detectorVersion, Version(2, 1, 12));
    EXPECT_EQ(found[0].podVersion, Version(1, 0, 3));
    EXPECT_EQ(found[0].hardwareVersion, 0x0203);
    EXPECT_EQ(found[0].internalPath, QStringLiteral("QXBv3::4"));
}

TEST_F(CatalogTest, DuplicateAddKeepsOneCopyAndOneEntry)
{
    FilesystemFirmwareCatalog catalog(folder);
    const FirmwareInfo firmware = info(source("fw.qxb", "abc"), fwup::ZENTHRAMAX, 7, {1, 2, 0});
    ASSERT_TRUE(catalog.addOrUpdateFirmware(firmware));
    // Capturing starts after the first add because that one also logs an update; started earlier,
    // the count below would be 2.
    MessageCapture log;
    ASSERT_TRUE(catalog.addOrUpdateFirmware(firmware));
    EXPECT_EQ(log.count(QStringLiteral("Updating catalogue entry for zenthramax")), 1);
    EXPECT_EQ(log.count(QStringLiteral("Appending")), 0);
    EXPECT_EQ(folderFiles(), (QStringList{kMd5Abc, QStringLiteral("firmware_file_catalog.json")}));
    // The manifest and the look-up are checked separately, since the first shows what was saved
    // and the second what the open catalog holds.
    EXPECT_EQ(manifest().value("zenthramax").toArray().size(), 1);
    EXPECT_EQ(catalog.firmwareForDetector(fwup::ZENTHRAMAX, 7).size(), 1);
}

// Detector, pod and hardware version are equal in both adds, so the second counts as the same
// firmware although content and internal path differ.
TEST_F(CatalogTest, SameVersionsWithNewContentReplaceTheEntryAndKeepTheOldCopy)
{
    FilesystemFirmwareCatalog catalog(folder);
    ASSERT_TRUE(catalog.addOrUpdateFirmware(
        info(source("old.qxb", "abc"), fwup::ZENTHRAPRO, 2, {1, 2, 0}, {}, "QXBv3::1")));
    ASSERT_TRUE(catalog.addOrUpdateFirmware(
        info(source("new.qxb", "hello"), fwup::ZENTHRAPRO, 2, {1, 2, 0}, {}, "QXBv3::2")));

    const QJsonArray entries = manifest().value("zenthrapro").toArray();
    ASSERT_EQ(entries.size(), 1);
    EXPECT_EQ(entries[0].toObject().value("firmwareMd5Checksum").toString(), kMd5Hello);
    EXPECT_EQ(entries[0].toObject().value("internalPath").toString(), QStringLiteral("QXBv3::2"));
    // No entry names the old copy any more, yet it stays: replacing an entry does not delete
    // files.
    EXPECT_TRUE(QFileInfo::exists(folder.filePath(kMd5Abc)));
    EXPECT_TRUE(QFileInfo::exists(folder.filePath(kMd5Hello)));
}

TEST_F(CatalogTest, EntriesAreIdentifiedByDetectorPodAndHardwareVersion)
{
    FilesystemFirmwareCatalog catalog(folder);
    const QString file = source("fw.qxb", "abc");
    MessageCapture log;
    // Each differs from the first in one part of the identity: all appended.
    ASSERT_TRUE(catalog.addOrUpdateFirmware(info(file, fwup::ZENTHRAPRO, 2, {1, 2, 0}, {0, 1, 0})));
    ASSERT_TRUE(catalog.addOrUpdateFirmware(info(file, fwup::ZENTHRAPRO, 2, {1, 3, 0}, {0, 1, 0})));
    ASSERT_TRUE(catalog.addOrUpdateFirmware(info(file, fwup::ZENTHRAPRO, 2, {1, 2, 0}, {0, 2, 0})));
    ASSERT_TRUE(catalog.addOrUpdateFirmware(info(file, fwup::ZENTHRAPRO, 3, {1, 2, 0}, {0, 1, 0})));
    EXPECT_EQ(
        log.count(QtDebugMsg, QStringLiteral("Appending catalogue entry for zenthrapro - HW: 2, "
                                             "DetSw: 1.3.0, PodSw: 0.1.0")),
        1);
    // Four adds but three appends, because the first one creates the key and is logged as an
    // update.
    EXPECT_EQ(log.count(QStringLiteral("Appending")), 3);
    // Another model's list is separate.
    ASSERT_TRUE(catalog.addOrUpdateFirmware(info(file, fwup::ZENTHRAMAX, 2, {1, 2, 0}, {0, 1, 0})));

    // Only the requested hardware version, in stored order.
    const auto hw2 = catalog.firmwareForDetector(fwup::ZENTHRAPRO, 2);
    // The adds with hardware version 2 were 1.2.0/0.1.0, 1.3.0/0.1.0 and 1.2.0/0.2.0, and they
    // come back in that order. The fourth, with hardware version 3, is filtered out.
    ASSERT_EQ(hw2.size(), 3);
    EXPECT_EQ(hw2[0].detectorVersion, Version(1, 2, 0));
    EXPECT_EQ(hw2[1].detectorVersion, Version(1, 3, 0));
    EXPECT_EQ(hw2[2].podVersion, Version(0, 2, 0));
    EXPECT_EQ(catalog.firmwareForDetector(fwup::ZENTHRAPRO, 3).size(), 1);
    EXPECT_TRUE(catalog.firmwareForDetector(fwup::ZENTHRAPRO, 4).isEmpty());
    EXPECT_EQ(catalog.firmwareForDetector(fwup::ZENTHRAMAX, 2).size(), 1);
}

TEST_F(CatalogTest, TypesOutsideTheTableAreFiledUnderPlaceholderKey)
{
    FilesystemFirmwareCatalog catalog(folder);
    MessageCapture log;
    // 42 has no key of its own. The add still succeeds and files the entry under "_" instead of
    // refusing it.
    ASSERT_TRUE(catalog.addOrUpdateFirmware(
        info(source("fw.qxb", "abc"), static_cast<fwup::DetectorType>(42), 1, {1, 0, 0})));
    EXPECT_EQ(manifest().keys(), QStringList{QStringLiteral("_")});
    // At least one and not exactly one, so the test does not depend on how often a single add asks
    // for the key.
    EXPECT_GE(
        log.count(QtWarningMsg,
                  QStringLiteral(
                      "Handled request for JSON key for a sentinel / placeholder detector type")),
        1);
    // NONE shares the placeholder.
    EXPECT_EQ(catalog.firmwareForDetector(fwup::NONE, 1).size(), 1);
}

TEST_F(CatalogTest, OpeningDropsEntriesWhoseCopyIsMissingAndSavesLater)
{
    {
        // The inner scope closes this catalog before the copy is deleted, so the removal is
        // noticed by the next open and not by a catalog still running.
        FilesystemFirmwareCatalog catalog(folder);
        ASSERT_TRUE(catalog.addOrUpdateFirmware(
            info(source("a.qxb", "abc"), fwup::ZENTHRAPRO, 2, {1, 0, 0})));
        ASSERT_TRUE(catalog.addOrUpdateFirmware(
            info(source("b.qxb", "hello"), fwup::ZENTHRAPRO, 2, {1, 1, 0})));
    }
    // Takes away the copy behind version 1.0.0 while the manifest still lists it.
    ASSERT_TRUE(QFile::remove(folder.filePath(kMd5Abc)));
    const QByteArray before = manifestText();
    {
        MessageCapture log;
        FilesystemFirmwareCatalog catalog(folder);
        // One message for the one missing copy; the entry for "hello" must not cause another.
        EXPECT_EQ(log.count(QtDebugMsg, QStringLiteral("No file for")), 1);
        EXPECT_EQ(manifestText(), before); // nothing written at open
        const auto found = catalog.firmwareForDetector(fwup::ZENTHRAPRO, 2);
        ASSERT_EQ(found.size(), 1);
        EXPECT_EQ(found[0].detectorVersion, Version(1, 1, 0));
    }
    // Read after the catalog is gone, by which time the shortened list has reached the disk.
    const QJsonArray entries = manifest().value("zenthrapro").toArray();
    ASSERT_EQ(entries.size(), 1);
    EXPECT_EQ(entries[0].toObject().value("firmwareMd5Checksum").toString(), kMd5Hello);
}

// Even a look-up that finds nothing leaves a trace: the key it asked for appears in the manifest
// with a null value, and the next session turns that null into an empty array.
TEST_F(CatalogTest, UnknownKeyLookupWritesNullThenEmptyArray)
{
    {
        FilesystemFirmwareCatalog catalog(folder);
        EXPECT_TRUE(catalog.firmwareForDetector(fwup::KOR5200, 5).isEmpty());
    }
    // Checks that the key is really there, since a missing member reads as undefined, which is a
    // different thing from null.
    EXPECT_TRUE(manifest().contains("kor5200"));
    EXPECT_TRUE(manifest().value("kor5200").isNull());
    {
        FilesystemFirmwareCatalog catalog(folder);
        EXPECT_TRUE(catalog.firmwareForDetector(fwup::KOR5200, 5).isEmpty());
    }
    EXPECT_TRUE(manifest().value("kor5200").isArray());
    EXPECT_TRUE(manifest().value("kor5200").toArray().isEmpty());
}

TEST_F(CatalogTest, NonArrayMemberIsRepairedOnAdd)
{
    FilesystemFirmwareCatalog catalog(folder);
    // The look-up leaves a null member behind; the next add of that key repairs it.
    EXPECT_TRUE(catalog.firmwareForDetector(fwup::ZENTHRAMAX, 1).isEmpty());
    // Started after the look-up, so only messages of the repairing add are counted.
    MessageCapture log;
    ASSERT_TRUE(
        catalog.addOrUpdateFirmware(info(source("fw.qxb", "abc"), fwup::ZENTHRAMAX, 1, {3, 0, 0})));
    EXPECT_EQ(
        log.count(QtDebugMsg, QStringLiteral("Catalog entries for \"zenthramax\" is not an array. "
                                             "Repairing.")),
        1);
    // Once repaired, the list is treated like that of a new key: its first entry is reported as an
    // update and not as an append.
    EXPECT_EQ(log.count(QStringLiteral("Updating catalogue entry for zenthramax")), 1);
    const QJsonValue member = manifest().value("zenthramax");
    ASSERT_TRUE(member.isArray());
    EXPECT_EQ(member.toArray().size(), 1);
}

TEST_F(CatalogTest, ManifestMembersOfOtherTypesReadAsEmptyLists)
{
    // A string, an object and a number where arrays belong. The number's key is neither looked up
    // nor added to in this test.
    writeManifest(R"({"zenthramax": "text", "zenthrapro": {"a": 1}, "brl": 7})");
    {
        FilesystemFirmwareCatalog catalog(folder);
        // Hardware version 0 is what an entry without that field reads as, so an entry wrongly
        // made out of these members would show up here.
        EXPECT_TRUE(catalog.firmwareForDetector(fwup::ZENTHRAMAX, 0).isEmpty());
        EXPECT_TRUE(catalog.firmwareForDetector(fwup::ZENTHRAPRO, 0).isEmpty());
        ASSERT_TRUE(catalog.addOrUpdateFirmware(
            info(source("fw.qxb", "abc"), fwup::ZENTHRAMAX, 1, {3, 0, 0})));
    }
    const QJsonObject saved = manifest();
    EXPECT_EQ(saved.value("zenthramax").toArray().size(), 1);
    EXPECT_EQ(saved.value("zenthrapro").toArray().size(), 0);
    // No look-up or add touched this key, yet it ends as an array, so the conversion does not
    // depend on the key being used.
    EXPECT_TRUE(saved.value("brl").isArray());
}

TEST_F(CatalogTest, BadElementsAreKeptAtOpenSkippedByLookupsAndRemovedByAdd)
{
    const QString blocker = kMd5Abc; // the copy for the add below
    // Two objects and two non-objects, interleaved, so that dropping one kind cannot shift or hide
    // the other. Neither object names a usable copy: one has no checksum and the other has a
    // number for it.
    writeManifest(R"({"zenthrapro": [
        "not an object",
        {"detectorVersion": "1.0.0", "hardwareVersion": 2, "podVersion": "0.0.0"},
        42,
        {"detectorVersion": "1.1.0", "hardwareVersion": 2, "podVersion": "0.0.0",
         "firmwareMd5Checksum": 17}
    ]})");
    {
        MessageCapture log;
        FilesystemFirmwareCatalog catalog(folder);
        // Entries that name no copy (the folder itself, a number) are dropped at the open.
        EXPECT_EQ(log.count(QtDebugMsg, QStringLiteral("No file for")), 2);
        const auto found = catalog.firmwareForDetector(fwup::ZENTHRAPRO, 2);
        // The string and the 42 survived the opening. The look-up steps over them and logs each,
        // but does not remove them.
        EXPECT_EQ(log.count(QtDebugMsg, QStringLiteral("Found non-object in firmware list")), 2);
        EXPECT_TRUE(found.isEmpty());

        // The add walks the whole list because nothing in it matches 2.0.0, so it meets both bad
        // elements and removes them on the way.
        ASSERT_TRUE(catalog.addOrUpdateFirmware(
            info(source("fw.qxb", "abc"), fwup::ZENTHRAPRO, 2, {2, 0, 0})));
        EXPECT_EQ(
            log.count(QtDebugMsg, QStringLiteral("Found bad entry in catalogue during update. "
                                                 "Removing")),
            2);
        // The key already had an array, so when the walk ends without a match the entry is
        // appended. This differs from a first add to a new key, which logs an update.
        EXPECT_EQ(log.count(QStringLiteral("Appending")), 1);
    }
    const QJsonArray entries = manifest().value("zenthrapro").toArray();
    ASSERT_EQ(entries.size(), 1);
    EXPECT_EQ(entries[0].toObject().value("firmwareMd5Checksum").toString(), blocker);
}

// The clean-up during an add is only a by-product of the search for a match. The walk stops at the
// matching entry, so what lies behind it is left alone.
TEST_F(CatalogTest, BadElementsAfterTheUpdatedEntryStay)
{
    // The raw string is closed and reopened around the digest: the first part ends with the
    // opening quote of the checksum value and the second begins with its closing quote.
    writeManifest(QByteArray(R"({"zenthrapro": [
        {"detectorVersion": "1.0.0", "hardwareVersion": 2, "podVersion": "0.0.0",
         "firmwareMd5Checksum": ")") +
                  kMd5Abc.toLatin1() + R"("},
        "after the match"
    ]})");
    // The copy has to exist before the catalog opens. Otherwise the entry would be dropped at once
    // and the add below would have nothing to match.
    ASSERT_TRUE(write_all(folder.filePath(kMd5Abc), "abc"));
    {
        FilesystemFirmwareCatalog catalog(folder);
        ASSERT_TRUE(catalog.addOrUpdateFirmware(
            info(source("fw.qxb", "hello"), fwup::ZENTHRAPRO, 2, {1, 0, 0})));
    }
    const QJsonArray entries = manifest().value("zenthrapro").toArray();
    // One entry replaced in place and one string untouched: had the walk gone on past the match,
    // the size would be 1.
    ASSERT_EQ(entries.size(), 2);
    EXPECT_EQ(entries[0].toObject().value("firmwareMd5Checksum").toString(), kMd5Hello);
    EXPECT_EQ(entries[1].toString(), QStringLiteral("after the match"));
}

TEST_F(CatalogTest, ManifestsThatAreNotJsonObjectsStartEmpty)
{
    // Covers empty text, cut-off and malformed JSON, and valid JSON whose top level is not an
    // object. The binary case passes its length because it begins with a zero byte, at which a
    // plain C string would end.
    const QByteArray bad[] = {
        "",
        "{",
        "not json at all",
        "[1, 2, 3]",
        "\"text\"",
        "null",
        QByteArray("\x00\xff\xfe{", 4),
        "{\"zenthrapro\": [}",
    };
    // The rounds share one folder, so from the second on the copy of "abc" is already there. The
    // look-up must still find nothing, since entries come back from copies only when a rebuild is
    // asked for.
    for (const QByteArray& text : bad) {
        // Puts the manifest text into any failure message, as the checks themselves would not say
        // which round failed.
        SCOPED_TRACE(text.toStdString());
        writeManifest(text);
        {
            FilesystemFirmwareCatalog catalog(folder);
            EXPECT_TRUE(catalog.firmwareForDetector(fwup::ZENTHRAPRO, 2).isEmpty());
            EXPECT_TRUE(catalog.addOrUpdateFirmware(
                info(source("fw.qxb", "abc"), fwup::ZENTHRAPRO, 2, {1, 0, 0})));
        }
        // Parsed after the catalog is closed, to show that what replaced the bad text is a proper
        // object again.
        const QJsonDocument saved = QJsonDocument::fromJson(manifestText());
        ASSERT_TRUE(saved.isObject());
        EXPECT_EQ(saved.object().value("zenthrapro").toArray().size(), 1);
    }
}

// A manifest that does not parse is kept aside, never overwritten, and the restore list comes
// back from the copies in the folder.
TEST_F(CatalogTest, DamagedManifestIsMovedAsideAndTheEntriesAreRebuiltFromTheCopies)
{
    {
        FilesystemFirmwareCatalog catalog(folder);
        ASSERT_TRUE(catalog.addOrUpdateFirmware(
            info(source("a.qxb", "abc"), fwup::ZENTHRAPRO, 2, {1, 0, 0})));
        ASSERT_TRUE(catalog.addOrUpdateFirmware(
            info(source("b.qxb", "hello"), fwup::ZENTHRAMAX, 1, {1, 1, 0})));
    }
    // The first half still begins with an opening brace that is never closed, so it cannot parse,
    // much like a file cut short in the middle of a write.
    const QByteArray damaged = manifestText().left(manifestText().size() / 2);
    writeManifest(damaged);
    // What the registered parsers would find in each copy (the copies stand for containers).
    const auto parse = [this](const QString& path) {
        const QByteArray content = read_all(path);
        QList<FirmwareInfo> found;
        if (content == "abc")
            found << info(path, fwup::ZENTHRAPRO, 2, {1, 0, 0});
        if (content == "hello")
            found << info(path, fwup::ZENTHRAMAX, 1, {1, 1, 0});
        return found;
    };
    {
        MessageCapture log;
        FilesystemFirmwareCatalog catalog(folder);
        // Counted before the rebuild: moving the file aside is already done by the constructor.
        EXPECT_EQ(log.count(QtWarningMsg, QStringLiteral("Moved the damaged file")), 1);
        // Opening only notes that a rebuild is due. The caller has to start it, because the
        // catalog needs a parser to learn types and versions, which the file names do not carry.
        ASSERT_TRUE(catalog.needsRebuild());
        catalog.rebuildFromCopies(parse);
        EXPECT_FALSE(catalog.needsRebuild());
        const auto pro = catalog.firmwareForDetector(fwup::ZENTHRAPRO, 2);
        ASSERT_EQ(pro.size(), 1);
        EXPECT_EQ(pro[0].detectorVersion, Version(1, 0, 0));
        // The rebuilt entry points at the copy in the catalog folder; the original source file
        // plays no part in the rebuild.
        EXPECT_EQ(pro[0].filePath, folder.absoluteFilePath(kMd5Abc));
        EXPECT_EQ(catalog.firmwareForDetector(fwup::ZENTHRAMAX, 1).size(), 1);
    }
    const QStringList aside =
        folder.entryList({QStringLiteral("firmware_file_catalog.json.damaged-*")}, QDir::Files);
    ASSERT_EQ(aside.size(), 1);
    // Exactly eight digits, a T, six digits and a Z after the fixed part. The \A and \z anchors
    // rule out anything before or after it.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("\\Afirmware_file_catalog\\.json\\.damaged-"
                                                  "\\d{8}T\\d{6}Z\\z"))
                    .match(aside[0])
                    .hasMatch())
        << aside[0].toStdString();
    // Moved and not rewritten: the damaged bytes are still there in full for someone to look at.
    EXPECT_EQ(read_all(folder.filePath(aside[0])), damaged);
    EXPECT_EQ(manifest().value("zenthrapro").toArray().size(), 1);

    // A missing manifest beside copies is rebuilt too; an empty folder needs nothing.
    ASSERT_TRUE(QFile::remove(manifestPath()));
    // A temporary catalog is enough here, because the answer is settled by the opening: copies are
    // present and the manifest is not.
    EXPECT_TRUE(FilesystemFirmwareCatalog(folder).needsRebuild());
    QTemporaryDir empty;
    EXPECT_FALSE(FilesystemFirmwareCatalog(QDir(empty.path())).needsRebuild());
}

// A link in the manifest's place is moved aside, never read or replaced
// through; the programs that open the catalog rebuild the entries from the
// copies with their registered parsers.
TEST_F(CatalogTest, LinkInPlaceOfTheManifestIsMovedAsideAndTheRegisteredParsersRebuildIt)
{
    {
        FilesystemFirmwareCatalog catalog(folder);
        ASSERT_TRUE(catalog.addOrUpdateFirmware(
            info(source("a.qxb", "abc"), fwup::ZENTHRAPRO, 2, {1, 0, 0})));
    }
    // The target holds a valid JSON object on purpose. Reading through the link would succeed
    // without an error, and only the missing entry and the changed target would give it away.
    const QString other = source("other.json", "{\"zenthramax\": []}");
    ASSERT_TRUE(QFile::remove(manifestPath()));
    ASSERT_TRUE(QFile::link(other, manifestPath()));

    // The registries are shared by the whole process, so they are cleared before the fake goes in
    // and again afterwards. Parsers left by other tests could otherwise answer here, and this one
    // could answer elsewhere.
    fwup::clear_all_registries();
    auto parser = fake::install(std::make_shared<fake::Parser>());
    // The function captures the fixture, so it must not be called once this test has ended;
    // clearing the registries below takes it out of use.
    parser->parse = [this](const QString& path) {
        QList<FirmwareInfo> found;
        if (read_all(path) == "abc")
            found << info(path, fwup::ZENTHRAPRO, 2, {1, 0, 0});
        return found;
    };
    {
        MessageCapture log;
        FilesystemFirmwareCatalog catalog(folder);
        EXPECT_EQ(log.count(QtWarningMsg, QStringLiteral("it is a symbolic link")), 1);
        ASSERT_TRUE(catalog.needsRebuild());
        // Takes no parser, unlike rebuildFromCopies: it works with whatever is registered, here
        // the fake.
        catalog.rebuildIfNeeded();
        EXPECT_FALSE(catalog.needsRebuild());
        EXPECT_EQ(catalog.firmwareForDetector(fwup::ZENTHRAPRO, 2).size(), 1);
    }
    fwup::clear_all_registries();
    // Exactly one path was parsed, the copy itself. The shared pointer keeps the fake alive after
    // the registries are cleared, so its record can still be read.
    EXPECT_EQ(parser->parsed, QStringList{folder.absoluteFilePath(kMd5Abc)});
    EXPECT_FALSE(QFileInfo(manifestPath()).isSymLink());
    EXPECT_EQ(manifest().value("zenthrapro").toArray().size(), 1);
    // Saving went to a new file in the folder. Had it followed the link, this target would now
    // hold the rebuilt entries.
    EXPECT_EQ(read_all(other), QByteArray("{\"zenthramax\": []}"));
}

// Entries are checked before they are offered: a copy named by 32 lower-case hex digits, in the
// folder, whose content still has that digest.
TEST_F(CatalogTest, EntriesWhoseCopyIsNotWhatTheyNameAreNeverOffered)
{
    ASSERT_TRUE(QDir(root.path()).mkpath(QStringLiteral("outside")));
    ASSERT_TRUE(write_all(root.filePath(QStringLiteral("outside/fw")), "abc"));
    ASSERT_TRUE(folder.mkpath(QStringLiteral(".")));
    // A directory whose name has the right form, so that the name check alone would accept it.
    ASSERT_TRUE(folder.mkpath(QStringLiteral("0123456789abcdef0123456789abcdef")));
    ASSERT_TRUE(write_all(folder.filePath(kMd5Abc.toUpper()), "abc"));
    // The link has a well-formed name and leads to a real file, so following it would find
    // something to open.
    ASSERT_TRUE(QFile::link(root.filePath(QStringLiteral("outside/fw")),
                            folder.filePath(QStringLiteral("11111111111111111111111111111111"))));
    // Each name breaks a different rule, so dropping one check from the catalog would be caught by
    // its own row.
    const char* names[] = {
        "../outside/fw",
        "/etc/hostname",
        "900150983CD24FB0D6963F7D28E17F72",   // upper case
        "900150983cd24fb0d6963f7d28e17f7",    // 31 digits
        "0123456789abcdef0123456789abcdef",   // a folder
        "11111111111111111111111111111111",   // a link to a file outside
        "900150983cd24fb0d6963f7d28e17f72\n", // more after the digits
    };
    QJsonArray entries;
    // Gives each entry its own detector version, 1.0.0 to 1.6.0, so no two of the seven share an
    // identity.
    int minor = 0;
    for (const char* name : names) {
        entries.append(QJsonObject{{"detectorVersion", QStringLiteral("1.%1.0").arg(minor++)},
                                   {"hardwareVersion", 2},
                                   {"podVersion", "0.0.0"},
                                   {"firmwareMd5Checksum", QString::fromLatin1(name)}});
    }
    writeManifest(QJsonDocument(QJsonObject{{"zenthrapro", entries}}).toJson());
    FilesystemFirmwareCatalog catalog(folder);
    // One look-up covers all seven, as they share model and hardware version; a single accepted
    // name would make the list non-empty.
    EXPECT_TRUE(catalog.firmwareForDetector(fwup::ZENTHRAPRO, 2).isEmpty());
}

TEST_F(CatalogTest, CopyChangedOnDiskIsDroppedAndTheNextAddOfThatVersionRestoresIt)
{
    {
        FilesystemFirmwareCatalog catalog(folder);
        ASSERT_TRUE(catalog.addOrUpdateFirmware(
            info(source("a.qxb", "abc"), fwup::ZENTHRAPRO, 2, {1, 0, 0})));
        ASSERT_TRUE(catalog.addOrUpdateFirmware(
            info(source("b.qxb", "hello"), fwup::ZENTHRAPRO, 2, {1, 1, 0})));
        // Shows that both entries are offered while their copies are intact, so the drop to one
        // below can only come from the change on disk.
        ASSERT_EQ(catalog.firmwareForDetector(fwup::ZENTHRAPRO, 2).size(), 2);
        // Damaged behind the catalog's back (same size, other bytes).
        ASSERT_TRUE(write_all(folder.filePath(kMd5Abc), "abd"));
        MessageCapture log;
        // The change happened after the opening, so the content has to be checked again by the
        // look-up itself. With the size unchanged, comparing lengths would miss it.
        const auto found = catalog.firmwareForDetector(fwup::ZENTHRAPRO, 2);
        ASSERT_EQ(found.size(), 1);
        EXPECT_EQ(found[0].detectorVersion, Version(1, 1, 0));
        EXPECT_EQ(log.count(QStringLiteral("does not match its digest")), 1);
    }
    EXPECT_EQ(manifest().value("zenthrapro").toArray().size(), 1);
    {
        FilesystemFirmwareCatalog catalog(folder);
        // The add must leave the right bytes under the digest, whatever lies there by now, instead
        // of assuming that a file with that name already has them.
        ASSERT_TRUE(catalog.addOrUpdateFirmware(
            info(source("a.qxb", "abc"), fwup::ZENTHRAPRO, 2, {1, 0, 0})));
        EXPECT_EQ(catalog.firmwareForDetector(fwup::ZENTHRAPRO, 2).size(), 2);
    }
    EXPECT_EQ(read_all(folder.filePath(kMd5Abc)), QByteArray("abc"));
}

TEST_F(CatalogTest, VersionTextsOfAnyShape)
{
    // Seven entries without checksums, which are inserted in the next step. Six carry hardware
    // version 2; the last has none.
    writeManifest(R"({"zenthrapro": [
        {"detectorVersion": "2.1.12-beta", "podVersion": "1.0.0", "hardwareVersion": 2},
        {"detectorVersion": "2.1.12-a-b", "podVersion": "2x1.12", "hardwareVersion": 2},
        {"detectorVersion": "256.0.0", "podVersion": "", "hardwareVersion": 2},
        {"detectorVersion": 5, "hardwareVersion": 2},
        {"detectorVersion": "1.2.3.4", "podVersion": "-1.2.3", "hardwareVersion": 2},
        {"detectorVersion": "255.255.255", "podVersion": "99999999999999999999.1.1",
         "hardwareVersion": 2},
        {"detectorVersion": "1.0.0"}
    ]})");
    // Every entry names one intact copy.
    writeManifest(manifestText().replace("{\"detectorVersion\"", "{\"firmwareMd5Checksum\": \"" +
                                                                     kMd5Hello.toLatin1() +
                                                                     "\", \"detectorVersion\""));
    // One copy serves all seven entries, since several entries may name the same digest. Without
    // it the opening would drop them all and no version would be read.
    ASSERT_TRUE(write_all(folder.filePath(kMd5Hello), "hello"));
    FilesystemFirmwareCatalog catalog(folder);
    const auto found = catalog.firmwareForDetector(fwup::ZENTHRAPRO, 2);
    ASSERT_EQ(found.size(), 6);
    // A single dash starts a suffix that is cut off: "2.1.12-beta" reads as 2.1.12.
    EXPECT_EQ(found[0].detectorVersion, Version(2, 1, 12));
    EXPECT_EQ(found[0].podVersion, Version(1, 0, 0));
    // These fall back to the default version instead of losing the entry. For the detector: two
    // dashes, 256 (one above the largest part), a number instead of a string, and four parts. For
    // the pod: a part that is no number, empty text, a missing field and a leading minus.
    for (int i = 1; i <= 4; ++i) {
        EXPECT_EQ(found[i].detectorVersion, Version()) << i;
        EXPECT_EQ(found[i].podVersion, Version()) << i;
    }
    // 255 is the largest value accepted for a part; 256 was refused above. The pod text beside it
    // overflows and falls back to the default without affecting the detector version.
    EXPECT_EQ(found[5].detectorVersion, Version(255, 255, 255));
    EXPECT_EQ(found[5].podVersion, Version());
    // A missing hardware version reads as 0.
    const auto hw0 = catalog.firmwareForDetector(fwup::ZENTHRAPRO, 0);
    ASSERT_EQ(hw0.size(), 1);
    EXPECT_EQ(hw0[0].detectorVersion, Version(1, 0, 0));
    EXPECT_EQ(hw0[0].hardwareVersion, 0);

    // The identity comparison of an add parses too: "2.1.12-beta" is 2.1.12.
    MessageCapture log;
    ASSERT_TRUE(catalog.addOrUpdateFirmware(
        info(source("fw.qxb", "abc"), fwup::ZENTHRAPRO, 2, {2, 1, 12}, {1, 0, 0})));
    EXPECT_EQ(log.count(QStringLiteral("Updating")), 1);
    // The stored entries had no internal path, so this value, the helper's default, proves that
    // the first entry was replaced in place by the add.
    EXPECT_EQ(catalog.firmwareForDetector(fwup::ZENTHRAPRO, 2).first().internalPath,
              QStringLiteral("QXBv3::1"));
}

TEST_F(CatalogTest, FailedAddsAnswerFalseAndLeaveTheManifestAlone)
{
    FilesystemFirmwareCatalog catalog(folder);
    ASSERT_TRUE(
        catalog.addOrUpdateFirmware(info(source("fw.qxb", "abc"), fwup::ZENTHRAPRO, 2, {1, 0, 0})));
    const QByteArray before = manifestText();

    MessageCapture log;
    // The path lies in a folder that exists and only the file is missing, so it is the existence
    // check that turns this add away.
    EXPECT_FALSE(catalog.addOrUpdateFirmware(
        info(root.filePath("sources/missing.qxb"), fwup::ZENTHRAPRO, 2, {1, 1, 0})));
    // Counted before the add with an empty path, so it covers the missing file alone.
    EXPECT_EQ(log.count(QtDebugMsg, QStringLiteral("Cannot add non-existant file")), 1);
    EXPECT_FALSE(catalog.addOrUpdateFirmware(info(QString(), fwup::ZENTHRAPRO, 2, {1, 1, 0})));
    // A directory exists but does not open as a file.
    EXPECT_FALSE(catalog.addOrUpdateFirmware(
        info(root.filePath("sources"), fwup::ZENTHRAPRO, 2, {1, 1, 0})));
    // Passing the existence check is not enough: the directory gets as far as the opening and
    // fails there, which has its own message.
    EXPECT_EQ(log.count(QtDebugMsg, QStringLiteral("Failed to open")), 1);

    // The same bytes as before, so none of the three failed adds left an entry, not even an
    // incomplete one.
    EXPECT_EQ(manifestText(), before);
    EXPECT_EQ(catalog.firmwareForDetector(fwup::ZENTHRAPRO, 2).size(), 1);
}

TEST_F(CatalogTest, CopyFailureAnswersFalse)
{
    FilesystemFirmwareCatalog catalog(folder);
    // The folder is removed after the constructor made it, so the source can still be read but the
    // copy has nowhere to go.
    ASSERT_TRUE(QDir(folder).removeRecursively());
    MessageCapture log;
    EXPECT_FALSE(
        catalog.addOrUpdateFirmware(info(source("fw.qxb", "abc"), fwup::ZENTHRAPRO, 2, {1, 0, 0})));
    // Spelled exactly as the catalog logs it, since the capture searches for this text; the two
    // have to change together.
    EXPECT_EQ(log.count(QtDebugMsg, QStringLiteral("Faield to copy")), 1);
    EXPECT_TRUE(catalog.firmwareForDetector(fwup::ZENTHRAPRO, 2).isEmpty());
    // The destructor's save fails quietly too.
}

#ifdef Q_OS_UNIX
TEST_F(CatalogTest, CopyCutShortLeavesNothingUnderTheDigestAndALaterAddSucceeds)
{
    // 256 KiB against a limit of 64 KiB, so the copy breaks off well after it has begun and not at
    // its first byte.
    QByteArray content(256 * 1024, '\0');
    for (int i = 0; i < content.size(); ++i)
        content[i] = char((i * 131) >> 3);
    // Created before the limit is set, or writing the source itself would fail.
    const QString path = source("big.qxb", content);
    const QString digest =
        QString::fromLatin1(QCryptographicHash::hash(content, QCryptographicHash::Md5).toHex());
    FilesystemFirmwareCatalog catalog(folder);

    // A file-size limit well below the firmware makes the copy fail part-way, as a full disk
    // would.
    struct rlimit old
    {
    };
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    // By default SIGXFSZ ends the process. Ignored, it makes the write that goes over the limit
    // fail with an error, which is what the catalog has to handle.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    // Starting from the old values keeps the hard limit. Only the soft one is lowered, and a
    // process may raise that again without special rights.
    struct rlimit tight = old;
    tight.rlim_cur = 64 * 1024;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &tight), 0);
    // The answer is kept and checked later. An ASSERT at this point could leave the test with the
    // limit and the ignored signal still in force for those that follow.
    const bool added = catalog.addOrUpdateFirmware(info(path, fwup::ZENTHRAPRO, 2, {1, 0, 0}));
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);

    EXPECT_FALSE(added);
    // Neither a partial copy, nor a temporary file, nor a manifest: the add gave up before it had
    // anything to record.
    EXPECT_TRUE(folderFiles().isEmpty()) << folderFiles().join(' ').toStdString();
    EXPECT_TRUE(catalog.firmwareForDetector(fwup::ZENTHRAPRO, 2).isEmpty());

    // With room again the same firmware is filed whole.
    ASSERT_TRUE(catalog.addOrUpdateFirmware(info(path, fwup::ZENTHRAPRO, 2, {1, 0, 0})));
    EXPECT_EQ(read_all(folder.filePath(digest)), content);
    EXPECT_EQ(folderFiles(), (QStringList{digest, QStringLiteral("firmware_file_catalog.json")}));
}
#endif

TEST_F(CatalogTest, UncreatableFolderGivesAnEmptyCatalog)
{
    // A plain file in the parent's place makes creating the folder fail whatever rights the test
    // runs with, which taking away permissions would not do for root.
    const QString file = source("blocker", "x");
    MessageCapture log;
    FilesystemFirmwareCatalog catalog(QDir(file + QStringLiteral("/catalog")));
    EXPECT_EQ(log.count(QtWarningMsg, QStringLiteral("Failed to create firmware catalog at")), 1);
    // After the warning the object can still be used: look-ups find nothing and adds answer false.
    EXPECT_TRUE(catalog.firmwareForDetector(fwup::ZENTHRAPRO, 2).isEmpty());
    EXPECT_FALSE(
        catalog.addOrUpdateFirmware(info(source("fw.qxb", "abc"), fwup::ZENTHRAPRO, 2, {1, 0, 0})));
}

TEST_F(CatalogTest, EmptyFirmwareFileIsAcceptedUnderItsDigest)
{
    FilesystemFirmwareCatalog catalog(folder);
    ASSERT_TRUE(
        catalog.addOrUpdateFirmware(info(source("empty.qxb", ""), fwup::ZENTHRAPRO, 2, {1, 0, 0})));
    // Checked by existence, because reading a missing file and reading an empty one give the same
    // result with the helper above.
    EXPECT_TRUE(QFileInfo::exists(folder.filePath(kMd5Empty)));
}

TEST_F(CatalogTest, SavingReplacesTheManifestWholeAndLeavesNoTemporaryFiles)
{
    FilesystemFirmwareCatalog catalog(folder);
    ASSERT_TRUE(
        catalog.addOrUpdateFirmware(info(source("a.qxb", "abc"), fwup::ZENTHRAPRO, 2, {1, 0, 0})));
    const QByteArray first = manifestText();

#ifdef Q_OS_UNIX
    // A second name for the manifest's current file: saving in place would
    // change it, replacing the file by rename leaves it as it was.
    const QString snapshot = root.filePath(QStringLiteral("snapshot.json"));
    // Both names now refer to the same file on disk. A rename gives the manifest's name a new file
    // and leaves the old one to the snapshot.
    ASSERT_EQ(::link(QFile::encodeName(manifestPath()).constData(),
                     QFile::encodeName(snapshot).constData()),
              0);
#endif
    ASSERT_TRUE(catalog.addOrUpdateFirmware(
        info(source("b.qxb", "hello"), fwup::ZENTHRAPRO, 2, {1, 1, 0})));
    // Confirms that the second add did save something; without that, the unchanged snapshot below
    // would prove nothing.
    EXPECT_NE(manifestText(), first);
    EXPECT_EQ(manifest().value("zenthrapro").toArray().size(), 2);
#ifdef Q_OS_UNIX
    EXPECT_EQ(read_all(snapshot), first);
#endif
    EXPECT_EQ(folderFiles(),
              (QStringList{kMd5Hello, kMd5Abc, QStringLiteral("firmware_file_catalog.json")}));
}

// A manifest that cannot be written whole (a full disk) is not replaced: the
// add fails loudly, with the system's reason, and the manifest keeps its
// entries.
TEST_F(CatalogTest, ManifestThatCannotBeWrittenWholeKeepsThePreviousOne)
{
    FilesystemFirmwareCatalog catalog(folder);
    ASSERT_TRUE(
        catalog.addOrUpdateFirmware(info(source("a.qxb", "abc"), fwup::ZENTHRAPRO, 2, {1, 0, 0})));
    const QByteArray before = manifestText();
    MessageCapture log;
    // Starts as true so that only the add's own answer can satisfy the check, which is made after
    // the limit has been lifted.
    bool added = true;
    {
        // Room for the small copy, not for the longer manifest.
        uutest::FileSizeLimit full(static_cast<rlim_t>(before.size()));
        added = catalog.addOrUpdateFirmware(
            info(source("b.qxb", "hello"), fwup::ZENTHRAMAX, 1, {1, 1, 0}));
    }
    EXPECT_FALSE(added);
    EXPECT_EQ(log.count(QtWarningMsg, QStringLiteral("Failed to write manifest")), 1);
    // The system's text for the error that a write beyond the file-size limit gives, showing that
    // the cause is passed on in the warning.
    EXPECT_EQ(log.count(QtWarningMsg, QStringLiteral("File too large")), 1)
        << qPrintable(log.joined());
    EXPECT_EQ(manifestText(), before);
    // The copy was made before the manifest was tried, so it stays although its add failed; the
    // temporary file of the failed save does not.
    EXPECT_EQ(folderFiles(),
              (QStringList{kMd5Hello, kMd5Abc, QStringLiteral("firmware_file_catalog.json")}));
}

TEST_F(CatalogTest, UnreplaceableManifestMakesTheAddFail)
{
    // A directory in the manifest's place can be neither read nor replaced.
    ASSERT_TRUE(folder.mkpath(QStringLiteral("firmware_file_catalog.json")));
    FilesystemFirmwareCatalog catalog(folder);
    MessageCapture log;
    // The copy succeeds and only the save fails, yet the add as a whole answers false: true means
    // that the entry has reached the disk.
    EXPECT_FALSE(
        catalog.addOrUpdateFirmware(info(source("fw.qxb", "abc"), fwup::ZENTHRAPRO, 2, {1, 0, 0})));
    EXPECT_EQ(log.count(QtDebugMsg, QStringLiteral("Failed to open manifest for saving:")), 1);
    EXPECT_TRUE(QFileInfo(manifestPath()).isDir());
    // The copy stays; the entry is kept in memory for the next save.
    EXPECT_TRUE(QFileInfo::exists(folder.filePath(kMd5Abc)));
    EXPECT_EQ(catalog.firmwareForDetector(fwup::ZENTHRAPRO, 2).size(), 1);
}

// A process killed while saving leaves temporary files named after the file
// being saved plus "." and six letters; the next open removes those and only
// those.
TEST_F(CatalogTest, OpeningRemovesLeftoversOfInterruptedSavesOnly)
{
    {
        // Closed before the stray files are written, so that they are first seen by the opening
        // under test.
        FilesystemFirmwareCatalog catalog(folder);
        ASSERT_TRUE(catalog.addOrUpdateFirmware(
            info(source("a.qxb", "abc"), fwup::ZENTHRAPRO, 2, {1, 0, 0})));
    }
    // Each row to keep is one step away from a leftover: five letters instead of six, an
    // upper-case digest, a three-letter ending, an X where the dot belongs, which a pattern with
    // an unescaped dot would accept, and a file the catalog does not own.
    const struct
    {
        QString name;
        bool leftover;
    } files[] = {
        {kMd5Hello + QStringLiteral(".AbCdEf"), true},
        {QStringLiteral("firmware_file_catalog.json.XyZabc"), true},
        {kMd5Hello + QStringLiteral(".AbCdE"), false},
        {kMd5Hello.toUpper() + QStringLiteral(".AbCdEf"), false},
        {QStringLiteral("firmware_file_catalog.json.bak"), false},
        {QStringLiteral("firmware_file_catalogXjson.AbCdEf"), false},
        {QStringLiteral("notes.txt.AbCdEf"), false},
    };
    for (const auto& file : files)
        ASSERT_TRUE(write_all(folder.filePath(file.name), "partial"));
    const QByteArray before = manifestText();

    FilesystemFirmwareCatalog catalog(folder);
    // Compares for inequality because the two are opposites: a leftover must be gone and any other
    // file must still exist.
    for (const auto& file : files)
        EXPECT_NE(QFileInfo::exists(folder.filePath(file.name)), file.leftover)
            << file.name.toStdString();
    EXPECT_EQ(manifestText(), before);
    EXPECT_EQ(read_all(folder.filePath(kMd5Abc)), "abc");
    EXPECT_EQ(catalog.firmwareForDetector(fwup::ZENTHRAPRO, 2).size(), 1);
}

} // namespace

namespace {

// The support report lists the catalog: from the open catalog, or read only
// from the folder by detector-tool, which must change nothing there.
TEST_F(CatalogTest, EveryEntryIsListedForTheReportAndReadingChangesNothing)
{
    // The folder has not been created yet. The reader answers with an empty list and, unlike the
    // constructor, does not create it.
    EXPECT_TRUE(FilesystemFirmwareCatalog::readEntries(folder, {fwup::ZENTHRAPRO}).isEmpty());
    EXPECT_FALSE(folder.exists());

    QList<FirmwareInfo> listed;
    {
        FilesystemFirmwareCatalog catalog(folder);
        const QString file = source("fw.qxb", "abc");
        // Hardware version 3 goes in before 2, so the order checked below can only come from
        // sorting and not from the order of the adds.
        ASSERT_TRUE(catalog.addOrUpdateFirmware(info(file, fwup::ZENTHRAPRO, 3, {1, 2, 0})));
        ASSERT_TRUE(catalog.addOrUpdateFirmware(info(file, fwup::ZENTHRAPRO, 2, {1, 3, 0})));
        ASSERT_TRUE(catalog.addOrUpdateFirmware(info(file, fwup::ZENTHRAMAX, 1, {2, 0, 0})));
        listed = catalog.allFirmware({fwup::ZENTHRAPRO, fwup::ZENTHRAMAX});
    }
    ASSERT_EQ(listed.size(), 3);
    EXPECT_EQ(listed[0].hardwareVersion, 2); // by model, then hardware version
    EXPECT_EQ(listed[1].hardwareVersion, 3);
    EXPECT_EQ(listed[2].detectorType, fwup::ZENTHRAMAX);

    // Taken after the catalog is closed, so that a save by its destructor cannot be mistaken for a
    // change made by the reader.
    const QByteArray before = manifestText();
    const QStringList filesBefore = folderFiles();
    const QList<FirmwareInfo> read =
        FilesystemFirmwareCatalog::readEntries(folder, {fwup::ZENTHRAPRO, fwup::ZENTHRAMAX});
    ASSERT_EQ(read.size(), 3);
    // Matches entries wherever they stand, so the reader is not held to an order. Together with
    // the equal sizes it shows that both ways list the same three entries.
    for (const FirmwareInfo& entry : listed) {
        EXPECT_TRUE(std::any_of(read.begin(), read.end(), [&entry](const FirmwareInfo& r) {
            return r.detectorType == entry.detectorType &&
                   r.hardwareVersion == entry.hardwareVersion &&
                   r.detectorVersion == entry.detectorVersion && r.filePath == entry.filePath;
        })) << entry.detectorVersion.toString().toStdString();
    }
    EXPECT_EQ(manifestText(), before);
    EXPECT_EQ(folderFiles(), filesBefore);
}

} // namespace
