// The update-server locator against the stand-in server on loopback.
#include "fwup/server/server_defaults.h"
#include "fwup/server/update_server_locator.h"
#include "support/message_capture.h"
#include "tools/update-server/testing/update_server_fixture.h"

#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

using fwup::DetectorIdentity;
using fwup::Version;
using fwup::ZorbUpdateServerFirmwareLocator;
using uu_testing::UpdateServerFixture;

namespace {

// The tests use this text only to check that the warning is absent. The tables below repeat the
// same words as plain literals, because their structs hold const char*, so a change of wording has
// to reach both.
const QString kFailedToParse = QStringLiteral("Failed to parse server response for latest version");

class LocatorTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        s_server = new UpdateServerFixture;
        // The server offers a single firmware image of 2,000,000 bytes for one detector name. The
        // expected versions, sizes and segment counts further down follow from this entry, so
        // changing it means changing them too.
        ASSERT_TRUE(s_server->start(
            {{QStringLiteral("ZENTHRA PRO"), QStringLiteral("2.2.0"), QStringLiteral("1.0.3"),
              UpdateServerFixture::patternBytes(2000000), true}}))
            << s_server->errorText().toStdString();
    }
    static void TearDownTestSuite()
    {
        // The pointer is reset because a later suite built on this class goes through the same
        // static again.
        delete s_server;
        s_server = nullptr;
    }
    void SetUp() override
    {
        // A failed assertion in the suite's set-up only leaves that function, so each test checks
        // for itself that the server is there before using it.
        ASSERT_TRUE(s_server->isRunning());
        // The server outlives the tests, so the faults and recorded requests of an earlier test
        // must go first. Several tests compare the request list exactly or expect it to be empty.
        ASSERT_TRUE(s_server->clear());
        locator = std::make_unique<ZorbUpdateServerFirmwareLocator>(
            fwup::ZENTHRAPRO, QStringLiteral("ZENTHRA PRO"), s_server->url());
    }

    // The installed versions are lower than the 2.2.0 and 1.0.3 on offer, and neither is zero. A
    // locator that put them into its query would therefore show up in the request, which is
    // expected to carry 0.0.0 twice.
    static DetectorIdentity proIdentity()
    {
        DetectorIdentity identity;
        identity.detectorType = fwup::ZENTHRAPRO;
        identity.detectorSoftwareVersion = Version(2, 1, 12);
        identity.podSoftwareVersion = Version(1, 0, 1);
        return identity;
    }

    // Runs one search to its end; false when it did not end exactly once.
    bool search()
    {
        // The spy has to exist before the search starts, so that no emission is missed.
        QSignalSpy finished(locator.get(), &ZorbUpdateServerFirmwareLocator::searchFinished);
        if (!locator->startSearchForLatestVersion(proIdentity()))
            return false;
        // QSignalSpy::wait counts only emissions that arrive while it waits. A signal sent from
        // inside the start call would therefore end in false after 10 s, so this helper also
        // requires the search to finish through the event loop. Time limits under test must stay
        // below these 10 s, or the helper gives up before the locator does.
        if (!finished.wait(10000))
            return false;
        QTest::qWait(20); // a second emission would show here
        return finished.count() == 1;
    }

    // Owned by the suite, not by a test: created in SetUpTestSuite and null again after
    // TearDownTestSuite.
    static UpdateServerFixture* s_server;
    // Rebuilt by SetUp for each test, so results, time-outs and deadlines set in one test do not
    // reach the next. Tests that need another address replace it, since the address is passed to
    // the constructor.
    std::unique_ptr<ZorbUpdateServerFirmwareLocator> locator;
};

UpdateServerFixture* LocatorTest::s_server = nullptr;

TEST_F(LocatorTest, AsksForTheNewestVersionWithZeroVersionsAndOffersItsDownloader)
{
    // The capture is created ahead of the search because it is asked afterwards for what the
    // search logged.
    uutest::MessageCapture messages;
    ASSERT_TRUE(search());

    // The installed versions are never sent; the items keep their order.
    EXPECT_EQ(s_server->requests(),
              QStringList{QStringLiteral("/update?callback=x&action=getdetver&detectorname=ZENTHRA%"
                                         "20PRO&detsoftver=0.0.0&podsoftver=0.0.0")});
    EXPECT_TRUE(locator->lastAnswerValid());
    EXPECT_TRUE(
        messages.contains(QtInfoMsg, QStringLiteral("There is an update available for ZENTHRA "
                                                    "PRO: det 2.2.0, pod 1.0.3. It is 2000000 "
                                                    "bytes (2 MB)")))
        << messages.joined().toStdString();

    const auto downloader = locator->latestVersionDownloader();
    ASSERT_TRUE(downloader);
    EXPECT_EQ(downloader->detectorVersion(), Version(2, 2, 0));
    EXPECT_EQ(downloader->podVersion(), Version(1, 0, 3));
    // Each of the 3 segments adds 11 + 1024 bytes to the count, and the 2,000,000 bytes of
    // firmware grow by 4/3 to 2,666,666, rounded down. That gives 3,105 + 2,666,666 = 2,669,771.
    EXPECT_EQ(downloader->downloadSize(), (11 + 1024) * 3 + 2666666);
    // The caller's smart pointer owns the downloader. A QObject parent would be a second owner
    // that deletes it as well.
    EXPECT_EQ(downloader->parent(), nullptr);
}

TEST_F(LocatorTest, EachOfTwoOverlappingSearchesEndsOnce)
{
    // The fault is meant to hold the answers back, so that the second search starts while the
    // first is still open. search() cannot be used here, as it accepts exactly one signal.
    ASSERT_TRUE(s_server->addFault(QStringLiteral("slow=50@/update")));
    QSignalSpy finished(locator.get(), &ZorbUpdateServerFirmwareLocator::searchFinished);
    ASSERT_TRUE(locator->startSearchForLatestVersion(proIdentity()));
    ASSERT_TRUE(locator->startSearchForLatestVersion(proIdentity()));
    // Polling the count copes with both signals arriving in the same turn of the event loop, where
    // a second wait() would look for a third one. The loop also ends after about 10 s, and the
    // count check below then reports the missing signal.
    for (int waited = 0; finished.count() < 2 && waited < 10000; waited += 10)
        QTest::qWait(10);
    EXPECT_EQ(finished.count(), 2);
    EXPECT_EQ(s_server->requests().size(), 2);
    EXPECT_TRUE(locator->latestVersionDownloader());
}

TEST_F(LocatorTest, RefusesAnotherModelWithoutTraffic)
{
    // A detector type other than the locator's own is turned down by the return value alone: no
    // signal and no request follow. A refused server address behaves differently, as there the
    // search starts and then ends with a signal.
    QSignalSpy finished(locator.get(), &ZorbUpdateServerFirmwareLocator::searchFinished);
    DetectorIdentity max = proIdentity();
    max.detectorType = fwup::ZENTHRAMAX;
    EXPECT_FALSE(locator->startSearchForLatestVersion(max));
    // Running the event loop for a while gives a late signal or request the chance to appear
    // before the counts are read.
    QTest::qWait(100);
    EXPECT_EQ(finished.count(), 0);
    EXPECT_TRUE(s_server->requests().isEmpty());
    EXPECT_FALSE(locator->latestVersionDownloader());
}

TEST_F(LocatorTest, FreshDownloaderOnEachCallAndNoneAfterALaterFailedAnswer)
{
    ASSERT_TRUE(search());
    auto first = locator->latestVersionDownloader();
    auto second = locator->latestVersionDownloader();
    ASSERT_TRUE(first);
    ASSERT_TRUE(second);
    // Each call hands out an object of its own, so one caller can use or destroy its downloader
    // without touching another's.
    EXPECT_NE(first.get(), second.get());

    // The first search succeeded, so this failure shows that the locator's state describes the
    // latest answer: an offer found earlier is withdrawn rather than kept.
    ASSERT_TRUE(s_server->addFault(QStringLiteral("status=500@/update")));
    ASSERT_TRUE(search());
    EXPECT_FALSE(locator->latestVersionDownloader());
    EXPECT_FALSE(locator->lastAnswerValid());
    // Downloaders handed out before stay usable objects of their own.
    EXPECT_EQ(first->detectorVersion(), Version(2, 2, 0));
}

TEST_F(LocatorTest, UpdateFalseOffersNothing)
{
    uutest::MessageCapture messages;
    ASSERT_TRUE(s_server->addFault(QStringLiteral("set=update:false@/update")));
    ASSERT_TRUE(search());
    EXPECT_FALSE(locator->latestVersionDownloader());
    // A valid answer without a downloader means that there is no update. A bad answer also gives
    // no downloader but leaves this flag false, so callers need both values to tell the two apart.
    EXPECT_TRUE(locator->lastAnswerValid());
    EXPECT_TRUE(
        messages.contains(QtDebugMsg, QStringLiteral("Server indicates no update available for "
                                                     "\"ZENTHRA PRO\"")))
        << messages.joined().toStdString();
    EXPECT_FALSE(messages.contains(QtWarningMsg, kFailedToParse));
}

// Each answer fault, the message that names it, and the warning that must follow.
struct AnswerFault
{
    // One or more faults separated by single spaces. The test splits the text there, so a fault
    // with a space inside cannot be written in this table.
    const char* fault;
    QtMsgType type;
    // May be just the beginning of the logged text, as with the JSON error, whose details follow
    // the colon.
    const char* message;
    const char* warning; // follows the message; none for network errors
};

// The fixture already derives from ::testing::Test, so only the parameter interface is added.
// TestWithParam would bring in a second Test base.
class LocatorAnswerTest : public LocatorTest, public ::testing::WithParamInterface<AnswerFault>
{
};

TEST_P(LocatorAnswerTest, BadAnswerEndsTheSearchWithoutUpdate)
{
    const AnswerFault& p = GetParam();
    uutest::MessageCapture messages;
    for (const QString& fault : QString::fromLatin1(p.fault).split(QLatin1Char(' ')))
        ASSERT_TRUE(s_server->addFault(fault));
    // A bad answer still has to end the search with exactly one signal. Only the results read
    // afterwards differ from those of a good one.
    ASSERT_TRUE(search());

    EXPECT_FALSE(locator->latestVersionDownloader());
    EXPECT_FALSE(locator->lastAnswerValid());
    // The position is kept, not just the fact that the message was found, because the order of the
    // two messages is checked next.
    const int reason = messages.find(p.type, QString::fromLatin1(p.message));
    ASSERT_GE(reason, 0) << messages.joined().toStdString();
    if (p.warning) {
        // The look-up starts at the reason, and the strict comparison demands a later position. A
        // missing warning gives a negative index, which fails the same comparison.
        EXPECT_GT(messages.find(QtWarningMsg, QString::fromLatin1(p.warning), reason), reason)
            << messages.joined().toStdString();
    }
}

// An absent member and one of the wrong kind are reported differently. The value 1.5 is a JSON
// number but not a whole one, so it is no segment count, and detver:2 is a number where a version
// text is needed. The row with update:false shows that the members are checked before the answer
// is taken to mean that there is nothing to do.
INSTANTIATE_TEST_SUITE_P(
    Members, LocatorAnswerTest,
    ::testing::Values(
        AnswerFault{"missing=update", QtDebugMsg,
                    "Update query response does not contain \"update\"",
                    "Failed to parse server response for latest version"},
        AnswerFault{"missing=appsize", QtDebugMsg,
                    "Update query response does not contain \"appsize\"",
                    "Failed to parse server response for latest version"},
        AnswerFault{"missing=totalsegments", QtDebugMsg,
                    "Update query response does not contain \"totalsegments\"",
                    "Failed to parse server response for latest version"},
        AnswerFault{"missing=detver", QtDebugMsg,
                    "Update query response does not contain \"detver\"",
                    "Failed to parse server response for latest version"},
        AnswerFault{"missing=podver", QtDebugMsg,
                    "Update query response does not contain \"podver\"",
                    "Failed to parse server response for latest version"},
        // Even without an update every member must be there.
        AnswerFault{"set=update:false missing=appsize", QtDebugMsg,
                    "Update query response does not contain \"appsize\"",
                    "Failed to parse server response for latest version"},
        AnswerFault{"mistype=update", QtDebugMsg, "Update query response's \"update\" malformed",
                    "Failed to parse server response for latest version"},
        AnswerFault{"mistype=appsize", QtDebugMsg, "Update query response's \"appsize\" malformed",
                    "Failed to parse server response for latest version"},
        AnswerFault{"set=totalsegments:1.5", QtDebugMsg,
                    "Update query response's \"totalsegments\" malformed",
                    "Failed to parse server response for latest version"},
        AnswerFault{"set=detver:2", QtDebugMsg, "Update query response's \"detver\" malformed",
                    "Failed to parse server response for latest version"},
        AnswerFault{"mistype=podver", QtDebugMsg, "Update query response's \"podver\" malformed",
                    "Failed to parse server response for latest version"}));

// The query asks for callback=x, so a normal answer comes wrapped in a call and is unwrapped
// before it is parsed. The first two rows get as far as the JSON parser and so also log the parse
// warning. An HTTP error or a dropped connection never gets there, hence the null warning.
INSTANTIATE_TEST_SUITE_P(
    Bodies, LocatorAnswerTest,
    ::testing::Values(
        // The bare object loses its closing brace to the unwrapping.
        AnswerFault{"unwrapped", QtDebugMsg, "Error parsing update query response JSON:",
                    "Failed to parse server response for latest version"},
        AnswerFault{"broken-json", QtDebugMsg, "Error parsing update query response JSON:",
                    "Failed to parse server response for latest version"},
        AnswerFault{"status=404", QtWarningMsg, "Failed to check for latest version", nullptr},
        AnswerFault{"drop", QtWarningMsg, "Failed to check for latest version", nullptr}));

TEST_F(LocatorTest, AnswerWithoutContentLengthOrDeliveredSlowlyStillCounts)
{
    // A length header is optional in HTTP: a chunked body marks its own end, and a body without a
    // length ends when the connection closes. The locator must not depend on knowing the size
    // beforehand.
    for (const char* fault : {"chunked", "no-length", "slow=30"}) {
        SCOPED_TRACE(fault);
        // Without this the faults of the earlier rounds would add up, and a round would no longer
        // test its own fault alone.
        ASSERT_TRUE(s_server->clear());
        ASSERT_TRUE(s_server->addFault(QString::fromLatin1(fault)));
        ASSERT_TRUE(search());
        EXPECT_TRUE(locator->latestVersionDownloader());
    }
}

TEST_F(LocatorTest, SilentServerEndsTheSearchAfterTheTransferTimeout)
{
    constexpr int kShortTimeoutMs = 1000; // in place of the production 30 s
    // Has to be well below the 10 s that search() waits. With the production value the helper
    // would give up first and the test would fail without reaching the time-out.
    locator->setTransferTimeout(kShortTimeoutMs);
    // Nothing at all, or the headers and half the answer.
    for (const char* fault : {"stall@/update", "stall-body@/update"}) {
        SCOPED_TRACE(fault);
        ASSERT_TRUE(s_server->clear());
        ASSERT_TRUE(s_server->addFault(QString::fromLatin1(fault)));
        uutest::MessageCapture messages;
        ASSERT_TRUE(search());
        EXPECT_FALSE(locator->latestVersionDownloader());
        EXPECT_FALSE(locator->lastAnswerValid());
        // The logged number is the time-out that was set, so this also shows that the short value
        // was the one in force.
        EXPECT_TRUE(messages.contains(
            QtWarningMsg, QStringLiteral("Failed to check for latest version \"No data from "
                                         "the update server for %1 ms\"")
                              .arg(kShortTimeoutMs)))
            << messages.joined().toStdString();
    }
    // The same locator finds the update once the server answers again.
    ASSERT_TRUE(s_server->clear());
    // A time-out must not leave the locator stuck, so the next search on the same object has to
    // work normally.
    ASSERT_TRUE(search());
    EXPECT_TRUE(locator->latestVersionDownloader());
}

// A hostile or broken server: each answer is given up early, with its cause, and no segment is
// asked for.
struct BoundCase
{
    // Space-separated faults, split in the same way as in AnswerFault.
    const char* faults;
    const char* warning;
    // SERVER_ANSWER stands for a server that was reached but gave nothing usable.
    // SERVER_UNREACHABLE also covers HTTP error states such as 500.
    fwup::FailureCause::Kind kind;
    const char* detail; // empty: any
    // The query's deadline: short, in place of the production 60 s (a dripped answer takes
    // seconds, so this never races), or long where the refusal must not depend on time.
    int deadlineMs = 300;
};

class LocatorBoundsTest : public LocatorTest, public ::testing::WithParamInterface<BoundCase>
{
};

TEST_P(LocatorBoundsTest, AnswerBeyondItsBoundsEndsTheSearchWithItsCause)
{
    const BoundCase& p = GetParam();
    // Set before the search starts. The first value is the query's deadline, the one that appears
    // as 300 ms in the message of the dripped case. Rows with 60000 exceed both the production
    // transfer time-out of 30 s and the 10 s of search(), so they pass only if the answer is
    // refused for its content.
    locator->setRequestDeadlines(p.deadlineMs, 1000);
    for (const QString& fault : QString::fromLatin1(p.faults).split(QLatin1Char(' ')))
        ASSERT_TRUE(s_server->addFault(fault));
    uutest::MessageCapture messages;
    ASSERT_TRUE(search());

    EXPECT_FALSE(locator->latestVersionDownloader());
    EXPECT_FALSE(locator->lastAnswerValid());
    EXPECT_TRUE(messages.contains(QtWarningMsg, QString::fromLatin1(p.warning)))
        << messages.joined().toStdString();
    const fwup::FailureCause cause = locator->lastSearchFailure();
    EXPECT_EQ(cause.kind, p.kind) << cause.kind;
    // Reads the first character to see whether a detail is given, so the field must be an empty
    // string and never null. The warning in AnswerFault is the opposite case, where null means
    // none.
    if (*p.detail) {
        EXPECT_EQ(cause.detail, QString::fromLatin1(p.detail));
    }
    // Segments are fetched from /detcode, so a request beginning with it would mean that the
    // locator acted on an answer it should have refused.
    for (const QString& request : s_server->requests())
        EXPECT_FALSE(request.startsWith(QStringLiteral("/detcode")));
}

// The size 67108865 with 91 segments differs by one byte from a pair that
// AnswersWithinTheirBoundsStillCount accepts, so the size alone is what gets it refused.
// 9007199254740993 is 2^53 + 1, the first whole number that a double cannot hold. The bomb of size
// 0 shows that the announced compression decides, not the unpacked size. Rows without a fifth
// value get the 300 ms deadline.
INSTANTIATE_TEST_SUITE_P(
    Bounds, LocatorBoundsTest,
    ::testing::Values(
        // 2 MB of padding: announced by its length, or only counted as it arrives.
        BoundCase{"pad=2000000@/update", "Failed to check for latest version \"answer too large\"",
                  fwup::FailureCause::SERVER_ANSWER, "answer too large"},
        BoundCase{"pad=2000000@/update chunked@/update",
                  "Failed to check for latest version \"answer too large\"",
                  fwup::FailureCause::SERVER_ANSWER, "answer too large"},
        BoundCase{"pad=2000000@/update no-length@/update",
                  "Failed to check for latest version \"answer too large\"",
                  fwup::FailureCause::SERVER_ANSWER, "answer too large"},
        // A byte every 40 ms never trips the transfer time-out.
        BoundCase{"drip=40@/update",
                  "Failed to check for latest version \"No complete answer from the update server "
                  "within 300 ms\"",
                  fwup::FailureCause::SERVER_ANSWER,
                  "No complete answer from the update server within 300 ms"},
        BoundCase{"set=appsize:2147483647 set=totalsegments:2902",
                  "Failed to parse server response for latest version",
                  fwup::FailureCause::SERVER_ANSWER, ""},
        // 64 MiB is believed, one byte more is not.
        BoundCase{"set=appsize:67108865 set=totalsegments:91",
                  "Failed to parse server response for latest version",
                  fwup::FailureCause::SERVER_ANSWER, ""},
        BoundCase{"set=appsize:9007199254740993 set=totalsegments:1",
                  "Failed to parse server response for latest version",
                  fwup::FailureCause::SERVER_ANSWER, ""},
        BoundCase{"set=appsize:-1 set=totalsegments:0",
                  "Failed to parse server response for latest version",
                  fwup::FailureCause::SERVER_ANSWER, ""},
        BoundCase{"set=appsize:0 set=totalsegments:0",
                  "Failed to parse server response for latest version",
                  fwup::FailureCause::SERVER_ANSWER, ""},
        // 2,000,000 bytes are 3 segments.
        BoundCase{"set=totalsegments:4", "Failed to parse server response for latest version",
                  fwup::FailureCause::SERVER_ANSWER, ""},
        BoundCase{"set=totalsegments:2", "Failed to parse server response for latest version",
                  fwup::FailureCause::SERVER_ANSWER, ""},
        BoundCase{"status=500@/update", "Failed to check for latest version",
                  fwup::FailureCause::SERVER_UNREACHABLE, ""},
        // Compressed answers are refused at their headers, before Qt would inflate them: here a
        // megabyte that inflates to a gigabyte.
        BoundCase{"gzip-bomb=1000000000@/update",
                  "Failed to check for latest version \"compressed answer (gzip)\"",
                  fwup::FailureCause::SERVER_ANSWER, "compressed answer (gzip)", 60000},
        BoundCase{"deflate-bomb=1000000000@/update",
                  "Failed to check for latest version \"compressed answer (deflate)\"",
                  fwup::FailureCause::SERVER_ANSWER, "compressed answer (deflate)", 60000},
        BoundCase{"gzip-bomb=0@/update",
                  "Failed to check for latest version \"compressed answer (gzip)\"",
                  fwup::FailureCause::SERVER_ANSWER, "compressed answer (gzip)", 60000},
        // Chunks of a megabyte without end.
        BoundCase{"endless@/update", "Failed to check for latest version \"answer too large\"",
                  fwup::FailureCause::SERVER_ANSWER, "answer too large", 60000},
        // A version that does not read is malformed, not 0.0.0.
        BoundCase{"set=detver:\"2.x.0\"@/update",
                  "Failed to parse server response for latest version",
                  fwup::FailureCause::SERVER_ANSWER, "malformed answer"},
        BoundCase{"set=detver:\"\"@/update", "Failed to parse server response for latest version",
                  fwup::FailureCause::SERVER_ANSWER, "malformed answer"},
        BoundCase{"set=podver:\"1.0.256\"@/update",
                  "Failed to parse server response for latest version",
                  fwup::FailureCause::SERVER_ANSWER, "malformed answer"}));

// Qt shows nothing of an answer before its header block is complete: a server that took the
// request and then sends nothing, half an answer or a header block without end is given up by
// the transfer time-out. It answered, however badly: it was reached.
TEST_F(LocatorTest, ServerThatTookTheRequestAndFellSilentAnsweredUnusably)
{
    constexpr int kShortTimeoutMs = 1000; // in place of the production 30 s
    locator->setTransferTimeout(kShortTimeoutMs);
    // Both deadlines lie far beyond the 10 s of search(), which leaves the 1 s transfer time-out
    // as the only limit that can end these searches in time.
    locator->setRequestDeadlines(60000, 60000);
    for (const char* fault : {"endless-headers@/update", "stall@/update", "stall-body@/update"}) {
        SCOPED_TRACE(fault);
        ASSERT_TRUE(s_server->clear());
        ASSERT_TRUE(s_server->addFault(QString::fromLatin1(fault)));
        uutest::MessageCapture messages;
        ASSERT_TRUE(search());
        EXPECT_FALSE(locator->latestVersionDownloader());
        // A refused or dropped connection would count as unreachable. Here the connection was
        // accepted, so the blame goes to the answer.
        EXPECT_EQ(locator->lastSearchFailure().kind, fwup::FailureCause::SERVER_ANSWER);
        EXPECT_EQ(locator->lastSearchFailure().detail,
                  QStringLiteral("No data from the update server for %1 ms").arg(kShortTimeoutMs));
    }
    ASSERT_TRUE(s_server->clear());
}

// Versions with a build number or written as zeros still read.
TEST_F(LocatorTest, VersionTextsThatRead)
{
    // The build number after the dash is dropped, extra zeros are read as zero and surrounding
    // blanks are ignored. Texts such as "2.x.0" or an empty one are refused as malformed in the
    // bounds table.
    const struct
    {
        const char* detver;
        Version expected;
    } cases[] = {
        {"2.2.0-7", Version(2, 2, 0)}, {"00.0.000", Version()}, {" 3.1.4 ", Version(3, 1, 4)}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.detver);
        ASSERT_TRUE(s_server->clear());
        // The inner quotes make the value a JSON string, as detver requires. The fault is passed
        // whole instead of being split at spaces, because one of the versions has spaces in it.
        ASSERT_TRUE(s_server->addFault(
            QStringLiteral("set=detver:\"%1\"@/update").arg(QString::fromLatin1(c.detver))));
        ASSERT_TRUE(search());
        ASSERT_TRUE(locator->lastAnswerValid());
        const auto downloader = locator->latestVersionDownloader();
        // A downloader is expected even for 0.0.0, although 2.1.12 is installed. The locator goes
        // by the server's update member and does not compare the versions itself.
        ASSERT_TRUE(downloader);
        EXPECT_EQ(downloader->detectorVersion(), c.expected);
    }
}

TEST_F(LocatorTest, AnswersWithinTheirBoundsStillCount)
{
    // Long enough for the dripped answer to arrive in full, which the 300 ms of the bounds table
    // are not meant to allow.
    locator->setRequestDeadlines(10000, 10000);
    const struct
    {
        const char* faults;
        qint64 size;
        qint64 segments;
    } cases[] = {
        // White space up to just under the cap is still an answer.
        {"pad=60000@/update", 2000000, 3},
        {"pad=60000@/update chunked@/update", 2000000, 3},
        {"drip=1@/update", 2000000, 3},
        {"set=appsize:67108864 set=totalsegments:91", 67108864, 91},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.faults);
        ASSERT_TRUE(s_server->clear());
        for (const QString& fault : QString::fromLatin1(c.faults).split(QLatin1Char(' ')))
            ASSERT_TRUE(s_server->addFault(fault));
        ASSERT_TRUE(search());
        // A successful search leaves no failure cause, so callers can test isSet() without looking
        // at the downloader first.
        EXPECT_FALSE(locator->lastSearchFailure().isSet());
        const auto downloader = locator->latestVersionDownloader();
        ASSERT_TRUE(downloader);
        // The same sum as in the first test, multiplied before it is divided. For 67,108,864 bytes
        // in 91 segments it gives 94,185 + 89,478,485 = 89,572,670, which still fits an int. The
        // size comes from the answer alone: the server holds just 2,000,000 bytes, and no segment
        // is fetched here.
        EXPECT_EQ(downloader->downloadSize(),
                  static_cast<int>((11 + 1024) * c.segments + c.size * 4 / 3));
    }
}

TEST_F(LocatorTest, NoUpdateLeavesNoFailureCause)
{
    // The failure comes first on purpose: the valid answer afterwards must clear the cause it
    // left, and not merely avoid setting a new one.
    ASSERT_TRUE(s_server->addFault(QStringLiteral("status=404@/update")));
    ASSERT_TRUE(search());
    EXPECT_EQ(locator->lastSearchFailure().kind, fwup::FailureCause::SERVER_UNREACHABLE);
    EXPECT_FALSE(locator->lastSearchFailure().detail.isEmpty());
    ASSERT_TRUE(s_server->clear());
    ASSERT_TRUE(s_server->addFault(QStringLiteral("set=update:false@/update")));
    ASSERT_TRUE(search());
    EXPECT_FALSE(locator->lastSearchFailure().isSet());
}

// Addresses other than https, or http to this computer, are never asked; the search ends as
// for an unreachable server.
TEST_F(LocatorTest, RefusedAddressEndsTheSearchAsUnreachableWithoutTraffic)
{
    const QString port = QString::number(s_server->url().port());
    const QString refused[] = {
        QStringLiteral("file:///tmp/update"),
        QStringLiteral("ftp://127.0.0.1:%1/").arg(port),
        QStringLiteral("http://update.example.org:%1").arg(port),
        QStringLiteral("http://10.0.0.1:%1").arg(port),
        QStringLiteral("https:///srv/mirror"),
        QStringLiteral("gopher://127.0.0.1:%1").arg(port),
    };
    for (const QString& address : refused) {
        SCOPED_TRACE(address.toStdString());
        ASSERT_TRUE(s_server->clear());
        locator = std::make_unique<ZorbUpdateServerFirmwareLocator>(
            fwup::ZENTHRAPRO, QStringLiteral("ZENTHRA PRO"), QUrl(address));
        uutest::MessageCapture messages;
        // The start call has to succeed and the signal has to come once through the event loop, so
        // callers handle a refused address just like a failed connection.
        ASSERT_TRUE(search());
        EXPECT_FALSE(locator->latestVersionDownloader());
        EXPECT_EQ(locator->lastSearchFailure().kind, fwup::FailureCause::SERVER_UNREACHABLE);
        EXPECT_TRUE(
            messages.contains(QtWarningMsg, QStringLiteral("Failed to check for latest version")))
            << messages.joined().toStdString();
        EXPECT_TRUE(s_server->requests().isEmpty());
    }
    // Loopback over http is the stand-in server's way, by name too.
    for (const QString& host : {QStringLiteral("127.0.0.1"), QStringLiteral("localhost")}) {
        QUrl url = s_server->url();
        url.setHost(host);
        locator = std::make_unique<ZorbUpdateServerFirmwareLocator>(
            fwup::ZENTHRAPRO, QStringLiteral("ZENTHRA PRO"), url);
        ASSERT_TRUE(search());
        EXPECT_TRUE(locator->latestVersionDownloader()) << host.toStdString();
    }
}

TEST(UpdateServerAddress, OnlyHttpsOrLoopbackHttpIsUsed)
{
    const struct
    {
        const char* address;
        bool used;
    } cases[] = {
        {"https://update.quarrow.example", true},
        {"https://update.example.org:8443/mirror", true},
        {"http://127.0.0.1:9", true},
        {"http://127.8.0.1", true},
        {"http://localhost:8080", true},
        {"http://LOCALHOST", true},
        {"http://[::1]:8080", true},
        {"http://update.example.org", false},
        {"http://192.168.1.5", false},
        {"http://localhost.example.org", false},
        {"http://[::ffff:10.0.0.1]", false},
        {"file:///etc/passwd", false},
        {"ftp://127.0.0.1/", false},
        {"https://", false},
        {"https:///srv/mirror", false},
        {"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        const QString problem =
            fwup::update_server_address_problem(QUrl(QString::fromLatin1(c.address)));
        // The function returns the reason for refusing an address, and an empty text means that it
        // may be used.
        EXPECT_EQ(problem.isEmpty(), c.used) << problem.toStdString();
    }
}

TEST_F(LocatorTest, UnknownDetectorNameGetsNoUpdate)
{
    // This locator's type matches the identity given below, so the search does start, unlike in
    // RefusesAnotherModelWithoutTraffic. The server knows no firmware under this name and answers
    // properly that there is no update.
    ZorbUpdateServerFirmwareLocator other(fwup::ZENTHRAMAX, QStringLiteral("ZENTHRA MAX"),
                                          s_server->url());
    // search() is bound to the fixture's own locator and identity, so this one needs its own spy
    // and wait.
    QSignalSpy finished(&other, &ZorbUpdateServerFirmwareLocator::searchFinished);
    DetectorIdentity max = proIdentity();
    max.detectorType = fwup::ZENTHRAMAX;
    ASSERT_TRUE(other.startSearchForLatestVersion(max));
    ASSERT_TRUE(finished.wait(10000));
    EXPECT_TRUE(other.lastAnswerValid());
    EXPECT_FALSE(other.latestVersionDownloader());
}

TEST_F(LocatorTest, UnreachableServerEndsTheSearch)
{
    uutest::MessageCapture messages;
    // A port that was just free: nothing listens there.
    QUrl url = s_server->url();
    // A second server is started without firmware just to be given a port, then stopped. Stopping
    // the shared one would break the tests that follow.
    UpdateServerFixture closed;
    ASSERT_TRUE(closed.start({}));
    url = closed.url();
    closed.stop();
    locator = std::make_unique<ZorbUpdateServerFirmwareLocator>(fwup::ZENTHRAPRO,
                                                                QStringLiteral("ZENTHRA PRO"), url);
    ASSERT_TRUE(search());
    EXPECT_FALSE(locator->latestVersionDownloader());
    EXPECT_TRUE(
        messages.contains(QtWarningMsg, QStringLiteral("Failed to check for latest version")));
}

// The "update_server" setting and the built-in default are read alike; without a scheme an
// address means https, never a local file.
TEST(UpdateServerAddress, IsReadTolerantlyAndMeansHttpsWithoutAScheme)
{
    // Port -1 is what QUrl returns when the address names none. Without the added https, QUrl
    // would take "update.example.org" in "update.example.org:8443" for the scheme. A bare path
    // such as "/srv/mirror" becomes https with no host, which the address check above refuses, so
    // it never turns into a local file. Surrounding white space is dropped, and scheme and host
    // come out in lower case.
    const struct
    {
        const char* address;
        const char* scheme;
        const char* host;
        int port;
        const char* path;
    } cases[] = {
        {"https://update.quarrow.example", "https", "update.quarrow.example", -1, ""},
        {"http://127.0.0.1:9", "http", "127.0.0.1", 9, ""},
        {"update.example.org", "https", "update.example.org", -1, ""},
        {"update.example.org:8443", "https", "update.example.org", 8443, ""},
        {"update.example.org/mirror", "https", "update.example.org", -1, "/mirror"},
        {"//mirror.example.org", "https", "mirror.example.org", -1, ""},
        {"/srv/mirror", "https", "", -1, "/srv/mirror"},
        {"  https://update.example.org/ \n", "https", "update.example.org", -1, "/"},
        {"HTTPS://Update.Example.ORG", "https", "update.example.org", -1, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        const QUrl url = fwup::update_server_url(QString::fromLatin1(c.address));
        EXPECT_EQ(url.scheme(), QLatin1String(c.scheme));
        EXPECT_EQ(url.host(), QLatin1String(c.host));
        EXPECT_EQ(url.port(), c.port);
        EXPECT_EQ(url.path(), QLatin1String(c.path));
        EXPECT_FALSE(url.isLocalFile());
    }
}

} // namespace
