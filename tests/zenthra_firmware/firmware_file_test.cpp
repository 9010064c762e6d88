// Parser and extractor over containers made at run time with the build's keys.
#include "fwup/zenthra/key_provider.h"
#include "fwup/zenthra/zenthra_firmware_file_parser.h"
#include "fwup/zenthra/zenthra_mbu_firmware_image_extractor.h"
#include "qorv/qxbv3/tarsel_control_box_block_reader.h"
#include "support/message_capture.h"
#include "tools/qxbtool/commands.h"
#include "tools/qxbtool/container_maker.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>

namespace {

using namespace qorv::qxbv3;
using fwup::FirmwareInfo;

const BlockId PRO_ID = block_id_from_string("TRSLCBM1");
const BlockId MAX_ID = block_id_from_string("TRSLCBM2");

// model_of() returns null for a type outside the family, such as BRL, so the dereference relies on
// ZENTHRAPRO being one of its models.
std::array<uint8_t, 32> pro_key()
{
    return fwup::firmware_key(*fwup::zenthra::model_of(fwup::ZENTHRAPRO), true);
}

std::array<uint8_t, 32> max_key()
{
    return fwup::firmware_key(*fwup::zenthra::model_of(fwup::ZENTHRAMAX), true);
}

// The marker text keeps a file that does not exist apart from one that is empty, which the Extract
// cases depend on.
QByteArray read_file(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

QByteArray bytes_of(const std::vector<uint8_t>& bytes)
{
    return QByteArray(reinterpret_cast<const char*>(bytes.data()), int(bytes.size()));
}

// Block layout of the shared container:
//  0 TRSLCBM2 1.0.0 mask 0x1          4 TRSLCBM1 3.0.0 mask 0 (no entries)
//  1 BRLCBXSW                          5 TRSLCBM1 stored data not whole units
//  2 TRSLCBM1 2.3.4 mask 0xA, image    6 TRSLCBM2 1.1.0 mask 0x4, 1-byte image
//  3 TRSLCBM1 metadata checksum wrong   7 TRSLCBM2 7.0.0 mask 0x1, stored data
//                                        ends mid-unit after the metadata header
class FirmwareFile : public ::testing::Test
{
protected:
    // Runs once for each suite, so FirmwareFile and Extract each build a container in a folder of
    // their own. Tests within a suite share that folder and need distinct file names for their
    // output.
    static void SetUpTestSuite()
    {
        dir = new QTemporaryDir;
        path = dir->filePath(QStringLiteral("firmware.qxb"));
        const auto family =
            zenthra_family::load_family_file(zenthra_family::default_family_file_path());
        ASSERT_TRUE(family);
        QxbFile file;
        // Adds one enciphered block. A test image is made from the size and version given; raw is
        // passed just for block 3, to supply plaintext whose metadata header is wrong.
        auto add = [&](const BlockId& id, uint8_t major, uint8_t minor, uint8_t patch,
                       uint32_t mask, uint32_t imageSize,
                       std::shared_ptr<QxbBlock::DataSource> raw = nullptr) {
            qxbtool::FirmwareBlockSpec spec;
            spec.blockId = id;
            spec.major = major;
            spec.minor = minor;
            spec.patch = patch;
            spec.hardwareMask = mask;
            // Every id but MAX_ID gets the Pro key, the BRLCBXSW block included; no test here
            // deciphers that one.
            spec.key = id == MAX_ID ? max_key() : pro_key();
            spec.responder = qxbtool::family_responder(*family, id);
            spec.image =
                std::make_shared<qxbtool::TestImageDataSource>(imageSize, major, minor, patch);
            spec.rawPlaintext = std::move(raw);
            qxbtool::add_firmware_block(file, spec);
        };
        // The order of the calls sets the block numbers. The tests name blocks by number, as in
        // "QXBv3::2", so a new block belongs at the end, and even there it changes the case that
        // expects block 8 to be absent.
        add(MAX_ID, 1, 0, 0, 0x1, 64);
        add(block_id_from_string("BRLCBXSW"), 1, 0, 0, 0x1, 64);
        // Mask 0xA has bits 1 and 3 set, so this one block stands for hardware versions 1 and 3.
        add(PRO_ID, 2, 3, 4, 0xA, 5000);
        tarsel::v1::MbuMetadataHeader bad;
        bad.headerVersion = 1;
        // One more than the right value, so the header has the proper form and fails on its
        // checksum alone.
        bad.checksum = bad.calculateChecksum() + 1;
        const auto badBytes = bad.encode();
        std::vector<uint8_t> badPlaintext(badBytes.begin(), badBytes.end());
        // Filler behind the 15 header bytes, so that the block is not refused for being too short
        // to hold a header.
        badPlaintext.resize(100, 0x5A);
        add(PRO_ID, 0, 0, 0, 0, 0, std::make_shared<BufferDataSource>(badPlaintext));
        // With no bit set there is no hardware version to list. The block is still readable and
        // must not add to the count of bad blocks.
        add(PRO_ID, 3, 0, 0, 0x0, 10);
        // Stored as it is, without enciphering. 133 bytes are four units of 32 and 5 bytes over,
        // which the deciphering step refuses.
        qxbtool::add_plain_block(file, PRO_ID, std::vector<uint8_t>(128 + 5, 0x11));
        // The smallest image: with the 15-byte metadata header in front, the plaintext is 16
        // bytes.
        add(MAX_ID, 1, 1, 0, 0x4, 1);
        // A good metadata header, then stored data that stops mid-unit.
        EncryptDataSource truncated(
            mbu_plaintext_source(7, 0, 0, 0x1,
                                 std::make_shared<qxbtool::TestImageDataSource>(100, 7, 0, 0)),
            qxbtool::family_responder(*family, MAX_ID), max_key());
        // One readChunk() call has to deliver everything, so the buffer must be larger than the
        // enciphered form of the 115-byte plaintext.
        std::vector<uint8_t> stored(2048);
        truncated.beginReadData();
        // The argument is evaluated first, so the read still sees all 2048 bytes before the vector
        // shrinks to what was delivered.
        stored.resize(truncated.readChunk(stored.data(), uint32_t(stored.size())));
        // Five extra bytes break the 32-byte unit at the very end: the metadata header still
        // deciphers, and the fault shows up while the image is being copied.
        stored.insert(stored.end(), {1, 2, 3, 4, 5});
        qxbtool::add_plain_block(file, MAX_ID, stored);
        ASSERT_TRUE(file.saveToFile(path.toStdString()));
        // Size and version must stay those of block 2, since this is what extracting that block is
        // compared with.
        image = bytes_of(qxbtool::make_test_image(5000, 2, 3, 4));
    }
    // Deleting the QTemporaryDir also removes the folder with the container and all output the
    // tests left in it.
    static void TearDownTestSuite() { delete dir; }

    static QTemporaryDir* dir;
    static QString path;
    static QByteArray image;
};

QTemporaryDir* FirmwareFile::dir = nullptr;
QString FirmwareFile::path;
QByteArray FirmwareFile::image;

TEST_F(FirmwareFile, ProParserListsEachHardwareVersionAndSkipsBadBlocks)
{
    fwup::ZenthraFirmwareFileParser parser(fwup::ZENTHRAPRO, PRO_ID, pro_key());
    // Has to exist before parseFile() runs, or the messages checked below would be missed.
    uutest::MessageCapture capture;
    const QList<FirmwareInfo> entries = parser.parseFile(path);
    // Stops the test on a wrong count, since the loop indexes both entries.
    ASSERT_EQ(entries.size(), 2);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(entries[i].filePath, path);
        EXPECT_EQ(entries[i].detectorType, fwup::ZENTHRAPRO);
        EXPECT_EQ(entries[i].detectorVersion, fwup::Version(2, 3, 4));
        EXPECT_TRUE(entries[i].podVersion.isNull());
        // Both entries lead to the same block: they differ in hardware version, not in the
        // firmware they name.
        EXPECT_EQ(entries[i].internalPath, QStringLiteral("QXBv3::2"));
    }
    // Entries follow the mask from its lowest bit, so 0xA gives 1 and then 3.
    EXPECT_EQ(entries[0].hardwareVersion, 1);
    EXPECT_EQ(entries[1].hardwareVersion, 3);
    // Block 3 (checksum) and block 5 (deciphering error) are skipped alike.
    EXPECT_EQ(capture.count(QStringLiteral(
                  "Bad block: firmware metadata header could not be read. Skipping.")),
              2);
    EXPECT_TRUE(capture.contains(
        QtDebugMsg,
        QStringLiteral("Adding block 2 from \"%1\" which supports HW version 3").arg(path)));
}

TEST_F(FirmwareFile, MaxParserListsOnlyMaxBlocks)
{
    fwup::ZenthraFirmwareFileParser parser(fwup::ZENTHRAMAX, MAX_ID, max_key());
    const QList<FirmwareInfo> entries = parser.parseFile(path);
    // Block 7 lists: its fault lies beyond the metadata header.
    ASSERT_EQ(entries.size(), 3);
    EXPECT_EQ(entries[2].internalPath, QStringLiteral("QXBv3::7"));
    EXPECT_EQ(entries[0].internalPath, QStringLiteral("QXBv3::0"));
    // The hardware version is the number of the bit, not its value: mask 0x1 gives 0, and mask 0x4
    // of block 6 gives 2.
    EXPECT_EQ(entries[0].hardwareVersion, 0);
    EXPECT_EQ(entries[1].internalPath, QStringLiteral("QXBv3::6"));
    EXPECT_EQ(entries[1].hardwareVersion, 2);
    EXPECT_EQ(entries[1].detectorVersion, fwup::Version(1, 1, 0));
}

TEST_F(FirmwareFile, ParserRefusals)
{
    uutest::MessageCapture capture;
    fwup::ZenthraFirmwareFileParser parser(fwup::ZENTHRAPRO, PRO_ID, pro_key());
    EXPECT_TRUE(parser.parseFile(dir->filePath(QStringLiteral("none.qxb"))).isEmpty());
    EXPECT_TRUE(capture.contains(
        QtDebugMsg, QStringLiteral("Failed to load QXB for parsing: File does not exist")));

    QByteArray damaged = read_file(path);
    // Byte 20 lies in the build description, which starts at offset 12. Magic and version number
    // stay intact, so the file is still taken for a container and fails on the header CRC.
    damaged[20] = char(damaged[20] ^ 1);
    const QString damagedPath = dir->filePath(QStringLiteral("damaged.qxb"));
    QFile out(damagedPath);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(damaged);
    // Closing writes out what is buffered; the parser opens the file by name and would otherwise
    // see part of it.
    out.close();
    EXPECT_TRUE(parser.parseFile(damagedPath).isEmpty());
    EXPECT_TRUE(capture.contains(
        QtDebugMsg, QStringLiteral("Failed to load QXB for parsing: Main Header CRC Invalid")));

    // The container is the good one, so the refusal comes from the id alone: the family has no
    // responder for NOSUCHID. It is logged as critical because the set-up is at fault and not the
    // file.
    fwup::ZenthraFirmwareFileParser unregistered(fwup::ZENTHRAPRO, block_id_from_string("NOSUCHID"),
                                                 pro_key());
    EXPECT_TRUE(unregistered.parseFile(path).isEmpty());
    EXPECT_TRUE(capture.contains(QtCriticalMsg,
                                 QStringLiteral("Misconfiguration to handle zenthra firmware")));
}

TEST_F(FirmwareFile, ParserWithTheWrongKeyListsNothing)
{
    // The block id matches, so the Pro blocks are tried, but with the other model's key no
    // metadata header comes out right and each one is skipped.
    fwup::ZenthraFirmwareFileParser parser(fwup::ZENTHRAPRO, PRO_ID, max_key());
    EXPECT_TRUE(parser.parseFile(path).isEmpty());
}

struct ExtractCase
{
    // Serves as the test's name and as part of its output file name, so it must be unique and made
    // of characters that gtest accepts in names.
    const char* name;
    // Picks block id and key together: true for the Max extractor, false for the Pro one.
    bool max;
    const char* internalPath;
    bool result;
    const char* message; // %1: container path
    // What the output file must hold afterwards. Untouched means that the extractor failed before
    // it opened the file, Empty that it had opened it and then cleared it.
    enum Output
    {
        Image,
        OneByte,
        Untouched,
        Empty
    } output;
};

// Takes over the container and its set-up from FirmwareFile and adds the parameter.
class Extract : public FirmwareFile, public ::testing::WithParamInterface<ExtractCase>
{
};

TEST_P(Extract, Case)
{
    const ExtractCase& c = GetParam();
    const QString output = dir->filePath(QStringLiteral("image-%1.bin").arg(c.name));
    {
        // The output exists beforehand with known text, so the test can tell a file that was left
        // alone from one that was emptied. The inner scope closes it before the extractor opens
        // the same path.
        QFile sentinel(output);
        ASSERT_TRUE(sentinel.open(QIODevice::WriteOnly));
        sentinel.write("untouched");
    }
    fwup::ZenthraMbuFirmwareImageExtractor extractor(c.max ? MAX_ID : PRO_ID,
                                                     c.max ? max_key() : pro_key());
    // detectorType is left at its default, with which neither extractor declines the firmware; the
    // path alone decides which block is tried.
    FirmwareInfo firmware;
    firmware.filePath = path;
    firmware.internalPath = QString::fromLatin1(c.internalPath);
    uutest::MessageCapture capture;
    EXPECT_EQ(extractor.extractFirmware(firmware, output), c.result);
    // An empty message means that the log is not checked, as in the cases that succeed.
    if (*c.message) {
        EXPECT_TRUE(capture.contains(c.result ? QtDebugMsg : QtWarningMsg,
                                     QString::fromLatin1(c.message).arg(path)))
            << qPrintable(capture.joined());
    }
    const QByteArray written = read_file(output);
    switch (c.output) {
    // Compared inside EXPECT_TRUE, so a mismatch does not print thousands of bytes.
    case ExtractCase::Image:
        EXPECT_TRUE(written == image);
        break;
    case ExtractCase::OneByte:
        EXPECT_TRUE(written == bytes_of(qxbtool::make_test_image(1, 1, 1, 0)));
        break;
    case ExtractCase::Untouched:
        EXPECT_EQ(written, QByteArray("untouched"));
        break;
    case ExtractCase::Empty:
        // read_file() returns "<missing>" for an absent file, so this also asks that the file
        // still exists.
        EXPECT_TRUE(written.isEmpty());
        break;
    }
}

// The search starts at the named block and goes forward to one of the extractor's id. "QXBv3::"
// counts as block 0, a Max block, so the Pro extractor goes on to block 2; from block 1 it lands
// there too. Max started at 2 reaches 6. Pro started at 6 finds nothing, as its last block is 5. A
// block of the right id that is damaged, such as 3, ends the attempt, although block 4 has the
// same id. Blocks are numbered 0 to 7, so 8 is the first index refused.
INSTANTIATE_TEST_SUITE_P(
    Cases, Extract,
    ::testing::Values(
        ExtractCase{"Exact", false, "QXBv3::2", true, "", ExtractCase::Image},
        ExtractCase{"LowerCase", false, "qxbv3::2", true, "", ExtractCase::Image},
        ExtractCase{"NoDigitsIsBlockZeroThenLaterBlock", false, "QXBv3::", true, "",
                    ExtractCase::Image},
        ExtractCase{"OtherIdThenLaterBlock", false, "QXBv3::1", true, "", ExtractCase::Image},
        ExtractCase{"FifteenPlusOne", true, "QXBv3::6", true, "", ExtractCase::OneByte},
        ExtractCase{"SingleColon", false, "QXBv3:2", false,
                    "Firmware internal path \"QXBv3:2\" is not valid for QXB",
                    ExtractCase::Untouched},
        ExtractCase{"TrailingLetter", false, "QXBv3::2a", false,
                    "Firmware internal path \"QXBv3::2a\" is not valid for QXB",
                    ExtractCase::Untouched},
        ExtractCase{"IndexEqualsBlockCount", false, "QXBv3::8", false,
                    "QXB \"%1\" does not have block 8", ExtractCase::Untouched},
        ExtractCase{"IndexBeyond64Bits", false, "QXBv3::99999999999999999999999", false,
                    "does not have block 99999999999999999999999", ExtractCase::Untouched},
        ExtractCase{"NoLaterBlockOfTheId", false, "QXBv3::6", false,
                    "QXB \"%1\" block 6 is not of the required type \"TRSLCBM1\"",
                    ExtractCase::Untouched},
        ExtractCase{"MetadataChecksum", false, "QXBv3::3", false,
                    "Block 3 of \"%1\" is not an ZENTHRA block", ExtractCase::Untouched},
        ExtractCase{"DecipheringFailure", false, "QXBv3::5", false,
                    "Block 5 of \"%1\" could not be deciphered - Input source not a multiple of "
                    "32 bytes.",
                    ExtractCase::Untouched},
        ExtractCase{"MaxFindsItsLaterBlock", true, "QXBv3::2", true, "", ExtractCase::OneByte},
        ExtractCase{"FailureWhileCopyingEmptiesTheOutput", true, "QXBv3::7", false,
                    "Block 7 of \"%1\" could not be deciphered - Input source not a multiple of "
                    "32 bytes.",
                    ExtractCase::Empty}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(FirmwareFile, ExtractorRefusesMissingFileAndUnwritableOutput)
{
    uutest::MessageCapture capture;
    fwup::ZenthraMbuFirmwareImageExtractor extractor(PRO_ID, pro_key());
    FirmwareInfo firmware;
    firmware.filePath = dir->filePath(QStringLiteral("none.qxb"));
    firmware.internalPath = QStringLiteral("QXBv3::2");
    // The container is loaded before the output is opened, so the failure reported is about the
    // input.
    EXPECT_FALSE(extractor.extractFirmware(firmware, dir->filePath(QStringLiteral("o.bin"))));
    EXPECT_TRUE(capture.contains(QtWarningMsg,
                                 QStringLiteral("Failed to load QXB @ \"%1\" - File does not exist")
                                     .arg(firmware.filePath)));

    firmware.filePath = path;
    // The parent folders do not exist and the extractor does not create them, so opening the
    // output fails although container and block are good.
    const QString output = dir->filePath(QStringLiteral("no/such/folder/o.bin"));
    EXPECT_FALSE(extractor.extractFirmware(firmware, output));
    EXPECT_TRUE(
        capture.contains(QtWarningMsg, QStringLiteral("Could not open \"%1\" -").arg(output)));
}

// An output that cannot take the whole image (a full disk, a file-size limit
// reached part way) is a failure with a file cause, and no partial image is
// left behind; a success reports the length and SHA-256 of what it wrote.
TEST_F(FirmwareFile, ExtractorFailsWhenTheOutputCannotTakeTheWholeImage)
{
    fwup::ZenthraMbuFirmwareImageExtractor extractor(PRO_ID, pro_key());
    FirmwareInfo firmware;
    firmware.filePath = path;
    firmware.internalPath = QStringLiteral("QXBv3::2");

    const QString whole = dir->filePath(QStringLiteral("whole.bin"));
    // The success comes first on purpose: the same extractor is used in the loop below, so its
    // size and hash are known when the failures begin.
    ASSERT_TRUE(extractor.extractFirmware(firmware, whole));
    EXPECT_FALSE(extractor.lastFailure().isSet());
    EXPECT_EQ(extractor.lastImage().size, image.size());
    EXPECT_EQ(extractor.lastImage().sha256,
              QCryptographicHash::hash(image, QCryptographicHash::Sha256));

    const QString limited = dir->filePath(QStringLiteral("limited.bin"));
    const struct
    {
        const char* name;
        QString output;
        // 3000 is less than the 5000-byte image, so some of the data fits before a write fails.
        // /dev/full needs no limit, as it refuses every write.
        rlim_t fileSizeLimit; // RLIM_INFINITY: none
        const char* error;
    } cases[] = {
        {"full disk", QStringLiteral("/dev/full"), RLIM_INFINITY, "No space left on device"},
        {"space for part of the image", limited, 3000, "File too large"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        rlimit saved{};
        // The limit holds for the whole process, so the old value is kept and put back after the
        // call.
        ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
        // Writes past the limit then fail with EFBIG instead of a signal.
        const auto savedHandler = ::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = saved;
        // Only the soft limit changes. The system accepts RLIM_INFINITY here just when the hard
        // limit is unlimited too.
        limit.rlim_cur = c.fileSizeLimit;
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
        // The result is stored and checked after limit and signal handler are restored, so that
        // the checks, and any file they write to, do not run under the limit.
        const bool extracted = extractor.extractFirmware(firmware, c.output);
        ::setrlimit(RLIMIT_FSIZE, &saved);
        ::signal(SIGXFSZ, savedHandler);

        EXPECT_FALSE(extracted);
        const fwup::FailureCause cause = extractor.lastFailure();
        EXPECT_EQ(cause.kind, fwup::FailureCause::FILE);
        EXPECT_EQ(cause.message, QStringLiteral("Failed to create temp file for extracting: %1")
                                     .arg(QLatin1String(c.error)));
        // The cause names the output and not the container, since writing is what failed.
        EXPECT_EQ(cause.path, c.output);
        // The size and hash of the earlier success must be gone, or a caller could take them for
        // those of the failed output.
        EXPECT_FALSE(extractor.lastImage().isKnown());
    }
    // QFileInfo reports 0 for a missing file as well as for an empty one, so removing the output
    // and emptying it both pass.
    EXPECT_EQ(QFileInfo(limited).size(), 0);
}

// A FIFO would block the parser and the extractor until something writes to
// it; it, a folder and a device are refused at once.
TEST_F(FirmwareFile, ParserAndExtractorReadOnlyRegularFiles)
{
    const QString fifo = dir->filePath(QStringLiteral("fifo.qxb"));
    // No one ever opens this FIFO for writing, so a plain blocking open for reading would hang the
    // test instead of failing it.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    fwup::ZenthraFirmwareFileParser parser(fwup::ZENTHRAPRO, PRO_ID, pro_key());
    fwup::ZenthraMbuFirmwareImageExtractor extractor(PRO_ID, pro_key());
    for (const QString& input : {fifo, dir->path(), QStringLiteral("/dev/zero")}) {
        SCOPED_TRACE(qPrintable(input));
        // A new capture for each input, so a message logged for an earlier one cannot satisfy the
        // check.
        uutest::MessageCapture capture;
        EXPECT_TRUE(parser.parseFile(input).isEmpty());
        FirmwareInfo firmware;
        firmware.filePath = input;
        firmware.internalPath = QStringLiteral("QXBv3::2");
        const QString output = dir->filePath(QStringLiteral("from-special.bin"));
        EXPECT_FALSE(extractor.extractFirmware(firmware, output));
        // The input must be refused before the output is opened; otherwise an empty file would be
        // left here.
        EXPECT_FALSE(QFile::exists(output));
        EXPECT_TRUE(
            capture.contains(QtWarningMsg, QStringLiteral("Failed to load QXB @ %1: ").arg(input)))
            << qPrintable(capture.joined());
    }
}

// The Pro extractor is registered first: it must leave firmware of the other
// model alone rather than skip ahead to a later block of its own id.
TEST_F(FirmwareFile, ExtractorDeclinesFirmwareOfTheOtherModel)
{
    const QString output = dir->filePath(QStringLiteral("other-model.bin"));
    FirmwareInfo firmware;
    firmware.filePath = path;
    firmware.internalPath = QStringLiteral("QXBv3::0");
    // The model is stated here, unlike in the Extract cases. There the Pro extractor goes on from
    // block 0 to block 2; with ZENTHRAMAX set it has to stop.
    firmware.detectorType = fwup::ZENTHRAMAX;
    fwup::ZenthraMbuFirmwareImageExtractor pro(PRO_ID, pro_key());
    EXPECT_FALSE(pro.extractFirmware(firmware, output));
    EXPECT_FALSE(QFile::exists(output));

    fwup::ZenthraMbuFirmwareImageExtractor max(MAX_ID, max_key());
    // The same request succeeds with the matching extractor, which shows that the refusal above
    // was about the model. Block 0 holds the 64-byte image of version 1.0.0.
    EXPECT_TRUE(max.extractFirmware(firmware, output));
    EXPECT_TRUE(read_file(output) == bytes_of(qxbtool::make_test_image(64, 1, 0, 0)));

    firmware.detectorType = fwup::ZENTHRAPRO;
    firmware.internalPath = QStringLiteral("QXBv3::2");
    // The other direction: from block 2 the Max extractor could reach its own block 6, and must
    // not.
    EXPECT_FALSE(max.extractFirmware(firmware, output));
    EXPECT_TRUE(pro.extractFirmware(firmware, output));
    // The Pro image replaces the Max image already at this path, so the comparison also shows that
    // the old content is gone.
    EXPECT_TRUE(read_file(output) == image);
}

// What the tool makes, the application lists and extracts byte for byte.
TEST(ToolRoundTrip, MakeParseExtract)
{
    QTemporaryDir dir;
    const QString imagePath = dir.filePath(QStringLiteral("image.bin"));
    // With the 15-byte metadata header the plaintext is 70016 bytes, exactly 2188 units of 32. The
    // second block's 4097 bytes make 4112, which ends halfway through a unit.
    QByteArray image(70001, 0);
    // The largest product, 70000 * 7919, is about 554 million and fits an int. The pattern repeats
    // every 2048 bytes, so most shifts or lost pieces would show.
    for (int i = 0; i < image.size(); ++i)
        image[i] = char((i * 7919) >> 3);
    {
        QFile file(imagePath);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(image);
    }
    const QString container = dir.filePath(QStringLiteral("made.qxb"));
    QString outText, errText;
    QTextStream out(&outText), err(&errText);
    // The options outside --block describe block 0, and --block adds block 1 with its own model,
    // version and mask. Key set "second" has to be the one that pro_key() and max_key() take their
    // keys from, or the parsers below would list nothing.
    const int code = qxbtool::run_command(
        {QStringLiteral("qxbtool"), QStringLiteral("make"), QStringLiteral("--family"),
         zenthra_family::default_family_file_path(), QStringLiteral("--model"),
         QStringLiteral("pro"), QStringLiteral("--key-set"), QStringLiteral("second"),
         QStringLiteral("--firmware-version"), QStringLiteral("9.8.7"), QStringLiteral("--hw-mask"),
         QStringLiteral("0x3"), QStringLiteral("--image"), imagePath, QStringLiteral("--block"),
         QStringLiteral("model=max,key-set=second,version=1.2.3,hw-mask=0x10,test-image=4097"),
         QStringLiteral("-o"), container},
        out, err);
    ASSERT_EQ(code, 0) << qPrintable(errText);

    fwup::ZenthraFirmwareFileParser proParser(fwup::ZENTHRAPRO, PRO_ID, pro_key());
    const QList<FirmwareInfo> pro = proParser.parseFile(container);
    // Mask 0x3 has bits 0 and 1 set, so block 0 gives two entries.
    ASSERT_EQ(pro.size(), 2);
    EXPECT_EQ(pro[0].detectorVersion, fwup::Version(9, 8, 7));
    EXPECT_EQ(pro[1].hardwareVersion, 1);

    fwup::ZenthraMbuFirmwareImageExtractor proExtractor(PRO_ID, pro_key());
    const QString proOut = dir.filePath(QStringLiteral("pro.bin"));
    // The second entry is used, which leads to the same block and image as the first.
    ASSERT_TRUE(proExtractor.extractFirmware(pro[1], proOut));
    EXPECT_TRUE(read_file(proOut) == image);

    fwup::ZenthraFirmwareFileParser maxParser(fwup::ZENTHRAMAX, MAX_ID, max_key());
    const QList<FirmwareInfo> max = maxParser.parseFile(container);
    ASSERT_EQ(max.size(), 1);
    // Mask 0x10 has just bit 4 set: one entry, for hardware version 4.
    EXPECT_EQ(max[0].hardwareVersion, 4);
    EXPECT_EQ(max[0].internalPath, QStringLiteral("QXBv3::1"));
    fwup::ZenthraMbuFirmwareImageExtractor maxExtractor(MAX_ID, max_key());
    const QString maxOut = dir.filePath(QStringLiteral("max.bin"));
    ASSERT_TRUE(maxExtractor.extractFirmware(max[0], maxOut));
    const QByteArray testImage = read_file(maxOut);
    EXPECT_TRUE(testImage == bytes_of(qxbtool::make_test_image(4097, 1, 2, 3)));
    // The test image begins with eight characters and the three version bytes. The length 11 is
    // given so that the array does not depend on a terminating zero.
    EXPECT_TRUE(testImage.startsWith(QByteArray("ZSIMIMG1\x01\x02\x03", 11)));

    // The tool's own extract gives the same bytes.
    const QString toolOut = dir.filePath(QStringLiteral("tool.bin"));
    // Index 0 is the block made from the image file.
    ASSERT_EQ(qxbtool::run_command({QStringLiteral("qxbtool"), QStringLiteral("extract"), container,
                                    QStringLiteral("--index"), QStringLiteral("0"),
                                    QStringLiteral("-o"), toolOut},
                                   out, err),
              0)
        << qPrintable(errText);
    EXPECT_TRUE(read_file(toolOut) == image);
}

} // namespace

namespace {

// Runs the tool inside the test process and returns its exit status. The program name is put in
// front of the arguments, and a null string discards that stream. Text is appended, so a string
// used for two calls holds the output of both.
int run_tool(const QStringList& arguments, QString* outText, QString* errText)
{
    QString ignored;
    QTextStream out(outText ? outText : &ignored), err(errText ? errText : &ignored);
    const int code =
        qxbtool::run_command(QStringList{QStringLiteral("qxbtool")} + arguments, out, err);
    // QTextStream buffers, so the caller's strings are complete only after the flush.
    out.flush();
    err.flush();
    return code;
}

// A Max container of a 100-byte test image, version 3.1.4, for hardware
// versions 0 and 2.
int make_max_container(const QString& path, QString* errText)
{
    return run_tool({QStringLiteral("make"), QStringLiteral("--model"), QStringLiteral("max"),
                     QStringLiteral("--firmware-version"), QStringLiteral("3.1.4"),
                     QStringLiteral("--hw-mask"), QStringLiteral("0x5"),
                     QStringLiteral("--test-image"), QStringLiteral("100"), QStringLiteral("-o"),
                     path},
                    nullptr, errText);
}

TEST(ToolCommands, InspectShowsMetadataAndFlagsDamage)
{
    QTemporaryDir dir;
    const QString container = dir.filePath(QStringLiteral("i.qxb"));
    QString out, err;
    ASSERT_EQ(make_max_container(container, &err), 0) << qPrintable(err);
    EXPECT_EQ(run_tool({QStringLiteral("inspect"), container}, &out, &err), 0);
    EXPECT_TRUE(out.contains(QStringLiteral("status:            valid")));
    // Made without --key-set: the application's set, whose Max key is id 5.
    EXPECT_TRUE(out.contains(QStringLiteral(
        "metadata: ZENTHRA MAX version 3.1.4, hardware versions 0, 2 (mask 0x00000005), key id 5")))
        << qPrintable(out);

    QFile file(container);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    // The container header takes 256 bytes and the block header 88, so this is byte 130 of the
    // block's stored data. Both headers stay intact and just the data CRC fails.
    file.seek(256 + 88 + 130);
    // The length must be given, because the first byte is zero and would otherwise end the string
    // at once.
    file.write("\x00\x01", 2);
    file.close();
    // run_tool() appends, so without this the text of the first inspection would still be
    // searched.
    out.clear();
    // Damage gives exit status 1, yet the report is still printed, with the fault named in it.
    EXPECT_EQ(run_tool({QStringLiteral("inspect"), container}, &out, &err), 1);
    EXPECT_TRUE(out.contains(QStringLiteral("INVALID - Block data CRC invalid.")))
        << qPrintable(out);
}

TEST(ToolCommands, InspectListsEveryHeaderFieldAtItsOffset)
{
    QTemporaryDir dir;
    const QString container = dir.filePath(QStringLiteral("f.qxb"));
    QString out, err;
    ASSERT_EQ(make_max_container(container, &err), 0) << qPrintable(err);
    // The crypto hash lies outside the header CRC: the file stays valid.
    QFile file(container);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    // The crypto hash starts at 192, so offset 200 is its ninth byte; the expected dump therefore
    // shows eight 00 before the 55.
    file.seek(200);
    file.write("\x55", 1);
    file.close();
    ASSERT_EQ(run_tool({QStringLiteral("inspect"), container}, &out, &err), 0) << qPrintable(out);

    // The leading number is an offset within its own header. The list goes through the container
    // header, the block header and the metadata header in turn, so 0, 4 and 12 occur more than
    // once.
    const char* const lines[] = {
        R"(0  magic\s+0x46425851)",
        R"(4  number of blocks\s+1)",
        R"(12  build description\s+"qxbtool")",
        R"(76  version number\s+3)",
        R"(80  reserved\s+all zero)",
        R"(188  header CRC\s+0x[0-9a-f]{8} \(ok\))",
        R"(192  crypto hash\s+1 of 64 bytes non-zero: 00 00 00 00 00 00 00 00 55 00 .* \.\.\.)",
        R"(4  block id\s+"TRSLCBM2")",
        R"(12  data size\s+\d+)",
        R"(16  data CRC\s+0x[0-9a-f]{8} \(ok\))",
        R"(20  build description\s+"ZENTHRA MAX MBU 3.1.4")",
        R"(84  header CRC\s+0x[0-9a-f]{8} \(ok\))",
        R"(0  header version\s+1)",
        R"(4  software major\s+3)",
        R"(6  software patch\s+4)",
        R"(7  hardware compatibility mask\s+0x00000005)",
        R"(11  checksum\s+0x[0-9a-f]{8} \(ok\))",
    };
    // (?m) lets ^ and $ match at each line of the output, so a pattern has to cover a whole
    // indented line and not part of a longer one.
    for (const char* line : lines)
        EXPECT_TRUE(out.contains(QRegularExpression(
            QStringLiteral("(?m)^ +") + QString::fromLatin1(line) + QStringLiteral("$"))))
            << line << "\n"
            << qPrintable(out);
}

// A file that holds no container at all is named in one line on stderr,
// without header fields.
TEST(ToolCommands, InspectRefusesWhatIsNoContainer)
{
    QTemporaryDir dir;
    // Saved without blocks, it is a header alone, which is enough to derive the broken variants
    // from.
    QxbFile container;
    const std::string made = dir.filePath(QStringLiteral("made.qxb")).toStdString();
    ASSERT_TRUE(container.saveToFile(made));
    QByteArray valid = read_file(QString::fromStdString(made));
    QByteArray otherVersion = valid;
    // The version number is at offset 76 and is 3 in a file the tool accepts. The change would
    // upset the header CRC as well, but the expected answer is that this is no container.
    otherVersion[76] = 2;
    const struct
    {
        const char* name;
        QByteArray content; // null: the file does not exist
        const char* message;
    } cases[] = {
        {"missing", QByteArray(), "no such file"},
        {"empty", QByteArray(""), "not a QXB v3 container"},
        {"text", QByteArray(300, 'x'), "not a QXB v3 container"},
        {"header cut short", valid.left(100), "not a QXB v3 container"},
        {"another QXB version", otherVersion, "not a QXB v3 container"},
    };
    for (const auto& c : cases) {
        const QString path = dir.filePath(QString::fromLatin1(c.name));
        // QByteArray("") is empty but not null, so the "empty" case creates a file of 0 bytes
        // while "missing" creates none.
        if (!c.content.isNull()) {
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(c.content);
        }
        QString out, err;
        EXPECT_EQ(run_tool({QStringLiteral("inspect"), path}, &out, &err), 1) << c.name;
        EXPECT_TRUE(out.isEmpty()) << c.name << ": " << qPrintable(out);
        // The whole text is compared, so a second line or a header dump would fail. Both values go
        // into one arg() call, so a % in the path is not taken for a placeholder.
        EXPECT_EQ(err, QStringLiteral("qxbtool: %1: %2\n").arg(path, QLatin1String(c.message)))
            << qPrintable(err);
    }
    QString out, err;
    // A folder gets a message of its own, not the one for a file with the wrong content.
    EXPECT_EQ(run_tool({QStringLiteral("inspect"), dir.path()}, &out, &err), 1);
    EXPECT_TRUE(err.endsWith(QStringLiteral(": is a folder, not a firmware file\n")))
        << qPrintable(err);
}

// On an owner's machine there is no family file: without --family and
// ZENTHRA_FAMILY_FILE the tool uses the values compiled in, and what it makes
// deciphers with the family file's keys; a family file is read only when named.
TEST(ToolCommands, WithoutAFamilyFileTheCompiledInValuesServe)
{
    // Fetched before the variable is changed, so the path is the one in use when the test began.
    const QString familyFile = zenthra_family::default_family_file_path();
    const QByteArray savedEnvironment = qgetenv("ZENTHRA_FAMILY_FILE");
    qunsetenv("ZENTHRA_FAMILY_FILE");
    QTemporaryDir dir;
    const QString container = dir.filePath(QStringLiteral("made.qxb"));
    const QString image = dir.filePath(QStringLiteral("image.bin"));
    QString out, err;
    // Exit statuses are stored and checked after the environment is restored. An assertion that
    // returned early here would leave later tests in this process with the wrong setting.
    const int made = run_tool({QStringLiteral("make"), QStringLiteral("--model"),
                               QStringLiteral("max"), QStringLiteral("--firmware-version"),
                               QStringLiteral("4.5.6"), QStringLiteral("--hw-mask"),
                               QStringLiteral("0x2"), QStringLiteral("--test-image"),
                               QStringLiteral("3000"), QStringLiteral("-o"), container},
                              &out, &err);
    // Names the family file, while make ran without one: the image can come out right only if the
    // compiled-in keys equal those in the file.
    const int extracted = run_tool({QStringLiteral("extract"), container, QStringLiteral("--index"),
                                    QStringLiteral("0"), QStringLiteral("--family"), familyFile,
                                    QStringLiteral("-o"), image},
                                   &out, &err);
    const int inspected = run_tool({QStringLiteral("inspect"), container}, &out, &err);
    // A file named through the variable counts as named, so its absence must be an error and not
    // lead back to the compiled-in values.
    qputenv("ZENTHRA_FAMILY_FILE", dir.filePath(QStringLiteral("none.json")).toLocal8Bit());
    QString namedErr;
    const int named = run_tool({QStringLiteral("extract"), container, QStringLiteral("--index"),
                                QStringLiteral("0"), QStringLiteral("-o"), image},
                               nullptr, &namedErr);
    // A null array means that the variable was not set before, and so it is removed again instead
    // of being set to an empty value.
    if (savedEnvironment.isNull())
        qunsetenv("ZENTHRA_FAMILY_FILE");
    else
        qputenv("ZENTHRA_FAMILY_FILE", savedEnvironment);

    EXPECT_EQ(made, 0) << qPrintable(err);
    EXPECT_EQ(extracted, 0) << qPrintable(err);
    // Read after the last extract, which had the same output path and failed, so that failure must
    // have left the earlier image in place.
    EXPECT_TRUE(read_file(image) == bytes_of(qxbtool::make_test_image(3000, 4, 5, 6)));
    EXPECT_EQ(inspected, 0);
    EXPECT_TRUE(out.contains(QStringLiteral("metadata: ZENTHRA MAX version 4.5.6")))
        << qPrintable(out);
    EXPECT_EQ(named, 2);
    EXPECT_TRUE(namedErr.contains(QStringLiteral("none.json: cannot be opened")))
        << qPrintable(namedErr);
}

// Exit status 0 success, 1 operation failed, 2 usage or set-up error, with
// nothing written on a refusal.
TEST(ToolCommands, ExitStatusOfEveryCommand)
{
    QTemporaryDir dir;
    // The output path of the refused commands; it must not exist after any of them.
    const QString out = dir.filePath(QStringLiteral("o.qxb"));
    const QString made = dir.filePath(QStringLiteral("made.qxb"));
    // Already has an output and a mask, so each case built on it lacks or breaks one thing, and
    // the message can be tied to that.
    const QStringList make = {QStringLiteral("make"), QStringLiteral("-o"), out,
                              QStringLiteral("--hw-mask"), QStringLiteral("1")};
    const QStringList pro = {QStringLiteral("--model"), QStringLiteral("pro"),
                             QStringLiteral("--firmware-version"), QStringLiteral("1.0.0")};
    const QStringList testImage = {QStringLiteral("--test-image"), QStringLiteral("10")};
    const QStringList makeValid = QStringList{QStringLiteral("make"), QStringLiteral("-o"), made,
                                              QStringLiteral("--hw-mask"), QStringLiteral("1")} +
                                  pro + testImage;
    // A valid one-block container, used as input by the inspect and extract cases.
    ASSERT_EQ(run_tool(makeValid, nullptr, nullptr), 0);
    const QString fifo = dir.filePath(QStringLiteral("fifo"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    // Boundaries among the cases: 1.0.256 is one above the largest version part, and index 5 is
    // beyond the single block of the container. /dev/full opens well and fails on writing, so it
    // is a failed operation, status 1, and not a usage error.
    const struct
    {
        QStringList arguments;
        int status;
        // An empty text is contained in any output, so for the success case just the status is
        // checked.
        const char* message; // on stderr
    } cases[] = {
        // usage errors
        {{}, 2, "Usage: qxbtool COMMAND"},
        {{QStringLiteral("frobnicate")}, 2, "unknown command 'frobnicate'"},
        {{QStringLiteral("--frobnicate")}, 2, "Unknown option 'frobnicate'"},
        {make + pro + testImage + QStringList{QStringLiteral("--frobnicate")}, 2,
         "Unknown option 'frobnicate'"},
        {{QStringLiteral("inspect"), made, QStringLiteral("--index"), QStringLiteral("0")},
         2,
         "Unknown option 'index'"},
        {make +
             QStringList{QStringLiteral("--model"), QStringLiteral("pro"),
                         QStringLiteral("--version"), QStringLiteral("1.0.0")} +
             testImage,
         2, "an image's version is --firmware-version"},
        {make +
             QStringList{QStringLiteral("--model"), QStringLiteral("mini"),
                         QStringLiteral("--firmware-version"), QStringLiteral("1.0.0")} +
             testImage,
         2, "--model must be pro or max"},
        {make +
             QStringList{QStringLiteral("--model"), QStringLiteral("pro"),
                         QStringLiteral("--firmware-version"), QStringLiteral("1.0.256")} +
             testImage,
         2, "version parts are 0 to 255"},
        {make + pro, 2, "give either --image FILE or --test-image SIZE"},
        {make + pro + testImage + QStringList{made}, 2, "make takes no FILE argument"},
        {{QStringLiteral("inspect")}, 2, "inspect needs exactly one FILE"},
        {{QStringLiteral("extract"), made, QStringLiteral("-o"), out},
         2,
         "extract needs --index N and -o OUT"},
        // set-up error
        {make + pro + testImage +
             QStringList{QStringLiteral("--family"), dir.filePath(QStringLiteral("none.json"))},
         2, "cannot be opened"},
        // operation failed
        {make + pro +
             QStringList{QStringLiteral("--image"), dir.filePath(QStringLiteral("none.bin"))},
         1, "cannot open image"},
        {{QStringLiteral("extract"), made, QStringLiteral("--index"), QStringLiteral("5"),
          QStringLiteral("-o"), out},
         1,
         "extraction failed"},
        {{QStringLiteral("inspect"), dir.filePath(QStringLiteral("none.qxb"))}, 1, "no such file"},
        {{QStringLiteral("extract"), made, QStringLiteral("--index"), QStringLiteral("0"),
          QStringLiteral("-o"), QStringLiteral("/dev/full")},
         1,
         "qxbtool: /dev/full: Failed to create temp file for extracting: No space left on "
         "device\n"},
        // a FIFO would block the tool; it and a folder are refused in one line
        {{QStringLiteral("inspect"), fifo}, 1, ": is a FIFO, not a firmware file\n"},
        {{QStringLiteral("extract"), fifo, QStringLiteral("--index"), QStringLiteral("0"),
          QStringLiteral("-o"), out},
         1,
         ": is a FIFO, not a firmware file\n"},
        {{QStringLiteral("extract"), dir.path(), QStringLiteral("--index"), QStringLiteral("0"),
          QStringLiteral("-o"), out},
         1,
         ": is a folder, not a firmware file\n"},
        {make + pro + QStringList{QStringLiteral("--image"), fifo}, 1,
         ": is a FIFO, not a firmware file\n"},
        // success
        {{QStringLiteral("inspect"), made}, 0, ""},
    };
    for (const auto& c : cases) {
        const QString call = c.arguments.join(QLatin1Char(' '));
        QString outText, errText;
        EXPECT_EQ(run_tool(c.arguments, &outText, &errText), c.status) << qPrintable(call);
        EXPECT_TRUE(errText.contains(QString::fromLatin1(c.message))) << qPrintable(call) << "\n"
                                                                      << qPrintable(errText);
        // Status 2 must point to the help. The call without arguments is left out, as it prints
        // the usage text itself.
        if (c.status == 2 && !c.arguments.isEmpty()) {
            EXPECT_TRUE(errText.contains(QStringLiteral("--help' for more information")))
                << qPrintable(call);
        }
        // Checked after every case, the successful inspect included, so a file left behind is
        // reported for the command that made it.
        EXPECT_FALSE(QFile::exists(out)) << qPrintable(call);
    }
}

} // namespace
