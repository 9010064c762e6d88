// The virtual detector as a protocol peer: login, resets, image upload,
// scenario knobs and the trace, driven through the hidapi shim.
#include "test_host.h"

#include "tools/virtual-detector/peer/protocol.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace vdet_test;
using vdet::TraceEntry;
using vdet::VirtualDetectorFixture;

namespace {

// Starts a virtual detector from a JSON description, talks to it through hidapi as a host would,
// and checks both the replies and what the service recorded. The fixture runs the service and
// gives its state, trace and control channel, while a TestHost holds one open handle and exchanges
// payloads. The product id that is opened selects application or bootloader mode. Where each case
// needs a new service, the host is closed and the fixture stopped before the next round. A small
// time scale shortens the detector's delays in tests that wait for them.
constexpr uint8_t INF = 2;
// Both values sit in the top two bits of a payload's first byte: a GET starts with 0x02 (0), a SET
// with 0x42 (1) and an INF answer with 0x82 (2).
constexpr uint8_t ERR = 3;

class PeerTest : public ::testing::Test
{
protected:
    // The object is taken by value because a missing id is filled in as d1, the name the tests use
    // later. A failed assert in here leaves only this helper, not the test that called it.
    void startWith(QJsonObject detector, double timeScale = 1.0)
    {
        if (!detector.contains(QStringLiteral("id")))
            detector[QStringLiteral("id")] = QStringLiteral("d1");
        ASSERT_TRUE(fixture.start(QJsonObject{{QStringLiteral("detectors"), QJsonArray{detector}}},
                                  family.options(timeScale)))
            << fixture.errorText().toStdString();
    }
    // The handle is wrapped even when hid_open returns null, so a test that depends on the open
    // has to ask isOpen.
    std::unique_ptr<TestHost> open(uint16_t pid)
    {
        return std::make_unique<TestHost>(hid_open(family.vendorId, pid, nullptr));
    }
    QList<TraceEntry> fromHost(const QString& command)
    {
        // Keeps the order of the trace, so index 0 is the first such command since the service
        // started.
        QList<TraceEntry> result;
        for (const TraceEntry& e : fixture.hostCommands())
            if (e.command == command)
                result.append(e);
        return result;
    }
    TestFamily family;
    // Hosts are locals of the test bodies, so they are closed before this member is destroyed.
    VirtualDetectorFixture fixture;
};

QJsonObject json(const char* text)
{
    // Text that does not parse, or whose top level is an array, gives an empty object and no
    // error: a typo in a description would start a default detector.
    return QJsonDocument::fromJson(text).object();
}

} // namespace

TEST(PeerProtocol, CrcAndSerialisationVectors)
{
    // The nine digits are the customary check input for CRC algorithms; CRC-8/MAXIM gives 0xA1 for
    // them.
    const std::string check = "123456789";
    EXPECT_EQ(vdet::crc8_maxim(reinterpret_cast<const uint8_t*>(check.data()), check.size()), 0xA1);
    vdet::Command command;
    command.mode = vdet::Mode::SET;
    command.id = vdet::FILE_PUT_LPD;
    vdet::field_layout(command.id, command.mode, command.fields);
    // 11000 is 0x2AF8 and is sent high byte first. The field in between is left unset and goes out
    // as zeros, and the four data bytes follow their 16-bit length 0x00 0x04.
    command.fields[0].value = 11000;
    command.fields[2].bytes = {1, 2, 3, 4};
    EXPECT_EQ(vdet::serialise_command(command),
              (vdet::Bytes{0x42, 0x00, 0x4E, 0x2A, 0xF8, 0, 0, 0, 0, 0x00, 0x04, 1, 2, 3, 4}));
    vdet::Command parsed;
    // This command takes a version of three bytes, as in 1, 7, 5 further down; with only two
    // present the parser must say so.
    EXPECT_EQ(vdet::parse_command({0x02, 0x00, 0x69, 0x01, 0x02}, parsed),
              vdet::ParseResult::MISSING_BYTES);
    // 0x87 has INF in its top bits like 0x82, but 7 where the other commands have 2, and that
    // group is refused.
    EXPECT_EQ(vdet::parse_command({0x87, 0x00, 0x14}, parsed), vdet::ParseResult::BAD_GROUP);
}

TEST_F(PeerTest, LoginIsVerifiedAgainstTheCredentialOfTheCurrentProductId)
{
    // The length of expectedModes is also the number of logins sent. "refused once" needs a second
    // attempt to show that the refusal is used up, "refused always" to show that it is not.
    struct Case
    {
        const char* name;
        const char* detector;
        bool useBootCredential;
        std::vector<uint8_t> expectedModes; // one login attempt per entry
    } cases[] = {
        {"accepted", R"({"mode":"application"})", false, {INF}},
        {"wrong credential", R"({"mode":"application"})", true, {ERR}},
        {"bootloader credential", R"({"mode":"bootloader"})", true, {INF}},
        {"refused once", R"({"login":{"reject":1}})", false, {ERR, INF}},
        {"refused always", R"({"login":{"reject":true}})", false, {ERR, ERR}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QJsonObject d = json(c.detector);
        startWith(d);
        // A description without a mode gives an empty string here and so opens the application's
        // product id, the mode such a detector starts in.
        auto host =
            open(d.value("mode").toString() == "bootloader" ? family.bootPid : family.appPid);
        ASSERT_TRUE(host->isOpen());
        for (uint8_t expected : c.expectedModes)
            EXPECT_EQ(
                log_in(*host, c.useBootCredential ? family.bootCredential : family.appCredential)
                    .mode,
                expected);
        // The trace shows the response's length, never its bytes.
        const QList<TraceEntry> logins = fromHost(QStringLiteral("UserLoginCommand"));
        // Refused attempts are traced too, so the count equals the attempts and not the successes.
        // It also guards the access to logins[0].
        ASSERT_EQ(logins.size(), static_cast<int>(c.expectedModes.size()));
        EXPECT_EQ(logins[0].field(QStringLiteral("response.length")), QStringLiteral("32"));
        EXPECT_FALSE(logins[0].fields.contains(QStringLiteral("response.crc32")));
        // The handle is closed while the service still runs; the next case then starts a new one
        // with its own login counter.
        host.reset();
        fixture.stop();
    }
}

TEST_F(PeerTest, HashAlgorithmTwoIsAnnouncedInTheStatus)
{
    startWith(json(R"({"login":{"hashAlgorithm":2}})"));
    auto host = open(family.appPid);
    const Reply status = host->request({0x02, 0x00, 0x52});
    ASSERT_EQ(status.mode, INF);
    ASSERT_EQ(status.fields.size(), 3u);
    EXPECT_EQ(status.fields[0], 2);
}

TEST_F(PeerTest, RequiredLoginGatesOtherCommands)
{
    startWith(json(R"({"login":{"required":true}})"));
    auto host = open(family.appPid);
    // The same request goes out before and after the login on one handle, so the login is the only
    // thing that can turn the answer from ERR to INF.
    EXPECT_EQ(host->request({0x02, 0x00, 0x14}).mode, ERR);
    ASSERT_EQ(log_in(*host, family.appCredential).mode, INF);
    EXPECT_EQ(host->request({0x02, 0x00, 0x14}).mode, INF);
}

TEST_F(PeerTest, ResetAnsweredThenTakesEffectWhenTheHostCloses)
{
    // The last case shows that an INF answer to a reset means only that it was accepted: without
    // an image the detector comes back as a bootloader.
    struct Case
    {
        const char* name;
        const char* startMode;
        uint8_t command; // 0x13 to bootloader, 0x05 to application
        bool endsInBootloader;
    } cases[] = {
        {"application to bootloader", "application", 0x13, true},
        {"application restart", "application", 0x05, false},
        {"bootloader without image stays", "bootloader", 0x05, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        startWith(QJsonObject{{"mode", c.startMode}});
        const bool startsInBoot = QLatin1String(c.startMode) == QLatin1String("bootloader");
        auto host = open(startsInBoot ? family.bootPid : family.appPid);
        const Reply reply = host->request({0x42, 0x00, c.command});
        EXPECT_EQ(reply.mode, INF);
        EXPECT_EQ(reply.id, c.command);
        // Still there while the host keeps it open.
        EXPECT_EQ(count_devices(family.vendorId, 0), 1);
        // The close is what triggers the pending reset here; with the default time scale the timed
        // reset would come only after about three seconds.
        host->close();
        // Enumerable in the new mode as soon as the close returns.
        EXPECT_EQ(count_devices(family.vendorId, family.bootPid), c.endsInBootloader ? 1 : 0);
        // The two counts are opposites, which proves that the device moved to the other product id
        // and did not appear under both.
        EXPECT_EQ(count_devices(family.vendorId, family.appPid), c.endsInBootloader ? 0 : 1);
        fixture.stop();
    }
}

TEST_F(PeerTest, ResetTakesEffectAfterThreeScaledSecondsWhenKeptOpen)
{
    startWith(json(R"({"serial":"00112233445566778899aabbccddeeff","hardwareVersion":7})"), 0.02);
    auto host = open(family.appPid);
    ASSERT_EQ(host->request({0x42, 0x00, 0x13}).mode, INF);
    // 3000 ms scaled by 0.02: the device vanishes after about 60 ms.
    EXPECT_FALSE(host->receive(2000).ok());
    // A failed receive alone could be a mere timeout; vanished tells that the device went away.
    EXPECT_TRUE(host->vanished());
    host->close();
    EXPECT_EQ(count_devices(family.vendorId, family.bootPid), 1);
    auto boot = open(family.bootPid);
    // Serial and hardware version belong to the unit and must read the same in the bootloader as
    // configured for the application.
    const Reply serial = boot->request({0x02, 0x00, 0x11});
    ASSERT_EQ(serial.mode, INF);
    EXPECT_EQ(hex(serial.fields), QStringLiteral("00112233445566778899aabbccddeeff"));
    EXPECT_EQ(boot->request({0x02, 0x00, 0x23}).fields, (Bytes{7}));
    // The first two bytes are the product type, here (0 << 8) | 36 = 36 for the bootloader, where
    // the application answers 35.
    EXPECT_EQ(boot->request({0x02, 0x00, 0x14}).fields, (Bytes{0, 36, 0, 1, 0, 0}));
}

TEST_F(PeerTest, ResetWithoutAnswerRestartsAtOnce)
{
    startWith(json(R"({"resetWithoutAnswer":1})"));
    auto host = open(family.appPid);
    EXPECT_FALSE(host->request({0x42, 0x00, 0x13}, 1000).ok());
    EXPECT_TRUE(host->vanished());
    // The host has not closed its handle at this point, unlike after an answered reset: the
    // detector must be back as a bootloader without waiting for that.
    EXPECT_EQ(count_devices(family.vendorId, family.bootPid), 1);
}

TEST_F(PeerTest, ImageUploadWithMarkerGivesTheReportedVersion)
{
    // A bootloader told the image's length starts only an image of that length.
    struct Case
    {
        // The expected length is pasted into the JSON as text, so it can be the literal null,
        // meaning that no length was told, or a number. 2500 matches the image built below, while
        // 3000 leaves it 500 bytes short.
        const char* name;
        bool marker;
        const char* expectedImageBytes;
        bool starts;
    } cases[] = {
        {"marked image", true, "null", true},
        {"image without marker", false, "null", false},
        {"marked image of the expected length", true, "2500", true},
        {"marked image that ends short", true, "3000", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        startWith(json(QStringLiteral(R"({"mode":"bootloader","softwareVersion":"1.0.0","build":7,
                                         "expectedImageBytes":%1})")
                           .arg(QLatin1String(c.expectedImageBytes))
                           .toUtf8()
                           .constData()));
        Bytes image = random_bytes(2500);
        if (c.marker) {
            // The array also holds the terminating zero, so exactly eight characters are copied.
            // The version 3.4.5 follows directly in bytes 8 to 10.
            const char marker[] = "ZSIMIMG1";
            std::copy(marker, marker + 8, image.begin());
            image[8] = 3;
            image[9] = 4;
            image[10] = 5;
        }
        auto host = open(family.bootPid);
        std::vector<uint32_t> acknowledged;
        // 2500 bytes make chunks at offsets 0, 1024 and 2048. The last one is clipped to 2500 -
        // 2048 = 452 bytes; without the minimum the iterator would run past the image.
        for (uint32_t offset = 0; offset < image.size(); offset += 1024) {
            const Bytes chunk(image.begin() + offset,
                              image.begin() + std::min<std::size_t>(offset + 1024, image.size()));
            const Reply reply = host->request(file_put(offset, chunk));
            ASSERT_EQ(reply.mode, INF);
            // The acknowledged offset starts at byte 2 of the reply and names the next byte
            // wanted, so it is the end of the chunk just sent: 1024, 2048, 2500.
            acknowledged.push_back(be32(reply.fields, 2));
        }
        EXPECT_EQ(acknowledged, (std::vector<uint32_t>{1024, 2048, 2500}));
        const QList<TraceEntry> puts = fromHost(QStringLiteral("FilePutLpdCommand"));
        ASSERT_EQ(puts.size(), 3);
        EXPECT_EQ(puts[2].number(QStringLiteral("offset")), 2048);
        EXPECT_EQ(puts[2].number(QStringLiteral("data.length")), 452);
        // The trace keeps a checksum in place of the data, so it is recomputed here over the same
        // 452 bytes.
        EXPECT_EQ(
            puts[2].field(QStringLiteral("data.crc32")),
            vdet::trace_crc32(QByteArray(reinterpret_cast<const char*>(image.data()) + 2048, 452)));
        EXPECT_EQ(puts[0].mode, QStringLiteral("boot"));

        // The reset is answered with INF whether or not the image can start; the difference shows
        // only after the close.
        ASSERT_EQ(host->request({0x42, 0x00, 0x05}).mode, INF);
        host->close();
        if (!c.starts) {
            EXPECT_EQ(count_devices(family.vendorId, family.bootPid), 1);
            EXPECT_EQ(count_devices(family.vendorId, family.appPid), 0);
            fixture.stop();
            continue;
        }
        auto app = open(family.appPid);
        ASSERT_TRUE(app->isOpen());
        const Reply version = app->request({0x02, 0x00, 0x03});
        EXPECT_EQ(version.mode, INF);
        // 3, 4, 5 come from the image and replace the configured 1.0.0, while the build number 7
        // still comes from the description, as 0, 7.
        EXPECT_EQ(version.fields, (Bytes{3, 4, 5, 0, 7}));
        app.reset();
        fixture.stop();
    }
}

TEST_F(PeerTest, SmallerOffsetOnceAndUnplugAtOffsetWithReplug)
{
    // 5000 ms scaled by 0.01 make about 50 ms, the gap in which the test first sees no device and
    // then waits for it to return.
    startWith(json(R"({"mode":"bootloader","ackSmallerOffsetOnce":{"atOffset":1024,"ackOffset":0},
                      "unplugAtOffset":2048,"replugAfterMs":5000})"),
              0.01);
    auto host = open(family.bootPid);
    const Bytes chunk = random_bytes(1024);
    EXPECT_EQ(be32(host->request(file_put(0, chunk)).fields, 2), 1024u);
    // The chunk at 1024 is answered with offset 0 once. Sent again unchanged it is acknowledged
    // with 2048, so the host need not go back to the start for the detector to go on.
    EXPECT_EQ(be32(host->request(file_put(1024, chunk)).fields, 2), 0u);
    EXPECT_EQ(be32(host->request(file_put(1024, chunk)).fields, 2), 2048u);
    // This chunk starts exactly at unplugAtOffset, so the detector leaves instead of answering.
    EXPECT_FALSE(host->request(file_put(2048, chunk), 500).ok());
    EXPECT_TRUE(host->vanished());
    host->close();
    EXPECT_EQ(count_devices(family.vendorId, 0), 0);
    EXPECT_TRUE(wait_for_devices(family.vendorId, family.bootPid, 1));
    // 2048 bytes had been acknowledged before the unplug; a detector that was away has none of
    // them.
    EXPECT_EQ(fixture.state(QStringLiteral("d1")).value(QStringLiteral("imageBytes")).toInt(), 0);
}

TEST_F(PeerTest, AskAgainRefusesTheChunkThatManyTimesWithoutTakingIt)
{
    startWith(json(R"({"mode":"bootloader","askAgain":{"atOffset":1024,"times":2}})"), 0.01);
    auto host = open(family.bootPid);
    const Bytes chunk = random_bytes(1024);
    EXPECT_EQ(be32(host->request(file_put(0, chunk)).fields, 2), 1024u);
    // The answer repeats the offset just sent, which asks for the same chunk again. The state
    // check after the loop proves that the refused data was not added to the image.
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(be32(host->request(file_put(1024, chunk)).fields, 2), 1024u) << i;
    EXPECT_EQ(fixture.state(QStringLiteral("d1")).value(QStringLiteral("imageBytes")).toInt(),
              1024);
    // Both refusals are used up, so the third try is taken and the offset moves to 2048.
    EXPECT_EQ(be32(host->request(file_put(1024, chunk)).fields, 2), 2048u);
}

TEST_F(PeerTest, FaultsApplyToTheChosenCommandOnly)
{
    // A command can be given by name or by decimal id (20 is 0x14), and without one the fault
    // matches whatever comes first. skip lets that many matching requests through, times limits
    // the hits, and without times the fault stays. A fault for SET leaves these GET requests
    // alone. In the last case both faults count every product type request: the second one is hit
    // by the first fault, yet it still uses up a skip of the other, so the third is already
    // silent.
    struct Case
    {
        const char* fault;
        std::vector<uint8_t> modes; // per request; 0xFF: no valid answer
    } cases[] = {
        {R"({"command":"ProductTypeCommand","action":"err","times":2})", {ERR, ERR, INF}},
        {R"({"command":"ProductTypeCommand","action":"silent","times":1})", {0xFF, INF}},
        {R"({"command":"ProductTypeCommand","action":"corrupt","times":1})", {0xFF, INF}},
        {R"({"command":"20","action":"drop","skip":1})", {INF, 0xFF, 0xFF}},
        {R"({"command":"ProductTypeCommand","mode":"SET","action":"err"})", {INF, INF}},
        {R"({"action":"drop","times":1})", {0xFF, INF}},
        {R"([{"command":"ProductTypeCommand","action":"err","skip":1,"times":1},
             {"command":"ProductTypeCommand","action":"silent","skip":2}])",
         {INF, ERR, 0xFF, 0xFF}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        QJsonObject d;
        const QJsonDocument faults = QJsonDocument::fromJson(c.fault);
        // A single fault is wrapped so that the detector gets a list in both notations; the json
        // helper would turn the array case into an empty object.
        d["faults"] = faults.isArray() ? faults.array() : QJsonArray{faults.object()};
        startWith(d);
        auto host = open(family.appPid);
        for (uint8_t expected : c.modes) {
            // A request without an answer costs the full 300 ms and then compares as 0xFF.
            EXPECT_EQ(host->request({0x02, 0x00, 0x14}, 300).mode, expected);
            // Other commands are not touched.
            EXPECT_EQ(host->request({0x02, 0x00, 0x23}).mode, INF);
        }
        host.reset();
        fixture.stop();
    }
}

// The detector has one frame decoder: half a frame from a host that went away
// is completed by the next host's first reports, which are lost with it (the
// stale frame fails its CRC); an unplug starts afresh.
TEST_F(PeerTest, HalfFrameOutlivesItsHostUntilAnUnplug)
{
    startWith(json(R"({"mode":"bootloader"})"), 0.01);
    const Bytes productType = {0x02, 0x00, 0x14};
    // A chunk frame of 6 + 11 + 1024 bytes, of which 3 reports arrive.
    const Bytes chunkFrame = file_put(0, random_bytes(1024));
    // The payload is 11 + 1024 = 1035 bytes, so the frame has 1041.
    const int frameBytes = 6 + static_cast<int>(chunkFrame.size());
    const struct
    {
        bool replug;      // unplugged and plugged in between the two hosts
        int lostRequests; // requests of the second host swallowed
    } cases[] = {
        {false, (frameBytes - 3 * 64 + 63) / 64},
        {true, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.replug ? "replugged" : "kept plugged in");
        {
            // The inner scope closes the first host before the second one opens. What it sent must
            // still be pending afterwards, 192 bytes.
            auto first = open(family.bootPid);
            ASSERT_TRUE(first->send(chunkFrame, 3));
        }
        EXPECT_EQ(fixture.state("d1").value("pendingFrameBytes").toInt(), 3 * 64);
        if (c.replug) {
            ASSERT_TRUE(fixture.unplug("d1"));
            ASSERT_TRUE(fixture.replug("d1"));
        }
        // Both cases run against the same service, so the mark keeps the bad frame of the first
        // case out of the second one's trace.
        fixture.mark();
        auto second = open(family.bootPid);
        int lost = 0;
        // The bound of 40 is well above the 14 expected losses and ends the loop if the detector
        // never recovers.
        while (lost < 40 && second->request(productType, 100).mode != INF)
            ++lost;
        EXPECT_EQ(lost, c.lostRequests);
        const auto since = fixture.traceSinceMark();
        const bool dropped = std::any_of(since.begin(), since.end(), [](const TraceEntry& e) {
            return e.command == QLatin1String("BadFrame") && e.field("reason") == "crc";
        });
        // The stale frame must be reported as a CRC failure exactly when requests were lost; after
        // a replug there is nothing left to reject.
        EXPECT_EQ(dropped, c.lostRequests > 0);
        EXPECT_EQ(fixture.state("d1").value("pendingFrameBytes").toInt(), 0);
    }
}

// Faults that take the detector away at one command: for good, back in a
// given mode, or restarted on its own in the mode it was in.
TEST_F(PeerTest, UnplugAndRestartFaultsTakeTheDetectorAwayAtThatCommand)
{
    // reason is the name of the trace event, detach or restart. The event's own field called
    // reason holds the cause and is checked separately at the end.
    const struct
    {
        const char* fault;
        const char* startMode;
        const char* modeAfter; // nullptr: stays away
        const char* reason;
    } cases[] = {
        {R"({"action":"unplug"})", "application", nullptr, "detach"},
        {R"({"action":"unplug","replug":"bootloader","replugAfterMs":100})", "application",
         "bootloader", "detach"},
        {R"({"action":"unplug","replug":"application"})", "bootloader", "application", "detach"},
        {R"({"action":"unplug","replug":"same"})", "bootloader", "bootloader", "detach"},
        {R"({"action":"restart"})", "application", "application", "restart"},
        {R"({"action":"restart"})", "bootloader", "bootloader", "restart"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.fault) + " in " + c.startMode);
        QJsonObject fault = json(c.fault);
        // The command and the limit are the same for all cases and are added here. With times set
        // to 1 the fault cannot hit again once the detector is back.
        fault["command"] = "ProductTypeCommand";
        fault["times"] = 1;
        startWith(QJsonObject{{"mode", c.startMode}, {"faults", QJsonArray{fault}}}, 0.01);
        const bool boot = QLatin1String(c.startMode) == QLatin1String("bootloader");
        auto host = open(boot ? family.bootPid : family.appPid);
        if (boot) { // a partly written image does not survive
            EXPECT_EQ(be32(host->request(file_put(0, random_bytes(1024))).fields, 2), 1024u);
        }
        EXPECT_FALSE(host->request({0x02, 0x00, 0x14}, 300).ok());
        EXPECT_TRUE(host->vanished());
        host.reset();
        if (!c.modeAfter) {
            // At a scale of 0.01 these 100 ms stand for 10 seconds of the detector's time, enough
            // for an unwanted return to show.
            QThread::msleep(100);
            EXPECT_EQ(count_devices(family.vendorId, 0), 0);
        } else {
            const bool bootAfter = QLatin1String(c.modeAfter) == QLatin1String("bootloader");
            EXPECT_TRUE(
                wait_for_devices(family.vendorId, bootAfter ? family.bootPid : family.appPid, 1));
            // For the bootloader cases 1024 bytes had been acknowledged above, so 0 shows that the
            // partial image was dropped; the application cases had none.
            EXPECT_EQ(fixture.state("d1").value("imageBytes").toInt(), 0);
        }
        const auto trace = fixture.trace();
        EXPECT_TRUE(std::any_of(trace.begin(), trace.end(), [&](const TraceEntry& e) {
            return e.isEvent() && e.command == QLatin1String(c.reason) &&
                   (e.field("reason") == "unplug-by-fault" || e.field("reason") == "spontaneous");
        }));
        fixture.stop();
    }
}

// A held answer is sent right after the next one, however long that takes:
// a late answer that no clock decides.
TEST_F(PeerTest, HeldAnswerFollowsTheNextAnswer)
{
    // The time scale stays at 1 because no delay is involved: the held answer is released by the
    // next answer and not by a timer.
    startWith(json(R"({"faults":[{"command":"ProductTypeCommand","action":"hold","times":1}]})"));
    auto host = open(family.appPid);
    EXPECT_FALSE(host->request({0x02, 0x00, 0x14}, 200).ok());
    // The second request gets its own answer first. Only the receive after it, which sends
    // nothing, picks up the late one, so a host has to match answers by id and not by order.
    const Reply next = host->request({0x02, 0x00, 0x23});
    EXPECT_EQ(next.id, 0x23);
    EXPECT_EQ(next.mode, INF);
    const Reply held = host->receive();
    EXPECT_EQ(held.id, 0x14);
    EXPECT_EQ(held.mode, INF);
    // Held once: the next product type request is answered at once.
    const Reply again = host->request({0x02, 0x00, 0x14});
    EXPECT_EQ(again.id, 0x14);
    EXPECT_EQ(again.mode, INF);
    const QList<TraceEntry> requests = fromHost("ProductTypeCommand");
    ASSERT_EQ(requests.size(), 2);
    // The trace names the fault on the request it hit and leaves the field empty on the others.
    EXPECT_EQ(requests[0].field("fault"), "hold");
    EXPECT_EQ(requests[1].field("fault"), "");
}

TEST_F(PeerTest, FeatureWordsNameTheModelOnlyThroughTheirAnd)
{
    // 0x400 with 0x20 stands for pro and 0x800 with 0x40 for max; the engineering and field
    // variants add 0x100 and 0x200. The mismatch mixes 0x800 with 0x20 and so fits neither model.
    struct Case
    {
        const char* model;
        uint32_t bits; // AND of the words, model and testing bits only
    } cases[] = {
        {"pro", 0x420},       {"max", 0x840},          {"engineering-pro", 0x520},
        {"field-max", 0xA40}, {"mismatch-pro", 0x820}, {"unsupported", 0x000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.model);
        startWith(QJsonObject{{"model", c.model}});
        auto host = open(family.appPid);
        const Reply reply = host->request({0x02, 0x00, 0x4B});
        ASSERT_EQ(reply.mode, INF);
        ASSERT_EQ(reply.fields.size(), 8u);
        const uint32_t unlocks = be32(reply.fields, 0);
        const uint32_t mask = be32(reply.fields, 4);
        // The mask 0xF60 keeps just the six bits used in the table. Bits outside it may differ
        // freely, and neither word is checked on its own.
        EXPECT_EQ(unlocks & mask & 0xF60u, c.bits);
        host.reset();
        fixture.stop();
    }
}

TEST_F(PeerTest, StoreUserSettingsStatusSequences)
{
    // By default the status is 0 until a SET arrives, then 1, then 2. A configured list gives one
    // status per request whatever its mode, and its last entry repeats: the fifth request still
    // gets 4.
    struct Case
    {
        const char* detector;
        std::vector<uint8_t> requestModes; // GET 0x02 or SET 0x42 for each request
        std::vector<uint8_t> statuses;
    } cases[] = {
        {R"({})", {0x02, 0x42, 0x02}, {0, 1, 2}},
        {R"({"storeUserSettings":{"statuses":[0,1,1,4]}})",
         {0x02, 0x42, 0x02, 0x02, 0x02},
         {0, 1, 1, 4, 4}},
    };
    for (const Case& c : cases) {
        startWith(json(c.detector));
        auto host = open(family.appPid);
        for (std::size_t i = 0; i < c.requestModes.size(); ++i) {
            // Each request carries version 1.7.5, which the reply repeats before a 1 and the
            // status.
            const Reply reply = host->request({c.requestModes[i], 0x00, 0x69, 1, 7, 5});
            ASSERT_EQ(reply.mode, INF);
            EXPECT_EQ(reply.fields, (Bytes{1, 7, 5, 1, c.statuses[i]})) << i;
        }
        host.reset();
        fixture.stop();
    }
    // The foreign version is answered once and then the requested one again. No SET is sent here,
    // so the status stays 0 in both replies.
    startWith(json(R"({"storeUserSettings":{"answerVersion":"9.9.9","answerVersionTimes":1}})"));
    auto host = open(family.appPid);
    EXPECT_EQ(host->request({0x02, 0x00, 0x69, 1, 7, 5}).fields, (Bytes{9, 9, 9, 1, 0}));
    EXPECT_EQ(host->request({0x02, 0x00, 0x69, 1, 7, 5}).fields, (Bytes{1, 7, 5, 1, 0}));
}

TEST_F(PeerTest, DifferentUnitAndExtraDetectorAfterAReset)
{
    startWith(json(R"({"afterReset":{"serial":"ffeeddccbbaa99887766554433221100"},
                      "plugOnReset":[{"id":"d2","mode":"bootloader"}]})"));
    auto host = open(family.appPid);
    ASSERT_EQ(host->request({0x42, 0x00, 0x13}).mode, INF);
    host->close();
    // Two bootloaders are expected: d1 after its own reset and d2, which that reset plugged in.
    EXPECT_EQ(count_devices(family.vendorId, family.bootPid), 2);
    EXPECT_EQ(fixture.state(QStringLiteral("d1")).value(QStringLiteral("serial")).toString(),
              QStringLiteral("ffeeddccbbaa99887766554433221100"));
    const QList<TraceEntry> trace = fixture.trace();
    // The event is searched for anywhere in the trace, since the test does not fix its position
    // among the other entries.
    const bool restarted = std::any_of(trace.begin(), trace.end(), [](const TraceEntry& e) {
        return e.isEvent() && e.command == QLatin1String("restart") &&
               e.field(QStringLiteral("from")) == QLatin1String("app");
    });
    EXPECT_TRUE(restarted);
}

TEST_F(PeerTest, ControlChannelPlugsReplacesAndRejects)
{
    startWith(json(R"({})"));
    QString id;
    // A description without an id gets the next free name, which is reported back through the
    // pointer.
    EXPECT_TRUE(fixture.plug(json(R"({"mode":"bootloader"})"), &id));
    EXPECT_EQ(id, QStringLiteral("d2"));
    EXPECT_EQ(count_devices(family.vendorId, 0), 2);
    EXPECT_TRUE(
        fixture.replace(QStringLiteral("d1"), json(R"({"model":"max","hardwareVersion":9})")));
    EXPECT_EQ(fixture.state(QStringLiteral("d1")).value(QStringLiteral("hardwareVersion")).toInt(),
              9);
    // Three ways to be refused: an id already in use, a version with two parts instead of three,
    // and an unknown key.
    EXPECT_FALSE(fixture.plug(json(R"({"id":"d2"})")));
    EXPECT_FALSE(fixture.plug(json(R"({"softwareVersion":"1.2"})")));
    EXPECT_FALSE(fixture.configure(QStringLiteral("d1"), json(R"({"nonsense":1})")));
    EXPECT_TRUE(fixture.remove(QStringLiteral("d2")));
    // Only d1 is left, so the refused plugs above added no device either.
    EXPECT_EQ(count_devices(family.vendorId, 0), 1);
    EXPECT_TRUE(fixture.control(QStringLiteral("UNPLUG d9")).startsWith(QLatin1String("ERR")));
}

TEST_F(PeerTest, ControlWorksFromAnotherThreadWhileTheHostBlocks)
{
    // The identifier and the updater's locating step block the test's thread;
    // a second thread changes the detectors meanwhile.
    startWith(json(R"({})"));
    auto host = open(family.appPid);
    ASSERT_TRUE(host->isOpen());
    std::atomic<bool> unplugged{false};
    // The short sleep lets the main thread enter its blocking receive first, so the unplug arrives
    // during the wait. Nothing between here and the join may return early: destroying a thread
    // that was not joined ends the process.
    std::thread other([this, &unplugged] {
        QThread::msleep(50);
        unplugged = fixture.unplug(QStringLiteral("d1"));
    });
    EXPECT_FALSE(host->receive(3000).ok());
    other.join();
    EXPECT_TRUE(unplugged);
    // The receive also fails when its 3000 ms run out, so this check is what shows that the unplug
    // reached the blocked host.
    EXPECT_TRUE(host->vanished());
}
