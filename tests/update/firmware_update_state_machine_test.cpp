// The update state machine driven through fake components in the registries.
#include "fwup/update/firmware_update_state_machine.h"

#include "support/fake_components.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QVariant>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <ostream>

using fwup::FirmwareUpdateStateMachine;
using fwup::Version;
using SM = FirmwareUpdateStateMachine;

// Readable failure output for Qt strings.
inline void PrintTo(const QString& text, std::ostream* os)
{
    *os << '"' << text.toStdString() << '"';
}

namespace {

// Every state signal as one line, in emission order.
class Recorder
{
public:
    // The machine is the context object of the four connections, so they end with the machine and
    // not with the recorder, while each lambda holds a bare pointer to the recorder. After a
    // recorder is destroyed, its machine must not emit a state signal any more.
    explicit Recorder(SM& machine)
    {
        QObject::connect(&machine, &SM::stateStepOk, &machine,
                         [this](uint s) { events << QStringLiteral("ok %1").arg(s); });
        QObject::connect(&machine, &SM::stateStepError, &machine,
                         [this](uint s) { events << QStringLiteral("error %1").arg(s); });
        // The message is put in quotes so that an empty one still shows: entering state 3 without
        // a message is recorded as entered 3 ''.
        QObject::connect(&machine, &SM::stateEntered, &machine, [this](uint s, const QString& m) {
            events << QStringLiteral("entered %1 '%2'").arg(s).arg(m);
        });
        // The enumerator goes through arg() as its number, so a change to INSTALLING_FIRMWARE is
        // recorded as "changed 8".
        QObject::connect(&machine, &SM::stateChanged, &machine,
                         [this](SM::State s) { events << QStringLiteral("changed %1").arg(s); });
    }
    // Hands over what was recorded since the last call and starts again from nothing. Tests call
    // it once to drop the events of the run-up and then again to compare only what the step under
    // test emitted.
    QStringList take()
    {
        QStringList out = events;
        events.clear();
        return out;
    }
    // Public so that a test can look at single events without clearing them, where the full text
    // of a message is not known beforehand.
    QStringList events;
};

// The three events of a successful transition in the order the machine must emit them: the step
// out of the old state, the entry with an empty message, then the change. okStep(0, 1) gives "ok
// 0", "entered 1 ''", "changed 1". Comparing the whole list also catches additional or swapped
// signals.
QStringList okStep(uint from, uint to)
{
    return {QStringLiteral("ok %1").arg(from), QStringLiteral("entered %1 ''").arg(to),
            QStringLiteral("changed %1").arg(to)};
}

// The events of a transition into FAILED, whose number is 10. The error names the state that was
// left, and the reason travels as the message of the entered state: leaving state 1 with "System
// Error" gives "error 1", "entered 10 'System Error'", "changed 10".
QStringList errorStep(uint from, const QString& reason)
{
    return {QStringLiteral("error %1").arg(from), QStringLiteral("entered 10 '%1'").arg(reason),
            QStringLiteral("changed 10")};
}

// Restores TMPDIR when a test changes where temporary files go.
class TmpDirOverride
{
public:
    // The old value is read in the initialisers, before the body overwrites it. On Unix Qt takes
    // its temporary directory from TMPDIR, so the override has to exist before the code under test
    // creates its files.
    explicit TmpDirOverride(const QString& dir)
        : m_had(qEnvironmentVariableIsSet("TMPDIR")), m_old(qgetenv("TMPDIR"))
    {
        qputenv("TMPDIR", dir.toLocal8Bit());
    }
    // A variable that was not set before is removed again instead of being left empty, so later
    // tests in the same process find the environment as it was.
    ~TmpDirOverride()
    {
        if (m_had)
            qputenv("TMPDIR", m_old);
        else
            qunsetenv("TMPDIR");
    }

private:
    // Needed beside m_old because qgetenv returns an empty array both for a variable that is unset
    // and for one that is set to nothing.
    bool m_had;
    QByteArray m_old;
};

// Fixture with a machine over the standard fakes. Its members are public because the case tables
// hold lambdas that take a StateMachineTest& and drive rig, catalog and machine through it;
// protected members could not be reached that way from the test classes derived from it.
class StateMachineTest : public ::testing::Test
{
public:
    // Also called by tests themselves, after TearDown, to give each row of a case table new fakes
    // and a new machine. The catalog is not renewed here, so a test whose rows need an empty one
    // assigns a new catalog before calling this.
    void SetUp() override
    {
        // The registries are global and outlast a single test. A component left in one of them
        // would be asked alongside the rig's own and change counts and order.
        fwup::clear_all_registries();
        rig = fake::Rig::standard();
        machine = std::make_unique<SM>(catalog);
        recorder = std::make_unique<Recorder>(*machine);
    }
    // Takes things down in the reverse order of SetUp, the machine before the registries it works
    // with. The resets do nothing on a null pointer, so a test may already have destroyed the
    // recorder or the machine itself.
    void TearDown() override
    {
        recorder.reset();
        machine.reset();
        fwup::clear_all_registries();
    }

    // Catalogued firmware for the rig's detector (Zenthra Pro, hardware 2).
    void catalogue(Version detector, Version pod = {}, const QString& path = QString())
    {
        // Without a path the entry is named after its detector version alone. Entries that differ
        // only in the pod version, or not at all, need explicit paths if a test is to tell which
        // of them was chosen.
        catalog.entries.append(fake::firmware(
            fwup::ZENTHRAPRO, 2, detector, pod,
            path.isEmpty() ? QStringLiteral("/catalog/%1").arg(detector.toString()) : path));
        // Selecting a catalogued entry reads its container again through the parser. The fake
        // parser therefore has to know the entries, or the selection would end in FAILED instead
        // of EXTRACTING_FIRMWARE.
        fake::files_hold_catalogued(*rig.parser, catalog);
    }

    // Initiate, find the detector, finish the remote search.
    void reachSelection()
    {
        // Needs something to select beforehand, a catalogued entry for the detector or an offer
        // from the server; with neither, the finished search leads to NO_UPDATES_AVAILABLE and the
        // last assertion fails. A failed ASSERT leaves only this helper, and the calling test runs
        // on.
        machine->initiateUpdateProcess();
        machine->poll();
        ASSERT_EQ(machine->state(), SM::SEARCHING_FOR_UPDATES);
        rig.remote->finishSearch();
        ASSERT_EQ(machine->state(), SM::AWAIT_FIRMWARE_SELECTION);
        // Drops the events of the way here, so the caller's next take() starts with the selection.
        recorder->take();
    }

    // Offers `detector` from the server with a downloadable container that the
    // parser turns into catalogued firmware for the detector.
    void offerDownload(Version detector, Version pod = {}, int size = 1234)
    {
        // The size is only what the server announces and shows up as downloadSize; it need not
        // match the content, which is 9 bytes here against the default of 1234. The parser's image
        // is for hardware 2 like the detector, since an image for other hardware would leave the
        // catalog without a match after the download.
        rig.remote->setOffer(detector, pod, size, QByteArray("CONTAINER"));
        rig.parser->images = {fake::firmware(fwup::ZENTHRAPRO, 2, detector, pod)};
    }

    fake::Rig rig;
    fake::Catalog catalog;
    // Declared after the catalog it is built on, so that members destroyed in reverse order take
    // the machine away first.
    std::unique_ptr<SM> machine;
    std::unique_ptr<Recorder> recorder;
};

TEST(StateMachineNames, TableAndOutOfRange)
{
    const struct
    {
        // The numbers are written out instead of using the enumerators, so a renumbered enum fails
        // here. Recorder prints these numbers and errorStep relies on 10 for FAILED. The last two
        // rows lie outside the range: 12 is the first value after the last state, and 0xFFFFFFFF
        // is what -1 becomes as an unsigned 32-bit number.
        uint state;
        const char* name;
        const char* code;
    } rows[] = {
        {0, "Idle", "IDLE"},
        {1, "Searching For Detector", "SEARCHING_FOR_DETECTOR"},
        {2, "Multiple Detectors Found", "MULTIPLE_DETECTORS_FOUND"},
        {3, "Searching For Updates", "SEARCHING_FOR_UPDATES"},
        {4, "No Updates Available", "NO_UPDATES_AVAILABLE"},
        {5, "Awaiting Firmware Selection", "AWAIT_FIRMWARE_SELECTION"},
        {6, "Downloading Firmware", "DOWNLOADING_FIRMWARE"},
        {7, "Extracting Firmware", "EXTRACTING_FIRMWARE"},
        {8, "Installing Firmware", "INSTALLING_FIRMWARE"},
        {9, "Succeeded", "SUCCEEDED"},
        {10, "Failed", "FAILED"},
        {11, "Identifying Detector", "IDENTIFYING_DETECTOR"},
        {12, "Invalid Firmware Update State", "?INVALID_STATE?"},
        {0xFFFFFFFFu, "Invalid Firmware Update State", "?INVALID_STATE?"},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(SM::stateName(row.state), QLatin1String(row.name)) << row.state;
        EXPECT_EQ(SM::stateCode(row.state), QLatin1String(row.code)) << row.state;
    }
}

TEST(StateMachineMetaTypes, AvailableFirmwareTravelsInVariantsByItsName)
{
    // Looked up by name first, because qMetaTypeId below may register the type itself. At this
    // point the name has to be registered already; otherwise the lookup returns UnknownType.
    const int id = QMetaType::type("fwup::FirmwareUpdateStateMachine::AvailableFirmware");
    ASSERT_NE(id, QMetaType::UnknownType);
    // Both ways must lead to one id. If the name had been registered for something else, a value
    // stored under it could not be read back as AvailableFirmware.
    EXPECT_EQ(id, qMetaTypeId<SM::AvailableFirmware>());

    SM::AvailableFirmware firmware{Version(1, 3, 0), Version(0, 2, 0), true, 4096};
    const QVariant variant = QVariant::fromValue(firmware);
    ASSERT_TRUE(variant.canConvert<SM::AvailableFirmware>());
    EXPECT_EQ(variant.value<SM::AvailableFirmware>(), firmware);
    // The counterpart to the check above: a variant holding plain text must not pass as firmware.
    EXPECT_FALSE(QVariant(QStringLiteral("text")).canConvert<SM::AvailableFirmware>());
}

TEST_F(StateMachineTest, StartsIdleAndInitiateEntersSearching)
{
    EXPECT_EQ(machine->state(), SM::IDLE);
    QSignalSpy changed(machine.get(), &SM::stateChanged);
    // An invalid spy records nothing, and the count below would then look like a missing signal.
    ASSERT_TRUE(changed.isValid());

    machine->initiateUpdateProcess();
    EXPECT_EQ(recorder->take(), okStep(SM::IDLE, SM::SEARCHING_FOR_DETECTOR));
    ASSERT_EQ(changed.count(), 1);
    // The spy keeps arguments as variants, so reading the state back also needs the enum to be
    // known to Qt's meta-type system.
    EXPECT_EQ(changed.at(0).at(0).value<SM::State>(), SM::SEARCHING_FOR_DETECTOR);

    // Entering the current state again emits nothing.
    machine->initiateUpdateProcess();
    EXPECT_TRUE(recorder->take().isEmpty());
}

// Three of the states below accept a new start: several detectors, no updates and failed. The
// others, SUCCEEDED among them, must ignore the call without a signal. A finished update is left
// through abortUpdateProcess instead, as the abort test shows.
TEST_F(StateMachineTest, InitiateIsAcceptedOnlyFromRestingStates)
{
    // Each case brings the machine into one state; initiate must then lead
    // to SEARCHING_FOR_DETECTOR or do nothing at all.
    struct Case
    {
        const char* name;
        SM::State reached;
        bool accepted;
        // Gets the fixture as an argument and reads its members when called, after the loop has
        // renewed the rig and the machine for the row.
        std::function<void(StateMachineTest&)> drive;
    };
    const Case cases[] = {
        {"multiple", SM::MULTIPLE_DETECTORS_FOUND, true,
         [](StateMachineTest& t) {
             t.rig.locator->locations << QStringLiteral("loc-2");
             t.rig.identifier->detectors.insert(QStringLiteral("loc-2"),
                                                fake::identity(fwup::ZENTHRAPRO, 2, {1, 0, 0}));
             t.machine->initiateUpdateProcess();
             t.machine->poll();
         }},
        {"no updates", SM::NO_UPDATES_AVAILABLE, true,
         [](StateMachineTest& t) {
             // Nothing is offered or catalogued in this row, so the end of the remote search
             // leaves an empty list and the machine in NO_UPDATES_AVAILABLE.
             t.machine->initiateUpdateProcess();
             t.machine->poll();
             t.rig.remote->finishSearch();
         }},
        {"failed", SM::FAILED, true,
         [](StateMachineTest& t) {
             // The poll fails on the empty registry. It is still empty when the loop initiates
             // again, which is accepted all the same: starting only changes the state, and the
             // next poll is what looks at the registries.
             fwup::global_detector_locator_registry().clear();
             t.machine->initiateUpdateProcess();
             t.machine->poll();
         }},
        {"searching for updates", SM::SEARCHING_FOR_UPDATES, false,
         [](StateMachineTest& t) {
             t.machine->initiateUpdateProcess();
             t.machine->poll();
         }},
        {"awaiting selection", SM::AWAIT_FIRMWARE_SELECTION, false,
         [](StateMachineTest& t) {
             t.catalogue({1, 1, 0});
             t.reachSelection();
         }},
        {"extracting", SM::EXTRACTING_FIRMWARE, false,
         [](StateMachineTest& t) {
             // Catalogued firmware needs no download, so the selection goes straight to
             // EXTRACTING_FIRMWARE and rests there until a poll does the extraction.
             t.catalogue({1, 1, 0});
             t.reachSelection();
             t.machine->selectLatestFirmwareToUpgrade();
         }},
        {"downloading", SM::DOWNLOADING_FIRMWARE, false,
         [](StateMachineTest& t) {
             // The catalog is empty in this row, so the offered version can only come from the
             // server and the selection starts a download.
             t.offerDownload({1, 1, 0});
             t.reachSelection();
             t.machine->selectLatestFirmwareToUpgrade();
         }},
        {"installing", SM::INSTALLING_FIRMWARE, false,
         [](StateMachineTest& t) {
             t.catalogue({1, 1, 0});
             t.reachSelection();
             t.machine->selectLatestFirmwareToUpgrade();
             t.machine->poll();
         }},
        {"succeeded", SM::SUCCEEDED, false,
         [](StateMachineTest& t) {
             t.catalogue({1, 1, 0});
             t.reachSelection();
             t.machine->selectLatestFirmwareToUpgrade();
             t.machine->poll();
             t.rig.updater->complete(true);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The test framework calls these two once per test, so the loop calls them for each row.
        // The new catalog comes in between, because SetUp builds the machine over whatever the
        // catalog holds.
        TearDown();
        catalog = fake::Catalog();
        SetUp();
        c.drive(*this);
        ASSERT_EQ(machine->state(), c.reached);
        recorder->take();
        machine->initiateUpdateProcess();
        if (c.accepted) {
            EXPECT_EQ(machine->state(), SM::SEARCHING_FOR_DETECTOR);
            EXPECT_EQ(recorder->take(), okStep(c.reached, SM::SEARCHING_FOR_DETECTOR));
        } else {
            EXPECT_EQ(machine->state(), c.reached);
            EXPECT_TRUE(recorder->take().isEmpty());
        }
    }
}

// The poll in IDLE must not even list the devices, which the locator's call count shows; the
// unchanged state alone would not.
TEST_F(StateMachineTest, PollOutsideSearchAndExtractionDoesNothing)
{
    machine->poll();
    EXPECT_EQ(machine->state(), SM::IDLE);
    EXPECT_EQ(rig.locator->calls, 0);
}

// A missing kind of component is found before any device is listed. In the second round the
// locator is still registered, yet its call count stays 0.
TEST_F(StateMachineTest, EmptyLocatorOrIdentifierRegistryIsSystemError)
{
    for (bool emptyLocators : {true, false}) {
        SCOPED_TRACE(emptyLocators ? "no locators" : "no identifiers");
        TearDown();
        SetUp();
        if (emptyLocators)
            fwup::global_detector_locator_registry().clear();
        else
            fwup::global_detector_identifier_registry().clear();
        machine->initiateUpdateProcess();
        recorder->take();
        machine->poll();
        EXPECT_EQ(machine->state(), SM::FAILED);
        EXPECT_EQ(recorder->take(),
                  errorStep(SM::SEARCHING_FOR_DETECTOR, QStringLiteral("System Error")));
        EXPECT_EQ(rig.locator->calls, 0);
    }
}

TEST_F(StateMachineTest, NoDetectorKeepsSearchingUntilOneIsConnected)
{
    rig.locator->locations.clear();
    machine->initiateUpdateProcess();
    recorder->take();
    machine->poll();
    machine->poll();
    EXPECT_EQ(machine->state(), SM::SEARCHING_FOR_DETECTOR);
    EXPECT_TRUE(recorder->take().isEmpty());

    // A location no identifier accepts is not a detector either.
    rig.locator->locations = QStringList{QStringLiteral("other")};
    machine->poll();
    EXPECT_EQ(machine->state(), SM::SEARCHING_FOR_DETECTOR);

    // The location nobody accepts is still listed beside the real one. It must not count as a
    // second detector, or the machine would go to MULTIPLE_DETECTORS_FOUND.
    rig.locator->locations = QStringList{QStringLiteral("other"), QStringLiteral("loc-1")};
    machine->poll();
    EXPECT_EQ(machine->state(), SM::SEARCHING_FOR_UPDATES);
    EXPECT_EQ(recorder->take(), okStep(SM::SEARCHING_FOR_DETECTOR, SM::SEARCHING_FOR_UPDATES));
    EXPECT_EQ(machine->detectorLocation(), QStringLiteral("loc-1"));
    EXPECT_EQ(machine->detectorIdentity().serialNumber, QStringLiteral("SN-0001"));
    // The poll that identifies the detector also starts the remote search; no further poll is
    // needed for it.
    EXPECT_EQ(rig.remote->searchesStarted, 1);
}

TEST_F(StateMachineTest, DetectorThatCannotBeOpenedIsReportedUntilItOpensOrLeaves)
{
    const fwup::DeviceOpenFailure denied{"/dev/hidraw3", "Permission denied", 13};
    rig.identifier->unopenable.insert(QStringLiteral("loc-1"), denied);
    QSignalSpy changes(machine.get(), &SM::detectorInaccessibleChanged);
    machine->initiateUpdateProcess();
    recorder->take();
    machine->poll();
    // The second poll meets the same failure and must not announce it again, so the spy below
    // still holds one entry.
    machine->poll();
    EXPECT_EQ(machine->state(), SM::SEARCHING_FOR_DETECTOR);
    EXPECT_TRUE(machine->isDetectorInaccessible());
    EXPECT_TRUE(recorder->take().isEmpty()) << "the search goes on in its state";
    ASSERT_EQ(changes.size(), 1) << "told once, not on every poll";
    EXPECT_EQ(changes.at(0).at(0).toBool(), true);

    // Unplugged: the ordinary search again.
    rig.locator->locations.clear();
    machine->poll();
    EXPECT_FALSE(machine->isDetectorInaccessible());
    ASSERT_EQ(changes.size(), 2);
    EXPECT_EQ(changes.at(1).at(0).toBool(), false);

    // Plugged in again and then made accessible: the flow goes on by itself.
    rig.locator->locations = QStringList{QStringLiteral("loc-1")};
    machine->poll();
    EXPECT_TRUE(machine->isDetectorInaccessible());
    rig.identifier->unopenable.clear();
    machine->poll();
    EXPECT_EQ(machine->state(), SM::SEARCHING_FOR_UPDATES);
    EXPECT_FALSE(machine->isDetectorInaccessible());
    // The flag has changed four times: up when the opening failed, down on unplugging, up when the
    // detector came back still closed, down when it opened. The repeated polls in between added
    // nothing.
    EXPECT_EQ(changes.size(), 4);
}

TEST_F(StateMachineTest, AnOpenableDetectorBesideOneThatIsNotIsUpdated)
{
    // Installed beside the rig's own locator, so the listing holds both loc-1 and loc-2.
    fake::install(std::make_shared<fake::Locator>(QStringList{"loc-2"}));
    rig.identifier->unopenable.insert(QStringLiteral("loc-2"), {"/dev/hidraw4", "busy", 16});
    machine->initiateUpdateProcess();
    machine->poll();
    EXPECT_EQ(machine->state(), SM::SEARCHING_FOR_UPDATES);
    EXPECT_EQ(machine->detectorLocation(), QStringLiteral("loc-1"));
    // The flag stays down although loc-2 still cannot be opened, because the search found a
    // detector it can go on with.
    EXPECT_FALSE(machine->isDetectorInaccessible());
}

TEST_F(StateMachineTest, MultipleDetectorsAndUnplugging)
{
    // Locations from every locator count together.
    auto second = fake::install(std::make_shared<fake::Locator>(QStringList{"loc-2"}));
    // Type, hardware and serial number differ from those of loc-1, so the checks at the end can
    // tell which of the two identities the machine kept.
    rig.identifier->detectors.insert(
        QStringLiteral("loc-2"),
        fake::identity(fwup::ZENTHRAMAX, 7, {2, 0, 0}, {1, 0, 0}, QStringLiteral("SN-0002")));
    machine->initiateUpdateProcess();
    machine->poll();
    EXPECT_EQ(machine->state(), SM::MULTIPLE_DETECTORS_FOUND);

    // Both unplugged: the state stays.
    rig.locator->locations.clear();
    second->locations.clear();
    recorder->take();
    machine->poll();
    EXPECT_EQ(machine->state(), SM::MULTIPLE_DETECTORS_FOUND);
    EXPECT_TRUE(recorder->take().isEmpty());

    // One left: the search goes on for that one.
    second->locations = QStringList{QStringLiteral("loc-2")};
    // The rig's remote locator serves the Pro only. Without one for the remaining detector no
    // remote search would start, and the empty catalog would lead to NO_UPDATES_AVAILABLE in the
    // same poll.
    fake::install(std::make_shared<fake::RemoteLocator>(fwup::ZENTHRAMAX));
    machine->poll();
    EXPECT_EQ(machine->state(), SM::SEARCHING_FOR_UPDATES);
    EXPECT_EQ(recorder->take(), okStep(SM::MULTIPLE_DETECTORS_FOUND, SM::SEARCHING_FOR_UPDATES));
    EXPECT_EQ(machine->detectorLocation(), QStringLiteral("loc-2"));
    EXPECT_EQ(machine->detectorIdentity().detectorType, fwup::ZENTHRAMAX);
    EXPECT_EQ(machine->detectorIdentity().hardwareVersion, 7);
}

// Identification blocks the window for seconds: a detector that stays
// plugged in is identified once, not on every poll.
TEST_F(StateMachineTest, DetectorsThatStayPluggedInAreIdentifiedOnce)
{
    rig.locator->locations << QStringLiteral("loc-2");
    // The listing carries a serial number for each location. Location and serial together decide
    // whether a remembered identity still holds, which the next steps change one at a time.
    rig.locator->serials = {{QStringLiteral("loc-1"), QStringLiteral("A")},
                            {QStringLiteral("loc-2"), QStringLiteral("B")}};
    rig.identifier->detectors.insert(QStringLiteral("loc-2"),
                                     fake::identity(fwup::ZENTHRAPRO, 2, {1, 0, 0}));
    machine->initiateUpdateProcess();
    // Counts how often a location was given to the identifier; its log keeps one entry per
    // request.
    const auto asked = [this](const char* location) {
        return rig.identifier->asked.count(QString::fromLatin1(location));
    };
    for (int i = 0; i < 200; ++i)
        machine->poll();
    EXPECT_EQ(machine->state(), SM::MULTIPLE_DETECTORS_FOUND);
    EXPECT_EQ(asked("loc-1"), 1);
    EXPECT_EQ(asked("loc-2"), 1);
    EXPECT_EQ(rig.locator->calls, 200) << "the listing itself is taken on every poll";

    // Another device at the same location (its serial number differs).
    rig.locator->serials[QStringLiteral("loc-2")] = QStringLiteral("C");
    // The changed serial makes the first poll identify loc-2 again, and the second finds it
    // remembered under the new serial. That makes two requests for loc-2 and still one for loc-1.
    machine->poll();
    machine->poll();
    EXPECT_EQ(asked("loc-2"), 2);
    EXPECT_EQ(asked("loc-1"), 1);

    // Re-plugged: gone from one listing (a third detector keeps the state), back in the next.
    rig.identifier->detectors.insert(QStringLiteral("loc-3"),
                                     fake::identity(fwup::ZENTHRAMAX, 7, {2, 0, 0}));
    rig.locator->locations = QStringList{QStringLiteral("loc-1"), QStringLiteral("loc-3")};
    machine->poll();
    // loc-2 returns with the same serial, C, that it had before it left. It is identified a third
    // time nevertheless, because its absence from one listing was enough to forget it.
    rig.locator->locations = QStringList{QStringLiteral("loc-1"), QStringLiteral("loc-2")};
    machine->poll();
    machine->poll();
    EXPECT_EQ(asked("loc-2"), 3);
    EXPECT_EQ(asked("loc-1"), 1);
    EXPECT_EQ(machine->state(), SM::MULTIPLE_DETECTORS_FOUND);

    // Unplugging one goes on with the other's remembered identity.
    rig.locator->locations = QStringList{QStringLiteral("loc-1")};
    machine->poll();
    EXPECT_EQ(machine->state(), SM::SEARCHING_FOR_UPDATES);
    EXPECT_EQ(machine->detectorLocation(), QStringLiteral("loc-1"));
    EXPECT_EQ(asked("loc-1"), 1);
}

TEST_F(StateMachineTest, DetectorsAreIdentifiedAgainOnTryAgainAndAfterAnInstall)
{
    // Not identified yet: tried on every poll, so an opened or answering
    // detector is taken up without re-plugging.
    rig.locator->locations = QStringList{QStringLiteral("loc-2")};
    rig.identifier->unopenable.insert(QStringLiteral("loc-2"), {"/dev/hidraw4", "busy", 16});
    machine->initiateUpdateProcess();
    machine->poll();
    // A failed identification is not remembered, unlike a successful one, so two polls make two
    // requests.
    machine->poll();
    EXPECT_EQ(rig.identifier->asked.count(QStringLiteral("loc-2")), 2);
    EXPECT_EQ(machine->state(), SM::SEARCHING_FOR_DETECTOR);

    // A failed install and TRY AGAIN identify the detector again, also when
    // it stayed plugged in.
    rig.locator->locations = QStringList{QStringLiteral("loc-1")};
    catalogue({1, 1, 0});
    machine->poll();
    ASSERT_EQ(machine->state(), SM::SEARCHING_FOR_UPDATES);
    rig.remote->finishSearch();
    ASSERT_TRUE(machine->selectLatestFirmwareToUpgrade());
    machine->poll();
    ASSERT_EQ(machine->state(), SM::INSTALLING_FIRMWARE);
    rig.updater->complete(false);
    ASSERT_EQ(machine->state(), SM::FAILED);
    // The detector reports another version from here on. If the machine used the identity
    // remembered from before the install, the last check would still see the old version.
    rig.identifier->detectors[QStringLiteral("loc-1")].detectorSoftwareVersion = {1, 1, 0};
    machine->initiateUpdateProcess();
    machine->poll();
    // Once in the first search and once after the new start, although loc-1 was in each listing
    // between the two.
    EXPECT_EQ(rig.identifier->asked.count(QStringLiteral("loc-1")), 2);
    EXPECT_EQ(machine->detectorIdentity().detectorSoftwareVersion, Version(1, 1, 0));
}

// What is counted are acceptances, not locations: one location taken by two identifiers gives two
// candidates, and the machine does not choose between them.
TEST_F(StateMachineTest, TwoIdentifiersAcceptingOneLocationCountAsTwoDetectors)
{
    auto twin = fake::install(std::make_shared<fake::Identifier>());
    twin->detectors = rig.identifier->detectors;
    machine->initiateUpdateProcess();
    machine->poll();
    EXPECT_EQ(machine->state(), SM::MULTIPLE_DETECTORS_FOUND);
}

TEST_F(StateMachineTest, RemoteLocatorsAreTriedInOrderUntilOneAccepts)
{
    // The rig's own remote locator accepts the Pro and stands first in the registry, so it has to
    // go before the order of the two new ones can be tested.
    fwup::global_remote_firmware_locator_registry().clear();
    auto maxLocator = fake::install(std::make_shared<fake::RemoteLocator>(fwup::ZENTHRAMAX));
    auto proLocator = fake::install(std::make_shared<fake::RemoteLocator>(fwup::ZENTHRAPRO));
    proLocator->setOffer({1, 5, 0}, {}, 99);
    machine->initiateUpdateProcess();
    machine->poll();
    // The first locator was asked and declined without starting a search; only then did the second
    // get its turn.
    EXPECT_EQ(maxLocator->searchesAsked, 1);
    EXPECT_EQ(maxLocator->searchesStarted, 0);
    EXPECT_EQ(proLocator->searchesStarted, 1);
    ASSERT_EQ(machine->state(), SM::SEARCHING_FOR_UPDATES);

    // Only the accepting locator's signal counts.
    maxLocator->finishSearch();
    EXPECT_EQ(machine->state(), SM::SEARCHING_FOR_UPDATES);
    proLocator->finishSearch();
    EXPECT_EQ(machine->state(), SM::AWAIT_FIRMWARE_SELECTION);
    ASSERT_EQ(machine->getFirmwareList().size(), 1);
    // The size 99 was given to proLocator alone and so proves where the list entry came from.
    EXPECT_EQ(machine->getFirmwareList().first().downloadSize, 99);

    // The search is over: a late signal from the locator is not heard.
    recorder->take();
    proLocator->finishSearch();
    EXPECT_TRUE(recorder->take().isEmpty());
}

TEST_F(StateMachineTest, WithoutRemoteSearchTheCatalogDecides)
{
    for (bool catalogued : {true, false}) {
        SCOPED_TRACE(catalogued ? "catalogued" : "nothing known");
        TearDown();
        catalog = fake::Catalog();
        SetUp();
        rig.remote->acceptedType = fwup::ZENTHRAMAX; // declines the Pro
        if (catalogued)
            catalogue({1, 1, 0});
        machine->initiateUpdateProcess();
        recorder->take();
        machine->poll();
        const SM::State expected =
            catalogued ? SM::AWAIT_FIRMWARE_SELECTION : SM::NO_UPDATES_AVAILABLE;
        EXPECT_EQ(machine->state(), expected);
        // With no locator taking the search there is nothing to wait for. The same poll settles
        // the list from the catalog, and SEARCHING_FOR_UPDATES is not entered at all.
        EXPECT_EQ(recorder->take(), okStep(SM::SEARCHING_FOR_DETECTOR, expected));
    }
}

TEST_F(StateMachineTest, SearchResultMergeRule)
{
    struct Case
    {
        const char* name;
        bool offer;
        Version offered;
        Version offeredPod;
        QList<Version> catalogued;
        SM::State expected;
        // The expected list in its exact order, catalog entries before the server's offer. A
        // catalogued entry needs no download and has size -1; the offer needs one and carries the
        // 5000 set below.
        QList<SM::AvailableFirmware> list;
    };
    const Case cases[] = {
        {"nothing anywhere", false, {}, {}, {}, SM::NO_UPDATES_AVAILABLE, {}},
        {"catalog only",
         false,
         {},
         {},
         {Version(1, 2, 0)},
         SM::AWAIT_FIRMWARE_SELECTION,
         {{Version(1, 2, 0), Version(), false, -1}}},
        {"server only",
         true,
         Version(1, 3, 0),
         Version(),
         {},
         SM::AWAIT_FIRMWARE_SELECTION,
         {{Version(1, 3, 0), Version(), true, 5000}}},
        // The catalog copy wins on equal detector version, whatever the pod version.
        {"same detector version",
         true,
         Version(1, 2, 0),
         Version(0, 0, 9),
         {Version(1, 2, 0)},
         SM::AWAIT_FIRMWARE_SELECTION,
         {{Version(1, 2, 0), Version(), false, -1}}},
        {"newer on server",
         true,
         Version(1, 3, 0),
         Version(),
         {Version(1, 2, 0)},
         SM::AWAIT_FIRMWARE_SELECTION,
         {{Version(1, 2, 0), Version(), false, -1}, {Version(1, 3, 0), Version(), true, 5000}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        catalog = fake::Catalog();
        SetUp();
        for (const auto& v : c.catalogued)
            catalogue(v);
        if (c.offer)
            rig.remote->setOffer(c.offered, c.offeredPod, 5000);
        machine->initiateUpdateProcess();
        machine->poll();
        recorder->take();
        rig.remote->finishSearch();
        EXPECT_EQ(machine->state(), c.expected);
        EXPECT_EQ(recorder->take(), okStep(SM::SEARCHING_FOR_UPDATES, c.expected));
        EXPECT_EQ(machine->getFirmwareList(), c.list);
    }
}

TEST_F(StateMachineTest, NewerServerOfferIsTheLatestAndRequiresDownload)
{
    catalogue({1, 2, 0});
    rig.remote->setOffer({1, 3, 0}, {0, 1, 0}, 3500000);
    reachSelection();
    // The list holds 1.2.0 from the catalog and 1.3.0 from the server. The higher version wins
    // even though it has to be downloaded first.
    const SM::AvailableFirmware latest = machine->getLatestFirmwareVersion();
    EXPECT_EQ(latest, (SM::AvailableFirmware{Version(1, 3, 0), Version(0, 1, 0), true, 3500000}));
}

TEST_F(StateMachineTest, LatestSelectionComparesDetectorThenPodAndKeepsFirstOfEquals)
{
    // getLatestFirmwareVersion starts from 0.0.0/0.0.0: nothing known, or
    // only zero versions, yields the start value.
    EXPECT_EQ(machine->getLatestFirmwareVersion(),
              (SM::AvailableFirmware{Version(), Version(), false, -1}));

    catalogue({1, 9, 9}, {5, 0, 0}, QStringLiteral("/catalog/a"));
    catalogue({1, 10, 0}, {0, 1, 0}, QStringLiteral("/catalog/first"));
    catalogue({1, 10, 0}, {0, 2, 0}, QStringLiteral("/catalog/second"));
    catalogue({1, 10, 0}, {0, 2, 0}, QStringLiteral("/catalog/third"));
    catalogue({1, 2, 0}, {}, QStringLiteral("/catalog/b"));
    reachSelection();

    // 1.10.0 beats 1.9.9 because the parts compare as numbers, and the pod version 5.0.0 of the
    // older entry does not help it. Among the three entries with 1.10.0, pod 0.2.0 beats 0.1.0.
    // Two entries have that pair, and the one catalogued first, /catalog/second, is kept.
    EXPECT_EQ(machine->getLatestFirmwareVersion(),
              (SM::AvailableFirmware{Version(1, 10, 0), Version(0, 2, 0), false, -1}));
    ASSERT_TRUE(machine->selectLatestFirmwareToUpgrade());
    EXPECT_EQ(machine->selectedFirmware().filePath, QStringLiteral("/catalog/second"));
    EXPECT_EQ(recorder->take(), okStep(SM::AWAIT_FIRMWARE_SELECTION, SM::EXTRACTING_FIRMWARE));
}

TEST_F(StateMachineTest, ZeroVersionsOnlyStillSelectable)
{
    catalogue({0, 0, 0}, {}, QStringLiteral("/catalog/zero"));
    reachSelection();
    // The same value is returned when nothing is known, so it cannot tell an empty list from one
    // with zero versions. The selection can: it looks for an entry with this pair of versions and
    // finds /catalog/zero.
    EXPECT_EQ(machine->getLatestFirmwareVersion(),
              (SM::AvailableFirmware{Version(), Version(), false, -1}));
    EXPECT_TRUE(machine->selectLatestFirmwareToUpgrade());
    EXPECT_EQ(machine->selectedFirmware().filePath, QStringLiteral("/catalog/zero"));
}

TEST_F(StateMachineTest, SelectionOutsideAwaitingIsRejectedWithoutEffect)
{
    // The requested version exists in the catalog, so the refusals below come from the state and
    // not from an unknown version.
    catalogue({1, 2, 0});
    EXPECT_FALSE(machine->selectFirmwareToUpgrade({1, 2, 0}, {}));
    EXPECT_FALSE(machine->selectLatestFirmwareToUpgrade());
    EXPECT_EQ(machine->state(), SM::IDLE);

    machine->initiateUpdateProcess();
    machine->poll();
    ASSERT_EQ(machine->state(), SM::SEARCHING_FOR_UPDATES);
    recorder->take();
    EXPECT_FALSE(machine->selectFirmwareToUpgrade({1, 2, 0}, {}));
    EXPECT_FALSE(machine->selectLatestFirmwareToUpgrade());
    EXPECT_EQ(machine->state(), SM::SEARCHING_FOR_UPDATES);
    EXPECT_TRUE(recorder->take().isEmpty());
    EXPECT_TRUE(rig.extractor->requests.isEmpty());
}

TEST_F(StateMachineTest, SelectionOfUnknownVersionsIsRejected)
{
    catalogue({1, 2, 0}, {0, 1, 0});
    reachSelection();
    EXPECT_FALSE(machine->selectFirmwareToUpgrade({1, 2, 0}, {}));        // pod differs
    EXPECT_FALSE(machine->selectFirmwareToUpgrade({1, 2, 1}, {0, 1, 0})); // detector differs
    EXPECT_EQ(machine->state(), SM::AWAIT_FIRMWARE_SELECTION);
    EXPECT_TRUE(recorder->take().isEmpty());
    // The refused requests have not used up the selection: the exact pair of detector and pod
    // version still goes through.
    EXPECT_TRUE(machine->selectFirmwareToUpgrade({1, 2, 0}, {0, 1, 0}));
    EXPECT_EQ(machine->state(), SM::EXTRACTING_FIRMWARE);
}

TEST_F(StateMachineTest, CataloguedFirmwareIsExtractedAndInstalled)
{
    catalogue({1, 1, 0}, {}, QStringLiteral("/catalog/old"));
    catalogue({1, 2, 0}, {0, 3, 0}, QStringLiteral("/catalog/chosen"));
    reachSelection();
    QSignalSpy install(machine.get(), &SM::installProgress);

    ASSERT_TRUE(machine->selectFirmwareToUpgrade({1, 2, 0}, {0, 3, 0}));
    EXPECT_EQ(machine->state(), SM::EXTRACTING_FIRMWARE);
    EXPECT_EQ(recorder->take(), okStep(SM::AWAIT_FIRMWARE_SELECTION, SM::EXTRACTING_FIRMWARE));
    EXPECT_TRUE(rig.extractor->requests.isEmpty()); // extraction waits for the poll

    machine->poll();
    ASSERT_EQ(rig.extractor->requests.size(), 1);
    EXPECT_EQ(rig.extractor->requests.first().filePath, QStringLiteral("/catalog/chosen"));
    EXPECT_EQ(rig.extractor->requests.first().internalPath, QStringLiteral("QXBv3::1"));
    EXPECT_EQ(machine->state(), SM::INSTALLING_FIRMWARE);
    EXPECT_EQ(recorder->take(), okStep(SM::EXTRACTING_FIRMWARE, SM::INSTALLING_FIRMWARE));

    // The updater gets the extracted image file, the identity and the location.
    EXPECT_EQ(rig.updater->firmware.filePath, rig.extractor->outputPaths.first());
    // The content as the updater found it when it was started, which shows that the image was
    // completely in the file by then.
    EXPECT_EQ(rig.updater->imageAtStart, QByteArray("IMAGE"));
    // With what was deciphered, which the updater checks the file against.
    EXPECT_EQ(rig.updater->firmware.image.size, 5);
    EXPECT_EQ(rig.updater->firmware.image.sha256,
              QCryptographicHash::hash("IMAGE", QCryptographicHash::Sha256));
    EXPECT_EQ(rig.updater->firmware.detectorVersion, Version(1, 2, 0));
    EXPECT_EQ(rig.updater->location, QStringLiteral("loc-1"));
    EXPECT_EQ(rig.updater->identity.serialNumber, QStringLiteral("SN-0001"));

    rig.updater->progress(false, 0);
    rig.updater->progress(true, 42);
    ASSERT_EQ(install.count(), 2);
    EXPECT_EQ(install.at(1).at(0).toBool(), true);
    EXPECT_EQ(install.at(1).at(1).toInt(), 42);

    rig.updater->complete(true);
    EXPECT_EQ(machine->state(), SM::SUCCEEDED);
    EXPECT_EQ(recorder->take(), okStep(SM::INSTALLING_FIRMWARE, SM::SUCCEEDED));

    // Detached from the updater now.
    rig.updater->complete(false);
    rig.updater->progress(true, 50);
    EXPECT_EQ(machine->state(), SM::SUCCEEDED);
    EXPECT_EQ(install.count(), 2);
}

// The catalog's manifest may be stale or altered: at selection the container is read again, its
// own version is the one installed, and an image that does not suit the detector's hardware
// version ends in FAILED before anything reaches the detector.
TEST_F(StateMachineTest, CataloguedSelectionIsReadAgainFromItsContainer)
{
    const QString path = QStringLiteral("/catalog/entry");
    // The catalog offers 1.2.0 for hardware 2 in each row; only what the parser finds in the
    // container varies. The row with other hardware holds images for 1 and 3, on both sides of the
    // detector's 2, so a comparison by "at least" or "at most" would wrongly let one through.
    const struct
    {
        const char* name;
        QList<fwup::FirmwareInfo> inContainer;
        bool installs;
        Version installed;
    } cases[] = {
        {"as offered", {fake::firmware(fwup::ZENTHRAPRO, 2, {1, 2, 0}, {}, path)}, true, {1, 2, 0}},
        {"other version inside",
         {fake::firmware(fwup::ZENTHRAPRO, 2, {1, 0, 7}, {}, path)},
         true,
         {1, 0, 7}},
        {"other hardware only",
         {fake::firmware(fwup::ZENTHRAPRO, 1, {1, 2, 0}, {}, path),
          fake::firmware(fwup::ZENTHRAPRO, 3, {1, 2, 0}, {}, path)},
         false,
         {}},
        {"other model", {fake::firmware(fwup::ZENTHRAMAX, 2, {1, 2, 0}, {}, path)}, false, {}},
        {"unreadable", {}, false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        catalogue({1, 2, 0}, {}, path);
        // Set after catalogue(), which prepares the parser to answer from the catalog. The lambda
        // refers to the current row and is used only within this round.
        rig.parser->parse = [&c](const QString&) { return c.inContainer; };
        reachSelection();
        // True means that the selection was accepted, not that it will succeed. In the failing
        // rows the machine is already in FAILED when the call returns.
        ASSERT_TRUE(machine->selectLatestFirmwareToUpgrade());
        if (!c.installs) {
            EXPECT_EQ(machine->state(), SM::FAILED);
            EXPECT_EQ(recorder->take(),
                      errorStep(SM::AWAIT_FIRMWARE_SELECTION,
                                QStringLiteral("The firmware file does not hold that image for "
                                               "this detector")));
            // A further poll in FAILED must not take up the extraction after all.
            machine->poll();
            EXPECT_TRUE(rig.extractor->requests.isEmpty());
            EXPECT_TRUE(rig.updater->firmware.filePath.isEmpty());
            continue;
        }
        machine->poll();
        ASSERT_EQ(machine->state(), SM::INSTALLING_FIRMWARE);
        // In the row with another version inside, 1.2.0 was offered but 1.0.7 is handed to the
        // updater, so what is installed is described by the container.
        EXPECT_EQ(rig.updater->firmware.detectorVersion, c.installed);
        EXPECT_EQ(rig.updater->firmware.hardwareVersion, 2);
    }
}

TEST_F(StateMachineTest, FailedInstallationIsReported)
{
    catalogue({1, 1, 0});
    reachSelection();
    machine->selectLatestFirmwareToUpgrade();
    machine->poll();
    recorder->take();
    rig.updater->complete(false);
    EXPECT_EQ(machine->state(), SM::FAILED);
    EXPECT_EQ(recorder->take(),
              errorStep(SM::INSTALLING_FIRMWARE, QStringLiteral("Error while updating")));
}

TEST_F(StateMachineTest, ExtractionAndInstallationStartFailures)
{
    struct Case
    {
        const char* name;
        std::function<void(fake::Rig&)> breakIt;
        const char* reason;
    };
    const Case cases[] = {
        {"no extractors",
         [](fake::Rig&) { fwup::global_firmware_image_extractor_registry().clear(); },
         "System Error"},
        {"every extractor declines",
         [](fake::Rig& r) {
             // Both registered extractors decline, so the error appears only after the whole
             // registry has been asked.
             r.extractor->accept = false;
             fake::install(std::make_shared<fake::Extractor>(false));
         },
         "Invalid Firmware File"},
        // An image the file system could not take whole is not installed.
        {"the extraction file cannot take the whole image",
         [](fake::Rig& r) {
             r.extractor->accept = false;
             // This extractor gives a cause with its refusal, a file problem while writing. The
             // machine then reports the cause's own text instead of "Invalid Firmware File".
             r.extractor->cause = fwup::FailureCause::make(
                 fwup::FailureCause::FILE,
                 QStringLiteral("Failed to create temp file for extracting: No space left on "
                                "device"));
             r.extractor->cause.writing = true;
             // A second extractor that declines without a cause comes after it; the cause given by
             // the first must not get lost.
             fake::install(std::make_shared<fake::Extractor>(false));
         },
         "Failed to create temp file for extracting: No space left on device"},
        {"no updaters", [](fake::Rig&) { fwup::global_detector_updater_registry().clear(); },
         "System Error"},
        {"every updater declines",
         [](fake::Rig& r) {
             r.updater->accept = false;
             fake::install(std::make_shared<fake::Updater>(fwup::ZENTHRAMAX));
         },
         "No capable updaters"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        catalog = fake::Catalog();
        SetUp();
        catalogue({1, 1, 0});
        reachSelection();
        machine->selectLatestFirmwareToUpgrade();
        // Broken only after the selection, so that the failure falls into the poll that extracts
        // and starts the updater.
        c.breakIt(rig);
        recorder->take();
        machine->poll();
        EXPECT_EQ(machine->state(), SM::FAILED);
        // Missing or declining updaters also fail out of EXTRACTING_FIRMWARE. Extraction and the
        // start of the updater happen in one poll, and INSTALLING_FIRMWARE is entered only once an
        // updater has accepted.
        EXPECT_EQ(recorder->take(),
                  errorStep(SM::EXTRACTING_FIRMWARE, QString::fromLatin1(c.reason)));
        if (QByteArray(c.name).startsWith("the extraction file")) {
            EXPECT_EQ(rig.updater->started, 0);
        }
    }
}

TEST_F(StateMachineTest, UpdatersAndExtractorsAreTriedInOrder)
{
    // The rig's extractor and updater accept and would be asked first, so both registries are
    // emptied before the ordered ones go in.
    fwup::global_firmware_image_extractor_registry().clear();
    fwup::global_detector_updater_registry().clear();
    auto declining = fake::install(std::make_shared<fake::Extractor>(false));
    auto accepting = fake::install(std::make_shared<fake::Extractor>(true, "SECOND"));
    auto unused = fake::install(std::make_shared<fake::Extractor>(true, "THIRD"));
    auto maxUpdater = fake::install(std::make_shared<fake::Updater>(fwup::ZENTHRAMAX));
    auto proUpdater = fake::install(std::make_shared<fake::Updater>(fwup::ZENTHRAPRO));
    auto spareUpdater = fake::install(std::make_shared<fake::Updater>(fwup::ZENTHRAPRO));
    catalogue({1, 1, 0});
    reachSelection();
    machine->selectLatestFirmwareToUpgrade();
    machine->poll();
    EXPECT_EQ(declining->requests.size(), 1);
    EXPECT_EQ(accepting->requests.size(), 1);
    EXPECT_TRUE(unused->requests.isEmpty());
    EXPECT_EQ(maxUpdater->asked, 1);
    EXPECT_EQ(proUpdater->started, 1);
    // The spare updater would accept the detector as well, but the search for one ends with the
    // first that does.
    EXPECT_EQ(spareUpdater->asked, 0);
    // The bytes identify the accepting extractor, so its output and not that of the third reached
    // the updater.
    EXPECT_EQ(proUpdater->imageAtStart, QByteArray("SECOND"));
    EXPECT_EQ(machine->state(), SM::INSTALLING_FIRMWARE);
}

TEST_F(StateMachineTest, DownloadedFirmwareIsCataloguedThenInstalled)
{
    offerDownload({1, 3, 0}, {0, 2, 0});
    reachSelection();
    QSignalSpy progress(machine.get(), &SM::downloadProgress);

    ASSERT_TRUE(machine->selectLatestFirmwareToUpgrade());
    fake::Downloader* downloader = rig.remote->lastDownloader;
    ASSERT_NE(downloader, nullptr);
    EXPECT_EQ(downloader->starts, 1);
    EXPECT_EQ(machine->state(), SM::DOWNLOADING_FIRMWARE);
    EXPECT_EQ(recorder->take(), okStep(SM::AWAIT_FIRMWARE_SELECTION, SM::DOWNLOADING_FIRMWARE));

    const QString destination = downloader->destinationPath();
    ASSERT_FALSE(destination.isEmpty());
    // The machine creates the file itself before the downloader starts; the downloader only fills
    // a path it is given.
    EXPECT_TRUE(QFileInfo::exists(destination));

    downloader->progress(10);
    downloader->progress(100);
    ASSERT_EQ(progress.count(), 2);
    EXPECT_EQ(progress.at(1).at(0).toInt(), 100);

    downloader->complete(true);
    // The file handed to the parser is the one the downloader wrote, and below the catalog
    // receives the same path.
    EXPECT_EQ(rig.parser->parsed, QStringList{destination});
    ASSERT_EQ(catalog.added.size(), 1);
    EXPECT_EQ(catalog.added.first().filePath, destination);
    EXPECT_EQ(machine->state(), SM::EXTRACTING_FIRMWARE);
    EXPECT_EQ(recorder->take(), okStep(SM::DOWNLOADING_FIRMWARE, SM::EXTRACTING_FIRMWARE));
    // The selection now names the catalogued file and its internal path.
    EXPECT_EQ(machine->selectedFirmware().filePath, destination);
    EXPECT_EQ(machine->selectedFirmware().internalPath, QStringLiteral("QXBv3::1"));

    machine->poll();
    ASSERT_EQ(rig.extractor->requests.size(), 1);
    EXPECT_EQ(rig.extractor->requests.first().filePath, destination);
    EXPECT_EQ(machine->state(), SM::INSTALLING_FIRMWARE);

    // A second report of the finished download is not acted upon.
    downloader->complete(true);
    EXPECT_EQ(rig.parser->parsed.size(), 1);
    EXPECT_EQ(machine->state(), SM::INSTALLING_FIRMWARE);
}

TEST_F(StateMachineTest, DownloadCompletionFailures)
{
    struct Case
    {
        const char* name;
        bool downloadOk;
        std::function<void(StateMachineTest&)> breakIt;
        const char* reason;
    };
    const Case cases[] = {
        {"download failed", false, [](StateMachineTest&) {}, "Download of firmware failed"},
        {"no parser", true,
         [](StateMachineTest&) { fwup::global_firmware_file_parser_registry().clear(); },
         "No firmware file parser registered"},
        {"nothing parsed", true,
         [](StateMachineTest& t) {
             t.rig.parser->images.clear();
             // A second parser that also finds nothing: the error is due only when all the
             // registered parsers together yield no firmware.
             fake::install(std::make_shared<fake::Parser>());
         },
         "No firmwares found in the downloaded file"},
        {"catalog refuses", true, [](StateMachineTest& t) { t.catalog.acceptAdds = false; },
         "Failed to add downloaded firmware to catalog"},
        {"catalog has nothing for the detector", true,
         [](StateMachineTest& t) {
             // This image is for hardware 3 and the detector has 2. The catalog takes it in, but
             // then has nothing to give for this detector, which is a different error from a
             // refused entry.
             t.rig.parser->images = {fake::firmware(fwup::ZENTHRAPRO, 3, {1, 3, 0})};
         },
         "Firmware downloaded for detector is not available in catalog"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        catalog = fake::Catalog();
        SetUp();
        offerDownload({1, 3, 0});
        reachSelection();
        machine->selectLatestFirmwareToUpgrade();
        // Done while the download is running, so each failure belongs to handling its completion.
        c.breakIt(*this);
        recorder->take();
        rig.remote->lastDownloader->complete(c.downloadOk);
        EXPECT_EQ(machine->state(), SM::FAILED);
        EXPECT_EQ(recorder->take(),
                  errorStep(SM::DOWNLOADING_FIRMWARE, QString::fromLatin1(c.reason)));
    }
}

TEST_F(StateMachineTest, EveryParserContributesToTheCatalog)
{
    // Yields an image for hardware 4, which does not fit the detector. It is added all the same,
    // after the one from the rig's parser, since the catalog gets everything the container holds
    // and not just what this update needs.
    auto second = fake::install(std::make_shared<fake::Parser>(
        QList<fwup::FirmwareInfo>{fake::firmware(fwup::ZENTHRAPRO, 4, {1, 3, 0})}));
    offerDownload({1, 3, 0});
    reachSelection();
    machine->selectLatestFirmwareToUpgrade();
    rig.remote->lastDownloader->complete(true);
    EXPECT_EQ(second->parsed.size(), 1);
    ASSERT_EQ(catalog.added.size(), 2);
    EXPECT_EQ(catalog.added.at(1).hardwareVersion, 4);
    EXPECT_EQ(machine->state(), SM::EXTRACTING_FIRMWARE);
}

TEST_F(StateMachineTest, DownloadWithoutMatchingCatalogEntryEndsAsInvalidFile)
{
    // The catalog holds firmware for the detector, but not the downloaded
    // versions: the selection keeps its empty path and every extractor declines.
    catalogue({1, 1, 0});
    offerDownload({1, 3, 0});
    // Replaces what offerDownload() set, so it has to come after it. The server announces 1.3.0
    // while the container turns out to hold 1.4.0.
    rig.parser->images = {fake::firmware(fwup::ZENTHRAPRO, 2, {1, 4, 0})};
    rig.extractor->accept = false;
    reachSelection();
    machine->selectFirmwareToUpgrade({1, 3, 0}, {});
    rig.remote->lastDownloader->complete(true);
    ASSERT_EQ(machine->state(), SM::EXTRACTING_FIRMWARE);
    EXPECT_TRUE(machine->selectedFirmware().filePath.isEmpty());
    recorder->take();
    machine->poll();
    EXPECT_EQ(recorder->take(),
              errorStep(SM::EXTRACTING_FIRMWARE, QStringLiteral("Invalid Firmware File")));
}

TEST_F(StateMachineTest, AbortDetachesFromRunningComponents)
{
    struct Case
    {
        const char* name;
        SM::State from;
        std::function<void(StateMachineTest&)> drive;
        // What the component still reports after the abort. None of it may reach the machine or be
        // passed on as progress.
        std::function<void(StateMachineTest&)> lateSignal;
    };
    const Case cases[] = {
        {"searching for updates", SM::SEARCHING_FOR_UPDATES,
         [](StateMachineTest& t) {
             t.machine->initiateUpdateProcess();
             t.machine->poll();
         },
         [](StateMachineTest& t) { t.rig.remote->finishSearch(); }},
        {"downloading", SM::DOWNLOADING_FIRMWARE,
         [](StateMachineTest& t) {
             t.offerDownload({1, 3, 0});
             t.reachSelection();
             t.machine->selectLatestFirmwareToUpgrade();
         },
         [](StateMachineTest& t) {
             t.rig.remote->lastDownloader->progress(50);
             t.rig.remote->lastDownloader->complete(true);
         }},
        {"installing", SM::INSTALLING_FIRMWARE,
         [](StateMachineTest& t) {
             t.catalogue({1, 1, 0});
             t.reachSelection();
             t.machine->selectLatestFirmwareToUpgrade();
             t.machine->poll();
         },
         [](StateMachineTest& t) {
             t.rig.updater->progress(true, 50);
             t.rig.updater->complete(true);
         }},
        {"succeeded", SM::SUCCEEDED,
         [](StateMachineTest& t) {
             t.catalogue({1, 1, 0});
             t.reachSelection();
             t.machine->selectLatestFirmwareToUpgrade();
             t.machine->poll();
             t.rig.updater->complete(true);
         },
         [](StateMachineTest&) {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        catalog = fake::Catalog();
        SetUp();
        c.drive(*this);
        ASSERT_EQ(machine->state(), c.from);
        // The spies are created after the run-up, so progress sent before the abort does not
        // count.
        QSignalSpy download(machine.get(), &SM::downloadProgress);
        QSignalSpy install(machine.get(), &SM::installProgress);
        recorder->take();
        machine->abortUpdateProcess();
        EXPECT_EQ(machine->state(), SM::IDLE);
        EXPECT_EQ(recorder->take(), okStep(c.from, SM::IDLE));
        c.lateSignal(*this);
        EXPECT_EQ(machine->state(), SM::IDLE);
        EXPECT_TRUE(recorder->take().isEmpty());
        // The two kinds of progress are added up because a row uses at most one of them, and both
        // must stay silent.
        EXPECT_EQ(download.count() + install.count(), 0);
        // And a new run starts from scratch.
        machine->initiateUpdateProcess();
        EXPECT_EQ(machine->state(), SM::SEARCHING_FOR_DETECTOR);
    }
}

TEST_F(StateMachineTest, ComponentsDroppedFromTheRegistriesSurviveTheirOwnSignals)
{
    // The machine may hold the last reference to a component when it reports.
    catalogue({1, 1, 0});
    reachSelection();
    machine->selectLatestFirmwareToUpgrade();
    machine->poll();
    // A weak reference watches the updater without keeping it alive. Once the registry and the rig
    // have let go below, it can only still exist because the machine holds it.
    std::weak_ptr<fake::Updater> updater = rig.updater;
    fwup::global_detector_updater_registry().clear();
    rig.updater.reset();
    ASSERT_FALSE(updater.expired());
    // The temporary from lock() is gone at the end of the statement and so does not keep the
    // updater alive for the checks that follow.
    updater.lock()->complete(true);
    EXPECT_EQ(machine->state(), SM::SUCCEEDED);
    // Gives the event loop a turn, so that a release put off until after the signal can happen. If
    // the updater still existed afterwards, the machine would be holding on to a component it has
    // finished with.
    QCoreApplication::processEvents();
    EXPECT_TRUE(updater.expired());
}

TEST_F(StateMachineTest, DestroyingTheMachineWhileComponentsRunIsSafe)
{
    catalogue({1, 1, 0});
    reachSelection();
    machine->selectLatestFirmwareToUpgrade();
    machine->poll();
    ASSERT_EQ(machine->state(), SM::INSTALLING_FIRMWARE);
    // The recorder goes first, as in TearDown; its lambdas are disconnected together with the
    // machine in the next line.
    recorder.reset();
    machine.reset();
    // The rig still owns the updater, which goes on reporting after its listener is gone. Qt drops
    // connections to a destroyed object, and the test passes if these calls simply return.
    rig.updater->progress(true, 10);
    rig.updater->complete(true); // reaches nobody
    SUCCEED();
}

// --- identifications that answer from the event loop ---

// The rig's identifier replaced by one whose jobs stay pending until the test
// answers them; they take a step at every turn of the event loop.
class PendingIdentificationTest : public StateMachineTest
{
public:
    void SetUp() override
    {
        // The base fixture fills all the registries first; then only the identifiers are
        // exchanged, and locator, remote, parser, extractor and updater stay the standard fakes.
        StateMachineTest::SetUp();
        fwup::global_detector_identifier_registry().clear();
        async = fake::install(std::make_shared<fake::AsyncIdentifier>());
        async->detectors.insert("loc-1", fake::identity(fwup::ZENTHRAPRO, 2, {1, 0, 0}));
    }

    // Turns of the event loop until the condition holds.
    static bool spinUntil(const std::function<bool()>& condition, int turns = 1000)
    {
        // The number of turns is limited so that a condition that is never met fails the test
        // instead of hanging it. It is checked before each turn, so one that already holds
        // processes no events.
        for (int i = 0; i < turns && !condition(); ++i)
            QCoreApplication::processEvents(QEventLoop::AllEvents);
        // Asked once more, so that a condition met in the very last turn still counts.
        return condition();
    }
    static void spin()
    {
        // The condition cannot become true, so this runs exactly 20 turns. Tests use it to give
        // something unwanted the time to happen.
        spinUntil([] { return false; }, 20);
    }

    // Initiated and polled: the identification of loc-1 pending.
    void startPending()
    {
        machine->initiateUpdateProcess();
        machine->poll();
        // Entered only while an identification is pending. The fakes that answer at once go
        // directly from SEARCHING_FOR_DETECTOR to the next state.
        ASSERT_EQ(machine->state(), SM::IDENTIFYING_DETECTOR);
        ASSERT_EQ(async->log->running, 1);
    }

    std::shared_ptr<fake::AsyncIdentifier> async;
};

TEST_F(PendingIdentificationTest, SearchWaitsInItsOwnStateThenGoesOn)
{
    startPending();
    // Polls while it is pending start nothing more.
    machine->poll();
    machine->poll();
    spin();
    // Three polls in all, and still one identification started: a location that is being looked at
    // is not given out again.
    EXPECT_EQ(async->log->started, (QStringList{"loc-1"}));
    EXPECT_TRUE(machine->isIdentifying());
    EXPECT_EQ(machine->state(), SM::IDENTIFYING_DETECTOR);

    async->answer("loc-1");
    // An answer takes effect in a later turn of the event loop, not within the call to answer(),
    // and no poll is needed for the search to go on.
    ASSERT_TRUE(spinUntil([&] { return machine->state() == SM::SEARCHING_FOR_UPDATES; }));
    // Three transitions with three events each, so nine lines in all.
    QStringList expected = okStep(SM::IDLE, SM::SEARCHING_FOR_DETECTOR);
    expected += okStep(SM::SEARCHING_FOR_DETECTOR, SM::IDENTIFYING_DETECTOR);
    expected += okStep(SM::IDENTIFYING_DETECTOR, SM::SEARCHING_FOR_UPDATES);
    EXPECT_EQ(recorder->take(), expected);
    EXPECT_FALSE(machine->isIdentifying());
    EXPECT_EQ(machine->detectorLocation(), "loc-1");
    EXPECT_EQ(rig.remote->searchesStarted, 1);
    // Initiating while it identified changed nothing.
    EXPECT_TRUE(async->log->cancelled.isEmpty());
}

TEST_F(PendingIdentificationTest, DetectorsAreIdentifiedSideBySide)
{
    rig.locator->locations = QStringList{"loc-1", "loc-2"};
    async->detectors.insert("loc-2", fake::identity(fwup::ZENTHRAPRO, 2, {1, 0, 0}, {}, "SN-2"));
    machine->initiateUpdateProcess();
    machine->poll();
    EXPECT_EQ(async->log->running, 2);
    // Answered in the opposite order to the start. The result needs both, so the machine must keep
    // the first answer until the other arrives.
    async->answer("loc-2");
    async->answer("loc-1");
    ASSERT_TRUE(spinUntil([&] { return machine->state() == SM::MULTIPLE_DETECTORS_FOUND; }));
    EXPECT_EQ(async->log->started, (QStringList{"loc-1", "loc-2"}));
}

TEST_F(PendingIdentificationTest, UnplugWhileIdentifyingThenTheNextSearchWorks)
{
    startPending();
    // The detector goes away: its identification ends without an identity.
    rig.locator->locations.clear();
    // Both changes have to be made before the answer, which takes its result from them: no
    // identity, but a cause that says the detector was disconnected.
    async->detectors.remove("loc-1");
    async->causes.insert("loc-1", fwup::FailureCause::make(fwup::FailureCause::DISCONNECTED,
                                                           "the detector was disconnected"));
    async->answer("loc-1");
    ASSERT_TRUE(spinUntil([&] { return machine->state() == SM::SEARCHING_FOR_DETECTOR; }));
    EXPECT_FALSE(machine->isIdentifying());
    machine->poll();
    spin();
    EXPECT_EQ(machine->state(), SM::SEARCHING_FOR_DETECTOR);

    // Plugged in again, held until the test answers.
    async->hold("loc-1");
    async->causes.clear();
    async->detectors.insert("loc-1", fake::identity(fwup::ZENTHRAPRO, 2, {1, 0, 0}));
    rig.locator->locations = QStringList{"loc-1"};
    machine->poll();
    EXPECT_EQ(machine->state(), SM::IDENTIFYING_DETECTOR);
    async->answer("loc-1");
    ASSERT_TRUE(spinUntil([&] { return machine->state() == SM::SEARCHING_FOR_UPDATES; }));
    // The first identification ended by itself with the disconnection, so at no point was there
    // anything to cancel.
    EXPECT_TRUE(async->log->cancelled.isEmpty());
}

TEST_F(PendingIdentificationTest, TryAgainWhileADetectorIsLookedAtStartsAfresh)
{
    rig.locator->locations = QStringList{"loc-1", "loc-2"};
    async->detectors.insert("loc-2", fake::identity(fwup::ZENTHRAPRO, 2, {1, 0, 0}, {}, "SN-2"));
    // Answered in advance, so these two finish during the next turns of the event loop. A location
    // added later, such as loc-3 below, stays pending until it gets its own answer.
    async->answer("loc-1");
    async->answer("loc-2");
    machine->initiateUpdateProcess();
    machine->poll();
    ASSERT_TRUE(spinUntil([&] { return machine->state() == SM::MULTIPLE_DETECTORS_FOUND; }));

    // One detector is replaced by another: the multiple-detectors page stays
    // while the new one is looked at.
    async->detectors.insert("loc-3", fake::identity(fwup::ZENTHRAPRO, 2, {1, 0, 0}, {}, "SN-3"));
    rig.locator->locations = QStringList{"loc-1", "loc-3"};
    machine->poll();
    EXPECT_EQ(machine->state(), SM::MULTIPLE_DETECTORS_FOUND);
    EXPECT_TRUE(machine->isIdentifying());
    recorder->take();

    // TRY AGAIN: the identification under way is cancelled, every detector
    // is identified afresh, and nothing of the old one arrives late.
    machine->initiateUpdateProcess();
    // Only loc-3 was still running. loc-1 and loc-2 had finished and so have nothing to cancel.
    EXPECT_EQ(async->log->cancelled, (QStringList{"loc-3"}));
    EXPECT_FALSE(machine->isIdentifying());
    EXPECT_EQ(recorder->take(), okStep(SM::MULTIPLE_DETECTORS_FOUND, SM::SEARCHING_FOR_DETECTOR));
    async->log->started.clear();
    machine->poll();
    // loc-1 is asked again although its identity was known and it never left the listing, so a new
    // start also drops remembered identities.
    EXPECT_EQ(async->log->started, (QStringList{"loc-1", "loc-3"}));
    EXPECT_EQ(machine->state(), SM::IDENTIFYING_DETECTOR);
    // loc-1 needs no second answer, because the one given at the beginning still applies; loc-3 is
    // the one the search is waiting for.
    async->answer("loc-3");
    ASSERT_TRUE(spinUntil([&] { return machine->state() == SM::MULTIPLE_DETECTORS_FOUND; }));
}

TEST_F(PendingIdentificationTest, AbortOrDestructionWhileIdentifyingLeavesNothingRunning)
{
    for (const bool destroy : {false, true}) {
        SCOPED_TRACE(destroy ? "destroyed" : "aborted");
        // The round before has answered loc-1. Without holding it again, the identification of
        // this round would not stay pending.
        async->hold("loc-1");
        async->log->cancelled.clear();
        // Replacing the machine first destroys the old one while its recorder still exists; the
        // recorder is replaced only after that.
        machine = std::make_unique<SM>(catalog);
        recorder = std::make_unique<Recorder>(*machine);
        startPending();
        recorder->take();
        if (destroy) {
            recorder.reset();
            machine.reset();
        } else {
            machine->abortUpdateProcess();
            EXPECT_EQ(recorder->take(), okStep(SM::IDENTIFYING_DETECTOR, SM::IDLE));
        }
        EXPECT_EQ(async->log->cancelled, (QStringList{"loc-1"}));
        EXPECT_EQ(async->log->running, 0);
        // The answer comes after the job was cancelled. It must go nowhere, and in the second
        // round there is no machine left to receive it.
        async->answer("loc-1");
        spin();
        if (destroy)
            continue;
        EXPECT_TRUE(recorder->take().isEmpty()) << "a late result reached the machine";
        EXPECT_EQ(machine->state(), SM::IDLE);
        // The next search works.
        machine->initiateUpdateProcess();
        machine->poll();
        ASSERT_TRUE(spinUntil([&] { return machine->state() == SM::SEARCHING_FOR_UPDATES; }));
    }
}

TEST(StateMachineTempFiles, LiveInTheTemporaryDirectoryAreReusedAndRemoved)
{
    QTemporaryDir tempRoot;
    ASSERT_TRUE(tempRoot.isValid());
    // Made after the directory and before the machine. Destroyed in reverse order, the variable is
    // restored before the directory it names is removed.
    TmpDirOverride tmp(tempRoot.path());
    fake::Rig rig = fake::Rig::standard();
    fake::Catalog catalog;
    auto machine = std::make_unique<SM>(catalog);

    QStringList downloads;
    QStringList extractions;
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        // The rounds offer 1.3.0 and 1.4.0. The cast is needed because braces do not allow a
        // narrowing conversion from a computed int.
        rig.remote->setOffer({1, uint8_t(3 + round), 0}, {}, 10, QByteArray("CONTAINER"));
        rig.parser->images = {fake::firmware(fwup::ZENTHRAPRO, 2, {1, uint8_t(3 + round), 0})};
        machine->initiateUpdateProcess();
        machine->poll();
        rig.remote->finishSearch();
        ASSERT_TRUE(machine->selectFirmwareToUpgrade({1, uint8_t(3 + round), 0}, {}));
        downloads << rig.remote->lastDownloader->destinationPath();
        rig.remote->lastDownloader->complete(true);
        machine->poll();
        extractions << rig.extractor->outputPaths.last();
        ASSERT_EQ(machine->state(), SM::INSTALLING_FIRMWARE);
        // A failed install is used on purpose, since SUCCEEDED would not accept the next
        // initiateUpdateProcess().
        rig.updater->complete(false); // back to FAILED, ready for another run
        catalog.entries.clear();
    }
    // One file for downloads and one for extractions, each used again in the second round. They
    // must be two different files, because the extractor reads one while the other is written.
    EXPECT_EQ(downloads.at(0), downloads.at(1));
    EXPECT_EQ(extractions.at(0), extractions.at(1));
    EXPECT_NE(downloads.at(0), extractions.at(0));
    for (const QString& path : {downloads.at(0), extractions.at(0)}) {
        EXPECT_EQ(QFileInfo(path).absolutePath(), QDir(tempRoot.path()).absolutePath());
        EXPECT_TRUE(QFileInfo::exists(path));
    }

    // The files belong to the machine and have to disappear with it, although they existed up to
    // the end of the last run.
    machine.reset();
    EXPECT_FALSE(QFileInfo::exists(downloads.at(0)));
    EXPECT_FALSE(QFileInfo::exists(extractions.at(0)));
    fwup::clear_all_registries();
}

TEST(StateMachineTempFiles, ReusedFilesStartEmpty)
{
    QTemporaryDir tempRoot;
    ASSERT_TRUE(tempRoot.isValid());
    TmpDirOverride tmp(tempRoot.path());
    fake::Rig rig = fake::Rig::standard();
    fake::Catalog catalog;
    SM machine(catalog);
    QByteArray seenByParser;
    // Reads the file at the moment the machine has it parsed. A file that cannot be opened is
    // reported as "?", which differs from an empty one.
    rig.parser->parse = [&](const QString& path) {
        QFile file(path);
        seenByParser = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("?");
        return QList<fwup::FirmwareInfo>{fake::firmware(fwup::ZENTHRAPRO, 2, {1, 3, 0}, {}, path)};
    };
    // A long first download, then a short second one into the same file.
    for (const QByteArray& content : {QByteArray("LONG-CONTAINER"), QByteArray("SHORT")}) {
        rig.remote->setOffer({1, 3, 0}, {}, 10, content);
        machine.initiateUpdateProcess();
        machine.poll();
        rig.remote->finishSearch();
        ASSERT_TRUE(machine.selectLatestFirmwareToUpgrade());
        // The fake downloader appends; a real one may too if the file is not emptied.
        QFile file(rig.remote->lastDownloader->destinationPath());
        ASSERT_TRUE(file.open(QIODevice::Append));
        file.write(content);
        // Closed before the signal, because the parser opens the same path during it and has to
        // find all the bytes on disk.
        file.close();
        // Emitted directly, since the test has just written the file itself.
        emit rig.remote->lastDownloader->finished(true);
        EXPECT_EQ(seenByParser, content);
        machine.abortUpdateProcess();
        // The download has put 1.3.0 into the catalog. Left there, it would win over the equal
        // offer of the next round, and the selection would go to extraction without downloading
        // anything.
        catalog.entries.clear();
    }
    fwup::clear_all_registries();
}

TEST(StateMachineTempFiles, UncreatableTemporaryFilesFailWithTheirReasons)
{
    // A temporary directory below a regular file cannot hold files, even for root.
    QTemporaryDir tempRoot;
    ASSERT_TRUE(tempRoot.isValid());
    const QString blocker = tempRoot.filePath(QStringLiteral("not-a-directory"));
    ASSERT_TRUE(fake::write_file(blocker, "x"));
    TmpDirOverride tmp(blocker);

    for (bool download : {true, false}) {
        SCOPED_TRACE(download ? "download" : "extraction");
        fake::Rig rig = fake::Rig::standard();
        fake::Catalog catalog;
        SM machine(catalog);
        Recorder recorder(machine);
        if (download)
            rig.remote->setOffer({1, 3, 0}, {}, 10);
        else
            catalog.entries << fake::firmware(fwup::ZENTHRAPRO, 2, {1, 3, 0}, {}, "/catalog/x");
        // In the extraction round the selection reads the container again and must find the entry
        // in it. In the download round the list is empty, which does not matter because no file
        // gets as far as being parsed.
        rig.parser->images = catalog.entries; // what the container holds
        machine.initiateUpdateProcess();
        machine.poll();
        rig.remote->finishSearch();
        ASSERT_EQ(machine.state(), SM::AWAIT_FIRMWARE_SELECTION);
        recorder.take();
        // Accepted in both rounds. The download file is created within this call, so that round is
        // already in FAILED afterwards, while the extraction file is only created by the next
        // poll.
        EXPECT_TRUE(machine.selectLatestFirmwareToUpgrade());
        if (download) {
            // The downloader had been handed out by then, but without a file to write to it must
            // not be started.
            EXPECT_EQ(rig.remote->lastDownloader->starts, 0);
            EXPECT_EQ(recorder.take(),
                      errorStep(SM::AWAIT_FIRMWARE_SELECTION,
                                QStringLiteral(
                                    "Failed to create temporary file for download. Permissions?")));
        } else {
            // Drops the successful step into EXTRACTING_FIRMWARE, so that only the three events of
            // the failure remain.
            recorder.take();
            machine.poll();
            ASSERT_EQ(recorder.events.size(), 3);
            EXPECT_TRUE(recorder.events.at(1).startsWith(
                QStringLiteral("entered 10 'Failed to create temp file for extracting: ")));
            // The system's own reason follows the fixed text, and its wording depends on the
            // platform. The check therefore only asks that the message be longer than it would be
            // with an empty reason.
            EXPECT_GT(
                recorder.events.at(1).size(),
                QStringLiteral("entered 10 'Failed to create temp file for extracting: '").size());
            EXPECT_TRUE(rig.extractor->requests.isEmpty());
        }
        EXPECT_EQ(machine.state(), SM::FAILED);
    }
    fwup::clear_all_registries();
}

} // namespace
