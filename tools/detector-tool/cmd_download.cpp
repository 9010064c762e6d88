#include "commands.h"

#include <QTextStream>

namespace detector_tool {

int run_download(const QStringList&)
{
    QTextStream(stderr) << "detector-tool download: not available in this build\n";
    return 2;
}

} // namespace detector_tool
