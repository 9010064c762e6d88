// The updater's state machine against scripted detectors behind fake
// connections, locators and identifiers, on a clock the test advances by one
// 10 ms tick per timer call: time-outs, retries, the user-settings step and
// every decision path run deterministically.
#include "fwup/core/registries.h"
#include "fwup/mbu/zimlet_mbu_detector_updater.h"
#include "fwup/zenthra/zenthra_family_description.h"
#include "fwup/zimlet_connection/zimlet_connection.h"
#include "qorv/zimlet/buffer.h"
#include "qorv/zimlet/notifier.h"
#include "support/fake_components.h"
#include "support/message_capture.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <functional>
#include <map>

namespace control = qorv::zimlet::control;
using control::Mode;
using fwup::DetectorIdentity;
using fwup::FirmwareInfo;
using fwup::Version;
using fwup::ZimletMbuDetectorUpdater;
namespace st = fwup::mbu_updater;

namespace {

using FilePut = control::FilePutLpdCommand<control::LpdVector<uint16_t>>;

// Encoding and decoding frames needs a Notifier to report to. This one drops everything, so the
// detector's side of the link cannot fill the message capture that the tests check.
struct SilentNotifier final : qorv::zimlet::Notifier
{
    void error(int, int) override {}
    void event(int, int, int) override {}
};

// How the detector treats one request.
enum class Action
{
    // A plain reply in INF mode carrying whatever the handler worked out. It is also what a
    // command gets when nothing is scripted for it, so a test lists only the deviations.
    ANSWER,
    // No reply is queued, but the request is still recorded. A silent reset restarts the detector
    // all the same, while a silent chunk is not stored.
    SILENT,
    ERR,
    ANSWER_AS_GET, // a reply in GET mode (a detector that should not send one)
    ANSWER_AS_SET,
    LATE, // answered lateMs after the request; later replies queue behind it
};

// One request as the detector saw it, recorded before it is answered. Offset and size stay -1 for
// anything but a chunk, and the version is filled in only for the user-settings command.
struct Request
{
    qint64 time;
    uint16_t id;
    Mode mode;
    qint64 offset = -1;
    int size = -1;
    Version version;
};

// Builds an image the scripted detector can start: eight bytes of marker, the version in bytes 8
// to 10, then a computed filler, so byte 11 is (11 * 31 + 7) & 0xFF = 92. onReset() reads the
// version back from those same positions, so the two must change together. A size below 11 cuts
// the header itself.
QByteArray make_image(int size, Version version)
{
    QByteArray image("ZSIMIMG1");
    image.append(char(version.major)).append(char(version.minor)).append(char(version.patch));
    for (int i = image.size(); i < size; ++i)
        image.append(char((i * 31 + 7) & 0xFF));
    return image.left(size);
}

// A scripted Zenthra detector: answers the updater's commands the way a
// detector does, unless an action for the command says otherwise.
class ScriptedDetector
{
public:
    // The handlers capture this, so a detector must stay at one address for its whole life; the
    // fixtures therefore pass detectors around by pointer or reference.
    explicit ScriptedDetector(QString location) : location(std::move(location))
    {
        m_peer.setHandler<control::ProductTypeCommand>(
            [this](std::unique_ptr<control::ProductTypeCommand>&& c) { onProductType(*c); });
        // Both reset commands share onReset(); the flag alone decides which mode the detector
        // comes up in.
        m_peer.setHandler<control::SoftwareResetToBootloaderCommand>(
            [this](std::unique_ptr<control::SoftwareResetToBootloaderCommand>&& c) {
                onReset(*c, true);
            });
        m_peer.setHandler<control::SoftwareResetCommand>(
            [this](std::unique_ptr<control::SoftwareResetCommand>&& c) { onReset(*c, false); });
        m_peer.setHandler<FilePut>([this](std::unique_ptr<FilePut>&& c) { onFilePut(*c); });
        m_peer.setHandler<control::SoftwareVersionCommand>(
            [this](std::unique_ptr<control::SoftwareVersionCommand>&& c) { onVersion(*c); });
        m_peer.setHandler<control::StoreUserSettingsRecordCommand>(
            [this](std::unique_ptr<control::StoreUserSettingsRecordCommand>&& c) {
                onUserSettings(*c);
            });
    }

    // One connection poll: replies of the previous poll reach the host, then
    // the host's new requests are answered (delivered on the next poll). A
    // connection only carries what belongs to its attachment.
    void exchange(qorv::zimlet::ControlCentre& host, int generation)
    {
        // Replies go out before new requests are read, so an answer made in this poll reaches the
        // host on a later call at the earliest, as over a real link.
        deliver(host, generation);
        SilentNotifier notifier;
        uint8_t type = 0;
        qorv::zimlet::BasicStdVectorBuffer frame;
        // The host's queue is emptied even when nobody listens, so requests sent to an unplugged
        // or restarted detector are lost instead of waiting for the next connection.
        while (host.takeFrame(notifier, type, frame)) {
            // Checked again for each frame, because handling one frame can restart the detector
            // or, through a test's callback, unplug it. Frames behind that one in the same poll
            // are then dropped.
            if (attached && generation == m_generation)
                m_peer.handleFrame(frame.data(), frame.size());
            frame.clear();
        }
    }
    // The replies due reach the host; nothing is sent.
    void deliver(qorv::zimlet::ControlCentre& host, int generation)
    {
        // The queue is moved out first because replies that must wait are pushed back into the
        // same member during the loop. They go back in their old order.
        auto replies = std::move(m_replies);
        m_replies.clear();
        for (auto& reply : replies) {
            if (reply.due > now()) {
                m_replies.push_back(std::move(reply));
            } else if (reply.generation == generation && attached) {
                // Only the connection opened for this generation gets the reply. One from an older
                // generation, or one whose detector is no longer attached, matches no branch and
                // is dropped here.
                host.handleFrame(reply.frame.data(), reply.frame.size());
            } else if (reply.generation > generation) {
                // A reply made after a restart is kept when the old connection polls, so that the
                // connection opened afterwards can still collect it.
                m_replies.push_back(std::move(reply));
            }
        }
    }
    // Counts restarts. A ScriptedConnection copies the value when it is opened and is cut off once
    // the two differ.
    int generation() const { return m_generation; }

    DetectorIdentity identity() const
    {
        DetectorIdentity identity;
        identity.detectorType = type;
        identity.serialNumber = serial;
        identity.hardwareVersion = 1;
        // A detector in its bootloader gives no software version, so the identity carries a null
        // one. Tests that start from the bootloader hand exactly this to startUpdate().
        identity.detectorSoftwareVersion = bootloader ? Version() : version;
        return identity;
    }

    QString location;
    bool attached = true;
    bool bootloader = false;
    fwup::DetectorType type = fwup::ZENTHRAMAX;
    QString serial = QStringLiteral("00112233445566778899aabbccddeeff");
    Version version{2, 1, 12};
    // Sent only in the answer to SoftwareVersionCommand; identity() does not carry it.
    uint16_t build = 0;
    uint16_t reportedProductType = 0; // non-zero: report this instead
    // The bytes taken so far. Their count is the offset the detector asks for next, and every
    // reset empties them.
    QByteArray image;
    // A queue of actions for each command ID, one used up per request; when it runs out the
    // command is answered normally. Two refusals use up nothing: a chunk sent in application mode
    // and a version request sent in bootloader mode.
    std::map<uint16_t, std::deque<Action>> actions;
    // Answers to StoreUserSettingsRecordCommand, the last one repeated.
    std::vector<uint8_t> userSettingsStatuses{0, 1, 2};
    Version userSettingsAnswerVersion; // non-null: answer naming this version
    // The chunk at this offset is acknowledged once with the smaller offset.
    qint64 ackSmallerAt = -1, ackSmallerWith = -1;
    // Acknowledge every chunk with this offset (a detector that is stuck).
    qint64 ackAlways = -1;
    // The chunk at an offset is not taken and answered with its own offset,
    // that many times (a hesitant bootloader).
    std::map<qint64, int> askAgain;
    // Every chunk answer reaches the host twice, back to back (a link that repeats what it
    // carries).
    bool repeatChunkAnswers = false;
    qint64 lateMs = 0;             // delay of a LATE reply
    qint64 openableFrom = 0;       // before this time the node is listed but refuses to open
    // Runs after the chunk is recorded but before its bytes are stored, so a callback can read
    // requests.back() and can still change the image or unplug the detector.
    std::function<void()> onChunk; // called for every chunk request
    // Runs before the handler decides on its reply. Setting attached to false here does not stop
    // the command from taking effect, a reset included, but the reply is dropped when it is due
    // for delivery.
    std::function<void(uint16_t)> onRequest; // called for every request
    std::vector<Request> requests;
    // Must be set before the first request arrives, since record() reads it without a check. The
    // fixture sets it for main; a test that adds its own detector sets it itself.
    const qint64* clock = nullptr;

private:
    Action take(uint16_t id)
    {
        auto it = actions.find(id);
        if (it == actions.end() || it->second.empty())
            return Action::ANSWER;
        const Action action = it->second.front();
        it->second.pop_front();
        return action;
    }

    qint64 now() const { return clock ? *clock : 0; }

    // Turns an answer into the bytes of a frame and queues it. The handlers fill in the INF answer
    // first; the action then changes its mode or its time, or drops it. What the handler did to
    // the detector's state stays done, whichever action applies.
    template <typename Command> void reply(Command& answer, Action action)
    {
        // Zero lies in the past for the fixture's clock, so an ordinary answer is ready at the
        // next delivery.
        qint64 due = 0;
        switch (action) {
        case Action::SILENT:
            return;
        case Action::LATE:
            due = now() + lateMs;
            break;
        case Action::ERR:
            // The mode the answer would have had moves to errorMode before mode itself is
            // overwritten; swapping these two lines would lose it.
            answer.errorMode = answer.mode;
            answer.mode = Mode::ERR;
            answer.errorCode = 1;
            break;
        case Action::ANSWER_AS_GET:
            answer.mode = Mode::GET;
            break;
        case Action::ANSWER_AS_SET:
            answer.mode = Mode::SET;
            break;
        case Action::ANSWER:
            break;
        }
        SilentNotifier notifier;
        qorv::zimlet::ControlCentre out;
        // A throwaway ControlCentre does the encoding, so the host decodes real frames instead of
        // being handed command objects.
        out.send(std::make_unique<Command>(answer), 1);
        qorv::zimlet::BasicStdVectorBuffer frame;
        uint8_t type = 0;
        out.takeFrame(notifier, type, frame);
        // A detector answers in order: nothing overtakes a late reply.
        due = std::max(due, m_lastDue);
        // With lateMs at 5500, a chunk asked for at 2000 is answered at 7500. A plain answer made
        // at 7000 is raised from 0 to 7500 too, and both then reach the host in one delivery, in
        // the order they were made.
        m_lastDue = due;
        // The generation is the one in force now. onReset() relies on this: it replies first and
        // counts the restart afterwards.
        m_replies.push_back(
            {m_generation, due, std::vector<uint8_t>(frame.data(), frame.data() + frame.size())});
        // The copy has the same due time and sits directly behind the first, so both arrive in the
        // same delivery. Appending an element of the vector to itself is allowed even when the
        // vector has to grow.
        if (repeatChunkAnswers && Command::ID == FilePut::ID)
            m_replies.push_back(m_replies.back());
    }

    // Every handler calls this first, so requests holds the full order of arrival, including
    // requests that are then refused or left unanswered.
    void record(const control::CommandHeader& c, uint16_t id, qint64 offset = -1, int size = -1,
                Version version = Version())
    {
        requests.push_back({*clock, id, c.mode, offset, size, version});
        if (onRequest)
            onRequest(id);
    }

    void onProductType(const control::ProductTypeCommand& c)
    {
        record(c, c.ID);
        control::ProductTypeCommand answer(Mode::INF);
        const uint16_t mode = bootloader
                                  ? fwup::zenthra::product_type(fwup::zenthra::Mode::Bootloader)
                                  : fwup::zenthra::product_type(fwup::zenthra::Mode::Application);
        answer.productType = reportedProductType ? reportedProductType : mode;
        reply(answer, take(c.ID));
    }

    // The restart happens whatever the scripted action is. An unanswered reset therefore still
    // changes the mode, which is what lets the updater assume success after its time-out.
    template <typename Command> void onReset(const Command& c, bool toBootloader)
    {
        record(c, c.ID);
        Command answer(Mode::INF);
        // Queued before the generation goes up, so the answer still belongs to the old attachment
        // and reaches the host over the connection that carried the request.
        reply(answer, take(c.ID));
        // The restart: the old attachment is gone, the new mode enumerates.
        ++m_generation;
        if (toBootloader) {
            bootloader = true;
        } else if (image.startsWith("ZSIMIMG1") && image.size() >= 11) {
            // The application starts only when the marker and the three version bytes are there;
            // otherwise the detector stays in the mode it was in. Completeness is not checked, so
            // 1500 bytes of a 3000-byte image would start as well. Tests about shortened images
            // must therefore check that no reset was sent.
            bootloader = false;
            version = Version(uint8_t(image[8]), uint8_t(image[9]), uint8_t(image[10]));
        }
        // Wins over the version read from the image, to play a detector that comes back with
        // something else. It stays set for later installs until the test changes it.
        if (!versionAfterInstall.isNull() && !toBootloader)
            version = versionAfterInstall;
        // Emptied on the way into the bootloader too, so every write has to begin at offset 0.
        image.clear();
    }

public:
    Version versionAfterInstall;

private:
    // Plays the bootloader's side of the write. The offset in the answer names the chunk wanted
    // next: the chunk's own offset asks for it again, a smaller one steps back, and the number of
    // bytes held is the normal acknowledgement.
    void onFilePut(const FilePut& c)
    {
        record(c, c.ID, c.offset, int(c.data.size()));
        if (onChunk)
            onChunk();
        FilePut answer(Mode::INF);
        answer.fileId = c.fileId;
        // The application takes no image. The refusal is fixed and leaves the scripted actions for
        // the chunks that arrive in the bootloader.
        if (!bootloader) {
            reply(answer, Action::ERR);
            return;
        }
        const Action action = take(c.ID);
        // Looked up after the action is taken, so a chunk that is asked for again also uses up one
        // action. That is how a hesitant detector can be slow as well.
        auto again = askAgain.find(qint64(c.offset));
        if (again != askAgain.end() && again->second > 0) {
            --again->second;
            answer.offset = c.offset;
            reply(answer, action);
            return;
        }
        // A chunk that is met with silence or an error is not stored, so the image grows only when
        // the updater sends it again.
        if (action == Action::ANSWER || action == Action::LATE) {
            if (c.offset == 0)
                image.clear();
            // A repeated chunk replaces what it wrote before: with 2048 bytes held, the chunk at
            // 1024 cuts the image to 1024 and brings it back to 2048. A chunk beyond the end is
            // not stored. After a lost image, offset 1024 is above 0, so the answer is 0 and asks
            // for the start.
            if (qint64(c.offset) <= image.size()) {
                image.truncate(int(c.offset));
                image.append(reinterpret_cast<const char*>(c.data.data()), int(c.data.size()));
            }
        }
        answer.offset = uint32_t(image.size());
        if (ackAlways >= 0)
            answer.offset = uint32_t(ackAlways);
        // Disarmed after one use; otherwise the chunk would be sent back again each time it came
        // round, and the write would never get past it.
        if (ackSmallerAt >= 0 && c.offset == ackSmallerAt) {
            answer.offset = uint32_t(ackSmallerWith);
            ackSmallerAt = -1;
        }
        reply(answer, action);
    }

    void onVersion(const control::SoftwareVersionCommand& c)
    {
        record(c, c.ID);
        control::SoftwareVersionCommand answer(Mode::INF);
        answer.major = version.major;
        answer.minor = version.minor;
        answer.patch = version.patch;
        answer.build = build;
        // The bootloader cannot tell a version and answers with an error. Only the chosen branch
        // runs, so a scripted action is not used up by that refusal.
        reply(answer, bootloader ? Action::ERR : take(c.ID));
    }

    void onUserSettings(const control::StoreUserSettingsRecordCommand& c)
    {
        record(c, c.ID, -1, -1, Version(c.major, c.minor, c.patch));
        control::StoreUserSettingsRecordCommand answer(Mode::INF);
        const Version named = userSettingsAnswerVersion.isNull()
                                  ? Version(c.major, c.minor, c.patch)
                                  : userSettingsAnswerVersion;
        // Cleared after one answer, so the next request gets the version it asked about and a test
        // sees one mismatch followed by a normal reply.
        userSettingsAnswerVersion = Version();
        answer.major = named.major;
        answer.minor = named.minor;
        answer.patch = named.patch;
        answer.isSupported = true;
        answer.status = userSettingsStatuses.front();
        // The last status is kept and repeated, so {0, 1} answers 0 once and then 1 for ever. A
        // status is used up even when the reply itself is dropped by its action.
        if (userSettingsStatuses.size() > 1)
            userSettingsStatuses.erase(userSettingsStatuses.begin());
        reply(answer, take(c.ID));
    }

    // An encoded answer waiting for delivery: the attachment it belongs to, the clock time from
    // which it may be handed over, and the frame.
    struct Reply
    {
        int generation;
        qint64 due;
        std::vector<uint8_t> frame;
    };
    qorv::zimlet::ControlCentre m_peer;
    std::vector<Reply> m_replies;
    qint64 m_lastDue = 0;
    int m_generation = 0;
};

// A link to one attachment of a detector. After a restart it still accepts polls but carries
// nothing new, so the updater gets further only by opening another. It holds references, so the
// detector and the host's ControlCentre must outlive it.
class ScriptedConnection final : public fwup::ZimletConnection
{
public:
    ScriptedConnection(ScriptedDetector& detector, qorv::zimlet::ControlCentre& host)
        : m_detector(detector), m_host(host), m_generation(detector.generation())
    {}
    void poll() override { m_detector.exchange(m_host, m_generation); }
    // Hands over the replies that are due without reading the host's queue, so requests waiting
    // there stay unsent until the next poll.
    void readAnswers() override { m_detector.deliver(m_host, m_generation); }

private:
    ScriptedDetector& m_detector;
    qorv::zimlet::ControlCentre& m_host;
    int m_generation;
};

// Reads the fixture's list through a reference, so a detector plugged in or pulled out by a test
// shows at the next call without registering anything again.
class ScriptedLocator final : public fwup::DetectorLocator
{
public:
    explicit ScriptedLocator(std::vector<ScriptedDetector*>& detectors) : m_detectors(detectors) {}
    QStringList getConnectedDetectors() override
    {
        QStringList result;
        for (auto* d : m_detectors)
            if (d->attached)
                result.append(d->location);
        return result;
    }

private:
    std::vector<ScriptedDetector*>& m_detectors;
};

class ScriptedIdentifier final : public fwup::DetectorIdentifier
{
public:
    explicit ScriptedIdentifier(std::vector<ScriptedDetector*>& detectors) : m_detectors(detectors)
    {}
    bool identifyDetector(const QString& location, DetectorIdentity& identity) override
    {
        // Reset on every call, so lastFailure() speaks only of the latest attempt. A location that
        // is not found returns false and leaves the cause unset.
        m_failure = fwup::FailureCause();
        for (auto* d : m_detectors) {
            if (d->attached && d->location == location) {
                // The locator already lists the node at this time. Listed but not openable is the
                // state the grace-period tests need.
                if (d->clock && *d->clock < d->openableFrom) {
                    m_failure = fwup::FailureCause::make(fwup::FailureCause::CANNOT_OPEN,
                                                         QStringLiteral("permission denied"));
                    m_failure.path = location;
                    return false;
                }
                identity = d->identity();
                return true;
            }
        }
        return false;
    }
    fwup::FailureCause lastFailure() const override { return m_failure; }

private:
    std::vector<ScriptedDetector*>& m_detectors;
    fwup::FailureCause m_failure;
};

// Common ground for the tests: one clock, one main detector and an updater wired to both. Time
// moves only when a test changes now, and the clocks, locator, identifier and connection factory
// all refer to members of the fixture.
class MbuUpdaterTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The registries are global, so anything left from another test would take part in the
        // relocation here.
        fwup::clear_all_registries();
        fwup::register_component(fwup::global_detector_locator_registry(),
                                 std::make_shared<ScriptedLocator>(detectors));
        fwup::register_component(fwup::global_detector_identifier_registry(),
                                 std::make_shared<ScriptedIdentifier>(detectors));
        main.clock = &now;
        detectors.push_back(&main);
    }
    // The registered locator and identifier hold a reference to the detectors member, so they are
    // taken out before the fixture is destroyed.
    void TearDown() override { fwup::clear_all_registries(); }

    std::unique_ptr<ZimletMbuDetectorUpdater>
    makeUpdater(fwup::DetectorType type,
                qint64 openGraceMs = ZimletMbuDetectorUpdater::RELOCATION_OPEN_GRACE_MS)
    {
        auto updater = std::make_unique<ZimletMbuDetectorUpdater>(
            type, fwup::zenthra::product_type(fwup::zenthra::Mode::Bootloader),
            fwup::zenthra::product_type(fwup::zenthra::Mode::Application), [this] { return now; },
            [this](const QString& location,
                   qorv::zimlet::ControlCentre& centre) -> std::shared_ptr<fwup::ZimletConnection> {
                // Counted before the search, so a failed attempt counts as well. When no attached
                // detector has the location the factory returns null, which startUpdate() turns
                // into a refusal.
                ++connectionsOpened;
                for (auto* d : detectors)
                    if (d->location == location && d->attached)
                        return std::make_shared<ScriptedConnection>(*d, centre);
                return nullptr;
            },
            openGraceMs);
        // As the family's registration makes them.
        if (fwup::zenthra::model_of(type))
            updater->keepUserSettings(fwup::zenthra::settings_generations());
        return updater;
    }

    FirmwareInfo firmware(int size, Version version, fwup::DetectorType type = fwup::ZENTHRAMAX)
    {
        // Each call writes a new file, so images made earlier in a test stay intact. imageBytes
        // keeps only the latest one, so a digest has to be taken before the next call.
        const QString path = dir.filePath(QStringLiteral("image-%1.bin").arg(++imageCount));
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        imageBytes = make_image(size, version);
        file.write(imageBytes);
        // The image digest is left unset; a test that wants the file compared with its container
        // fills it in. Leaving podVersion null matters too, since startUpdate() refuses a request
        // that has both versions.
        FirmwareInfo info;
        info.filePath = path;
        info.detectorType = type;
        info.detectorVersion = version;
        info.hardwareVersion = 1;
        return info;
    }

    // Ticks the updater until finished() or the tick limit; true when finished.
    // stepMs is the time between ticks.
    bool run(ZimletMbuDetectorUpdater& updater, QSignalSpy& finished, int maxTicks = 20000,
             qint64 stepMs = ZimletMbuDetectorUpdater::TICK_INTERVAL_MS)
    {
        // Ticks first and moves the clock afterwards, so the first tick sees the current time. At
        // 10 ms a tick the default limit is 200 s of simulated time, well past the updater's
        // longest wait here, and a stuck update ends as a failed assertion instead of hanging.
        for (int i = 0; i < maxTicks && finished.isEmpty(); ++i) {
            updater.onTimerTimeout();
            now += stepMs;
        }
        return !finished.isEmpty();
    }

    std::vector<Request> requestsOf(uint16_t id) const
    {
        std::vector<Request> result;
        for (const auto& r : main.requests)
            if (r.id == id)
                result.push_back(r);
        return result;
    }

    // The offsets of the chunks sent, in the order they went out.
    std::vector<qint64> chunkOffsets() const
    {
        std::vector<qint64> offsets;
        for (const auto& r : requestsOf(FilePut::ID))
            offsets.push_back(r.offset);
        return offsets;
    }

    // Runs a whole update of main to the given firmware; finished(success) expected.
    void install(ZimletMbuDetectorUpdater& updater, const FirmwareInfo& info, bool success)
    {
        // The spy lives for one call, so the count of one signal holds for each install even when
        // a test runs several on one updater. A failed ASSERT leaves only this helper, and the
        // calling test goes on.
        QSignalSpy finished(&updater, &fwup::DetectorUpdater::finished);
        ASSERT_TRUE(updater.startUpdate(main.identity(), main.location, info));
        ASSERT_TRUE(run(updater, finished));
        EXPECT_EQ(finished.count(), 1);
        EXPECT_EQ(finished.first().first().toBool(), success);
        EXPECT_FALSE(updater.isTickTimerActive());
    }

    // Starts above zero so that the zero defaults, a reply's due time and openableFrom, already
    // lie in the past.
    qint64 now = 1000;
    QTemporaryDir dir;
    int imageCount = 0;
    QByteArray imageBytes;
    int connectionsOpened = 0;
    ScriptedDetector main{QStringLiteral("HID::0x1234::0x0001::scripted-1")};
    std::vector<ScriptedDetector*> detectors;
    uutest::MessageCapture messages;
};

// --- startUpdate ---

TEST_F(MbuUpdaterTest, StartUpdateRefusals)
{
    auto updater = makeUpdater(fwup::ZENTHRAMAX);
    const FirmwareInfo good = firmware(2500, Version(2, 2, 0));

    // Another model: false without a word; the next updater is asked.
    DetectorIdentity pro = main.identity();
    pro.detectorType = fwup::ZENTHRAPRO;
    EXPECT_FALSE(updater->startUpdate(pro, main.location, good));
    EXPECT_TRUE(messages.texts().isEmpty()) << messages.joined().toStdString();

    struct Case
    {
        const char* name;
        Version pod;
        Version detector;
    };
    // The firmware must name exactly one of the two versions; neither and both are refused with
    // the same message.
    for (const Case& c : {Case{"both absent", Version(), Version()},
                          Case{"both present", Version(1, 0, 3), Version(2, 2, 0)}}) {
        FirmwareInfo info = good;
        info.podVersion = c.pod;
        info.detectorVersion = c.detector;
        EXPECT_FALSE(updater->startUpdate(main.identity(), main.location, info)) << c.name;
        EXPECT_EQ(messages.count("Either both Software versions are invalid or present which "
                                 "is not acceptable"),
                  1)
            << c.name;
        messages.clear();
    }

    FirmwareInfo missing = good;
    missing.filePath = dir.filePath("missing.bin");
    EXPECT_FALSE(updater->startUpdate(main.identity(), main.location, missing));
    EXPECT_TRUE(messages.contains("Caught request to perform update with non-existent firmware:"));

    FirmwareInfo empty = good;
    empty.filePath = dir.filePath("empty.bin");
    // Opening for writing creates the file, and the temporary closes it at once, which leaves a
    // file that exists but holds nothing.
    QFile(empty.filePath).open(QIODevice::WriteOnly);
    EXPECT_FALSE(updater->startUpdate(main.identity(), main.location, empty));

    // The firmware is good here; only the location is wrong, so the refusal comes from the
    // connection factory returning null.
    EXPECT_FALSE(
        updater->startUpdate(main.identity(), QStringLiteral("HID::0x1234::0x0001::none"), good));
    EXPECT_TRUE(messages.contains("Could not create ZIMLET connection for"));

    // A refusal must leave nothing behind: no state change, no running timer and nothing sent, so
    // that the same updater could be started right afterwards.
    EXPECT_EQ(updater->state(), st::IDLE);
    EXPECT_FALSE(updater->isTickTimerActive());
    EXPECT_TRUE(main.requests.empty());
}

TEST_F(MbuUpdaterTest, SecondStartWhileRunningIsRefused)
{
    auto updater = makeUpdater(fwup::ZENTHRAMAX);
    QSignalSpy finished(updater.get(), &fwup::DetectorUpdater::finished);
    const FirmwareInfo info = firmware(3000, Version(2, 2, 0));
    ASSERT_TRUE(updater->startUpdate(main.identity(), main.location, info));
    // Three ticks bring the first update under way without finishing it, so the second start meets
    // a busy updater.
    for (int i = 0; i < 3; ++i) {
        updater->onTimerTimeout();
        now += 10;
    }
    const auto state = updater->state();
    EXPECT_FALSE(updater->startUpdate(main.identity(), main.location, info));
    EXPECT_EQ(updater->state(), state);
    ASSERT_TRUE(run(*updater, finished));
    EXPECT_TRUE(finished.first().first().toBool());
    EXPECT_EQ(main.version, Version(2, 2, 0));
}

// --- the image checked against the container ---

fwup::ImageDigest digest_of(const QByteArray& image)
{
    // Size and hash are kept apart because the updater reports them apart: a wrong length is named
    // in bytes, and only a file of the right length is reported as differing in content.
    fwup::ImageDigest digest;
    digest.size = image.size();
    digest.sha256 = QCryptographicHash::hash(image, QCryptographicHash::Sha256);
    return digest;
}

// An image file that is not the image deciphered from the container (cut
// short by a full disk, changed since) is taken, then ends in ERROR before
// anything reaches the detector, with a file cause.
TEST_F(MbuUpdaterTest, ImageThatDoesNotMatchTheContainerEndsBeforeAnythingIsSent)
{
    struct Case
    {
        const char* name;
        bool bootloader;
        std::function<void(QByteArray&)> change; // of the container's image
        const char* problem;
    };
    // The file always holds 2500 bytes and only the container's side changes: 500 more make 3000,
    // one less makes 2499. Flipping one bit of byte 1500 keeps the length, so only the hash can
    // tell. The second case starts in the bootloader to show that the check does not depend on the
    // mode.
    const Case cases[] = {
        {"ends short", false, [](QByteArray& image) { image.append(500, 'x'); },
         "the image file holds 2500 bytes, the container's image 3000"},
        {"longer", true, [](QByteArray& image) { image.chop(1); },
         "the image file holds 2500 bytes, the container's image 2499"},
        {"other bytes", false, [](QByteArray& image) { image[1500] = char(image[1500] ^ 1); },
         "the image file's content differs from the container's image"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        main.requests.clear();
        main.bootloader = c.bootloader;
        auto updater = makeUpdater(fwup::ZENTHRAMAX);
        FirmwareInfo info = firmware(2500, Version(2, 2, 0));
        QByteArray containerImage = imageBytes;
        c.change(containerImage);
        info.image = digest_of(containerImage);
        install(*updater, info, false);
        EXPECT_TRUE(updater->isError());
        EXPECT_TRUE(main.requests.empty());
        EXPECT_EQ(main.version, Version(2, 1, 12));
        EXPECT_EQ(main.bootloader, c.bootloader);
        const fwup::FailureCause cause = updater->failureCause();
        EXPECT_EQ(cause.kind, fwup::FailureCause::FILE);
        EXPECT_EQ(cause.path, info.filePath);
        EXPECT_EQ(cause.detail, QLatin1String(c.problem));
        EXPECT_TRUE(messages.contains("Refusing to install"));
    }

    // The image that matches is installed, and a later update starts clean.
    main.requests.clear();
    main.bootloader = false;
    auto updater = makeUpdater(fwup::ZENTHRAMAX);
    FirmwareInfo info = firmware(2500, Version(2, 2, 0));
    info.image = digest_of(imageBytes);
    install(*updater, info, true);
    EXPECT_FALSE(updater->failureCause().isSet());
    EXPECT_EQ(main.version, Version(2, 2, 0));
}

// The chunks come from the one file checked at the start: when it shrinks
// under the updater, the write stops at the chunk that comes short and the
// detector is not restarted into a shortened image.
TEST_F(MbuUpdaterTest, ImageFileCutShortDuringTheWriteEndsInError)
{
    main.bootloader = true;
    auto updater = makeUpdater(fwup::ZENTHRAMAX);
    FirmwareInfo info = firmware(3000, Version(2, 2, 0));
    info.image = digest_of(imageBytes);
    QSignalSpy finished(updater.get(), &fwup::DetectorUpdater::finished);
    ASSERT_TRUE(updater->startUpdate(main.identity(), main.location, info));
    // Checked whole at the start, then cut short.
    ASSERT_TRUE(QFile::resize(info.filePath, 1500));
    ASSERT_TRUE(run(*updater, finished));
    EXPECT_FALSE(finished.first().first().toBool());
    EXPECT_EQ(chunkOffsets(), (std::vector<qint64>{0}));
    EXPECT_TRUE(requestsOf(control::SoftwareResetCommand::ID).empty());
    EXPECT_TRUE(main.bootloader);
    EXPECT_EQ(updater->failureCause().kind, fwup::FailureCause::FILE);
    EXPECT_EQ(updater->failureCause().offset, 1024);
}

// --- the normal path ---

TEST_F(MbuUpdaterTest, FromApplicationWritesChunksWithProgressAndChecksVersion)
{
    auto updater = makeUpdater(fwup::ZENTHRAMAX);
    QSignalSpy progress(updater.get(), &fwup::DetectorUpdater::updateProgress);
    install(*updater, firmware(2500, Version(2, 2, 0)), true);

    EXPECT_TRUE(updater->isComplete());
    EXPECT_EQ(main.version, Version(2, 2, 0));
    EXPECT_FALSE(main.bootloader);

    std::vector<std::pair<qint64, int>> chunks;
    for (const auto& r : requestsOf(FilePut::ID))
        chunks.emplace_back(r.offset, r.size);
    // The last chunk is what remains, 2500 - 2048 = 452 bytes, and it is not padded to full size.
    const std::vector<std::pair<qint64, int>> expected{{0, 1024}, {1024, 1024}, {2048, 452}};
    EXPECT_EQ(chunks, expected);

    QList<QPair<bool, int>> values;
    for (const auto& args : progress)
        values.append(qMakePair(args.at(0).toBool(), args.at(1).toInt()));
    // Percentages are cut, not rounded: 1024 of 2500 is 40.96 and gives 40, 2048 is 81.92 and
    // gives 81. The last chunk brings no 100; the end of the write is signalled by false with -1.
    const QList<QPair<bool, int>> expectedProgress{{true, 40}, {true, 81}, {false, -1}};
    EXPECT_EQ(values, expectedProgress);

    // Skip of the user-settings step (both versions in generation 1), both
    // resets, three locate passes, and the success message.
    EXPECT_EQ(messages.count("Skipping ISSUE_GET_STORE_USER_SETTINGS"), 1);
    EXPECT_EQ(messages.count("LOCATING_DETECTOR"), 3);
    EXPECT_EQ(messages.count("Firmware update completed successfully"), 1);
    EXPECT_EQ(requestsOf(control::SoftwareResetToBootloaderCommand::ID).size(), 1u);
    EXPECT_EQ(requestsOf(control::SoftwareResetCommand::ID).size(), 1u);
}

TEST_F(MbuUpdaterTest, FromBootloaderGoesStraightToWriting)
{
    main.bootloader = true;
    auto updater = makeUpdater(fwup::ZENTHRAMAX);
    install(*updater, firmware(3000, Version(2, 2, 0)), true);
    EXPECT_EQ(main.version, Version(2, 2, 0));
    EXPECT_TRUE(requestsOf(control::SoftwareResetToBootloaderCommand::ID).empty());
    EXPECT_TRUE(requestsOf(control::StoreUserSettingsRecordCommand::ID).empty());
    // Only the final version check asks for the version.
    EXPECT_EQ(requestsOf(control::SoftwareVersionCommand::ID).size(), 1u);
}

TEST_F(MbuUpdaterTest, SmallerAcknowledgedOffsetResendsFromThere)
{
    main.ackSmallerAt = 2048;
    main.ackSmallerWith = 1024;
    auto updater = makeUpdater(fwup::ZENTHRAMAX);
    install(*updater, firmware(3500, Version(2, 2, 0)), true);
    // The chunk at 2048 is stored but answered with 1024, so the updater steps back. The repeated
    // 1024 cuts the image to that length, 2048 follows again, and the last 428 bytes go out at
    // 3072.
    EXPECT_EQ(chunkOffsets(), (std::vector<qint64>{0, 1024, 2048, 1024, 2048, 3072}));
}

TEST_F(MbuUpdaterTest, DetectorThatNeverTakesAChunkEndsInErrorAfterTheProgressLimit)
{
    main.bootloader = true;
    // Every answer asks for offset 0, so the detector replies promptly and the reply time-out
    // never comes into play. Only the separate limit on time without progress can end this update.
    main.ackAlways = 0;
    auto updater = makeUpdater(fwup::ZENTHRAMAX);
    QSignalSpy finished(updater.get(), &fwup::DetectorUpdater::finished);
    ASSERT_TRUE(
        updater->startUpdate(main.identity(), main.location, firmware(3000, Version(2, 2, 0))));
    ASSERT_TRUE(run(*updater, finished, 20000));
    EXPECT_FALSE(finished.first().first().toBool());
    EXPECT_TRUE(updater->isError());

    // Asked again at once each time, it is sent again each time, until the
    // limit runs out; then the update ends within a tick or two.
    const auto chunks = requestsOf(FilePut::ID);
    // A resend that waited for the 5 s reply time-out would fit only about seven times into the 30
    // s limit, so more than a hundred shows that the updater reacts to the answers themselves.
    ASSERT_GT(chunks.size(), 100u);
    for (const auto& chunk : chunks)
        ASSERT_EQ(chunk.offset, 0);
    const qint64 span = chunks.back().time - chunks.front().time;
    EXPECT_GE(span, ZimletMbuDetectorUpdater::NO_PROGRESS_LIMIT_MS - 50);
    EXPECT_LE(now - chunks.front().time, ZimletMbuDetectorUpdater::NO_PROGRESS_LIMIT_MS + 50);
    EXPECT_EQ(messages.count(QtWarningMsg, "Update failed because the detector took no chunk for "
                                           "30000 ms; it keeps asking for offset 0"),
              1)
        << messages.joined().toStdString();
}

// One kind of hesitation: how often the chunk is asked for again and how long each answer takes.
// With a delay of 0 the answers are not held back at all.
struct HesitantCase
{
    const char* name;
    int timesAskedAgain; // for the chunk at offset 2048
    qint64 answerDelayMs;
};

class HesitantDetectorTest : public MbuUpdaterTest,
                             public ::testing::WithParamInterface<HesitantCase>
{
};

// A bootloader that answers a chunk with its own offset asks for it again;
// however often it does so, as long as it takes a chunk within the limit the
// install finishes, each chunk sent once per request.
TEST_P(HesitantDetectorTest, FinishesAndSendsWhatWasAskedFor)
{
    const HesitantCase& c = GetParam();
    main.bootloader = true;
    main.askAgain[2048] = c.timesAskedAgain;
    if (c.answerDelayMs > 0) {
        main.lateMs = c.answerDelayMs;
        // A hundred entries are more than the write needs. With five repeats there are nine chunk
        // requests, so every answer is late, not just those for the repeated chunk.
        main.actions[FilePut::ID] = std::deque<Action>(100, Action::LATE);
    }
    auto updater = makeUpdater(fwup::ZENTHRAMAX);
    install(*updater, firmware(4000, Version(2, 2, 0)), true);
    EXPECT_EQ(main.version, Version(2, 2, 0));

    std::vector<qint64> expected{0, 1024};
    // One send for each time it is asked for again, plus the one that is finally taken. In the
    // slow case that sixth answer comes about 6 * 4.9 = 29.4 s after the last progress, just under
    // the 30 s limit.
    expected.insert(expected.end(), size_t(c.timesAskedAgain) + 1, 2048);
    expected.push_back(3072);
    EXPECT_EQ(chunkOffsets(), expected);
}

INSTANTIATE_TEST_SUITE_P(Mends, HesitantDetectorTest,
                         ::testing::Values(HesitantCase{"TenTimesAtOnce", 10, 0},
                                           // Slow: each answer just inside its window, five in a
                                           // row without progress (24.5 s).
                                           HesitantCase{"FiveTimesSlowly", 5, 4900}),
                         [](const ::testing::TestParamInfo<HesitantCase>& info) {
                             // GoogleTest accepts only letters, digits and underscores in these
                             // names, so the name fields must not contain spaces.
                             return info.param.name;
                         });

// A link that repeats every chunk answer: each repetition answers a chunk already
// acknowledged and is ignored, so every chunk goes out once and the pace stays one chunk per
// answer.
TEST_F(MbuUpdaterTest, RepeatedChunkAnswersAreIgnored)
{
    main.bootloader = true;
    main.repeatChunkAnswers = true;
    auto updater = makeUpdater(fwup::ZENTHRAMAX);
    install(*updater, firmware(6000, Version(2, 2, 0)), true);
    EXPECT_EQ(main.version, Version(2, 2, 0));
    EXPECT_EQ(chunkOffsets(), (std::vector<qint64>{0, 1024, 2048, 3072, 4096, 5120}));
    EXPECT_EQ(messages.count("Did not receive response"), 0) << messages.joined().toStdString();
}

TEST_F(MbuUpdaterTest, LateAcknowledgementAfterTheResendDoesNotDoubleTheChunks)
{
    main.bootloader = true;
    // The second chunk's answer comes after the reply time-out has sent it
    // again; the answer to the resend follows it.
    main.lateMs = ZimletMbuDetectorUpdater::REPLY_TIMEOUT_MS + 500;
    // The chunk at 1024 is answered after 5.5 s but sent again after 5 s. The second answer may
    // not overtake the first, so both arrive together and both ask for 2048. Taking the second as
    // a new request would send 2048 twice and double each chunk after it.
    main.actions[FilePut::ID] = {Action::ANSWER, Action::LATE};
    auto updater = makeUpdater(fwup::ZENTHRAMAX);
    install(*updater, firmware(6000, Version(2, 2, 0)), true);
    EXPECT_EQ(main.version, Version(2, 2, 0));

    EXPECT_EQ(chunkOffsets(), (std::vector<qint64>{0, 1024, 1024, 2048, 3072, 4096, 5120}));
}

// A bootloader that restarts on its own while a chunk is on its way loses the
// image and that chunk's answer; to the resend it answers that it wants the
// image from the start, and the updater writes it again from there.
TEST_F(MbuUpdaterTest, DetectorThatLostTheImageInARestartGetsItAgainFromTheStart)
{
    main.bootloader = true;
    main.actions[FilePut::ID] = {Action::ANSWER, Action::SILENT};
    int chunks = 0;
    // On the second chunk the image is emptied and, the action being SILENT, nothing is stored.
    // The resend at 1024 then finds 0 bytes held and is answered with 0, which gives the order 0,
    // 1024, 1024, 0, 1024, 2048.
    main.onChunk = [this, &chunks] {
        if (++chunks == 2)
            main.image.clear();
    };
    auto updater = makeUpdater(fwup::ZENTHRAMAX);
    install(*updater, firmware(3000, Version(2, 2, 0)), true);
    EXPECT_EQ(main.version, Version(2, 2, 0));

    EXPECT_EQ(chunkOffsets(), (std::vector<qint64>{0, 1024, 1024, 0, 1024, 2048}));
}

TEST_F(MbuUpdaterTest, VersionWithBuildMatchesTargetAndWrongVersionFails)
{
    struct Case
    {
        Version after;
        uint16_t build;
        bool success;
    };
    // With a null version the detector reports what the image says, 2.1.12, plus build 7, and that
    // must count as the target. The second case comes back as 2.1.11 although the write went well.
    for (const Case& c : {Case{Version(), 7, true}, Case{Version(2, 1, 11), 0, false}}) {
        SCOPED_TRACE(c.after.toString().toStdString());
        main.bootloader = true;
        // Set to something that is neither the target nor the wrong result, so the outcome can
        // only come from the restart after the write.
        main.version = Version(1, 0, 0);
        main.build = c.build;
        main.versionAfterInstall = c.after;
        messages.clear();
        auto updater = makeUpdater(fwup::ZENTHRAMAX);
        install(*updater, firmware(1500, Version(2, 1, 12)), c.success);
        if (!c.success) {
            EXPECT_TRUE(messages.contains("Firmware update failed. Wanted to update to \"2.1.12\" "
                                          "but detector now has \"2.1.11\""))
                << messages.joined().toStdString();
        }
    }
}

// --- time-outs ---

TEST_F(MbuUpdaterTest, ErrToChunkThenSilenceResendsSameChunkAfterTimeout)
{
    main.bootloader = true;
    // The error does not cause a resend at once. The updater goes on waiting for a proper answer,
    // and its ordinary reply time-out sends the chunk again, hence four requests: 0, 1024, 1024,
    // 2048.
    main.actions[FilePut::ID] = {Action::ANSWER, Action::ERR};
    auto updater = makeUpdater(fwup::ZENTHRAMAX);
    install(*updater, firmware(2500, Version(2, 2, 0)), true);
    const auto chunks = requestsOf(FilePut::ID);
    ASSERT_EQ(chunks.size(), 4u);
    EXPECT_EQ(chunks[1].offset, 1024);
    EXPECT_EQ(chunks[2].offset, 1024);
    const qint64 gap = chunks[2].time - chunks[1].time;
    EXPECT_GE(gap, ZimletMbuDetectorUpdater::REPLY_TIMEOUT_MS);
    EXPECT_LE(gap, ZimletMbuDetectorUpdater::REPLY_TIMEOUT_MS + 2 * 10);
    EXPECT_TRUE(
        messages.contains("handleFilePutLpdCommand: ERR received! go to WAITING_INF_FILE_PUT_LPD"));
}

// On a busy machine the timer can fire long after the answer came: every tick
// here comes later than the reply time-out. The answers waiting are taken
// before the time-out is judged, so nothing is sent twice.
TEST_F(MbuUpdaterTest, LateTicksTakeTheAnswersThatCameMeanwhile)
{
    // Each tick jumps 6 s against a time-out of 5 s, so on every tick the last request looks
    // overdue. The step must stay below CHUNK_REPLY_LIFETIME_MS, which the next line makes sure
    // of.
    const qint64 lateStep = ZimletMbuDetectorUpdater::REPLY_TIMEOUT_MS + 1000;
    ASSERT_LT(lateStep, ZimletMbuDetectorUpdater::CHUNK_REPLY_LIFETIME_MS);
    auto updater = makeUpdater(fwup::ZENTHRAMAX);
    QSignalSpy finished(updater.get(), &fwup::DetectorUpdater::finished);
    ASSERT_TRUE(
        updater->startUpdate(main.identity(), main.location, firmware(2500, Version(2, 2, 0))));
    ASSERT_TRUE(run(*updater, finished, 200, lateStep));
    EXPECT_TRUE(finished.first().first().toBool()) << messages.joined().toStdString();
    EXPECT_EQ(messages.count("Did not receive response"), 0);
    EXPECT_EQ(chunkOffsets(), (std::vector<qint64>{0, 1024, 2048}));
    // Once per relocation, and the version before the write and after it.
    EXPECT_EQ(requestsOf(control::ProductTypeCommand::ID).size(), 3u);
    EXPECT_EQ(requestsOf(control::SoftwareVersionCommand::ID).size(), 2u);
    EXPECT_EQ(requestsOf(control::SoftwareResetToBootloaderCommand::ID).size(), 1u);
    EXPECT_EQ(requestsOf(control::SoftwareResetCommand::ID).size(), 1u);
    EXPECT_EQ(main.version, Version(2, 2, 0));
}

TEST_F(MbuUpdaterTest, UnansweredProductTypeIsSentFourTimesThenFails)
{
    // Four silences match the first send and its three retries. One fewer and the last attempt
    // would be answered, and the update would go on.
    main.actions[control::ProductTypeCommand::ID] = {Action::SILENT, Action::SILENT, Action::SILENT,
                                                     Action::SILENT};
    auto updater = makeUpdater(fwup::ZENTHRAMAX);
    install(*updater, firmware(2500, Version(2, 2, 0)), false);
    const auto sent = requestsOf(control::ProductTypeCommand::ID);
    ASSERT_EQ(sent.size(), 4u);
    for (size_t i = 1; i < sent.size(); ++i) {
        EXPECT_GE(sent[i].time - sent[i - 1].time, ZimletMbuDetectorUpdater::REPLY_TIMEOUT_MS);
        EXPECT_LE(sent[i].time - sent[i - 1].time, ZimletMbuDetectorUpdater::REPLY_TIMEOUT_MS + 20);
    }
    // The first send is not announced, so four requests give three of these lines, ending with
    // attempt 4.
    EXPECT_EQ(messages.count("Did not receive response within 5000 ms in state "
                             "WAITING_INF_PRODUCT_TYPE - issuing attempt"),
              3);
    EXPECT_TRUE(messages.contains("issuing attempt 4"));
    EXPECT_EQ(messages.count("Update process FAILED because 3 responses in state "
                             "WAITING_INF_PRODUCT_TYPE were not received"),
              1);
    // One warning: the known text, then the cause and its context.
    const QStringList warnings = messages.texts(QtWarningMsg);
    ASSERT_EQ(warnings.size(), 1) << warnings.join('\n').toStdString();
    EXPECT_TRUE(warnings.first().startsWith(
        "Update failed because response to command was not received after retries - the detector "
        "did not answer ProductTypeCommand (4 attempts) - step=WAITING_INF_PRODUCT_TYPE "
        "kind=no-answer command=ProductTypeCommand attempts=4 location=HID::0x1234::0x0001::"))
        << warnings.first().toStdString();
    EXPECT_EQ(updater->failureCause().kind, fwup::FailureCause::NO_ANSWER);
    EXPECT_TRUE(updater->isError());
    EXPECT_TRUE(messages.contains("Update failed. Stopping process and emitting finish"));
}

TEST_F(MbuUpdaterTest, UnansweredResetIsAssumedAfterTenSeconds)
{
    // SILENT drops only the answer. The scripted detector has restarted, so when the updater goes
    // on after the wait it finds the detector in the expected mode.
    main.actions[control::SoftwareResetToBootloaderCommand::ID] = {Action::SILENT};
    main.actions[control::SoftwareResetCommand::ID] = {Action::SILENT};
    auto updater = makeUpdater(fwup::ZENTHRAMAX);
    install(*updater, firmware(2000, Version(2, 2, 0)), true);
    EXPECT_EQ(messages.count("Timed out waiting for response to WAITING_INF_RESET_TO_BOOTLOADER "
                             "- Assuming reset was successful. Advancing to locating detector"),
              1);
    EXPECT_EQ(messages.count("Timed out waiting for response to WAITING_INF_RESET_TO_APPLICATION"),
              1);
    // The first chunk follows the bootloader reset order by the 10 s wait.
    const auto reset = requestsOf(control::SoftwareResetToBootloaderCommand::ID);
    const auto chunks = requestsOf(FilePut::ID);
    ASSERT_EQ(reset.size(), 1u);
    ASSERT_FALSE(chunks.empty());
    EXPECT_GE(chunks.front().time - reset.front().time, ZimletMbuDetectorUpdater::RESET_TIMEOUT_MS);
    EXPECT_LE(chunks.front().time - reset.front().time,
              ZimletMbuDetectorUpdater::RESET_TIMEOUT_MS + 100);
}

// --- relocation ---

// Identifications that answer from the event loop: the ticks go on while the
// detector is identified after the first relocation's start, nothing is sent
// meanwhile, and the update goes on once the answer is there; an updater
// destroyed meanwhile leaves nothing running.
class PendingRelocationTest : public MbuUpdaterTest
{
protected:
    void SetUp() override
    {
        MbuUpdaterTest::SetUp();
        identifier->detectors.insert(main.location, main.identity());
        updater = makeUpdater(fwup::ZENTHRAMAX);
        // Replaces the registered identifier, which answers at once, with one that answers only
        // when told to. The locator stays the scripted one.
        updater->setRelocationComponents(fwup::global_detector_locator_registry(), {identifier});
        finished = std::make_unique<QSignalSpy>(updater.get(), &fwup::DetectorUpdater::finished);
        ASSERT_TRUE(
            updater->startUpdate(main.identity(), main.location, firmware(2000, Version(2, 2, 0))));
        updater->onTimerTimeout();
        ASSERT_EQ(updater->state(), fwup::mbu_updater::LOCATING_DETECTOR);
        ASSERT_EQ(identifier->log->running, 1);
        // Starting the update has already opened a connection, so the tests compare with the count
        // at this point rather than with zero.
        opened = connectionsOpened;
        // Three simulated seconds pass with the identification still open. The tests then check
        // that these ticks neither started a second one nor sent anything.
        for (int i = 0; i < 300; ++i) {
            now += ZimletMbuDetectorUpdater::TICK_INTERVAL_MS;
            updater->onTimerTimeout();
        }
    }

    std::shared_ptr<fake::AsyncIdentifier> identifier = std::make_shared<fake::AsyncIdentifier>();
    std::unique_ptr<ZimletMbuDetectorUpdater> updater;
    std::unique_ptr<QSignalSpy> finished;
    int opened = 0;
};

TEST_F(PendingRelocationTest, TicksGoOnAndTheUpdateContinuesOnceIdentified)
{
    EXPECT_EQ(updater->state(), fwup::mbu_updater::LOCATING_DETECTOR);
    EXPECT_EQ(identifier->log->started.size(), 1) << "one identification per attempt";
    EXPECT_EQ(connectionsOpened, opened);
    EXPECT_TRUE(main.requests.empty());
    EXPECT_EQ(messages.count("LOCATING_DETECTOR"), 1);

    // The tick after the answer comes at once, from the event loop.
    identifier->answer(main.location);
    // The clock stands still here and no tick is called by hand; the change of state has to come
    // from the event loop. The limit of 20 rounds keeps a missing answer from looping for ever.
    for (int i = 0; i < 20 && updater->state() == fwup::mbu_updater::LOCATING_DETECTOR; ++i)
        QCoreApplication::processEvents();
    EXPECT_EQ(updater->state(), fwup::mbu_updater::ISSUE_GET_PRODUCT_TYPE);
    EXPECT_EQ(connectionsOpened, opened + 1);
    ASSERT_TRUE(run(*updater, *finished));
    EXPECT_TRUE(finished->first().first().toBool());
    EXPECT_EQ(main.version, Version(2, 2, 0));
    // One identification for each relocation: at the start, after the reset to the bootloader and
    // after the reset to the application.
    EXPECT_EQ(identifier->log->started.size(), 3);
    EXPECT_TRUE(identifier->log->cancelled.isEmpty());
}

TEST_F(PendingRelocationTest, DestroyedWhileRelocatingLeavesNothingRunning)
{
    // The spy watches the updater, so it goes first.
    finished.reset();
    updater.reset();
    EXPECT_EQ(identifier->log->cancelled, QStringList{main.location});
    EXPECT_EQ(identifier->log->running, 0);
    // An answer that arrives after the updater is gone must find nobody waiting. The event loop is
    // run so that a call still queued would show itself now.
    identifier->answer(main.location);
    for (int i = 0; i < 20; ++i)
        QCoreApplication::processEvents();
    EXPECT_TRUE(main.requests.empty());
}

TEST_F(MbuUpdaterTest, RelocationFailures)
{
    ScriptedDetector other(QStringLiteral("HID::0x1234::0x0001::scripted-2"));
    other.clock = &now;
    other.serial = QStringLiteral("ffeeddccbbaa99887766554433221100");

    struct Case
    {
        const char* name;
        std::function<void()> atReset; // what changes when the detector restarts
        QString warning;
        QString cause; // empty: any
        fwup::FailureCause::Kind kind = fwup::FailureCause::NOT_FOUND;
    };
    // Each case changes what is connected in the moment between the reset and the search for the
    // restarted detector. All four must end the same way: one warning, a NOT_FOUND cause and no
    // chunk written, above all not to another unit.
    const std::vector<Case> cases{
        {"second detector", [&] { detectors.push_back(&other); },
         QStringLiteral("Invalid number of detectors found"), QString()},
        {"other unit",
         [&] {
             main.attached = false;
             detectors.push_back(&other);
         },
         QStringLiteral("We intended to update unit with S/N \"00112233445566778899aabbccddeeff\" "
                        "and model \"ZENTHRA MAX\" but now we can only find S/N "
                        "\"ffeeddccbbaa99887766554433221100\" and model \"ZENTHRA MAX\""),
         QStringLiteral("another detector (S/N ffeeddccbbaa99887766554433221100) was found "
                        "instead of S/N 00112233445566778899aabbccddeeff")},
        {"other model", [&] { main.type = fwup::ZENTHRAPRO; },
         QStringLiteral("and model \"ZENTHRA PRO\""),
         QStringLiteral("the detector (S/N 00112233445566778899aabbccddeeff) now reports the "
                        "model ZENTHRA PRO instead of ZENTHRA MAX")},
        {"gone", [&] { main.attached = false; },
         QStringLiteral("Can't locate a detector to update"), QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        main.attached = true;
        main.bootloader = false;
        main.type = fwup::ZENTHRAMAX;
        // Earlier cases add the other detector or change main, so the whole scene is put back
        // before each case.
        detectors = {&main};
        messages.clear();
        auto updater = makeUpdater(fwup::ZENTHRAMAX);
        QSignalSpy finished(updater.get(), &fwup::DetectorUpdater::finished);
        const DetectorIdentity identity = main.identity();
        ASSERT_TRUE(
            updater->startUpdate(identity, main.location, firmware(2000, Version(2, 2, 0))));
        main.onChunk = nullptr;
        bool changed = false;
        // run() cannot be used, because the change has to fall between two ticks, right after main
        // has entered its bootloader. Unplugging it there also drops a reset answer still in the
        // queue, in which case the updater waits out its 10 s first; 5000 ticks are 50 s.
        for (int i = 0; i < 5000 && finished.isEmpty(); ++i) {
            if (!changed && main.bootloader) {
                c.atReset();
                changed = true;
            }
            updater->onTimerTimeout();
            now += 10;
        }
        ASSERT_EQ(finished.count(), 1);
        EXPECT_FALSE(finished.first().first().toBool());
        const QStringList warnings = messages.texts(QtWarningMsg);
        EXPECT_TRUE(warnings.filter(c.warning).size() == 1) << warnings.join('\n').toStdString();
        EXPECT_EQ(warnings.size(), 1) << warnings.join('\n').toStdString();
        EXPECT_EQ(updater->failureCause().kind, c.kind);
        if (!c.cause.isEmpty()) {
            EXPECT_EQ(updater->failureCause().message, c.cause);
        }
        EXPECT_TRUE(requestsOf(FilePut::ID).empty());
        main.requests.clear();
    }
}

// Right after the reset the new node is listed before it may be opened: the
// relocation tries again for the grace period, then gives up saying why.
struct OpenGraceCase
{
    const char* name;
    qint64 refusedForMs; // after the reset
    qint64 graceMs;
    bool success;
};

class OpenGraceTest : public MbuUpdaterTest, public ::testing::WithParamInterface<OpenGraceCase>
{
};

TEST_P(OpenGraceTest, RelocationWaitsForANodeThatCannotBeOpenedYet)
{
    const OpenGraceCase& c = GetParam();
    main.onRequest = [this, &c](uint16_t id) {
        // The refusal starts with the reset to the bootloader, so the first relocation is not
        // affected. The later reset to the application does not set a new one.
        if (id == control::SoftwareResetToBootloaderCommand::ID)
            main.openableFrom = now + c.refusedForMs;
    };
    auto updater = makeUpdater(fwup::ZENTHRAMAX, c.graceMs);
    install(*updater, firmware(2000, Version(2, 2, 0)), c.success);
    if (c.success) {
        EXPECT_EQ(main.version, Version(2, 2, 0));
        EXPECT_TRUE(messages.texts(QtWarningMsg).isEmpty()) << messages.joined().toStdString();
        return;
    }
    const fwup::FailureCause cause = updater->failureCause();
    EXPECT_EQ(cause.kind, fwup::FailureCause::CANNOT_OPEN);
    EXPECT_EQ(cause.path, main.location);
    EXPECT_TRUE(cause.message.contains(QStringLiteral("still after %1 ms").arg(c.graceMs)))
        << cause.message.toStdString();
    const QStringList warnings = messages.texts(QtWarningMsg);
    ASSERT_EQ(warnings.size(), 1);
    EXPECT_TRUE(warnings.first().contains("kind=cannot-open")) << warnings.first().toStdString();
    // Given up within a tick of the grace period; nothing was written.
    EXPECT_TRUE(requestsOf(FilePut::ID).empty());
}

// 2500 ms of refusal fits into a grace of 3000 ms but not into 500 ms. A million milliseconds is
// beyond the 200 s that run() simulates, so that node never opens within the test.
INSTANTIATE_TEST_SUITE_P(
    Relocation, OpenGraceTest,
    ::testing::Values(OpenGraceCase{"OpenableWithinTheGrace", 2500, 3000, true},
                      OpenGraceCase{"NeverOpenable", 1000000, 3000, false},
                      OpenGraceCase{"ShorterGrace", 2500, 500, false}),
    [](const ::testing::TestParamInfo<OpenGraceCase>& info) { return info.param.name; });

// A lost answer must not put the matching of answers to chunks out of step:
// the detector asking for a chunk again afterwards is served at once.
struct LostAnswerCase
{
    const char* name;
    qint64 askedAgainAt; // then asked for that many times
    int times;
    int timeOuts; // the lost answer's, and one more when the asking comes at once
};

class LostAnswerTest : public MbuUpdaterTest, public ::testing::WithParamInterface<LostAnswerCase>
{
};

TEST_P(LostAnswerTest, AskingAgainAfterALostAnswerGoesAtTheNormalPace)
{
    const LostAnswerCase& c = GetParam();
    main.bootloader = true;
    // The answer to the chunk at 1024 is lost once.
    main.actions[FilePut::ID] = {Action::ANSWER, Action::SILENT};
    main.askAgain[c.askedAgainAt] = c.times;
    auto updater = makeUpdater(fwup::ZENTHRAMAX);
    install(*updater, firmware(6000, Version(2, 2, 0)), true);
    EXPECT_EQ(main.version, Version(2, 2, 0));
    EXPECT_EQ(messages.count("Did not receive response"), c.timeOuts)
        << messages.joined().toStdString();

    // The chunk at 1024 appears twice because of the lost answer. Every later chunk appears once,
    // except the one asked for again: four repeats at 3072 give five entries.
    std::vector<qint64> expected{0, 1024, 1024};
    for (qint64 offset = 2048; offset < 6000; offset += 1024)
        expected.insert(expected.end(), offset == c.askedAgainAt ? size_t(c.times) + 1 : 1, offset);
    EXPECT_EQ(chunkOffsets(), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Mends, LostAnswerTest,
    ::testing::Values(LostAnswerCase{"AskedAgainLater", 3072, 4, 1},
                      // The first asking-again looks like the late second answer to
                      // 1024 and costs one time-out; the rest go at once.
                      LostAnswerCase{"AskedAgainAtOnce", 2048, 4, 2}),
    [](const ::testing::TestParamInfo<LostAnswerCase>& info) { return info.param.name; });

// --- mends ---

TEST_F(MbuUpdaterTest, SoftwareVersionReplyInGetOrSetModeEndsInError)
{
    // The answer comes to the version request made before the write, while the detector still runs
    // its application. Ending there leaves main unchanged, so the second mode can be tried without
    // setting it up again.
    for (Action action : {Action::ANSWER_AS_GET, Action::ANSWER_AS_SET}) {
        main.actions[control::SoftwareVersionCommand::ID] = {action};
        messages.clear();
        auto updater = makeUpdater(fwup::ZENTHRAMAX);
        install(*updater, firmware(2000, Version(2, 2, 0)), false);
        EXPECT_TRUE(updater->isError());
        EXPECT_TRUE(messages.contains("handleSoftwareVersionCommand: GET or SET received"));
        EXPECT_TRUE(requestsOf(FilePut::ID).empty());
        main.requests.clear();
    }
}

TEST_F(MbuUpdaterTest, RepliesAfterTheEndChangeNothing)
{
    main.bootloader = true;
    auto updater = makeUpdater(fwup::ZENTHRAMAX);
    QSignalSpy finished(updater.get(), &fwup::DetectorUpdater::finished);
    // An error to the product type request ends the update early, which leaves an updater that has
    // finished but can still be ticked.
    main.actions[control::ProductTypeCommand::ID] = {Action::ERR};
    ASSERT_TRUE(
        updater->startUpdate(main.identity(), main.location, firmware(2000, Version(2, 2, 0))));
    ASSERT_TRUE(run(*updater, finished));
    // More ticks after the end emit nothing further.
    for (int i = 0; i < 10; ++i)
        updater->onTimerTimeout();
    EXPECT_EQ(finished.count(), 1);
    EXPECT_TRUE(updater->isError());
}

// --- the user-settings step ---

TEST_F(MbuUpdaterTest, UserSettingsStepDecision)
{
    struct Case
    {
        Version current;
        Version target;
        fwup::DetectorType model;
        bool runs;
    };
    // The step runs only when the update goes from a version with stored settings, 2.0.0 or later,
    // back to a 1.x version. Going up, staying on one side of 2.0.0, or a model without a settings
    // table skips it. 1.255.255 and 2.0.0 are the two sides of the boundary.
    const Case cases[] = {
        {Version(2, 1, 12), Version(1, 7, 5), fwup::ZENTHRAMAX, true},
        {Version(255, 255, 255), Version(1, 7, 5), fwup::ZENTHRAPRO, true},
        {Version(1, 7, 5), Version(2, 1, 12), fwup::ZENTHRAMAX, false},
        {Version(2, 0, 0), Version(2, 1, 12), fwup::ZENTHRAMAX, false},
        {Version(1, 255, 255), Version(1, 7, 5), fwup::ZENTHRAMAX, false},
        {Version(2, 1, 12), Version(1, 7, 5), fwup::RVN4100, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.current.toString().toStdString() + " -> " +
                     c.target.toString().toStdString());
        main.version = c.current;
        main.bootloader = false;
        main.type = c.model;
        // Status 0 to the first GET makes the updater send SET, 1 makes it ask again, and 2
        // reports the record as written. That gives the order GET, SET, GET.
        main.userSettingsStatuses = {0, 1, 2};
        messages.clear();
        auto updater = makeUpdater(c.model);
        install(*updater, firmware(1500, c.target, c.model), true);
        const auto sent = requestsOf(control::StoreUserSettingsRecordCommand::ID);
        if (c.runs) {
            ASSERT_EQ(sent.size(), 3u);
            EXPECT_EQ(sent[0].mode, Mode::GET);
            EXPECT_EQ(sent[1].mode, Mode::SET);
            EXPECT_EQ(sent[2].mode, Mode::GET);
            // Each request names the version about to be installed, not the one running.
            for (const auto& r : sent)
                EXPECT_EQ(r.version, c.target);
            EXPECT_TRUE(messages.contains("ISSUE_GET_STORE_USER_SETTINGS: software version  \"" +
                                          c.target.toString() + "\""));
            EXPECT_TRUE(messages.contains("status WRITTEN (success)"));
        } else {
            EXPECT_TRUE(sent.empty());
            EXPECT_EQ(messages.count("Skipping ISSUE_GET_STORE_USER_SETTINGS"), 1);
        }
        main.requests.clear();
    }
}

TEST_F(MbuUpdaterTest, UserSettingsStatusesAndGivingUp)
{
    struct Case
    {
        const char* name;
        std::vector<uint8_t> statuses;
        size_t requests; // StoreUserSettingsRecordCommand requests sent
        QString message;
    };
    // The last status repeats, so {0, 3} means GET then a failing SET, two requests. {0, 1} never
    // leaves 1: GET, SET and ten more GETs make twelve.
    const Case cases[] = {
        {"written at once", {2}, 1, "status WRITTEN (success)"},
        {"failed", {0, 3}, 2, "status FAILED, SERIALISE_ERROR or BLOCK_WRITE_ERROR (error)"},
        {"serialise error", {4}, 1, "status FAILED, SERIALISE_ERROR or BLOCK_WRITE_ERROR (error)"},
        {"block write error",
         {0, 1, 5},
         3,
         "status FAILED, SERIALISE_ERROR or BLOCK_WRITE_ERROR (error)"},
        // GET, SET, then ten further GETs before giving up.
        {"never written", {0, 1}, 12, "StoreUserSettingsRecordCommand retry# 11 - giving up"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        main.version = Version(2, 1, 12);
        main.bootloader = false;
        main.userSettingsStatuses = c.statuses;
        messages.clear();
        auto updater = makeUpdater(fwup::ZENTHRAMAX);
        // Whatever the step's outcome, the update goes on.
        install(*updater, firmware(1500, Version(1, 7, 5)), true);
        EXPECT_EQ(requestsOf(control::StoreUserSettingsRecordCommand::ID).size(), c.requests);
        EXPECT_EQ(messages.count(c.message), 1) << messages.joined().toStdString();
        EXPECT_EQ(requestsOf(control::SoftwareResetToBootloaderCommand::ID).size(), 1u);
        main.requests.clear();
    }
}

TEST_F(MbuUpdaterTest, UserSettingsReplyForAnotherVersionIsIgnoredUntilTimeout)
{
    main.userSettingsAnswerVersion = Version(9, 9, 9);
    // Even the mismatched answer says written. Were the version not compared, the step would end
    // after one request; instead the answer is dropped and the GET goes out again after the
    // time-out.
    main.userSettingsStatuses = {2};
    auto updater = makeUpdater(fwup::ZENTHRAMAX);
    install(*updater, firmware(1500, Version(1, 7, 5)), true);
    const auto sent = requestsOf(control::StoreUserSettingsRecordCommand::ID);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].mode, Mode::GET);
    EXPECT_EQ(sent[1].mode, Mode::GET);
    EXPECT_GE(sent[1].time - sent[0].time, ZimletMbuDetectorUpdater::REPLY_TIMEOUT_MS);
    EXPECT_EQ(messages.count("StoreUserSettingsRecordCommand: INF: software version mismatch "
                             "(ignoring)"),
              1);
}

TEST_F(MbuUpdaterTest, UnansweredUserSettingsStepDoesNotLeakIntoTheNextUpdate)
{
    // First update: the SET and everything after it go unanswered.
    main.actions[control::StoreUserSettingsRecordCommand::ID] = {
        Action::ANSWER, Action::SILENT, Action::SILENT, Action::SILENT, Action::SILENT};
    main.userSettingsStatuses = {0};
    auto updater = makeUpdater(fwup::ZENTHRAMAX);
    install(*updater, firmware(1500, Version(1, 7, 5)), true);
    EXPECT_EQ(requestsOf(control::StoreUserSettingsRecordCommand::ID).size(), 5u);

    // Second update from a settings-generation-1 version again: the step
    // must send its SET afresh.
    main.requests.clear();
    // The first install left the detector on 1.7.5, from where the step would be skipped. The same
    // updater object is used again on purpose, since state kept from the abandoned step is what
    // could go wrong.
    main.version = Version(2, 1, 12);
    main.userSettingsStatuses = {0, 1, 2};
    install(*updater, firmware(1500, Version(1, 7, 5)), true);
    const auto sent = requestsOf(control::StoreUserSettingsRecordCommand::ID);
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[1].mode, Mode::SET);
}

TEST_F(MbuUpdaterTest, VerifyRejectsEmptyAndReversedTables)
{
    auto updater = makeUpdater(fwup::ZENTHRAMAX);
    EXPECT_FALSE(updater->modifySwVerRangeToUserSettingsVerList({}));
    EXPECT_EQ(messages.texts(),
              QStringList{"error: list of SW version range to user settings is empty"});

    messages.clear();
    // The range runs from 3.0.0 down to 2.0.0 and could match nothing, so the whole table is
    // refused.
    const ZimletMbuDetectorUpdater::UserSettingsTable reversed{
        qMakePair(fwup::SwVersionRange{Version(3, 0, 0), Version(2, 0, 0)}, 4)};
    EXPECT_FALSE(updater->modifySwVerRangeToUserSettingsVerList(reversed));
    EXPECT_EQ(messages.texts(),
              (QStringList{"error: currentSwVersionRange.from > currentSwVersionRange.to",
                           "SW version range: {from \"3.0.0\" , to \"2.0.0\" } with data 4"}));

    // The default table stays: 2.0.0 and 255.255.255 in generation 1,
    // 1.255.255 legacy.
    EXPECT_EQ(updater->getUserSettingsVersion(Version(2, 0, 0)), 1);
    EXPECT_EQ(updater->getUserSettingsVersion(Version(255, 255, 255)), 1);
    EXPECT_TRUE(updater->hasLegacyUserSettings(Version(1, 255, 255)));

    // Overlaps are accepted; the first match wins.
    const ZimletMbuDetectorUpdater::UserSettingsTable overlapping{
        qMakePair(fwup::SwVersionRange{Version(1, 0, 0), Version(3, 0, 0)}, 2),
        qMakePair(fwup::SwVersionRange{Version(2, 0, 0), Version(4, 0, 0)}, 3)};
    EXPECT_TRUE(updater->modifySwVerRangeToUserSettingsVerList(overlapping));
    EXPECT_EQ(updater->getUserSettingsVersion(Version(2, 5, 0)), 2);
    EXPECT_EQ(updater->getUserSettingsVersion(Version(3, 5, 0)), 3);
}

// --- interruption and recovery ---

TEST_F(MbuUpdaterTest, UnplugDuringWriteFailsAndASecondInstallRecovers)
{
    auto updater = makeUpdater(fwup::ZENTHRAMAX);
    const FirmwareInfo info = firmware(5000, Version(2, 2, 0));
    // The third chunk is the one at 2048. The detector still stores it, but its answer is dropped
    // because it is no longer attached, so the updater hears nothing more.
    main.onChunk = [this] {
        if (main.requests.back().offset >= 2048)
            main.attached = false;
    };
    install(*updater, info, false);
    EXPECT_TRUE(main.bootloader);

    // Back in its bootloader with half an image: a new update starts over.
    main.onChunk = nullptr;
    main.attached = true;
    main.requests.clear();
    // The same updater is used again, so this also shows that a failed update leaves it ready to
    // start.
    install(*updater, info, true);
    EXPECT_EQ(main.version, Version(2, 2, 0));
    EXPECT_EQ(requestsOf(FilePut::ID).front().offset, 0);
}

TEST_F(MbuUpdaterTest, InstallInterruptedAnywhereIsRecoveredByTheNextOne)
{
    struct Case
    {
        const char* name;
        uint16_t unplugAt; // the detector vanishes on this request
        bool returnsInBootloader;
    };
    // Going from 2.1.12 to 1.7.5 is a choice that makes the user-settings step run; without it the
    // first case would never be unplugged. The order follows the update from its first step to its
    // last.
    const Case cases[] = {
        {"user-settings step", control::StoreUserSettingsRecordCommand::ID, false},
        {"reset to bootloader", control::SoftwareResetToBootloaderCommand::ID, true},
        {"relocation in bootloader", control::ProductTypeCommand::ID, true},
        {"write", FilePut::ID, true},
        {"reset to application", control::SoftwareResetCommand::ID, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        main.attached = true;
        main.bootloader = false;
        main.version = Version(2, 1, 12);
        main.userSettingsStatuses = {0, 1, 2};
        main.requests.clear();
        // Unplugged while the request is being handled: the command still takes effect, but no
        // answer gets back. For the update this is a detector that did as told and then vanished.
        main.onRequest = [&](uint16_t id) {
            // The product type request meant is the one after the reset.
            if (id == c.unplugAt && (id != control::ProductTypeCommand::ID || main.bootloader))
                main.attached = false;
        };
        auto updater = makeUpdater(fwup::ZENTHRAMAX);
        const FirmwareInfo info = firmware(4000, Version(1, 7, 5));
        install(*updater, info, false);

        // Power cycled: back in the mode it was left in, partial image gone.
        main.onRequest = nullptr;
        main.attached = true;
        // Sets the mode by hand whatever the scripted restart did. In the last case that restart
        // had already started the application, and this puts the detector back as if it had not.
        main.bootloader = c.returnsInBootloader;
        main.image.clear();
        main.requests.clear();
        install(*updater, info, true);
        EXPECT_EQ(main.version, Version(1, 7, 5));
        EXPECT_FALSE(main.bootloader);
    }
}

} // namespace
