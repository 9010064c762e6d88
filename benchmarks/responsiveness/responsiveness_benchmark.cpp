// How long the window stops answering while detectors stay plugged in: the
// real window, state machine and Zenthra components against the virtual
// detector, with a 10 ms probe timer that records how late each tick comes
// (the event loop's stall). Each scenario starts a fresh window with its
// detectors already plugged in and runs for the given time:
//
// - one detector: its identification (about 2 s on the wire), then the pages
//   that follow (the update server is unreachable, so the flow settles);
// - two detectors: the first identification of each, then the
//   multiple-detectors page for the rest of the run.
//
// Reported per scenario: the identifications each detector answered (from
// the trace), the longest stall until every detector was identified once,
// and the longest stall afterwards with the number of stalls above 100 ms.
//
// Usage: responsiveness_benchmark [--seconds N]   (default 20)
#include "fwup/catalog/filesystem_firmware_catalog.h"
#include "fwup/core/registries.h"
#include "fwup/ui/main_window.h"
#include "fwup/update/firmware_update_state_machine.h"
#include "tools/virtual-detector/testing/virtual_detector_fixture.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonObject>
#include <QMap>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>

namespace {

constexpr int kProbeMs = 10;
constexpr double kStallLimitMs = 100.0;

using State = fwup::FirmwareUpdateStateMachine::State;

struct Stall
{
    double startMs; // when the tick was due
    double lateMs;
};

struct Result
{
    QMap<QString, int> identifications;
    double identifiedAtMs = -1; // every detector identified once
    double longestBefore = 0;
    double longestAfter = 0;
    int above100After = 0;
    QString finalState;
};

QJsonObject pro(const char* id)
{
    return QJsonObject{{"id", id}, {"model", "pro"}, {"softwareVersion", "2.1.12"}};
}

bool run_scenario(int detectors, int seconds, Result& result)
{
    QJsonArray plugged{pro("d1")};
    if (detectors > 1)
        plugged.append(pro("d2"));
    vdet::VirtualDetectorFixture vd;
    if (!vd.start(QJsonObject{{"detectors", plugged}})) {
        std::fprintf(stderr, "virtual detector: %s\n", qPrintable(vd.errorText()));
        return false;
    }

    QTemporaryDir home;
    fwup::FilesystemFirmwareCatalog catalog(QDir(home.filePath(QStringLiteral("catalog"))));
    fwup::FirmwareUpdateStateMachine machine(catalog);
    QElapsedTimer clock;
    clock.start();
    bool seenMultiple = false;
    QObject::connect(&machine, &fwup::FirmwareUpdateStateMachine::stateChanged, [&](State state) {
        // One detector: identified when the search for updates starts (or is
        // skipped); two: when the multiple-detectors page is first entered.
        const bool identified = detectors > 1 ? state == State::MULTIPLE_DETECTORS_FOUND
                                              : state != State::SEARCHING_FOR_DETECTOR;
        if (identified && result.identifiedAtMs < 0)
            result.identifiedAtMs = clock.nsecsElapsed() / 1e6;
        seenMultiple = seenMultiple || state == State::MULTIPLE_DETECTORS_FOUND;
    });
    fwup::MainWindow window(machine, catalog);
    window.show();

    QList<Stall> stalls;
    QTimer probe;
    probe.setTimerType(Qt::PreciseTimer);
    probe.setInterval(kProbeMs);
    double last = clock.nsecsElapsed() / 1e6;
    QObject::connect(&probe, &QTimer::timeout, [&] {
        const double now = clock.nsecsElapsed() / 1e6;
        stalls.append({last + kProbeMs, std::max(0.0, now - last - kProbeMs)});
        last = now;
    });
    probe.start();
    QEventLoop loop;
    QTimer::singleShot(seconds * 1000, &loop, &QEventLoop::quit);
    loop.exec();
    probe.stop();

    for (const Stall& stall : qAsConst(stalls)) {
        // A stall that starts before the moment belongs to the identifications.
        if (result.identifiedAtMs < 0 || stall.startMs < result.identifiedAtMs) {
            result.longestBefore = std::max(result.longestBefore, stall.lateMs);
        } else {
            result.longestAfter = std::max(result.longestAfter, stall.lateMs);
            if (stall.lateMs > kStallLimitMs)
                ++result.above100After;
        }
    }
    // Each identification asks the product type once.
    for (const vdet::TraceEntry& entry : vd.hostCommands()) {
        if (entry.command == QLatin1String("ProductTypeCommand") &&
            entry.verb == QLatin1String("GET"))
            ++result.identifications[entry.detector];
    }
    result.finalState = fwup::FirmwareUpdateStateMachine::stateName(machine.state());
    if (detectors > 1 && !seenMultiple) {
        std::fprintf(stderr, "two detectors never reached the multiple-detectors page\n");
        return false;
    }
    return true;
}

// The components' progress messages would bury the figures.
void quiet(QtMsgType type, const QMessageLogContext&, const QString& message)
{
    if (type != QtDebugMsg && type != QtInfoMsg)
        std::fprintf(stderr, "%s\n", qPrintable(message));
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    qInstallMessageHandler(quiet);
    QApplication app(argc, argv);
    int seconds = 20;
    const QStringList arguments = QCoreApplication::arguments();
    const int at = arguments.indexOf(QStringLiteral("--seconds"));
    if (at > 0)
        seconds = std::max(1, arguments.value(at + 1).toInt());

    QTemporaryDir data;
    fwup::ApplicationConfiguration configuration;
    configuration.dataDirectory = QDir(data.path());
    configuration.updateServerUrl = QUrl(QStringLiteral("http://127.0.0.1:9"));
    configuration.useSecondKeySet = true;
    fwup::for_each_supported_detector(
        [&configuration](const fwup::DetectorSupport& support) { support(configuration); });

    std::printf("== event-loop stalls, %d s per scenario (probe timer every %d ms)\n", seconds,
                kProbeMs);
    for (int detectors : {1, 2}) {
        Result result;
        if (!run_scenario(detectors, seconds, result))
            return 1;
        QStringList counts;
        for (auto it = result.identifications.cbegin(); it != result.identifications.cend(); ++it)
            counts << QStringLiteral("%1 x%2").arg(it.key()).arg(it.value());
        std::printf("%d detector%s: identifications %s; ends in \"%s\"\n", detectors,
                    detectors > 1 ? "s" : "", qPrintable(counts.join(QStringLiteral(", "))),
                    qPrintable(result.finalState));
        std::printf("    longest stall until each was identified once (at %.0f ms): %.0f ms\n",
                    result.identifiedAtMs, result.longestBefore);
        std::printf("    afterwards: longest stall %.0f ms, %d stalls above %.0f ms\n",
                    result.longestAfter, result.above100After, kStallLimitMs);
    }
    return 0;
}
