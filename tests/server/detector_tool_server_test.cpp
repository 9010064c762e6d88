// detector-tool check-update and download against the stand-in server, run as a user would.
#include "tools/update-server/testing/update_server_fixture.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using uu_testing::UpdateServerFixture;

namespace {

// Runs the detector-tool program as a separate process against a local server and judges it by
// exit code, output text and the files it leaves. One server serves the whole suite, and its state
// is cleared before each test, so faults added by one test do not reach the next. Tests add a
// fault, run the tool and then inspect the results. Exit code 0 stands for success, which includes
// finding no update, 1 for a failed query or download, and 2 for arguments the tool refuses.
struct ToolRun
{
    // Stays -1 when the tool did not start, crashed or ran out of time, so it matches none of the
    // codes the tests expect.
    int exitCode = -1;
    QString out;
    QString err;
};

// Blocks for up to 30 seconds. On a timeout or crash it returns the untouched defaults, so both
// texts are empty then; a tool still running is killed when the QProcess is destroyed.
ToolRun detector_tool(const QStringList& arguments)
{
    QProcess process;
    process.start(QStringLiteral(UU_DETECTOR_TOOL_PROGRAM), arguments);
    ToolRun run;
    if (!process.waitForFinished(30000) || process.exitStatus() != QProcess::NormalExit)
        return run;
    run.exitCode = process.exitCode();
    run.out = QString::fromUtf8(process.readAllStandardOutput());
    run.err = QString::fromUtf8(process.readAllStandardError());
    return run;
}

// Shares one server through a static pointer, while each test gets a directory of its own.
class DetectorToolServerTest : public ::testing::Test
{
protected:
    // Offers a single model with 1,000,000 bytes of firmware. The sizes, versions and progress
    // lines expected below all derive from this entry.
    static void SetUpTestSuite()
    {
        s_server = new UpdateServerFixture;
        ASSERT_TRUE(s_server->start(
            {{QStringLiteral("ZENTHRA PRO"), QStringLiteral("2.2.0"), QStringLiteral("1.0.3"),
              UpdateServerFixture::patternBytes(1000000), true}}))
            << s_server->errorText().toStdString();
    }
    static void TearDownTestSuite()
    {
        delete s_server;
        s_server = nullptr;
    }
    // Runs before each test, so a fault left by a test that stopped early does no harm to the next
    // one.
    void SetUp() override { ASSERT_TRUE(s_server->clear()); }

    static QString server() { return s_server->url().toString(); }

    static UpdateServerFixture* s_server;
    QTemporaryDir dir;
};

UpdateServerFixture* DetectorToolServerTest::s_server = nullptr;

// The expected size is 2,070 bytes of overhead plus 1,333,333 with the third of a byte dropped,
// which gives 1,335,403. The newlines around the text make sure that it stands on a line of its
// own.
TEST_F(DetectorToolServerTest, CheckUpdateReportsVersionsSizeOrNothing)
{
    const ToolRun pro =
        detector_tool({QStringLiteral("check-update"), QStringLiteral("--model"),
                       QStringLiteral("pro"), QStringLiteral("--server"), server()});
    EXPECT_EQ(pro.exitCode, 0) << pro.err.toStdString();
    EXPECT_TRUE(pro.out.contains(QStringLiteral("detector 2.2.0, pod 1.0.3")))
        << pro.out.toStdString();
    // What travels, (11 + 1024) × 2 segments + 1,000,000 × 4 / 3, and what is saved.
    EXPECT_TRUE(pro.out.contains(
        QStringLiteral("\n1,335,403 bytes to download (1,000,000 bytes of firmware)\n")))
        << pro.out.toStdString();

    // The server was started without an entry for this model. Having nothing to offer is a normal
    // answer and so exits with 0.
    const ToolRun max =
        detector_tool({QStringLiteral("check-update"), QStringLiteral("--model"),
                       QStringLiteral("max"), QStringLiteral("--server"), server()});
    EXPECT_EQ(max.exitCode, 0);
    EXPECT_TRUE(max.out.contains(QStringLiteral("no update"))) << max.out.toStdString();
}

TEST_F(DetectorToolServerTest, CheckUpdateFailsWhenTheQueryFails)
{
    // The fault spoils the answer to a valid command, which gives 1. The second run names a model
    // the tool does not accept and gives 2, even though the fault is still set.
    ASSERT_TRUE(s_server->addFault(QStringLiteral("missing=podver")));
    const ToolRun run =
        detector_tool({QStringLiteral("check-update"), QStringLiteral("--model"),
                       QStringLiteral("pro"), QStringLiteral("--server"), server()});
    EXPECT_EQ(run.exitCode, 1);
    const ToolRun usage =
        detector_tool({QStringLiteral("check-update"), QStringLiteral("--model"),
                       QStringLiteral("mini"), QStringLiteral("--server"), server()});
    EXPECT_EQ(usage.exitCode, 2);
}

TEST_F(DetectorToolServerTest, DownloadWritesTheWholeFileOrNothing)
{
    const QString output = dir.filePath(QStringLiteral("pro.qxb"));
    const ToolRun ok =
        detector_tool({QStringLiteral("download"), QStringLiteral("--model"), QStringLiteral("pro"),
                       QStringLiteral("--server"), server(), QStringLiteral("-o"), output});
    EXPECT_EQ(ok.exitCode, 0) << ok.err.toStdString();
    // The same words for the sizes as check-update; standard output is a pipe,
    // so progress comes as a line at 0, 25, 50, 75 and 100 % at most.
    QStringList lines = ok.out.split('\n', Qt::SkipEmptyParts);
    // The first and last lines are taken off below, so three lines guarantee at least one progress
    // line for lines.last().
    ASSERT_GE(lines.size(), 3) << ok.out.toStdString();
    EXPECT_EQ(lines.takeFirst(),
              QStringLiteral("ZENTHRA PRO 2.2.0: 1,335,403 bytes to download (1,000,000 bytes "
                             "of firmware)"));
    EXPECT_EQ(lines.takeLast(),
              QStringLiteral("saved 1,000,000 bytes of firmware to %1 (detector 2.2.0, pod 1.0.3)")
                  .arg(output));
    const QStringList steps{"downloading 2.2.0: 0%", "downloading 2.2.0: 25%",
                            "downloading 2.2.0: 50%", "downloading 2.2.0: 75%",
                            "downloading 2.2.0: 100%"};
    // Starts below index 0 so that the 0% line counts as progress. Each line must have a higher
    // index than the one before: a repeated or backward step fails, and so does an unknown line,
    // for which indexOf gives -1. Steps may be left out, except for 100%, which is checked after
    // the loop.
    int previous = -1;
    for (const QString& line : lines) {
        const int step = steps.indexOf(line);
        EXPECT_GT(step, previous) << ok.out.toStdString();
        previous = step;
    }
    EXPECT_EQ(lines.last(), steps.last());
    QFile file(output);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // Compares inside EXPECT_TRUE so that a mismatch does not print two arrays of a megabyte each.
    EXPECT_TRUE(file.readAll() == UpdateServerFixture::patternBytes(1000000));
    file.close();

    // Uses a new output name, so that the file saved by the first run cannot be mistaken for a
    // result of the failed one.
    ASSERT_TRUE(s_server->addFault(QStringLiteral("drop#2")));
    const QString failed = dir.filePath(QStringLiteral("failed.qxb"));
    const ToolRun broken =
        detector_tool({QStringLiteral("download"), QStringLiteral("--model"), QStringLiteral("pro"),
                       QStringLiteral("--server"), server(), QStringLiteral("-o"), failed});
    EXPECT_EQ(broken.exitCode, 1);
    EXPECT_FALSE(QFile::exists(failed));
    EXPECT_FALSE(QFile::exists(failed + QStringLiteral(".part")));
}

// Runs the same command twice on one path, first with a fault and then without. The old content
// must survive the failure and be replaced by the success.
TEST_F(DetectorToolServerTest, DownloadKeepsAnExistingFileUntilTheNewOneIsComplete)
{
    const QString output = dir.filePath(QStringLiteral("pro.qxb"));
    // Reports success only when all bytes were accepted; the file is closed when the lambda
    // returns, before the tool is started.
    const auto write = [](const QString& path, const QByteArray& bytes) {
        QFile file(path);
        return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
    };
    // A file that cannot be opened reads as empty, which equals none of the expected contents, so
    // a missing file fails the comparison.
    const auto read = [](const QString& path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };
    ASSERT_TRUE(write(output, "the firmware kept before"));
    // A file of the user's that merely has a name like a partial download.
    ASSERT_TRUE(write(output + QStringLiteral(".part"), "the user's own file"));

    ASSERT_TRUE(s_server->addFault(QStringLiteral("drop#2")));
    const ToolRun broken =
        detector_tool({QStringLiteral("download"), QStringLiteral("--model"), QStringLiteral("pro"),
                       QStringLiteral("--server"), server(), QStringLiteral("-o"), output});
    EXPECT_EQ(broken.exitCode, 1);
    EXPECT_EQ(read(output), QByteArray("the firmware kept before"));
    // The two files are the output and the user's .part file. A leftover temporary file under
    // another name would raise the count to 3.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files).size(), 2)
        << QDir(dir.path()).entryList(QDir::Files).join(' ').toStdString();

    // Removes the fault, which would otherwise still be set for the second download.
    ASSERT_TRUE(s_server->clear());
    const ToolRun ok =
        detector_tool({QStringLiteral("download"), QStringLiteral("--model"), QStringLiteral("pro"),
                       QStringLiteral("--server"), server(), QStringLiteral("-o"), output});
    EXPECT_EQ(ok.exitCode, 0) << ok.err.toStdString();
    EXPECT_TRUE(read(output) == UpdateServerFixture::patternBytes(1000000));
    EXPECT_EQ(read(output + QStringLiteral(".part")), QByteArray("the user's own file"));
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files).size(), 2);
}

// An answer refused for what it is ends the download with its reason on the last line, and
// nothing is saved.
TEST_F(DetectorToolServerTest, RefusedSegmentIsNamedAndNothingIsSaved)
{
    // Pairs a fault given to the server with the text that must end the tool's error output.
    const struct
    {
        const char* fault;
        const char* reason;
    } cases[] = {
        {"gzip-bomb=1500000000#1", ": compressed answer (gzip)"},
        {"endless#2", ": answer too large"},
        {"set=segment:\"\"#1", ": empty segment"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fault);
        // Drops the fault of the previous round, so that each reason can be traced to one fault.
        ASSERT_TRUE(s_server->clear());
        ASSERT_TRUE(s_server->addFault(QString::fromLatin1(c.fault)));
        const QString output = dir.filePath(QStringLiteral("refused.qxb"));
        const ToolRun run = detector_tool({QStringLiteral("download"), QStringLiteral("--model"),
                                           QStringLiteral("pro"), QStringLiteral("--server"),
                                           server(), QStringLiteral("-o"), output});
        EXPECT_EQ(run.exitCode, 1);
        // Including the newline in the comparison means that nothing may follow the reason.
        EXPECT_TRUE(run.err.endsWith(QLatin1String(c.reason) + QLatin1Char('\n')))
            << run.err.toStdString();
        // The rounds share one output name, so a file left by any of them would be noticed here.
        EXPECT_FALSE(QFile::exists(output));
    }
    ASSERT_TRUE(s_server->clear());
}

// An address given with --server is checked as the window checks its setting, and one it
// would not use is a usage error, named once; the server is not asked.
TEST_F(DetectorToolServerTest, RefusedServerAddressIsAUsageErrorNamedOnce)
{
    // Puts the running server's port into two of the addresses. The ftp one points at this very
    // machine, so a request that got through could show up in the server's list.
    const QString port = QString::number(s_server->url().port());
    for (const QString& address :
         {QStringLiteral("file:///tmp/update"), QStringLiteral("ftp://127.0.0.1:%1").arg(port),
          QStringLiteral("http://update.example.org:%1").arg(port)}) {
        SCOPED_TRACE(address.toStdString());
        // Empties the request list as well, which the check at the end of the round relies on.
        ASSERT_TRUE(s_server->clear());
        const ToolRun run =
            detector_tool({QStringLiteral("check-update"), QStringLiteral("--model"),
                           QStringLiteral("pro"), QStringLiteral("--server"), address});
        EXPECT_EQ(run.exitCode, 2);
        // A second message, or a help text with the option followed by a space, would raise the
        // count above 1.
        EXPECT_EQ(run.err.count(QStringLiteral("--server ")), 1) << run.err.toStdString();
        EXPECT_TRUE(s_server->requests().isEmpty());
    }
}

} // namespace
