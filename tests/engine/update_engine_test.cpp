// The update engine with fake components: each unit's decision, install and
// outcome, its history, and units that end on their own. The components a
// unit uses are made on its own thread, as the family's registration makes
// them; the fakes here are safe to share between those threads.
#include "fwup/engine/update_engine.h"
#include "fwup/history/history_file.h"
#include "support/fake_components.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <gtest/gtest.h>

#include <map>
#include <mutex>

namespace {

using fwup::FailureCause;
using fwup::UnitOutcome;
using fwup::UnitStep;
using fwup::Version;

// Drives the update engine with in-memory fakes and checks what it reports, installs and writes to
// the history. The fixture registers a locator, an extractor and factories for identifiers and
// updaters, and the locator, identifiers and updaters work on one World behind a mutex. A test
// fills the World with detectors and scripted endings, calls run, and only then reads the World,
// the recorder and the history file. Those reads and the setup take no lock, so they must stay
// outside run.
QString location(int n)
{
    return QStringLiteral("HID::0x3a7c::0x5a01::/dev/fake-%1").arg(n);
}

// What an updater does once started.
struct Script
{
    // A location without a script gets a default Script from QMap::value, so its install succeeds.
    bool succeed = true;
    FailureCause cause;  // after a failure
    bool unplug = false; // the unit goes away before the end
};

// The state every unit's components share, under a standard mutex (which
// ThreadSanitizer sees, unlike Qt's).
struct World
{
    // Held by the fakes while they touch the fields below. It is not recursive, so no signal may
    // be emitted under it: a slot that asks the locator on the same thread would deadlock.
    std::mutex mutex;
    // What the locator reports. Unplugging removes a location here but leaves its entry in
    // detectors.
    QStringList connected;
    QMap<QString, fwup::DetectorIdentity> detectors;
    QMap<QString, FailureCause> identifyFailures;
    QMap<QString, Script> scripts;
    // In the order the installs began, which varies between runs when several units work at once.
    QStringList installsStarted;
    // The pointers are only counted and compared, never followed, as a thread may be gone by the
    // time a test looks.
    QSet<QThread*> updaterThreads;
};

class SharedLocator : public fwup::DetectorLocator
{
public:
    explicit SharedLocator(World& world) : m_world(world) {}
    QStringList getConnectedDetectors() override
    {
        const std::lock_guard<std::mutex> lock(m_world.mutex);
        // The returned list is built before the lock is released, so the caller holds its own list
        // while other threads change the World.
        return m_world.connected;
    }

private:
    World& m_world;
};

// The factory makes a new one on each call, so m_cause is not shared between units; only the World
// is.
class SharedIdentifier : public fwup::DetectorIdentifier
{
public:
    explicit SharedIdentifier(World& world) : m_world(world) {}
    bool identifyDetector(const QString& where, fwup::DetectorIdentity& identity) override
    {
        const std::lock_guard<std::mutex> lock(m_world.mutex);
        // Overwritten on every call, so lastFailure() speaks of the latest attempt. A location
        // missing from detectors also fails, but with an unset cause.
        m_cause = m_world.identifyFailures.value(where);
        if (m_cause.isSet() || !m_world.detectors.contains(where))
            return false;
        identity = m_world.detectors.value(where);
        return true;
    }
    FailureCause lastFailure() const override { return m_cause; }

private:
    World& m_world;
    FailureCause m_cause;
};

// Plays back the Script of its location: startUpdate only records the start and queues the ending,
// and the result arrives later through finished.
class ScriptedUpdater : public fwup::DetectorUpdater
{
public:
    ScriptedUpdater(World& world, fwup::DetectorType type) : m_world(world), m_type(type) {}
    bool startUpdate(const fwup::DetectorIdentity& identity, const QString& where,
                     const fwup::FirmwareInfo&) override
    {
        // A model mismatch is refused before anything is recorded, so it leaves no trace in
        // installsStarted and finished is not emitted.
        if (identity.detectorType != m_type)
            return false;
        // Copied out under the lock, so the queued ending can use it later without locking.
        Script script;
        {
            const std::lock_guard<std::mutex> lock(m_world.mutex);
            m_world.installsStarted.append(where);
            m_world.updaterThreads.insert(QThread::currentThread());
            script = m_world.scripts.value(where);
        }
        // Ends from this thread's event loop, as a real updater's timer does.
        QTimer::singleShot(0, this, [this, where, script]() {
            // The last progress before an unplug, and the source of the "(at 40%)" expected in the
            // disconnect case.
            emit updateProgress(true, 40);
            if (script.unplug) {
                // The lock ends with this block, before finished is emitted.
                const std::lock_guard<std::mutex> lock(m_world.mutex);
                m_world.connected.removeAll(where);
            }
            // Set before finished is emitted, so that a slot run by that signal already reads the
            // right cause.
            m_cause = script.cause;
            if (script.succeed)
                emit updateProgress(false, -1);
            emit finished(script.succeed);
        });
        // Means that the install began, not that it succeeded.
        return true;
    }
    FailureCause failureCause() const override { return m_cause; }

private:
    World& m_world;
    fwup::DetectorType m_type;
    FailureCause m_cause;
};

class Recorder : public fwup::UpdateObserver
{
public:
    void unitChanged(int index, const fwup::UpdateUnit& unit) override
    {
        // The recorder has no lock, so it depends on being called on the application's main
        // thread, whichever thread the unit works on.
        EXPECT_EQ(QThread::currentThread(), QCoreApplication::instance()->thread());
        last[index] = unit;
        // One entry per report, so a step may appear more than once; the tests ask only whether it
        // occurs.
        steps[index].append(unit.step);
    }
    void note(const QString& text) override { notes.append(text); }

    // Keyed by the unit's position in the list given to run, so location(1) is found at 0. The
    // tests read it with at(), which throws if a unit was never reported.
    std::map<int, fwup::UpdateUnit> last;
    std::map<int, QList<UnitStep>> steps;
    QStringList notes;
};

class UpdateEngineTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The registries are global, so anything left in them would be used beside these fakes.
        fwup::clear_all_registries();
        fwup::register_component(fwup::global_detector_locator_registry(),
                                 std::make_shared<SharedLocator>(world));
        // Kept in the fixture as well as registered, so that tests can count the extraction
        // requests.
        extractor = std::make_shared<fake::Extractor>();
        fwup::register_component(fwup::global_firmware_image_extractor_registry(), extractor);
        auto unit = std::make_shared<fwup::DetectorUnitComponents>();
        unit->makeIdentifier = [this] { return std::make_shared<SharedIdentifier>(world); };
        // The model comes from the caller and the updater later checks the identity against it.
        // The registries passed in are not needed by the fake.
        unit->makeUpdater = [this](fwup::DetectorType type, fwup::Registry<fwup::DetectorLocator>,
                                   fwup::Registry<fwup::DetectorIdentifier>) {
            return std::make_shared<ScriptedUpdater>(world, type);
        };
        fwup::register_component(fwup::global_detector_unit_components_registry(), unit);
    }
    // Drops the registered fakes and factories while the World they refer to still exists.
    void TearDown() override { fwup::clear_all_registries(); }

    // Enters the detector in both the locator's list and the identities. Hardware version 1
    // matches the images in kImages, so a missing image can only come from the model.
    void connect(int n, fwup::DetectorType type, Version running, const QString& serial)
    {
        world.connected.append(location(n));
        world.detectors.insert(location(n), fake::identity(type, 1, running, {}, serial));
    }

    bool run(const fwup::UpdateRequest& base, const QStringList& locations)
    {
        fwup::UpdateRequest request = base;
        // The history is written here, and the tests load it from the same directory.
        request.dataDirectory = dir.path();
        request.file = dir.filePath("fw.qxb");
        fwup::UpdateEngine engine(request, locations, recorder);
        return engine.run();
    }

    // New for each test, so the history starts empty and its attempts can be counted exactly.
    QTemporaryDir dir;
    World world;
    std::shared_ptr<fake::Extractor> extractor;
    Recorder recorder;
};

// The position is the block number: block 0 holds 2.2.0 and block 1 holds 2.1.0. Both are for one
// model, so a ZENTHRA MAX finds no image.
const QList<fwup::FirmwareInfo> kImages = {
    fake::firmware(fwup::ZENTHRAPRO, 1, {2, 2, 0}, {}, QStringLiteral("fw.qxb"),
                   QStringLiteral("QXBv3::0")),
    fake::firmware(fwup::ZENTHRAPRO, 1, {2, 1, 0}, {}, QStringLiteral("fw.qxb"),
                   QStringLiteral("QXBv3::1")),
};

struct InstallCase
{
    const char* name;
    fwup::DetectorType model;
    Version running;
    // When empty, the engine chooses; with kImages it takes 2.2.0 from block 0.
    std::optional<quint64> block;
    bool allowOlder;
    bool allowReinstall;
    FailureCause identifyFailure;
    Script script;
    UnitOutcome outcome;
    FailureCause::Kind kind;
    // An empty text is stricter than a prefix: the unit must then have no failure sentence at all.
    const char* message; // the failure's message starts so
    // Separate from the outcome, since an install can start and still fail.
    bool installs;
    const char* history; // the attempt's outcome in the history
};

FailureCause cause(FailureCause::Kind kind, const char* message = "")
{
    return FailureCause::make(kind, QString::fromLatin1(message));
}

// Without flags, 2.0.3 and the null version of a bootloader may both go to 2.2.0. "same refused"
// sets allowOlder to show that it does not permit a reinstall, and "same allowed" shows that
// allowReinstall is enough alone. In the last row the updater gives no cause and the location is
// gone, so the engine itself must report the disconnect.
const InstallCase kInstallCases[] = {
    {"newer",
     fwup::ZENTHRAPRO,
     {2, 0, 3},
     {},
     false,
     false,
     {},
     {},
     UnitOutcome::UPDATED,
     FailureCause::NONE,
     "",
     true,
     "succeeded"},
    {"bootloader",
     fwup::ZENTHRAPRO,
     {},
     {},
     false,
     false,
     {},
     {},
     UnitOutcome::UPDATED,
     FailureCause::NONE,
     "",
     true,
     "succeeded"},
    {"older refused",
     fwup::ZENTHRAPRO,
     {2, 3, 0},
     {},
     false,
     false,
     {},
     {},
     UnitOutcome::FAILED,
     FailureCause::WRONG_VERSION,
     "the detector runs 2.3.0, newer than 2.2.0 in block 0; give --allow-older",
     false,
     "failed"},
    {"older allowed",
     fwup::ZENTHRAPRO,
     {2, 3, 0},
     1,
     true,
     false,
     {},
     {},
     UnitOutcome::UPDATED,
     FailureCause::NONE,
     "",
     true,
     "succeeded"},
    {"same refused",
     fwup::ZENTHRAPRO,
     {2, 2, 0},
     {},
     true,
     false,
     {},
     {},
     UnitOutcome::FAILED,
     FailureCause::WRONG_VERSION,
     "the detector already runs 2.2.0; give --allow-reinstall",
     false,
     "failed"},
    {"same allowed",
     fwup::ZENTHRAPRO,
     {2, 2, 0},
     {},
     false,
     true,
     {},
     {},
     UnitOutcome::UPDATED,
     FailureCause::NONE,
     "",
     true,
     "succeeded"},
    {"no image for the model",
     fwup::ZENTHRAMAX,
     {2, 0, 3},
     {},
     false,
     false,
     {},
     {},
     UnitOutcome::FAILED,
     FailureCause::FILE,
     "no image for this detector's model and hardware version (ZENTHRA MAX hardware version 1 "
     "in fw.qxb)",
     false,
     "failed"},
    {"not identified",
     fwup::ZENTHRAPRO,
     {2, 0, 3},
     {},
     false,
     false,
     cause(FailureCause::LOGIN_REFUSED, "the detector refused the login"),
     {},
     UnitOutcome::FAILED,
     FailureCause::LOGIN_REFUSED,
     "the detector refused the login",
     false,
     "failed"},
    {"updater's cause kept",
     fwup::ZENTHRAPRO,
     {2, 0, 3},
     {},
     false,
     false,
     {},
     Script{false, cause(FailureCause::NO_ANSWER, "the detector stopped answering"), false},
     UnitOutcome::FAILED,
     FailureCause::NO_ANSWER,
     "the detector stopped answering",
     true,
     "failed"},
    {"gone during the install",
     fwup::ZENTHRAPRO,
     {2, 0, 3},
     {},
     false,
     false,
     {},
     Script{false, {}, true},
     UnitOutcome::FAILED,
     FailureCause::DISCONNECTED,
     "the detector was disconnected during the installation (at 40%)",
     true,
     "failed"},
};

class InstallCases : public UpdateEngineTest, public ::testing::WithParamInterface<InstallCase>
{
};

TEST_P(InstallCases, OneUnit)
{
    const InstallCase& c = GetParam();
    connect(1, c.model, c.running, QStringLiteral("SN1"));
    if (c.identifyFailure.isSet())
        world.identifyFailures.insert(location(1), c.identifyFailure);
    world.scripts.insert(location(1), c.script);
    fwup::UpdateRequest request;
    request.images = kImages;
    request.block = c.block;
    request.allowOlder = c.allowOlder;
    request.allowReinstall = c.allowReinstall;

    EXPECT_EQ(run(request, {location(1)}), c.outcome == UnitOutcome::UPDATED);
    const fwup::UpdateUnit& unit = recorder.last.at(0);
    EXPECT_EQ(unit.outcome, c.outcome);
    // Refused and failed units must reach END too.
    EXPECT_EQ(unit.step, UnitStep::END);
    EXPECT_EQ(unit.failure.kind, c.kind);
    if (*c.message)
        EXPECT_TRUE(unit.failure.sentence().startsWith(QLatin1String(c.message)))
            << unit.failure.sentence().toStdString();
    else
        EXPECT_TRUE(unit.failure.sentence().isEmpty()) << unit.failure.sentence().toStdString();
    EXPECT_EQ(world.installsStarted.size(), c.installs ? 1 : 0);
    // Installs ran on a thread of their own.
    for (QThread* thread : world.updaterThreads)
        EXPECT_NE(thread, QThread::currentThread());
    if (c.installs) {
        EXPECT_TRUE(recorder.steps.at(0).contains(UnitStep::INSTALL));
        EXPECT_EQ(extractor->requests.size(), 1);
    }

    // Loaded from disk, so this checks what was saved. Refused units are recorded as well.
    const fwup::HistoryFile history = fwup::HistoryFile::load(dir.path());
    // ASSERT stops the test here, because the lines below index the first attempt.
    ASSERT_EQ(history.attempts.size(), 1);
    EXPECT_EQ(history.attempts[0].outcome, QLatin1String(c.history));
    EXPECT_EQ(history.attempts[0].program, QStringLiteral("detector-tool"));
    EXPECT_EQ(history.attempts[0].cause.kind, c.kind);
}

INSTANTIATE_TEST_SUITE_P(Engine, InstallCases, ::testing::ValuesIn(kInstallCases),
                         [](const ::testing::TestParamInfo<InstallCase>& info) {
                             // Test names may hold only letters, digits and underscores:
                             // "updater's cause kept" becomes "updaters_cause_kept". Case names
                             // must still differ after this.
                             QString name = QLatin1String(info.param.name);
                             name.replace(QLatin1Char(' '), QLatin1Char('_'));
                             name.remove(QLatin1Char('\''));
                             return name.toStdString();
                         });

// Units end on their own: a refusal and a failure do not stop the others,
// an image shared by two units is extracted once, every unit has its
// attempt.
TEST_F(UpdateEngineTest, UnitsEndOnTheirOwn)
{
    // Against 2.2.0, units 1 and 4 are older and succeed, unit 2 runs 2.3.0 and is refused, and
    // unit 3 starts but fails by its script.
    connect(1, fwup::ZENTHRAPRO, {2, 0, 3}, QStringLiteral("SN1"));
    connect(2, fwup::ZENTHRAPRO, {2, 3, 0}, QStringLiteral("SN2"));
    connect(3, fwup::ZENTHRAPRO, {2, 0, 3}, QStringLiteral("SN3"));
    connect(4, fwup::ZENTHRAPRO, {2, 1, 0}, QStringLiteral("SN4"));
    world.scripts.insert(location(3),
                         Script{false, cause(FailureCause::DEVICE_ERROR, "error 7"), false});
    fwup::UpdateRequest request;
    request.images = kImages;

    // One unit that is not updated makes the whole run false, although two others succeed.
    EXPECT_FALSE(run(request, {location(1), location(2), location(3), location(4)}));
    EXPECT_EQ(recorder.last.at(0).outcome, UnitOutcome::UPDATED);
    EXPECT_EQ(recorder.last.at(1).failure.kind, FailureCause::WRONG_VERSION);
    EXPECT_EQ(recorder.last.at(2).failure.kind, FailureCause::DEVICE_ERROR);
    EXPECT_EQ(recorder.last.at(3).outcome, UnitOutcome::UPDATED);
    EXPECT_EQ(extractor->requests.size(), 1);
    // Units work on separate threads, so their start order is not fixed.
    world.installsStarted.sort();
    EXPECT_EQ(world.installsStarted, (QStringList{location(1), location(3), location(4)}));
    // Three installs on three threads; the refused unit never starts an updater.
    EXPECT_EQ(world.updaterThreads.size(), 3);

    const fwup::HistoryFile history = fwup::HistoryFile::load(dir.path());
    ASSERT_EQ(history.attempts.size(), 4);
    QStringList serials;
    for (const fwup::UpdateAttempt& attempt : history.attempts)
        serials.append(attempt.detector.serialNumber);
    // The order in which units enter the history is not fixed either.
    serials.sort();
    EXPECT_EQ(serials, (QStringList{"SN1", "SN2", "SN3", "SN4"}));
    EXPECT_EQ(history.detectors.size(), 4);
}

} // namespace
