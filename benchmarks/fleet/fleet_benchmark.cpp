// Whole updates of 1, 2, 4 and 8 virtual detectors at once with
// `detector-tool install FILE --all`, as a service centre runs it: wall time
// of N over wall time of 1, the tool's CPU per detector, its peak memory
// growth per extra detector, and the virtual detector's own CPU share and
// each unit's write pace, which show whether the simulator or the host
// serialises the units. Each report write blocks for the latency given (a
// real full-speed report takes about 1 ms), and every unit's host frames
// must equal those of the lone unit: the run fails otherwise.
//
// Usage: fleet_benchmark [--sizes B,B...] [--counts N,N...] [--latencies US,US...]
//                        [--tool DETECTOR-TOOL]
//        (default: --sizes 102400,921600 --counts 1,2,4,8 --latencies 0,1000)
// Needs the build's detector-tool, qxbtool, virtual-detector and shim.
#include "tools/virtual-detector/testing/virtual_detector_fixture.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QProcess>
#include <QTemporaryDir>
#include <QTextStream>
#include <QThread>

#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>

namespace {

using vdet::VirtualDetectorFixture;

QString build_path(const QString& relative)
{
    // The benchmark lives in BUILD/benchmarks/fleet.
    return QDir(QCoreApplication::applicationDirPath() + QStringLiteral("/../.."))
        .filePath(relative);
}

// utime + stime of a process in seconds, from /proc/PID/stat.
double process_cpu_seconds(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray text = stat.readAll();
    // Fields after the command name, which is in parentheses.
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    const double ticks = double(sysconf(_SC_CLK_TCK));
    return (fields.value(11).toDouble() + fields.value(12).toDouble()) / ticks;
}

long vm_hwm_kb(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toLong();
    return -1;
}

double children_cpu_seconds()
{
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

struct Run
{
    bool ok = false;
    double wallS = 0;
    double toolCpuS = 0;
    long peakKb = -1;
    double simulatorCpuS = 0;
    double msPerChunk = 0; // each unit's first to last chunk, averaged over the units
    QMap<QByteArray, QList<QByteArray>> frames; // each unit's host frames, as the trace has them
    QString error;
};

// Per detector: the host frames and the opens and closes, without the fields
// that count frames or name handles.
QMap<QByteArray, QList<QByteArray>> host_frames(const QString& tracePath)
{
    QMap<QByteArray, QList<QByteArray>> frames;
    QFile trace(tracePath);
    if (!trace.open(QIODevice::ReadOnly))
        return frames;
    for (const QByteArray& line : trace.readAll().split('\n')) {
        const QList<QByteArray> parts = line.split(' ');
        if (parts.size() < 5)
            continue;
        const bool host = parts[2] == "H>D";
        const bool openClose = parts[2] == "EVT" && (parts[4] == "open" || parts[4] == "close");
        if (!host && !openClose)
            continue;
        QList<QByteArray> kept;
        for (int i = 3; i < parts.size(); ++i)
            if (!parts[i].startsWith("seq=") && !parts[i].startsWith("handle="))
                kept.append(parts[i]);
        frames[parts[1]].append(kept.join(' '));
    }
    return frames;
}

// Per detector: the trace times of its first and last chunk and their number.
double write_ms_per_chunk(const QString& tracePath)
{
    QFile trace(tracePath);
    if (!trace.open(QIODevice::ReadOnly))
        return -1;
    struct Span
    {
        double first = -1, last = -1;
        int chunks = 0;
    };
    QMap<QByteArray, Span> spans;
    for (const QByteArray& line : trace.readAll().split('\n')) {
        if (!line.contains(" H>D boot FilePutLpdCommand SET"))
            continue;
        const QList<QByteArray> parts = line.split(' ');
        Span& s = spans[parts.value(1)];
        const double t = parts.value(0).toDouble();
        if (s.first < 0)
            s.first = t;
        s.last = t;
        ++s.chunks;
    }
    double sum = 0;
    int units = 0;
    for (const Span& s : spans) {
        if (s.chunks > 1) {
            sum += (s.last - s.first) / (s.chunks - 1);
            ++units;
        }
    }
    return units ? sum / units : -1;
}

// The detector-tool measured: the build's, or another build's (--tool) to compare.
QString& tool_program()
{
    static QString program;
    return program;
}

Run update_fleet(const QString& container, int count, int latencyUs, const QTemporaryDir& dir)
{
    Run run;
    QJsonArray detectors;
    for (int i = 1; i <= count; ++i)
        detectors.append(QJsonObject{
            {"id", QStringLiteral("d%1").arg(i)}, {"model", "pro"}, {"softwareVersion", "2.0.3"}});
    const QString socket = dir.filePath(QStringLiteral("vd-%1.sock").arg(count));
    const QString tracePath = dir.filePath(QStringLiteral("trace-%1").arg(count));
    QFile::remove(tracePath);
    QProcess simulator;
    simulator.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    simulator.start(
        VirtualDetectorFixture::programPath(),
        {"--socket", socket, "--trace", tracePath, "--exit-on-stdin-eof", "--scenario-json",
         QString::fromUtf8(
             QJsonDocument(QJsonObject{{"detectors", detectors}}).toJson(QJsonDocument::Compact))});
    if (!simulator.waitForReadyRead(10000)) {
        run.error = QStringLiteral("the virtual detector did not start");
        return run;
    }
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("LD_PRELOAD", VirtualDetectorFixture::shimPath());
    env.insert("VIRTUAL_DETECTOR_SOCKET", socket);
    env.insert("VIRTUAL_DETECTOR_WRITE_LATENCY_US", QString::number(latencyUs));
    QDir(dir.filePath(QStringLiteral("data-%1").arg(count))).removeRecursively();

    const double simulatorBefore = process_cpu_seconds(simulator.processId());
    const double childrenBefore = children_cpu_seconds();
    QProcess tool;
    tool.setProcessEnvironment(env);
    QElapsedTimer wall;
    wall.start();
    tool.start(tool_program(), {"install", container, "--all", "--json", "-q", "--data-dir",
                                dir.filePath(QStringLiteral("data-%1").arg(count))});
    tool.waitForStarted();
    const qint64 pid = tool.processId();
    // VmHWM is the peak so far: its last reading before the exit is the peak.
    while (!tool.waitForFinished(20))
        run.peakKb = qMax(run.peakKb, vm_hwm_kb(pid));
    run.wallS = double(wall.nsecsElapsed()) / 1e9;
    run.toolCpuS = children_cpu_seconds() - childrenBefore;
    run.simulatorCpuS = process_cpu_seconds(simulator.processId()) - simulatorBefore;
    const QByteArray out = tool.readAllStandardOutput();
    const QJsonObject summary = QJsonDocument::fromJson(out.trimmed().split('\n').last()).object();
    run.ok = tool.exitCode() == 0 && summary.value("status") == "ok";
    if (!run.ok)
        run.error = QString::fromLocal8Bit(tool.readAllStandardError()).trimmed();
    simulator.closeWriteChannel();
    simulator.waitForFinished(10000);
    run.msPerChunk = write_ms_per_chunk(tracePath);
    run.frames = host_frames(tracePath);
    return run;
}

QList<int> int_list(const QString& text)
{
    QList<int> values;
    for (const QString& part : text.split(','))
        values.append(part.toInt());
    return values;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QList<int> sizes{102400, 921600};
    QList<int> counts{1, 2, 4, 8};
    QList<int> latencies{0, 1000};
    tool_program() = build_path("tools/detector-tool/detector-tool");
    const QStringList args = app.arguments();
    for (int i = 1; i + 1 < args.size(); i += 2) {
        if (args[i] == "--sizes")
            sizes = int_list(args[i + 1]);
        else if (args[i] == "--counts")
            counts = int_list(args[i + 1]);
        else if (args[i] == "--latencies")
            latencies = int_list(args[i + 1]);
        else if (args[i] == "--tool")
            tool_program() = args[i + 1];
    }
    QTemporaryDir dir;
    QTextStream out(stdout);
    out << "fleet_benchmark: detector-tool install FILE --all, N Pro units at once\n"
        << "(ratio: wall of N / wall of 1; CPU/unit: tool CPU / wall / N, of one core;\n"
        << " mem/unit: (peak of N - peak of 1) / (N - 1); sim CPU: virtual detector, of one core;\n"
        << " ms/chunk: each unit's write pace in the trace)\n\n";
    out << QStringLiteral("%1 %2 %3 %4 %5 %6 %7 %8 %9 %10 %11\n")
               .arg("image", 8)
               .arg("lat us", 6)
               .arg("N", 3)
               .arg("wall s", 8)
               .arg("ratio", 6)
               .arg("CPU/unit", 9)
               .arg("peak MiB", 9)
               .arg("mem/unit MiB", 13)
               .arg("sim CPU", 8)
               .arg("ms/chunk", 9)
               .arg("frames", 7);
    out.flush();
    int status = 0;
    for (int size : sizes) {
        const QString container = dir.filePath(QStringLiteral("fw-%1.qxb").arg(size));
        QProcess qxbtool;
        qxbtool.start(build_path("tools/qxbtool/qxbtool"),
                      {"make", "--family", VirtualDetectorFixture::defaultFamilyFile(), "--model",
                       "pro", "--firmware-version", "3.0.0", "--hw-mask", "0x2", "--test-image",
                       QString::number(size), "-o", container});
        if (!qxbtool.waitForFinished(60000) || qxbtool.exitCode() != 0) {
            out << "qxbtool failed\n";
            return 1;
        }
        for (int latency : latencies) {
            double wallOfOne = 0;
            long peakOfOne = 0;
            QList<QByteArray> lone;
            for (int count : counts) {
                const Run run = update_fleet(container, count, latency, dir);
                if (!run.ok) {
                    out << QStringLiteral("%1 %2 %3 failed: %4\n")
                               .arg(size, 8)
                               .arg(latency, 6)
                               .arg(count, 3)
                               .arg(run.error);
                    status = 1;
                    continue;
                }
                if (count == 1) {
                    wallOfOne = run.wallS;
                    peakOfOne = run.peakKb;
                    lone = run.frames.value("d1");
                }
                // Every unit sees what the lone unit saw.
                bool same = !lone.isEmpty() && run.frames.size() == count;
                for (const QList<QByteArray>& frames : run.frames)
                    same = same && frames == lone;
                if (!same)
                    status = 1;
                const QString perUnitMem =
                    count > 1 && peakOfOne > 0
                        ? QString::number(double(run.peakKb - peakOfOne) / 1024.0 / (count - 1),
                                          'f', 2)
                        : QStringLiteral("-");
                out << QStringLiteral("%1 %2 %3 %4 %5 %6 %7 %8 %9 %10 %11\n")
                           .arg(size, 8)
                           .arg(latency, 6)
                           .arg(count, 3)
                           .arg(run.wallS, 8, 'f', 1)
                           .arg(wallOfOne > 0 ? run.wallS / wallOfOne : 0.0, 6, 'f', 2)
                           .arg(QStringLiteral("%1 %").arg(100.0 * run.toolCpuS / run.wallS / count,
                                                           0, 'f', 1),
                                9)
                           .arg(double(run.peakKb) / 1024.0, 9, 'f', 1)
                           .arg(perUnitMem, 13)
                           .arg(QStringLiteral("%1 %").arg(100.0 * run.simulatorCpuS / run.wallS, 0,
                                                           'f', 1),
                                8)
                           .arg(run.msPerChunk, 9, 'f', 1)
                           .arg(same ? QStringLiteral("same") : QStringLiteral("DIFFER"), 7);
                out.flush();
            }
        }
    }
    return status;
}
