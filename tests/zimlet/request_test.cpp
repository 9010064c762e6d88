// The request primitive on a stepped clock: what ends a request, what it
// ignores, and that every attempt is the same frame.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qorv/zimlet/buffer.h"
#include "qorv/zimlet/commands.h"
#include "qorv/zimlet/request.h"
#include "zimlet_test_support.h"

using namespace qorv::zimlet;
using namespace qorv::zimlet::control;
using namespace zimlet_test;

namespace {

using FilePut = FilePutLpdCommand<LpdVector<uint16_t>>;

// What the detector does at a time after the first send.
struct Event
{
    // The clock moves in steps of 10, so a time between two steps takes effect at the later one:
    // 25 would act at 30.
    int64_t atMs;
    uint16_t id;    // command answered
    Mode mode;      // INF or ERR
    uint8_t code;   // error code of an ERR
    bool transport; // instead of an answer: the device went away
};

struct Case
{
    const char* name;
    RequestPolicy policy;
    std::vector<Event> events;
    RequestOutcome::Kind kind;
    int attempts;  // sends in all
    int errorCode; // -1: none
};

constexpr uint16_t PUT = FilePut::ID;
constexpr uint16_t VERSION = SoftwareVersionCommand::ID;

class RequestTest : public ::testing::TestWithParam<Case>
{
};

// Each pass takes the queued frames, delivers the events that are due and only then polls. An
// answer due at the same instant as a time-out therefore arrives before the poll that would send
// again.
TEST_P(RequestTest, EndsAsDeclared)
{
    const Case& c = GetParam();
    int64_t now = 0;
    ControlCentre centre;
    // The lambda holds now by reference, so changing the local variable is all it takes to move
    // the request's time; nothing here sleeps.
    Request request(c.policy, [&now] { return now; });

    auto chunk = std::make_unique<FilePut>(Mode::SET);
    chunk->fileId = FilePut::FIRMWARE_IMAGE_FILE_ID;
    chunk->offset = 5120;
    chunk->data = {1, 2, 3, 4};
    request.send(centre, chunk, 1, 5120);

    std::vector<Bytes> frames;
    auto drain = [&] {
        RecordingNotifier notifier;
        BasicStdVectorBuffer out;
        uint8_t type = 0;
        while (centre.takeFrame(notifier, type, out)) {
            frames.push_back(contents(out));
            out.clear();
        }
    };
    size_t next = 0;
    // Runs on after the request has ended while events are left, or the answer at 800 in
    // AnswerAfterGivingUpChangesNothing would never be delivered. The limit of 10000 steps is
    // 100000 ms, well past the 20000 ms that kUpdater's four attempts take.
    for (int step = 0; step < 10000 && (request.pending() || next < c.events.size());
         ++step, now += 10) {
        drain();
        while (next < c.events.size() && c.events[next].atMs <= now) {
            const Event& e = c.events[next++];
            // A device that went away gives no answer, so the event's id, mode and code go unused.
            if (e.transport) {
                request.failTransport("Input/output error", "/dev/hidraw3");
                continue;
            }
            // What the handler of the answered command hands over.
            const Mode errorMode = e.id == PUT ? Mode::SET : Mode::GET;
            // For an ERR the third argument is the mode of the command that failed: SET for PUT,
            // GET for another command.
            request.takeAnswer(e.id, e.mode, e.mode == Mode::ERR ? errorMode : Mode::ERR, e.code);
        }
        if (request.pending())
            request.poll();
    }
    drain();

    const RequestOutcome& outcome = request.outcome();
    EXPECT_EQ(outcome.kind, c.kind) << RequestOutcome::kindName(outcome.kind);
    EXPECT_EQ(outcome.attempts, c.attempts);
    EXPECT_EQ(int(frames.size()), c.attempts);
    EXPECT_EQ(outcome.errorCode, c.errorCode);
    EXPECT_EQ(outcome.command, "FilePutLpdCommand");
    EXPECT_EQ(outcome.offset, 5120);
    if (c.kind == RequestOutcome::DEVICE_ERROR) {
        EXPECT_EQ(outcome.mode, Mode::SET);
    }
    if (c.kind == RequestOutcome::TRANSPORT) {
        EXPECT_EQ(outcome.transportText, "Input/output error");
        EXPECT_EQ(outcome.devicePath, "/dev/hidraw3");
    }
    // Every attempt is the same frame.
    for (const Bytes& frame : frames)
        EXPECT_EQ(frame, frames.front());
}

// Time-out in ms, number of sends, and whether an ERR ends the request at once. Under silence
// kUpdater sends at 0, 5000, 10000 and 15000 and gives up at 20000; kStrict sends at 0, 250 and
// 500 and gives up at 750.
const RequestPolicy kUpdater{5000, 4, false};
const RequestPolicy kStrict{250, 3, true};

INSTANTIATE_TEST_SUITE_P(
    Outcomes, RequestTest,
    ::testing::Values(
        Case{"InfAnswers", kUpdater, {{30, PUT, Mode::INF, 0, false}}, RequestOutcome::OK, 1, -1},
        Case{"InfAfterTwoTimeOuts",
             kUpdater,
             {{10030, PUT, Mode::INF, 0, false}},
             RequestOutcome::OK,
             3,
             -1},
        Case{"ErrEndsAtOnce",
             kStrict,
             {{20, PUT, Mode::ERR, 32, false}},
             RequestOutcome::DEVICE_ERROR,
             1,
             32},
        // Noted, sent again on the time-out; the error is what is left at the end.
        Case{"ErrThenSilenceIsADeviceError",
             kUpdater,
             {{20, PUT, Mode::ERR, 7, false}},
             RequestOutcome::DEVICE_ERROR,
             4,
             7},
        Case{"ErrOfAnotherCommandIsIgnored",
             kStrict,
             {{20, VERSION, Mode::ERR, 9, false}, {30, VERSION, Mode::INF, 0, false}},
             RequestOutcome::NO_ANSWER,
             3,
             -1},
        Case{"SilenceIsNoAnswerAfterEveryAttempt", kUpdater, {}, RequestOutcome::NO_ANSWER, 4, -1},
        Case{"AnswerAfterGivingUpChangesNothing",
             kStrict,
             {{800, PUT, Mode::INF, 0, false}},
             RequestOutcome::NO_ANSWER,
             3,
             -1},
        Case{"TransportFailureEndsAtOnce",
             kUpdater,
             {{5010, 0, Mode::INF, 0, true}},
             RequestOutcome::TRANSPORT,
             2,
             -1}),
    [](const ::testing::TestParamInfo<Case>& info) { return info.param.name; });

// The attempts leave a time-out apart, measured from the previous send.
TEST(RequestTiming, AttemptsLeaveOneTimeOutApart)
{
    int64_t now = 0;
    ControlCentre centre;
    Request request({250, 3, false}, [&now] { return now; });
    request.send(centre, std::make_unique<ProductTypeCommand>(Mode::GET), 1);
    std::vector<int64_t> sends{0};
    // Steps of 1 ms show the exact instant of each send. The third attempt still gets its full 250
    // ms, so the poll at 750 ends the request without another frame, and the polls up to 1000
    // check that nothing more is sent.
    for (; now <= 1000; ++now) {
        if (request.poll() == Request::Wait::SENT_AGAIN)
            sends.push_back(now);
    }
    EXPECT_EQ(sends, (std::vector<int64_t>{0, 250, 500}));
    EXPECT_EQ(request.outcome().kind, RequestOutcome::NO_ANSWER);
    // Nothing takes frames from the centre here, so the first send and both repeats are still
    // queued.
    EXPECT_EQ(centre.queuedFrameCount(), 3u);
}

// Without a time-out (the login) the wait lasts until an answer.
TEST(RequestTiming, NoTimeOutWaitsForever)
{
    int64_t now = 0;
    ControlCentre centre;
    Request request({0, 1, true}, [&now] { return now; });
    request.send(centre, std::make_unique<UserLoginStatusCommand>(Mode::GET), 1);
    // A time-out of 0 means no deadline, not one that is due at once, so even this late a poll
    // must go on waiting. Once the answer is taken, polling the ended request gives IDLE.
    now = 1000000;
    EXPECT_EQ(request.poll(), Request::Wait::WAITING);
    UserLoginStatusCommand answer(Mode::INF);
    EXPECT_EQ(request.take(answer), Request::Answer::INF);
    EXPECT_EQ(request.poll(), Request::Wait::IDLE);
}

} // namespace
