// The application message handler: line format, outputs, and the path from
// qorv::log through Qt into the log file.
#include "app/message_handler.h"
#include "qorv/log/log.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QFile>
#include <QTemporaryDir>

namespace {

// Points the handler at a log file in a temporary folder and a buffer
// standing in for standard output.
class MessageHandlerTest : public ::testing::Test
{
protected:
    // A fatal failure in here makes GoogleTest skip the test body, so no test runs with outputs
    // that did not open.
    void SetUp() override
    {
        ASSERT_TRUE(dir_.isValid());
        logFile_.setFileName(dir_.filePath("log_0"));
        ASSERT_TRUE(logFile_.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text));
        ASSERT_TRUE(stdout_.open(QIODevice::WriteOnly));
        // The handler keeps pointers to members of this fixture, so they have to be withdrawn
        // before the fixture is destroyed.
        fwup::set_log_message_outputs(&logFile_, &stdout_);
    }
    // Null selects the default outputs again.
    void TearDown() override { fwup::set_log_message_outputs(nullptr, nullptr); }

    // Reads the file through a second handle: proves each line was flushed.
    QByteArray logFileContents() const
    {
        QFile reader(logFile_.fileName());
        // A marker text keeps a file that could not be opened from passing as an empty log.
        return reader.open(QIODevice::ReadOnly) ? reader.readAll() : QByteArray("<unreadable>");
    }
    QByteArray standardOutput() const { return stdout_.data(); }

    // Declared first and so destroyed last: the log file is closed before its folder is removed.
    QTemporaryDir dir_;
    QFile logFile_;
    QBuffer stdout_;
};

// A null file name is printed as empty text, giving "[:0]". The handler is called directly, so the
// fatal row is only formatted and written and Qt does not end the process.
TEST_F(MessageHandlerTest, WritesOneLocLinePerMessageToBothOutputs)
{
    struct Case
    {
        QtMsgType type;
        char const* file;
        int line;
        char const* expected;
    };
    Case const cases[] = {
        {QtWarningMsg, "../src/x/y", 88, "   Loc: [../src/x/y:88] W - hello\n"},
        {QtCriticalMsg, "a.cpp", 1, "   Loc: [a.cpp:1] C - hello\n"},
        {QtFatalMsg, "a.cpp", 2, "   Loc: [a.cpp:2] F - hello\n"},
        {QtInfoMsg, nullptr, 0, "   Loc: [:0] I - hello\n"},
    };
    // Collects the lines of all rows so far, because both outputs keep growing through the loop.
    QByteArray expectedAll;
    for (auto const& c : cases) {
        SCOPED_TRACE(c.expected);
        QMessageLogContext const context(c.file, c.line, nullptr, "default");
        EXPECT_EQ(fwup::log_message_line(c.type, context, "hello"), QByteArray(c.expected));
        log_message_handler(c.type, context, "hello");
        expectedAll += c.expected;
        EXPECT_EQ(logFileContents(), expectedAll);
        EXPECT_EQ(standardOutput(), expectedAll);
    }
}

TEST_F(MessageHandlerTest, DropsDebugMessagesEntirely)
{
    QMessageLogContext const context("a.cpp", 3, nullptr, "default");
    log_message_handler(QtDebugMsg, context, "not for the log");
    // An empty line is how the formatting function marks a message that is not to be written.
    EXPECT_TRUE(fwup::log_message_line(QtDebugMsg, context, "x").isEmpty());
    EXPECT_TRUE(logFileContents().isEmpty());
    EXPECT_TRUE(standardOutput().isEmpty());
}

// The support report's lines: debug included, only the last ones, while the
// log file stays without debug lines.
TEST_F(MessageHandlerTest, KeepsTheLastLinesInMemoryWithDebugLines)
{
    QMessageLogContext const context("a.cpp", 3, nullptr, "default");
    // Sends 20 more than the memory holds. With the two messages below that makes 22 too many, so
    // fillers 0 to 21 have been pushed out. Lines left by earlier tests are pushed out as well.
    for (int i = 0; i < fwup::kRecentLogLines + 20; ++i)
        log_message_handler(QtInfoMsg, context, QStringLiteral("filler %1").arg(i));
    log_message_handler(QtDebugMsg, context, "the attempt's debug line");
    log_message_handler(QtWarningMsg, context, "the failure");
    const QStringList lines = fwup::recent_log_lines();
    // Fatal because the checks below index from the end of the list.
    ASSERT_EQ(lines.size(), fwup::kRecentLogLines);
    EXPECT_TRUE(lines.at(lines.size() - 2).endsWith(QLatin1String("D - the attempt's debug line")));
    EXPECT_TRUE(lines.last().endsWith(QLatin1String("W - the failure")));
    EXPECT_TRUE(lines.last().contains(QLatin1String("[a.cpp:3]")));
    EXPECT_FALSE(lines.first().endsWith(QLatin1String("filler 0")));
    EXPECT_FALSE(logFileContents().contains("debug line"));
}

// The e-acute becomes the single byte E9, and the two characters outside Latin-1 become one
// question mark each.
TEST_F(MessageHandlerTest, ConvertsTheLineToLatin1)
{
    QMessageLogContext const context;
    // e-acute is Latin-1; the euro sign and a CJK character are not.
    log_message_handler(QtWarningMsg, context,
                        QString::fromUtf8("caf\xC3\xA9 \xE2\x82\xAC \xE4\xB8\xAD"));
    QByteArray const expected = QByteArray("   Loc: [:0] W - caf\xE9 ? ?\n");
    EXPECT_EQ(logFileContents(), expected);
    EXPECT_EQ(standardOutput(), expected);
}

// The line break is neither escaped nor given a new prefix. The "%1" must survive too; it would be
// lost if the message were inserted before a later QString::arg call.
TEST_F(MessageHandlerTest, KeepsTheMessageAsItIs)
{
    QMessageLogContext const context;
    log_message_handler(QtWarningMsg, context, "two\nlines and 100% %1");
    EXPECT_EQ(standardOutput(), QByteArray("   Loc: [:0] W - two\nlines and 100% %1\n"));
}

// Qt logs a warning when a device that is not open is written to. With the handler installed, that
// warning would come straight back to it, so the handler has to test the device first.
TEST_F(MessageHandlerTest, ClosedOutputIsSkippedWithoutRecursion)
{
    QFile closed(dir_.filePath("never_opened"));
    fwup::set_log_message_outputs(&closed, &stdout_);
    log_message_handler(QtWarningMsg, QMessageLogContext(), "still written");
    EXPECT_EQ(standardOutput(), QByteArray("   Loc: [:0] W - still written\n"));
    // Skipping also means that the handler does not open, and thereby create, the file itself.
    EXPECT_FALSE(closed.exists());
}

TEST_F(MessageHandlerTest, DefaultOutputsAreTheProcessWideFiles)
{
    fwup::set_log_message_outputs(nullptr, nullptr);
    // A process-wide object that outlives the test, here pointed into the temporary folder.
    QFile& file = fwup::log_file();
    file.setFileName(dir_.filePath("log_3"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text));
    // Standard output stays closed here, so only the log file receives the line.
    log_message_handler(QtInfoMsg, QMessageLogContext(), "to the default log");
    // Closed before the folder goes away, and so that later tests find the default log closed.
    file.close();
    QFile reader(dir_.filePath("log_3"));
    ASSERT_TRUE(reader.open(QIODevice::ReadOnly));
    EXPECT_EQ(reader.readAll(), QByteArray("   Loc: [:0] I - to the default log\n"));
}

// Here the handler is really installed, so a record passes through rendering, Qt and the handler
// before it reaches the outputs.
TEST_F(MessageHandlerTest, RecordsAndApplicationMessagesMeetInOneStream)
{
    QtMessageHandler const previous = qInstallMessageHandler(log_message_handler);
    qorv::log::Value const values[] = {qorv::log::Value(3)};
    qorv::log::impl::log_locally(qorv::log::Level::Warning, 0, "../src/x/y", 88, "Found %1 items",
                                 values, 1);
    // Goes as far as Qt and is dropped by the handler, so it is missing from the expected text.
    qorv::log::impl::log_locally(qorv::log::Level::Debug, 0, "../src/x/y", 89, "dropped", nullptr,
                                 0);
    QMessageLogger(nullptr, 0, nullptr, "default").info("Application %s", "message");
    qInstallMessageHandler(previous);

    // The record's line names its place twice: the handler prints the full path it got from Qt,
    // and the record carries its own shortened "W|y:88|".
    QByteArray const expected = "   Loc: [../src/x/y:88] W - W|y:88|Found 3 items\n"
                                "   Loc: [:0] I - Application message\n";
    EXPECT_EQ(logFileContents(), expected);
    EXPECT_EQ(standardOutput(), expected);
}

} // namespace
