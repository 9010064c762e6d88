// interruption-matrix: installs firmware on a virtual detector with
// detector-tool, interrupts each install at one point in one way, and checks
// that the detector is then brought to the target version, byte-exact, by a
// second detector-tool install and by the window started afresh without a
// reachable update server.
#include "app/startup.h"
#include "fwup/catalog/filesystem_firmware_catalog.h"
#include "fwup/core/firmware_steps.h"
#include "fwup/core/registries.h"
#include "fwup/ui/main_window.h"
#include "fwup/update/firmware_update_state_machine.h"
#include "keys/family_file.h"
#include "tools/qxbtool/commands.h"
#include "tools/virtual-detector/testing/virtual_detector_fixture.h"

#include <QApplication>
#include <QComboBox>
#include <QCommandLineParser>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QMouseEvent>
#include <QProcess>
#include <QSettings>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTextStream>
#include <QThread>

#include <csignal>
#include <memory>
#include <vector>

#ifndef UU_BUILD_DIR
// Without a definition from the build, the tool is looked up below the current directory.
#define UU_BUILD_DIR "."
#endif

namespace {

using State = fwup::FirmwareUpdateStateMachine::State;

const QString kDetector = QStringLiteral("d1");
const QString kSerial = QStringLiteral("00112233445566778899aabbccddeeff");
// Going from a version of 2.0.0 or later to one below it makes the updater
// run its user-settings step, so every state of the updater is passed.
const QString kRunningVersion = QStringLiteral("2.1.0");
const QString kTargetVersion = QStringLiteral("1.9.0");
constexpr int kImageSize = 5000; // chunks at 0, 1024, 2048, 3072, 4096
// Rounds up so that a partial last chunk counts: (5000 + 1023) / 1024 is 5, and the fifth chunk
// carries the remaining 904 bytes.
constexpr int kChunks = (kImageSize + 1023) / 1024;
// Upper limit for a single wait, be it a whole tool run, a trace entry or a state of the window; a
// hanging install then ends as a failed case instead of stopping the matrix.
constexpr int kRunLimitMs = 120000;

// Where an install is interrupted: the n-th host request of a command in a
// mode of the detector (n = -1: the last), counted over a clean install.
struct Point
{
    // Printed in the result table and matched exactly against --points.
    const char* name;
    const char* command;
    const char* verb;
    const char* mode; // "app" or "boot"
    // Counts from 1 within the given mode only; requests made in the other mode do not advance it.
    int nth;
};

// The nth values describe the request order of a clean install, so a change in how often the
// updater asks for something shifts them. For example, the third ProductTypeCommand in the
// application belongs to the check and the fourth to the final locate. With five chunks,
// chunk:middle is (5 + 1) / 2 = 3.
const Point kPoints[] = {
    {"identify:product-type", "ProductTypeCommand", "GET", "app", 1},
    {"identify:software-version", "SoftwareVersionCommand", "GET", "app", 1},
    {"start:login", "UserLoginStatusCommand", "GET", "app", 2},
    {"locate:product-type", "ProductTypeCommand", "GET", "app", 2},
    {"locate:serial", "SerialNumberCommand", "GET", "app", 2},
    {"check:product-type", "ProductTypeCommand", "GET", "app", 3},
    {"check:software-version", "SoftwareVersionCommand", "GET", "app", 3},
    {"settings:get", "StoreUserSettingsRecordCommand", "GET", "app", 1},
    {"settings:set", "StoreUserSettingsRecordCommand", "SET", "app", 1},
    {"settings:poll", "StoreUserSettingsRecordCommand", "GET", "app", 2},
    {"reset-to-bootloader", "SoftwareResetToBootloaderCommand", "SET", "app", 1},
    {"relocate:product-type", "ProductTypeCommand", "GET", "boot", 1},
    {"relocate:serial", "SerialNumberCommand", "GET", "boot", 1},
    {"bootloader:login", "UserLoginStatusCommand", "GET", "boot", 2},
    {"bootloader:product-type", "ProductTypeCommand", "GET", "boot", 2},
    {"chunk:first", "FilePutLpdCommand", "SET", "boot", 1},
    {"chunk:second", "FilePutLpdCommand", "SET", "boot", 2},
    {"chunk:middle", "FilePutLpdCommand", "SET", "boot", (kChunks + 1) / 2},
    {"chunk:last", "FilePutLpdCommand", "SET", "boot", -1},
    {"reset-to-application", "SoftwareResetCommand", "SET", "boot", 1},
    {"final:locate", "ProductTypeCommand", "GET", "app", 4},
    {"final:product-type", "ProductTypeCommand", "GET", "app", 5},
    {"final:software-version", "SoftwareVersionCommand", "GET", "app", 4},
    {"tool:check", "SoftwareVersionCommand", "GET", "app", 5},
};

enum class Kind
{
    UNPLUG,      // unplugged for good (plugged in again by the user afterwards)
    BOOTLOADER,  // unplugged, back in its bootloader
    APPLICATION, // unplugged, back in its application
    RESTART,     // the detector restarts on its own
    KILL,        // the installing program is killed
};

// The names are what --kinds accepts and what the table prints. A new Kind needs an entry here to
// be run and a case in Matrix::interrupt() to get its fault.
const struct
{
    Kind kind;
    const char* name;
} kKinds[] = {
    {Kind::UNPLUG, "unplug"},
    {Kind::BOOTLOADER, "back-boot"},
    {Kind::APPLICATION, "back-app"},
    {Kind::RESTART, "restart"},
    {Kind::KILL, "kill"},
};

QString build_path(const QString& relative)
{
    return QDir(QStringLiteral(UU_BUILD_DIR)).filePath(relative);
}

// Starting state for the clean install and for each interrupted one. Because both begin alike,
// request positions counted in the clean install also hold for the interrupted run up to the
// fault.
QJsonObject fresh_detector()
{
    return QJsonObject{{"id", kDetector},
                       {"model", "pro"},
                       {"softwareVersion", kRunningVersion},
                       {"serial", kSerial},
                       // A detector that took the chunk but whose answer was
                       // lost, or that restarted, is found again quickly.
                       {"resetEffectMs", 3000}};
}

// Tells three endings apart: a run over its limit leaves finished false, a crashed or killed one
// sets finished and killed, and an ordinary one carries its real exit code. In the first two
// exitCode stays -1, so a test for 0 is enough to detect success.
struct ToolResult
{
    bool finished = false;
    bool killed = false;
    int exitCode = -1;
    QString output;
};

// Holds what the cases share, namely the container, the expected image and the reference request
// list, plus the one virtual detector in use. prepare() must succeed before runCase(), which
// depends on all of these.
class Matrix
{
public:
    Matrix(QApplication& app, const QString& work, double timeScale, bool verbose)
        : app_(app), work_(work), timeScale_(timeScale), verbose_(verbose)
    {}

    bool prepare(QString* error);
    // One case: the outcome text and whether it recovered.
    QString runCase(const Point& point, Kind kind, bool* recovered);

private:
    bool startDetector(const QJsonObject& detector);
    // The caller owns the returned process and hands it to finishTool(), which deletes it.
    QProcess* startTool();
    ToolResult finishTool(QProcess* tool, int limitMs);
    // The fault that hits the point's request, and its skip count.
    QJsonObject faultFor(const Point& point, const QString& action) const;
    // Returns false when the case could not be carried out, with the reason in note; a failed
    // install is still true, since failing is an allowed result of an interruption.
    bool interrupt(const Point& point, Kind kind, QString* note, bool* falseSuccess);
    // Like the two recover functions, returns an empty string when all is well and otherwise the
    // problem to print.
    QString check(const QString& who);
    QString recoverWithTool();
    QString recoverWithWindow();
    void log(const QString& text);

    QApplication& app_;
    QString work_;
    double timeScale_;
    bool verbose_;
    QString container_;
    QByteArray image_;
    // The host requests of a clean install: command, verb, detector mode.
    struct Request
    {
        QString command, verb, mode;
    };
    QList<Request> reference_;
    // Replaced by each startDetector(). Recovery has to use the same fixture as the interruption,
    // because the half-updated detector lives in it.
    std::unique_ptr<vdet::VirtualDetectorFixture> vd_;
};

void Matrix::log(const QString& text)
{
    if (verbose_)
        QTextStream(stderr) << text << '\n';
}

bool Matrix::prepare(QString* error)
{
    container_ = QDir(work_).filePath(QStringLiteral("firmware.qxb"));
    QString outText, errText;
    QTextStream out(&outText), err(&errText);
    // The test container is made in this process and then unpacked again, so that check() can
    // compare the detector's flash with the image the container really holds.
    if (qxbtool::run_command(
            {"qxbtool", "make", "--family", zenthra_family::default_family_file_path(), "--block",
             QStringLiteral("model=pro,key-set=second,version=%1,hw-mask=0x2,test-image=%2")
                 .arg(kTargetVersion)
                 .arg(kImageSize),
             "-o", container_},
            out, err) != 0) {
        *error = QStringLiteral("qxbtool make: ") + errText;
        return false;
    }
    const QString imagePath = QDir(work_).filePath(QStringLiteral("image.bin"));
    if (qxbtool::run_command({"qxbtool", "extract", container_, "--index", "0", "-o", imagePath},
                             out, err) != 0) {
        *error = QStringLiteral("qxbtool extract: ") + errText;
        return false;
    }
    QFile imageFile(imagePath);
    if (!imageFile.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot read the extracted image");
        return false;
    }
    image_ = imageFile.readAll();

    // The window's private world: folders, settings, an update server
    // nobody listens on, and the container in its catalog.
    for (const char* name : {"config", "data", "cache"})
        QDir(work_).mkpath(QString::fromLatin1(name));
    qputenv("XDG_CONFIG_HOME", QDir(work_).filePath("config").toLocal8Bit());
    qputenv("XDG_DATA_HOME", QDir(work_).filePath("data").toLocal8Bit());
    qputenv("XDG_CACHE_HOME", QDir(work_).filePath("cache").toLocal8Bit());
    // Applies only to QSettings objects created later, so it has to come before the settings
    // written below and before the first shell.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope,
                       QDir(work_).filePath("config"));
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, QDir(work_).filePath("config"));
    {
        // The inner scope destroys the settings object, which writes its values to the file before
        // the shell is created.
        QSettings settings(QDir(work_).filePath("config/Quarrow/Quarrow Update Utility.conf"),
                           QSettings::IniFormat);
        settings.setValue("update_server", "http://127.0.0.1:9/");
        settings.setValue("language", "en");
    }
    {
        // This shell exists just to add the container to the catalog that later windows read, so
        // the target version can be chosen there without a server.
        auto shell = std::make_unique<fwup::ApplicationShell>(app_);
        const fwup::ParsedFirmware added = fwup::add_to_catalog(
            fwup::global_firmware_file_parser_registry(), shell->catalog(), container_);
        if (added.cause.isSet()) {
            *error = added.cause.sentence();
            return false;
        }
        // The shell goes before the registries are cleared, so it never runs with emptied ones;
        // the next shell starts from cleared global state.
        shell.reset();
        fwup::clear_all_registries();
    }

    // A clean install gives the order of the host's requests.
    if (!startDetector(fresh_detector()))
        return false;
    // No fault is set here, so a failure means the setup itself is broken, and no interruption
    // result would mean anything.
    const ToolResult clean = finishTool(startTool(), kRunLimitMs);
    if (clean.exitCode != 0) {
        *error = QStringLiteral("a clean install fails:\n") + clean.output;
        return false;
    }
    // Keeps the order of the trace; faultFor() works with positions in this list.
    for (const vdet::TraceEntry& e : vd_->hostCommands(kDetector))
        reference_.append({e.command, e.verb, e.mode});
    return true;
}

bool Matrix::startDetector(const QJsonObject& detector)
{
    // Assigning a new fixture destroys the previous one together with its detector, so anything
    // still to be read from the old one must be read before this.
    vd_ = std::make_unique<vdet::VirtualDetectorFixture>();
    vdet::VirtualDetectorFixture::Options options;
    options.timeScale = timeScale_;
    return vd_->start(QJsonObject{{"detectors", QJsonArray{detector}}}, options);
}

QProcess* Matrix::startTool()
{
    auto* tool = new QProcess;
    tool->setProcessEnvironment(vd_->preloadEnvironment());
    // Merging standard error into the output lets recoverWithTool() quote the tool's closing
    // message and the verbose log show both streams in order.
    tool->setProcessChannelMode(QProcess::MergedChannels);
    // The target 1.9.0 is below the running 2.1.0, hence --allow-older. --allow-reinstall matters
    // for recovery, where an interruption near the end may leave the target already installed. The
    // data folder is the same for all runs, so what the tool stores there carries over from one
    // run to the next.
    tool->start(build_path("tools/detector-tool/detector-tool"),
                {"install", container_, "--allow-older", "--allow-reinstall", "--data-dir",
                 QDir(work_).filePath("tool-data")});
    tool->waitForStarted();
    return tool;
}

ToolResult Matrix::finishTool(QProcess* tool, int limitMs)
{
    // Takes over the process, so it is freed on both ways out.
    std::unique_ptr<QProcess> owned(tool);
    ToolResult result;
    QElapsedTimer timer;
    timer.start();
    // qWait() keeps this process's events running while it waits, which a plain sleep would not.
    while (tool->state() != QProcess::NotRunning && timer.elapsed() < limitMs)
        QTest::qWait(20);
    if (tool->state() != QProcess::NotRunning) {
        // A run over the limit is ended by force, and its own output is replaced by the time
        // limit: 120000 ms is reported as 120 s.
        tool->kill();
        tool->waitForFinished();
        result.output = QStringLiteral("(did not end within %1 s)").arg(limitMs / 1000);
        return result;
    }
    result.finished = true;
    result.killed = tool->exitStatus() == QProcess::CrashExit;
    // QProcess gives no meaningful exit code after a crash, so -1 stands in for it and cannot be
    // taken for success.
    result.exitCode = result.killed ? -1 : tool->exitCode();
    result.output += QString::fromLocal8Bit(tool->readAll());
    return result;
}

QJsonObject Matrix::faultFor(const Point& point, const QString& action) const
{
    // The request's position among the same command and verb in any mode.
    int index = -1;
    // The scan finds the nth match in the point's mode and remembers the last one for points that
    // ask for -1. seenInMode passes each number once, so index is set at most once.
    int seenInMode = 0;
    int lastInMode = -1;
    for (int i = 0; i < reference_.size(); ++i) {
        const Request& r = reference_[i];
        if (r.command != QLatin1String(point.command) || r.verb != QLatin1String(point.verb) ||
            r.mode != QLatin1String(point.mode))
            continue;
        lastInMode = i;
        if (++seenInMode == point.nth)
            index = i;
    }
    if (point.nth < 0)
        index = lastInMode;
    // An empty object says that the clean install never made this request.
    if (index < 0)
        return {};
    // The fault is matched by command and verb alone, so earlier requests from both modes must be
    // skipped. If a clean install asks for the product type three times in the application and
    // twice in the bootloader before final:locate, nth is 4 but skip is 5.
    int skip = 0;
    for (int i = 0; i < index; ++i)
        if (reference_[i].command == QLatin1String(point.command) &&
            reference_[i].verb == QLatin1String(point.verb))
            ++skip;
    // The fault's "mode" key carries the verb, GET or SET, not the detector's mode. One hit is
    // requested, so that the recovery run on the same detector is not struck again.
    return QJsonObject{{"command", point.command},
                       {"mode", point.verb},
                       {"skip", skip},
                       {"times", 1},
                       {"action", action}};
}

// The interrupted run. note tells what happened; falseSuccess is set when the
// run reported success without the detector reporting the target version.
bool Matrix::interrupt(const Point& point, Kind kind, QString* note, bool* falseSuccess)
{
    *falseSuccess = false;
    // A chunk is killed while its frame is half written, with no fault; any
    // other kill comes while the program waits for a silenced answer.
    const bool midFrame =
        kind == Kind::KILL && QLatin1String(point.command) == QLatin1String("FilePutLpdCommand");
    // Stays empty for a kill in mid-chunk, where the timing of the kill is the whole interruption.
    QJsonObject fault;
    switch (kind) {
    case Kind::UNPLUG:
        fault = faultFor(point, "unplug");
        break;
    case Kind::BOOTLOADER:
        fault = faultFor(point, "unplug");
        // The detector comes back by itself after a second, while the installing program may still
        // be running, so that program gets the chance to carry on.
        fault["replug"] = "bootloader";
        fault["replugAfterMs"] = 1000;
        break;
    case Kind::APPLICATION:
        fault = faultFor(point, "unplug");
        fault["replug"] = "application";
        fault["replugAfterMs"] = 1000;
        break;
    case Kind::RESTART:
        fault = faultFor(point, "restart");
        break;
    case Kind::KILL:
        if (!midFrame)
            fault = faultFor(point, "silent");
        break;
    }
    if (!midFrame && fault.isEmpty()) {
        *note = QStringLiteral("point not reached in a clean install");
        return false;
    }
    QJsonObject detector = fresh_detector();
    if (!fault.isEmpty())
        detector["faults"] = QJsonArray{fault};
    if (!startDetector(detector)) {
        *note = vd_->errorText();
        return false;
    }
    QProcess* tool = startTool();
    if (kind == Kind::KILL) {
        bool reached = false;
        int pending = 0;
        if (!midFrame) {
            // The trace shows the silenced request once the detector has withheld its answer; from
            // then on the program is waiting, and the kill lands at the chosen point.
            reached = vd_->waitForTrace(
                [](const QList<vdet::TraceEntry>& trace) {
                    return std::any_of(trace.begin(), trace.end(), [](const vdet::TraceEntry& e) {
                        return e.field("fault") == QLatin1String("silent");
                    });
                },
                kRunLimitMs);
        } else {
            // The chunk before (or, for the first, the bootloader's product
            // type) is answered; the next frame is then being written.
            const int before = point.nth < 0 ? kChunks - 1 : point.nth - 1;
            // Waits for the last answer ahead of the wanted frame. chunk:second needs one answered
            // chunk, chunk:middle two, and chunk:last 5 - 1 = 4; chunk:first needs none and goes
            // by the bootloader's answers instead.
            reached = vd_->waitForTrace(
                [before](const QList<vdet::TraceEntry>& trace) {
                    int answered = 0;
                    int bootProductTypes = 0;
                    for (const vdet::TraceEntry& e : trace) {
                        // Only answers count, because a request in the trace does not yet show
                        // that the program has moved on to the next frame.
                        if (!e.toHost())
                            continue;
                        if (e.command == QLatin1String("FilePutLpdCommand"))
                            ++answered;
                        if (e.command == QLatin1String("ProductTypeCommand") &&
                            e.mode == QLatin1String("boot"))
                            ++bootProductTypes;
                    }
                    // The bootloader is asked for its product type twice, when it is located again
                    // and when it is checked; the second answer precedes the first chunk.
                    return before == 0 ? bootProductTypes >= 2 : answered >= before;
                },
                kRunLimitMs);
            QElapsedTimer timer;
            timer.start();
            // Polls without a pause because a half-written frame exists only briefly. If none is
            // seen within two seconds the program is killed anyway, and the note then mentions no
            // leftover bytes.
            while (reached && timer.elapsed() < 2000) {
                pending = vd_->state(kDetector).value("pendingFrameBytes").toInt();
                if (pending > 0)
                    break;
            }
        }
        if (!reached) {
            // Gives the tool one more second, then kills it if needed and frees it.
            finishTool(tool, 1000);
            *note = QStringLiteral("point not reached");
            return false;
        }
        ::kill(static_cast<pid_t>(tool->processId()), SIGKILL);
        // SIGKILL cannot be caught, so the program had no chance to finish its frame or tidy up.
        // This call collects the dead process and frees it.
        finishTool(tool, 5000);
        // Read again after the process is gone, since more bytes may have arrived between the last
        // poll and the kill.
        const int left = vd_->state(kDetector).value("pendingFrameBytes").toInt();
        *note = pending > 0 ? QStringLiteral("killed, %1 bytes of a frame left").arg(left)
                            : QStringLiteral("killed");
        return true;
    }
    // For the other kinds the tool runs to its own end; it may recover within the run and succeed,
    // or give up.
    const ToolResult run = finishTool(tool, kRunLimitMs);
    const QJsonObject state = vd_->state(kDetector);
    // Success needs all three: a detector that is attached, runs its application and reports the
    // target. Exit code 0 without them is the false success that runCase() counts as a problem.
    const bool atTarget = state.value("attached").toBool() &&
                          state.value("softwareVersion").toString() == kTargetVersion &&
                          state.value("mode").toString() == QLatin1String("application");
    if (run.exitCode == 0 && !atTarget)
        *falseSuccess = true;
    *note = run.exitCode == 0 ? QStringLiteral("run succeeded")
                              : (run.finished ? QStringLiteral("run failed") : run.output);
    log(run.output);
    // The back-boot and back-app kinds name their own replug in the fault; only a lasting unplug
    // needs this hand, and only if the fault really struck.
    if (kind == Kind::UNPLUG && !state.value("attached").toBool())
        vd_->replug(kDetector); // the user plugs it in again
    return true;
}

// Whether the detector runs the target with the extracted image, byte for byte.
QString Matrix::check(const QString& who)
{
    // Mode and version come first because they give a more telling message than a differing image
    // would.
    const QJsonObject state = vd_->state(kDetector);
    if (state.value("mode").toString() != QLatin1String("application") ||
        state.value("softwareVersion").toString() != kTargetVersion)
        return QStringLiteral("%1: detector in %2 with %3")
            .arg(who, state.value("mode").toString(), state.value("softwareVersion").toString());
    // The reply is "OK " followed by the image in hex; mid(3) drops those three characters.
    // Comparing whole arrays also catches an image that is too short or too long.
    const QString answer = vd_->control(QStringLiteral("IMAGE ") + kDetector);
    if (!answer.startsWith(QLatin1String("OK ")) ||
        QByteArray::fromHex(answer.mid(3).toLatin1()) != image_)
        return who + QStringLiteral(": written image differs");
    return QString();
}

QString Matrix::recoverWithTool()
{
    // Runs against the detector as interrupt() left it, with the same command line as the first
    // install.
    const ToolResult run = finishTool(startTool(), kRunLimitMs);
    log(run.output);
    if (run.exitCode != 0) {
        // Trimming removes the final newline; otherwise the last element of the split would be
        // empty.
        const QStringList lines = run.output.trimmed().split('\n');
        return QStringLiteral("tool: exit %1 (%2)").arg(run.exitCode).arg(lines.last());
    }
    return check(QStringLiteral("tool"));
}

QString Matrix::recoverWithWindow()
{
    // A new shell stands for a user who starts the program afresh, with no state kept in memory
    // from the interrupted install.
    auto shell = std::make_unique<fwup::ApplicationShell>(app_);
    fwup::FirmwareUpdateStateMachine& machine = shell->stateMachine();
    auto page = [&] {
        return shell->window().findChild<QStackedWidget*>("stackedWidget")->currentIndex();
    };
    // Returns false for a widget that does not exist, so a changed object name shows up as a
    // restore that never started.
    auto press = [&](const char* name) {
        QWidget* widget = shell->window().findChild<QWidget*>(QString::fromLatin1(name));
        if (widget)
            QTest::mousePress(widget, Qt::LeftButton);
        return widget != nullptr;
    };
    QString outcome;
    // Reaching this state shows that the window found the detector, even one left in its
    // bootloader, and has firmware to offer.
    if (!QTest::qWaitFor([&] { return machine.state() == State::AWAIT_FIRMWARE_SELECTION; },
                         kRunLimitMs)) {
        outcome = QStringLiteral("window: no firmware offered (state %1)")
                      .arg(static_cast<int>(machine.state()));
    } else {
        // The window offers the newest catalogued version (the supplied
        // samples are newer than the target): the target is restored through
        // More options, as a user going back does.
        constexpr int kRestorePage = 6;
        bool started = false;
        // The page is read straight after the press with no wait in between, so this relies on the
        // press switching pages at once.
        if (press("moreOptionsButtonLabel") && page() == kRestorePage) {
            auto* combo = shell->window().findChild<QComboBox*>("restorePageComboBox");
            // A missing list and a missing version both give -1, and the install is then not
            // started.
            const int index = combo ? combo->findText(kTargetVersion) : -1;
            if (index >= 0) {
                combo->setCurrentIndex(index);
                started = press("restorePageGoButtonLabel");
            }
        }
        if (!started) {
            // Nothing to install is right only when the target already runs.
            outcome = check(QStringLiteral("window (nothing offered)"));
        } else if (!QTest::qWaitFor(
                       [&] {
                           // Stopping on FAILED as well saves waiting out the two minutes; the
                           // state is therefore tested once more after the wait.
                           return machine.state() == State::SUCCEEDED ||
                                  machine.state() == State::FAILED;
                       },
                       kRunLimitMs) ||
                   machine.state() != State::SUCCEEDED) {
            outcome = QStringLiteral("window: install failed (state %1)")
                          .arg(static_cast<int>(machine.state()));
        } else {
            outcome = check(QStringLiteral("window"));
        }
    }
    // check() has run by now. The shell goes first and the registries after it, as in prepare(),
    // so that the next case can build a new shell.
    shell.reset();
    fwup::clear_all_registries();
    return outcome;
}

QString Matrix::runCase(const Point& point, Kind kind, bool* recovered)
{
    *recovered = false;
    QStringList problems;
    QString note;
    // Written anew by each interrupt() call, so one way's result does not leak into the other.
    bool falseSuccess = false;
    // Once for each way back, from the same interruption.
    for (int way = 0; way < 2; ++way) {
        // The interruption is repeated for each way because the first recovery already brings its
        // detector to the target. When it cannot be carried out, recovered stays false and main()
        // counts the case as not recovered.
        if (!interrupt(point, kind, &note, &falseSuccess))
            return QStringLiteral("not run: ") + note;
        if (falseSuccess)
            problems << QStringLiteral("success reported without the target version");
        const QString problem = way == 0 ? recoverWithTool() : recoverWithWindow();
        if (!problem.isEmpty())
            problems << problem;
        // Ends this way's virtual detector before the next one starts.
        vd_.reset();
    }
    *recovered = problems.isEmpty();
    // Each interruption overwrites note, so the text shown here comes from the second one, ahead
    // of the window's recovery.
    return *recovered ? QStringLiteral("recovered (%1)").arg(note) : problems.join("; ");
}

} // namespace

int main(int argc, char** argv)
{
    // Qt chooses its platform when QApplication is constructed, so this has to be set before; the
    // windows then need no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(
        "Interrupts firmware installs on a virtual detector at each point and in each way, and\n"
        "checks that a second install and the window bring the detector to the target version.");
    parser.addHelpOption();
    const QCommandLineOption pointsOption("points", "Only these points (comma-separated).", "LIST");
    const QCommandLineOption kindsOption("kinds", "Only these kinds (comma-separated).", "LIST");
    const QCommandLineOption scaleOption(
        "time-scale", "The virtual detector's time scale (default 0.1).", "F", "0.1");
    const QCommandLineOption listOption("list", "List the points and kinds, then exit.");
    const QCommandLineOption verboseOption("verbose", "Show the installs' output.");
    parser.addOptions({pointsOption, kindsOption, scaleOption, listOption, verboseOption});
    // Handles --help and unknown options itself by ending the program.
    parser.process(app);

    QTextStream out(stdout);
    if (parser.isSet(listOption)) {
        for (const Point& p : kPoints)
            out << "point " << p.name << '\n';
        for (const auto& k : kKinds)
            out << "kind " << k.name << '\n';
        return 0;
    }
    // An option that is not given yields an empty list, which the loops below take as no
    // restriction.
    const QStringList onlyPoints = parser.value(pointsOption).split(',', Qt::SkipEmptyParts);
    const QStringList onlyKinds = parser.value(kindsOption).split(',', Qt::SkipEmptyParts);
    // A misspelt name is refused before the slow preparation, rather than quietly running no case
    // for it.
    for (const QString& name : onlyPoints) {
        if (std::none_of(std::begin(kPoints), std::end(kPoints),
                         [&](const Point& p) { return name == QLatin1String(p.name); })) {
            QTextStream(stderr) << "interruption-matrix: unknown point " << name << '\n';
            return 2;
        }
    }
    for (const QString& name : onlyKinds) {
        if (std::none_of(std::begin(kKinds), std::end(kKinds),
                         [&](const auto& k) { return name == QLatin1String(k.name); })) {
            QTextStream(stderr) << "interruption-matrix: unknown kind " << name << '\n';
            return 2;
        }
    }

    // Declared before the matrix so that the folder outlives it; the folder and its contents are
    // removed at the end of main().
    QTemporaryDir work;
    Matrix matrix(app, work.path(), parser.value(scaleOption).toDouble(),
                  parser.isSet(verboseOption));
    QString error;
    if (!matrix.prepare(&error)) {
        QTextStream(stderr) << "interruption-matrix: " << error << '\n';
        // Exit code 2 means that the cases could not be run; 1 is kept for cases that ran without
        // full recovery.
        return 2;
    }
    QElapsedTimer total;
    total.start();
    int cases = 0;
    int recovered = 0;
    // The rows form a Markdown table. Each is flushed as soon as its case ends, so progress is
    // visible during a long run and finished rows survive an abort.
    out << "| point | kind | outcome |\n|---|---|---|\n";
    out.flush();
    for (const Point& point : kPoints) {
        if (!onlyPoints.isEmpty() && !onlyPoints.contains(QLatin1String(point.name)))
            continue;
        for (const auto& k : kKinds) {
            if (!onlyKinds.isEmpty() && !onlyKinds.contains(QLatin1String(k.name)))
                continue;
            bool ok = false;
            const QString outcome = matrix.runCase(point, k.kind, &ok);
            ++cases;
            recovered += ok ? 1 : 0;
            out << "| " << point.name << " | " << k.name << " | " << (ok ? "" : "**FAILED** ")
                << outcome << " |\n";
            out.flush();
        }
    }
    out << "\n"
        << recovered << " of " << cases << " recovered ("
        << QString::number(total.elapsed() / 1000.0, 'f', 0) << " s)\n";
    // The filters hold only known names, so at least one case has run and 0 cannot come from an
    // empty selection.
    return recovered == cases ? 0 : 1;
}
