// Detector search and identification through the real hidapi shim and the
// virtual-detector program:
//  - wall time to identify an application-mode detector (target: at most
//    2001 ms + 50 ms; the initialisation wait is the floor), and the CPU time
//    it takes as a share of that wall time (target: at most 5 %: the loop
//    waits on the device instead of spinning);
//  - CPU time of one search poll with nothing connected, i.e. enumeration by
//    both locators, and with a detector that is listed but cannot be opened,
//    i.e. enumeration plus one refused open (target for both: under 1% of a
//    core at one poll per 100 ms).
#include "fwup/hid/hid_detector_locator.h"
#include "fwup/zenthra/zenthra_detector_identifier.h"
#include "keys/zenthra_family.h"
#include "tools/virtual-detector/testing/virtual_detector_fixture.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <memory>

namespace {

std::unique_ptr<vdet::VirtualDetectorFixture> start_simulator(const QJsonArray& detectors,
                                                              benchmark::State& state)
{
    auto fixture = std::make_unique<vdet::VirtualDetectorFixture>();
    if (!fixture->start(QJsonObject{{"detectors", detectors}})) {
        state.SkipWithError(("virtual detector: " + fixture->errorText()).toStdString().c_str());
        return nullptr;
    }
    return fixture;
}

double process_cpu_seconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

QStringList search_poll()
{
    QStringList found;
    for (uint16_t productId : zenthra_family::discovery_product_ids())
        found += fwup::HidDetectorLocator(zenthra_family::vendor_id(), productId)
                     .getConnectedDetectors();
    return found;
}

void BM_IdentifyApplicationDetector(benchmark::State& state)
{
    const auto simulator = start_simulator(
        QJsonArray{QJsonObject{
            {"id", "d1"}, {"model", "pro"}, {"serial", "00112233445566778899aabbccddeeff"}}},
        state);
    if (!simulator)
        return;
    QTemporaryDir dir;
    fwup::ZenthraDetectorIdentifier identifier(dir.filePath("zenthra_index.json"));
    const QStringList found = search_poll();
    if (found.size() != 1) {
        state.SkipWithError("the simulated detector is not listed");
        return;
    }
    double cpuSeconds = 0;
    double wallSeconds = 0;
    for (auto _ : state) {
        const double cpuStart = process_cpu_seconds();
        const auto wallStart = std::chrono::steady_clock::now();
        fwup::DetectorIdentity identity;
        if (!identifier.identifyDetector(found.first(), identity)) {
            state.SkipWithError("identification failed");
            return;
        }
        cpuSeconds += process_cpu_seconds() - cpuStart;
        wallSeconds +=
            std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
        benchmark::DoNotOptimize(identity);
    }
    state.counters["target_ms"] = 2001 + 50;
    state.counters["cpu_pct"] = wallSeconds > 0 ? 100.0 * cpuSeconds / wallSeconds : 0;
    state.counters["cpu_target_pct"] = 5;
}
BENCHMARK(BM_IdentifyApplicationDetector)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime()
    ->Iterations(5);

void BM_SearchPollNothingConnected(benchmark::State& state)
{
    const auto simulator = start_simulator(QJsonArray{}, state);
    if (!simulator)
        return;
    for (auto _ : state) {
        const QStringList found = search_poll();
        if (!found.isEmpty()) {
            state.SkipWithError("a detector is listed");
            return;
        }
        benchmark::DoNotOptimize(found);
    }
    // Share of one core spent at one poll every 100 ms; the benchmark
    // reports CPU time per poll, so the share is that time over 100 ms.
    state.counters["polls_per_s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SearchPollNothingConnected)->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime();

// The window's search poll while a detector is plugged in that this user may
// not open: enumeration, then an identification that ends at the refused open.
void BM_SearchPollDetectorCannotBeOpened(benchmark::State& state)
{
    const auto simulator =
        start_simulator(QJsonArray{QJsonObject{{"id", "d1"}, {"openError", "EACCES"}}}, state);
    if (!simulator)
        return;
    QTemporaryDir dir;
    fwup::ZenthraDetectorIdentifier identifier(dir.filePath("zenthra_index.json"));
    for (auto _ : state) {
        const QStringList found = search_poll();
        if (found.size() != 1) {
            state.SkipWithError("the simulated detector is not listed");
            return;
        }
        fwup::DetectorIdentity identity;
        if (identifier.identifyDetector(found.first(), identity) || !identifier.lastOpenFailure()) {
            state.SkipWithError("the detector was not refused");
            return;
        }
    }
    state.counters["polls_per_s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SearchPollDetectorCannotBeOpened)
    ->Unit(benchmark::kMicrosecond)
    ->MeasureProcessCPUTime();

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // The identifier's diagnostics would only add terminal time to the figures.
    QLoggingCategory::setFilterRules(QStringLiteral("default.debug=false"));
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::printf(
        "Search poll CPU share at 10 polls/s: CPU time per poll / 100 ms (target < 1%%, "
        "i.e. < 1000 us per poll).\n"
        "Identification CPU share: cpu_pct = process CPU time / wall time (target <= 5%%).\n");
    return 0;
}
