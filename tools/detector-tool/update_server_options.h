// Options shared by the commands that talk to the update server (check-update, download).
#pragma once

#include "fwup/core/types.h"
#include "fwup/server/server_defaults.h"
#include "fwup/server/update_server_locator.h"

#include <QCommandLineParser>
#include <QEventLoop>
#include <QLoggingCategory>
#include <QTextStream>

#include <memory>

namespace detector_tool {

struct UpdateServerOptions
{
    fwup::DetectorType model = fwup::NONE;
    QUrl server;
};

inline void add_update_server_options(QCommandLineParser& parser)
{
    parser.addOption({QStringLiteral("model"), QStringLiteral("Detector model: pro or max."),
                      QStringLiteral("model")});
    parser.addOption({QStringLiteral("server"),
                      QStringLiteral("Update server base address (default %1).")
                          .arg(fwup::default_update_server_address()),
                      QStringLiteral("url"), fwup::default_update_server_address()});
    parser.addOption({QStringLiteral("verbose"), QStringLiteral("Show debug and info messages.")});
}

// False (with a message on stderr) when the options are unusable.
inline bool read_update_server_options(const QCommandLineParser& parser, const QString& command,
                                       UpdateServerOptions& options)
{
    QTextStream err(stderr);
    const QString model = parser.value(QStringLiteral("model")).toLower();
    if (model == QLatin1String("pro")) {
        options.model = fwup::ZENTHRAPRO;
    } else if (model == QLatin1String("max")) {
        options.model = fwup::ZENTHRAMAX;
    } else {
        err << command << ": --model pro|max is required\n";
        return false;
    }
    options.server = QUrl(parser.value(QStringLiteral("server")), QUrl::TolerantMode);
    if (!options.server.isValid() || options.server.host().isEmpty() ||
        (options.server.scheme() != QLatin1String("https") &&
         options.server.scheme() != QLatin1String("http"))) {
        err << command << ": --server needs an http:// or https:// address\n";
        return false;
    }
    if (!parser.isSet(QStringLiteral("verbose")))
        QLoggingCategory::setFilterRules(QStringLiteral("default.debug=false\ndefault.info=false"));
    return true;
}

inline std::unique_ptr<fwup::ZorbUpdateServerFirmwareLocator>
make_locator(const UpdateServerOptions& options)
{
    return std::make_unique<fwup::ZorbUpdateServerFirmwareLocator>(
        options.model, fwup::detector_display_name(options.model), options.server);
}

// Asks the server and waits for its answer.
inline void search_latest_version(fwup::ZorbUpdateServerFirmwareLocator& locator,
                                  fwup::DetectorType model)
{
    QEventLoop loop;
    QObject::connect(&locator, &fwup::RemoteFirmwareLocator::searchFinished, &loop,
                     &QEventLoop::quit);
    fwup::DetectorIdentity identity;
    identity.detectorType = model;
    if (locator.startSearchForLatestVersion(identity))
        loop.exec();
}

} // namespace detector_tool
