// The segmented downloader against the stand-in server on loopback.
#include "fwup/server/update_server_downloader.h"
#include "fwup/server/update_server_locator.h"
#include "support/message_capture.h"
#include "tools/update-server/testing/update_server_fixture.h"

#include <QFile>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <limits>

using fwup::Version;
using fwup::ZorbUpdateServerDownloader;
using uu_testing::UpdateServerFixture;

namespace {

// The split is 740,000 + 740,000 + 520,000 bytes, so the last segment is shorter than the others.
const QString kPro = QStringLiteral("ZENTHRA PRO"); // 2,000,000 bytes: 3 segments
// Exactly twice 740,000 bytes: the last segment is full and no empty third one may be asked for.
const QString kMax = QStringLiteral("ZENTHRA MAX"); // 1,480,000 bytes: 2 full segments
// The transfer time-out of the tests, in place of the production 30 s: short, and still far
// above the gaps of a busy machine.
constexpr int kShortTimeoutMs = 1000;
// Limits the whole of one segment, however steadily its bytes come, whereas the transfer time-out
// only limits the silence between them.
constexpr int kShortDeadlineMs = 300;

class DownloaderTest : public ::testing::Test
{
protected:
    // One server serves the whole suite. The two firmwares are generated with different second
    // arguments, so the bytes of one cannot pass for those of the other. If the start fails, the
    // check in SetUp() fails every test.
    static void SetUpTestSuite()
    {
        s_server = new UpdateServerFixture;
        ASSERT_TRUE(s_server->start(
            {{kPro, QStringLiteral("2.2.0"), QStringLiteral("0.0.0"), proBytes(), true},
             {kMax, QStringLiteral("2.3.1"), QStringLiteral("1.0.2"),
              UpdateServerFixture::patternBytes(1480000, 2), true}}))
            << s_server->errorText().toStdString();
    }
    static void TearDownTestSuite()
    {
        delete s_server;
        s_server = nullptr;
    }
    void SetUp() override
    {
        ASSERT_TRUE(s_server->isRunning());
        // Drops the faults and recorded requests of the test before; without this a leftover fault
        // would hit the next download.
        ASSERT_TRUE(s_server->clear());
        ASSERT_TRUE(dir.isValid());
        destination = dir.filePath(QStringLiteral("download.qxb"));
    }

    // The server is started with these bytes and the tests compare the file with them, so both
    // sides have to come from this one function.
    static QByteArray proBytes() { return UpdateServerFixture::patternBytes(2000000, 1); }

    // The defaults describe what the server really holds. Tests pass other numbers to play an
    // announcement that does not fit.
    static std::unique_ptr<ZorbUpdateServerDownloader> proDownloader(int totalSegments = 3,
                                                                     int size = 2000000)
    {
        return std::make_unique<ZorbUpdateServerDownloader>(
            Version(2, 2, 0), Version(), s_server->url(), kPro, totalSegments, size, nullptr);
    }

    // Runs the locator's search for a Pro; true once its answer has come.
    static bool searchForPro(fwup::ZorbUpdateServerFirmwareLocator& locator)
    {
        QSignalSpy searched(&locator, &fwup::RemoteFirmwareLocator::searchFinished);
        fwup::DetectorIdentity identity;
        identity.detectorType = fwup::ZENTHRAPRO;
        // The wait is only entered if the search started. True says nothing about the content: an
        // answer the locator rejects ends the search as well.
        return locator.startSearchForLatestVersion(identity) && searched.wait(10000);
    }

    // Runs a download to its end; the result of its single finished() signal.
    static bool run(ZorbUpdateServerDownloader& downloader, const QString& path,
                    QList<int>* progress = nullptr)
    {
        // Both spies are connected before the start, so the first report cannot be missed.
        QSignalSpy finished(&downloader, &fwup::FirmwareDownloader::finished);
        QSignalSpy percent(&downloader, &fwup::FirmwareDownloader::downloadProgress);
        downloader.startDownload(path);
        // Even a download refused at once must report from the event loop; otherwise a caller
        // could get finished() before startDownload() has returned.
        EXPECT_EQ(finished.count(), 0) << "finished() must not come from inside the start";
        // A time-out returns false as well, so false alone does not tell a reported failure from a
        // signal that never came.
        if (!finished.wait(20000))
            return false;
        // Gives a wrongly repeated finished() time to arrive before the count is checked.
        QTest::qWait(20);
        EXPECT_EQ(finished.count(), 1);
        if (progress) {
            for (const auto& args : percent)
                progress->append(args.at(0).toInt());
        }
        return finished.first().at(0).toBool();
    }

    // A missing file and an empty one both give an empty array, so this suits checks of content
    // and size, not of existence.
    QByteArray fileContent() const
    {
        QFile file(destination);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    static QString segmentTarget(int n)
    {
        // arg() replaces the lowest-numbered marker, here %1, so the %20 of the encoded space
        // stays as it is.
        return QStringLiteral("/detcode?callback=x&detectorname=ZENTHRA%20PRO&detsoftver=2.2.0&"
                              "podsoftver=0.0.0&segnum=%1")
            .arg(n);
    }

    // Shared by all tests of the suite, unlike the directory and the destination below, which are
    // new for each test.
    static UpdateServerFixture* s_server;
    QTemporaryDir dir;
    QString destination;
};

UpdateServerFixture* DownloaderTest::s_server = nullptr;

TEST_F(DownloaderTest, FetchesSegmentsInOrderAndAppendsThemByteExact)
{
    uutest::MessageCapture messages;
    auto downloader = proDownloader();
    ASSERT_TRUE(run(*downloader, destination));
    // Comparing the whole list rules out repeated, additional and reordered requests, not just
    // missing ones.
    EXPECT_EQ(s_server->requests(),
              (QStringList{segmentTarget(1), segmentTarget(2), segmentTarget(3)}));
    // Comparing inside EXPECT_TRUE keeps a mismatch from printing two megabytes of binary data.
    EXPECT_TRUE(fileContent() == proBytes());
    EXPECT_TRUE(messages.contains(QtInfoMsg, QStringLiteral("Finished writing download to")));
}

TEST_F(DownloaderTest, ProgressOfThreeSegmentsRunsFrom74To100OnTheLast)
{
    uutest::MessageCapture messages;
    // Slow pieces give several progress reports while the last segment arrives.
    ASSERT_TRUE(s_server->addFault(QStringLiteral("slow=50#3")));
    auto downloader = proDownloader();
    QList<int> progress;
    ASSERT_TRUE(run(*downloader, destination, &progress));
    ASSERT_FALSE(progress.isEmpty());
    EXPECT_EQ(progress.last(), 100);

    // The first group is the progress of the whole download, the second the segment number. The
    // third, the progress within the segment, is not used.
    static const QRegularExpression report(QStringLiteral(
        "^Download (\\d+) % complete, on segment (\\d+) which is (\\d+) % complete$"));
    QMap<int, QList<int>> bySegment;
    for (const auto& m : messages.messages()) {
        const auto match = report.match(m.text);
        if (match.hasMatch())
            bySegment[match.captured(2).toInt()].append(match.captured(1).toInt());
    }
    // keys() is sorted, so this also proves that each segment gave at least one report; last() in
    // the loop below relies on that.
    ASSERT_EQ(bySegment.keys(), (QList<int>{1, 2, 3}));
    // The limits follow from the sizes: 740,000 of 2,000,000 bytes is 37 %, 1,480,000 is 74 %.
    // Neighbouring ranges share their limit, because a segment ends where the next begins.
    const int bounds[][2] = {{0, 37}, {37, 74}, {74, 100}};
    for (int segment = 1; segment <= 3; ++segment) {
        const QList<int>& values = bySegment[segment];
        for (int v : values) {
            EXPECT_GE(v, bounds[segment - 1][0]) << "segment " << segment;
            EXPECT_LE(v, bounds[segment - 1][1]) << "segment " << segment;
        }
        // The final report of a segment has to reach its upper limit, for example 74 for segment
        // 2, and not stop just short of it.
        EXPECT_EQ(values.last(), bounds[segment - 1][1]) << "segment " << segment;
    }
    // The third segment has about 693,000 Base64 characters. In pieces of 64 KiB that makes about
    // eleven, each delayed by 50 ms, which leaves room for more than three reports.
    EXPECT_GE(bySegment[3].size(), 3);
    // Progress may stand still but never go back, not even when a new segment starts.
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
}

TEST_F(DownloaderTest, TwoFullSegmentsReach100)
{
    ZorbUpdateServerDownloader downloader(Version(2, 3, 1), Version(1, 0, 2), s_server->url(), kMax,
                                          2, 1480000, nullptr);
    QList<int> progress;
    ASSERT_TRUE(run(downloader, destination, &progress));
    ASSERT_FALSE(progress.isEmpty());
    EXPECT_EQ(progress.last(), 100);
    // After the first of two equal segments 740,000 of 1,480,000 bytes are there, which is 50 %.
    EXPECT_TRUE(progress.contains(50));
    EXPECT_TRUE(fileContent() == UpdateServerFixture::patternBytes(1480000, 2));
    // Both versions must reach the request unchanged, and the last request must be for segment 2.
    EXPECT_TRUE(s_server->requests().last().endsWith(
        QStringLiteral("detsoftver=2.3.1&podsoftver=1.0.2&segnum=2")));
}

TEST_F(DownloaderTest, ProgressWithoutContentLengthStaysWithin100)
{
    // A fault with @/detcode applies to the path and so to every segment request, where #2 would
    // pick a single segment. Both faults leave the downloader without an announced length to work
    // out a percentage from.
    for (const char* fault : {"chunked@/detcode", "no-length@/detcode"}) {
        SCOPED_TRACE(fault);
        ASSERT_TRUE(s_server->clear());
        ASSERT_TRUE(s_server->addFault(QString::fromLatin1(fault)));
        auto downloader = proDownloader();
        QList<int> progress;
        ASSERT_TRUE(run(*downloader, destination, &progress));
        ASSERT_FALSE(progress.isEmpty());
        EXPECT_EQ(progress.last(), 100);
        // Without a length the steps in between are not predictable, so only their range and the
        // final 100 are fixed.
        for (int v : progress) {
            EXPECT_GE(v, 0);
            EXPECT_LE(v, 100);
        }
        EXPECT_TRUE(fileContent() == proBytes());
    }
}

// A fault of the server, the warning the downloader must give, and the last segment it asked for.
struct SegmentFault
{
    // One or more faults separated by spaces. The test splits at each space, so a single fault
    // must not contain one.
    const char* fault;
    const char* warning;
    // The segment at which the download has to give up; no later one may be requested.
    int lastRequested;
    // By default the server did answer, but with something unusable. Rows for an error status or a
    // dropped connection name SERVER_UNREACHABLE instead.
    fwup::FailureCause::Kind kind = fwup::FailureCause::SERVER_ANSWER;
    // The segment deadline: short, in place of the production 300 s (a dripped segment takes
    // hours, so this never races), or long where the refusal must not depend on time.
    int deadlineMs = kShortDeadlineMs;
};

// Takes the server, the directory and the helpers from DownloaderTest and adds one SegmentFault as
// the parameter of each test.
class DownloaderFaultTest : public DownloaderTest,
                            public ::testing::WithParamInterface<SegmentFault>
{
};

TEST_P(DownloaderFaultTest, EndsTheDownloadUnsuccessfully)
{
    const SegmentFault& p = GetParam();
    uutest::MessageCapture messages;
    for (const QString& fault : QString::fromLatin1(p.fault).split(QLatin1Char(' ')))
        ASSERT_TRUE(s_server->addFault(fault));
    auto downloader = proDownloader();
    // Set before the start, so that it already covers the first segment.
    downloader->setSegmentDeadline(p.deadlineMs);
    EXPECT_FALSE(run(*downloader, destination));
    EXPECT_TRUE(messages.contains(QtWarningMsg, QString::fromLatin1(p.warning)))
        << messages.joined().toStdString();
    // The cause is checked apart from the warning because callers get the kind, not the log text.
    EXPECT_EQ(downloader->failureCause().kind, p.kind);
    EXPECT_FALSE(messages.contains(QtInfoMsg, QStringLiteral("Finished writing download to")));
    const QStringList requests = s_server->requests();
    ASSERT_FALSE(requests.isEmpty());
    // Nothing may be requested after the faulty segment: with a fault in segment 2, segment 3
    // never appears in the list.
    EXPECT_EQ(requests.last(), segmentTarget(p.lastRequested));
    // Segments written before the fault may stay in the file, so the check is for less than the
    // whole firmware and not for an empty file.
    EXPECT_LT(fileContent().size(), 2000000);
}

// The number after # selects the segment a fault applies to. The warnings are matched letter for
// letter, spelling included, so they can only change together with the downloader's messages.
INSTANTIATE_TEST_SUITE_P(
    Answers, DownloaderFaultTest,
    ::testing::Values(
        SegmentFault{"wrong-segment#3", "We requested segment 3 but the server gave us segment 2",
                     3},
        SegmentFault{"wrong-name#2",
                     "We requested a segment for \"ZENTHRA PRO\" but got a segment for \"ZENTHRA "
                     "NONE\"",
                     2},
        SegmentFault{"refuse#1", "Requested segment 1 of 3 but server says it doesn't exist", 1},
        SegmentFault{"unexpected#2", "Unexpected response from the server", 2},
        SegmentFault{"unwrapped#1", "Unhandleable segment respose encountered", 1},
        SegmentFault{"broken-json#2", "Unhandleable segment respose encountered", 2},
        SegmentFault{"missing=segment#1", "Unhandleable segment respose encountered", 1},
        SegmentFault{"mistype=detectorName#1", "Unhandleable segment respose encountered", 1},
        SegmentFault{"set=segmentNumber:\"one\"#1", "Unhandleable segment respose encountered", 1},
        SegmentFault{"bad-base64#2", "Unhandleable segment respose encountered", 2},
        // An empty segment is the server's fault, not the disk's.
        SegmentFault{"set=segment:\"\"#2", "Segment 2 holds no firmware", 2},
        SegmentFault{"status=500#2", "Failed to download segment 2 -", 2,
                     fwup::FailureCause::SERVER_UNREACHABLE},
        SegmentFault{"drop#3", "Failed to download segment 3 -", 3,
                     fwup::FailureCause::SERVER_UNREACHABLE}));

// The padding comes with and without an announced length, so the size limit has to work both from
// the header and by counting. The last three rows take a deadline of 300,000 ms: if the refusal
// did not come by itself, run() would give up after 20 s and the warning would be missing.
INSTANTIATE_TEST_SUITE_P(
    Bounds, DownloaderFaultTest,
    ::testing::Values(
        // 2 MB of padding in a segment: announced by its length, or counted as it arrives.
        SegmentFault{"pad=2000000#2", "Failed to download segment 2 - \"answer too large\"", 2},
        SegmentFault{"pad=2000000#1 chunked#1",
                     "Failed to download segment 1 - \"answer too large\"", 1},
        SegmentFault{"pad=2000000#3 no-length#3",
                     "Failed to download segment 3 - \"answer too large\"", 3},
        // A byte every 5 ms never trips the transfer time-out.
        SegmentFault{"drip=5#2",
                     "Failed to download segment 2 - \"No complete answer from the update server "
                     "within 300 ms\"",
                     2},
        // Compressed segments are refused at their headers, before Qt would inflate them: here
        // a megabyte that inflates to 1.5 GB.
        SegmentFault{"gzip-bomb=1500000000#1",
                     "Failed to download segment 1 - \"compressed answer (gzip)\"", 1,
                     fwup::FailureCause::SERVER_ANSWER, 300000},
        SegmentFault{"deflate-bomb=1500000000#2",
                     "Failed to download segment 2 - \"compressed answer (deflate)\"", 2,
                     fwup::FailureCause::SERVER_ANSWER, 300000},
        // Chunks of a megabyte without end.
        SegmentFault{"endless#3", "Failed to download segment 3 - \"answer too large\"", 3,
                     fwup::FailureCause::SERVER_ANSWER, 300000}));

// A segment holds at most 740,000 bytes of firmware; one byte more is no segment, even while
// the firmware has room for it.
TEST_F(DownloaderTest, SegmentLargerThanASegmentIsRefused)
{
    // 740,001 is divisible by 3, so these bytes give 986,668 Base64 characters, exactly as many as
    // a full segment of 740,000 bytes with its padding. The length of the text cannot reveal the
    // additional byte; only the decoded size can.
    const QByteArray oversize = UpdateServerFixture::patternBytes(740001).toBase64();
    ASSERT_TRUE(s_server->addFault(
        QStringLiteral("set=segment:\"%1\"#1").arg(QString::fromLatin1(oversize))));
    uutest::MessageCapture messages;
    auto downloader = proDownloader();
    EXPECT_FALSE(run(*downloader, destination));
    EXPECT_TRUE(messages.contains(QtWarningMsg,
                                  QStringLiteral("Segment 1 holds 740001 bytes, more than 740000")))
        << messages.joined().toStdString();
    EXPECT_EQ(downloader->failureCause().kind, fwup::FailureCause::SERVER_ANSWER);
    EXPECT_EQ(downloader->failureCause().detail,
              QStringLiteral("segment larger than 740000 bytes"));
    // The download stops at the first segment, and the next check shows that none of the oversized
    // data was written, not even its first 740,000 bytes.
    EXPECT_EQ(s_server->requests(), QStringList{segmentTarget(1)});
    EXPECT_TRUE(fileContent().isEmpty());
}

// A segment whose header block never ends, like one that never comes, is given up by the
// transfer time-out; the server took the request, so its answer is what failed.
TEST_F(DownloaderTest, SegmentWhoseHeadersNeverEndIsAnUnusableAnswer)
{
    ASSERT_TRUE(s_server->addFault(QStringLiteral("endless-headers#2")));
    uutest::MessageCapture messages;
    auto downloader = proDownloader();
    downloader->setTransferTimeout(kShortTimeoutMs);
    EXPECT_FALSE(run(*downloader, destination));
    EXPECT_EQ(downloader->failureCause().kind, fwup::FailureCause::SERVER_ANSWER);
    // The text repeats the limit that was set, 1000 ms, which shows that the short time-out was in
    // force and not the production one.
    EXPECT_EQ(downloader->failureCause().detail,
              QStringLiteral("No data from the update server for %1 ms").arg(kShortTimeoutMs));
    EXPECT_EQ(s_server->requests().last(), segmentTarget(2));
    ASSERT_TRUE(s_server->clear());
}

// A server that stops sending, before its answer or halfway through it.
TEST_F(DownloaderTest, SegmentThatStopsArrivingFailsTheDownloadAfterTheTransferTimeout)
{
    const struct
    {
        const char* fault;
        // The segment the fault is tied to, which is also the last one requested.
        int segment;
    } cases[] = {{"stall#1", 1}, {"stall-body#2", 2}, {"stall#3", 3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fault);
        // Without this the stall of segment 1 would still be active in the second case, and
        // segment 2 would never be reached.
        ASSERT_TRUE(s_server->clear());
        ASSERT_TRUE(s_server->addFault(QString::fromLatin1(c.fault)));
        uutest::MessageCapture messages;
        auto downloader = proDownloader();
        downloader->setTransferTimeout(kShortTimeoutMs);
        EXPECT_FALSE(run(*downloader, destination));
        EXPECT_TRUE(messages.contains(
            QtWarningMsg, QStringLiteral("Failed to download segment %1 - \"No data from "
                                         "the update server for %2 ms\"")
                              .arg(c.segment)
                              .arg(kShortTimeoutMs)))
            << messages.joined().toStdString();
        EXPECT_EQ(s_server->requests().last(), segmentTarget(c.segment));
        // In the later cases whole segments are already in the file, so it may have content but
        // must not be complete.
        EXPECT_LT(fileContent().size(), 2000000);
    }
}

TEST_F(DownloaderTest, SlowButSteadySegmentIsNotCutOff)
{
    // Each 64 KiB piece of the first segment waits 150 ms: the segment takes about 2.4 s,
    // longer than the time-out, but its bytes keep coming.
    ASSERT_TRUE(s_server->addFault(QStringLiteral("slow=150#1")));
    auto downloader = proDownloader();
    // 986,668 characters make 16 pieces, and 16 times 150 ms is 2.4 s. A limit of 2 s on the whole
    // segment would end the download; a limit on the gaps does not.
    downloader->setTransferTimeout(2000);
    ASSERT_TRUE(run(*downloader, destination));
    EXPECT_TRUE(fileContent() == proBytes());
}

TEST_F(DownloaderTest, DownloaderFromTheLocatorKeepsItsTransferTimeout)
{
    fwup::ZorbUpdateServerFirmwareLocator locator(fwup::ZENTHRAPRO, kPro, s_server->url());
    ASSERT_TRUE(searchForPro(locator));
    // Set after the search but before the downloader is created, which has to take the value over
    // from the locator.
    locator.setTransferTimeout(kShortTimeoutMs);
    auto downloader = locator.latestVersionDownloader();
    ASSERT_TRUE(downloader);

    uutest::MessageCapture messages;
    ASSERT_TRUE(s_server->addFault(QStringLiteral("stall#1")));
    QSignalSpy finished(downloader.get(), &fwup::FirmwareDownloader::finished);
    downloader->startDownload(destination);
    // 10 s is well below the production time-out of 30 s, so the wait fails if the downloader does
    // not use the short value.
    ASSERT_TRUE(finished.wait(10000));
    EXPECT_FALSE(finished.first().at(0).toBool());
    EXPECT_TRUE(messages.contains(
        QtWarningMsg,
        QStringLiteral("No data from the update server for %1 ms").arg(kShortTimeoutMs)))
        << messages.joined().toStdString();
}

TEST_F(DownloaderTest, UnopenableDestinationFailsFromTheEventLoop)
{
    uutest::MessageCapture messages;
    auto downloader = proDownloader();
    // The parent folder does not exist, so opening fails at once. run() also checks that the
    // failure is not signalled from inside startDownload().
    EXPECT_FALSE(run(*downloader, dir.filePath(QStringLiteral("missing/folder/download.qxb"))));
    EXPECT_TRUE(messages.contains(QtWarningMsg, QStringLiteral("Failed to open")));
    EXPECT_TRUE(messages.contains(QtWarningMsg, QStringLiteral("for writing download to:")));
    // The file is opened before the first request, so a bad destination costs the server nothing.
    EXPECT_TRUE(s_server->requests().isEmpty());
}

TEST_F(DownloaderTest, DownloadSizeCountsNamesSegmentsAndBase64)
{
    // The Base64 text of the three segments is 986,668 + 986,668 + 693,336 = 2,666,672 characters;
    // the expected total lies 3,096 above it. The name has ten letters, and its length counts
    // towards the result.
    const ZorbUpdateServerDownloader tenLetters(Version(1, 0, 0), Version(), s_server->url(),
                                                QStringLiteral("ZENTHRAPRO"), 3, 2000000, nullptr);
    EXPECT_EQ(tenLetters.downloadSize(), 2669768);
    // Outside numbers never overflow the result.
    const ZorbUpdateServerDownloader absurd(Version(1, 0, 0), Version(), s_server->url(), kPro,
                                            std::numeric_limits<int>::max(), 2000000, nullptr);
    // A result too large for an int stops at the largest int instead of wrapping round to a
    // negative size.
    EXPECT_EQ(absurd.downloadSize(), std::numeric_limits<int>::max());
    const ZorbUpdateServerDownloader negative(Version(1, 0, 0), Version(), s_server->url(), kPro, 0,
                                              -3000, nullptr);
    // A negative size must not give a negative download size either.
    EXPECT_EQ(negative.downloadSize(), 0);
}

// Announced sizes that cannot describe a download.
struct Announcement
{
    int totalSegments;
    int size;
};

class DownloaderAnnouncementTest : public DownloaderTest,
                                   public ::testing::WithParamInterface<Announcement>
{
};

TEST_P(DownloaderAnnouncementTest, IsRefusedWithoutTraffic)
{
    uutest::MessageCapture messages;
    // The numbers go straight to the constructor, so the downloader's own check is tested without
    // the locator's in front of it.
    auto downloader = proDownloader(GetParam().totalSegments, GetParam().size);
    EXPECT_FALSE(run(*downloader, destination));
    EXPECT_TRUE(messages.contains(QtWarningMsg, QStringLiteral("not downloading")))
        << messages.joined().toStdString();
    EXPECT_TRUE(s_server->requests().isEmpty());
}

// Two segments hold at most 1,480,000 bytes, too few for 2,000,000. Likewise 2902 segments hold
// 2,147,480,000, which is 3,647 short of the largest int. For 64 MiB and one byte, 91 is the right
// number of segments, so there the size itself must be refused.
INSTANTIATE_TEST_SUITE_P(Mends, DownloaderAnnouncementTest,
                         ::testing::Values(Announcement{3, 0}, Announcement{3, -2000000},
                                           Announcement{0, 2000000}, Announcement{-1, 2000000},
                                           Announcement{2, 2000000}, Announcement{1000000, 2000000},
                                           Announcement{std::numeric_limits<int>::max(), 2000000},
                                           // Sizes in 64 bits: no overflow on the way.
                                           Announcement{2902, std::numeric_limits<int>::max()},
                                           Announcement{91, 64 * 1024 * 1024 + 1}));

TEST_F(DownloaderTest, FewerOrMoreBytesThanAnnouncedIsNoSuccess)
{
    uutest::MessageCapture messages;
    // Three segments either way; the server holds 2,000,000 bytes.
    auto longer = proDownloader(3, 2100000);
    // 2,100,000 bytes also need three segments, so every request succeeds and only the final count
    // shows that 100,000 bytes are missing.
    EXPECT_FALSE(run(*longer, destination));
    EXPECT_TRUE(
        messages.contains(QtWarningMsg, QStringLiteral("Download ended with 2000000 of 2100000")))
        << messages.joined().toStdString();
    // After two segments only 20,000 of the 1,500,000 bytes are outstanding, but the third brings
    // 520,000. The destination is the same as before, so the longer content of the first run must
    // be gone as well.
    auto shorter = proDownloader(3, 1500000);
    EXPECT_FALSE(run(*shorter, destination));
    EXPECT_LE(fileContent().size(), 1500000);
}

TEST_F(DownloaderTest, AnnouncementFromTheLocatorIsCheckedBeforeDownloading)
{
    for (const char* fault : {"set=appsize:0@/update",
                              "set=appsize:2147483647@/update set=totalsegments:2902@/update"}) {
        SCOPED_TRACE(fault);
        ASSERT_TRUE(s_server->clear());
        for (const QString& f : QString::fromLatin1(fault).split(QLatin1Char(' ')))
            ASSERT_TRUE(s_server->addFault(f));
        fwup::ZorbUpdateServerFirmwareLocator locator(fwup::ZENTHRAPRO, kPro, s_server->url());
        // True although the answer is unusable: the search has ended, and the failure shows in the
        // checks that follow.
        ASSERT_TRUE(searchForPro(locator));
        // Refused as a malformed answer: there is nothing to download.
        EXPECT_FALSE(locator.latestVersionDownloader());
        EXPECT_EQ(locator.lastSearchFailure().kind, fwup::FailureCause::SERVER_ANSWER);
        // The last request is still the search itself, so no segment was asked for.
        EXPECT_FALSE(s_server->requests().last().startsWith(QStringLiteral("/detcode")));
    }
}

TEST_F(DownloaderTest, SegmentPaddedUpToTheCapStillCounts)
{
    // A full segment is 986,668 Base64 characters; 60,000 spaces keep it under the cap.
    ASSERT_TRUE(s_server->addFault(QStringLiteral("pad=60000#1")));
    ASSERT_TRUE(s_server->addFault(QStringLiteral("pad=60000#2")));
    // Without an announced length the padded segment is measured as it arrives, so the counting
    // must let it through just as the header check does for segment 1.
    ASSERT_TRUE(s_server->addFault(QStringLiteral("chunked#2")));
    auto downloader = proDownloader();
    ASSERT_TRUE(run(*downloader, destination));
    EXPECT_TRUE(fileContent() == proBytes());
    // After a success no cause may be set, or a caller would report a failure that did not happen.
    EXPECT_FALSE(downloader->failureCause().isSet());
}

TEST_F(DownloaderTest, UnwritableDestinationIsAFileFailure)
{
    auto downloader = proDownloader();
    // On Linux this device can be opened, but every write fails for lack of space. The failure
    // therefore comes while data is being stored and must not be blamed on the server.
    EXPECT_FALSE(run(*downloader, QStringLiteral("/dev/full")));
    EXPECT_EQ(downloader->failureCause().kind, fwup::FailureCause::FILE);
    EXPECT_EQ(downloader->failureCause().path, QStringLiteral("/dev/full"));
    // Here opening already fails; both ways have to give the same kind and name the path that was
    // asked for.
    auto missing = proDownloader();
    const QString path = dir.filePath(QStringLiteral("missing/folder/download.qxb"));
    EXPECT_FALSE(run(*missing, path));
    EXPECT_EQ(missing->failureCause().kind, fwup::FailureCause::FILE);
    EXPECT_EQ(missing->failureCause().path, path);
}

TEST_F(DownloaderTest, DestroyedMidDownloadStaysQuiet)
{
    // With about 16 pieces of 20 ms each the first segment alone takes some 320 ms, so the wait of
    // 100 ms ends in the middle of it.
    ASSERT_TRUE(s_server->addFault(QStringLiteral("slow=20@/detcode")));
    auto downloader = proDownloader();
    QSignalSpy finished(downloader.get(), &fwup::FirmwareDownloader::finished);
    downloader->startDownload(destination);
    QTest::qWait(100);
    // Destroys the downloader while a reply is still open. The spy is a separate object and can be
    // read afterwards.
    downloader.reset();
    // Runs the event loop once more, so that anything left over from the reply would show up now.
    QTest::qWait(100);
    EXPECT_EQ(finished.count(), 0);
}

TEST_F(DownloaderTest, ReceiverMayDeleteTheDownloaderOnFinished)
{
    ASSERT_TRUE(s_server->addFault(QStringLiteral("refuse#2")));
    // Released from the unique_ptr because the slot deletes the object; two owners would delete it
    // twice.
    auto* downloader = proDownloader().release();
    bool done = false;
    // The slot runs inside the emission, so the downloader must not touch its members after it has
    // emitted finished().
    QObject::connect(downloader, &fwup::FirmwareDownloader::finished, [&](bool) {
        delete downloader;
        done = true;
    });
    downloader->startDownload(destination);
    // Polls in steps of 10 ms for up to about 10 s. No spy is used, since the flag is set only
    // after the deletion has returned.
    for (int waited = 0; !done && waited < 10000; waited += 10)
        QTest::qWait(10);
    EXPECT_TRUE(done);
    // Events still queued for the deleted object would be delivered here and bring the fault to
    // light within this test.
    QTest::qWait(50);
}

} // namespace
