// Adds firmware to a catalog and saves detector records, step after step,
// until it is killed. Before each step it appends the step's number to a
// journal, so whoever kills it knows which step may have been under way.
#include "fwup/catalog/filesystem_firmware_catalog.h"
#include "fwup/zenthra/detector_records.h"
#include "tools/survival/survival_plan.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QList>
#include <QLoggingCategory>
#include <QString>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

int usage()
{
    std::fputs("Usage: survival-worker --data DIR --from N [--steps COUNT] FIRMWARE...\n", stderr);
    // Exit code 2 stands for bad arguments or a file that cannot be opened at startup, 1 for a
    // step that failed.
    return 2;
}

// One write(2) per line: the line is in the journal before the step starts,
// whatever happens to this process afterwards.
bool journal(int fd, int n)
{
    const QByteArray line = QByteArray::number(n) + '\n';
    // A short write counts as failure just as -1 does, so a step never starts behind a partial
    // line.
    return ::write(fd, line.constData(), static_cast<size_t>(line.size())) == line.size();
}

bool write_whole(const QString& path, const QByteArray& bytes)
{
    // The file is closed when this object goes out of scope, so its buffer is flushed before the
    // caller hands the path on.
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           file.write(bytes) == bytes.size();
}

} // namespace

int main(int argc, char** argv)
{
    QLoggingCategory::setFilterRules(QStringLiteral("default.debug=false"));
    QString data;
    int from = 1;
    // Negative means no limit: the loop then runs until a failure or a kill.
    long steps = -1;
    QList<QByteArray> firmware;
    // Options and firmware files may be mixed. An option without its value as the last argument
    // fails the i + 1 test, falls through to the '-' branch and ends in the usage text.
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (!std::strcmp(arg, "--data") && i + 1 < argc) {
            data = QString::fromLocal8Bit(argv[++i]);
        } else if (!std::strcmp(arg, "--from") && i + 1 < argc) {
            from = std::atoi(argv[++i]);
        } else if (!std::strcmp(arg, "--steps") && i + 1 < argc) {
            steps = std::atol(argv[++i]);
        } else if (arg[0] == '-') {
            return usage();
        } else {
            QFile file(QString::fromLocal8Bit(arg));
            if (!file.open(QIODevice::ReadOnly)) {
                std::fprintf(stderr, "survival-worker: cannot read %s\n", arg);
                return 2;
            }
            // The base files are held in memory, so steps no longer depend on the originals. Their
            // order on the command line is the firmwareIndex order.
            firmware.append(file.readAll());
        }
    }
    // atoi turns text that is not a number into 0, which the check on from catches. An empty
    // firmware list would make step_at divide by zero.
    if (data.isEmpty() || from < 1 || firmware.isEmpty())
        return usage();

    const QDir dir(data);
    const QString recordsPath = dir.filePath(QStringLiteral("zenthra_index.json"));
    const QString sourcePath = dir.filePath(QStringLiteral("firmware-to-add"));
    // O_APPEND keeps the lines of earlier runs, so a restart with a higher --from continues the
    // same journal. The folder itself must exist already, as open creates just the file.
    const int journalFd =
        ::open(QFile::encodeName(dir.filePath(QStringLiteral("journal"))).constData(),
               O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (journalFd < 0) {
        std::perror("survival-worker: journal");
        return 2;
    }

    fwup::FilesystemFirmwareCatalog catalog(QDir(dir.filePath(QStringLiteral("catalog"))));
    // With --from 5 --steps 3 this runs steps 5, 6 and 7.
    for (int n = from; steps < 0 || n < from + steps; ++n) {
        const survival::Step step = survival::step_at(n, firmware.size());
        if (step.kind == survival::StepKind::CatalogAdd) {
            fwup::FirmwareInfo info = step.info;
            info.filePath = sourcePath;
            // The source file is prepared before the journal line. A kill in here leaves the
            // journal at the previous step, which is right because the catalog has not been
            // touched for this one.
            if (!write_whole(sourcePath,
                             survival::firmware_variant(firmware.at(step.firmwareIndex), n))) {
                std::fprintf(stderr, "survival-worker: cannot write %s\n", qPrintable(sourcePath));
                return 1;
            }
            // The order of the operands matters: if the journal line cannot be written, the
            // catalog is not called.
            if (!journal(journalFd, n) || !catalog.addOrUpdateFirmware(info)) {
                std::fprintf(stderr, "survival-worker: step %d failed\n", n);
                return 1;
            }
        } else {
            // As with adds, the journal line comes first, so the records file is not touched by a
            // step the journal does not name.
            if (!journal(journalFd, n))
                return 1;
            fwup::update_detector_serial_number_and_name(
                recordsPath, step.serialNumber, step.userVerificationCode, step.detectorName);
        }
    }
    ::close(journalFd);
    return 0;
}
