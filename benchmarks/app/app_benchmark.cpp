// The application as a whole, measured in child processes of this program
// (each run starts cold, with its own XDG folders):
//
// 1. Start-up to the first page shown, with three supplied containers of about
//    1 MB in the supplied-firmware folder, beside a bare 960 x 600 Qt window
//    measured the same way (from process start to the first paint), as wall
//    time and as the CPU time the child used until then (which other load on
//    the machine disturbs less). The import's share is the time of the two
//    supplied-firmware imports alone, measured in a child that does only what
//    start-up does before them.
// 2. Peak memory (VmHWM) of the application during installs of a 100 KB and a
//    900 KB image, beside the bare window's peak.
// 3. Time of a whole update on the virtual detector, click on DOWNLOAD AND
//    INSTALL to "Installation complete.", beside the sum of its floors: the
//    identifications of 2001 ms the updater runs after the click (counted in
//    the trace: two, after the resets; the search's one comes before the
//    click), the install pacing bound of 40 ms per 1024-byte chunk (see
//    benchmarks/mbu) and the download as measured.
//
// Usage: app_benchmark [--runs N] [--sizes BYTES,BYTES] [--startup-only]
//        (defaults: 5 runs, sizes 102400,921600)
#include "app/startup.h"
#include "app/supplied_firmware.h"
#include "fwup/catalog/filesystem_firmware_catalog.h"
#include "fwup/core/registries.h"
#include "fwup/ui/high_dpi.h"
#include "fwup/ui/main_window.h"
#include "fwup/update/firmware_update_state_machine.h"
#include "keys/family_file.h"
#include "tools/qxbtool/commands.h"
#include "tools/update-server/testing/update_server_fixture.h"
#include "tools/virtual-detector/testing/virtual_detector_fixture.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QLabel>
#include <QMouseEvent>
#include <QProcess>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTextStream>
#include <QWidget>
#include <QWindow>

#include <algorithm>
#include <cstdio>
#include <functional>

#include <sys/resource.h>

namespace {

// One program plays both roles: main() runs a single measurement when it finds --child, and
// otherwise calls parent(), which starts the same executable again through run_child(). Children
// answer on standard output with "key value" lines from report(), and the two that show a window
// print "shown", whose arrival the parent times. run_child() gathers this into a Child, and
// parent() turns the values into medians, ratios and floors. Runs that share a home folder also
// share settings and data, so the order of the children within a run matters.
constexpr double kIdentificationFloorMs = 2001.0;
// Pacing part of the floor computed in parent(): a 102400-byte image is 100 chunks, hence 4000 ms.
constexpr double kBoundMsPerChunk = 40.0;

// Answers -1 when the status file cannot be opened or has no VmHWM line.
long peak_kb()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        // "VmHWM:   51234 kB" loses its six-character label, is trimmed to "51234 kB" and yields
        // 51234.
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toLong();
    }
    return -1;
}

// User and system CPU time of this process so far.
double cpu_ms()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    // Joins both parts of a timeval: 1 s and 250000 us give 1250 ms.
    const auto ms = [](const timeval& t) { return t.tv_sec * 1e3 + t.tv_usec / 1e3; };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

// Writes the form run_child() splits at its single space, so a key must not contain one.
void report(const char* key, double value)
{
    std::printf("%s %.3f\n", key, value);
    // In a child, standard output is a pipe and therefore block-buffered. The flush delivers the
    // value at once, along with a "shown" line printed just before it.
    std::fflush(stdout);
}

// Processes events until the widget has been painted once.
class PaintWatch : public QObject
{
public:
    // Must be installed before the events of the first paint are processed, because an earlier
    // paint would go unnoticed. Paint events of child widgets do not pass through this filter.
    explicit PaintWatch(QWidget* widget) { widget->installEventFilter(this); }
    bool painted = false;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            painted = true;
        // Lets the event go on to the widget, which would otherwise not draw itself.
        return false;
    }
};

void wait_painted(QWidget* widget, PaintWatch& watch)
{
    // windowHandle() is null until the native window exists, hence the test before isExposed().
    // Without WaitForMoreEvents the call returns once nothing is pending, so this loop polls, and
    // the polling counts towards the child's CPU time.
    while (!watch.painted || !widget->windowHandle() || !widget->windowHandle()->isExposed())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

// Keeps the event loop turning while it waits, which the application in the same thread needs to
// make progress. The condition is tested before the clock, so one that already holds succeeds
// whatever the timeout, and one that comes true during a long handler still counts.
bool wait_for(const std::function<bool()>& condition, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

// Runs the qxbtool command inside this process and returns the bytes of the file it wrote. An
// empty result means failure, either of the tool or of reading the file back; the tool's own
// message goes to standard error.
QByteArray make_container(const QString& path, const QString& version, int imageSize,
                          bool bothModels)
{
    QString outText, errText;
    QTextStream out(&outText), err(&errText);
    // run_command() gets a full command line, so the program name comes first.
    QStringList arguments = {QStringLiteral("qxbtool"), QStringLiteral("make"),
                             QStringLiteral("--family"),
                             zenthra_family::default_family_file_path()};
    for (const char* model : {"pro", "max"}) {
        if (!bothModels && qstrcmp(model, "max") == 0)
            continue;
        // The first arg() call fills %1 and %2 together and the second fills %3, giving for
        // example "model=pro,key-set=second,version=2.2.0,hw-mask=0x2,test-image=102400".
        arguments << QStringLiteral("--block")
                  << QStringLiteral("model=%1,key-set=second,version=%2,hw-mask=0x2,test-image=%3")
                         .arg(QLatin1String(model), version)
                         .arg(imageSize);
    }
    arguments << QStringLiteral("-o") << path;
    if (qxbtool::run_command(arguments, out, err) != 0) {
        std::fprintf(stderr, "qxbtool: %s\n", qPrintable(errText));
        return QByteArray();
    }
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// ---- children ---------------------------------------------------------------------

int child_bare(int argc, char** argv)
{
    QApplication app(argc, argv);
    QWidget window;
    window.setFixedSize(960, 600);
    PaintWatch watch(&window);
    window.show();
    wait_painted(&window, watch);
    // Not flushed here: the report() that follows pushes it out, after cpu_ms() has been
    // evaluated.
    std::printf("shown\n");
    report("cpu_ms", cpu_ms());
    report("peak_kb", peak_kb());
    return 0;
}

// As main() starts the application.
int child_app(int argc, char** argv)
{
    // Has to come before the QApplication, since Qt takes high-DPI attributes into account when
    // that object is constructed.
    fwup::set_high_dpi_attributes();
    QApplication app(argc, argv);
    // Start-up happens in this constructor. exec() is not called; wait_painted() processes the
    // events up to the first paint.
    fwup::ApplicationShell shell(app);
    PaintWatch watch(&shell.window());
    wait_painted(&shell.window(), watch);
    std::printf("shown\n");
    report("cpu_ms", cpu_ms());
    return 0;
}

// What start-up does before importing supplied firmware, then the imports alone.
int child_import(int argc, char** argv)
{
    QApplication app(argc, argv);
    // The standard data location below is derived from the application's identity, so this comes
    // first.
    fwup::set_application_identity();
    // Without this registration the ":/firmware" folder imported below might not exist in the
    // process.
    fwup::init_supplied_firmware();
    const QDir data(
        QStandardPaths::standardLocations(QStandardPaths::AppLocalDataLocation).value(0));
    data.mkpath(QStringLiteral("."));
    fwup::FilesystemFirmwareCatalog catalog(QDir(data.absolutePath() + QStringLiteral("/catalog")));
    fwup::ApplicationConfiguration configuration;
    configuration.dataDirectory = data;
    configuration.updateServerUrl = QUrl(QStringLiteral("http://127.0.0.1:9"));
    configuration.useSecondKeySet = true;
    // Runs the set-up of each supported detector before the timer starts, which keeps its cost out
    // of import_ms.
    fwup::for_each_supported_detector(
        [&configuration](const fwup::DetectorSupport& support) { support(configuration); });
    QElapsedTimer timer;
    timer.start();
    fwup::import_firmware_folder(QStringLiteral(":/firmware"), catalog);
    fwup::import_firmware_folder(fwup::supplied_firmware_folder(), catalog);
    report("import_ms", timer.nsecsElapsed() / 1e6);
    return 0;
}

// Plays a whole update in one process: a local server offers 2.2.0 to a virtual detector at
// 2.1.12, the application finds the offer, a simulated click starts the update, and the state
// changes supply the times. The server and the detector are declared before the shell, so they
// outlive it.
int child_install(int argc, char** argv, int imageSize)
{
    QApplication app(argc, argv);
    QTemporaryDir dir;
    uu_testing::UpdateServerFixture server;
    {
        // The local copy of the container is released at the end of this scope, before the peak is
        // reset.
        const QByteArray container =
            make_container(dir.filePath(QStringLiteral("offered.qxb")), "2.2.0", imageSize, false);
        if (container.isEmpty() ||
            !server.start({{QStringLiteral("ZENTHRA PRO"), QStringLiteral("2.2.0"),
                            QStringLiteral("0.0.0"), container}})) {
            std::fprintf(stderr, "server: %s\n", qPrintable(server.errorText()));
            return 1;
        }
    }
    vdet::VirtualDetectorFixture vd;
    if (!vd.start(QJsonObject{
            {"detectors", QJsonArray{QJsonObject{
                              {"id", "d1"}, {"model", "pro"}, {"softwareVersion", "2.1.12"}}}}})) {
        std::fprintf(stderr, "virtual detector: %s\n", qPrintable(vd.errorText()));
        return 1;
    }
    fwup::set_application_identity();
    // Replaces the address run_child() stored, because the server's own is known only now. It must
    // be written before the shell is built, and the temporary QSettings saves it when destroyed.
    QSettings().setValue(QStringLiteral("update_server"), server.url().toString());

    // The peak from here on: the application's own start and update, not
    // the making of the test container above.
    {
        QFile refs(QStringLiteral("/proc/self/clear_refs"));
        // On Linux, writing 5 lowers VmHWM to the current resident size. The write is buffered, so
        // it takes effect when the file closes at the end of this scope, ahead of the shell.
        if (refs.open(QIODevice::WriteOnly))
            refs.write("5");
    }
    using State = fwup::FirmwareUpdateStateMachine::State;
    fwup::ApplicationShell shell(app);
    auto& machine = shell.stateMachine();
    QElapsedTimer clock;
    clock.start();
    // Milliseconds on this clock at which a state was entered. A state entered twice keeps the
    // later time, and states passed while the shell was being constructed are not recorded.
    QMap<int, double> entered;
    QObject::connect(&machine, &fwup::FirmwareUpdateStateMachine::stateChanged, [&](State state) {
        entered[int(state)] = clock.nsecsElapsed() / 1e6;
        // The download is complete at this point, so this peak covers start-up and download but
        // not extraction or installation.
        if (state == State::EXTRACTING_FIRMWARE)
            report("downloaded_peak_kb", peak_kb());
    });
    if (!wait_for([&] { return machine.state() == State::AWAIT_FIRMWARE_SELECTION; }, 60000)) {
        std::fprintf(stderr, "no update offered (state %d)\n", int(machine.state()));
        return 1;
    }
    report("before_click_peak_kb", peak_kb());

    auto* button =
        shell.window().findChild<QLabel*>(QStringLiteral("dlAvailPageDlAndInstallButtonLabel"));
    // Marked before the click, so that the identification done by the search stays out of the
    // trace counted below.
    vd.mark();
    const double click = clock.nsecsElapsed() / 1e6;
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(5, 5), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    // sendEvent() delivers the press synchronously, so the click time is taken before it to
    // include the handler's work.
    QCoreApplication::sendEvent(button, &press);
    // FAILED also ends the wait, which saves sitting out the ten minutes; the second test then
    // separates it from success. The pacing of a 921600-byte image alone takes 900 x 40 ms = 36 s.
    if (!wait_for(
            [&] { return machine.state() == State::SUCCEEDED || machine.state() == State::FAILED; },
            600000) ||
        machine.state() != State::SUCCEEDED) {
        std::fprintf(stderr, "update did not succeed (state %d)\n", int(machine.state()));
        return 1;
    }
    // Uses the moment of the state change, not the slightly later moment at which the polling loop
    // noticed it.
    const double done = entered[int(State::SUCCEEDED)];
    report("update_ms", done - click);
    // A phase lasts from entering its state to entering the next one named here. Time between the
    // click and DOWNLOADING_FIRMWARE belongs to update_ms alone, so the three phases can add up to
    // less.
    report("download_ms",
           entered[int(State::EXTRACTING_FIRMWARE)] - entered[int(State::DOWNLOADING_FIRMWARE)]);
    report("extract_ms",
           entered[int(State::INSTALLING_FIRMWARE)] - entered[int(State::EXTRACTING_FIRMWARE)]);
    report("install_ms", done - entered[int(State::INSTALLING_FIRMWARE)]);
    report("peak_kb", peak_kb());

    // An identification of an application-mode detector waits 2001 ms between
    // the product type answer and the feature request; count those waits.
    const QList<vdet::TraceEntry> trace = vd.traceSinceMark();
    int waits = 0;
    // Time of a product type answer still waiting for its feature request, or -1 when there is
    // none.
    double productTypeAnswer = -1;
    for (const vdet::TraceEntry& entry : trace) {
        if (entry.toHost() && entry.command == QLatin1String("ProductTypeCommand"))
            productTypeAnswer = entry.timeMs;
        if (entry.fromHost() && entry.command == QLatin1String("FeatureUnlocksCommand") &&
            productTypeAnswer >= 0) {
            // The 5 ms allow for timing jitter: an answer at 1000 ms and a request at 3003 ms
            // count as a wait, while a request at 1050 ms does not.
            if (entry.timeMs - productTypeAnswer >= kIdentificationFloorMs - 5)
                ++waits;
            // Pairs an answer with one request at most, so further requests are not measured
            // against it.
            productTypeAnswer = -1;
        }
    }
    report("identification_waits", waits);
    if (qEnvironmentVariableIsSet("UU_BENCHMARK_TRACE"))
        for (const auto& entry : trace)
            std::fprintf(stderr, "%s\n", qPrintable(entry.line));
    return 0;
}

// ---- parent ---------------------------------------------------------------------------

struct Child
{
    // Filled from the report() lines; a key the child did not print reads as 0 through value().
    QMap<QString, double> values;
    double shownMs = -1; // from process start to "shown"
    bool ok = false;
};

// Prepares settings below home, starts this executable with the arguments and collects its output
// until it ends. Calling it twice with the same home lets the second child find what the first one
// left.
Child run_child(const QStringList& arguments, const QString& home)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/config"));
    env.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/data"));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), home + QStringLiteral("/cache"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.remove(QStringLiteral("VIRTUAL_DETECTOR_SOCKET"));
    // Must be the path the child's own default QSettings resolves to under XDG_CONFIG_HOME;
    // otherwise the child would not see these values.
    QSettings settings(home + QStringLiteral("/config/Quarrow/Quarrow Update Utility.conf"),
                       QSettings::IniFormat);
    settings.setValue(QStringLiteral("update_server"), QStringLiteral("http://127.0.0.1:9"));
    // Fixes the language, so the measurement does not depend on the system's locale.
    settings.setValue(QStringLiteral("language"), QStringLiteral("en"));
    // The object lives until this function returns, so without the explicit sync the child could
    // start before the file is written.
    settings.sync();

    Child child;
    QProcess process;
    process.setProcessEnvironment(env);
    process.setProcessChannelMode(QProcess::SeparateChannels);
    QElapsedTimer timer;
    // Started ahead of the process, so that launching and loading the program count in shownMs.
    timer.start();
    process.start(QCoreApplication::applicationFilePath(), arguments);
    QByteArray output;
    // Output can remain in the pipe after the child has exited, so the loop also runs while bytes
    // are available.
    while (process.state() != QProcess::NotRunning || process.bytesAvailable()) {
        process.waitForReadyRead(5);
        output += process.readAllStandardOutput();
        // Searches all output so far, which finds the word even when it arrives split over two
        // reads. The test for a negative value keeps the first time.
        if (child.shownMs < 0 && output.contains("shown\n"))
            child.shownMs = timer.nsecsElapsed() / 1e6;
        if (timer.elapsed() > 900000)
            break;
    }
    process.waitForFinished(10000);
    for (const QByteArray& line : output.split('\n')) {
        const QList<QByteArray> parts = line.split(' ');
        // "peak_kb 51234.000" has two parts and is stored; "shown" has one and is passed over.
        if (parts.size() == 2)
            child.values[QString::fromLatin1(parts[0])] = parts[1].toDouble();
    }
    // Both tests are needed, because the exit code means nothing after a crash.
    child.ok = process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    if (!child.ok)
        std::fprintf(stderr, "child %s failed: %s\n", qPrintable(arguments.join(' ')),
                     process.readAllStandardError().right(2000).constData());
    return child;
}

// Takes a copy, so sorting leaves the caller's list in run order. An even count gives the upper of
// the two middle values: for four values it is the third. An empty list gives -1.
double median(QList<double> values)
{
    if (values.isEmpty())
        return -1;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

int parent(int runs, const QList<int>& sizes, bool startupOnly)
{
    // Three supplied containers of about 1 MB, where the installed layout keeps them.
    const QString supplied = fwup::supplied_firmware_folder();
    // Remembered so that the clean-up removes the folder only when this run created it.
    const bool madeFolder = !QDir(supplied).exists();
    QDir().mkpath(supplied);
    QStringList made;
    // The children run the same executable and so look in this same folder, whatever their home
    // folder is.
    for (const char* version : {"1.0.0", "1.1.0", "1.2.0"}) {
        const QString path = supplied + QStringLiteral("/bench-%1.qxb").arg(version);
        if (make_container(path, version, 1000000, false).isEmpty())
            return 1;
        made << path;
    }

    QList<double> bare, appFirst, appRepeat, imports, bareCpu, appFirstCpu, appRepeatCpu;
    // Every round measures all kinds one after another, which spreads slow changes in machine load
    // over them instead of burdening one kind.
    for (int run = 0; run < runs; ++run) {
        QTemporaryDir home;
        const Child b = run_child({QStringLiteral("--child"), QStringLiteral("bare")}, home.path());
        const Child a1 = run_child({QStringLiteral("--child"), QStringLiteral("app")}, home.path());
        // Shares its home with the first start, so it meets the settings and catalog left there:
        // this is the later start.
        const Child a2 = run_child({QStringLiteral("--child"), QStringLiteral("app")}, home.path());
        // A separate home gives the import an empty catalog, as on a first start.
        QTemporaryDir importHome;
        const Child i =
            run_child({QStringLiteral("--child"), QStringLiteral("import")}, importHome.path());
        if (!b.ok || !a1.ok || !a2.ok || !i.ok)
            return 1;
        bare << b.shownMs;
        appFirst << a1.shownMs;
        appRepeat << a2.shownMs;
        bareCpu << b.values.value(QStringLiteral("cpu_ms"));
        appFirstCpu << a1.values.value(QStringLiteral("cpu_ms"));
        appRepeatCpu << a2.values.value(QStringLiteral("cpu_ms"));
        imports << i.values.value(QStringLiteral("import_ms"));
    }
    for (const QString& path : made)
        QFile::remove(path);
    // rmpath() also removes parent folders that have become empty, and leaves a folder that still
    // holds something.
    if (madeFolder)
        QDir().rmpath(supplied);

    std::printf("== start-up to first page shown (median of %d runs, process start to first "
                "paint)\n",
                runs);
    const double bareMs = median(bare), bareCpuMs = median(bareCpu);
    std::printf("                                        wall         CPU   (x bare: wall, CPU)\n");
    std::printf("bare 960x600 Qt window:              %8.1f ms %8.1f ms\n", bareMs, bareCpuMs);
    // These are ratios of medians, not medians of per-run ratios: 300 ms against 100 ms prints
    // 3.00x.
    std::printf("update-utility, first start:         %8.1f ms %8.1f ms   (%.2fx, %.2fx)\n",
                median(appFirst), median(appFirstCpu), median(appFirst) / bareMs,
                median(appFirstCpu) / bareCpuMs);
    std::printf("update-utility, later start:         %8.1f ms %8.1f ms   (%.2fx, %.2fx)\n",
                median(appRepeat), median(appRepeatCpu), median(appRepeat) / bareMs,
                median(appRepeatCpu) / bareCpuMs);
    // The import is timed in its own child, so the percentage compares two processes rather than
    // splitting one measurement.
    std::printf("import of supplied firmware (first): %8.1f ms = %.0f%% of the first start\n",
                median(imports), 100.0 * median(imports) / median(appFirst));
    if (startupOnly)
        return 0;

    // One run is the baseline that the peaks of all image sizes are compared with.
    QTemporaryDir bareHome;
    const Child barePeak =
        run_child({QStringLiteral("--child"), QStringLiteral("bare")}, bareHome.path());
    std::printf("\n== whole update and peak memory (virtual detector, stand-in server)\n");
    std::printf("bare window peak RSS: %ld kB\n", long(barePeak.values.value("peak_kb")));
    for (int size : sizes) {
        // A new home for each size keeps the previous install's files and settings out of the
        // next.
        QTemporaryDir home;
        const Child c =
            run_child({QStringLiteral("--child"), QStringLiteral("install"), QString::number(size)},
                      home.path());
        if (!c.ok)
            return 1;
        // Rounds up to whole chunks: 102400 bytes make 100 and 102401 bytes make 101.
        const int chunks = (size + 1023) / 1024;
        const double download = c.values.value("download_ms");
        const int waits = int(c.values.value("identification_waits"));
        // With 2 waits, 100 chunks and a 500 ms download the floor is 4002 + 4000 + 500 = 8502 ms;
        // an update of 9000 ms then prints a ratio of 1.059.
        const double floor = waits * kIdentificationFloorMs + chunks * kBoundMsPerChunk + download;
        const double update = c.values.value("update_ms");
        std::printf("image %7d bytes (%d chunks): click to complete %.0f ms (download %.0f, "
                    "extract %.0f, install %.0f)\n",
                    size, chunks, update, download, c.values.value("extract_ms"),
                    c.values.value("install_ms"));
        std::printf("    floors: %d identifications x 2001 ms + %d chunks x 40 ms + the download "
                    "= %.0f ms; ratio %.3f\n",
                    waits, chunks, floor, update / floor);
        // The values are in kB, so 81920 against 51200 for the bare window gives 30.0 MiB.
        std::printf("    peak RSS %ld kB = %.1f MiB above the bare window (%ld kB before the "
                    "click, %ld kB after the download)\n",
                    long(c.values.value("peak_kb")),
                    (c.values.value("peak_kb") - barePeak.values.value("peak_kb")) / 1024.0,
                    long(c.values.value("before_click_peak_kb")),
                    long(c.values.value("downloaded_peak_kb")));
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    // Read straight from argv because the role must be known before an application object exists:
    // children create a QApplication of their own.
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    const int child = arguments.indexOf(QStringLiteral("--child"));
    // Index 0 is the program itself and -1 means absent, so a real option has a positive index.
    if (child > 0) {
        const QString kind = arguments.value(child + 1);
        if (kind == QLatin1String("bare"))
            return child_bare(argc, argv);
        if (kind == QLatin1String("app"))
            return child_app(argc, argv);
        if (kind == QLatin1String("import"))
            return child_import(argc, argv);
        if (kind == QLatin1String("install"))
            return child_install(argc, argv, arguments.value(child + 2).toInt());
        // An unknown kind ends with 2, which run_child() treats as a failure like any other
        // nonzero code.
        return 2;
    }
    // The parent shows no window, so the core application is enough; run_child() relies on it for
    // the executable's path.
    QCoreApplication app(argc, argv);
    int runs = 5;
    QList<int> sizes = {102400, 921600};
    const int runsAt = arguments.indexOf(QStringLiteral("--runs"));
    // A missing or non-numeric value converts to 0 and is raised to one run.
    if (runsAt > 0)
        runs = std::max(1, arguments.value(runsAt + 1).toInt());
    const int sizesAt = arguments.indexOf(QStringLiteral("--sizes"));
    if (sizesAt > 0) {
        // Given sizes replace the defaults instead of adding to them: "2048,4096" measures those
        // two.
        sizes.clear();
        for (const QString& size : arguments.value(sizesAt + 1).split(','))
            sizes << size.toInt();
    }
    return parent(runs, sizes, arguments.contains(QStringLiteral("--startup-only")));
}
