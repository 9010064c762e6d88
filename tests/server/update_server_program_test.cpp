// The stand-in server itself: its refusals, its index checks and its fault syntax.
#include "tools/update-server/testing/raw_http.h"
#include "tools/update-server/testing/update_server_fixture.h"

#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

using uu_testing::UpdateServerFixture;

namespace {

// Runs the update server program through UpdateServerFixture and checks how it replies. The first
// test asks through get(), which blocks in a local event loop until the reply finishes; the table
// of unusual queries goes through raw_http_get() instead. The stall test holds its own network
// manager, because it has to look at two replies while they are still pending. Each test starts
// its own server, so the request counts begin at zero. The last test also runs the program
// directly to see its exit code for an index it cannot use.
QByteArray get(const QUrl& base, const QString& pathAndQuery)
{
    QNetworkAccessManager network;
    QNetworkReply* reply = network.get(QNetworkRequest(QUrl(base.toString() + pathAndQuery)));
    QEventLoop loop;
    // The reply reports finished from the event loop, so connecting after get() cannot miss it.
    // HTTP errors end the loop too, but there is no timeout: a request that stalls would block
    // here.
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    loop.exec();
    const QByteArray body = reply->readAll();
    delete reply;
    return body;
}

TEST(UpdateServerProgram, AnswersAsTheClientExpects)
{
    UpdateServerFixture server;
    ASSERT_TRUE(server.start({{QStringLiteral("ZENTHRA PRO"), QStringLiteral("2.2.0"),
                               QStringLiteral("0.0.0"), QByteArray("ABCD"), true}}))
        << server.errorText().toStdString();
    const QString segment =
        QStringLiteral("/detcode?callback=x&detectorname=ZENTHRA%20PRO&detsoftver=2.2.0&podsoftver="
                       "0.0.0&segnum=");
    // QUJDRA== is the base64 form of the four bytes ABCD, so the whole firmware fits in segment 1.
    EXPECT_EQ(get(server.url(), segment + QStringLiteral("1")),
              QByteArray("x({\"detectorName\":\"ZENTHRA PRO\",\"segment\":\"QUJDRA==\","
                         "\"segmentNumber\":1})"));
    // With one segment, 0 and 2 lie just outside the range on either side; the other two are not
    // numbers at all.
    for (const char* number : {"0", "2", "abc", ""}) {
        EXPECT_TRUE(get(server.url(), segment + QLatin1String(number))
                        .startsWith("x({\"request\":\"Segment number requested is not valid "))
            << number;
    }
    EXPECT_EQ(get(server.url(),
                  QStringLiteral("/update?callback=x&action=getdetver&detectorname=ZENTHRA%20MAX&"
                                 "detsoftver=0.0.0&podsoftver=0.0.0")),
              QByteArray("x({\"appsize\":0,\"detver\":\"0.0.0\",\"podver\":\"0.0.0\","
                         "\"totalsegments\":0,\"update\":false})"));
    // One good segment, four refused ones and one version query: refused requests are counted too.
    EXPECT_EQ(server.requests().size(), 6);
}

// The answers read the query by fixed rules (percent-decoded, "+" a space, the first field of a
// key counts, numbers by value) that a published tree's nginx configuration follows as well.
TEST(UpdateServerProgram, AnswersFollowTheDecodedFirstFields)
{
    UpdateServerFixture server;
    // Ten bytes more than one full segment of 740000, so the offer must round up to two segments.
    const QByteArray content = UpdateServerFixture::patternBytes(740000 + 10);
    ASSERT_TRUE(server.start({{QStringLiteral("ZENTHRA PRO"), QStringLiteral("2.2.0"),
                               QStringLiteral("0.0.0"), content, true}}))
        << server.errorText().toStdString();
    const QByteArray offer = "x({\"appsize\":740010,\"detver\":\"2.2.0\",\"podver\":\"0.0.0\","
                             "\"totalsegments\":2,\"update\":true})";
    const QByteArray noUpdate = "x({\"appsize\":0,\"detver\":\"0.0.0\",\"podver\":\"0.0.0\","
                                "\"totalsegments\":0,\"update\":false})";
    const QByteArray refusal =
        "x({\"request\":\"Segment number requested is not valid (segments 1 to 2)\"})";
    const QByteArray noSuch = "x({\"request\":\"No such firmware\"})";
    const QByteArray pro = "/detcode?detectorname=ZENTHRA%20PRO&detsoftver=2.2.0&podsoftver=0.0.0";
    // The update cases compare versions by value: 002.002.000 equals 2.2.0 and gets no update, and
    // a part too large for 64 bits still counts as larger. The detcode cases match the decoded
    // text instead, so 2%2E2%2e0 finds the firmware but 002.2.0 does not. In segnum, 0002 means 2,
    // while +1 decodes to a space and a 1 and is refused.
    const struct
    {
        QByteArray target;
        QByteArray answer; // or the number of the segment
        // Zero means the reply must equal answer; otherwise the expected reply is built from this
        // segment of the content.
        int segment;
    } cases[] = {
        {"/update?detectorname=ZENTHRA+PRO", offer, 0},
        {"/update?detectorname=%5aENTHRA%20PRO&detsoftver=2.1.99999999999999999999", offer, 0},
        {"/update?detectorname=ZENTHRA%20PRO&detsoftver=002.002.000", noUpdate, 0},
        {"/update?detectorname=ZENTHRA%20PRO&detsoftver=99999999999999999999.0.0", noUpdate, 0},
        {"/update?detectorname=ZENTHRA%20PRO&detsoftver=2.2.0&detsoftver=0.0.0", noUpdate, 0},
        {"/update?detectorname=ZENTHRA%20PRO&detsoftver=garbage", offer, 0},
        {"/update?detectorname=ZENTHRA%20NONE&detectorname=ZENTHRA%20PRO", noUpdate, 0},
        {"/update?callback=alert%281%29//&detectorname=ZENTHRA%20PRO", offer, 0},
        {pro + "&segnum=0002", {}, 2},
        {pro + "&segnum=%31", {}, 1},
        {"/detcode?detectorname=ZENTHRA%20PRO&detsoftver=2%2E2%2e0&podsoftver=0.0.0&segnum=1",
         {},
         1},
        {pro + "&segnum=+1", refusal, 0},
        {pro + "&segnum=3", refusal, 0},
        {pro + "&segnum=99999999999999999999", refusal, 0},
        {pro, refusal, 0},
        {"/detcode?detectorname=ZENTHRA%20PRO&detsoftver=002.2.0&podsoftver=0.0.0&segnum=1", noSuch,
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target.toStdString());
        // The target is passed as bytes because QUrl may rewrite escapes such as %31 before they
        // are sent.
        const uu_testing::RawReply reply = uu_testing::raw_http_get(server.url(), c.target);
        // Refusals also come with status 200; only the body tells them from an answer.
        ASSERT_EQ(reply.status, 200);
        if (c.segment == 0) {
            EXPECT_EQ(reply.body.toStdString(), c.answer.toStdString());
            continue;
        }
        // For segment 2 this starts at 740000, and mid() stops at the end of the content, leaving
        // the last 10 bytes.
        const QByteArray bytes = content.mid((c.segment - 1) * 740000, 740000);
        // Compared inside EXPECT_TRUE so that a failure prints 80 bytes rather than a body of
        // nearly a million characters.
        EXPECT_TRUE(reply.body ==
                    "x({\"detectorName\":\"ZENTHRA PRO\",\"segment\":\"" + bytes.toBase64() +
                        "\",\"segmentNumber\":" + QByteArray::number(c.segment) + "})")
            << reply.body.left(80).toStdString();
    }
}

TEST(UpdateServerProgram, StalledRequestsWaitUntilTheFaultsAreCleared)
{
    UpdateServerFixture server;
    ASSERT_TRUE(
        server.start({{QStringLiteral("ZENTHRA PRO"), QStringLiteral("2.2.0"),
                       QStringLiteral("0.0.0"), UpdateServerFixture::patternBytes(4000), true}}))
        << server.errorText().toStdString();
    // Limited to /update, so the segment request is not held back before its headers.
    ASSERT_TRUE(server.addFault(QStringLiteral("stall@/update")));
    ASSERT_TRUE(server.addFault(QStringLiteral("stall-body#1")));
    QNetworkAccessManager network;
    const QString base = server.url().toString();
    QNetworkReply* query = network.get(QNetworkRequest(
        QUrl(base + QStringLiteral("/update?callback=x&action=getdetver&detectorname=ZENTHRA%20PRO&"
                                   "detsoftver=0.0.0&podsoftver=0.0.0"))));
    QNetworkReply* segment = network.get(
        QNetworkRequest(QUrl(base + QStringLiteral("/detcode?callback=x&detectorname=ZENTHRA%20PRO&"
                                                   "detsoftver=2.2.0&podsoftver=0.0.0&segnum=1"))));
    // The spies are in place before the event loop runs again, so neither finished signal can be
    // missed.
    QSignalSpy queryDone(query, &QNetworkReply::finished);
    QSignalSpy segmentDone(segment, &QNetworkReply::finished);

    // Both requests arrive; the segment's first half comes, then nothing more.
    const auto halfArrived = [segment] {
        // Until the headers arrive this is 0, which the check on total below treats as not ready.
        const qint64 total = segment->header(QNetworkRequest::ContentLengthHeader).toLongLong();
        // The server sends half rounded down: of 101 bytes 50 come, and 50 * 2 >= 100 holds.
        return total > 0 && segment->bytesAvailable() * 2 >= total - 1;
    };
    ASSERT_TRUE(QTest::qWaitFor(halfArrived, 5000));
    EXPECT_EQ(server.requests().size(), 2);
    EXPECT_TRUE(queryDone.isEmpty());
    EXPECT_TRUE(segmentDone.isEmpty());
    EXPECT_EQ(segment->bytesAvailable(),
              segment->header(QNetworkRequest::ContentLengthHeader).toLongLong() / 2);

    // Released: the query is answered with 503, the segment's connection closes short.
    ASSERT_TRUE(server.clear());
    // wait() sees only new signals. The reply may already have finished while clear() ran, or the
    // segment during the wait for the query, so the count is checked first.
    ASSERT_TRUE(queryDone.count() > 0 || queryDone.wait(5000));
    ASSERT_TRUE(segmentDone.count() > 0 || segmentDone.wait(5000));
    EXPECT_EQ(query->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 503);
    // Whether Qt calls a connection closed short an error depends on when the
    // close is seen; that the body stayed short does not.
    const qint64 length = segment->header(QNetworkRequest::ContentLengthHeader).toLongLong();
    ASSERT_GT(length, 0); // without it an empty body would pass as half of nothing
    // Nothing was read from the reply before, so readAll() returns everything that ever arrived.
    EXPECT_EQ(segment->readAll().size(), length / 2);
    delete query;
    delete segment;
}

TEST(UpdateServerProgram, RefusesBadFaultsAndIndexes)
{
    UpdateServerFixture server;
    // An empty firmware list is enough to run the server, and fault syntax needs no firmware.
    ASSERT_TRUE(server.start({}));
    // In turn: an unknown fault, a status fault without its value, and a path the server does not
    // accept for a fault. The well-formed refuse#2 shows that the others are refused for their
    // content.
    EXPECT_FALSE(server.addFault(QStringLiteral("bogus")));
    EXPECT_FALSE(server.addFault(QStringLiteral("status")));
    EXPECT_FALSE(server.addFault(QStringLiteral("drop@/elsewhere")));
    EXPECT_TRUE(server.addFault(QStringLiteral("refuse#2")));
    server.stop();
    EXPECT_FALSE(server.isRunning());

    QTemporaryDir dir;
    const QString index = dir.filePath(QStringLiteral("index.json"));
    QFile file(index);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // The index is valid JSON, but missing.qxb is never created in the directory.
    file.write(R"({"ZENTHRA PRO": {"detver": "2.2.0", "file": "missing.qxb"}})");
    file.close();
    // execute() gives -2 when the program cannot start and -1 when it crashes, so exactly 1 means
    // the program itself gave up.
    EXPECT_EQ(QProcess::execute(UpdateServerFixture::programPath(), {index}), 1);
}

} // namespace
