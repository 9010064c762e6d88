// Identification end to end: the real locators, connection and identifier in
// this process, the hidapi shim linked in, and the virtual-detector program as
// the detector. The identifier's clock runs four times faster than real time,
// so the 2001 ms initialisation wait and the 250 ms time-outs stay in effect
// but take a quarter of the time; it does not count the time the test process
// stood still, so a loaded machine causes no time-out.
#include "fwup/core/detector_lookup.h"
#include "fwup/hid/hid_detector_locator.h"
#include "fwup/zenthra/detector_records.h"
#include "fwup/zenthra/zenthra_detector_identifier.h"
#include "keys/zenthra_family.h"
#include "support/stall_tolerant_clock.h"
#include "tools/virtual-detector/testing/virtual_detector_fixture.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <ostream>

// Readable Qt strings in failure output.
inline void PrintTo(const QString& text, std::ostream* os)
{
    *os << '"' << text.toStdString() << '"';
}

using fwup::DetectorIdentity;
using fwup::Version;
using fwup::ZenthraDetectorIdentifier;
using vdet::TraceEntry;
using vdet::VirtualDetectorFixture;

namespace {

// Divides the identifier's times where they are checked against trace times, which run in real
// time: 2001 ms on the identifier's clock is 2001 / 4 = 500.25 ms in a trace. Differences between
// two readings of the scaled clock itself are compared undivided.
constexpr qint64 kClockScale = 4;
// The serial number that detector() fills in by default. Records are looked up by serial number,
// so tests that prepare or read a record use this same value.
const QString kSerial = QStringLiteral("0f1e2d3c4b5a69788796a5b4c3d2e1f0");

// Builds the configuration of one detector. The knobs are taken by value, so the caller's object
// stays as it is. The id replaces any "id" among the knobs, while the serial number is only filled
// in when the knobs have none, which lets a second detector bring its own.
QJsonObject detector(const QString& id, QJsonObject knobs)
{
    knobs.insert("id", id);
    if (!knobs.contains("serial"))
        knobs.insert("serial", kSerial);
    return knobs;
}

// gtest builds a new fixture for each test, so each starts with an empty directory, no record file
// and an identifier that has seen no detector yet. The helpers that read the trace look at
// detector "d1" only.
class VirtualIdentifyTest : public ::testing::Test
{
protected:
    // The locator and the connection run in this process, so without the shim they would look at
    // the machine's real HID devices. A fatal failure in SetUp keeps gtest from running the test
    // body.
    void SetUp() override { ASSERT_TRUE(VirtualDetectorFixture::shimActiveInProcess()); }

    // Must come before any call that looks for detectors. ASSERT_TRUE returns from this helper
    // only, so after a failed start the test body still goes on.
    void startWith(const QJsonArray& detectors)
    {
        ASSERT_TRUE(vd.start(QJsonObject{{"detectors", detectors}}))
            << vd.errorText().toStdString();
    }

    // Also called while the member identifier is being constructed, so it may use only members
    // declared before that one.
    QString records() const { return dir.filePath("zenthra_index.json"); }

    // Index 0 selects the product id of a detector running its application, index 1 that of one in
    // its bootloader. Each call makes a new locator, so a detector that has restarted in the other
    // mode shows up under the other index.
    QStringList locations(int productIndex) const
    {
        fwup::HidDetectorLocator locator(zenthra_family::vendor_id(),
                                         zenthra_family::discovery_product_ids()[productIndex]);
        return locator.getConnectedDetectors();
    }

    // Identifies the only detector found by the locator of productIndex.
    bool identifyOnly(int productIndex, DetectorIdentity& identity)
    {
        // The count is checked twice: EXPECT_EQ records a failure even where the caller expects
        // false, so a missing detector cannot pass for a refused one, and the return keeps first()
        // from being called on an empty list.
        const QStringList found = locations(productIndex);
        EXPECT_EQ(found.size(), 1) << found.join(' ').toStdString();
        if (found.size() != 1)
            return false;
        return identifier.identifyDetector(found.first(), identity);
    }

    // Repeats are kept, so the size of the result is the number of times the command was sent to
    // d1 since the detector program started.
    QList<TraceEntry> requests(const QString& command) const
    {
        QList<TraceEntry> result;
        for (const TraceEntry& e : vd.hostCommands("d1"))
            if (e.command == command)
                result.append(e);
        return result;
    }

    // The identifier's own requests in the order sent, login traffic left out.
    QStringList identifierRequests() const
    {
        // An entry joins command and verb, for example "ProductTypeCommand GET", the form used in
        // the expected lists. Retries appear as repeated entries.
        QStringList names;
        for (const TraceEntry& e : vd.hostCommands("d1"))
            if (!e.command.startsWith("UserLogin"))
                names.append(e.command + ' ' + e.verb);
        return names;
    }

    // The order of these members matters: identifier is initialised from records(), which needs
    // dir, and from clock. Destruction runs the other way, so the identifier goes before the
    // clock, the virtual detector and the directory it works with.
    QTemporaryDir dir;
    VirtualDetectorFixture vd;
    // With a scale of 4, a 250 ms time-out is over after about 62.5 ms of real time.
    uutest::StallTolerantClock clock{kClockScale, 10};
    ZenthraDetectorIdentifier identifier{records(), clock, nullptr};
};

// The order is part of the expectation. The mismatch cases insert the reset at index 2, right
// after the feature request, so a change at the head of this list must be matched there.
const QStringList kApplicationRequests = {
    "ProductTypeCommand GET",          "FeatureUnlocksCommand GET", "HardwareVersionCommand GET",
    "UserVerificationCodeCommand GET", "SerialNumberCommand GET",   "SoftwareVersionCommand GET"};
// A bootloader is asked for neither its feature unlocks nor its software version, which is why the
// tests expect a default Version() from it.
const QStringList kBootloaderRequests = {"ProductTypeCommand GET", "HardwareVersionCommand GET",
                                         "UserVerificationCodeCommand GET",
                                         "SerialNumberCommand GET"};

struct ModelCase
{
    const char* model;
    fwup::DetectorType type;
    // True where the detector is expected to be ordered into its bootloader during identification
    // and to be reported without a software version.
    bool mismatch;
};

class ApplicationModelTest : public VirtualIdentifyTest,
                             public ::testing::WithParamInterface<ModelCase>
{
};

TEST_P(ApplicationModelTest, IdentifiesModelVersionAndRecordsIt)
{
    const ModelCase& c = GetParam();
    // 3000000000 lies above the signed 32-bit limit of 2147483647 and below the unsigned one of
    // 4294967295, so the check further down fails if the code passes through a signed 32-bit
    // integer on its way. It is written as a double, the number type of JSON.
    startWith({detector("d1", {{"model", c.model},
                               {"softwareVersion", "3.4.5"},
                               {"hardwareVersion", 9},
                               {"userVerificationCode", 3000000000.0}})});
    DetectorIdentity identity;
    ASSERT_TRUE(identifyOnly(0, identity));

    EXPECT_EQ(identity.detectorType, c.type);
    EXPECT_EQ(identity.hardwareVersion, 9);
    EXPECT_EQ(identity.serialNumber, kSerial);
    EXPECT_EQ(identity.userVerificationCode, 3000000000u);
    // The detector is configured with 3.4.5 in every case, but on a mismatch the reset takes the
    // place of a complete identification and the version stays at its default.
    EXPECT_EQ(identity.detectorSoftwareVersion, c.mismatch ? Version() : Version(3, 4, 5));
    EXPECT_EQ(identity.recordFilePath, records());
    // Identification has the side effect of writing the record file. The name stored must be the
    // one belonging to the type just reported, because a later identification in the bootloader
    // depends on it.
    EXPECT_EQ(fwup::find_detector_name_by_serial_number(records(), kSerial),
              fwup::detector_name_for_detector_type(c.type));

    // The feature request waits the initialisation time after the product type answer.
    const QList<TraceEntry> trace = vd.trace();
    // Both start at -1, meaning not seen yet, and take only the first matching entry, so later
    // repeats do not move them. If no feature request is found, the difference below is negative
    // and the check fails.
    double productTypeAnswer = -1, featureRequest = -1;
    for (const TraceEntry& e : trace) {
        if (e.toHost() && e.command == "ProductTypeCommand" && productTypeAnswer < 0)
            productTypeAnswer = e.timeMs;
        if (e.fromHost() && e.command == "FeatureUnlocksCommand" && featureRequest < 0)
            featureRequest = e.timeMs;
    }
    // The bound is 2001 / 4 - 1 = 499.25 ms of real time; the 1 ms allows for rounding between the
    // two clocks.
    EXPECT_GE(featureRequest - productTypeAnswer, 2001.0 / kClockScale - 1);

    QStringList expected = kApplicationRequests;
    if (c.mismatch) {
        // Gives ProductType, FeatureUnlocks, the reset, then HardwareVersion and the rest: the
        // remaining values are still read after the reset has been ordered, so the reset cannot
        // have taken effect at once.
        expected.insert(2, "SoftwareResetToBootloaderCommand SET");
        // Closing the connection lets the ordered reset take effect: the
        // detector comes back in its bootloader, and is still known by its record.
        ASSERT_TRUE(vd.waitForTrace([](const QList<TraceEntry>& t) {
            for (const TraceEntry& e : t)
                if (e.isEvent() && e.command == "attach" && e.field("reason") == "restart")
                    return true;
            return false;
        }));
        // Waiting for the restart first is needed, as the detector would otherwise still be listed
        // under its application product id here.
        EXPECT_TRUE(locations(0).isEmpty());
        DetectorIdentity again;
        // A bootloader's model is taken from the record, so the right type here, in particular for
        // mismatch-max, shows that the first pass stored it.
        ASSERT_TRUE(identifyOnly(1, again));
        EXPECT_EQ(again.detectorType, c.type);
        EXPECT_EQ(again.detectorSoftwareVersion, Version());
    }
    QStringList sent = identifierRequests();
    // The trace also holds the requests of the second identification, so only the first 7 entries,
    // the 6 usual ones and the reset, are compared. Without a mismatch the whole list is compared,
    // and any extra request fails the test.
    if (c.mismatch)
        sent = sent.mid(0, expected.size());
    EXPECT_EQ(sent, expected);
}

INSTANTIATE_TEST_SUITE_P(Virtual, ApplicationModelTest,
                         ::testing::Values(ModelCase{"pro", fwup::ZENTHRAPRO, false},
                                           ModelCase{"max", fwup::ZENTHRAMAX, false},
                                           ModelCase{"engineering-pro", fwup::ZENTHRAPRO, false},
                                           ModelCase{"engineering-max", fwup::ZENTHRAMAX, false},
                                           ModelCase{"field-pro", fwup::ZENTHRAPRO, false},
                                           ModelCase{"field-max", fwup::ZENTHRAMAX, false},
                                           ModelCase{"mismatch-pro", fwup::ZENTHRAPRO, true},
                                           ModelCase{"mismatch-max", fwup::ZENTHRAMAX, true}),
                         [](const ::testing::TestParamInfo<ModelCase>& info) {
                             // gtest allows only letters, digits and underscores in the names of
                             // parameterised tests, so "engineering-pro" becomes
                             // "engineering_pro".
                             std::string name = info.param.model;
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

struct BootloaderCase
{
    const char* name;
    const char* recorded; // null: no record
    bool identified;
    fwup::DetectorType type;
    // The name expected in the record file once identification is over, whether it succeeded or
    // not.
    const char* afterwards;
};

class BootloaderRecordTest : public VirtualIdentifyTest,
                             public ::testing::WithParamInterface<BootloaderCase>
{
};

TEST_P(BootloaderRecordTest, ModelComesFromTheRecord)
{
    const BootloaderCase& c = GetParam();
    // The record has to be in place before identification starts. With a null name the file is
    // never created, which is the state of a detector not seen before.
    if (c.recorded)
        fwup::update_detector_serial_number_and_name(records(), kSerial, "1", c.recorded);
    // The configured model is "max" in each case, yet the NoRecord case expects ZENTHRAPRO: the
    // reported type follows the record, or the fallback when there is none, and not the model
    // configured here.
    startWith({detector("d1", {{"model", "max"}, {"mode", "bootloader"}, {"hardwareVersion", 4}})});
    DetectorIdentity identity;
    EXPECT_TRUE(locations(0).isEmpty());
    ASSERT_EQ(identifyOnly(1, identity), c.identified);

    // The same four requests are expected for all cases, including the refused one, since the
    // record can only be looked up once the serial number, the last answer, is known.
    EXPECT_EQ(identifierRequests(), kBootloaderRequests);
    EXPECT_EQ(fwup::find_detector_name_by_serial_number(records(), kSerial), c.afterwards);
    if (c.identified) {
        EXPECT_EQ(identity.detectorType, c.type);
        EXPECT_EQ(identity.detectorSoftwareVersion, Version());
        EXPECT_EQ(identity.hardwareVersion, 4);
        EXPECT_EQ(identity.serialNumber, kSerial);
    } else {
        // A refused identification must leave the type at NONE, so a caller cannot pick up a model
        // from it.
        EXPECT_EQ(identity.detectorType, fwup::NONE);
    }
}

// Without a record the detector is taken for a PRO and stored under a name that marks this as a
// guess. A fitting record is kept as it is. A record naming another model makes identification
// fail and must not be overwritten.
INSTANTIATE_TEST_SUITE_P(
    Virtual, BootloaderRecordTest,
    ::testing::Values(
        BootloaderCase{"NoRecord", nullptr, true, fwup::ZENTHRAPRO, "speculativeZenthraPro"},
        BootloaderCase{"RecordedMax", "zenthramax", true, fwup::ZENTHRAMAX, "zenthramax"},
        BootloaderCase{"RecordedAsAnotherModel", "rvn4100", false, fwup::NONE, "rvn4100"}),
    [](const ::testing::TestParamInfo<BootloaderCase>& info) {
        return std::string(info.param.name);
    });

// Product type 99 matches no known model. Identification must stop at that answer: nothing more is
// sent, and no record file comes into being for a detector that was not recognised.
TEST_F(VirtualIdentifyTest, UnknownProductTypeIsRefusedAfterOneRequest)
{
    startWith({detector("d1", {{"productType", 99}})});
    DetectorIdentity identity;
    EXPECT_FALSE(identifyOnly(0, identity));
    EXPECT_EQ(identifierRequests(), QStringList{"ProductTypeCommand GET"});
    EXPECT_FALSE(QFile::exists(records()));
}

TEST_F(VirtualIdentifyTest, SilentDetectorIsAskedThreeTimesThenGivenUp)
{
    startWith({detector("d1", {{"faults", QJsonArray{QJsonObject{{"command", "ProductTypeCommand"},
                                                                 {"action", "silent"}}}}})});
    DetectorIdentity identity;
    // Read from the clock the identifier uses, so the difference can be compared with
    // RESPONSE_TIMEOUT_MS without dividing by the scale: three time-outs are 3 * 250 = 750 ms
    // here, though less than 200 ms of real time.
    const qint64 start = clock();
    EXPECT_FALSE(identifyOnly(0, identity));
    const qint64 elapsed = clock() - start;
    EXPECT_EQ(identifierRequests(), (QStringList{"ProductTypeCommand GET", "ProductTypeCommand GET",
                                                 "ProductTypeCommand GET"}));
    // Exact spacing is the state-machine test's business; on the
    // identifier's clock the three time-outs have passed.
    EXPECT_GE(elapsed, 3 * ZenthraDetectorIdentifier::RESPONSE_TIMEOUT_MS);
}

// The fault is limited to one occurrence, so the first serial number request is answered with ERR
// and the second normally. The repeat must concern that request alone, without starting again from
// the product type.
TEST_F(VirtualIdentifyTest, ErrAnswerIsRetried)
{
    startWith({detector("d1", {{"mode", "bootloader"},
                               {"faults", QJsonArray{QJsonObject{{"command", "SerialNumberCommand"},
                                                                 {"action", "err"},
                                                                 {"times", 1}}}}})});
    DetectorIdentity identity;
    const qint64 start = clock();
    ASSERT_TRUE(identifyOnly(1, identity));
    const qint64 elapsed = clock() - start;
    EXPECT_EQ(identity.serialNumber, kSerial);
    // The ERR answer is ignored: the request is repeated once its time-out
    // has passed on the identifier's clock.
    EXPECT_EQ(requests("SerialNumberCommand").size(), 2);
    EXPECT_EQ(identifierRequests(),
              (QStringList{"ProductTypeCommand GET", "HardwareVersionCommand GET",
                           "UserVerificationCodeCommand GET", "SerialNumberCommand GET",
                           "SerialNumberCommand GET"}));
    // One full time-out, 250 ms on the identifier's clock, lies between the two requests. An
    // identifier that repeated the request as soon as ERR arrived would finish sooner and fail
    // here.
    EXPECT_GE(elapsed, ZenthraDetectorIdentifier::RESPONSE_TIMEOUT_MS);
    int errAnswers = 0;
    // Makes sure that the fault really took place and that the repeated request got a proper
    // answer; two requests alone could also come from a lost answer.
    for (const TraceEntry& e : vd.trace())
        if (e.toHost() && e.command == "SerialNumberCommand" && e.verb == "ERR")
            ++errAnswers;
    EXPECT_EQ(errAnswers, 1);
}

// Why an identification failed, from the detector's behaviour to the cause
// the identifier reports.
struct CauseCase
{
    const char* name;
    // Added to the configuration of d1 as they are; each case sets just the one behaviour that
    // makes identification fail.
    QJsonObject knobs;
    fwup::FailureCause::Kind kind;
    const char* command; // "": none
    int code;            // -1: none
    int attempts;        // 0: none
};

class IdentifyCauseTest : public VirtualIdentifyTest,
                          public ::testing::WithParamInterface<CauseCase>
{
};

TEST_P(IdentifyCauseTest, FailureSaysWhy)
{
    const CauseCase& c = GetParam();
    startWith({detector("d1", c.knobs)});
    DetectorIdentity identity;
    EXPECT_FALSE(identifyOnly(0, identity));
    // Describes the most recent identification by this identifier, so it is read after
    // identifyDetector has returned false.
    const fwup::FailureCause cause = identifier.lastFailure();
    EXPECT_EQ(cause.kind, c.kind) << fwup::FailureCause::kindName(cause.kind).toStdString() << ": "
                                  << cause.sentence().toStdString();
    EXPECT_EQ(cause.command, QString::fromLatin1(c.command));
    EXPECT_EQ(cause.code, c.code);
    EXPECT_EQ(cause.attempts, c.attempts);
    EXPECT_FALSE(cause.sentence().isEmpty());
    // The device path is checked only for the two kinds that concern the device node itself; for
    // the others the test makes no demand on it.
    if (c.kind == fwup::FailureCause::CANNOT_OPEN || c.kind == fwup::FailureCause::DISCONNECTED) {
        // The shim's node of detector d1.
        EXPECT_EQ(cause.path, "/dev/vhidraw-d1");
    }
}

// Builds a list holding a single fault. It sets no "times", unlike the fault in
// ErrAnswerIsRetried, and the cases using "err" and "silent" rely on it hitting all three
// attempts.
QJsonArray fault(const char* command, const char* action)
{
    return QJsonArray{QJsonObject{{"command", command}, {"action", action}}};
}

// The attempts tell the kinds apart: an ERR answer and silence are both retried and end with 3,
// but only ERR brings a code. A refused login, an unplugged detector and a failed open are not
// counted as attempts and give 0.
INSTANTIATE_TEST_SUITE_P(
    Virtual, IdentifyCauseTest,
    ::testing::Values(
        // Refused, the detector answers nothing else but ERR: the login is
        // the cause, not the requests that went unanswered after it.
        CauseCase{"LoginRefused",
                  {{"login", QJsonObject{{"reject", true}, {"required", true}}}},
                  fwup::FailureCause::LOGIN_REFUSED,
                  "ProductTypeCommand",
                  1,
                  0},
        CauseCase{"ErrAnswer",
                  {{"faults", fault("SerialNumberCommand", "err")}},
                  fwup::FailureCause::DEVICE_ERROR,
                  "SerialNumberCommand",
                  1,
                  3},
        CauseCase{"NoAnswer",
                  {{"faults", fault("HardwareVersionCommand", "silent")}},
                  fwup::FailureCause::NO_ANSWER,
                  "HardwareVersionCommand",
                  -1,
                  3},
        CauseCase{"Unplugged",
                  {{"faults", fault("UserVerificationCodeCommand", "unplug")}},
                  fwup::FailureCause::DISCONNECTED,
                  "UserVerificationCodeCommand",
                  -1,
                  0},
        CauseCase{
            "CannotOpen", {{"openError", "EACCES"}}, fwup::FailureCause::CANNOT_OPEN, "", -1, 0}),
    [](const ::testing::TestParamInfo<CauseCase>& info) { return std::string(info.param.name); });

struct RefusalCase
{
    const char* error;
    // The errno value that belongs to the name in error. The two must agree, since one configures
    // the shim and the other is what the identifier has to report.
    int errorNumber;
};

class RefusedOpenTest : public VirtualIdentifyTest,
                        public ::testing::WithParamInterface<RefusalCase>
{
};

TEST_P(RefusedOpenTest, FailsAtOnceWithTheReasonUntilTheDetectorMayBeOpened)
{
    const RefusalCase& c = GetParam();
    startWith({detector("d1", {{"openError", c.error}})});
    // Time as the identifier sees it, over every reading it takes.
    qint64 first = -1;
    qint64 last = -1;
    // Has its own clock function, which passes on the fixture's clock and notes the first and the
    // latest reading. first and last are captured by reference and therefore have to be declared
    // before this object.
    ZenthraDetectorIdentifier watched(
        records(),
        [&] {
            last = clock();
            if (first < 0)
                first = last;
            return last;
        },
        nullptr);
    // A detector that cannot be opened must still be listed; the refusal only comes when
    // identification tries to open it.
    const QStringList found = locations(0);
    ASSERT_EQ(found.size(), 1);
    DetectorIdentity identity;
    EXPECT_FALSE(watched.identifyDetector(found.first(), identity));
    // The time between the first and last reading stays below one time-out of 250 ms, so not even
    // a single wait for an answer took place.
    EXPECT_LT(last - first, ZenthraDetectorIdentifier::RESPONSE_TIMEOUT_MS)
        << "no waiting for answers that cannot come";
    EXPECT_TRUE(vd.hostCommands("d1").isEmpty());
    const auto failure = watched.lastOpenFailure();
    ASSERT_TRUE(failure.has_value());
    EXPECT_EQ(failure->path, "/dev/vhidraw-d1");
    EXPECT_EQ(failure->errorNumber, c.errorNumber);
    EXPECT_TRUE(failure->reason.contains("/dev/vhidraw-d1")) << failure->reason.toStdString();
    // The reason has to carry the system's own text for the error besides the path, so that
    // permission and busy errors can be told apart by a reader.
    EXPECT_TRUE(failure->reason.contains(QString::fromLocal8Bit(std::strerror(c.errorNumber))))
        << failure->reason.toStdString();

    // Access granted while plugged in: the next attempt identifies it.
    ASSERT_TRUE(vd.configure("d1", QJsonObject{{"openError", QJsonValue::Null}}));
    // Uses the same identifier and the location found earlier, without listing again. The success
    // must also clear the stored open failure, or a caller would see the old reason after a good
    // identification.
    ASSERT_TRUE(watched.identifyDetector(found.first(), identity));
    EXPECT_FALSE(watched.lastOpenFailure().has_value());
    EXPECT_EQ(identity.serialNumber, kSerial);
}

INSTANTIATE_TEST_SUITE_P(Virtual, RefusedOpenTest,
                         ::testing::Values(RefusalCase{"EACCES", EACCES},
                                           RefusalCase{"EBUSY", EBUSY}),
                         [](const ::testing::TestParamInfo<RefusalCase>& info) {
                             return std::string(info.param.error);
                         });

// One detector's side of a trace without the times: every frame each way,
// with its fields, and the events.
QStringList exchange(const QList<TraceEntry>& trace, const QString& id)
{
    QStringList lines;
    for (const TraceEntry& e : trace) {
        if (e.detector != id)
            continue;
        QStringList fields;
        for (auto it = e.fields.cbegin(); it != e.fields.cend(); ++it) {
            // The shim numbers its handles, and the detector its answers,
            // over the whole run.
            if (it.key() != "handle" && !(e.toHost() && it.key() == "seq"))
                fields << it.key() + '=' + it.value();
        }
        lines << QStringList{e.direction, e.mode, e.command, e.verb, fields.join(' ')}.join(' ');
    }
    return lines;
}

// Milliseconds from the product type answer to the feature request.
double initialisation_wait(const QList<TraceEntry>& trace, const QString& id)
{
    double answer = -1;
    for (const TraceEntry& e : trace) {
        if (e.detector != id)
            continue;
        if (e.toHost() && e.command == "ProductTypeCommand" && answer < 0)
            answer = e.timeMs;
        if (e.fromHost() && e.command == "FeatureUnlocksCommand" && answer >= 0)
            return e.timeMs - answer;
    }
    return -1;
}

// Two detectors identified side by side from the event loop: each sees the
// frames, in the order and with the waits, of its own lone identification
// by the blocking call.
TEST_F(VirtualIdentifyTest, SideBySideFromTheEventLoopEachDetectorSeesItsLoneIdentification)
{
    const QString otherSerial = QStringLiteral("00112233445566778899aabbccddeeff");
    startWith({detector("d1", {{"model", "pro"}, {"softwareVersion", "2.1.12"}}),
               detector("d2", {{"model", "max"}, {"serial", otherSerial}})});
    // The test relies on the order of this list: entry 0 has to be d1 and entry 1 d2, as the ids
    // below are made from the index.
    const QStringList found = locations(0);
    ASSERT_EQ(found.size(), 2);

    QMap<QString, DetectorIdentity> alone;
    QMap<QString, QStringList> loneExchange;
    for (int i = 0; i < 2; ++i) {
        const QString id = QStringLiteral("d%1").arg(i + 1);
        // Starts a new section of the trace, so the lone exchange of d2 does not contain what
        // happened while d1 was being identified.
        vd.mark();
        ASSERT_TRUE(identifier.identifyDetector(found.at(i), alone[id]));
        loneExchange[id] = exchange(vd.traceSinceMark(), id);
    }

    vd.mark();
    QList<fwup::ListedDetector> listed;
    for (const QString& location : found)
        listed.append({location, QString()});
    // The lookup wants shared ownership, but the identifier is a member of the fixture. The empty
    // deleter keeps the shared pointer from destroying it. The lookup is declared later, in the
    // test body, and so is gone before the fixture.
    fwup::DetectorLookup lookup(listed, {std::shared_ptr<fwup::DetectorIdentifier>(
                                            &identifier, [](fwup::DetectorIdentifier*) {})});
    // Connected before start(), so the signal cannot be missed. start() is expected to return
    // false, and the result is then awaited: wait() runs the event loop that the lookup needs to
    // make progress, for at most 20 seconds.
    QSignalSpy finished(&lookup, &fwup::DetectorLookup::finished);
    ASSERT_FALSE(lookup.start());
    ASSERT_TRUE(finished.wait(20000));
    ASSERT_EQ(lookup.found().size(), 2);
    const QList<TraceEntry> together = vd.traceSinceMark();
    for (int i = 0; i < 2; ++i) {
        const QString id = QStringLiteral("d%1").arg(i + 1);
        SCOPED_TRACE(id.toStdString());
        const DetectorIdentity& identity = lookup.found().at(i).identity;
        EXPECT_EQ(lookup.found().at(i).location, found.at(i));
        EXPECT_EQ(identity.serialNumber, alone[id].serialNumber);
        EXPECT_EQ(identity.detectorType, alone[id].detectorType);
        EXPECT_EQ(identity.detectorSoftwareVersion, alone[id].detectorSoftwareVersion);
        // Compares every frame and event of this detector, in order, with its lone run. Times are
        // left out of these lines, so the wait before the feature request is checked separately
        // below.
        EXPECT_EQ(exchange(together, id), loneExchange[id]);
        EXPECT_GE(initialisation_wait(together, id), 2001.0 / kClockScale - 1);
    }
    // Side by side: the second detector was asked before the first was done.
    double firstDone = -1, secondAsked = -1;
    for (const TraceEntry& e : together) {
        if (e.detector == "d1" && e.toHost() && e.command == "SoftwareVersionCommand")
            firstDone = e.timeMs;
        if (e.detector == "d2" && e.fromHost() && e.command == "ProductTypeCommand" &&
            secondAsked < 0)
            secondAsked = e.timeMs;
    }
    EXPECT_LT(secondAsked, firstDone);
}

// detector-tool, run as a separate program with the shim preloaded.
class DetectorToolTest : public ::testing::Test
{
protected:
    struct Result
    {
        // Stays at -1 when the program did not finish in time, and is set to -1 again when it
        // crashed, so neither can be mistaken for a normal exit code.
        int exitCode = -1;
        QByteArray out;
        QByteArray err;
    };

    // The virtual detector has to be running before this is called if the tool is to see it,
    // because the shim reaches the tool only through the preload environment. UU_BUILD_DIR must
    // name the build directory that holds the tool.
    Result run(const QStringList& arguments)
    {
        QProcess process;
        process.setProcessEnvironment(vd.isRunning() ? vd.preloadEnvironment()
                                                     : QProcessEnvironment::systemEnvironment());
        process.start(qEnvironmentVariable("UU_BUILD_DIR") + "/tools/detector-tool/detector-tool",
                      arguments);
        Result result;
        if (!process.waitForFinished(30000)) {
            // After killing the program it is waited for once more, so that the QProcess object is
            // not destroyed while its process is still running.
            process.kill();
            process.waitForFinished();
            return result;
        }
        result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
        result.out = process.readAllStandardOutput();
        result.err = process.readAllStandardError();
        return result;
    }

    QTemporaryDir dir;
    VirtualDetectorFixture vd;
};

TEST_F(DetectorToolTest, ListAndIdentifyEveryDetector)
{
    // d1 sets no serial number and gets kSerial, so d2 needs one of its own; with the same serial
    // number both would share one record. The knobs left out, such as the hardware version of d2,
    // come out as the virtual detector's defaults.
    ASSERT_TRUE(vd.start(QJsonObject{
        {"detectors", QJsonArray{detector("d1", {{"model", "max"},
                                                 {"softwareVersion", "1.2.3"},
                                                 {"hardwareVersion", 2}}),
                                 detector("d2", {{"mode", "bootloader"},
                                                 {"serial", "00000000000000000000000000000002"},
                                                 {"userVerificationCode", 42}})}}}))
        << vd.errorText().toStdString();

    // One line per detector: its location, a tab and its mode, application first.
    const Result list = run({"list"});
    EXPECT_EQ(list.exitCode, 0);
    QStringList lines;
    const QStringList modes{"application", "bootloader (an earlier update did not finish)"};
    for (const QString& line : QString::fromUtf8(list.out).split('\n', Qt::SkipEmptyParts)) {
        const QStringList fields = line.split('\t');
        ASSERT_EQ(fields.size(), 2) << list.out.constData();
        // lines.size() is the number of lines handled so far and so the index of the expected
        // mode. A third line would be compared with the empty string that value() returns beyond
        // the end, and fail.
        EXPECT_EQ(fields[1], modes.value(lines.size())) << list.out.constData();
        lines.append(fields[0]);
    }
    ASSERT_EQ(lines.size(), 2) << list.out.constData();
    for (int i = 0; i < 2; ++i) {
        // The ids are printed as four hexadecimal digits with leading zeros, so an id of 0x12
        // would read 0x0012. The index serves as product index too: the application's id comes
        // first, then the bootloader's.
        EXPECT_TRUE(lines[i].startsWith(
            QString("HID::0x%1::0x%2::")
                .arg(zenthra_family::vendor_id(), 4, 16, QChar('0'))
                .arg(zenthra_family::discovery_product_ids()[i], 4, 16, QChar('0'))));
    }
    const QJsonArray listed =
        QJsonDocument::fromJson(run({"list", "--json"}).out).object().value("detectors").toArray();
    ASSERT_EQ(listed.size(), 2);
    EXPECT_EQ(listed[0].toObject().value("mode"), "application");
    EXPECT_EQ(listed[1].toObject().value("mode"), "bootloader");

    // The data directory keeps the record file inside the temporary directory instead of the
    // user's own data.
    const Result json = run({"identify", "--json", "--data-dir", dir.path()});
    EXPECT_EQ(json.exitCode, 0) << json.err.constData();
    const QJsonObject result = QJsonDocument::fromJson(json.out).object();
    EXPECT_EQ(result.value("status"), "ok") << json.out.constData();
    const QJsonArray objects = result.value("detectors").toArray();
    ASSERT_EQ(objects.size(), 2) << json.out.constData();
    const QJsonObject max = objects[0].toObject();
    // The whole object is compared, so a key added to or missing from the tool's output fails the
    // test. The verification code is not among the knobs of d1 and is the virtual detector's
    // default.
    EXPECT_EQ(max, (QJsonObject{{"location", lines[0]},
                                {"status", "ok"},
                                {"model", "ZENTHRA MAX"},
                                {"hardware_version", 2},
                                {"serial_number", kSerial},
                                {"user_verification_code", 12345678},
                                {"software_version", "1.2.3"},
                                {"mode", "application"}}));
    // Without a record, the bootloader is reported as a PRO and its unknown version as 0.0.0. The
    // user sees the plain model name; that it was assumed is visible only in the record checked
    // next.
    const QJsonObject boot = objects[1].toObject();
    EXPECT_EQ(boot.value("model"), "ZENTHRA PRO");
    EXPECT_EQ(boot.value("user_verification_code"), 42);
    EXPECT_EQ(boot.value("software_version"), "0.0.0");
    EXPECT_EQ(boot.value("mode"), "bootloader");
    EXPECT_EQ(fwup::find_detector_name_by_serial_number(dir.filePath("zenthra_index.json"),
                                                        "00000000000000000000000000000002"),
              "speculativeZenthraPro");

    // Naming a location limits the run to that detector. The run before has left a record for it,
    // so this also shows that the speculative name is read back as ZENTHRA PRO. The text is
    // compared byte for byte, including the order of the lines.
    const Result one = run({"identify", "--data-dir", dir.path(), lines[1]});
    EXPECT_EQ(one.exitCode, 0);
    EXPECT_EQ(one.out, QByteArray("location: " + lines[1].toUtf8() +
                                  "\nmode: bootloader (an earlier update did not finish)"
                                  "\nmodel: ZENTHRA PRO\nhardware_version: 1\n"
                                  "serial_number: 00000000000000000000000000000002\n"
                                  "user_verification_code: 42\nsoftware_version: 0.0.0\n"));
}

TEST_F(DetectorToolTest, DetectorThatCannotBeOpenedGetsOneLineWithCauseAndFix)
{
    struct Case
    {
        const char* error;
        // The system's error text is put in through strerror rather than written out, as its
        // wording depends on the platform. The advice after the semicolon differs: missing
        // permission points to the udev rule, a busy device to the other program.
        QByteArray line;
    } const cases[] = {
        {"EACCES", "detector-tool identify: cannot open the detector at /dev/vhidraw-d1: " +
                       QByteArray(std::strerror(EACCES)) +
                       "; install the update-utility udev rule and re-plug the detector\n"},
        {"EBUSY", "detector-tool identify: cannot open the detector at /dev/vhidraw-d1: " +
                      QByteArray(std::strerror(EBUSY)) +
                      "; close the program that is using it, or re-plug the detector\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error);
        ASSERT_TRUE(vd.start(
            QJsonObject{{"detectors", QJsonArray{detector("d1", {{"openError", c.error}})}}}))
            << vd.errorText().toStdString();
        const Result result = run({"identify", "--data-dir", dir.path()});
        EXPECT_EQ(result.exitCode, 1);
        // The tool's own word is that one line; component diagnostics are
        // another matter.
        EXPECT_TRUE(result.err.endsWith(c.line)) << result.err.constData();
        // The line has to be the last on stderr, and the name of the tool may occur just once, so
        // a second message of its own would be noticed while output from other components before
        // it is accepted.
        EXPECT_EQ(result.err.count("detector-tool"), 1) << result.err.constData();
        EXPECT_FALSE(result.err.contains("retry")) << result.err.constData();
        EXPECT_TRUE(result.out.isEmpty());
        // Ends this round's virtual detector, so the next case starts a new one with its own open
        // error.
        vd.stop();
    }
}

} // namespace
