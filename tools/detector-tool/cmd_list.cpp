#include "commands.h"

#include <QTextStream>

namespace detector_tool {

int run_list(const QStringList&)
{
    QTextStream(stderr) << "detector-tool list: not available in this build\n";
    return 2;
}

} // namespace detector_tool
