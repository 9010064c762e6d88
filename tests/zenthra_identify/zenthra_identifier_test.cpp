// The identifier's state machine against a scripted detector behind a fake
// connection, on a clock that advances one millisecond per connection poll:
// time-outs, retries and every decision path run deterministically.
#include "fwup/zenthra/detector_records.h"
#include "fwup/zenthra/zenthra_detector_identifier.h"
#include "fwup/zenthra/zenthra_family_description.h"
#include "fwup/zimlet_connection/zimlet_connection.h"
#include "qorv/zimlet/buffer.h"
#include "qorv/zimlet/control_centre.h"
#include "qorv/zimlet/notifier.h"
#include "support/message_capture.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <tuple>

namespace control = qorv::zimlet::control;
using fwup::DetectorIdentity;
using fwup::Version;
using fwup::ZenthraDetectorIdentifier;

namespace {

// Both control centres need a notifier when a frame is taken. This one swallows what it is told,
// so a test judges by the frames, the clock and the captured messages.
struct SilentNotifier final : qorv::zimlet::Notifier
{
    void error(int, int) override {}
    void event(int, int, int) override {}
};

// A frame as the detector took it from the host's queue. The time is the clock at that moment, not
// when the identifier queued the request, so the gaps between entries are the spacing the device
// would see.
struct Request
{
    qint64 time;
    uint16_t id;
    control::Mode mode;
};

// What a scripted detector is and how it answers.
struct Script
{
    uint16_t productType = fwup::zenthra::product_type(fwup::zenthra::Mode::Application);
    // Together 0x420, the value of the DefinitePro case below, so an unchanged script identifies
    // as a ZENTHRAPRO with no mismatch.
    uint32_t featureUnlocks = 0x20 | 0x400;
    uint32_t featureMask = 0xFFFFFFFF;
    uint8_t hardwareVersion = 7;
    // Larger than 2147483647, the highest 32-bit signed value, so a signed conversion anywhere on
    // the way to the identity or the record would show up as a different number.
    uint32_t userVerificationCode = 4000000001u;
    // The same sixteen bytes as kSerialText spells in hexadecimal; change both together.
    std::array<uint8_t, 16> serial{0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                                   0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};
    Version software{2, 1, 12};
    // An answer falls due this long after its request was received. A request taken at 100001 is
    // answered from 100004 on, at the first delivery that finds the clock there.
    qint64 latencyMs = 3;
    std::map<uint16_t, int> silentTimes; // command id -> requests left unanswered (-1: all)
    std::map<uint16_t, int> errTimes;    // command id -> requests answered with ERR
};

// How the identifier waited on a detector whose clock moves only while it
// waits, as for a real device: a loop that spins sees no time pass.
struct WaitLog
{
    int polls = 0;
    // The time-outs asked for, before any stall lengthens them, so a test can check what the
    // identifier requested apart from how long it lasted.
    std::vector<int> waits;
    bool spun = false;
    // Set back to zero by each wait. Past 100000 polls without one, every further poll adds a
    // second, which drives the identifier into its time-outs and ends the loop.
    int pollsSinceWait = 0;
    // Every wait lasts at least this long, as on a machine too busy to run
    // the process again sooner.
    qint64 stallMs = 0;
};

// Plays the device end. Frames taken from the host's control centre are decoded and logged, and a
// second control centre encodes the replies, which stay in a queue until they are due. The script
// is copied, so its countdowns start afresh with each connection. The host, clock, request list
// and wait log are borrowed and must outlive the object.
class ScriptedDetector final : public fwup::ZimletConnection
{
public:
    ScriptedDetector(const Script& script, qorv::zimlet::ControlCentre& host, qint64& clock,
                     std::vector<Request>& requests, WaitLog* waitLog = nullptr)
        : m_script(script), m_host(host), m_clock(clock), m_requests(requests), m_waitLog(waitLog)
    {}

    void waitForInput(int timeoutMs) override
    {
        // Without a log a wait costs no time, and the clock moves in poll() instead. With a log it
        // is the other way round, so a test uses one of the two time models throughout.
        if (!m_waitLog)
            return;
        m_waitLog->waits.push_back(timeoutMs);
        m_waitLog->pollsSinceWait = 0;
        m_clock += std::max<qint64>(timeoutMs, m_waitLog->stallMs);
    }

    void poll() override
    {
        if (!m_waitLog) {
            ++m_clock;
        } else {
            ++m_waitLog->polls;
            // A spinning identifier would never finish here; let time jump so
            // the test ends and reports it.
            if (++m_waitLog->pollsSinceWait > 100000) {
                m_waitLog->spun = true;
                m_clock += 1000;
            }
        }
        uint8_t type = 0;
        qorv::zimlet::BasicStdVectorBuffer frame;
        // One poll drains everything the host has queued, so requests queued together get the same
        // time. A frame still in the host's queue counts as not sent, which the cancellation test
        // relies on.
        while (m_host.takeFrame(m_notifier, type, frame)) {
            receive(frame.data(), frame.size());
            frame.clear();
        }
        // Comes after the requests are taken in. With a latency of 3 ms a request received in this
        // poll stays pending; with a latency of 0 it would be answered within the same poll.
        readAnswers();
    }

    // The answers due reach the host; nothing is sent.
    void readAnswers() override
    {
        // Looking at the front is enough: the latency is the same for all answers and the clock
        // does not run backwards, so due times stand in ascending order.
        while (!m_pending.empty() && m_pending.front().first <= m_clock) {
            // The payload is moved out and its entry dropped before the host handles it, so the
            // queue is already consistent while the identifier's handlers run. The local vector
            // keeps the bytes alive until handleFrame returns.
            const std::vector<uint8_t> payload = std::move(m_pending.front().second);
            m_pending.pop_front();
            m_host.handleFrame(payload.data(), payload.size());
        }
    }

private:
    // Builds the reply to one GET and queues it. Silence is checked before ERR, so for a command
    // with both counts set the silent ones are used up first and the ERR count stays as it was. An
    // ERR reply skips the fill and carries the command's default values.
    template <typename Command, typename Fill> void answer(uint16_t id, Fill fill)
    {
        auto reply = std::make_unique<Command>(control::Mode::INF);
        if (consume(m_script.silentTimes, id))
            return;
        if (consume(m_script.errTimes, id))
            reply->mode = control::Mode::ERR;
        else
            fill(*reply);
        // The reply goes through a real control centre and is taken out again at once as bytes, so
        // the host parses an encoded frame rather than receiving a ready-made object.
        m_device.send(reply, 1);
        uint8_t type = 0;
        qorv::zimlet::BasicStdVectorBuffer frame;
        m_device.takeFrame(m_notifier, type, frame);
        m_pending.emplace_back(m_clock + m_script.latencyMs,
                               std::vector<uint8_t>(frame.data(), frame.data() + frame.size()));
    }

    // Tells whether this request falls under a count, and uses one up. A missing entry or 0 gives
    // false, and a negative count gives true without end. A count of 2 gives true, true, false, so
    // the third request is answered normally.
    static bool consume(std::map<uint16_t, int>& times, uint16_t id)
    {
        auto it = times.find(id);
        if (it == times.end() || it->second == 0)
            return false;
        if (it->second > 0)
            --it->second;
        return true;
    }

    void receive(const uint8_t* data, std::size_t size)
    {
        // Guards the reads of the first three bytes. A failed assertion marks the test as failed
        // but returns from this function alone, so the identification itself runs on.
        ASSERT_GE(size, 3u);
        // The mode is in the top two bits of the first byte, and the command id follows with its
        // high byte first: bytes 0x00 0x4B give 75.
        const auto mode = static_cast<control::Mode>(data[0] >> 6);
        const uint16_t id = static_cast<uint16_t>(data[1] << 8 | data[2]);
        // Logged before the mode is looked at, so a SET such as the reset order appears in the
        // list although it gets no answer.
        m_requests.push_back({m_clock, id, mode});
        if (mode != control::Mode::GET)
            return;
        const Script& s = m_script;
        switch (id) {
        case control::ProductTypeCommand::ID:
            answer<control::ProductTypeCommand>(id,
                                                [&](auto& c) { c.productType = s.productType; });
            break;
        case control::FeatureUnlocksCommand::ID:
            answer<control::FeatureUnlocksCommand>(id, [&](auto& c) {
                c.featureUnlocks = s.featureUnlocks;
                c.featureMask = s.featureMask;
            });
            break;
        case control::HardwareVersionCommand::ID:
            answer<control::HardwareVersionCommand>(
                id, [&](auto& c) { c.hardwareVersion = s.hardwareVersion; });
            break;
        case control::UserVerificationCodeCommand::ID:
            answer<control::UserVerificationCodeCommand>(
                id, [&](auto& c) { c.userVerificationCode = s.userVerificationCode; });
            break;
        case control::SerialNumberCommand::ID:
            answer<control::SerialNumberCommand>(id, [&](auto& c) { c.serialNumber = s.serial; });
            break;
        case control::SoftwareVersionCommand::ID:
            answer<control::SoftwareVersionCommand>(id, [&](auto& c) {
                c.major = s.software.major;
                c.minor = s.software.minor;
                c.patch = s.software.patch;
                // The identity is expected to equal Version(2, 1, 12) all the same, so the build
                // number must not find its way into that comparison.
                c.build = 77;
            });
            break;
        // A GET for any other id is logged but left unanswered, so an unexpected request shows in
        // requestIds() and then runs into the identifier's time-out.
        default:
            break;
        }
    }

    Script m_script;
    qorv::zimlet::ControlCentre& m_host;
    qorv::zimlet::ControlCentre m_device;
    qint64& m_clock;
    std::vector<Request>& m_requests;
    WaitLog* m_waitLog;
    SilentNotifier m_notifier;
    std::deque<std::pair<qint64, std::vector<uint8_t>>> m_pending;
};

const QString kSerialText = QStringLiteral("00112233445566778899aabbccddeeff");
// The one location for which identify() hands out a connection; any other gets a null pointer.
const QString kLocation = QStringLiteral("HID::0x1234::0x5678::/dev/hidraw0");

// Gives each test an empty directory of its own, so no record exists until the test or the
// identifier writes one. The clock belongs to the fixture and keeps running from one
// identification to the next, which is why tests measure from a start value.
class IdentifierTest : public ::testing::Test
{
protected:
    QString recordsPath() const { return dir.filePath(QStringLiteral("zenthra_index.json")); }

    // Runs one blocking identification with a new identifier and a new detector. Two calls in one
    // test share the records file and the clock but no identifier state. The request list is
    // emptied first and so describes the latest call alone.
    bool identify(const Script& script, DetectorIdentity& identity, WaitLog* waitLog = nullptr)
    {
        requests.clear();
        ZenthraDetectorIdentifier identifier(
            recordsPath(), [this] { return clock; },
            [&](const QString& location,
                qorv::zimlet::ControlCentre& centre) -> std::shared_ptr<fwup::ZimletConnection> {
                if (location != kLocation)
                    return nullptr;
                return std::make_shared<ScriptedDetector>(script, centre, clock, requests, waitLog);
            });
        return identifier.identifyDetector(kLocation, identity);
    }

    std::vector<Request> requestsFor(uint16_t id) const
    {
        std::vector<Request> result;
        for (const Request& r : requests)
            if (r.id == id)
                result.push_back(r);
        return result;
    }
    std::vector<uint16_t> requestIds() const
    {
        std::vector<uint16_t> ids;
        for (const Request& r : requests)
            ids.push_back(r.id);
        return ids;
    }

    QTemporaryDir dir;
    qint64 clock = 100000;
    std::vector<Request> requests;
    uutest::MessageCapture messages;
};

// The order of ids is part of the contract: 20 asks for the product type, 75 for the feature
// unlocks, and 3, the software version, comes last. The list also proves that nothing was asked
// twice.
TEST_F(IdentifierTest, ApplicationDetectorWaitsForInitialisationThenAsksInOrder)
{
    Script script;
    DetectorIdentity identity;
    identity.podSoftwareVersion = Version(9, 9, 9);
    const qint64 start = clock;
    ASSERT_TRUE(identify(script, identity));

    EXPECT_EQ(requestIds(), (std::vector<uint16_t>{20, 75, 35, 56, 17, 3}));
    for (const Request& r : requests)
        EXPECT_EQ(r.mode, control::Mode::GET) << r.id;
    // The feature request waits 2001 ms after the product type answer (the
    // clock moves a millisecond per connection poll, two per loop pass).
    const qint64 productTypeAnswer = start + 1 + script.latencyMs;
    EXPECT_GE(requestsFor(75).at(0).time - productTypeAnswer, 2001);
    EXPECT_LE(requestsFor(75).at(0).time - productTypeAnswer, 2005);

    EXPECT_EQ(identity.detectorType, fwup::ZENTHRAPRO);
    EXPECT_EQ(identity.hardwareVersion, 7);
    EXPECT_EQ(identity.detectorSoftwareVersion, Version(2, 1, 12));
    EXPECT_EQ(identity.serialNumber, kSerialText);
    EXPECT_EQ(identity.userVerificationCode, 4000000001u);
    EXPECT_EQ(identity.recordFilePath, recordsPath());
    EXPECT_EQ(identity.podSoftwareVersion, Version(9, 9, 9)); // not the identifier's to touch

    EXPECT_EQ(fwup::find_detector_name_by_serial_number(recordsPath(), kSerialText), "zenthrapro");
    QFile file(recordsPath());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QJsonObject record = QJsonDocument::fromJson(file.readAll()).array().at(0).toObject();
    // The record keeps the code as decimal text, not as a JSON number, so toString() would give an
    // empty string if that changed.
    EXPECT_EQ(record.value("userVerificationCode").toString(), "4000000001");
}

// One combination of feature bits and its outcome. A mismatch means that the hardware and software
// bits name different models: the detector is still identified, by its hardware, but is ordered
// into the bootloader.
struct FeatureCase
{
    const char* name;
    uint32_t unlocks;
    uint32_t mask;
    bool identified;
    fwup::DetectorType type;
    bool mismatch;
    const char* message;
};

class FeatureBitsTest : public IdentifierTest, public ::testing::WithParamInterface<FeatureCase>
{
};

// As the cases show, 0x20 and 0x40 stand for Pro and Max hardware, 0x400 and 0x800 for Pro and Max
// software, and 0x100 and 0x200 for engineering and field testing. So 0x820 is Pro hardware with
// Max software, a mismatch.
TEST_P(FeatureBitsTest, DecideModelFromTheAndOfUnlocksAndMask)
{
    const FeatureCase& c = GetParam();
    Script script;
    script.featureUnlocks = c.unlocks;
    script.featureMask = c.mask;
    DetectorIdentity identity;
    ASSERT_EQ(identify(script, identity), c.identified);
    EXPECT_TRUE(messages.contains(c.message)) << c.message;

    // The reset has to be sent once, as a SET. The scripted detector does not answer it and keeps
    // talking as an application, which lets the test see that identification carries on.
    const auto resets = requestsFor(control::SoftwareResetToBootloaderCommand::ID);
    if (c.mismatch) {
        ASSERT_EQ(resets.size(), 1u);
        EXPECT_EQ(resets[0].mode, control::Mode::SET);
        EXPECT_TRUE(messages.contains("F-mismatch, assuming version 0.0.0"));
    } else {
        EXPECT_TRUE(resets.empty());
    }
    // An unsupported model ends right after the feature answer: no later request goes out, no
    // record is written and the identity keeps its type NONE.
    if (!c.identified) {
        EXPECT_EQ(identity.detectorType, fwup::NONE);
        EXPECT_EQ(requestIds(), (std::vector<uint16_t>{20, 75}));
        EXPECT_FALSE(QFile::exists(recordsPath()));
        return;
    }
    EXPECT_EQ(identity.detectorType, c.type);
    // On a mismatch the detector still reports 2.1.12, but the identity must hold the default
    // version instead.
    EXPECT_EQ(identity.detectorSoftwareVersion, c.mismatch ? Version() : Version(2, 1, 12));
    // Identification goes on after the reset order, through the software version.
    EXPECT_EQ(requestsFor(control::SoftwareVersionCommand::ID).size(), 1u);
    EXPECT_EQ(fwup::find_detector_name_by_serial_number(recordsPath(), kSerialText),
              fwup::detector_name_for_detector_type(c.type));
}

// In MaskedSoftwareBit, 0x420 & 0x0FF leaves 0x020: Pro hardware with no software bit, hence a
// mismatch. The testing bits are decided before the model bits are checked for conflict: 0x360
// carries both testing bits and both model bits and comes out as an engineering Max, while 0xC60,
// with both model bits but no testing bit, is refused.
INSTANTIATE_TEST_SUITE_P(
    Identifier, FeatureBitsTest,
    ::testing::Values(FeatureCase{"DefinitePro", 0x420, ~0u, true, fwup::ZENTHRAPRO, false,
                                  "Dealing with a definite Pro"},
                      FeatureCase{"DefiniteMax", 0x840, ~0u, true, fwup::ZENTHRAMAX, false,
                                  "Dealing with a definite Max"},
                      FeatureCase{"ProMismatch", 0x820, ~0u, true, fwup::ZENTHRAPRO, true,
                                  "F-Mismatch. Pro HW, non Pro SW"},
                      FeatureCase{"MaxMismatch", 0x440, ~0u, true, fwup::ZENTHRAMAX, true,
                                  "F-Mismatch. Max HW, non Max SW"},
                      // The mask hides the software bit: only the AND counts.
                      FeatureCase{"MaskedSoftwareBit", 0x420, 0x0FF, true, fwup::ZENTHRAPRO, true,
                                  "F-Mismatch. Pro HW, non Pro SW"},
                      FeatureCase{"EngineeringPro", 0x120, ~0u, true, fwup::ZENTHRAPRO, false,
                                  "Dealing with an Engineering Testing Pro"},
                      FeatureCase{"EngineeringWithoutModelIsMax", 0x100, ~0u, true,
                                  fwup::ZENTHRAMAX, false,
                                  "Dealing with an Engineering Testing Max"},
                      FeatureCase{"FieldPro", 0x220, ~0u, true, fwup::ZENTHRAPRO, false,
                                  "Dealing with a Field Testing Pro"},
                      FeatureCase{"FieldMax", 0x240, ~0u, true, fwup::ZENTHRAMAX, false,
                                  "Dealing with a Field Testing Max"},
                      FeatureCase{"EngineeringWinsOverField", 0x360, ~0u, true, fwup::ZENTHRAMAX,
                                  false, "Dealing with an Engineering Testing Max"},
                      FeatureCase{"BothModelBits", 0xC60, ~0u, false, fwup::NONE, false,
                                  "Unsupported ZENTHRA model encountered"},
                      FeatureCase{"NoModelBits", 0xC00, ~0u, false, fwup::NONE, false,
                                  "Unsupported ZENTHRA model encountered"}),
    [](const ::testing::TestParamInfo<FeatureCase>& info) { return std::string(info.param.name); });

TEST_F(IdentifierTest, SilentDetectorGivesUpAfterThreeRequests250msApart)
{
    Script script;
    script.silentTimes[control::ProductTypeCommand::ID] = -1;
    DetectorIdentity identity;
    identity.serialNumber = "untouched";
    const qint64 start = clock;
    EXPECT_FALSE(identify(script, identity));
    // A failed identification must leave what the caller had in the identity.
    EXPECT_EQ(identity.serialNumber, "untouched");

    const auto sent = requestsFor(control::ProductTypeCommand::ID);
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(requests.size(), 3u);
    // 250 ms apart, plus the clock's one-millisecond step per poll.
    for (std::size_t i = 1; i < sent.size(); ++i) {
        EXPECT_GE(sent[i].time - sent[i - 1].time, 250);
        EXPECT_LE(sent[i].time - sent[i - 1].time, 252);
    }
    // The third request gets its full time-out too before the identifier gives up, so the whole
    // run takes three periods, 750 to 756 ms, and the time-out is logged three times.
    EXPECT_GE(clock - start, 3 * 250);
    EXPECT_LE(clock - start, 3 * 252);
    EXPECT_EQ(messages.count("Command response timed out during WAIT_INF_PRODUCT_TYPE"), 3);
    EXPECT_TRUE(messages.contains("Command retry exceeded, giving up"));
}

// Two lost answers are the most that one request survives, since the identifier gives up after the
// third attempt.
TEST_F(IdentifierTest, TwoLostAnswersAreRetriedAndTheThirdSucceeds)
{
    Script script;
    script.silentTimes[control::HardwareVersionCommand::ID] = 2;
    DetectorIdentity identity;
    ASSERT_TRUE(identify(script, identity));
    EXPECT_EQ(requestsFor(control::HardwareVersionCommand::ID).size(), 3u);
    EXPECT_EQ(identity.hardwareVersion, 7);
    // The retry count starts afresh for the next request.
    EXPECT_EQ(requestsFor(control::UserVerificationCodeCommand::ID).size(), 1u);
}

// The ERR arrives after 3 ms, yet the repeat goes out 250 ms after the first request: an ERR
// neither shortens the wait nor ends the identification.
TEST_F(IdentifierTest, ErrAnswerIsIgnoredAndTheRequestRepeatedAfter250ms)
{
    Script script;
    script.errTimes[control::SerialNumberCommand::ID] = 1;
    DetectorIdentity identity;
    ASSERT_TRUE(identify(script, identity));
    const auto sent = requestsFor(control::SerialNumberCommand::ID);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_GE(sent[1].time - sent[0].time, 250);
    EXPECT_LE(sent[1].time - sent[0].time, 252);
    EXPECT_EQ(identity.serialNumber, kSerialText);
}

TEST_F(IdentifierTest, ErrAnswersEveryTimeEndInError)
{
    Script script;
    script.errTimes[control::SoftwareVersionCommand::ID] = -1;
    DetectorIdentity identity;
    EXPECT_FALSE(identify(script, identity));
    EXPECT_EQ(requestsFor(control::SoftwareVersionCommand::ID).size(), 3u);
    // The model was already settled by the feature answer, long before the last request failed. It
    // must not reach the caller, because the identity is filled on success alone.
    EXPECT_EQ(identity.detectorType, fwup::NONE);
}

// The answer is a proper INF with a product type the identifier does not know. That is final, so
// there is no retry and no further request.
TEST_F(IdentifierTest, UnknownProductTypeEndsAtOnce)
{
    Script script;
    script.productType = 37;
    DetectorIdentity identity;
    EXPECT_FALSE(identify(script, identity));
    EXPECT_EQ(requestIds(), (std::vector<uint16_t>{20}));
    EXPECT_TRUE(messages.contains("Talking to non ZENTHRA device"));
}

struct BootloaderCase
{
    const char* name;
    const char* recorded; // null: no record
    bool identified;
    fwup::DetectorType type;
    const char* afterwards; // record name after identification
};

class BootloaderTest : public IdentifierTest, public ::testing::WithParamInterface<BootloaderCase>
{
};

// A bootloader is not asked for its feature unlocks, so the model is looked up by serial number in
// the records. The requests end once the serial number is known, and the software version stays at
// its default.
TEST_P(BootloaderTest, ModelComesFromTheRecords)
{
    const BootloaderCase& c = GetParam();
    if (c.recorded)
        fwup::update_detector_serial_number_and_name(recordsPath(), kSerialText, "1", c.recorded);
    Script script;
    script.productType = fwup::zenthra::product_type(fwup::zenthra::Mode::Bootloader);
    DetectorIdentity identity;
    const qint64 start = clock;
    ASSERT_EQ(identify(script, identity), c.identified);

    // No initialisation wait, no feature unlocks, no software version.
    EXPECT_EQ(requestIds(), (std::vector<uint16_t>{20, 35, 56, 17}));
    // Far below the 2001 ms that an application detector is given to initialise, so that wait
    // cannot have taken place.
    EXPECT_LT(clock - start, 100);
    EXPECT_EQ(fwup::find_detector_name_by_serial_number(recordsPath(), kSerialText), c.afterwards);
    if (c.identified) {
        EXPECT_EQ(identity.detectorType, c.type);
        EXPECT_EQ(identity.detectorSoftwareVersion, Version());
        EXPECT_EQ(identity.serialNumber, kSerialText);
        EXPECT_EQ(identity.hardwareVersion, 7);
    } else {
        EXPECT_TRUE(
            messages.contains("Device that looks like an ZENTHRA is recorded as some other model"));
    }
}

// With no record the detector is presumed to be a Pro and stored under a speculative name. A name
// already on record, speculative or not, decides the model and stays as it is. An unknown name, or
// a known one in different case, is refused and must not be overwritten.
INSTANTIATE_TEST_SUITE_P(
    Identifier, BootloaderTest,
    ::testing::Values(
        BootloaderCase{"NoRecordPresumedPro", nullptr, true, fwup::ZENTHRAPRO,
                       "speculativeZenthraPro"},
        BootloaderCase{"RecordedPro", "zenthrapro", true, fwup::ZENTHRAPRO, "zenthrapro"},
        BootloaderCase{"RecordedSpeculativePro", "speculativeZenthraPro", true, fwup::ZENTHRAPRO,
                       "speculativeZenthraPro"},
        BootloaderCase{"RecordedMax", "zenthramax", true, fwup::ZENTHRAMAX, "zenthramax"},
        BootloaderCase{"RecordedSpeculativeMax", "speculativeZenthraMax", true, fwup::ZENTHRAMAX,
                       "speculativeZenthraMax"},
        BootloaderCase{"RecordedAsAnotherModel", "vantor", false, fwup::NONE, "vantor"},
        BootloaderCase{"RecordNameIsCaseSensitive", "ZenthraMax", false, fwup::NONE, "ZenthraMax"}),
    [](const ::testing::TestParamInfo<BootloaderCase>& info) {
        return std::string(info.param.name);
    });

TEST_F(IdentifierTest, SpeculativeRecordIsReadBackOnTheNextIdentification)
{
    Script script;
    script.productType = fwup::zenthra::product_type(fwup::zenthra::Mode::Bootloader);
    DetectorIdentity first;
    ASSERT_TRUE(identify(script, first));
    // Drops the first run's output, so the message checked below must come from reading the
    // speculative record back.
    messages.clear();
    DetectorIdentity second;
    ASSERT_TRUE(identify(script, second));
    EXPECT_TRUE(messages.contains("Identified a \"speculativeZenthraPro\""));
    EXPECT_EQ(second.detectorType, fwup::ZENTHRAPRO);
}

// Here 0x840 is a definite Max, while the record presumes a Pro for the same serial number. What
// the application reports outranks the presumption and replaces the name.
TEST_F(IdentifierTest, ApplicationIdentificationCorrectsASpeculativeRecord)
{
    fwup::update_detector_serial_number_and_name(recordsPath(), kSerialText, "1",
                                                 "speculativeZenthraPro");
    Script script;
    script.featureUnlocks = 0x840;
    DetectorIdentity identity;
    ASSERT_TRUE(identify(script, identity));
    EXPECT_EQ(fwup::find_detector_name_by_serial_number(recordsPath(), kSerialText), "zenthramax");
}

TEST_F(IdentifierTest, LocationWithoutConnectionIsRefused)
{
    ZenthraDetectorIdentifier identifier(
        recordsPath(), [this] { return clock; },
        [](const QString&, qorv::zimlet::ControlCentre&) {
            return std::shared_ptr<fwup::ZimletConnection>();
        });
    DetectorIdentity identity;
    EXPECT_FALSE(identifier.identifyDetector("HID::0x0000::0x0000::x", identity));
    EXPECT_TRUE(messages.contains(
        "Unable to esablish a ZIMLET connection using: \"HID::0x0000::0x0000::x\""));
    // A refused location must leave the identifier ready for its next call.
    EXPECT_EQ(identifier.state(), fwup::zenthra_identifier::IDLE);
}

TEST_F(IdentifierTest, StaleRequestsDoNotReachTheNextDetector)
{
    // A connection that never sends: whatever the identifier queued must not
    // be delivered to the detector identified next.
    struct DeafConnection final : fwup::ZimletConnection
    {
        explicit DeafConnection(qint64& c) : clock(c) {}
        // Takes nothing from the control centre, so requests pile up there. The clock still has to
        // move, or the identifier would not reach its time-outs and the first call would not
        // return.
        void poll() override { ++clock; }
        qint64& clock;
    };
    bool deaf = true;
    Script script;
    // One identifier serves both calls on purpose, since a new one would start with nothing
    // queued. The flag is captured by reference, so clearing it makes the next call connect to the
    // scripted detector.
    ZenthraDetectorIdentifier identifier(
        recordsPath(), [this] { return clock; },
        [&](const QString&,
            qorv::zimlet::ControlCentre& centre) -> std::shared_ptr<fwup::ZimletConnection> {
            if (deaf)
                return std::make_shared<DeafConnection>(clock);
            return std::make_shared<ScriptedDetector>(script, centre, clock, requests);
        });
    DetectorIdentity identity;
    EXPECT_FALSE(identifier.identifyDetector(kLocation, identity));
    deaf = false;
    ASSERT_TRUE(identifier.identifyDetector(kLocation, identity));
    // A leftover from the deaf connection would show up here as an additional 20 at the front.
    EXPECT_EQ(requestIds(), (std::vector<uint16_t>{20, 75, 35, 56, 17, 3}));
}

struct WaitCase
{
    const char* name;
    bool silent;     // the detector never answers
    bool identified; // expected result
    qint64 minMs;    // time the identification takes on the device's clock
    qint64 maxMs;
};

class IdentifierWaitTest : public IdentifierTest, public ::testing::WithParamInterface<WaitCase>
{
};

TEST_P(IdentifierWaitTest, WaitsOnTheDeviceInsteadOfSpinning)
{
    const WaitCase& c = GetParam();
    Script script;
    if (c.silent)
        script.silentTimes[control::ProductTypeCommand::ID] = -1;
    // With this log the clock stands still except in waitForInput(), so an identifier that polled
    // without waiting would be caught by the spin counter.
    WaitLog waits;
    DetectorIdentity identity;
    const qint64 start = clock;
    EXPECT_EQ(identify(script, identity, &waits), c.identified);

    EXPECT_FALSE(waits.spun) << "the loop spun without waiting on the device";
    for (int w : waits.waits)
        EXPECT_EQ(w, ZenthraDetectorIdentifier::IDLE_WAIT_MS);
    // The same time-outs as ever, and no more than a few polls per wait.
    EXPECT_GE(clock - start, c.minMs);
    EXPECT_LE(clock - start, c.maxMs);
    // Allows two polls per wait plus 20 for the passes that go on to the next request without
    // waiting.
    EXPECT_LE(waits.polls, 2 * static_cast<int>(waits.waits.size()) + 20);
    if (c.identified)
        EXPECT_EQ(identity.serialNumber, kSerialText);
    else
        EXPECT_EQ(requestsFor(control::ProductTypeCommand::ID).size(), 3u);
}

// For the answering detector the upper bound is 2001 + 6 * 4 + 10 = 2035 ms: the initialisation
// wait, then six requests at 3 ms latency plus one for the step, then some slack. The silent one
// may take 750 to 753 ms.
INSTANTIATE_TEST_SUITE_P(
    Identifier, IdentifierWaitTest,
    ::testing::Values(WaitCase{"AnsweringDetector", false, true, 2001, 2001 + 6 * 4 + 10},
                      WaitCase{"SilentDetector", true, false, 3 * 250, 3 * 250 + 3}),
    [](const ::testing::TestParamInfo<WaitCase>& info) { return std::string(info.param.name); });

// Each wait ends past the time-out with the answer waiting: the answer is
// taken, not timed out and asked for again.
TEST_F(IdentifierTest, AnswerWaitingAfterALongStallIsTaken)
{
    Script script;
    WaitLog waits;
    waits.stallMs = 2 * ZenthraDetectorIdentifier::RESPONSE_TIMEOUT_MS;
    // Keeps the test meaningful: a single wait must outlast the latency, so that answer and
    // time-out are both due when the identifier runs again.
    ASSERT_GT(waits.stallMs, script.latencyMs);
    DetectorIdentity identity;
    ASSERT_TRUE(identify(script, identity, &waits));
    EXPECT_EQ(requestIds(), (std::vector<uint16_t>{20, 75, 35, 56, 17, 3}));
    EXPECT_FALSE(messages.contains("timed out"));
    EXPECT_EQ(identity.serialNumber, kSerialText);
    EXPECT_EQ(identity.detectorSoftwareVersion, Version(2, 1, 12));
}

TEST_F(IdentifierTest, DeviceThatCannotBeOpenedFailsAtOnceAndSaysWhy)
{
    // A connection to a node this user may not open.
    struct ClosedConnection final : fwup::ZimletConnection
    {
        // Inside the parentheses the names mean the parameters, not the members they initialise.
        // The counter and clock are references into the test, while the error number is copied
        // when the connection is made.
        ClosedConnection(int& polls, qint64& clock, int error)
            : polls(polls), clock(clock), error(error)
        {}
        void poll() override
        {
            ++polls;
            ++clock;
        }
        std::optional<fwup::DeviceOpenFailure> openFailure() const override
        {
            return fwup::DeviceOpenFailure{"/dev/hidraw7", "Permission denied", error};
        }
        int& polls;
        qint64& clock;
        int error;
    };
    int polls = 0;
    bool closed = true;
    // The factory reads this through a reference, so assigning another value changes what the next
    // connection reports.
    int error = EACCES;
    Script script;
    ZenthraDetectorIdentifier identifier(
        recordsPath(), [this] { return clock; },
        [&](const QString&,
            qorv::zimlet::ControlCentre& centre) -> std::shared_ptr<fwup::ZimletConnection> {
            if (closed)
                return std::make_shared<ClosedConnection>(polls, clock, error);
            return std::make_shared<ScriptedDetector>(script, centre, clock, requests);
        });
    DetectorIdentity identity;
    const qint64 start = clock;
    EXPECT_FALSE(identifier.identifyDetector(kLocation, identity));
    EXPECT_EQ(polls, 0) << "nothing is exchanged with a device that is not open";
    EXPECT_EQ(clock, start) << "no retry cycle";
    const auto failure = identifier.lastOpenFailure();
    ASSERT_TRUE(failure.has_value());
    EXPECT_EQ(failure->path, "/dev/hidraw7");
    EXPECT_EQ(failure->reason, "Permission denied");
    EXPECT_EQ(failure->errorNumber, EACCES);

    // A node that vanished meanwhile is no detector that was refused.
    error = ENOENT;
    EXPECT_FALSE(identifier.identifyDetector(kLocation, identity));
    EXPECT_EQ(clock, start);
    EXPECT_FALSE(identifier.lastOpenFailure().has_value());

    // Once the node may be opened, identification goes on as ever and the
    // old failure no longer shows.
    closed = false;
    ASSERT_TRUE(identifier.identifyDetector(kLocation, identity));
    EXPECT_FALSE(identifier.lastOpenFailure().has_value());
    EXPECT_EQ(requestIds(), (std::vector<uint16_t>{20, 75, 35, 56, 17, 3}));
}

// What one identification did, as the detector and the log saw it.
struct Outcome
{
    bool identified = false;
    DetectorIdentity identity;
    // Relative to the start of the run, because the second run begins at a later clock value than
    // the first.
    std::vector<std::tuple<qint64, uint16_t, control::Mode>> requests; // time from the start
    QStringList messages;
    fwup::FailureCause failure;
};

struct JobCase
{
    const char* name;
    // Changes a default script. Each run applies it to a new one, so counts used up by the first
    // run are back for the second.
    std::function<void(Script&)> script;
    const char* record; // recorded name of the serial beforehand; null: none
};

class IdentificationJobTest : public IdentifierTest, public ::testing::WithParamInterface<JobCase>
{
protected:
    // The blocking call waits on the device a millisecond at a time; the job
    // is stepped as the event loop steps it, the time to its next step
    // passing in between.
    Outcome run(bool blocking)
    {
        // Each run gets its own records. With the fixture's directory the first run would leave a
        // record for the second to find, and the two would no longer start alike.
        QTemporaryDir records;
        if (GetParam().record)
            fwup::update_detector_serial_number_and_name(records.filePath("zenthra_index.json"),
                                                         kSerialText, "1", GetParam().record);
        Script script;
        GetParam().script(script);
        WaitLog waits;
        requests.clear();
        messages.clear();
        const qint64 start = clock;
        ZenthraDetectorIdentifier identifier(
            records.filePath("zenthra_index.json"), [this] { return clock; },
            [&](const QString&, qorv::zimlet::ControlCentre& centre) {
                return std::make_shared<ScriptedDetector>(script, centre, clock, requests, &waits);
            });
        Outcome result;
        if (blocking) {
            result.identified = identifier.identifyDetector(kLocation, result.identity);
            result.failure = identifier.lastFailure();
        } else {
            std::unique_ptr<fwup::IdentificationJob> job =
                identifier.startIdentification(kLocation);
            // The log is attached here too, so polls do not move the clock. Time passes solely by
            // what the job asks for between steps, which makes its request times comparable with
            // the blocking call to the millisecond.
            while (job->step() == fwup::IdentificationJob::Status::RUNNING)
                clock += job->nextStepInMs();
            // A step runs on the event loop, so it must return rather than wait for the device.
            EXPECT_EQ(waits.waits.size(), 0u) << "a step waited on the device";
            result.identified = job->status() == fwup::IdentificationJob::Status::IDENTIFIED;
            if (result.identified)
                result.identity = job->identity();
            result.failure = job->failure();
        }
        for (const Request& r : requests)
            result.requests.emplace_back(r.time - start, r.id, r.mode);
        result.messages = messages.lines();
        // The path differs with each temporary directory and says nothing about the
        // identification.
        result.identity.recordFilePath.clear();
        return result;
    }
};

TEST_P(IdentificationJobTest, SameFramesAtTheSameTimesAndTheSameAnswerAsTheBlockingCall)
{
    const Outcome blocking = run(true);
    const Outcome job = run(false);
    EXPECT_EQ(job.identified, blocking.identified);
    // Puts the fields that identification determines into one string, so a failed comparison
    // prints both identities in readable form.
    const auto text = [](const DetectorIdentity& i) {
        return QStringLiteral("%1 hw%2 sw%3 %4 %5")
            .arg(i.detectorType)
            .arg(i.hardwareVersion)
            .arg(i.detectorSoftwareVersion.toString(), i.serialNumber)
            .arg(i.userVerificationCode);
    };
    EXPECT_EQ(text(job.identity), text(blocking.identity));
    EXPECT_EQ(job.requests, blocking.requests);
    EXPECT_EQ(job.messages, blocking.messages);
    EXPECT_EQ(job.failure.kind, blocking.failure.kind);
    EXPECT_EQ(job.failure.sentence(), blocking.failure.sentence());
    // Two runs that did nothing would agree in everything above; this makes sure that frames were
    // exchanged.
    EXPECT_FALSE(blocking.requests.empty());
}

// Each case takes a different way through the states, including retries that stay within the limit
// of three, a detector that runs into it, and a refusal after the feature answer.
INSTANTIATE_TEST_SUITE_P(
    Identifier, IdentificationJobTest,
    ::testing::Values(
        JobCase{"Application", [](Script&) {}, nullptr},
        JobCase{"FeatureMismatchOrdersAReset", [](Script& s) { s.featureUnlocks = 0x820; },
                nullptr},
        JobCase{"BootloaderWithARecord",
                [](Script& s) {
                    s.productType = fwup::zenthra::product_type(fwup::zenthra::Mode::Bootloader);
                },
                "zenthramax"},
        JobCase{"LostAnswersAndAnErr",
                [](Script& s) {
                    s.silentTimes[control::HardwareVersionCommand::ID] = 2;
                    s.errTimes[control::SerialNumberCommand::ID] = 1;
                },
                nullptr},
        JobCase{"SilentDetector",
                [](Script& s) { s.silentTimes[control::ProductTypeCommand::ID] = -1; }, nullptr},
        JobCase{"UnsupportedModel", [](Script& s) { s.featureUnlocks = 0xC00; }, nullptr}),
    [](const ::testing::TestParamInfo<JobCase>& info) { return std::string(info.param.name); });

TEST_F(IdentifierTest, CancelledJobClosesTheDeviceAndSendsNothingMore)
{
    Script script;
    script.featureUnlocks = 0x820; // the answer orders a reset to the bootloader
    // Weak, so the test can see when the job lets go of the connection without keeping it open
    // itself.
    std::weak_ptr<fwup::ZimletConnection> connection;
    ZenthraDetectorIdentifier identifier(
        recordsPath(), [this] { return clock; },
        [&](const QString&, qorv::zimlet::ControlCentre& centre) {
            auto made = std::make_shared<ScriptedDetector>(script, centre, clock, requests);
            connection = made;
            return made;
        });
    auto job = identifier.startIdentification(kLocation);
    // Up to the feature answer, whose handler queues the reset order.
    while (requestsFor(control::FeatureUnlocksCommand::ID).empty())
        ASSERT_EQ(job->step(), fwup::IdentificationJob::Status::RUNNING);
    // Stepping stopped as soon as the feature request was received, with its answer 3 ms away.
    // Moving the clock by the latency makes that answer due.
    clock += script.latencyMs;
    // The temporary lock ends with this statement, but the job still holds the connection, so the
    // reference stays valid until the job is reset. The cast fits because the factory above makes
    // nothing else.
    auto& detector = static_cast<ScriptedDetector&>(*connection.lock());
    // Delivers the answer without draining the host's queue, as poll() would do first on the next
    // step. The reset order is thus queued but not sent at the moment of cancelling.
    detector.readAnswers();
    ASSERT_FALSE(connection.expired());
    // Destroying the job is what cancels it: the connection must go with it, the queued reset must
    // not be sent and no record may appear.
    job.reset();
    EXPECT_TRUE(connection.expired()) << "the device stays open";
    EXPECT_TRUE(requestsFor(control::SoftwareResetToBootloaderCommand::ID).empty());
    EXPECT_FALSE(QFile::exists(recordsPath()));

    // Another detector's identification gets nothing of it.
    requests.clear();
    DetectorIdentity identity;
    // A definite Pro needs no reset, so any reset in the list below would have to come from the
    // cancelled job. The factory holds the script by reference and copies it anew for this
    // connection.
    script.featureUnlocks = 0x420;
    ASSERT_TRUE(identifier.identifyDetector(kLocation, identity));
    EXPECT_EQ(requestIds(), (std::vector<uint16_t>{20, 75, 35, 56, 17, 3}));
}

TEST(IdentifierStateNames, TableAndOutOfRange)
{
    using namespace fwup::zenthra_identifier;
    EXPECT_STREQ(state_name(IDLE), "IDLE");
    EXPECT_STREQ(state_name(WORK_AROUND_FEATURE_DEFECT), "WORK_AROUND_FEATURE_DEFECT");
    EXPECT_STREQ(state_name(ISSUE_GET_SERIAL_NUMBER), "ISSUE_GET_SERIAL_NUMBER");
    EXPECT_STREQ(state_name(WAIT_INF_USER_VERIFICATION_CODE), "WAIT_INF_USER_VERIFICATION_CODE");
    EXPECT_STREQ(state_name(ERROR), "ERROR");
    // A number outside the table yields a placeholder text, so a caller can log any state value
    // without checking it first.
    EXPECT_STREQ(state_name(16), "?INVALID_STATE?");
}

} // namespace
