#include "commands.h"

#include <QTextStream>

namespace detector_tool {

int run_check_update(const QStringList&)
{
    QTextStream(stderr) << "detector-tool check-update: not available in this build\n";
    return 2;
}

} // namespace detector_tool
