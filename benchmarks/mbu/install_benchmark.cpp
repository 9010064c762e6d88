// Installs images on the virtual detector through the real hidapi shim and
// reports the install time, the write rate and its ratio to the pacing bound
// of the install cycle, and the peak memory per image size.
//
// Pacing bound: one chunk is outstanding at a time. A 1024-byte chunk is a
// FilePutLpdCommand payload of 1035 bytes (3 header, 2 file id, 4 offset,
// 2 length, 1024 data), a frame of 1041 bytes: 17 reports of 64 bytes. The
// link spends one pass encoding the frame and one pass per report, at most
// 5 passes per 10 ms tick, so the chunk leaves over ceil(18 / 5) = 4 ticks;
// the acknowledgement can be read at the earliest on the pass after the last
// report and the next chunk is encoded as it is handled. Bound: 4 ticks =
// 40 ms per chunk, 25 chunks/s. As the acknowledgement is read and the next
// chunk encoded in one pass, a chunk takes 18 passes of the link's 5 per
// tick on average: 36 ms, a ratio of 0.9. A second link poll per tick would
// halve that (0.45): more reports per tick than the pacing allows.
//
// Usage: install_benchmark [SIZE_BYTES...]   (default: 102400 921600)
#include "fwup/core/detector_lookup.h"
#include "fwup/core/registries.h"
#include "fwup/hid/hid_detector_locator.h"
#include "fwup/mbu/zimlet_mbu_detector_updater.h"
#include "fwup/zenthra/zenthra_detector_identifier.h"
#include "fwup/zenthra/zenthra_family_description.h"
#include "keys/zenthra_family.h"
#include "tools/virtual-detector/testing/virtual_detector_fixture.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QTemporaryDir>
#include <QTextStream>
#include <QTimer>

#include <cstdio>

namespace {

constexpr double kBoundMsPerChunk = 40.0;

long proc_status_kb(const char* key)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(key))
            return line.mid(int(qstrlen(key))).trimmed().split(' ').first().toLong();
    }
    return -1;
}

// Starts a new peak-memory measurement (Linux: clears VmHWM).
void reset_peak()
{
    QFile refs(QStringLiteral("/proc/self/clear_refs"));
    if (refs.open(QIODevice::WriteOnly))
        refs.write("5");
}

QByteArray make_image(int size)
{
    QByteArray image("ZSIMIMG1");
    image.append(char(3)).append(char(0)).append(char(0));
    for (int i = image.size(); i < size; ++i)
        image.append(char((i * 131 + (i >> 9)) & 0xFF));
    return image.left(size);
}

struct Run
{
    bool ok = false;
    double totalMs = 0;
    double writeMs = 0; // first acknowledgement to last
    int chunks = 0;
    long peakKb = -1;
};

Run install(const QString& path, int size)
{
    Run run;
    run.chunks = (size + 1023) / 1024;
    const QStringList locations =
        fwup::connected_detector_locations(fwup::global_detector_locator_registry());
    if (locations.size() != 1)
        return run;
    const auto found =
        fwup::identify_detectors(locations, fwup::global_detector_identifier_registry(), 1);
    if (found.isEmpty())
        return run;
    const fwup::DetectorIdentity& identity = found.first().identity;

    fwup::FirmwareInfo firmware;
    firmware.filePath = path;
    firmware.detectorType = identity.detectorType;
    firmware.detectorVersion = fwup::Version(3, 0, 0);
    firmware.hardwareVersion = identity.hardwareVersion;

    fwup::ZimletMbuDetectorUpdater updater(
        identity.detectorType, fwup::zenthra::product_type(fwup::zenthra::Mode::Bootloader),
        fwup::zenthra::product_type(fwup::zenthra::Mode::Application));
    updater.keepUserSettings(fwup::zenthra::settings_generations());
    QElapsedTimer clock;
    qint64 firstAck = -1, lastAck = -1;
    QEventLoop loop;
    QObject::connect(&updater, &fwup::DetectorUpdater::updateProgress, &loop,
                     [&](bool determinate, int) {
                         if (determinate && firstAck < 0)
                             firstAck = clock.nsecsElapsed();
                         if (!determinate)
                             lastAck = clock.nsecsElapsed();
                     });
    QObject::connect(&updater, &fwup::DetectorUpdater::finished, &loop, [&](bool success) {
        run.ok = success;
        loop.quit();
    });
    reset_peak();
    clock.start();
    if (!updater.startUpdate(identity, found.first().location, firmware))
        return run;
    loop.exec();
    run.totalMs = clock.nsecsElapsed() / 1e6;
    run.peakKb = proc_status_kb("VmHWM:");
    if (firstAck >= 0 && lastAck > firstAck)
        run.writeMs = (lastAck - firstAck) / 1e6;
    return run;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("default.debug=false"));
    QList<int> sizes;
    for (int i = 1; i < argc; ++i)
        sizes.append(QByteArray(argv[i]).toInt());
    if (sizes.isEmpty())
        sizes = {102400, 921600};

    QTextStream out(stdout);
    if (!vdet::VirtualDetectorFixture::shimActiveInProcess()) {
        out << "the hidapi shim does not serve this process\n";
        return 1;
    }
    vdet::VirtualDetectorFixture vd;
    vdet::VirtualDetectorFixture::Options options;
    if (!vd.start(QJsonObject{{"detectors", QJsonArray{QJsonObject{{"model", "max"}}}}}, options)) {
        out << "virtual detector: " << vd.errorText() << "\n";
        return 1;
    }
    QTemporaryDir dir;
    for (uint16_t productId : zenthra_family::discovery_product_ids())
        fwup::register_component(
            fwup::global_detector_locator_registry(),
            std::make_shared<fwup::HidDetectorLocator>(zenthra_family::vendor_id(), productId));
    fwup::register_component(
        fwup::global_detector_identifier_registry(),
        std::make_shared<fwup::ZenthraDetectorIdentifier>(dir.filePath("zenthra_index.json")));

    out << "bound: " << kBoundMsPerChunk << " ms/chunk (" << 1000.0 / kBoundMsPerChunk
        << " chunks/s)\n";
    int failures = 0;
    for (int size : sizes) {
        const QString path = dir.filePath(QStringLiteral("image-%1.bin").arg(size));
        {
            QFile file(path);
            file.open(QIODevice::WriteOnly);
            file.write(make_image(size));
        }
        const Run run = install(path, size);
        if (!run.ok)
            ++failures;
        const double perChunk = run.chunks > 1 ? run.writeMs / (run.chunks - 1) : 0;
        out << QString::asprintf(
            "image %7d B: %s, total %.2f s, write %.2f s for %d chunks, %.2f ms/chunk, "
            "%.2f chunks/s, ratio to bound %.3f, peak RSS %ld kB\n",
            size, run.ok ? "installed" : "FAILED", run.totalMs / 1000, run.writeMs / 1000,
            run.chunks, perChunk, perChunk > 0 ? 1000 / perChunk : 0, perChunk / kBoundMsPerChunk,
            run.peakKb);
        out.flush();
    }
    fwup::clear_all_registries();
    return failures ? 1 : 0;
}
