// The build's family-file path, in an object of its own: only programs that
// call default_family_file_path() (tests, development tools) carry it, and
// the installed qxbtool does not.
#include "keys/family_file.h"

namespace zenthra_family {

QString default_family_file_path()
{
    const QByteArray fromEnvironment = qgetenv("ZENTHRA_FAMILY_FILE");
    if (!fromEnvironment.isEmpty())
        return QString::fromLocal8Bit(fromEnvironment);
    return QStringLiteral(ZENTHRA_FAMILY_FILE_PATH);
}

} // namespace zenthra_family
