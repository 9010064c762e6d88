#include "fwup/server/server_defaults.h"

#include "fwup_server_config.h"

namespace fwup {

QString default_update_server_address()
{
    return QStringLiteral(UU_DEFAULT_UPDATE_SERVER);
}

QUrl default_update_server_url()
{
    return QUrl(default_update_server_address(), QUrl::TolerantMode);
}

} // namespace fwup
