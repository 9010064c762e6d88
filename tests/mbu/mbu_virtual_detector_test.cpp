// Installation end to end: the real locators, identifier, connection and
// updater in this process, the hidapi shim linked in, and the virtual-detector
// program as the detector, checked through its trace. The updater's clock
// runs ten times and the identifier's five times faster than real time, so
// every time-out keeps its production value but takes a fraction of the time;
// neither counts the time the test process stood still, so a loaded machine
// causes no time-out. Time is asserted on those clocks, never on the trace's.
#include "fwup/core/registries.h"
#include "fwup/hid/hid_detector_locator.h"
#include "fwup/mbu/zimlet_mbu_detector_updater.h"
#include "fwup/zenthra/zenthra_detector_identifier.h"
#include "fwup/zenthra/zenthra_family_description.h"
#include "keys/zenthra_family.h"
#include "support/message_capture.h"
#include "support/stall_tolerant_clock.h"
#include "tools/virtual-detector/testing/virtual_detector_fixture.h"

#include <QCryptographicHash>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using fwup::DetectorIdentity;
using fwup::FirmwareInfo;
using fwup::Version;
using fwup::ZimletMbuDetectorUpdater;
using vdet::TraceEntry;
using vdet::VirtualDetectorFixture;

namespace {

// At these scales a nominal 5000 ms reply time-out on the updater's clock passes in about 500 ms
// of real time.
constexpr qint64 kUpdaterScale = 10;
constexpr qint64 kIdentifierScale = 5;
// Also quoted letter by letter in the expected message of OtherUnitAfterReset, so the two have to
// change together.
const QString kSerial = QStringLiteral("0f1e2d3c4b5a69788796a5b4c3d2e1f0");

// Builds an image whose first 11 bytes are the eight-character tag and the three version bytes.
// The same version and a larger size give the same bytes with more at the end, which
// ShortImageIsNotInstalled relies on.
QByteArray make_image(int size, Version version)
{
    QByteArray image("ZSIMIMG1");
    image.append(char(version.major)).append(char(version.minor)).append(char(version.patch));
    // The first term alone would repeat every 256 bytes; adding i >> 8 shifts each block of 256 by
    // one. The chunks at 0 and 1024 therefore differ, and a chunk sent with the wrong data shows
    // in its CRC.
    for (int i = image.size(); i < size; ++i)
        image.append(char((i * 131 + (i >> 8)) & 0xFF));
    // Matters only for a size below 11, where the header alone is already too long and gets cut.
    return image.left(size);
}

// Completes a detector's settings. The id is always overwritten with d1, because the tests ask for
// vd.state("d1"); a serial given by the caller is kept.
QJsonObject detector(QJsonObject knobs)
{
    knobs.insert("id", "d1");
    if (!knobs.contains("serial"))
        knobs.insert("serial", kSerial);
    return knobs;
}

// Each test starts one virtual detector with startWith(), writes an image with firmware(), runs
// install() and then compares three views: what install() returned and recorded, what the
// detector's trace holds, and what state the detector reports. The registries are process-wide, so
// they are set up and emptied around every test.
class VirtualInstallTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp() keeps the test body from running, so without the shim no test
        // goes on to look for detectors on the machine's own HID devices.
        ASSERT_TRUE(VirtualDetectorFixture::shimActiveInProcess());
        // The registries outlive a test. A locator left over from an earlier one could report the
        // same detector a second time, and identify() accepts exactly one.
        fwup::clear_all_registries();
        for (uint16_t productId : zenthra_family::discovery_product_ids())
            fwup::register_component(
                fwup::global_detector_locator_registry(),
                std::make_shared<fwup::HidDetectorLocator>(zenthra_family::vendor_id(), productId));
        // This is the same object identify() calls directly, so lookups through the registry share
        // its clock and its records file.
        fwup::register_component(fwup::global_detector_identifier_registry(), identifier);
    }
    // The registry holds a shared_ptr to the identifier; clearing it lets the identifier end with
    // the fixture instead of living on into the next test.
    void TearDown() override { fwup::clear_all_registries(); }

    // Entries in more are appended as they are, without passing through detector(), so each has to
    // bring its own id. A failed ASSERT here returns from this helper only, not from the test that
    // called it.
    void startWith(const QJsonObject& d1, const QJsonArray& more = {})
    {
        QJsonArray detectors{detector(d1)};
        for (const auto& d : more)
            detectors.append(d);
        ASSERT_TRUE(vd.start(QJsonObject{{"detectors", detectors}}))
            << vd.errorText().toStdString();
    }

    // What the update flow knows before it installs: the one detector's
    // location and identity.
    bool identify(QString& location, DetectorIdentity& identity)
    {
        QStringList found;
        for (const auto& locator : fwup::global_detector_locator_registry())
            found += locator->getConnectedDetectors();
        // No detector and several detectors are both refused, before location or identity is
        // touched.
        if (found.size() != 1)
            return false;
        location = found.first();
        return identifier->identifyDetector(location, identity);
    }

    // Each call writes a new numbered file, so an earlier image stays on disk, while the member
    // image holds the bytes of the latest one for comparing CRCs. info.image is left at its
    // defaults; a test that wants the updater to know the expected size and hash fills it in.
    FirmwareInfo firmware(int size, Version version)
    {
        const QString path = dir.filePath(QStringLiteral("image-%1.bin").arg(++images));
        image = make_image(size, version);
        // The file is closed when this function returns, so its content is written out before an
        // updater opens the path.
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(image);
        FirmwareInfo info;
        info.filePath = path;
        info.detectorType = fwup::ZENTHRAMAX;
        info.detectorVersion = version;
        info.hardwareVersion = 1;
        return info;
    }

    // Identifies the detector, installs and waits for finished(); the result.
    bool install(const FirmwareInfo& info, fwup::DetectorType type = fwup::ZENTHRAMAX)
    {
        // Identification sends requests of its own. They come before vd.mark() and so stay out of
        // sent(), but a fault's skip count does include them.
        QString location;
        DetectorIdentity identity;
        EXPECT_TRUE(identify(location, identity));
        EXPECT_EQ(identity.detectorType, type);
        // A new updater for every install, so a second install in the same test takes over no
        // state from the first one's updater. What the tests need from it is copied into members
        // before it goes out of scope.
        ZimletMbuDetectorUpdater updater(
            type, fwup::zenthra::product_type(fwup::zenthra::Mode::Bootloader),
            fwup::zenthra::product_type(fwup::zenthra::Mode::Application), updaterClock, nullptr);
        updater.keepUserSettings(fwup::zenthra::settings_generations());
        // The spies have to be connected before startUpdate(), or early progress reports would be
        // missed.
        QSignalSpy finished(&updater, &fwup::DetectorUpdater::finished);
        QSignalSpy progressSpy(&updater, &fwup::DetectorUpdater::updateProgress);
        // When, on the updater's clock, the reported progress last changed
        // (a chunk asked for again repeats it), and when the update finished.
        progressChangedAt = finishedAt = -1;
        // The start value -2 differs from any percentage and from the -1 that closes a successful
        // run, so the first report counts as a change whatever it holds.
        QObject::connect(&updater, &fwup::DetectorUpdater::updateProgress,
                         [this, percent = -2](bool, int value) mutable {
                             if (value != percent)
                                 progressChangedAt = updaterClock();
                             percent = value;
                         });
        // Taken inside the signal, so the time the event loop needs to return from wait() is not
        // counted.
        QObject::connect(&updater, &fwup::DetectorUpdater::finished,
                         [this] { finishedAt = updaterClock(); });
        // firmware() fills in the Max type; a Pro install replaces it here, in a copy, and leaves
        // the caller's info unchanged.
        FirmwareInfo typed = info;
        typed.detectorType = type;
        // From here on the trace belongs to this install. In a test with two installs, sent() and
        // chunkOffsets() then show the second one alone.
        vd.mark();
        // A refusal is reported as a test failure of its own. Otherwise a test that expects
        // install() to return false would pass without an update having run.
        if (!updater.startUpdate(identity, location, typed)) {
            ADD_FAILURE() << "startUpdate refused";
            return false;
        }
        // The limit is in real time, unlike the updater's own time-outs: its 30000 ms without
        // progress take about 3 seconds here. wait() notices only a signal emitted while it waits,
        // so finished() must not come from within startUpdate().
        EXPECT_TRUE(finished.wait(60000)) << messages.joined().toStdString();
        EXPECT_EQ(finished.count(), 1);
        // After finished() nothing may keep ticking, or the updater could go on acting on an
        // update that is over.
        EXPECT_FALSE(updater.isTickTimerActive());
        progress.clear();
        for (const auto& args : progressSpy)
            progress.append(qMakePair(args.at(0).toBool(), args.at(1).toInt()));
        cause = updater.failureCause();
        // The check for an empty list comes first because wait() may have run out, and first()
        // needs an element.
        return !finished.isEmpty() && finished.first().first().toBool();
    }

    // The updater's requests of one command since the install began.
    QList<TraceEntry> sent(const QString& command) const
    {
        QList<TraceEntry> result;
        // The trace tells host from detector, not who in this process sent a request. Requests the
        // identifier makes while the detector is being relocated are therefore included.
        for (const TraceEntry& e : vd.traceSinceMark())
            if (e.fromHost() && e.command == command)
                result.append(e);
        return result;
    }

    // Offsets in the order they were sent, repeats included: a chunk sent twice shows as 0, 1024,
    // 1024, 2048.
    QList<qint64> chunkOffsets() const
    {
        QList<qint64> offsets;
        for (const TraceEntry& e : sent("FilePutLpdCommand"))
            offsets.append(e.number("offset"));
        return offsets;
    }

    // Asked of the virtual detector itself, so it is evidence independent of what the updater
    // reports.
    QString installedVersion() { return vd.state("d1").value("softwareVersion").toString(); }

    // Declared before identifier, as is identifierClock, because members are initialised in order
    // of declaration and the identifier's initialiser uses both.
    QTemporaryDir dir;
    VirtualDetectorFixture vd;
    uutest::StallTolerantClock updaterClock{kUpdaterScale};
    uutest::StallTolerantClock identifierClock{kIdentifierScale, 10};
    // Both times stay at -1 until the signal concerned arrives; install() resets them each time.
    qint64 progressChangedAt = -1;
    qint64 finishedAt = -1;
    fwup::FailureCause cause;
    // Its records file lies in the test's own temporary directory, so a test begins without
    // remembered units but keeps them from one install to the next.
    std::shared_ptr<fwup::ZenthraDetectorIdentifier> identifier =
        std::make_shared<fwup::ZenthraDetectorIdentifier>(dir.filePath("zenthra_index.json"),
                                                          identifierClock, nullptr);
    int images = 0;
    QByteArray image;
    QList<QPair<bool, int>> progress;
    uutest::MessageCapture messages;
};

TEST_F(VirtualInstallTest, FromApplicationThroughBothResets)
{
    startWith({{"model", "max"}, {"softwareVersion", "2.0.5"}, {"build", 7}});
    ASSERT_TRUE(install(firmware(2500, Version(2, 1, 12))));

    // The 2500-byte example, chunk by chunk, as the detector received it.
    const QList<TraceEntry> chunks = sent("FilePutLpdCommand");
    // Fatal, because the loop below indexes three entries.
    ASSERT_EQ(chunks.size(), 3);
    const int offsets[] = {0, 1024, 2048};
    const int sizes[] = {1024, 1024, 452};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(chunks[i].verb, "SET");
        EXPECT_EQ(chunks[i].number("fileId"), 11000);
        EXPECT_EQ(chunks[i].number("offset"), offsets[i]);
        EXPECT_EQ(chunks[i].number("data.length"), sizes[i]);
        // The CRC the detector computed over the data it received is compared with one over the
        // same slice of the image, so wrong content is caught as well as a wrong offset or length.
        EXPECT_EQ(chunks[i].field("data.crc32"),
                  vdet::trace_crc32(image.mid(offsets[i], sizes[i])));
        EXPECT_EQ(chunks[i].mode, "boot");
    }
    // Percentages are cut, not rounded: 1024 of 2500 is 40.96 and gives 40, 2048 of 2500 is 81.92
    // and gives 81. The last chunk produces no 100; the closing report is false with -1.
    const QList<QPair<bool, int>> expectedProgress{{true, 40}, {true, 81}, {false, -1}};
    EXPECT_EQ(progress, expectedProgress);

    // Reset orders: one into the bootloader from the application, one into
    // the application after the last chunk; 2.1.12 with build 7 matched.
    const auto toBoot = sent("SoftwareResetToBootloaderCommand");
    const auto toApp = sent("SoftwareResetCommand");
    ASSERT_EQ(toBoot.size(), 1);
    ASSERT_EQ(toApp.size(), 1);
    EXPECT_EQ(toBoot.first().mode, "app");
    EXPECT_EQ(toApp.first().mode, "boot");
    // Going from 2.0.5 to 2.1.12 does not call for storing the settings.
    // UserSettingsStoredForOlderGeneration covers the move that does.
    EXPECT_TRUE(sent("StoreUserSettingsRecordCommand").isEmpty());
    EXPECT_EQ(installedVersion(), "2.1.12");
    EXPECT_EQ(vd.state("d1").value("mode").toString(), "application");
    EXPECT_TRUE(messages.contains("Firmware update completed successfully"));
}

// A short image never gets installed. The updater, told what the container's
// image is, sends nothing of an image file that ends short: the detector keeps
// running its software. A bootloader that knows the length (the knob) does not
// start an image that ends short even when one is sent: it stays in its
// bootloader.
TEST_F(VirtualInstallTest, ShortImageIsNotInstalled)
{
    struct Case
    {
        const char* name;
        bool updaterKnowsTheImage;
        const char* mode;
        const char* modeAfter;
    };
    // Both rounds run in one test, so the detector program is started and stopped within the loop,
    // while the registries and the identifier carry over.
    for (const Case& c :
         {Case{"updater checks the file", true, "application", "application"},
          Case{"bootloader checks the length", false, "bootloader", "bootloader"}}) {
        SCOPED_TRACE(c.name);
        startWith({{"model", "max"},
                   {"mode", c.mode},
                   {"softwareVersion", "2.0.5"},
                   {"expectedImageBytes", 3000}});
        FirmwareInfo info = firmware(2500, Version(2, 1, 12));
        if (c.updaterKnowsTheImage) {
            // The 2500 bytes in the file equal the first 2500 of this image. Nothing but the
            // missing end gives the file away, through its size and its hash.
            const QByteArray whole = make_image(3000, Version(2, 1, 12));
            info.image.size = whole.size();
            info.image.sha256 = QCryptographicHash::hash(whole, QCryptographicHash::Sha256);
        }
        EXPECT_FALSE(install(info));
        EXPECT_EQ(vd.state("d1").value("mode").toString(), QLatin1String(c.modeAfter));
        EXPECT_EQ(vd.state("d1").value("installedImageBytes").toInt(), 0);
        if (c.updaterKnowsTheImage) {
            EXPECT_EQ(installedVersion(), "2.0.5");
            EXPECT_TRUE(chunkOffsets().isEmpty());
            EXPECT_TRUE(sent("SoftwareResetToBootloaderCommand").isEmpty());
        } else {
            // Without the expected size the updater sends the whole file, 1024, 1024 and 452
            // bytes, and the install fails only after that.
            EXPECT_EQ(chunkOffsets(), (QList<qint64>{0, 1024, 2048}));
        }
        vd.stop();
    }
}

// A detector already in its bootloader needs no reset order, so the first chunk can follow
// directly. The 3000 bytes go out as 1024, 1024 and 952.
TEST_F(VirtualInstallTest, FromBootloaderWritesAtOnce)
{
    startWith({{"model", "pro"}, {"mode", "bootloader"}});
    ASSERT_TRUE(install(firmware(3000, Version(2, 2, 0)), fwup::ZENTHRAPRO));
    EXPECT_TRUE(sent("SoftwareResetToBootloaderCommand").isEmpty());
    EXPECT_EQ(chunkOffsets(), (QList<qint64>{0, 1024, 2048}));
    EXPECT_EQ(installedVersion(), "2.2.0");
}

TEST_F(VirtualInstallTest, SmallerAcknowledgedOffsetResendsFromThere)
{
    startWith({{"model", "pro"},
               {"mode", "bootloader"},
               {"ackSmallerOffsetOnce", QJsonObject{{"atOffset", 2048}, {"ackOffset", 1024}}}});
    ASSERT_TRUE(install(firmware(3500, Version(2, 2, 0)), fwup::ZENTHRAPRO));
    // An answer names the next offset the detector wants. The chunk at 2048 is answered with 1024
    // instead of 3072, so the updater steps back and sends 1024 and 2048 again before the last 428
    // bytes at 3072.
    EXPECT_EQ(chunkOffsets(), (QList<qint64>{0, 1024, 2048, 1024, 2048, 3072}));
    EXPECT_EQ(installedVersion(), "2.2.0");
}

TEST_F(VirtualInstallTest, DetectorAskingForAChunkAgainAndAgainStillFinishes)
{
    startWith({{"model", "pro"},
               {"mode", "bootloader"},
               {"askAgain", QJsonObject{{"atOffset", 2048}, {"times", 6}}}});
    ASSERT_TRUE(install(firmware(3500, Version(2, 2, 0)), fwup::ZENTHRAPRO));
    // The chunk at 2048 goes out seven times, once normally and once for each of the six askings.
    // That is more than the retries an unanswered request gets, so being asked again must not use
    // those up.
    EXPECT_EQ(chunkOffsets(),
              (QList<qint64>{0, 1024, 2048, 2048, 2048, 2048, 2048, 2048, 2048, 3072}));
    EXPECT_EQ(installedVersion(), "2.2.0");
}

// The answer to the chunk at 1024 is lost once, then the detector asks for
// the chunk at 3072 four times: the answers are matched by offset, so the
// asking is served at once and only the lost answer costs a time-out.
TEST_F(VirtualInstallTest, LostAnswerThenAskingAgainFinishesAtTheNormalPace)
{
    // Skipping one lets the answer to offset 0 through, so the silence falls on the chunk at 1024;
    // with times at 1, its resend is answered.
    startWith(
        {{"model", "pro"},
         {"mode", "bootloader"},
         {"faults",
          QJsonArray{QJsonObject{
              {"command", "FilePutLpdCommand"}, {"action", "silent"}, {"skip", 1}, {"times", 1}}}},
         {"askAgain", QJsonObject{{"atOffset", 3072}, {"times", 4}}}});
    ASSERT_TRUE(install(firmware(5000, Version(2, 2, 0)), fwup::ZENTHRAPRO))
        << messages.joined().toStdString();
    EXPECT_EQ(chunkOffsets(),
              (QList<qint64>{0, 1024, 1024, 2048, 3072, 3072, 3072, 3072, 3072, 4096}));
    EXPECT_EQ(messages.count("Did not receive response"), 1) << messages.joined().toStdString();
    EXPECT_EQ(installedVersion(), "2.2.0");
}

TEST_F(VirtualInstallTest, DetectorThatNeverTakesTheChunkEndsInErrorAfterTheProgressLimit)
{
    startWith({{"model", "pro"},
               {"mode", "bootloader"},
               {"askAgain", QJsonObject{{"atOffset", 1024}, {"times", true}}}});
    EXPECT_FALSE(install(firmware(3500, Version(2, 2, 0)), fwup::ZENTHRAPRO));
    const QList<TraceEntry> chunks = sent("FilePutLpdCommand");
    // The exact number depends on how fast the two processes exchange messages, so the test only
    // asks for clearly more sends than the retry count would allow.
    ASSERT_GT(chunks.size(), 5);
    EXPECT_EQ(chunks.first().number("offset"), 0);
    for (int i = 1; i < chunks.size(); ++i)
        EXPECT_EQ(chunks[i].number("offset"), 1024) << i;
    // From the first chunk taken until the end, on the updater's clock: the
    // limit (less the longest gap between two readings of the clock), and
    // then the tick or two it takes to end.
    ASSERT_GE(progressChangedAt, 0);
    // With the 30000 and 5000 ms that the messages quote, the accepted range runs from 29800 to
    // just under 31000 ms. The 200 ms allowed below the limit are 20 ms of real time at scale ten.
    EXPECT_GE(finishedAt - progressChangedAt,
              ZimletMbuDetectorUpdater::NO_PROGRESS_LIMIT_MS - 20 * kUpdaterScale);
    EXPECT_LT(finishedAt - progressChangedAt, ZimletMbuDetectorUpdater::NO_PROGRESS_LIMIT_MS +
                                                  ZimletMbuDetectorUpdater::REPLY_TIMEOUT_MS / 5);
    EXPECT_EQ(messages.count("Update failed because the detector took no chunk for 30000 ms; it "
                             "keeps asking for offset 1024"),
              1)
        << messages.joined().toStdString();
    // The detector has no complete image, so it must not have been started; it waits in its
    // bootloader.
    EXPECT_EQ(vd.state("d1").value("mode").toString(), "bootloader");
}

TEST_F(VirtualInstallTest, LateAnswerAfterTheResendDoesNotDoubleTheChunks)
{
    // The second chunk is answered late, after its resend: the resend's
    // answer overtakes it.
    startWith(
        {{"model", "pro"},
         {"mode", "bootloader"},
         {"faults",
          QJsonArray{QJsonObject{
              {"command", "FilePutLpdCommand"}, {"action", "hold"}, {"skip", 1}, {"times", 1}}}}});
    ASSERT_TRUE(install(firmware(5000, Version(2, 2, 0)), fwup::ZENTHRAPRO));
    EXPECT_EQ(chunkOffsets(), (QList<qint64>{0, 1024, 1024, 2048, 3072, 4096}));
    QStringList answers;
    for (const TraceEntry& e : vd.traceSinceMark())
        if (e.toHost() && e.command == "FilePutLpdCommand")
            answers.append(e.field("offset"));
    // Two answers carry 2048, one for each send of the chunk at 1024. Only the first moves the
    // updater on; acting on the second too would have sent the chunk at 2048 twice. The final 5000
    // is the image's length.
    EXPECT_EQ(answers, (QStringList{"1024", "2048", "2048", "3072", "4096", "5000"}));
    EXPECT_EQ(installedVersion(), "2.2.0");
}

// A link that delivers every chunk answer twice: each chunk still goes out once, at the normal
// pace, and the install finishes (once it sent one offset hundreds of times and left the
// detector in its bootloader).
TEST_F(VirtualInstallTest, RepeatedChunkAnswersSendEveryChunkOnce)
{
    startWith({{"model", "pro"},
               {"mode", "bootloader"},
               {"faults",
                QJsonArray{QJsonObject{{"command", "FilePutLpdCommand"}, {"action", "repeat"}}}}});
    ASSERT_TRUE(install(firmware(12000, Version(2, 2, 0)), fwup::ZENTHRAPRO))
        << messages.joined().toStdString();
    // For 12000 bytes this gives twelve offsets, 0 to 11264, the last chunk holding 736 bytes.
    QList<qint64> expected;
    for (qint64 offset = 0; offset < 12000; offset += 1024)
        expected.append(offset);
    EXPECT_EQ(chunkOffsets(), expected);
    int repeated = 0;
    for (const TraceEntry& e : vd.traceSinceMark())
        repeated += e.toHost() && e.command == "FilePutLpdCommand" && e.field("fault") == "repeat";
    // One repeated answer for each chunk shows that the fault really took effect; without this the
    // test would also pass on an undisturbed link.
    EXPECT_EQ(repeated, expected.size());
    EXPECT_EQ(messages.count("Did not receive response"), 0) << messages.joined().toStdString();
    EXPECT_EQ(installedVersion(), "2.2.0");
}

TEST_F(VirtualInstallTest, ErrToChunkThenSilenceResendsAfterReplyTimeout)
{
    // Inside a fault, mode names the verb it applies to, not the detector's mode.
    startWith({{"model", "pro"},
               {"mode", "bootloader"},
               {"faults", QJsonArray{QJsonObject{{"command", "FilePutLpdCommand"},
                                                 {"mode", "SET"},
                                                 {"action", "err"},
                                                 {"skip", 1},
                                                 {"times", 1}}}}});
    ASSERT_TRUE(install(firmware(2500, Version(2, 2, 0)), fwup::ZENTHRAPRO));
    ASSERT_EQ(chunkOffsets(), (QList<qint64>{0, 1024, 1024, 2048}));
    // The ERR answer comes between the two sends of the chunk, and the
    // second send is the reply time-out's (its spacing is the state
    // machine test's business), the only one of the install.
    QStringList exchange;
    for (const TraceEntry& e : vd.traceSinceMark())
        if (e.command == "FilePutLpdCommand")
            exchange.append(QStringLiteral("%1 %2 %3").arg(e.direction, e.verb, e.field("offset")));
    // An INF answer carries the next offset wanted, while the ERR answer carries the offset of the
    // chunk it refuses. The updater does not resend on the ERR itself.
    EXPECT_EQ(exchange,
              (QStringList{"H>D SET 0", "D>H INF 1024", "H>D SET 1024", "D>H ERR 1024",
                           "H>D SET 1024", "D>H INF 2048", "H>D SET 2048", "D>H INF 2500"}));
    EXPECT_EQ(messages.count("Did not receive response within 5000 ms in state "
                             "WAITING_INF_FILE_PUT_LPD - issuing attempt 2"),
              1)
        << messages.joined().toStdString();
    EXPECT_EQ(messages.count("Did not receive response"), 1);
}

TEST_F(VirtualInstallTest, UnansweredProductTypeEndsInErrorAfterFourSends)
{
    // The test's identification and the relocation's pass; then silence.
    startWith(
        {{"model", "max"},
         {"faults", QJsonArray{QJsonObject{
                        {"command", "ProductTypeCommand"}, {"action", "silent"}, {"skip", 2}}}}});
    EXPECT_FALSE(install(firmware(2000, Version(2, 2, 0))));
    const QList<TraceEntry> requests = sent("ProductTypeCommand");
    ASSERT_EQ(requests.size(), 5) // the relocation's identification, then four
        << messages.joined().toStdString();
    // Each send after the first of the four follows a reply time-out.
    EXPECT_EQ(messages.count("Did not receive response within 5000 ms in state "
                             "WAITING_INF_PRODUCT_TYPE - issuing attempt"),
              3);
    // Counted without naming a state, so a time-out in any other state would raise the number. The
    // three are attempts 2, 3 and 4; when the fourth send stays unanswered too, the update ends.
    EXPECT_EQ(messages.count("Did not receive response"), 3);
    EXPECT_EQ(messages.count("Update process FAILED because 3 responses in state "
                             "WAITING_INF_PRODUCT_TYPE were not received"),
              1);
    EXPECT_EQ(
        messages.count("Update failed because response to command was not received after retries"),
        1);
}

// One row of the outcome table, filled by position, so the order of the fields matters. Rows that
// end early keep the defaults for the rest, and a successful row has its cause left unchecked.
struct FailureCase
{
    const char* name;
    QJsonObject knobs;
    int imageSize;
    Version target;
    bool success;
    // A part of the message that has to be logged exactly once during the test.
    const char* message;
    // The cause finished(false) leaves.
    fwup::FailureCause::Kind kind = fwup::FailureCause::NONE;
    const char* command = "";
    // Stays at -1 when the failure is not about a chunk, in which case the percentage is not
    // checked either.
    qint64 offset = -1;
    // The code of the detector's ERR answer, or -1 when the failure came without one.
    int code = -1;
};

class InstallOutcomeTest : public VirtualInstallTest,
                           public ::testing::WithParamInterface<FailureCase>
{
};

TEST_P(InstallOutcomeTest, EndsAsExpected)
{
    const FailureCase& c = GetParam();
    QJsonObject knobs = c.knobs;
    // Set for every row, to match the Max type that install() assumes by default.
    knobs.insert("model", "max");
    startWith(knobs);
    EXPECT_EQ(install(firmware(c.imageSize, c.target)), c.success);
    EXPECT_EQ(messages.count(QString::fromLatin1(c.message)), 1) << messages.joined().toStdString();
    if (c.success)
        return;
    EXPECT_EQ(cause.kind, c.kind) << fwup::FailureCause::kindName(cause.kind).toStdString() << ": "
                                  << cause.sentence().toStdString();
    EXPECT_EQ(cause.command, QString::fromLatin1(c.command));
    EXPECT_EQ(cause.offset, c.offset);
    EXPECT_EQ(cause.code, c.code);
    if (c.offset >= 0) {
        // Repeats the updater's cut to whole percent: a failure at 2048 of 4000 bytes is 51.2 and
        // gives 51, one at 1024 is 25.6 and gives 25.
        EXPECT_EQ(cause.percent, int(float(c.offset) / float(c.imageSize) * 100.0f));
    }
}

// Three rows expect the same message and are told apart by their cause: an unplugged detector, a
// silent one and one that answers ERR. A fault without times goes on for good, so the retries run
// out, and skip picks the chunk: skip 2 fails at offset 2048, skip 1 at 1024. Row names become
// part of the test names, so they must be unique and free of spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(
    Relocation, InstallOutcomeTest,
    ::testing::Values(
        FailureCase{"ResetUnanswered",
                    {{"resetWithoutAnswer", 1}},
                    2000,
                    Version(2, 2, 0),
                    true,
                    "Timed out waiting for response to WAITING_INF_RESET_TO_BOOTLOADER - Assuming "
                    "reset was successful. Advancing to locating detector"},
        FailureCase{"TwoDetectorsAfterReset",
                    {{"plugOnReset", QJsonArray{QJsonObject{{"id", "d2"}, {"model", "max"}}}}},
                    2000,
                    Version(2, 2, 0),
                    false,
                    "Invalid number of detectors found",
                    fwup::FailureCause::NOT_FOUND},
        FailureCase{"OtherUnitAfterReset",
                    {{"afterReset", QJsonObject{{"serial", "00000000000000000000000000000001"}}}},
                    2000,
                    Version(2, 2, 0),
                    false,
                    "We intended to update unit with S/N \"0f1e2d3c4b5a69788796a5b4c3d2e1f0\" and "
                    "model \"ZENTHRA MAX\" but now we can only find S/N "
                    "\"00000000000000000000000000000001\" and model",
                    fwup::FailureCause::NOT_FOUND},
        FailureCase{"WrongVersionAfterInstall",
                    {{"versionAfterInstall", "2.1.11"}},
                    2000,
                    Version(2, 2, 0),
                    false,
                    "Firmware update failed. Wanted to update to \"2.2.0\" but detector now has "
                    "\"2.1.11\"",
                    fwup::FailureCause::WRONG_VERSION,
                    "SoftwareVersionCommand"},
        FailureCase{"UnpluggedDuringWrite",
                    {{"unplugAtOffset", 2048}},
                    4000,
                    Version(2, 2, 0),
                    false,
                    "Update process FAILED because 3 responses in state WAITING_INF_FILE_PUT_LPD "
                    "were not received",
                    fwup::FailureCause::DISCONNECTED,
                    "FilePutLpdCommand",
                    2048},
        FailureCase{
            "NoAnswerMidImage",
            {{"faults", QJsonArray{QJsonObject{
                            {"command", "FilePutLpdCommand"}, {"action", "silent"}, {"skip", 2}}}}},
            4000,
            Version(2, 2, 0),
            false,
            "Update process FAILED because 3 responses in state WAITING_INF_FILE_PUT_LPD "
            "were not received",
            fwup::FailureCause::NO_ANSWER,
            "FilePutLpdCommand",
            2048},
        FailureCase{
            "ErrAnswerToChunk",
            {{"faults", QJsonArray{QJsonObject{
                            {"command", "FilePutLpdCommand"}, {"action", "err"}, {"skip", 1}}}}},
            4000,
            Version(2, 2, 0),
            false,
            "Update process FAILED because 3 responses in state WAITING_INF_FILE_PUT_LPD "
            "were not received",
            fwup::FailureCause::DEVICE_ERROR,
            "FilePutLpdCommand",
            1024,
            1},
        // In its bootloader the detector refuses the login: relocation says so.
        FailureCase{"LoginRefusedAfterReset",
                    {{"afterReset",
                      QJsonObject{{"login", QJsonObject{{"reject", true}, {"required", true}}}}}},
                    2000,
                    Version(2, 2, 0),
                    false,
                    "Invalid number of detectors found",
                    fwup::FailureCause::LOGIN_REFUSED,
                    "ProductTypeCommand",
                    -1,
                    1}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return info.param.name; });

TEST_F(VirtualInstallTest, UserSettingsStoredForOlderGeneration)
{
    startWith({{"model", "max"}, {"softwareVersion", "2.1.12"}});
    ASSERT_TRUE(install(firmware(1500, Version(1, 7, 5))));
    QStringList exchange;
    for (const TraceEntry& e : vd.traceSinceMark()) {
        if (e.command != "StoreUserSettingsRecordCommand")
            continue;
        // Requests carry no status, so their expected strings end in a space after the version.
        exchange.append(QStringLiteral("%1 %2 %3.%4.%5 %6")
                            .arg(e.direction, e.verb, e.field("major"), e.field("minor"),
                                 e.field("patch"), e.field("status")));
    }
    // GET: not written yet; SET: write it; GET: written. Named 1.7.5 throughout.
    EXPECT_EQ(exchange, (QStringList{"H>D GET 1.7.5 ", "D>H INF 1.7.5 0", "H>D SET 1.7.5 ",
                                     "D>H INF 1.7.5 1", "H>D GET 1.7.5 ", "D>H INF 1.7.5 2"}));
    // The step comes before the reset into the bootloader.
    const QList<TraceEntry> trace = vd.traceSinceMark();
    // The last settings entry is compared with the first reset order. If no reset was sent, reset
    // stays at -1 and the comparison fails as well.
    int lastStep = -1, reset = -1;
    for (int i = 0; i < trace.size(); ++i) {
        if (trace[i].command == "StoreUserSettingsRecordCommand")
            lastStep = i;
        if (trace[i].command == "SoftwareResetToBootloaderCommand" && reset < 0)
            reset = i;
    }
    EXPECT_LT(lastStep, reset);
    EXPECT_EQ(installedVersion(), "1.7.5");
}

TEST_F(VirtualInstallTest, InterruptedWriteIsRecoveredByASecondInstall)
{
    // The detector drops off at 3072, halfway through the 6000 bytes, and comes back by itself
    // later.
    startWith({{"model", "max"}, {"unplugAtOffset", 3072}, {"replugAfterMs", 3000}});
    const FirmwareInfo info = firmware(6000, Version(2, 2, 0));
    ASSERT_FALSE(install(info));
    // The replug happens in the detector program in its own time. The second install must not
    // begin before it, because identify() would find no detector.
    ASSERT_TRUE(vd.waitForTrace(
        [](const QList<TraceEntry>& t) {
            for (const auto& e : t)
                if (e.isEvent() && e.command == "attach" && e.field("reason") == "replug")
                    return true;
            return false;
        },
        60000));
    EXPECT_EQ(vd.state("d1").value("mode").toString(), "bootloader");

    // The records file remembers the unit as a Max, so it is found as one.
    ASSERT_TRUE(install(info));
    // The second install starts again at offset 0 and sends all six chunks; it does not resume
    // where the first was cut off.
    EXPECT_EQ(chunkOffsets(), (QList<qint64>{0, 1024, 2048, 3072, 4096, 5120}));
    EXPECT_TRUE(sent("SoftwareResetToBootloaderCommand").isEmpty());
    EXPECT_EQ(installedVersion(), "2.2.0");
    EXPECT_EQ(vd.state("d1").value("mode").toString(), "application");
}

} // namespace
