// A clock for tests that run the protocol against the virtual detector in
// real time, faster by a factor, without counting the time the process was
// not running: a gap between two readings longer than maxGapMs counts as
// maxGapMs. On a loaded machine a time-out then never fires for an answer
// that came while the process stood still, yet every time-out keeps its
// value on this clock and still fires when nothing comes. Copies share the
// time; readings may come from any thread.
#pragma once

#include <QtGlobal>

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>

namespace uutest {

class StallTolerantClock
{
public:
    explicit StallTolerantClock(qint64 scale, qint64 maxGapMs = 20)
        : m_state(std::make_shared<State>(scale, maxGapMs))
    {}

    // Milliseconds; never less than the reading before.
    qint64 operator()() const
    {
        State& s = *m_state;
        std::lock_guard<std::mutex> lock(s.mutex);
        const auto now = std::chrono::steady_clock::now();
        const auto gap = std::min(now - s.last, s.maxGap);
        s.last = now;
        s.elapsed += gap * s.scale;
        return kOrigin + std::chrono::duration_cast<std::chrono::milliseconds>(s.elapsed).count();
    }

private:
    // Far from zero, as the monotonic clock is, so no code relies on a zero start.
    static constexpr qint64 kOrigin = 1000000;

    struct State
    {
        State(qint64 scale, qint64 maxGapMs)
            : scale(scale), maxGap(std::chrono::milliseconds(maxGapMs)),
              last(std::chrono::steady_clock::now())
        {}
        std::mutex mutex;
        const qint64 scale;
        const std::chrono::steady_clock::duration maxGap;
        std::chrono::steady_clock::time_point last;
        std::chrono::steady_clock::duration elapsed{0};
    };
    std::shared_ptr<State> m_state;
};

} // namespace uutest
