// Build-time defaults of the update service.
#pragma once

#include <QString>
#include <QUrl>

namespace fwup {

// The base address the "update_server" setting falls back to (CMake: UU_DEFAULT_UPDATE_SERVER).
QString default_update_server_address();
QUrl default_update_server_url();

} // namespace fwup
