// What the commands that talk to the update server share (check-update,
// download): their options, the query and the firmware object of the result.
#pragma once

#include "command_line.h"

#include "fwup/core/types.h"
#include "fwup/server/update_server_locator.h"

#include <QJsonObject>
#include <QUrl>

#include <memory>
#include <optional>

namespace detector_tool {

struct UpdateServerOptions
{
    fwup::DetectorType model = fwup::NONE;
    QUrl server;
};

// Adds --model and --server.
void add_update_server_options(CommandLine& commandLine);

// Adds --server alone (update).
void add_server_option(CommandLine& commandLine);
// The update server to ask: --server when given (a usage error reported and
// empty when it is not an address the program may use: https, or http to
// this computer), else the "update_server" setting the window uses, else the
// built-in default. A setting that cannot be used is named in a warning and
// kept, so the query then fails as for an unreachable server, as in the
// window.
std::optional<QUrl> read_server_option(const CommandLine& commandLine);

// The "update_server" setting as the user gave it (without user info);
// empty when it is not set.
QString update_server_setting();

// The options, or a usage error reported.
std::optional<UpdateServerOptions> read_update_server_options(const CommandLine& commandLine);

// Asks the server for the newest firmware of the model and waits for the
// answer; null when the query failed, with *failure saying why.
std::unique_ptr<fwup::ZorbUpdateServerFirmwareLocator>
query_update_server(const UpdateServerOptions& options, fwup::FailureCause* failure = nullptr);

// The "update" member of the result.
QJsonObject update_object(fwup::DetectorType model, const fwup::FirmwareDownloader& downloader,
                          int firmwareSize);

// "438,944 bytes to download (328,432 bytes of firmware)": what travels, and
// what the download saves.
QString download_size_text(const fwup::FirmwareDownloader& downloader, int firmwareSize);

} // namespace detector_tool
