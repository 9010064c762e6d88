// How long the window stops answering: the real window, state machine and
// Zenthra components against the virtual detector and the stand-in update
// server, with a 10 ms probe timer that records how late each tick comes
// (the event loop's stall). Each scenario starts a fresh window with its
// detectors already plugged in:
//
// - search, one detector: its identification (about 2 s on the wire), the
//   question to the update server, then the update page for the rest of the
//   run;
// - search, two detectors: the first identification of each, then the
//   multiple-detectors page for the rest of the run;
// - whole update: one detector, DOWNLOAD AND INSTALL clicked on the update
//   page, the download from the server, the extraction and the install with
//   its two relocations, until "Installation complete.".
//
// Reported per scenario: the identifications each detector answered (from
// the trace), the longest stall and the number of stalls above 100 ms, in
// all and for each phase of the flow (by the state the window was in when
// the stalled tick was due); once on the wall clock, once ("own") less the
// time the thread waited for a processor, which is the machine's load and
// not this program's doing.
//
// Usage: responsiveness_benchmark [--seconds N] [--image-size BYTES]
//        (defaults: 10 s for the search scenarios, an image of 300,000 bytes)
#include "fwup/catalog/filesystem_firmware_catalog.h"
#include "fwup/core/registries.h"
#include "fwup/ui/main_window.h"
#include "fwup/update/firmware_update_state_machine.h"
#include "keys/family_file.h"
#include "tools/qxbtool/commands.h"
#include "tools/update-server/testing/update_server_fixture.h"
#include "tools/virtual-detector/testing/virtual_detector_fixture.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QLabel>
#include <QMap>
#include <QMouseEvent>
#include <QTemporaryDir>
#include <QTextStream>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

constexpr int kProbeMs = 10;
constexpr double kStallLimitMs = 100.0;
constexpr int kUpdateLimitMs = 300000;

using State = fwup::FirmwareUpdateStateMachine::State;

// The phases of the flow a stall is counted in.
const char* phase_of(State state)
{
    switch (state) {
    case State::IDLE:
    case State::SEARCHING_FOR_DETECTOR:
    case State::MULTIPLE_DETECTORS_FOUND:
        return "search";
    case State::SEARCHING_FOR_UPDATES:
        return "server question";
    case State::NO_UPDATES_AVAILABLE:
    case State::AWAIT_FIRMWARE_SELECTION:
        return "update page";
    case State::DOWNLOADING_FIRMWARE:
        return "download";
    case State::EXTRACTING_FIRMWARE:
        return "extraction";
    case State::INSTALLING_FIRMWARE:
        return "install";
    case State::SUCCEEDED:
    case State::FAILED:
        return "end";
    default:
        // The search's own waiting state (builds without it run this too).
        return "search";
    }
}

const char* const kPhases[] = {"search",     "server question", "update page", "download",
                               "extraction", "install",         "end"};

// How late the ticks came: on the wall clock, and less the time the thread
// waited for a processor (another program's load, not this one's doing).
struct Worst
{
    double longestMs = 0;
    int above = 0;
    double longestOwnMs = 0;
    int aboveOwn = 0;
    int ticks = 0;

    void add(double lateMs, double ownMs)
    {
        ++ticks;
        longestMs = std::max(longestMs, lateMs);
        if (lateMs > kStallLimitMs)
            ++above;
        longestOwnMs = std::max(longestOwnMs, ownMs);
        if (ownMs > kStallLimitMs)
            ++aboveOwn;
    }
};

// Milliseconds this thread has spent runnable but waiting for a processor
// (the scheduler's run delay); 0 where the system does not say.
double run_delay_ms()
{
    QFile stat(QStringLiteral("/proc/thread-self/schedstat"));
    if (!stat.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = stat.readAll().split(' ');
    return fields.size() >= 2 ? fields.at(1).toDouble() / 1e6 : 0;
}

struct Scenario
{
    const char* name;
    int detectors;
    bool update;
};

struct Result
{
    QMap<QString, int> identifications;
    Worst all;
    QMap<QString, Worst> phases;
    QString finalState;
    double updateMs = -1;
};

QJsonObject pro(const char* id)
{
    return QJsonObject{{"id", id}, {"model", "pro"}, {"softwareVersion", "2.1.12"}};
}

QByteArray make_container(const QString& path, const QString& version, int imageSize)
{
    QString outText, errText;
    QTextStream out(&outText), err(&errText);
    const QStringList arguments = {
        QStringLiteral("qxbtool"),
        QStringLiteral("make"),
        QStringLiteral("--family"),
        zenthra_family::default_family_file_path(),
        QStringLiteral("--block"),
        QStringLiteral("model=pro,key-set=second,version=%1,hw-mask=0x2,test-image=%2")
            .arg(version)
            .arg(imageSize),
        QStringLiteral("-o"),
        path};
    if (qxbtool::run_command(arguments, out, err) != 0) {
        std::fprintf(stderr, "qxbtool: %s\n", qPrintable(errText));
        return QByteArray();
    }
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void click(QWidget* widget)
{
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(5, 5), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QCoreApplication::sendEvent(widget, &press);
}

bool run_scenario(const Scenario& scenario, int seconds, Result& result)
{
    QJsonArray plugged{pro("d1")};
    if (scenario.detectors > 1)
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
    QEventLoop loop;
    QTimer::singleShot(scenario.update ? kUpdateLimitMs : seconds * 1000, &loop, &QEventLoop::quit);
    fwup::MainWindow window(machine, catalog);
    double clickedAt = -1;
    QObject::connect(&machine, &fwup::FirmwareUpdateStateMachine::stateChanged, [&](State state) {
        if (!scenario.update)
            return;
        if (state == State::AWAIT_FIRMWARE_SELECTION && clickedAt < 0) {
            // Clicked from the event loop, as a user would, once the page is up.
            QTimer::singleShot(0, &window, [&] {
                clickedAt = clock.nsecsElapsed() / 1e6;
                click(window.findChild<QLabel*>(
                    QStringLiteral("dlAvailPageDlAndInstallButtonLabel")));
            });
        }
        if (state == State::SUCCEEDED || state == State::FAILED) {
            result.updateMs = clock.nsecsElapsed() / 1e6 - clickedAt;
            QTimer::singleShot(200, &loop, &QEventLoop::quit);
        }
    });
    window.show();

    QTimer probe;
    probe.setTimerType(Qt::PreciseTimer);
    probe.setInterval(kProbeMs);
    double last = clock.nsecsElapsed() / 1e6;
    double lastDelay = run_delay_ms();
    State stateAtLast = machine.state();
    QObject::connect(&probe, &QTimer::timeout, [&] {
        const double now = clock.nsecsElapsed() / 1e6;
        const double delay = run_delay_ms();
        const double late = std::max(0.0, now - last - kProbeMs);
        const double own = std::max(0.0, late - (delay - lastDelay));
        result.all.add(late, own);
        result.phases[QString::fromLatin1(phase_of(stateAtLast))].add(late, own);
        last = now;
        lastDelay = delay;
        stateAtLast = machine.state();
    });
    probe.start();
    loop.exec();
    probe.stop();

    // Each identification asks the product type once; so does each relocation's.
    for (const vdet::TraceEntry& entry : vd.hostCommands()) {
        if (entry.command == QLatin1String("ProductTypeCommand") &&
            entry.verb == QLatin1String("GET"))
            ++result.identifications[entry.detector];
    }
    result.finalState = fwup::FirmwareUpdateStateMachine::stateName(machine.state());
    if (scenario.update && machine.state() != State::SUCCEEDED) {
        std::fprintf(stderr, "the update did not succeed\n");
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
    int seconds = 10;
    int imageSize = 300000;
    const QStringList arguments = QCoreApplication::arguments();
    if (const int at = arguments.indexOf(QStringLiteral("--seconds")); at > 0)
        seconds = std::max(1, arguments.value(at + 1).toInt());
    if (const int at = arguments.indexOf(QStringLiteral("--image-size")); at > 0)
        imageSize = std::max(1024, arguments.value(at + 1).toInt());

    QTemporaryDir data;
    uu_testing::UpdateServerFixture server;
    const QByteArray container =
        make_container(data.filePath(QStringLiteral("offered.qxb")), "2.2.0", imageSize);
    if (container.isEmpty() ||
        !server.start({{QStringLiteral("ZENTHRA PRO"), QStringLiteral("2.2.0"),
                        QStringLiteral("0.0.0"), container}})) {
        std::fprintf(stderr, "update server: %s\n", qPrintable(server.errorText()));
        return 1;
    }

    fwup::ApplicationConfiguration configuration;
    configuration.dataDirectory = QDir(data.path());
    configuration.updateServerUrl = server.url();
    configuration.useSecondKeySet = true;
    fwup::for_each_supported_detector(
        [&configuration](const fwup::DetectorSupport& support) { support(configuration); });

    std::printf("== event-loop stalls (probe timer every %d ms); search scenarios run %d s, the "
                "update installs %d bytes\n",
                kProbeMs, seconds, imageSize);
    const Scenario scenarios[] = {
        {"search, one detector", 1, false},
        {"search, two detectors", 2, false},
        {"whole update, one detector", 1, true},
    };
    std::printf("%-28s %-16s %12s %8s %12s %8s\n", "scenario", "phase", "longest ms", ">100ms",
                "own ms", ">100ms");
    bool allWithin = true;
    for (const Scenario& scenario : scenarios) {
        Result result;
        if (!run_scenario(scenario, seconds, result))
            return 1;
        for (const char* phase : kPhases) {
            const auto it = result.phases.constFind(QString::fromLatin1(phase));
            if (it == result.phases.cend() || it->ticks == 0)
                continue;
            std::printf("%-28s %-16s %12.0f %8d %12.0f %8d\n", scenario.name, phase, it->longestMs,
                        it->above, it->longestOwnMs, it->aboveOwn);
        }
        std::printf("%-28s %-16s %12.0f %8d %12.0f %8d\n", scenario.name, "ALL",
                    result.all.longestMs, result.all.above, result.all.longestOwnMs,
                    result.all.aboveOwn);
        QStringList counts;
        for (auto it = result.identifications.cbegin(); it != result.identifications.cend(); ++it)
            counts << QStringLiteral("%1 x%2").arg(it.key()).arg(it.value());
        std::printf("    product type requests %s; ends in \"%s\"", qPrintable(counts.join(", ")),
                    qPrintable(result.finalState));
        if (scenario.update)
            std::printf("; click to complete %.0f ms", result.updateMs);
        std::printf("\n");
        allWithin = allWithin && result.all.longestOwnMs <= kStallLimitMs;
    }
    std::printf("every scenario within %.0f ms (own): %s\n", kStallLimitMs,
                allWithin ? "yes" : "no");
    return 0;
}
