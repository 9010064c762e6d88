// The command lines of update-utility, detector-tool and qxbtool as a user
// meets them: --help and --version (update-utility without any display), the
// exit statuses of detector-tool's commands (0 success, 1 failed or nothing
// found, 2 usage or set-up error) and its --json results.
#include "support/file_size_limit.h"
#include "tools/update-server/testing/update_server_fixture.h"
#include "tools/virtual-detector/testing/virtual_detector_fixture.h"
#include "uu_version.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <sys/stat.h>

using uu_testing::UpdateServerFixture;
using vdet::VirtualDetectorFixture;

namespace {

const QString kDetectorTool = QStringLiteral(UU_DETECTOR_TOOL_PROGRAM);
const QString kQxbtool = QStringLiteral(UU_QXBTOOL_PROGRAM);
const QString kApplication = QStringLiteral(UU_APPLICATION_PROGRAM);

struct ProgramRun
{
    int exitCode = -1; // -1: crashed or hung
    QString out;
    QString err;
};

// fileSizeLimit: the program's files cannot grow past it, as on a full disk (0: no limit).
ProgramRun run(const QString& program, const QStringList& arguments,
               const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment(),
               rlim_t fileSizeLimit = 0)
{
    uutest::LimitedProcess process(fileSizeLimit);
    process.setProcessEnvironment(environment);
    process.start(program, arguments);
    ProgramRun result;
    if (!process.waitForFinished(60000)) {
        process.kill();
        process.waitForFinished();
        return result;
    }
    if (process.exitStatus() == QProcess::NormalExit)
        result.exitCode = process.exitCode();
    result.out = QString::fromUtf8(process.readAllStandardOutput());
    result.err = QString::fromUtf8(process.readAllStandardError());
    return result;
}

// --help and --version print to stdout and exit 0; usage lines name the
// program as the user invoked it (here through links of other names), the
// version line the program itself. No display is needed: the platform named
// does not exist, so a program that set up a GUI would abort.
TEST(CommandLine, HelpAndVersionOfEveryProgram)
{
    QTemporaryDir dir;
    const struct
    {
        QString program;
        QString link;
        QStringList arguments;
        QString output; // what stdout starts with
    } cases[] = {
        {kApplication, "uu", {"--version"}, "update-utility " UU_VERSION_TEXT "\n"},
        {kApplication, "uu", {"--help"}, "Usage: uu [OPTIONS]\n"},
        {kApplication, "uu", {"-h", "--ss-for-marketing"}, "Usage: uu [OPTIONS]\n"},
        {kDetectorTool, "dt", {"--version"}, "detector-tool " UU_VERSION_TEXT "\n"},
        {kDetectorTool, "dt", {"--help"}, "Usage: dt COMMAND [OPTIONS] [ARGUMENTS]\n"},
        {kDetectorTool, "dt", {"identify", "--help"}, "Usage: dt identify [OPTIONS] [LOCATION]\n"},
        {kDetectorTool,
         "dt",
         {"install", "-h"},
         "Usage: dt install [OPTIONS] FILE [LOCATION...]\n"},
        {kQxbtool, "qt", {"--version"}, "qxbtool " UU_VERSION_TEXT "\n"},
        {kQxbtool, "qt", {"--help"}, "Usage: qt COMMAND [OPTIONS] [ARGUMENTS]\n"},
        {kQxbtool, "qt", {"make", "--help"}, "Usage: qt make --model pro|max"},
    };
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("QT_QPA_PLATFORM", "no-such-platform");
    environment.remove("DISPLAY");
    environment.remove("WAYLAND_DISPLAY");
    environment.insert("XDG_RUNTIME_DIR", dir.path());
    for (const auto& c : cases) {
        const QString link = dir.filePath(c.link);
        if (!QFile::exists(link)) {
            ASSERT_TRUE(QFile::link(c.program, link));
        }
        const std::string call = (c.link + ' ' + c.arguments.join(' ')).toStdString();
        const ProgramRun r = run(link, c.arguments, environment);
        EXPECT_EQ(r.exitCode, 0) << call << "\n" << r.err.toStdString();
        EXPECT_TRUE(r.out.startsWith(c.output)) << call << "\n" << r.out.toStdString();
        EXPECT_FALSE(r.out.contains(dir.path())) << call << ": a path in the usage line";
    }
}

// qxbtool as installed on an owner's machine: it carries no path of the build
// machine's family file, works without one (the values compiled in), and an
// output that cannot take the image is a one-line failure.
TEST(CommandLine, QxbtoolWithoutTheSourceTree)
{
    QFile binary(kQxbtool);
    ASSERT_TRUE(binary.open(QIODevice::ReadOnly));
    const QByteArray bytes = binary.readAll();
    const QString familyFile = VirtualDetectorFixture::defaultFamilyFile();
    ASSERT_FALSE(familyFile.isEmpty());
    EXPECT_FALSE(bytes.contains(familyFile.toUtf8()));
    const QByteArray utf16(reinterpret_cast<const char*>(familyFile.utf16()),
                           familyFile.size() * 2);
    EXPECT_FALSE(bytes.contains(utf16));

    QTemporaryDir dir;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove("ZENTHRA_FAMILY_FILE");
    const QString container = dir.filePath("made.qxb");
    const ProgramRun made = run(kQxbtool,
                                {"make", "--model", "pro", "--firmware-version", "2.5.0",
                                 "--hw-mask", "0x2", "--test-image", "70000", "-o", container},
                                environment);
    ASSERT_EQ(made.exitCode, 0) << made.err.toStdString();
    const ProgramRun full =
        run(kQxbtool, {"extract", container, "--index", "0", "-o", "/dev/full"}, environment);
    EXPECT_EQ(full.exitCode, 1);
    EXPECT_EQ(full.err, QStringLiteral("qxbtool: /dev/full: Failed to create temp file for "
                                       "extracting: No space left on device\n"));
    EXPECT_TRUE(full.out.isEmpty()) << full.out.toStdString();
    const ProgramRun extracted =
        run(kQxbtool, {"extract", container, "--index", "0", "-o", dir.filePath("image.bin")},
            environment);
    EXPECT_EQ(extracted.exitCode, 0) << extracted.err.toStdString();
    EXPECT_TRUE(extracted.out.endsWith(": 70000 bytes\n")) << extracted.out.toStdString();
}

// Options the programs do not know are usage errors, also for update-utility
// once Qt has taken its own options (-platform here).
TEST(CommandLine, UnknownOptionsAreUsageErrors)
{
    const struct
    {
        QString program;
        QStringList arguments;
        QString error;
    } cases[] = {
        {kApplication, {"-platform", "offscreen", "--frobnicate"}, "Unknown option 'frobnicate'"},
        {kApplication, {"-platform", "offscreen", "-ss-for-marketing=x"}, "ss-for-marketing"},
        {kDetectorTool, {"--frobnicate"}, "Unknown option 'frobnicate'"},
        {kDetectorTool, {"list", "--frobnicate"}, "Unknown option 'frobnicate'"},
        {kQxbtool, {"--frobnicate"}, "Unknown option 'frobnicate'"},
        {kQxbtool, {"inspect", "--frobnicate", "x.qxb"}, "Unknown option 'frobnicate'"},
        {kQxbtool,
         {"make", "--block", "model=pro,frobnicate=1", "-o", "x.qxb"},
         "unknown --block item: frobnicate"},
    };
    for (const auto& c : cases) {
        const std::string call = c.arguments.join(' ').toStdString();
        const ProgramRun r = run(c.program, c.arguments);
        EXPECT_EQ(r.exitCode, 2) << call;
        EXPECT_TRUE(r.err.contains(c.error)) << call << "\n" << r.err.toStdString();
        EXPECT_TRUE(r.err.contains("--help' for more information")) << call;
        EXPECT_TRUE(r.out.isEmpty()) << call << "\n" << r.out.toStdString();
    }
}

// detector-tool against the virtual detector (none connected, then one) and
// the stand-in update server (an update for the Pro only).
class DetectorToolCommands : public ::testing::Test
{
protected:
    enum Scene
    {
        kNoDetector,
        kOneDetector,
    };

    static void SetUpTestSuite()
    {
        s_server = new UpdateServerFixture;
        ASSERT_TRUE(s_server->start(
            {{"ZENTHRA PRO", "2.2.0", "1.0.3", UpdateServerFixture::patternBytes(5000), true}}))
            << s_server->errorText().toStdString();
    }
    static void TearDownTestSuite()
    {
        delete s_server;
        s_server = nullptr;
    }

    void SetUp() override
    {
        ASSERT_TRUE(vd.start(QJsonObject{{"detectors", QJsonArray{}}}))
            << vd.errorText().toStdString();
        // A valid container for the install cases.
        const ProgramRun made =
            run(kQxbtool, {"make", "--family", VirtualDetectorFixture::defaultFamilyFile(),
                           "--model", "pro", "--firmware-version", "2.5.0", "--hw-mask", "0x2",
                           "--test-image", "900", "-o", container()});
        ASSERT_EQ(made.exitCode, 0) << made.err.toStdString();
    }

    void enter(Scene scene)
    {
        if (scene == kOneDetector && !detectorPlugged) {
            ASSERT_TRUE(vd.plug(QJsonObject{{"id", "d1"}, {"model", "pro"}}));
            detectorPlugged = true;
        }
    }

    ProgramRun tool(const QStringList& arguments, rlim_t fileSizeLimit = 0)
    {
        return run(kDetectorTool, arguments, vd.preloadEnvironment(), fileSizeLimit);
    }

    QString container() const { return dir.filePath("firmware.qxb"); }
    QString data() const { return dir.filePath("data"); }
    static QString server() { return s_server->url().toString(); }
    // Nothing listens on the discard port of the loopback address.
    static QString deadServer() { return QStringLiteral("http://127.0.0.1:9"); }

    static UpdateServerFixture* s_server;
    VirtualDetectorFixture vd;
    QTemporaryDir dir;
    bool detectorPlugged = false;
};

UpdateServerFixture* DetectorToolCommands::s_server = nullptr;

TEST_F(DetectorToolCommands, ExitStatusOfEveryCommand)
{
    QFile blocker(dir.filePath("file"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    const QString nowhere = "HID::0x3a7c::0x5a01::/dev/none";
    enum Outcome
    {
        kOk,         // 0
        kFailed,     // 1: failed or nothing found
        kUsage,      // 2, with a pointer to --help
        kSetUpError, // 2
    };
    const struct
    {
        Scene scene;
        QStringList arguments;
        Outcome outcome;
        QString error; // on stderr
    } cases[] = {
        // Usage errors.
        {kNoDetector, {}, kUsage, "Usage: detector-tool COMMAND"},
        {kNoDetector, {"frobnicate"}, kUsage, "unknown command 'frobnicate'"},
        {kNoDetector, {"--json", "list"}, kUsage, "Unknown option 'json'"},
        {kNoDetector, {"list", "extra"}, kUsage, "unexpected argument \"extra\""},
        {kNoDetector, {"identify", "--no-such-option"}, kUsage, "Unknown option 'no-such-option'"},
        {kNoDetector, {"identify", "not-a-location"}, kUsage, "not a detector location"},
        {kNoDetector, {"identify", "a", "b"}, kUsage, "at most one LOCATION"},
        {kNoDetector,
         {"check-update", "--server", server()},
         kUsage,
         "--model pro|max is required"},
        {kNoDetector, {"check-update", "--model", "mini"}, kUsage, "--model pro|max is required"},
        // An address given on the command line that cannot be used is a usage
        // error for every command that asks the server.
        {kNoDetector,
         {"check-update", "--model", "pro", "--server", "ftp://127.0.0.1"},
         kUsage,
         "--server ftp://127.0.0.1 cannot be used: not an https:// address"},
        {kNoDetector,
         {"update", "--server", "ftp://127.0.0.1"},
         kUsage,
         "--server ftp://127.0.0.1 cannot be used: not an https:// address"},
        {kNoDetector,
         {"download", "--model", "pro", "--server", "http://update.example.org", "-o", "x"},
         kUsage,
         "--server http://update.example.org cannot be used"},
        // A location without a device path names no detector, for any command.
        {kNoDetector, {"identify", "HID::0x3a7c::0x5a01::"}, kUsage, "not a detector location"},
        {kNoDetector, {"update", "HID::0x3a7c::0x5a01::"}, kUsage, "not a detector location"},
        {kNoDetector,
         {"download", "--model", "pro", "--server", server()},
         kUsage,
         "-o FILE is required"},
        {kNoDetector, {"install"}, kUsage, "give exactly one FILE"},
        {kNoDetector,
         {"install", container(), container()},
         kUsage,
         "not a detector location: \"" + container() + "\""},
        {kNoDetector,
         {"install", container(), "--index", "x"},
         kUsage,
         "--index needs a block number"},
        {kNoDetector, {"install", "--version"}, kUsage, "Unknown option 'version'"},
        // Set-up error: a data folder that cannot be made.
        {kNoDetector,
         {"identify", "--data-dir", dir.filePath("file/sub")},
         kSetUpError,
         "cannot use the data folder"},
        // Nothing found, or the operation failed.
        {kNoDetector, {"list"}, kFailed, "no detector found"},
        {kNoDetector, {"identify", "--data-dir", data()}, kFailed, "no detector found"},
        {kNoDetector,
         {"identify", "--data-dir", data(), nowhere},
         kFailed,
         "detector-tool identify: the detector was disconnected"},
        {kNoDetector, {"install", container(), "--data-dir", data()}, kFailed, "no detector found"},
        {kNoDetector,
         {"check-update", "--model", "pro", "--server", deadServer()},
         kFailed,
         "the query to http://127.0.0.1:9 failed"},
        {kNoDetector,
         {"download", "--model", "max", "--server", server(), "-o", dir.filePath("max.qxb")},
         kFailed,
         "no update available for ZENTHRA MAX"},
        // Success; no update is an answer too.
        {kNoDetector, {"check-update", "--model", "pro", "--server", server()}, kOk, ""},
        {kNoDetector, {"check-update", "--model", "max", "--server", server()}, kOk, ""},
        {kOneDetector, {"list"}, kOk, ""},
        {kOneDetector, {"identify", "--data-dir", data()}, kOk, ""},
        // The components' messages only on request.
        {kOneDetector,
         {"identify", "--verbose", "--data-dir", data()},
         kOk,
         "Requesting SW version"},
    };
    for (const auto& c : cases) {
        enter(c.scene);
        const std::string call = c.arguments.join(' ').toStdString();
        const ProgramRun r = tool(c.arguments);
        const int exitCode[] = {0, 1, 2, 2};
        EXPECT_EQ(r.exitCode, exitCode[c.outcome]) << call << "\n" << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(c.error)) << call << "\n" << r.err.toStdString();
        if (c.outcome == kOk && c.error.isEmpty()) {
            EXPECT_TRUE(r.err.isEmpty()) << call << "\n" << r.err.toStdString();
        }
        if (c.outcome == kUsage && !c.arguments.isEmpty()) {
            EXPECT_TRUE(r.err.contains("--help' for more information")) << call;
        }
    }
}

// One JSON object on stdout per run, with "status" "ok" exactly when the exit
// status is 0, "error" exactly when it is not, and the documented members.
// A data folder the tool makes is the user's alone, as the application's; one that exists keeps
// its modes.
TEST_F(DetectorToolCommands, DataFolderItMakesIsPrivate)
{
    const auto mode = [](const QString& path) {
        struct stat status
        {
        };
        return stat(QFile::encodeName(path).constData(), &status) == 0 ? status.st_mode & 0777
                                                                       : 01000u;
    };
    const QString made = dir.filePath("made/data");
    tool({"identify", "--data-dir", made});
    EXPECT_EQ(mode(made), 0700u);
    ASSERT_TRUE(QDir().mkpath(dir.filePath("shared")));
    ASSERT_TRUE(QFile::setPermissions(dir.filePath("shared"),
                                      QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                          QFile::ReadGroup | QFile::ExeGroup));
    tool({"identify", "--data-dir", dir.filePath("shared")});
    EXPECT_EQ(mode(dir.filePath("shared")), 0750u);

    // The application's folder is kept the user's alone, also when it was there already.
    QProcessEnvironment environment = vd.preloadEnvironment();
    environment.insert("XDG_DATA_HOME", dir.filePath("home-data"));
    const QString application = dir.filePath("home-data/Quarrow/Quarrow Update Utility");
    ASSERT_TRUE(QDir().mkpath(application));
    ASSERT_TRUE(QFile::setPermissions(
        application, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup |
                         QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther));
    run(kDetectorTool, {"identify"}, environment);
    EXPECT_EQ(mode(application), 0700u);
}

// On a full disk nothing kept is lost and nothing unwritten is called written: the history
// keeps what it held and the tool says why it could not add to it; a report that does not
// fit fails with the system's reason and leaves no file.
TEST_F(DetectorToolCommands, FilesThatDoNotFitKeepTheirContentAndTheFailureIsNamed)
{
    ASSERT_EQ(tool({"identify", "--data-dir", data()}).exitCode, 1);
    const QString history = data() + "/update-history.json";
    QFile file(history);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray before = file.readAll();
    file.close();
    ASSERT_GT(before.size(), 0);

    const rlim_t full = static_cast<rlim_t>(before.size() - 1);
    const ProgramRun identified = tool({"identify", "--data-dir", data()}, full);
    EXPECT_EQ(identified.exitCode, 1);
    EXPECT_TRUE(identified.err.contains("cannot write " + history + ": File too large"))
        << identified.err.toStdString();
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), before);
    file.close();

    const QString report = dir.filePath("report.txt");
    const ProgramRun reported = tool({"report", "--data-dir", data(), "-o", report}, 100);
    EXPECT_EQ(reported.exitCode, 1);
    EXPECT_TRUE(reported.err.contains("cannot write " + report + ": File too large"))
        << reported.err.toStdString();
    EXPECT_FALSE(reported.out.contains("report written"));
    EXPECT_FALSE(QFile::exists(report));
    EXPECT_EQ(QDir(dir.path()).entryList({"report.txt*"}, QDir::Files), QStringList());
}

TEST_F(DetectorToolCommands, JsonResults)
{
    struct Member
    {
        const char* path; // "a/b": member b of object a; "a/0/b": of the first element of a
        QJsonValue::Type type;
    };
    const struct
    {
        Scene scene;
        QStringList arguments;
        int exitCode;
        QList<Member> members;
    } cases[] = {
        {kNoDetector, {"list", "--json"}, 1, {{"detectors", QJsonValue::Array}}},
        {kNoDetector,
         {"identify", "--json", "--data-dir", data(), "HID::0x3a7c::0x5a01::/dev/none"},
         1,
         {{"detectors/0/location", QJsonValue::String},
          {"detectors/0/status", QJsonValue::String},
          {"detectors/0/error", QJsonValue::Object},
          {"detectors/0/error/kind", QJsonValue::String},
          {"error/kind", QJsonValue::String}}},
        {kNoDetector,
         {"check-update", "--json", "--model", "pro", "--server", server()},
         0,
         {{"model", QJsonValue::String},
          {"update/model", QJsonValue::String},
          {"update/software_version", QJsonValue::String},
          {"update/pod_version", QJsonValue::String},
          {"update/download_size", QJsonValue::Double}}},
        {kNoDetector,
         {"check-update", "--json", "--model", "max", "--server", server()},
         0,
         {{"model", QJsonValue::String}, {"update", QJsonValue::Null}}},
        {kNoDetector,
         {"check-update", "--json", "--model", "pro", "--server", deadServer()},
         1,
         {{"model", QJsonValue::String}}},
        {kNoDetector,
         {"download", "--json", "--model", "pro", "--server", server(), "-o",
          dir.filePath("pro.qxb")},
         0,
         {{"model", QJsonValue::String},
          {"update/software_version", QJsonValue::String},
          {"file", QJsonValue::String},
          {"size", QJsonValue::Double}}},
        {kOneDetector, {"list", "--json"}, 0, {{"detectors/0/location", QJsonValue::String}}},
        {kOneDetector,
         {"identify", "--json", "--data-dir", data()},
         0,
         {{"detectors/0/location", QJsonValue::String},
          {"detectors/0/status", QJsonValue::String},
          {"detectors/0/model", QJsonValue::String},
          {"detectors/0/hardware_version", QJsonValue::Double},
          {"detectors/0/serial_number", QJsonValue::String},
          {"detectors/0/user_verification_code", QJsonValue::Double},
          {"detectors/0/software_version", QJsonValue::String}}},
    };
    for (const auto& c : cases) {
        enter(c.scene);
        const std::string call = c.arguments.join(' ').toStdString();
        const ProgramRun r = tool(c.arguments);
        EXPECT_EQ(r.exitCode, c.exitCode) << call << "\n" << r.err.toStdString();
        EXPECT_EQ(r.out.count('\n'), 1) << call << ": one line\n" << r.out.toStdString();
        QJsonParseError error{};
        const QJsonDocument document = QJsonDocument::fromJson(r.out.toUtf8(), &error);
        ASSERT_EQ(error.error, QJsonParseError::NoError) << call << "\n" << r.out.toStdString();
        ASSERT_TRUE(document.isObject()) << call;
        const QJsonObject result = document.object();
        EXPECT_EQ(result.value("status"), c.exitCode == 0 ? "ok" : "failed") << call;
        EXPECT_EQ(result.contains("error"), c.exitCode != 0) << call;
        for (const Member& member : c.members) {
            QJsonValue value = result;
            for (const QString& step : QString::fromLatin1(member.path).split('/')) {
                bool isIndex = false;
                const int index = step.toInt(&isIndex);
                value = isIndex ? value.toArray().at(index) : value.toObject().value(step);
            }
            EXPECT_EQ(value.type(), member.type) << call << ": " << member.path << "\n"
                                                 << r.out.toStdString();
        }
    }
}

} // namespace
