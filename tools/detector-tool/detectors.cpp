#include "detectors.h"

#include "fwup/hid/hid_detector_locator.h"
#include "keys/zenthra_family.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QDir>
#include <QLoggingCategory>
#include <QStandardPaths>
#include <QTextStream>

#include <cerrno>
#include <cstring>

namespace detector_tool {

namespace {
const char* const kDataDirOption = "data-dir";
}

QStringList connected_detector_locations()
{
    QStringList locations;
    for (uint16_t productId : zenthra_family::discovery_product_ids()) {
        fwup::HidDetectorLocator locator(zenthra_family::vendor_id(), productId);
        locations += locator.getConnectedDetectors();
    }
    return locations;
}

void add_data_dir_option(QCommandLineParser& parser)
{
    parser.addOption(
        QCommandLineOption(QString::fromLatin1(kDataDirOption),
                           QStringLiteral("Folder of the detector records file (default: the "
                                          "application's data directory)."),
                           QStringLiteral("DIR")));
}

QString data_directory(const QCommandLineParser& parser)
{
    QString path = parser.value(QString::fromLatin1(kDataDirOption));
    if (path.isEmpty()) {
        const QStringList standard =
            QStandardPaths::standardLocations(QStandardPaths::AppLocalDataLocation);
        path = standard.isEmpty() ? QString() : standard.first();
    }
    if (path.isEmpty() || !QDir().mkpath(path)) {
        QTextStream(stderr) << "detector-tool: cannot use data directory \"" << path << "\"\n";
        return QString();
    }
    return QDir(path).absolutePath();
}

void set_verbose(bool verbose)
{
    if (!verbose)
        QLoggingCategory::setFilterRules(QStringLiteral("default.debug=false"));
}

QString cannot_open_message(const fwup::DeviceOpenFailure& failure)
{
    const QString cause = failure.errorNumber != 0
                              ? QString::fromLocal8Bit(std::strerror(failure.errorNumber))
                              : failure.reason;
    const QString fix =
        failure.errorNumber == EBUSY
            ? QStringLiteral("close the program that is using it, or re-plug the detector")
            : QStringLiteral("install the update-utility udev rule and re-plug the detector");
    return QStringLiteral("cannot open the detector at %1: %2; %3").arg(failure.path, cause, fix);
}

} // namespace detector_tool
