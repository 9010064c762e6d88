// The shipped update-utility binary, started as a user would: its own XDG
// folders, the virtual detector's hidapi library preloaded, no display
// (offscreen). Covers what only a real process shows: the screenshot mode and
// its option, log rotation across runs, the crash log after SIGKILL, the
// language taken from the system's UI languages and the proxy taken from the
// environment.
#include "app_environment.h"

#include "support/forwarding_proxy.h"
#include "tools/update-server/testing/update_server_fixture.h"
#include "tools/virtual-detector/testing/virtual_detector_fixture.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QThread>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

using apptest::AppEnvironment;
using vdet::TraceEntry;
using vdet::VirtualDetectorFixture;

namespace {

const QString kProgram = QStringLiteral(UU_APPLICATION_PATH);

bool wait_until(const std::function<bool()>& condition, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QThread::msleep(20);
    }
    return true;
}

QByteArray read_all(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void append(const QString& path, const QByteArray& text)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Append));
    file.write(text);
}

class ShippedBinaryTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(QFile::exists(kProgram)) << kProgram.toStdString();
        env.presetSetting(QStringLiteral("update_server"), QStringLiteral("http://127.0.0.1:9"));
        workDir = env.root() + QStringLiteral("/cwd");
        QDir().mkpath(workDir);
    }

    void TearDown() override
    {
        for (auto& process : processes)
            kill(*process);
    }

    void startDetector(const QJsonArray& detectors)
    {
        ASSERT_TRUE(vd.start(QJsonObject{{"detectors", detectors}}))
            << vd.errorText().toStdString();
    }

    QProcess& launch(const QStringList& arguments = {},
                     const QList<QPair<QString, QString>>& extra = {})
    {
        if (!vd.isRunning())
            startDetector({});
        auto process = std::make_unique<QProcess>();
        QProcessEnvironment environment = env.processEnvironment(vd.preloadEnvironment());
        for (const auto& variable : extra) {
            if (variable.second.isNull())
                environment.remove(variable.first);
            else
                environment.insert(variable.first, variable.second);
        }
        process->setProcessEnvironment(environment);
        process->setWorkingDirectory(workDir);
        process->setStandardOutputFile(env.root() + QStringLiteral("/stdout.txt"));
        process->start(kProgram, arguments);
        EXPECT_TRUE(process->waitForStarted(10000)) << process->errorString().toStdString();
        processes.push_back(std::move(process));
        return *processes.back();
    }

    // SIGKILL: the run ends without any chance to record a clean shutdown.
    static void kill(QProcess& process)
    {
        if (process.state() == QProcess::NotRunning)
            return;
        process.kill();
        process.waitForFinished(10000);
    }

    // Waits until the run has opened log_<n>: start-up announces the file on
    // standard error (before its message handler takes over) right after
    // opening it, so an older file of that number is already truncated.
    bool waitForLog(QProcess& process, int number)
    {
        const QString path = env.dataFile(QStringLiteral("log_%1").arg(number));
        QByteArray errorOutput;
        const bool seen = wait_until(
            [&] {
                process.waitForReadyRead(20);
                errorOutput += process.readAllStandardError();
                return errorOutput.contains("Logging to: \"" + path.toUtf8() + "\"") ||
                       process.state() == QProcess::NotRunning;
            },
            20000);
        EXPECT_TRUE(errorOutput.contains("Logging to:")) << errorOutput.toStdString();
        return seen && process.state() == QProcess::Running;
    }

    // Waits until the run has recorded that it is under way.
    bool waitForUncleanMark(QProcess& process)
    {
        return wait_until(
                   [&] {
                       const QVariant value = env.storedSetting(QStringLiteral("clean_shutdown"));
                       return (value.isValid() && !value.toBool()) ||
                              process.state() == QProcess::NotRunning;
                   },
                   20000) &&
               process.state() == QProcess::Running;
    }

    QStringList screenshots() const
    {
        return QDir(workDir).entryList({QStringLiteral("qxu_*.png")}, QDir::Files, QDir::Name);
    }

    AppEnvironment env;
    VirtualDetectorFixture vd;
    QString workDir;
    std::vector<std::unique_ptr<QProcess>> processes;
};

TEST_F(ShippedBinaryTest, MarketingOptionWritesEveryPageInEveryLanguage)
{
    QProcess& app = launch({QStringLiteral("--ss-for-marketing")});
    // The sequence ends with Chinese and the program keeps running; once the
    // 72nd picture is complete the test ends it.
    const QString last = workDir + QStringLiteral("/qxu_zh_11.png");
    ASSERT_TRUE(wait_until(
        [&] {
            return (screenshots().size() >= 72 && !QImage(last).isNull()) ||
                   app.state() == QProcess::NotRunning;
        },
        120000))
        << "pictures so far: " << screenshots().size();
    EXPECT_EQ(app.state(), QProcess::Running);
    kill(app);

    QStringList expected;
    for (const char* code : {"ar", "en", "es", "fr", "ru", "zh"})
        for (int page = 0; page < 12; ++page)
            expected
                << QStringLiteral("qxu_%1_%2.png").arg(code).arg(page, 2, 10, QLatin1Char('0'));
    EXPECT_EQ(screenshots(), expected);
    const QImage first(workDir + QStringLiteral("/qxu_en_00.png"));
    EXPECT_EQ(first.size(), QSize(960, 600));
}

// The option is case-sensitive: in upper case it is an unknown option, a
// usage error before anything starts.
TEST_F(ShippedBinaryTest, MarketingOptionInUpperCaseIsRefused)
{
    QProcess& app = launch({QStringLiteral("--SS-FOR-MARKETING")});
    ASSERT_TRUE(app.waitForFinished(20000));
    EXPECT_EQ(app.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(app.exitCode(), 2);
    const QByteArray errors = app.readAllStandardError();
    EXPECT_TRUE(errors.contains("Unknown option 'SS-FOR-MARKETING'")) << errors.toStdString();
    EXPECT_TRUE(screenshots().isEmpty()) << screenshots().join(' ').toStdString();
    EXPECT_FALSE(QFile::exists(env.dataFile(QStringLiteral("log_0"))));
    EXPECT_TRUE(vd.trace().isEmpty());
}

TEST_F(ShippedBinaryTest, LogFilesRotateThroughFiveNumbers)
{
    for (int run = 0; run < 6; ++run) {
        const int number = run % 5;
        const QString log = env.dataFile(QStringLiteral("log_%1").arg(number));
        if (run == 5)
            append(log, "marker of the first run\n");
        QProcess& app = launch();
        ASSERT_TRUE(waitForLog(app, number)) << "run " << run;
        kill(app);
        EXPECT_EQ(env.storedSetting(QStringLiteral("log_file_number")).toInt(), number);
        EXPECT_EQ(env.storedSetting(QStringLiteral("last_log_file_path")).toString(), log);
    }
    for (int number = 0; number < 5; ++number)
        EXPECT_TRUE(QFile::exists(env.dataFile(QStringLiteral("log_%1").arg(number)))) << number;
    EXPECT_FALSE(QFile::exists(env.dataFile(QStringLiteral("log_5"))));
    // The sixth run overwrote the oldest file.
    EXPECT_FALSE(read_all(env.dataFile(QStringLiteral("log_0"))).contains("marker"));
}

// The window asks the update server through the proxy the environment names:
// a server under a name no resolver knows is reached only through it. Plain
// http is used only for loopback servers, which no proxy serves, so both
// cases are https; the second names its proxy in upper case only, which Qt
// alone ignores.
TEST_F(ShippedBinaryTest, UpdateServerIsAskedThroughTheSystemProxy)
{
    uu_testing::UpdateServerFixture server;
    ASSERT_TRUE(server.start(
        {{QStringLiteral("ZENTHRA PRO"), QStringLiteral("2.2.0"), QStringLiteral("0.0.0"),
          uu_testing::UpdateServerFixture::patternBytes(1000), true}}))
        << server.errorText().toStdString();
    startDetector({QJsonObject{{"id", "d1"}, {"model", "pro"}, {"softwareVersion", "2.1.12"}}});
    struct Case
    {
        const char* scheme;
        const char* variable;
        QString expectedLine; // its start; %1 is the server's name and port
    } const cases[] = {
        {"https", "https_proxy", QStringLiteral("CONNECT %1 ")},
        {"https", "HTTPS_PROXY", QStringLiteral("CONNECT %1 ")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.variable);
        uutest::ForwardingProxy proxy(server.url().port());
        const QString named = QStringLiteral("updates.invalid:%1").arg(server.url().port());
        env.presetSetting(QStringLiteral("update_server"),
                          QStringLiteral("%1://%2").arg(QLatin1String(c.scheme), named));
        QList<QPair<QString, QString>> environment;
        for (const char* variable : {"http_proxy", "https_proxy", "no_proxy", "HTTP_PROXY",
                                     "HTTPS_PROXY", "NO_PROXY", "all_proxy", "ALL_PROXY"})
            environment.append(
                {QString::fromLatin1(variable), qstrcmp(variable, c.variable) == 0
                                                    ? QString::fromLatin1(proxy.address())
                                                    : QString()});
        QProcess& app = launch({}, environment);
        EXPECT_TRUE(wait_until(
            [&] { return !proxy.requestLines().isEmpty() || app.state() == QProcess::NotRunning; },
            30000));
        EXPECT_EQ(app.state(), QProcess::Running);
        kill(app);
        const QStringList lines = proxy.requestLines();
        ASSERT_FALSE(lines.isEmpty());
        EXPECT_TRUE(lines.first().startsWith(c.expectedLine.arg(named)))
            << lines.first().toStdString();
    }
}

TEST_F(ShippedBinaryTest, KilledRunLeavesItsLogAsCrashLogWhichIsNeverReplaced)
{
    const QString crashLog = env.dataFile(QStringLiteral("last_crash.log"));

    QProcess& first = launch();
    ASSERT_TRUE(waitForLog(first, 0));
    ASSERT_TRUE(waitForUncleanMark(first));
    kill(first);
    EXPECT_FALSE(QFile::exists(crashLog)) << "nothing crashed before the first run";
    append(env.dataFile(QStringLiteral("log_0")), "end of the first run\n");
    const QByteArray firstLog = read_all(env.dataFile(QStringLiteral("log_0")));

    QProcess& second = launch();
    ASSERT_TRUE(waitForLog(second, 1));
    ASSERT_TRUE(waitForUncleanMark(second));
    kill(second);
    EXPECT_EQ(read_all(crashLog), firstLog);
    append(env.dataFile(QStringLiteral("log_1")), "end of the second run\n");

    QProcess& third = launch();
    ASSERT_TRUE(waitForLog(third, 2));
    EXPECT_EQ(read_all(crashLog), firstLog);
    EXPECT_EQ(env.storedSetting(QStringLiteral("clean_shutdown")).toBool(), false);
    kill(third);
}

struct SystemLanguageCase
{
    const char* name;
    const char* languageVariable; // LANGUAGE, as a desktop session sets it
    const char* lang;             // LANG
    const char* expected;
};

class SystemLanguageBinaryTest : public ShippedBinaryTest,
                                 public ::testing::WithParamInterface<SystemLanguageCase>
{
};

TEST_P(SystemLanguageBinaryTest, FirstStartTakesTheSystemsLanguage)
{
    const SystemLanguageCase& c = GetParam();
    QProcess& app =
        launch({}, {{QStringLiteral("LANGUAGE"), QString::fromLatin1(c.languageVariable)},
                    {QStringLiteral("LANG"), QString::fromLatin1(c.lang)},
                    {QStringLiteral("LC_ALL"), QString()},
                    {QStringLiteral("LC_MESSAGES"), QString()}});
    ASSERT_TRUE(wait_until(
        [&] {
            return env.storedSetting(QStringLiteral("language")).isValid() ||
                   app.state() == QProcess::NotRunning;
        },
        20000));
    EXPECT_EQ(env.storedSetting(QStringLiteral("language")).toString(),
              QString::fromLatin1(c.expected));
    kill(app);
}

INSTANTIATE_TEST_SUITE_P(
    Sessions, SystemLanguageBinaryTest,
    ::testing::Values(SystemLanguageCase{"german_then_french_canada", "de_DE:fr_CA", "de_DE.UTF-8",
                                         "fr"},
                      SystemLanguageCase{"chinese_china", "zh_CN", "zh_CN.UTF-8", "zh"},
                      SystemLanguageCase{"german_alone", "de_DE", "de_DE.UTF-8", "en"}),
    [](const ::testing::TestParamInfo<SystemLanguageCase>& info) {
        return std::string(info.param.name);
    });

} // namespace
