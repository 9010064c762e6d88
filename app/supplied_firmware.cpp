#include "app/supplied_firmware.h"

#include <QtGlobal>

#include <mutex>

// Q_INIT_RESOURCE must be used outside any namespace.
static void register_firmware_bundle()
{
    Q_INIT_RESOURCE(uu_firmware);
}

namespace fwup {

void init_supplied_firmware()
{
    static std::once_flag once;
    std::call_once(once, register_firmware_bundle);
}

} // namespace fwup
