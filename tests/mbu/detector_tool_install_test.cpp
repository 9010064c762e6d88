// detector-tool install as a user runs it: the program with the hidapi shim
// preloaded, a container made by qxbtool holding images of both models, and
// the virtual detector.
#include "tools/virtual-detector/testing/virtual_detector_fixture.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <hidapi/hidapi.h>
#include <sys/stat.h>

#include <algorithm>

using vdet::VirtualDetectorFixture;

namespace {

QString build_path(const QString& relative)
{
    return QDir(QString::fromLocal8Bit(qgetenv("UU_BUILD_DIR"))).filePath(relative);
}

struct Result
{
    int exitCode = -1;
    QString out;
    QString err;
};

class DetectorToolInstallTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_FALSE(qgetenv("UU_BUILD_DIR").isEmpty());
        // Block 0: Max 2.2.0, block 1: Max 2.3.1, block 2: Pro 2.4.0, all for
        // hardware version 1. The Pro block after the Max ones must not be
        // taken for a Max image.
        QProcess qxbtool;
        qxbtool.start(build_path("tools/qxbtool/qxbtool"),
                      {"make", "--family", VirtualDetectorFixture::defaultFamilyFile(), "--model",
                       "max", "--key-set", "second", "--firmware-version", "2.2.0", "--hw-mask",
                       "0x2", "--test-image", "5000", "--block",
                       "model=max,key-set=second,version=2.3.1,hw-mask=0x2,test-image=7000",
                       "--block",
                       "model=pro,key-set=second,version=2.4.0,hw-mask=0x2,test-image=900", "-o",
                       container()});
        ASSERT_TRUE(qxbtool.waitForFinished(30000));
        ASSERT_EQ(qxbtool.exitCode(), 0) << qxbtool.readAllStandardError().toStdString();
        ASSERT_TRUE(vd.start(QJsonObject{
            {"detectors", QJsonArray{QJsonObject{
                              {"id", "d1"}, {"model", "max"}, {"softwareVersion", "2.1.0"}}}}}))
            << vd.errorText().toStdString();
    }

    QString container() const { return dir.filePath("firmware.qxb"); }

    Result install(const QStringList& extra) { return installFile(container(), extra); }

    // shellSetUp: shell commands run before the tool (its limits).
    Result installFile(const QString& file, const QStringList& extra,
                       const QString& shellSetUp = QString())
    {
        QProcess tool;
        tool.setProcessEnvironment(vd.preloadEnvironment());
        const QStringList arguments =
            QStringList{"install", file, "--data-dir", dir.filePath("data")} + extra;
        if (shellSetUp.isEmpty())
            tool.start(build_path("tools/detector-tool/detector-tool"), arguments);
        else
            tool.start("/bin/sh", QStringList{"-c", shellSetUp + "; exec \"$0\" \"$@\"",
                                              build_path("tools/detector-tool/detector-tool")} +
                                      arguments);
        Result result;
        if (!tool.waitForFinished(60000))
            return result;
        result.exitCode = tool.exitCode();
        result.out = QString::fromLocal8Bit(tool.readAllStandardOutput());
        result.err = QString::fromLocal8Bit(tool.readAllStandardError());
        return result;
    }

    QString reportedVersion() { return vd.state("d1").value("softwareVersion").toString(); }

    // Whether the tool wrote to the detector (or, with opened, opened it at
    // all) since the last vd.mark().
    bool touchedSinceMark(bool opened)
    {
        for (const auto& e : vd.traceSinceMark()) {
            if (e.command == "FilePutLpdCommand" || (opened && e.isEvent() && e.command == "open"))
                return true;
        }
        return false;
    }

    QTemporaryDir dir;
    VirtualDetectorFixture vd;
};

TEST_F(DetectorToolInstallTest, InstallsNewestImageForTheModelWithPercentLines)
{
    const Result r = install({});
    ASSERT_EQ(r.exitCode, 0) << r.out.toStdString() << r.err.toStdString();
    EXPECT_TRUE(r.out.contains("Installing ZENTHRA MAX 2.3.1 from block 1")) << r.out.toStdString();
    EXPECT_TRUE(r.out.contains("block 2: ZENTHRA PRO 2.4.0 for hardware version 1"));
    // Standard output is a pipe: no bar, and a line at 0, 25, 50, 75 and
    // 100 % at most (the 7 chunks of block 1 pass every one of them).
    QStringList progress;
    for (const QString& line : r.out.split('\n')) {
        if (line.startsWith("installing "))
            progress.append(line);
    }
    EXPECT_EQ(progress,
              (QStringList{"installing 2.3.1: 0%", "installing 2.3.1: 25%", "installing 2.3.1: 50%",
                           "installing 2.3.1: 75%", "installing 2.3.1: 100%"}))
        << r.out.toStdString();
    EXPECT_FALSE(r.out.contains('\r'));
    EXPECT_TRUE(r.out.contains("Installed 2.3.1; the detector reports 2.3.1"));
    EXPECT_EQ(reportedVersion(), "2.3.1");
}

TEST_F(DetectorToolInstallTest, IndexChoosesTheBlock)
{
    Result r = install({"--index", "0"});
    ASSERT_EQ(r.exitCode, 0) << r.out.toStdString() << r.err.toStdString();
    EXPECT_EQ(reportedVersion(), "2.2.0");

    // A block of the other model is refused before anything is written.
    vd.mark();
    r = install({"--index", "2"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.err.contains("block 2 holds no image for this detector's model"));
    for (const auto& e : vd.traceSinceMark())
        EXPECT_NE(e.command, "FilePutLpdCommand");
    EXPECT_EQ(reportedVersion(), "2.2.0");
}

// The temporary folder cannot take the whole image (here a file-size limit
// of 2 to 4 KiB, below the 7000-byte image; a nearly full disk fails the same
// way): the extraction fails with its cause and nothing reaches the detector.
TEST_F(DetectorToolInstallTest, ExtractionThatCannotWriteTheWholeImageInstallsNothing)
{
    vd.mark();
    const Result r = installFile(container(), {}, QStringLiteral("trap '' XFSZ; ulimit -f 4"));
    EXPECT_EQ(r.exitCode, 1) << r.out.toStdString() << r.err.toStdString();
    // The cause is the last line; the history, which does not fit either, says so before it.
    EXPECT_EQ(r.err, QStringLiteral("cannot write %1/update-history.json: File too large\n"
                                    "detector-tool install: Failed to create temp file for "
                                    "extracting: File too large\n")
                         .arg(dir.filePath("data")));
    EXPECT_FALSE(r.out.contains("Installed")) << r.out.toStdString();
    for (const auto& e : vd.traceSinceMark()) {
        EXPECT_NE(e.command, "FilePutLpdCommand");
        EXPECT_NE(e.command, "SoftwareResetToBootloaderCommand");
    }
    EXPECT_EQ(reportedVersion(), "2.1.0");
    EXPECT_EQ(vd.state("d1").value("mode").toString(), "application");
}

TEST_F(DetectorToolInstallTest, FailedInstallExitsNonZero)
{
    ASSERT_TRUE(vd.configure("d1", QJsonObject{{"versionAfterInstall", "2.0.0"}}));
    const Result r = install({});
    EXPECT_EQ(r.exitCode, 1);
    // The cause is the last line.
    EXPECT_TRUE(r.err.trimmed().endsWith("reports version 2.0.0 instead of 2.3.1"))
        << r.err.toStdString();
}

// Going back to an older version, or installing the running one again, is
// deliberate: refused (exit 1, nothing written) unless allowed by its option.
TEST_F(DetectorToolInstallTest, OlderOrSameVersionOnlyWhenAllowed)
{
    ASSERT_TRUE(vd.configure("d1", QJsonObject{{"softwareVersion", "2.3.1"}}));
    const struct
    {
        QStringList options;
        int exitCode;
        const char* message; // on stderr for a refusal, on stdout otherwise
        const char* versionAfter;
    } steps[] = {
        // The newest Max image is 2.3.1, the version running.
        {{}, 1, "the detector already runs 2.3.1; give --allow-reinstall", "2.3.1"},
        {{"--index", "0"},
         1,
         "the detector runs 2.3.1, newer than 2.2.0 in block 0; give --allow-older",
         "2.3.1"},
        {{"--index", "0", "--allow-reinstall"}, 1, "give --allow-older", "2.3.1"},
        {{"--index", "0", "--allow-older"}, 0, "Installed 2.2.0", "2.2.0"},
        {{"--index", "0"}, 1, "already runs 2.2.0", "2.2.0"},
        {{"--index", "0", "--allow-reinstall", "--quiet"}, 0, "Installed 2.2.0", "2.2.0"},
    };
    for (const auto& step : steps) {
        const std::string call = step.options.join(' ').toStdString();
        vd.mark();
        const Result r = install(step.options);
        EXPECT_EQ(r.exitCode, step.exitCode) << call << "\n" << r.err.toStdString();
        const QString& text = step.exitCode == 0 ? r.out : r.err;
        EXPECT_TRUE(text.contains(step.message)) << call << "\n" << text.toStdString();
        EXPECT_EQ(touchedSinceMark(false), step.exitCode == 0) << call;
        EXPECT_EQ(reportedVersion(), step.versionAfter) << call;
        if (step.options.contains("--quiet")) {
            EXPECT_FALSE(r.out.contains('%'))
                << "progress despite --quiet: " << r.out.toStdString();
        }
    }
}

// The firmware file is checked before any detector is looked for: a bad one
// is named in one line and the connected detector is not even opened.
TEST_F(DetectorToolInstallTest, BadFirmwareFileIsRefusedBeforeTheDetector)
{
    const QString text = dir.filePath("notes.txt");
    {
        QFile file(text);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(2000, 'x'));
    }
    // Enciphered with the keys the application does not use.
    const QString firstSet = dir.filePath("first-set.qxb");
    QProcess qxbtool;
    qxbtool.start(build_path("tools/qxbtool/qxbtool"),
                  {"make", "--family", VirtualDetectorFixture::defaultFamilyFile(), "--model",
                   "max", "--key-set", "first", "--firmware-version", "2.9.0", "--hw-mask", "0x2",
                   "--test-image", "900", "-o", firstSet});
    ASSERT_TRUE(qxbtool.waitForFinished(30000));
    ASSERT_EQ(qxbtool.exitCode(), 0) << qxbtool.readAllStandardError().toStdString();

    // Opening a FIFO would wait for a writer for ever.
    const QString fifo = dir.filePath("fifo.qxb");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);

    const struct
    {
        QString file;
        QStringList options;
        QString message;
    } cases[] = {
        {dir.filePath("none.qxb"), {}, "none.qxb: no such file"},
        {fifo, {}, "fifo.qxb: is a FIFO, not a firmware file"},
        {"/dev/zero", {}, "/dev/zero: is a device, not a firmware file"},
        {dir.path(), {}, ": is a folder, not a firmware file"},
        {text, {}, "notes.txt: not a firmware container with an image for a Zenthra detector"},
        {firstSet,
         {},
         "first-set.qxb: not a firmware container with an image for a Zenthra detector"},
        {container(), {"--index", "7"}, "firmware.qxb: block 7 holds no firmware image"},
        // The path for several detectors checks the file as carefully.
        {fifo, {"--all"}, "fifo.qxb: is a FIFO, not a firmware file"},
        {"/dev/zero", {"--all"}, "/dev/zero: is a device, not a firmware file"},
        {dir.path(), {"--all"}, ": is a folder, not a firmware file"},
        {container(), {"--all", "--index", "7"}, "firmware.qxb: block 7 holds no firmware image"},
    };
    for (const auto& c : cases) {
        vd.mark();
        const Result r = installFile(c.file, c.options);
        EXPECT_EQ(r.exitCode, 1) << c.message.toStdString();
        EXPECT_TRUE(r.err.startsWith("detector-tool install: ")) << r.err.toStdString();
        EXPECT_TRUE(r.err.trimmed().endsWith(c.message)) << r.err.toStdString();
        EXPECT_EQ(r.err.count('\n'), 1) << r.err.toStdString();
        EXPECT_FALSE(touchedSinceMark(true)) << c.message.toStdString();
    }
    EXPECT_EQ(reportedVersion(), "2.1.0");
}

// With --json, standard output is one result object: what was in the file,
// the detector, the image chosen and the version the detector then reports;
// a refusal carries "status" "failed" and the "error" object.
TEST_F(DetectorToolInstallTest, JsonResult)
{
    Result r = install({"--json", "--index", "0"});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    QJsonParseError error{};
    QJsonObject result = QJsonDocument::fromJson(r.out.toUtf8(), &error).object();
    ASSERT_EQ(error.error, QJsonParseError::NoError) << r.out.toStdString();
    EXPECT_EQ(r.out.count('\n'), 1) << "progress or text mixed in: " << r.out.toStdString();
    EXPECT_EQ(result.value("status"), "ok");
    EXPECT_EQ(result.value("file"), container());
    // One image per block and hardware version, in the order of the parsers.
    const QJsonArray images = result.value("images").toArray();
    EXPECT_EQ(images.size(), 3);
    EXPECT_TRUE(images.contains(QJsonObject{{"block", 2},
                                            {"model", "ZENTHRA PRO"},
                                            {"software_version", "2.4.0"},
                                            {"hardware_version", 1}}))
        << r.out.toStdString();
    const QJsonObject detector = result.value("detector").toObject();
    EXPECT_EQ(detector.value("model"), "ZENTHRA MAX");
    EXPECT_EQ(detector.value("software_version"), "2.1.0");
    EXPECT_TRUE(detector.value("location").toString().startsWith("HID::"));
    EXPECT_EQ(result.value("firmware").toObject(), (QJsonObject{{"block", 0},
                                                                {"model", "ZENTHRA MAX"},
                                                                {"software_version", "2.2.0"},
                                                                {"hardware_version", 1}}));
    EXPECT_EQ(result.value("installed_version"), "2.2.0");
    EXPECT_FALSE(result.contains("error"));

    r = install({"--json", "--index", "0"});
    EXPECT_EQ(r.exitCode, 1);
    result = QJsonDocument::fromJson(r.out.toUtf8()).object();
    EXPECT_EQ(result.value("status"), "failed");
    const QJsonObject refusal = result.value("error").toObject();
    EXPECT_EQ(refusal.value("kind"), "wrong-version") << r.out.toStdString();
    EXPECT_TRUE(refusal.value("message").toString().startsWith("the detector already runs 2.2.0"))
        << r.out.toStdString();
    EXPECT_FALSE(result.contains("installed_version"));
}

// A program killed while writing a chunk leaves the detector with half a
// frame, which swallows the next program's first requests. The next install
// still gets through, however much of the frame was written.
TEST_F(DetectorToolInstallTest, HalfFrameLeftByAKilledProgramDoesNotStopTheNextInstall)
{
    // A chunk frame: six header bytes and 1035 bytes of payload, 17 reports.
    const int payloadLength = 1035;
    for (const int written : {1, 16}) {
        SCOPED_TRACE(written);
        ASSERT_TRUE(vd.configure("d1", QJsonObject{{"softwareVersion", "2.1.0"}}));
        hid_device* device = hid_open_path("/dev/vhidraw-d1");
        ASSERT_NE(device, nullptr);
        QByteArray frame("\x7e\x00\x5a\xff", 4);
        frame.append(char(payloadLength >> 8)).append(char(payloadLength & 0xff));
        frame.append(QByteArray(payloadLength, '\x42'));
        for (int report = 0; report < written; ++report) {
            unsigned char bytes[65] = {0};
            const QByteArray part = frame.mid(report * 64, 64);
            std::copy(part.begin(), part.end(), bytes + 1);
            ASSERT_EQ(hid_write(device, bytes, sizeof bytes), 65);
        }
        hid_close(device); // as the kernel does for a killed program
        ASSERT_GT(vd.state("d1").value("pendingFrameBytes").toInt(), 0);

        vd.mark();
        const Result r = install({"--index", "0"});
        EXPECT_EQ(r.exitCode, 0) << r.out.toStdString() << r.err.toStdString();
        EXPECT_EQ(reportedVersion(), "2.2.0");
        const auto since = vd.traceSinceMark();
        EXPECT_TRUE(std::any_of(since.begin(), since.end(), [](const vdet::TraceEntry& e) {
            return e.command == "BadFrame";
        })) << "the stale frame was never completed";
    }
}

} // namespace
