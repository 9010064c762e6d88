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
