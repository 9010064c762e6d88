/*
 * Decides whether a path may be read as firmware and opens it, giving refusals as text and success
 * as an empty string. On Unix the file's mode decides, taken first from the path and then from the
 * open descriptor; paths that start with a colon, and other systems, go through QFileInfo. Opening
 * runs the path check itself, so callers need not make it beforehand.
 */
#include "fwup/core/firmware_file.h"

#include <QFile>
#include <QFileInfo>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#endif

namespace fwup {

namespace {

QString refusal(const QString& path, const char* what)
{
    // Both values go into one arg() call, so a path that itself contains "%2" is not mistaken for
    // a placeholder.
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

#ifdef Q_OS_UNIX
QString refusal_of_mode(const QString& path, mode_t mode)
{
    if (S_ISREG(mode))
        return QString();
    if (S_ISDIR(mode))
        return refusal(path, "is a folder, not a firmware file");
    if (S_ISFIFO(mode))
        return refusal(path, "is a FIFO, not a firmware file");
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return refusal(path, "is a device, not a firmware file");
    if (S_ISSOCK(mode))
        return refusal(path, "is a socket, not a firmware file");
    return refusal(path, "is not a regular file");
}

QString unreadable(const QString& path, int error)
{
    // ENOTDIR comes up when a part of the path is a file, as in "/tmp/a.qxb/b" with a.qxb a file;
    // to the user that is a missing file too.
    if (error == ENOENT || error == ENOTDIR)
        return refusal(path, "no such file");
    return QStringLiteral("%1: cannot be read (%2)")
        .arg(path, QString::fromLocal8Bit(std::strerror(error)));
}
#endif

QString firmware_file_refusal(const QString& path)
{
    if (path.isEmpty())
        return QStringLiteral("no firmware file given");
#ifdef Q_OS_UNIX
    if (path.startsWith(QLatin1Char(':')))
        return refusal_from_file_info(path);
    struct stat status;
    if (::stat(QFile::encodeName(path).constData(), &status) != 0)
        return unreadable(path, errno);
    return refusal_of_mode(path, status.st_mode);
#else
    return refusal_from_file_info(path);
#endif
}

QString open_firmware_file(const QString& path, QFile& file)
{
    // QFile does not open twice, so a file the caller left open is closed first, even when the new
    // path is then refused.
    if (file.isOpen())
        file.close();
    QString problem = firmware_file_refusal(path);
    if (!problem.isEmpty())
        return problem;
#ifdef Q_OS_UNIX
    if (!path.startsWith(QLatin1Char(':'))) {
        // O_NONBLOCK lets the open of a FIFO return without a writer, and O_CLOEXEC keeps the
        // descriptor out of programs started later.
        const int fd =
            ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            return unreadable(path, errno);
        struct stat status;
        problem = ::fstat(fd, &status) != 0 ? unreadable(path, errno)
                                            : refusal_of_mode(path, status.st_mode);
        // The flag was needed for the opening alone and is cleared before any read. With
        // AutoCloseHandle the descriptor then belongs to `file`, which closes it.
        if (problem.isEmpty()) {
            ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
            if (file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle))
                return QString();
            problem = QStringLiteral("%1: cannot be read (%2)").arg(path, file.errorString());
        }
        ::close(fd);
        return problem;
    }
#endif
    // On Unix only resource paths get here; they have no descriptor, so Qt opens them by name.
    file.setFileName(path);
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("%1: cannot be read (%2)").arg(path, file.errorString());
    return QString();
}

} // namespace fwup
