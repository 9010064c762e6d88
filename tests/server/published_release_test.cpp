// A release published as files ("update-server publish") and served by the system's nginx: it
// answers every query as the stand-in does, byte for byte; the application's client updates from
// it; a new release published during a download never hands out a mixed file.
#include "fwup/core/registries.h"
#include "fwup/server/update_server_downloader.h"
#include "fwup/server/update_server_locator.h"
#include "fwup/update/firmware_update_state_machine.h"
#include "support/fake_components.h"
#include "tools/update-server/testing/nginx_fixture.h"
#include "tools/update-server/testing/raw_http.h"
#include "tools/update-server/testing/update_server_fixture.h"

#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <ostream>

using fwup::Version;
using uu_testing::NginxFixture;
using uu_testing::raw_http_get;
using uu_testing::RawReply;
using uu_testing::StandInFirmware;
using uu_testing::UpdateServerFixture;

namespace {

// Segment size the test contents are built around. 2 * kSegment + 1000 bytes gives three segments
// with 1000 bytes in the last; 2 * kSegment gives two full ones. It has to equal the segment size
// of the servers, or the edges tested below fall in the wrong places.
constexpr int kSegment = 740000;

// A file that cannot be opened reads as empty, so a comparison with non-empty content fails for a
// missing file as it does for a wrong one.
QByteArray read_file(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The test release: a Pro whose last segment is short, a Max whose last segment is full and whose
// pod version is not 0.0.0, and a name made of the characters a query or a path treats
// specially, which is never offered.
const QString kOddName = QStringLiteral("../Zen+thra &=%41/é#?");

// The tests rely on the order: index 0 is the Pro, index 1 the Max. table_targets repeats the
// names and versions, so both have to change together.
QList<StandInFirmware> test_release()
{
    return {
        {QStringLiteral("ZENTHRA PRO"), QStringLiteral("2.2.0"), QStringLiteral("0.0.0"),
         UpdateServerFixture::patternBytes(2 * kSegment + 1000, 1)},
        {QStringLiteral("ZENTHRA MAX"), QStringLiteral("2.3.1"), QStringLiteral("1.0.2"),
         UpdateServerFixture::patternBytes(2 * kSegment, 2)},
        {kOddName, QStringLiteral("1.0.0"), QStringLiteral("0.0.0"), QByteArray("tiny"), false},
    };
}

class PublishedReleaseTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        s_standIn = new UpdateServerFixture;
        s_nginx = new NginxFixture;
        // The fixtures exist even without nginx, so teardown needs no special case; they are just
        // not started. The results of the two starts are not looked at here, because SetUp checks
        // isRunning before each test and prints the reason.
        if (NginxFixture::nginxPath().isEmpty())
            return;
        s_standIn->start(test_release());
        s_nginx->start(test_release());
    }
    static void TearDownTestSuite()
    {
        delete s_nginx;
        delete s_standIn;
        s_nginx = nullptr;
        s_standIn = nullptr;
    }
    void SetUp() override
    {
        // The skip returns from SetUp and keeps the test body from running, so servers that were
        // not started are not reported as failures.
        if (NginxFixture::nginxPath().isEmpty())
            GTEST_SKIP() << "nginx is not installed (scripts/setup installs it)";
        ASSERT_TRUE(s_standIn->isRunning()) << s_standIn->errorText().toStdString();
        ASSERT_TRUE(s_nginx->isRunning()) << s_nginx->errorText().toStdString();
    }

    // Static because googletest makes a new fixture object for each test, while the servers have
    // to outlive them.
    static UpdateServerFixture* s_standIn;
    static NginxFixture* s_nginx;
};

UpdateServerFixture* PublishedReleaseTest::s_standIn = nullptr;
NginxFixture* PublishedReleaseTest::s_nginx = nullptr;

// Queries over names, versions and segment numbers, in the spellings the application uses and in
// others a client or a garbled request may use.
std::vector<QByteArray> table_targets()
{
    // Targets are kept as ready-encoded bytes and not as QUrl, which may rewrite escapes such as
    // %50 for "P" and so lose the very spelling under test.
    std::vector<QByteArray> targets;
    const QByteArray pro = "detectorname=ZENTHRA%20PRO";
    // Exactly the Pro's versions in test_release. With others, the segment requests below would no
    // longer ask for published bytes.
    const QByteArray proVersions = "&detsoftver=2.2.0&podsoftver=0.0.0";
    const QByteArray max = "detectorname=ZENTHRA%20MAX";
    const QByteArray maxVersions = "&detsoftver=2.3.1&podsoftver=1.0.2";
    const QByteArray odd = "detectorname=" + QUrl::toPercentEncoding(kOddName);

    // "/update": names in several spellings, then versions older, equal and newer.
    const QList<QByteArray> names{
        pro,
        max,
        odd,
        "detectorname=ZENTHRA+PRO",
        "detectorname=%5a%45NTHRA%20%50RO",
        "detector%6Eame=ZENTHRA%20PRO",
        "detectorname=zenthra%20pro",
        "detectorname=ZENTHRA%20PRO%20",
        "detectorname=ZENTHRA%20NONE",
        "detectorname=",
        "detectorname",
        "DetectorName=ZENTHRA%20PRO",
        "detectorname=ZENTHRA%20NONE&detectorname=ZENTHRA%20PRO",
        "detectorname=ZENTHRA%20PRO&detectorname=ZENTHRA%20NONE",
        "detectorname%3DZENTHRA%20PRO",
        "detectorname=ZENTHRA%2520PRO",
        // Characters a query may carry unencoded, as they are ("?" would be one too, but the
        // stand-in's HTTP library refuses a second "?" in a request).
        "detectorname=" + QUrl::toPercentEncoding(kOddName, "/=:@!$'()*,;"),
    };
    // The versions sent are 0.0.0, older than each firmware in the release, so the name alone
    // decides between these answers.
    for (const QByteArray& name : names)
        targets.push_back("/update?callback=x&action=getdetver&" + name +
                          "&detsoftver=0.0.0&podsoftver=0.0.0");
    // Each entry is tried on both names, so one line can play two parts: 2.2.0 equals the Pro's
    // version and is older than the Max's 2.3.1. For the Max, pod versions 1.0.1 and 1.0.10 lie on
    // either side of 1.0.2; compared as text, 1.0.10 would wrongly sort before it.
    const QList<QByteArray> versions{
        "detsoftver=2.2.0&podsoftver=0.0.0",
        "detsoftver=2.1.99&podsoftver=0.0.0",
        "detsoftver=2.2.1",
        "detsoftver=10.0.0",
        "detsoftver=1.99.99",
        "detsoftver=002.02.000",
        "detsoftver=2.2.0-rc1",
        "detsoftver=2.1.99999999999999999999",
        "detsoftver=99999999999999999999.0.0",
        "detsoftver=2%2E2%2e0",
        "detsoftver=%32.2.0",
        "detsoftver=2.2",
        "detsoftver=garbage",
        "detsoftver=",
        "podsoftver=0.0.0",
        "detsoftver=2.3.1&podsoftver=1.0.2",
        "detsoftver=2.3.1&podsoftver=1.0.1",
        "detsoftver=2.3.1&podsoftver=1.0.10",
        "detsoftver=2.3.1",
        "detsoftver=2.3.2&podsoftver=0.0.0",
        "detsoftver=2.3.1&podsoftver=1.0.2&detsoftver=0.0.0",
    };
    for (const QByteArray& name : {pro, max})
        for (const QByteArray& version : versions)
            targets.push_back("/update?" + name + "&" + version);
    targets.push_back("/update");
    // The callback decodes to "evil()", which is no plain function name; both servers have to
    // treat it alike.
    targets.push_back("/update?callback=evil%28%29&" + pro);

    // "/detcode": the segment numbers around each firmware's edges, then wrong versions and
    // garbled numbers.
    for (const auto& [name, versionsOf, last] :
         {std::make_tuple(pro, proVersions, 3), std::make_tuple(max, maxVersions, 2),
          std::make_tuple(odd, QByteArray("&detsoftver=1.0.0&podsoftver=0.0.0"), 1)}) {
        // Runs from one below the first segment to one past the last. For the Pro, last is 3, so 0
        // and 4 fall outside and 1 to 3 ask for real segments; the odd name's four bytes fill one
        // segment, so it gets 0 to 2.
        for (int number = 0; number <= last + 1; ++number)
            targets.push_back("/detcode?callback=x&" + name + versionsOf +
                              "&segnum=" + QByteArray::number(number));
    }
    // Spliced in raw after "segnum=": "%31" is an encoded 1, "%201" a space and then 1, and
    // "1&segnum=2" adds a second segnum field to the query.
    const QList<QByteArray> numbers{"",     "abc",       "01",   "%31",
                                    "+1",   "-1",        "1.0",  "%201",
                                    "1%20", "4",         "0003", "99999999999999999999",
                                    "%33%", "1&segnum=2"};
    for (const QByteArray& number : numbers)
        targets.push_back("/detcode?" + pro + proVersions + "&segnum=" + number);
    targets.push_back("/detcode?" + pro + proVersions);
    // The same fields in reverse order; an answer must not depend on where a field stands.
    targets.push_back("/detcode?segnum=2&podsoftver=0.0.0&detsoftver=2.2.0&" + pro);
    targets.push_back("/detcode?" + pro + "&detsoftver=2.2.0&podsoftver=0.0.0&segnum=2&segnum=1");
    targets.push_back("/detcode?" + pro + "&detsoftver=2.2.1&podsoftver=0.0.0&segnum=1");
    targets.push_back("/detcode?" + pro + "&detsoftver=2.2.0&podsoftver=1.0.2&segnum=1");
    targets.push_back("/detcode?" + pro + "&detsoftver=002.2.0&podsoftver=0.0.0&segnum=1");
    // Decodes to version 2.2.0 and segment 2, so it asks for the Pro's second segment in another
    // spelling.
    targets.push_back("/detcode?" + pro + "&detsoftver=2%2E2.0&podsoftver=0.0.0&segnum=%32");
    targets.push_back("/detcode?" + pro + "&detsoftver=2.2.0&podsoftver=0.0.0&segnum=9");
    targets.push_back("/detcode?" + max + "&detsoftver=2.3.1&podsoftver=1.0.2&segnum=3");
    // 2.2.0 and 0.0.0 are published, but for the Pro and not for the Max.
    targets.push_back("/detcode?" + max + proVersions + "&segnum=1");
    targets.push_back("/detcode?detectorname=ZENTHRA%20NONE&detsoftver=2.2.0&segnum=1");
    targets.push_back("/detcode");
    // Paths in other spellings.
    targets.push_back("/%75pdate?" + pro);
    // %65 is "e", so the path decodes to /detcode, as %75 for "u" makes /update above.
    targets.push_back("/d%65tcod%65?" + pro + proVersions + "&segnum=1");
    return targets;
}

TEST_F(PublishedReleaseTest, NginxAnswersEveryQueryAsTheStandInDoes)
{
    for (const QByteArray& target : table_targets()) {
        SCOPED_TRACE(target.toStdString());
        const RawReply standIn = raw_http_get(s_standIn->url(), target);
        const RawReply published = raw_http_get(s_nginx->url(), target);
        ASSERT_EQ(standIn.status, 200);
        EXPECT_EQ(published.status, standIn.status);
        EXPECT_EQ(published.header("content-type"), standIn.header("content-type"));
        // toInt gives 0 for text that is not a number, so a garbled length fails for any non-empty
        // body.
        EXPECT_EQ(published.header("content-length").toInt(), published.body.size());
        // Compared inside EXPECT_TRUE so that a failure prints the first 160 bytes of each body
        // and not whole segments.
        EXPECT_TRUE(published.body == standIn.body)
            << "nginx: " << published.body.left(160).toStdString()
            << "\nstand-in: " << standIn.body.left(160).toStdString();
    }
    // Neither serves anything else.
    for (const QByteArray& target :
         {QByteArray("/"), QByteArray("/current/update/none.js"), QByteArray("/nginx.conf"),
          QByteArray("/history.json"), QByteArray("/releases/"), QByteArray("/update/"),
          QByteArray("//update?detectorname=ZENTHRA%20PRO"), QByteArray("/./detcode?segnum=1"),
          QByteArray("/update/?detectorname=ZENTHRA%20PRO")}) {
        SCOPED_TRACE(target.toStdString());
        // publish keeps "current" and "releases" as entries of its output folder, and they must
        // not be reachable by path. The targets with a doubled or trailing slash, or with "/./",
        // check that only the exact paths answer.
        EXPECT_EQ(raw_http_get(s_nginx->url(), target).status, 404);
        EXPECT_EQ(raw_http_get(s_standIn->url(), target).status, 404);
    }
}

// A segment's bytes are fixed by name, versions and number, as publish refuses other bytes under
// the same ones, so caches may keep them for 31536000 seconds, 365 days. Answers that a later
// release can change get 60 seconds.
TEST_F(PublishedReleaseTest, AnswersCarryCacheLifetimesAndAreNeverCompressed)
{
    // Ends at "segnum=" so that a case appends its number: 1 is a real segment, 4 is one past the
    // Pro's three.
    const QByteArray segment =
        "/detcode?callback=x&detectorname=ZENTHRA%20PRO&detsoftver=2.2.0&podsoftver=0.0.0&segnum=";
    const struct
    {
        QByteArray target;
        QByteArray cacheControl;
    } cases[] = {
        {segment + "1", "public, max-age=31536000, immutable"},
        {segment + "4", "public, max-age=31536000, immutable"}, // a refusal never changes
        {"/detcode?detectorname=ZENTHRA%20PRO&detsoftver=9.9.9&podsoftver=0.0.0&segnum=1",
         "public, max-age=60"}, // a later release may publish it
        {"/update?callback=x&action=getdetver&detectorname=ZENTHRA%20PRO&detsoftver=0.0.0&"
         "podsoftver=0.0.0",
         "public, max-age=60"},
        {"/update?detectorname=ZENTHRA%20NONE", "public, max-age=60"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target.toStdString());
        // The request offers gzip and br; without that offer, an uncompressed answer would prove
        // nothing. The text is a whole header line and so carries its own line end.
        const RawReply reply =
            raw_http_get(s_nginx->url(), c.target, "Accept-Encoding: gzip, br\r\n");
        EXPECT_EQ(reply.status, 200);
        EXPECT_EQ(reply.header("cache-control"), c.cacheControl);
        EXPECT_TRUE(reply.header("content-encoding").isEmpty());
        EXPECT_EQ(reply.header("content-length").toInt(), reply.body.size());
        // Expected also of the targets that name no callback, so the "x(" does not depend on the
        // query asking for it.
        EXPECT_TRUE(reply.body.startsWith("x({"));
    }
}

// exitCode stays -1 and both texts stay empty when the tool did not start, crashed or ran out of
// time.
struct ToolRun
{
    int exitCode = -1;
    QString out;
    QString err;
};

// Waits without running this thread's event loop, so the servers the tool talks to must not need
// that loop to answer.
ToolRun detector_tool(const QStringList& arguments)
{
    QProcess process;
    process.start(QStringLiteral(UU_DETECTOR_TOOL_PROGRAM), arguments);
    ToolRun run;
    // waitForFinished is also false when the program could not be started. After a timeout of
    // 60000 ms, the destructor of QProcess kills the tool.
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit)
        return run;
    run.exitCode = process.exitCode();
    run.out = QString::fromUtf8(process.readAllStandardOutput());
    run.err = QString::fromUtf8(process.readAllStandardError());
    return run;
}

// Runs the real command-line program once per model against each server. For the check, the two
// outputs are compared with each other; for the download, the file is compared with the bytes the
// release was made from.
TEST_F(PublishedReleaseTest, DetectorToolChecksAndDownloadsAsFromTheStandIn)
{
    QTemporaryDir dir;
    const QList<StandInFirmware> release = test_release();
    for (const auto& [model, content] :
         {std::make_pair(QStringLiteral("pro"), release[0].content),
          std::make_pair(QStringLiteral("max"), release[1].content)}) {
        SCOPED_TRACE(model.toStdString());
        const ToolRun fromStandIn =
            detector_tool({QStringLiteral("check-update"), QStringLiteral("--model"), model,
                           QStringLiteral("--server"), s_standIn->url().toString()});
        const ToolRun fromNginx =
            detector_tool({QStringLiteral("check-update"), QStringLiteral("--model"), model,
                           QStringLiteral("--server"), s_nginx->url().toString()});
        EXPECT_EQ(fromNginx.exitCode, 0) << fromNginx.err.toStdString();
        // Holds only as long as check-update does not print the server's address, which differs
        // between the two runs.
        EXPECT_EQ(fromNginx.out, fromStandIn.out);

        const QString file = dir.filePath(model + QStringLiteral(".qxb"));
        const ToolRun download =
            detector_tool({QStringLiteral("download"), QStringLiteral("--model"), model,
                           QStringLiteral("--server"), s_nginx->url().toString(),
                           QStringLiteral("-o"), file, QStringLiteral("-q")});
        ASSERT_EQ(download.exitCode, 0) << download.err.toStdString();
        EXPECT_TRUE(read_file(file) == content);
    }
}

// The state machine's whole flow with the real server components against nginx; the detector,
// parser, extractor and updater are stand-ins.
TEST_F(PublishedReleaseTest, StateMachineUpdatesFromThePublishedRelease)
{
    using SM = fwup::FirmwareUpdateStateMachine;
    // The registries are global and would carry this test's components into the next one. Being
    // declared first, this object is destroyed last, after the machine and the rig that may still
    // use them.
    struct Cleared
    {
        ~Cleared() { fwup::clear_all_registries(); }
    } cleared; // also when an assertion ends the test early
    fake::Rig rig = fake::Rig::standard();
    // Leaves the real locator, registered next, as the only one the machine can search with.
    fwup::global_remote_firmware_locator_registry().clear();
    fwup::register_component(fwup::global_remote_firmware_locator_registry(),
                             std::make_shared<fwup::ZorbUpdateServerFirmwareLocator>(
                                 fwup::ZENTHRAPRO, QStringLiteral("ZENTHRA PRO"), s_nginx->url()));
    QByteArray downloaded;
    // Takes a copy of the file while the machine is handing over its path, and reports version
    // 2.2.0 whatever the bytes are. That is why the content is compared separately at the end of
    // the test.
    rig.parser->parse = [&downloaded](const QString& path) {
        downloaded = read_file(path);
        return QList<fwup::FirmwareInfo>{fake::firmware(fwup::ZENTHRAPRO, 2, {2, 2, 0}, {}, path)};
    };
    fake::Catalog catalog;
    SM machine(catalog);

    machine.initiateUpdateProcess();
    machine.poll();
    // Waits for the state to be left, not for the next one to be reached, so that a failure ends
    // the wait at once and the assertion after it shows the state the machine went to. qWaitFor
    // runs the event loop, which the network replies need.
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return machine.state() != SM::SEARCHING_FOR_UPDATES; }, 10000));
    ASSERT_EQ(machine.state(), SM::AWAIT_FIRMWARE_SELECTION);
    ASSERT_TRUE(machine.selectLatestFirmwareToUpgrade());
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return machine.state() != SM::DOWNLOADING_FIRMWARE; }, 10000));
    ASSERT_EQ(machine.state(), SM::EXTRACTING_FIRMWARE);
    // Extraction moves on by poll and not by the event loop; this one call has to take the machine
    // to the installing state.
    machine.poll();
    ASSERT_EQ(machine.state(), SM::INSTALLING_FIRMWARE);
    EXPECT_EQ(rig.updater->firmware.detectorVersion, Version(2, 2, 0));
    rig.updater->complete(true);
    EXPECT_EQ(machine.state(), SM::SUCCEEDED);
    EXPECT_TRUE(downloaded == test_release()[0].content);
}

// A new release published while a download runs: the detector ends with the whole firmware it
// started with, or with a clean failure, never with a file joined from two releases.
TEST(PublishedReleaseSwap, ADownloadNeverJoinsTwoReleases)
{
    // Does not use the suite's fixture, whose nginx must keep its release, and so repeats the
    // check for nginx.
    if (NginxFixture::nginxPath().isEmpty())
        GTEST_SKIP() << "nginx is not installed (scripts/setup installs it)";
    // Both contents take three segments but differ in pattern and in length, 5000 against 7000
    // bytes in the last, so a segment taken from the other release shows in the comparison.
    const QByteArray started = UpdateServerFixture::patternBytes(2 * kSegment + 5000, 11);
    const QByteArray other = UpdateServerFixture::patternBytes(2 * kSegment + 7000, 12);
    const StandInFirmware first{QStringLiteral("ZENTHRA PRO"), QStringLiteral("2.2.0"),
                                QStringLiteral("0.0.0"), started};
    const StandInFirmware max{QStringLiteral("ZENTHRA MAX"), QStringLiteral("2.2.0"),
                              QStringLiteral("0.0.0"), QByteArray("max")};
    // `next` replaces the release in the middle of the download. The download completes only where
    // `next` still holds the 2.2.0 it began with; a new Max beside it makes no difference.
    const struct
    {
        const char* what;
        QList<StandInFirmware> next;
        bool reload;
        bool completes;
    } cases[] = {
        {"same Pro, new Max, nginx reloaded", {first, max}, true, true},
        {"newer Pro, nginx not reloaded yet",
         {{first.detectorName, QStringLiteral("2.3.0"), first.podVersion, other}},
         false,
         false},
        {"newer Pro, nginx reloaded",
         {{first.detectorName, QStringLiteral("2.3.0"), first.podVersion, other}},
         true,
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new server for each case, because the case before has replaced the release of its own.
        NginxFixture nginx;
        ASSERT_TRUE(nginx.start({first})) << nginx.errorText().toStdString();
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("download.qxb"));
        // Built directly, without a search: version 2.2.0, default pod version, 3 segments and 2 *
        // 740000 + 5000 = 1485000 bytes in all. These must describe `started`, or the download
        // would fail for a reason other than the swap.
        fwup::ZorbUpdateServerDownloader downloader(Version(2, 2, 0), Version(), nginx.url(),
                                                    first.detectorName, 3, started.size(), nullptr);
        // Published while the first segment is under way: the next ones come from the swap.
        bool swapped = false;
        // Progress is reported more than once, so `swapped` lets only the first report publish.
        // The slot is called directly from the downloader's signal, so publish and reload have
        // returned before the downloader goes on.
        QObject::connect(&downloader, &fwup::FirmwareDownloader::downloadProgress, &downloader,
                         [&](int) {
                             if (swapped)
                                 return;
                             swapped = true;
                             EXPECT_TRUE(nginx.publish(c.next)) << nginx.errorText().toStdString();
                             if (c.reload) {
                                 EXPECT_TRUE(nginx.reload()) << nginx.errorText().toStdString();
                             }
                         });
        QSignalSpy finished(&downloader, &fwup::FirmwareDownloader::finished);
        downloader.startDownload(path);
        ASSERT_TRUE(finished.wait(20000));
        // If no progress was reported, nothing was published and the case would pass without
        // testing the swap.
        ASSERT_TRUE(swapped);
        const QByteArray file = read_file(path);
        EXPECT_EQ(finished.first().at(0).toBool(), c.completes);
        if (c.completes) {
            EXPECT_TRUE(file == started);
        } else {
            // The download has to end because of what the server answered, not because of a lost
            // connection, also when nginx was reloaded in between.
            EXPECT_EQ(downloader.failureCause().kind, fwup::FailureCause::SERVER_ANSWER);
            // Compares as many bytes as were written, so any length up to the full one will do as
            // long as each byte comes from the first release. An empty file passes too.
            EXPECT_TRUE(file == started.left(file.size())) << "the partial file is not the "
                                                              "start of the first release";
        }
    }
}

// The -1 differs from the codes 0, 1 and 2 the cases expect, so a crash or a timeout cannot pass
// for a refusal.
struct Published
{
    int exitCode = -1;
    QString out;
    QString err;
};

// Runs the server program's publish command with these arguments and waits for it to end; a failed
// start, a crash or a timeout gives the default result.
Published publish(const QStringList& arguments)
{
    QProcess process;
    process.start(UpdateServerFixture::programPath(),
                  QStringList{QStringLiteral("publish")} + arguments);
    Published run;
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit)
        return run;
    run.exitCode = process.exitCode();
    run.out = QString::fromUtf8(process.readAllStandardOutput());
    run.err = QString::fromUtf8(process.readAllStandardError());
    return run;
}

// Returns the path of the index, or an empty string after reporting the error. EXPECT is used
// because the ASSERT macros return without a value and so do not compile in a function that
// returns one.
QString write_index(const QString& folder, const QList<StandInFirmware>& firmware)
{
    QDir().mkpath(folder);
    QString error;
    const QString index = uu_testing::write_stand_in_index(folder, firmware, error);
    EXPECT_FALSE(index.isEmpty()) << error.toStdString();
    return index;
}

// Publishing writes only below the folder, swaps whole releases and keeps the one before;
// it refuses what would let caches or detectors mix bytes, and folders it did not write.
TEST(PublishCommand, SwapsWholeReleasesAndRefusesWhatWouldMixThem)
{
    QTemporaryDir dir;
    const QString out = dir.filePath(QStringLiteral("out"));
    const StandInFirmware pro{QStringLiteral("ZENTHRA PRO"), QStringLiteral("2.2.0"),
                              QStringLiteral("0.0.0"), QByteArray("first bytes")};
    // Used as a path, this name would lead out of the folder, with "/" as well as with "\"; the
    // walk over the files below shows that it does not.
    const StandInFirmware escaping{QStringLiteral("../../escape/\\..\\x"), QStringLiteral("1.0.0"),
                                   QStringLiteral("0.0.0"), QByteArray("e")};
    const QString first = write_index(dir.filePath(QStringLiteral("a")), {pro, escaping});
    ASSERT_EQ(publish({first, QStringLiteral("--out"), out}).exitCode, 0);
    // "current" is a symbolic link to the release being served, so its target tells whether a
    // later publish changed anything.
    const QString servedFirst = QFileInfo(out + QStringLiteral("/current")).symLinkTarget();

    // Every file is inside the folder, named by letters, digits, "-" and ".".
    for (QDirIterator it(out, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
         it.hasNext();) {
        // Canonical paths resolve links, so a link leading outside would be noticed. The folder's
        // own path is resolved as well, since the temporary directory may itself lie behind a
        // link.
        const QString file = QFileInfo(it.next()).canonicalFilePath();
        EXPECT_TRUE(file.startsWith(QFileInfo(out).canonicalFilePath() + QLatin1Char('/')))
            << file.toStdString();
        const QString relative = file.mid(QFileInfo(out).canonicalFilePath().size() + 1);
        EXPECT_TRUE(
            QRegularExpression(QStringLiteral("^[A-Za-z0-9./_-]+$")).match(relative).hasMatch())
            << relative.toStdString();
    }

    // The cases share one output folder and run in order, each on what those before it left. The
    // first collides with the bytes published above. Code 1 is for a release that is refused, 2
    // for options that are wrong; the two accepted releases come last, so the refusals are all
    // checked against the first one.
    const struct
    {
        const char* what;
        QList<StandInFirmware> firmware;
        QStringList options;
        int exitCode;
        const char* message;
    } cases[] = {
        {"same name and versions, other bytes",
         {{pro.detectorName, pro.detectorVersion, pro.podVersion, QByteArray("other bytes")}},
         {},
         1,
         "was published here before with other bytes"},
        {"a version the client would write otherwise",
         {{pro.detectorName, QStringLiteral("2.02.0"), pro.podVersion, pro.content}},
         {},
         1,
         "without leading zeros"},
        {"an address that is no HOST:PORT",
         {pro},
         {QStringLiteral("--listen"), QStringLiteral("8080")},
         2,
         "--listen takes HOST:PORT"},
        {"a key without its certificate",
         {pro},
         {QStringLiteral("--key"), first},
         2,
         "needs both --cert and --key"},
        {"a newer release",
         {{pro.detectorName, QStringLiteral("2.3.0"), pro.podVersion, "new"}},
         {},
         0,
         "published"},
        {"the same release again", {pro}, {}, 0, "published"},
    };
    int n = 0;
    QString served = servedFirst;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case writes its index to a folder of its own, next1, next2 and so on, so that no
        // files of an earlier case are mixed in.
        const QString index =
            write_index(dir.filePath(QStringLiteral("next%1").arg(++n)), c.firmware);
        const Published run = publish(QStringList{index, QStringLiteral("--out"), out} + c.options);
        EXPECT_EQ(run.exitCode, c.exitCode) << run.err.toStdString();
        // Both streams are searched, so a case need not say which of them carries its message.
        EXPECT_TRUE((run.err + run.out).contains(QLatin1String(c.message)))
            << (run.err + run.out).toStdString();
        const QString now = QFileInfo(out + QStringLiteral("/current")).symLinkTarget();
        // An accepted publish has to move the link to another folder, even when it brings back
        // 2.2.0 with the same bytes; a refused one must leave it alone.
        if (c.exitCode == 0)
            EXPECT_NE(now, served);
        else
            EXPECT_EQ(now, served) << "a refused publish changed what is served";
        served = now;
    }
    // The release served and the one before it stay; older ones are gone.
    EXPECT_EQ(
        QDir(out + QStringLiteral("/releases")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size(),
        2);
    // Three publishes were accepted: the first, 2.3.0 and 2.2.0 again. With two folders kept, the
    // first one's is the one removed.
    EXPECT_FALSE(QFileInfo::exists(servedFirst));

    // A folder publish did not write is left alone.
    QTemporaryDir foreign;
    // Opening for writing creates the file; the temporary QFile closes it at the end of the
    // statement.
    QFile(foreign.filePath(QStringLiteral("keep.txt"))).open(QIODevice::WriteOnly);
    const Published refused = publish({first, QStringLiteral("--out"), foreign.path()});
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_TRUE(refused.err.contains(QStringLiteral("which publish did not write")));
    // The listing must be unchanged, so publish has to refuse before it creates anything in the
    // folder.
    EXPECT_EQ(QDir(foreign.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
              QStringList{QStringLiteral("keep.txt")});
}

// With --cert and --key the server block speaks TLS, which the application needs for any host
// but this computer.
TEST(PublishedReleaseTls, ServesTheReleaseOverHttps)
{
    if (NginxFixture::nginxPath().isEmpty() ||
        QStandardPaths::findExecutable(QStringLiteral("openssl")).isEmpty() ||
        !QSslSocket::supportsSsl())
        GTEST_SKIP() << "needs nginx, openssl and TLS support";
    QTemporaryDir dir;
    const QString cert = dir.filePath(QStringLiteral("cert.pem"));
    const QString key = dir.filePath(QStringLiteral("key.pem"));
    QProcess openssl;
    // Makes a self-signed certificate valid for one day. The subjectAltName entry is needed
    // because clients check an IP address against it, and -nodes leaves the key without a
    // passphrase, which nginx could not ask for here.
    openssl.start(QStringLiteral("openssl"),
                  {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
                   QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
                   QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes"),
                   QStringLiteral("-keyout"), key, QStringLiteral("-out"), cert,
                   QStringLiteral("-days"), QStringLiteral("1"), QStringLiteral("-subj"),
                   QStringLiteral("/CN=127.0.0.1"), QStringLiteral("-addext"),
                   QStringLiteral("subjectAltName=IP:127.0.0.1")});
    ASSERT_TRUE(openssl.waitForFinished(60000) && openssl.exitCode() == 0);
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    // A self-signed certificate is its own authority, so adding it lets the client's normal checks
    // succeed with none of them switched off. The default configuration applies to the whole
    // process and has to be set before the first request is made.
    config.addCaCertificates(QSslCertificate::fromData(read_file(cert)));
    QSslConfiguration::setDefaultConfiguration(config);

    const QList<StandInFirmware> release = test_release();
    NginxFixture nginx;
    NginxFixture::Options options;
    options.certificateFile = cert;
    options.keyFile = key;
    ASSERT_TRUE(nginx.start(release, options)) << nginx.errorText().toStdString();
    // Makes sure that the steps below really go over TLS and not over plain HTTP.
    ASSERT_EQ(nginx.url().scheme(), QStringLiteral("https"));

    fwup::ZorbUpdateServerFirmwareLocator locator(fwup::ZENTHRAPRO, QStringLiteral("ZENTHRA PRO"),
                                                  nginx.url());
    QSignalSpy searched(&locator, &fwup::RemoteFirmwareLocator::searchFinished);
    // Only the type is filled in; the other fields keep their defaults.
    fwup::DetectorIdentity identity;
    identity.detectorType = fwup::ZENTHRAPRO;
    ASSERT_TRUE(locator.startSearchForLatestVersion(identity));
    ASSERT_TRUE(searched.wait(10000));
    std::unique_ptr<fwup::FirmwareDownloader> downloader = locator.latestVersionDownloader();
    // Checked before use: the pointer may be null, and startDownload is called through it.
    ASSERT_TRUE(downloader);
    const QString path = dir.filePath(QStringLiteral("download.qxb"));
    QSignalSpy finished(downloader.get(), &fwup::FirmwareDownloader::finished);
    downloader->startDownload(path);
    ASSERT_TRUE(finished.wait(20000));
    EXPECT_TRUE(finished.first().at(0).toBool());
    EXPECT_TRUE(read_file(path) == release[0].content);
}

} // namespace
