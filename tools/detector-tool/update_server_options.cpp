/*
 * Turns command line options and the stored setting into a model and a server address, then runs
 * the firmware query and waits for its answer. An explicit --server that cannot be used stops the
 * command as a usage error, while a bad stored setting only causes a warning and goes on to the
 * query. Both outcomes of the query are passed to note_server(), so the history holds the server's
 * last answer. Text that names the stored or queried server leaves out user info.
 */
#include "update_server_options.h"

#include "command_output.h"
#include "history.h"

#include "fwup/server/server_defaults.h"
#include "fwup/zenthra/zenthra_family_description.h"

#include <QDebug>
#include <QEventLoop>
#include <QSettings>

namespace detector_tool {

namespace {
const QString kModel = QStringLiteral("model");
const QString kServer = QStringLiteral("server");
const QString kUpdateServerKey = QStringLiteral("update_server");
} // namespace

void add_update_server_options(CommandLine& commandLine)
{
    commandLine.parser().addOption(
        {kModel, QStringLiteral("Detector model: pro or max (required)."), QStringLiteral("M")});
    add_server_option(commandLine);
}

void add_server_option(CommandLine& commandLine)
{
    commandLine.parser().addOption(
        {kServer,
         QStringLiteral("Update server base address (default: the application's "
                        "\"update_server\" setting, else %1).")
             .arg(fwup::default_update_server_address()),
         QStringLiteral("URL")});
}

QString update_server_setting()
{
    // QSettings without arguments finds its store by the organization and application names, so
    // main() has to set them first.
    const QSettings settings;
    const QString value = settings.value(kUpdateServerKey).toString();
    if (value.isEmpty())
        return {};
    return fwup::update_server_url(value).toString(QUrl::RemoveUserInfo);
}

std::optional<QUrl> read_server_option(const CommandLine& commandLine)
{
    if (commandLine.parser().isSet(kServer)) {
        const QUrl server = fwup::update_server_url(commandLine.parser().value(kServer));
        const QString problem = fwup::update_server_address_problem(server);
        if (!problem.isEmpty()) {
            // Both values go into one arg() call, so a sequence such as %2 inside the typed
            // address is not itself replaced.
            commandLine.usageError(QStringLiteral("--server %1 cannot be used: %2")
                                       .arg(commandLine.parser().value(kServer), problem));
            return std::nullopt;
        }
        return server;
    }
    const QSettings settings;
    const QUrl server = fwup::update_server_url(
        settings.value(kUpdateServerKey, fwup::default_update_server_address()).toString());
    // As in the window: named once, and the query then fails as for an unreachable server.
    const QString problem = fwup::update_server_address_problem(server);
    if (!problem.isEmpty())
        qWarning().noquote() << QStringLiteral("The \"update_server\" setting %1 is not used: %2")
                                    .arg(server.toString(QUrl::RemoveUserInfo), problem);
    return server;
}

std::optional<UpdateServerOptions> read_update_server_options(const CommandLine& commandLine)
{
    UpdateServerOptions options;
    // A missing --model reads as an empty string, so one message serves for both an absent and an
    // unknown model.
    if (const auto* model = fwup::zenthra::model_named(commandLine.parser().value(kModel))) {
        options.model = model->type;
    } else {
        commandLine.usageError(QStringLiteral("--model pro|max is required"));
        return std::nullopt;
    }
    if (!commandLine.parser().positionalArguments().isEmpty()) {
        commandLine.usageError(QStringLiteral("unexpected argument \"%1\"")
                                   .arg(commandLine.parser().positionalArguments().first()));
        return std::nullopt;
    }
    // read_server_option() has already reported the usage error when it returns empty, so nothing
    // is added here.
    const auto server = read_server_option(commandLine);
    if (!server)
        return std::nullopt;
    options.server = *server;
    return options;
}

std::unique_ptr<fwup::ZorbUpdateServerFirmwareLocator>
query_update_server(const UpdateServerOptions& options, fwup::FailureCause* failure)
{
    const QString server = options.server.toString(QUrl::RemoveUserInfo);
    // Shared failure path: wraps the cause in a sentence naming the server, records it in the
    // history, fills the caller's cause if one was asked for, and yields the null result.
    auto failed = [&](fwup::FailureCause cause) {
        cause.message = QStringLiteral("the query to %1 failed: %2").arg(server, cause.sentence());
        note_server(server, cause);
        if (failure)
            *failure = cause;
        return nullptr;
    };
    auto locator = std::make_unique<fwup::ZorbUpdateServerFirmwareLocator>(
        options.model, fwup::detector_display_name(options.model), options.server);
    // The search is asynchronous; this local loop makes it a blocking call. The signal is
    // connected before the search starts, and it has to arrive while exec() runs, because an
    // earlier quit() does not end a later exec().
    QEventLoop loop;
    QObject::connect(locator.get(), &fwup::RemoteFirmwareLocator::searchFinished, &loop,
                     &QEventLoop::quit);
    fwup::DetectorIdentity identity;
    identity.detectorType = options.model;
    if (!locator->startSearchForLatestVersion(identity))
        return failed(fwup::FailureCause::make(fwup::FailureCause::SERVER_UNREACHABLE,
                                               QStringLiteral("the query could not be started")));
    loop.exec();
    if (!locator->lastAnswerValid()) {
        fwup::FailureCause cause = locator->lastSearchFailure();
        // A locator that gives no cause of its own gets SERVER_ANSWER, so the recorded failure is
        // not blank.
        if (!cause.isSet())
            cause = fwup::FailureCause::make(fwup::FailureCause::SERVER_ANSWER);
        return failed(cause);
    }
    // An empty cause records that the server answered.
    note_server(server, {});
    return locator;
}

QJsonObject update_object(fwup::DetectorType model, const fwup::FirmwareDownloader& downloader,
                          int firmwareSize)
{
    return QJsonObject{
        {QStringLiteral("model"), fwup::detector_display_name(model)},
        {QStringLiteral("software_version"), downloader.detectorVersion().toString()},
        {QStringLiteral("pod_version"), downloader.podVersion().toString()},
        {QStringLiteral("download_size"), static_cast<qint64>(downloader.downloadSize())},
        {QStringLiteral("firmware_size"), static_cast<qint64>(firmwareSize)},
    };
}

QString download_size_text(const fwup::FirmwareDownloader& downloader, int firmwareSize)
{
    // For example, 438944 and 328432 are shown as 438,944 and 328,432.
    return QStringLiteral("%1 bytes to download (%2 bytes of firmware)")
        .arg(byte_count(downloader.downloadSize()), byte_count(firmwareSize));
}

} // namespace detector_tool
