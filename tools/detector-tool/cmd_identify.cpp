#include "commands.h"

#include <QTextStream>

namespace detector_tool {

int run_identify(const QStringList&)
{
    QTextStream(stderr) << "detector-tool identify: not available in this build\n";
    return 2;
}

} // namespace detector_tool
