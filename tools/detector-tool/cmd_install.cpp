#include "commands.h"

#include <QTextStream>

namespace detector_tool {

int run_install(const QStringList&)
{
    QTextStream(stderr) << "detector-tool install: not available in this build\n";
    return 2;
}

} // namespace detector_tool
