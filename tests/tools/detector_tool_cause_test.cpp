// Every failure says why, on the command line: detector-tool against the
// virtual detector and the stand-in update server, one row per cause kind.
// Each row checks the last line on standard error, the --json "error" kind,
// and the support report "detector-tool report" writes afterwards, which must
// hold no secret value of the device-family file.
#include "keys/family_file.h"
#include "tools/update-server/testing/update_server_fixture.h"
#include "tools/virtual-detector/testing/virtual_detector_fixture.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

using vdet::VirtualDetectorFixture;

namespace {

QString build_path(const QString& relative)
{
    return QDir(QString::fromLocal8Bit(qgetenv("UU_BUILD_DIR"))).filePath(relative);
}

struct ToolRun
{
    int exitCode = -1;
    QString lastErrorLine;
    QJsonObject json;
    QString err;
};

// Every secret of the family file, in the forms a program could print it.
QStringList secret_texts()
{
    QString error;
    const auto family =
        zenthra_family::load_family_file(VirtualDetectorFixture::defaultFamilyFile(), &error);
    EXPECT_TRUE(family) << error.toStdString();
    if (!family)
        return {};
    QStringList texts;
    auto addBytes = [&texts](const QByteArray& bytes) {
        texts << QString::fromLatin1(bytes.toHex()) << QString::fromLatin1(bytes.toHex().toUpper())
              << QString::fromLatin1(bytes.toHex(' ')) << QString::fromLatin1(bytes.toBase64());
    };
    for (const auto& [productId, credential] : family->loginCredentials)
        addBytes(QByteArray(reinterpret_cast<const char*>(credential.data()),
                            static_cast<int>(credential.size())));
    for (const auto& [keyId, key] : family->firmwareKeys)
        addBytes(
            QByteArray(reinterpret_cast<const char*>(key.data()), static_cast<int>(key.size())));
    for (const auto* responder :
         {&family->tarselControlBox, &family->brlControlBox, &family->brlPod}) {
        texts << QString::fromStdString(responder->label)
              << QString::fromStdString(responder->keyIdentifier);
    }
    return texts;
}

void expect_no_secret(const QString& where, const QByteArray& content)
{
    static const QStringList secrets = secret_texts();
    ASSERT_FALSE(secrets.isEmpty());
    const QString text = QString::fromUtf8(content);
    for (const QString& secret : secrets)
        EXPECT_FALSE(text.contains(secret, Qt::CaseInsensitive))
            << where.toStdString() << " holds a secret of the family file";
}

class DetectorToolCauses : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        s_dir = new QTemporaryDir;
        QProcess qxbtool;
        qxbtool.start(build_path("tools/qxbtool/qxbtool"),
                      {"make", "--family", VirtualDetectorFixture::defaultFamilyFile(), "--model",
                       "max", "--key-set", "second", "--firmware-version", "2.2.0", "--hw-mask",
                       "0x2", "--test-image", "20000", "-o", container()});
        ASSERT_TRUE(qxbtool.waitForFinished(30000));
        ASSERT_EQ(qxbtool.exitCode(), 0) << qxbtool.readAllStandardError().toStdString();
    }
    static void TearDownTestSuite()
    {
        delete s_dir;
        s_dir = nullptr;
    }
    static QString container() { return s_dir->filePath("firmware.qxb"); }

    void SetUp() override { ASSERT_FALSE(qgetenv("UU_BUILD_DIR").isEmpty()); }

    QString data() const { return dir.filePath("data"); }

    ToolRun tool(const QStringList& arguments)
    {
        QProcess process;
        if (vd.isRunning())
            process.setProcessEnvironment(vd.preloadEnvironment());
        process.start(QStringLiteral(UU_DETECTOR_TOOL_PROGRAM),
                      arguments + QStringList{"--data-dir", data()});
        ToolRun run;
        if (!process.waitForFinished(120000))
            return run;
        run.exitCode = process.exitCode();
        run.err = QString::fromLocal8Bit(process.readAllStandardError());
        const QStringList lines = run.err.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        run.lastErrorLine = lines.value(lines.size() - 1);
        run.json = QJsonDocument::fromJson(process.readAllStandardOutput()).object();
        return run;
    }

    // The report as a user writes it, checked for secrets with the history it comes from.
    QString report()
    {
        const QString path = dir.filePath("report.txt");
        QProcess process;
        process.start(QStringLiteral(UU_DETECTOR_TOOL_PROGRAM),
                      {"report", "-o", path, "--data-dir", data()});
        EXPECT_TRUE(process.waitForFinished(30000));
        EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray content = file.readAll();
        expect_no_secret(QStringLiteral("the report"), content);
        QFile history(QDir(data()).filePath("update-history.json"));
        EXPECT_TRUE(history.open(QIODevice::ReadOnly));
        expect_no_secret(QStringLiteral("the history"), history.readAll());
        EXPECT_EQ(history.permissions() & (QFile::ReadGroup | QFile::ReadOther), 0);
        return QString::fromUtf8(content);
    }

    static inline QTemporaryDir* s_dir = nullptr;
    QTemporaryDir dir;
    VirtualDetectorFixture vd;
    uu_testing::UpdateServerFixture server;
};

// A port nothing listens on.
int closed_port()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    const int port = probe.serverPort();
    probe.close();
    return port;
}

struct CauseRow
{
    const char* kind;
    const char* detector; // scenario member of the one detector; null: none connected
    const char* serverFault;
    std::function<QStringList(const QString& container, const QString& serverUrl)> arguments;
    const char* lastLine; // the last line on standard error starts so
    const char* reportLine;
};

const QString kMax = QStringLiteral(R"({"id":"d1","model":"max")");

QStringList install(const QString& container, const QString&)
{
    return {"install", container, "--json", "-q"};
}

const CauseRow kRows[] = {
    {"login-refused", R"(,"softwareVersion":"2.1.0","login":{"reject":true,"required":true}})",
     nullptr, install, "detector-tool install: the detector refused the login (error 1)",
     "Cause: login-refused: the detector refused the login (error 1)"},
    {"no-answer",
     R"(,"softwareVersion":"2.1.0","faults":[{"command":"FilePutLpdCommand","action":"silent","skip":5}]})",
     nullptr, install,
     "detector-tool install: the detector stopped answering at offset 5120 (FilePutLpdCommand, "
     "4 attempts)",
     "Cause: no-answer: the detector stopped answering at offset 5120"},
    {"device-error",
     R"(,"softwareVersion":"2.1.0","faults":[{"command":"FilePutLpdCommand","action":"err","skip":5}]})",
     nullptr, install, "detector-tool install: the detector reported error 1 for FilePutLpdCommand",
     "Cause: device-error: the detector reported error 1 for FilePutLpdCommand"},
    {"disconnected", R"(,"softwareVersion":"2.1.0","unplugAtOffset":5000})", nullptr, install,
     "detector-tool install: the detector was disconnected",
     "Cause: disconnected: the detector was disconnected"},
    {"not-found", nullptr, nullptr, install, "detector-tool install: no detector found",
     "Cause: not-found: no detector found"},
    {"cannot-open", R"(,"softwareVersion":"2.1.0","openError":"EACCES"})", nullptr, install,
     "detector-tool install: cannot open the detector at /dev/vhidraw-d1: Permission denied",
     "Cause: cannot-open: cannot open the detector at /dev/vhidraw-d1"},
    {"file", R"(,"softwareVersion":"2.1.0"})", nullptr,
     [](const QString& container, const QString&) {
         return QStringList{"install", container + ".missing", "--json"};
     },
     "detector-tool install: ", "Cause: file: "},
    {"wrong-version", R"(,"softwareVersion":"2.2.0"})", nullptr, install,
     "detector-tool install: the detector already runs 2.2.0",
     "Cause: wrong-version: the detector already runs 2.2.0"},
    {"server-unreachable", nullptr, nullptr,
     [](const QString&, const QString&) {
         return QStringList{
             "check-update", "--model",  "max",
             "--json",       "--server", QStringLiteral("http://127.0.0.1:%1").arg(closed_port())};
     },
     "detector-tool check-update: the query to http://127.0.0.1:", "Answered: no"},
    {"server-answer", nullptr, "broken-json@/update",
     [](const QString&, const QString& url) {
         return QStringList{"check-update", "--model", "max", "--json", "--server", url};
     },
     "detector-tool check-update: the query to http://127.0.0.1:", "Cause: server-answer: "},
};

void PrintTo(const CauseRow& row, std::ostream* os)
{
    *os << row.kind;
}

class CauseTable : public DetectorToolCauses, public ::testing::WithParamInterface<CauseRow>
{
};

TEST_P(CauseTable, LastLineJsonKindAndReport)
{
    const CauseRow& row = GetParam();
    if (row.detector) {
        const QString detector = kMax + QString::fromLatin1(row.detector);
        ASSERT_TRUE(vd.start(QStringLiteral(R"({"detectors":[%1]})").arg(detector),
                             VirtualDetectorFixture::Options{0.05, QString(), true}))
            << vd.errorText().toStdString();
    } else {
        ASSERT_TRUE(vd.start(QJsonObject{{"detectors", QJsonArray()}}));
    }
    QString url;
    if (row.serverFault) {
        uu_testing::UpdateServerFixture::Options options;
        options.faults << QString::fromLatin1(row.serverFault);
        ASSERT_TRUE(server.start({}, options)) << server.errorText().toStdString();
        url = server.url().toString();
    }

    const ToolRun run = tool(row.arguments(container(), url));
    EXPECT_EQ(run.exitCode, 1) << run.err.toStdString();
    EXPECT_TRUE(run.lastErrorLine.startsWith(QLatin1String(row.lastLine)))
        << run.lastErrorLine.toStdString();
    EXPECT_EQ(run.json.value("status").toString(), QStringLiteral("failed"));
    const QJsonObject error = run.json.value("error").toObject();
    EXPECT_EQ(error.value("kind").toString(), QLatin1String(row.kind)) << run.err.toStdString();
    // The line says what the JSON message says.
    EXPECT_TRUE(run.lastErrorLine.endsWith(error.value("message").toString()))
        << run.lastErrorLine.toStdString();

    const QString text = report();
    EXPECT_TRUE(text.contains(QLatin1String(row.reportLine))) << text.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Kinds, CauseTable, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<CauseRow>& info) {
                             QString name = QLatin1String(info.param.kind);
                             name.remove(QLatin1Char('-'));
                             return name.toStdString();
                         });

TEST_F(DetectorToolCauses, ASuccessfulInstallIsReportedWithItsStepsAndNoSecret)
{
    ASSERT_TRUE(
        vd.start(QStringLiteral(R"({"detectors":[%1,"softwareVersion":"2.1.0"}]})").arg(kMax),
                 VirtualDetectorFixture::Options{0.05, QString(), true}))
        << vd.errorText().toStdString();
    const ToolRun run = tool({"install", container(), "-q", "-v"});
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    const QString text = report();
    EXPECT_TRUE(text.contains(QLatin1String("Outcome: succeeded"))) << text.toStdString();
    for (const char* step : {"check file", "identify", "extract", "install", "verify"})
        EXPECT_TRUE(text.contains(QStringLiteral("  %1  ").arg(QLatin1String(step))))
            << step << "\n"
            << text.toStdString();
    EXPECT_TRUE(text.contains(QLatin1String("ZENTHRA MAX, hardware version 1, software 2.1.0")));
    // The debug lines of the attempt are kept, and only the last 300 lines.
    EXPECT_TRUE(text.contains(QLatin1String(" D - "))) << text.toStdString();
    const QString log = text.mid(text.indexOf(QLatin1String("== Log")));
    EXPECT_LE(log.count(QLatin1Char('\n')), 301);
}

} // namespace
