#include "detectors.h"

#include "fwup/hid/hid_detector_locator.h"
#include "keys/zenthra_family.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QDir>
#include <QLoggingCategory>
#include <QStandardPaths>
#include <QTextStream>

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

} // namespace detector_tool
