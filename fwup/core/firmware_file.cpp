#include "fwup/core/firmware_file.h"

#include <QFile>
#include <QFileInfo>

#ifdef Q_OS_UNIX
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#endif

namespace fwup {

namespace {

QString refusal(const QString& path, const char* what)
{
    return QStringLiteral("%1: %2").arg(path, QLatin1String(what));
}

// Compiled-in resources (":/firmware/…") and other systems: what Qt knows.
QString refusal_from_file_info(const QString& path)
{
    const QFileInfo info(path);
    if (!info.exists())
        return refusal(path, "no such file");
    if (info.isDir())
        return refusal(path, "is a folder, not a firmware file");
    if (!info.isFile())
        return refusal(path, "is not a regular file");
    return QString();
}

} // namespace

QString firmware_file_refusal(const QString& path)
{
    if (path.isEmpty())
        return QStringLiteral("no firmware file given");
#ifdef Q_OS_UNIX
    if (path.startsWith(QLatin1Char(':')))
        return refusal_from_file_info(path);
    struct stat status;
    if (::stat(QFile::encodeName(path).constData(), &status) != 0) {
        if (errno == ENOENT || errno == ENOTDIR)
            return refusal(path, "no such file");
        return QStringLiteral("%1: cannot be read (%2)")
            .arg(path, QString::fromLocal8Bit(std::strerror(errno)));
    }
    if (S_ISREG(status.st_mode))
        return QString();
    if (S_ISDIR(status.st_mode))
        return refusal(path, "is a folder, not a firmware file");
    if (S_ISFIFO(status.st_mode))
        return refusal(path, "is a FIFO, not a firmware file");
    if (S_ISCHR(status.st_mode) || S_ISBLK(status.st_mode))
        return refusal(path, "is a device, not a firmware file");
    if (S_ISSOCK(status.st_mode))
        return refusal(path, "is a socket, not a firmware file");
    return refusal(path, "is not a regular file");
#else
    return refusal_from_file_info(path);
#endif
}

} // namespace fwup
