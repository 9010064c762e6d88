// The shared Qt message capture: what it records, how it answers, and that it
// hands the handler back whatever happened while it lived.
#include "support/message_capture.h"

#include <QLoggingCategory>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>
#include <vector>

using ::testing::ElementsAre;
using uutest::MessageCapture;

namespace {

// What gets past the captures. It has no lock, so the tests that install record_outside log from
// one thread only.
QStringList g_outside;
void record_outside(QtMsgType, const QMessageLogContext&, const QString& text)
{
    g_outside << text;
}

// Installs record_outside for the test, and the handler before it afterwards.
class OutsideHandler
{
public:
    OutsideHandler()
    {
        // Emptied first, so texts left by an earlier test cannot count in this one.
        g_outside.clear();
        m_previous = qInstallMessageHandler(&record_outside);
    }
    ~OutsideHandler() { qInstallMessageHandler(m_previous); }

private:
    QtMessageHandler m_previous = nullptr;
};

TEST(MessageCapture, RecordsTypeCategoryAndTextInOrder)
{
    // A category of its own shows that the name comes from the message's context; plain qDebug()
    // gives "default".
    const QLoggingCategory category("uu.capture");
    MessageCapture capture;
    qDebug("first");
    qCWarning(category) << "second";
    qInfo("third");
    // qFatal() has no place here, since Qt ends the process once the handler returns.
    qCritical("fourth");

    const auto messages = capture.messages();
    ASSERT_EQ(messages.size(), 4u);
    EXPECT_EQ(messages[1].type, QtWarningMsg);
    EXPECT_EQ(messages[1].category, QStringLiteral("uu.capture"));
    EXPECT_EQ(messages[1].text, QStringLiteral("second"));
    EXPECT_EQ(messages[0].category, QStringLiteral("default"));
    EXPECT_THAT(capture.lines(), ElementsAre("D: first", "W: second", "I: third", "C: fourth"));
    EXPECT_EQ(capture.joined(), QStringLiteral("D: first\nW: second\nI: third\nC: fourth"));
    EXPECT_THAT(capture.texts(QtWarningMsg), ElementsAre("second"));

    // Clearing drops the messages but leaves the capture installed, so "after" becomes the first
    // and only text.
    capture.clear();
    EXPECT_TRUE(capture.messages().empty());
    qDebug("after");
    EXPECT_THAT(capture.texts(), ElementsAre("after"));
}

TEST(MessageCapture, CountsBySubstringByTypeOrWholeText)
{
    // The three texts differ just enough to tell the queries apart: the second has a tail, the
    // third a small first letter. "Log in complete" is thus part of two texts but the whole of
    // one.
    MessageCapture capture;
    qDebug("Log in complete");
    qWarning("Log in complete, late");
    qDebug("log in complete");

    struct Case
    {
        const char* name;
        int actual;
        int expected;
    };
    // The types by index are debug, warning, debug. A debug search from 1 therefore passes over
    // the warning and gives 2, while a warning search from 2 starts behind the only one and gives
    // -1.
    const Case cases[] = {
        {"substring, case kept", capture.count(QStringLiteral("Log in complete")), 2},
        {"typed substring", capture.count(QtWarningMsg, QStringLiteral("Log in")), 1},
        {"typed, other type", capture.count(QtInfoMsg, QStringLiteral("Log in")), 0},
        {"whole text", capture.countExact(QStringLiteral("Log in complete")), 1},
        {"whole text, part only", capture.countExact(QStringLiteral("Log in")), 0},
        {"first of type", capture.find(QtDebugMsg, QStringLiteral("complete")), 0},
        {"from an index", capture.find(QtDebugMsg, QStringLiteral("complete"), 1), 2},
        {"none after", capture.find(QtWarningMsg, QStringLiteral("complete"), 2), -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.actual, c.expected) << c.name;
    EXPECT_TRUE(capture.contains(QStringLiteral("late")));
    EXPECT_TRUE(capture.contains(QtWarningMsg, QStringLiteral("late")));
    EXPECT_FALSE(capture.contains(QtDebugMsg, QStringLiteral("late")));
}

TEST(MessageCapture, SwallowsMessagesAndHandsTheHandlerBack)
{
    // Must be installed before the capture, which saves it as the handler to put back.
    OutsideHandler outside;
    {
        MessageCapture capture;
        qWarning("inside");
        EXPECT_THAT(capture.texts(), ElementsAre("inside"));
    }
    qWarning("outside");
    // One check for both halves: "inside" would stand here too had it leaked, and "outside" would
    // be lacking had the handler not come back.
    EXPECT_THAT(g_outside, ElementsAre("outside"));
}

TEST(MessageCapture, NestedCaptureRecordsUntilItGoesThenTheOuterOneAgain)
{
    OutsideHandler outside;
    // Declared after `outside`, so it is destroyed first and the handlers are put back in reverse
    // order.
    MessageCapture outer;
    qDebug("one");
    {
        MessageCapture inner;
        qDebug("two");
        EXPECT_THAT(inner.texts(), ElementsAre("two"));
    }
    // The inner capture is gone, so `current` points to the outer one again, which never saw
    // "two".
    qDebug("three");
    EXPECT_THAT(outer.texts(), ElementsAre("one", "three"));
    // The outer capture still lives here, so none of the three messages may have got through.
    EXPECT_TRUE(g_outside.isEmpty());
}

TEST(MessageCapture, RecordsEveryMessageOfConcurrentThreads)
{
    constexpr int kThreads = 4;
    constexpr int kEach = 500;
    MessageCapture capture;
    std::vector<std::thread> threads;
    // The thread number is captured by value, because the loop changes t while earlier threads are
    // running.
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < kEach; ++i)
                qDebug("thread %d message %d", t, i);
        });
    // Reading while they write must be safe too.
    for (int i = 0; i < 200; ++i)
        EXPECT_LE(capture.messages().size(), std::size_t(kThreads * kEach));
    // Joined before counting, as the total is final only then; destroying a thread that is still
    // joinable would also end the program.
    for (std::thread& thread : threads)
        thread.join();
    // Each text contains "message", so 4 threads with 500 each must give 2000; an append lost to a
    // race would make it fewer.
    EXPECT_EQ(capture.count(QStringLiteral("message")), kThreads * kEach);
    // The last message of the last thread, numbered from 0, must be there once and with its text
    // whole.
    EXPECT_EQ(capture.countExact(QStringLiteral("thread 3 message 499")), 1);
}

} // namespace
