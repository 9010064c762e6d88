// Detector search and identification through the real hidapi shim and the
// virtual-detector program:
//  - wall time to identify an application-mode detector (target: at most
//    2001 ms + 50 ms; the initialisation wait is the floor);
//  - CPU time of one search poll with nothing connected, i.e. enumeration by
//    both locators (target: under 1% of a core at one poll per 100 ms).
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

#include <cstdio>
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
    for (auto _ : state) {
        fwup::DetectorIdentity identity;
        if (!identifier.identifyDetector(found.first(), identity)) {
            state.SkipWithError("identification failed");
            return;
        }
        benchmark::DoNotOptimize(identity);
    }
    state.counters["target_ms"] = 2001 + 50;
}
BENCHMARK(BM_IdentifyApplicationDetector)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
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
    std::printf("Search poll CPU share at 10 polls/s: CPU time per poll / 100 ms (target < 1%%, "
                "i.e. < 1000 us per poll).\n");
    return 0;
}
