/*
 * Runs the detector simulator as a child process and gives tests a way to steer it and read back
 * what it did. start() writes the scenario into a fresh temporary folder, launches the program and
 * waits until it prints "ready". The control methods then send one-line commands over the socket
 * in that folder, while the trace methods reread the trace file the program writes there. Code
 * under test reaches the simulator through the preloaded shim and the socket environment variable,
 * which start() can export and stop() puts back.
 */
#include "tools/virtual-detector/testing/virtual_detector_fixture.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QJsonDocument>
#include <QLocalSocket>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <cstdio>
#include <dlfcn.h>

namespace vdet {

namespace {
const char kSocketVariable[] = "VIRTUAL_DETECTOR_SOCKET";
}

// Splits at spaces into time, detector, direction, mode and command, then an optional verb, then
// key=value fields. With fewer than five words only the raw line is filled in, so callers can
// still print it.
TraceEntry parse_trace_line(const QString& line)
{
    TraceEntry entry;
    entry.line = line;
    const QStringList parts = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (parts.size() < 5)
        return entry;
    entry.timeMs = parts[0].toDouble();
    entry.detector = parts[1];
    entry.direction = parts[2];
    entry.mode = parts[3];
    entry.command = parts[4];
    int next = 5;
    static const QStringList verbs = {QStringLiteral("GET"), QStringLiteral("SET"),
                                      QStringLiteral("INF"), QStringLiteral("ERR")};
    if (parts.size() > 5 && verbs.contains(parts[5])) {
        entry.verb = parts[5];
        next = 6;
    }
    // Words without "=" or starting with it are skipped. The split is at the first "=", so "a=b=c"
    // stores "b=c" under "a".
    for (int i = next; i < parts.size(); ++i) {
        const int eq = parts[i].indexOf(QLatin1Char('='));
        if (eq > 0)
            entry.fields.insert(parts[i].left(eq), parts[i].mid(eq + 1));
    }
    return entry;
}

// Bitwise CRC-32 with the reflected polynomial, as zlib computes it, in eight lowercase hex digits
// with leading zeros. The text "123456789" gives "cbf43926" and empty data "00000000".
QString trace_crc32(const QByteArray& data)
{
    uint32_t crc = 0xFFFFFFFFu;
    for (const char c : data) {
        // Without the cast, a byte from 0x80 up would be sign-extended where char is signed and
        // flip the upper 24 bits too.
        crc ^= static_cast<uint8_t>(c);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
    }
    return QStringLiteral("%1").arg(crc ^ 0xFFFFFFFFu, 8, 16, QLatin1Char('0'));
}

VirtualDetectorFixture::VirtualDetectorFixture() = default;

VirtualDetectorFixture::~VirtualDetectorFixture()
{
    stop();
}

QString VirtualDetectorFixture::programPath()
{
    return QStringLiteral(VDET_PROGRAM_PATH);
}
QString VirtualDetectorFixture::shimPath()
{
    return QStringLiteral(VDET_SHIM_PATH);
}
QString VirtualDetectorFixture::defaultFamilyFile()
{
    return QStringLiteral(VDET_DEFAULT_FAMILY_FILE);
}

bool VirtualDetectorFixture::shimActiveInProcess()
{
    // RTLD_NOLOAD yields a handle only if the shim is already in the process, so asking doesn't
    // load it.
    void* shim = ::dlopen(VDET_SHIM_PATH, RTLD_NOW | RTLD_NOLOAD);
    if (!shim)
        return false;
    // Being loaded isn't enough: the global lookup must also find the shim's function ahead of
    // another hidapi's.
    const bool active = ::dlsym(RTLD_DEFAULT, "hid_enumerate") == ::dlsym(shim, "hid_enumerate");
    ::dlclose(shim);
    return active;
}

// Text that isn't a JSON object is refused before stop() is reached, so a program already running
// carries on.
bool VirtualDetectorFixture::start(const QString& scenarioJson, const Options& options)
{
    const QJsonDocument doc = QJsonDocument::fromJson(scenarioJson.toUtf8());
    if (!doc.isObject()) {
        error_ = QStringLiteral("scenario is not a JSON object");
        return false;
    }
    return start(doc.object(), options);
}

bool VirtualDetectorFixture::start(const QJsonObject& scenario, const Options& options)
{
    writeLatencyUs_ = options.writeLatencyUs;
    // Must come before the folder is replaced, which deletes the old one, and before the
    // environment is saved again, or the previous run's socket path would be taken for the
    // caller's own value.
    stop();
    error_.clear();
    markOffset_ = 0;
    // A short path matters because Unix socket addresses hold only about a hundred bytes.
    dir_ = std::make_unique<QTemporaryDir>(QStringLiteral("/tmp/vdet-XXXXXX"));
    if (!dir_->isValid()) {
        error_ = QStringLiteral("no temporary folder");
        return false;
    }
    QFile scenarioFile(dir_->filePath(QStringLiteral("scenario.json")));
    if (!scenarioFile.open(QIODevice::WriteOnly)) {
        error_ = QStringLiteral("cannot write the scenario");
        return false;
    }
    scenarioFile.write(QJsonDocument(scenario).toJson());
    scenarioFile.close();

    process_ = std::make_unique<QProcess>();
    process_->setProcessChannelMode(QProcess::SeparateChannels);
    QStringList args = {QStringLiteral("--socket"),
                        socketPath(),
                        QStringLiteral("--trace"),
                        tracePath(),
                        QStringLiteral("--scenario"),
                        scenarioFile.fileName(),
                        QStringLiteral("--time-scale"),
                        QString::number(options.timeScale),
                        QStringLiteral("--family"),
                        options.familyFile.isEmpty() ? defaultFamilyFile() : options.familyFile,
                        QStringLiteral("--exit-on-stdin-eof")};
    process_->start(programPath(), args);
    if (!process_->waitForStarted(5000)) {
        error_ = QStringLiteral("cannot start %1").arg(programPath());
        process_.reset();
        return false;
    }
    QByteArray out;
    const QDeadlineTimer deadline(10000);
    // Output is collected across reads because "ready" may arrive in pieces, such as "rea" and
    // "dy". All rounds share the one ten-second deadline.
    while (!out.contains("ready")) {
        if (process_->state() != QProcess::Running || deadline.hasExpired() ||
            !process_->waitForReadyRead(static_cast<int>(deadline.remainingTime()))) {
            // Gives an exiting program a moment to finish, so that its error text is complete when
            // read.
            process_->waitForFinished(1000);
            error_ = QString::fromUtf8(process_->readAllStandardError()).trimmed();
            if (error_.isEmpty())
                error_ = QStringLiteral("virtual-detector did not start");
            process_.reset();
            return false;
        }
        out += process_->readAllStandardOutput();
    }
    if (options.exportSocketEnv) {
        // qgetenv() returns an empty value for both an unset and an empty variable, so stop()
        // needs this flag to tell them apart.
        hadSocketEnv_ = qEnvironmentVariableIsSet(kSocketVariable);
        previousSocketEnv_ = qgetenv(kSocketVariable);
        qputenv(kSocketVariable, socketPath().toLocal8Bit());
        exportedEnv_ = true;
    }
    return true;
}

// May be called repeatedly. The folder is kept, so the trace can still be read until the next
// start() or destruction.
void VirtualDetectorFixture::stop()
{
    if (process_) {
        process_->closeWriteChannel();
        process_->terminate();
        if (!process_->waitForFinished(5000)) {
            process_->kill();
            process_->waitForFinished(2000);
        }
        // Whatever the program complained about (sanitizer reports included)
        // shows up in the test's output.
        const QByteArray errors = process_->readAllStandardError();
        if (!errors.isEmpty())
            std::fprintf(stderr, "virtual-detector stderr:\n%s\n", errors.constData());
        process_.reset();
    }
    if (exportedEnv_) {
        if (hadSocketEnv_)
            qputenv(kSocketVariable, previousSocketEnv_);
        else
            qunsetenv(kSocketVariable);
        exportedEnv_ = false;
    }
}

bool VirtualDetectorFixture::isRunning() const
{
    return process_ && process_->state() == QProcess::Running;
}

QString VirtualDetectorFixture::directory() const
{
    return dir_ ? dir_->path() : QString();
}
QString VirtualDetectorFixture::socketPath() const
{
    return dir_ ? dir_->filePath(QStringLiteral("hid.sock")) : QString();
}
QString VirtualDetectorFixture::tracePath() const
{
    return dir_ ? dir_->filePath(QStringLiteral("trace.txt")) : QString();
}

// Opens a new connection for each command and blocks for the reply line. An empty result means not
// running, no connection or no full line in time. The command must not contain a newline, since
// that ends it.
QString VirtualDetectorFixture::control(const QString& command)
{
    if (!isRunning())
        return QString();
    QLocalSocket socket;
    socket.connectToServer(socketPath());
    if (!socket.waitForConnected(3000))
        return QString();
    socket.write("CTL " + command.toUtf8() + '\n');
    socket.flush();
    const QDeadlineTimer deadline(5000);
    while (!socket.canReadLine()) {
        if (deadline.hasExpired() ||
            !socket.waitForReadyRead(static_cast<int>(deadline.remainingTime())))
            return QString();
    }
    return QString::fromUtf8(socket.readLine()).trimmed();
}

namespace {
QString compact(const QJsonObject& object)
{
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}
} // namespace

// A reply of "OK d1" stores "d1" in id; on failure id is left untouched.
bool VirtualDetectorFixture::plug(const QJsonObject& detector, QString* id)
{
    const QString reply = control(QStringLiteral("PLUG ") + compact(detector));
    if (id && reply.startsWith(QLatin1String("OK ")))
        *id = reply.mid(3);
    return reply.startsWith(QLatin1String("OK"));
}

bool VirtualDetectorFixture::unplug(const QString& id)
{
    return control(QStringLiteral("UNPLUG ") + id).startsWith(QLatin1String("OK"));
}

bool VirtualDetectorFixture::replug(const QString& id, const QString& mode)
{
    // An empty mode would leave a space at the end, which trimmed() removes.
    return control(QStringLiteral("REPLUG %1 %2").arg(id, mode).trimmed())
        .startsWith(QLatin1String("OK"));
}

bool VirtualDetectorFixture::replace(const QString& id, const QJsonObject& detector)
{
    // Both values go into one arg() call, so a "%1" inside the JSON isn't taken for a placeholder.
    return control(QStringLiteral("REPLACE %1 %2").arg(id, compact(detector)))
        .startsWith(QLatin1String("OK"));
}

bool VirtualDetectorFixture::remove(const QString& id)
{
    return control(QStringLiteral("REMOVE ") + id).startsWith(QLatin1String("OK"));
}

bool VirtualDetectorFixture::configure(const QString& id, const QJsonObject& knobs)
{
    return control(QStringLiteral("CONFIGURE %1 %2").arg(id, compact(knobs)))
        .startsWith(QLatin1String("OK"));
}

QJsonObject VirtualDetectorFixture::state(const QString& id)
{
    const QString reply = control(QStringLiteral("STATE ") + id);
    if (!reply.startsWith(QLatin1String("OK ")))
        return QJsonObject();
    return QJsonDocument::fromJson(reply.mid(3).toUtf8()).object();
}

namespace {
QList<TraceEntry> read_trace(const QString& path, qint64 offset)
{
    QList<TraceEntry> entries;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || !file.seek(offset))
        return entries;
    while (!file.atEnd()) {
        const QByteArray line = file.readLine();
        // The unfinished line is left out whole; a later call reads it again from the file.
        if (!line.endsWith('\n'))
            break; // still being written
        entries.append(parse_trace_line(QString::fromUtf8(line).trimmed()));
    }
    return entries;
}
} // namespace

QList<TraceEntry> VirtualDetectorFixture::trace() const
{
    return read_trace(tracePath(), 0);
}

QList<TraceEntry> VirtualDetectorFixture::traceSinceMark() const
{
    return read_trace(tracePath(), markOffset_);
}

void VirtualDetectorFixture::mark()
{
    QFile file(tracePath());
    markOffset_ = file.exists() ? file.size() : 0;
}

// Covers the whole trace regardless of mark(). Entries without a recognised verb are left out, and
// an empty detector matches every one.
QList<TraceEntry> VirtualDetectorFixture::hostCommands(const QString& detector) const
{
    QList<TraceEntry> result;
    for (const TraceEntry& entry : trace())
        if (entry.fromHost() && !entry.verb.isEmpty() &&
            (detector.isEmpty() || entry.detector == detector))
            result.append(entry);
    return result;
}

// The predicate sees the trace from its beginning, so entries before mark() can satisfy it. It
// runs on every round and at least once, even with a timeout of 0.
bool VirtualDetectorFixture::waitForTrace(const std::function<bool(const QList<TraceEntry>&)>& pred,
                                          int timeoutMs) const
{
    const QDeadlineTimer deadline(timeoutMs);
    while (true) {
        if (pred(trace()))
            return true;
        if (deadline.hasExpired())
            return false;
        // Keeps the caller's timers and sockets working during the wait, so their handlers can run
        // in here.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(2);
    }
}

// Call after start(), as the socket path is empty before that. The shim goes ahead of libraries
// already in LD_PRELOAD so that its symbols are found first.
QProcessEnvironment VirtualDetectorFixture::preloadEnvironment(QProcessEnvironment base) const
{
    QString preload = shimPath();
    if (base.contains(QStringLiteral("LD_PRELOAD")))
        preload += QLatin1Char(':') + base.value(QStringLiteral("LD_PRELOAD"));
    base.insert(QStringLiteral("LD_PRELOAD"), preload);
    base.insert(QString::fromLatin1(kSocketVariable), socketPath());
    if (writeLatencyUs_ > 0)
        base.insert(QStringLiteral("VIRTUAL_DETECTOR_WRITE_LATENCY_US"),
                    QString::number(writeLatencyUs_));
    QString asan = base.value(QStringLiteral("ASAN_OPTIONS"));
    // AddressSanitizer stops a program at startup if another library is loaded before its runtime,
    // as the shim would be. An existing choice is kept; "detect_leaks=0" becomes
    // "detect_leaks=0:verify_asan_link_order=0".
    if (!asan.contains(QLatin1String("verify_asan_link_order")))
        asan += QStringLiteral("%1verify_asan_link_order=0").arg(asan.isEmpty() ? "" : ":");
    base.insert(QStringLiteral("ASAN_OPTIONS"), asan);
    return base;
}

} // namespace vdet
