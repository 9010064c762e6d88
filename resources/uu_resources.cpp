#include "resources/uu_resources.h"

#include <QtGlobal>

#include <mutex>

// Q_INIT_RESOURCE must be used outside any namespace.
static void register_bundles()
{
    Q_INIT_RESOURCE(uu_resources);
    Q_INIT_RESOURCE(uu_translations);
}

namespace uu {

void init_resources()
{
    static std::once_flag once;
    std::call_once(once, register_bundles);
}

} // namespace uu
