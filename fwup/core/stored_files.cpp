#include "fwup/core/stored_files.h"

#include "fwup/core/damaged_files.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QSettings>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#endif

namespace fwup {

namespace {

void set_reason(QString* reason, const QString& text)
{
    if (reason)
        *reason = text;
}

#ifdef Q_OS_UNIX
QString system_text(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

mode_t mode_of(QFileDevice::Permissions permissions)
{
    mode_t mode = 0;
    if (permissions & (QFileDevice::ReadOwner | QFileDevice::ReadUser))
        mode |= S_IRUSR;
    if (permissions & (QFileDevice::WriteOwner | QFileDevice::WriteUser))
        mode |= S_IWUSR;
    if (permissions & (QFileDevice::ExeOwner | QFileDevice::ExeUser))
        mode |= S_IXUSR;
    if (permissions & QFileDevice::ReadGroup)
        mode |= S_IRGRP;
    if (permissions & QFileDevice::WriteGroup)
        mode |= S_IWGRP;
    if (permissions & QFileDevice::ExeGroup)
        mode |= S_IXGRP;
    if (permissions & QFileDevice::ReadOther)
        mode |= S_IROTH;
    if (permissions & QFileDevice::WriteOther)
        mode |= S_IWOTH;
    if (permissions & QFileDevice::ExeOther)
        mode |= S_IXOTH;
    return mode;
}

const char* const kLink = "a symbolic link";

const char* kind_of(mode_t mode)
{
    if (S_ISLNK(mode))
        return kLink;
    if (S_ISDIR(mode))
        return "a folder";
    if (S_ISFIFO(mode))
        return "a FIFO";
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return "a device";
    if (S_ISSOCK(mode))
        return "a socket";
    return "not a regular file";
}

// Opens path without following a link and without blocking on a FIFO; -1 with errno, or
// with *misplaced set when something other than a regular file stands there.
int open_regular(const QByteArray& path, int flags, mode_t mode, const char** misplaced)
{
    *misplaced = nullptr;
    const int fd = ::open(path.constData(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, mode);
    if (fd < 0) {
        const int error = errno;
        struct stat status;
        // ELOOP: a link (also on systems that say so only for links); a FIFO opened for
        // writing without a reader says ENXIO.
        if ((error == ELOOP || error == ENXIO || error == EISDIR || error == EMLINK) &&
            ::lstat(path.constData(), &status) == 0 && !S_ISREG(status.st_mode))
            *misplaced = kind_of(status.st_mode);
        errno = error;
        return -1;
    }
    struct stat status;
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        const int error = errno;
        *misplaced = kind_of(status.st_mode);
        ::close(fd);
        errno = error;
        return -1;
    }
    // Regular files never block; reads and writes go on as usual.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}
#endif

// Moves aside a symbolic link standing at path; false when one is there and stays.
bool clear_link(const QString& path, QString* reason)
{
    if (!QFileInfo(path).isSymLink())
        return true;
    const QString why = QStringLiteral("a symbolic link");
    if (move_misplaced_file_aside(path, why).isEmpty()) {
        set_reason(reason, QStringLiteral("%1 is %2").arg(path, why));
        return false;
    }
    return true;
}

} // namespace

bool write_whole(QFileDevice& device, const QByteArray& bytes, QString* reason)
{
    qint64 done = 0;
    while (done < bytes.size()) {
        const qint64 written = device.write(bytes.constData() + done, bytes.size() - done);
        if (written <= 0) {
            set_reason(reason, device.errorString());
            return false;
        }
        done += written;
    }
    // Buffered bytes reach the system only here; a full disk may say so only now.
    if (!device.flush()) {
        set_reason(reason, device.errorString());
        return false;
    }
#ifdef Q_OS_UNIX
    const int fd = device.handle();
    // Some file systems report a full disk only when the data goes out; EINVAL: no sync here.
    if (fd >= 0 && ::fsync(fd) != 0 && errno != EINVAL && errno != EROFS) {
        set_reason(reason, system_text(errno));
        return false;
    }
#endif
    return true;
}

bool save_file_from(
    const QString& path,
    const std::function<bool(const SavePieceWriter& write, QString* reason)>& produce,
    QString* reason, const SaveOptions& options, bool* opened)
{
    if (opened)
        *opened = false;
    // QSaveFile writes through a link to its target; a stored file's link goes aside instead.
    if (!options.followLink && !clear_link(path, reason))
        return false;
    QSaveFile file(path);
    file.setDirectWriteFallback(options.inPlaceFallback);
    // Unbuffered: a write that the disk takes only in part fails with the system's reason,
    // where a buffered flush would report an unknown error.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
        set_reason(reason, file.errorString());
        return false;
    }
    if (opened)
        *opened = true;
    if (!file.setPermissions(options.permissions)) {
        set_reason(reason, file.errorString());
        file.cancelWriting();
        return false;
    }
    QString pieceReason;
    const SavePieceWriter write = [&file, &pieceReason](const QByteArray& piece) {
        qint64 done = 0;
        while (done < piece.size()) {
            const qint64 written = file.write(piece.constData() + done, piece.size() - done);
            if (written <= 0) {
                pieceReason = file.errorString();
                return false;
            }
            done += written;
        }
        return true;
    };
    QString produceReason;
    if (!produce(write, &produceReason)) {
        set_reason(reason, !pieceReason.isEmpty() ? pieceReason
                           : !produceReason.isEmpty()
                               ? produceReason
                               : QStringLiteral("the content is incomplete"));
        file.cancelWriting();
        return false;
    }
    // QSaveFile::commit() does not notice a flush that fails while it closes the file: it
    // would rename an empty or short file over the old one. Everything is out and synced first.
    if (!write_whole(file, QByteArray(), reason)) {
        file.cancelWriting();
        return false;
    }
    if (!file.commit()) {
        set_reason(reason, file.errorString());
        return false;
    }
    return true;
}

bool save_file(const QString& path, const QByteArray& bytes, QString* reason,
               const SaveOptions& options, bool* opened)
{
    return save_file_from(
        path, [&bytes](const SavePieceWriter& write, QString*) { return write(bytes); }, reason,
        options, opened);
}

bool open_stored_file(QFile& file, const QString& path, QIODevice::OpenMode mode, QString* reason,
                      QFileDevice::Permissions permissions)
{
    set_reason(reason, QString());
    if (file.isOpen())
        file.close();
    const bool writing = mode & QIODevice::WriteOnly;
#ifdef Q_OS_UNIX
    const QByteArray encoded = QFile::encodeName(path);
    int flags = writing ? ((mode & QIODevice::ReadOnly) ? O_RDWR : O_WRONLY) | O_CREAT : O_RDONLY;
    if (writing && (mode & QIODevice::Truncate))
        flags |= O_TRUNC;
    if (mode & QIODevice::Append)
        flags |= O_APPEND;
    const char* misplaced = nullptr;
    int fd = open_regular(encoded, flags, mode_of(permissions), &misplaced);
    if (fd < 0 && misplaced) {
        // A link is moved aside; anything else that is no file stays and is not used.
        const QString why = QString::fromLatin1(misplaced);
        if (std::strcmp(misplaced, kLink) != 0 || move_misplaced_file_aside(path, why).isEmpty() ||
            !writing) {
            set_reason(reason, QStringLiteral("%1 is %2").arg(path, why));
            return false;
        }
        fd = open_regular(encoded, flags | O_EXCL, mode_of(permissions), &misplaced);
    }
    if (fd < 0) {
        if (errno != ENOENT || writing)
            set_reason(reason, misplaced
                                   ? QStringLiteral("%1 is %2").arg(path, QLatin1String(misplaced))
                                   : system_text(errno));
        return false;
    }
    if (writing && ::fchmod(fd, mode_of(permissions)) != 0) {
        set_reason(reason, system_text(errno));
        ::close(fd);
        return false;
    }
    // Truncation and creation are done; Qt only takes the descriptor over.
    if (!file.open(fd, mode & ~QIODevice::Truncate, QFileDevice::AutoCloseHandle)) {
        set_reason(reason, file.errorString());
        ::close(fd);
        return false;
    }
    return true;
#else
    if (!clear_link(path, reason))
        return false;
    if (!writing && !QFileInfo::exists(path))
        return false;
    if (QFileInfo::exists(path) && !QFileInfo(path).isFile()) {
        set_reason(reason, QStringLiteral("%1 is not a regular file").arg(path));
        return false;
    }
    file.setFileName(path);
    if (!file.open(mode)) {
        set_reason(reason, file.errorString());
        return false;
    }
    if (writing)
        file.setPermissions(permissions);
    return true;
#endif
}

QByteArray read_stored_file(const QString& path, bool* exists, bool moveAside)
{
    if (exists)
        *exists = false;
    QFile file;
#ifdef Q_OS_UNIX
    if (!moveAside) {
        const char* misplaced = nullptr;
        const int fd = open_regular(QFile::encodeName(path), O_RDONLY, 0, &misplaced);
        if (fd < 0)
            return QByteArray();
        if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
            ::close(fd);
            return QByteArray();
        }
    } else if (!open_stored_file(file, path, QIODevice::ReadOnly)) {
        return QByteArray();
    }
#else
    if (!moveAside && QFileInfo(path).isSymLink())
        return QByteArray();
    if (!open_stored_file(file, path, QIODevice::ReadOnly))
        return QByteArray();
#endif
    if (exists)
        *exists = true;
    return file.readAll();
}

bool restrict_stored_file(const QString& path, QFileDevice::Permissions permissions)
{
    QFile file;
    if (!open_stored_file(file, path, QIODevice::ReadOnly))
        return false;
#ifdef Q_OS_UNIX
    return ::fchmod(file.handle(), mode_of(permissions)) == 0;
#else
    return file.setPermissions(permissions);
#endif
}

namespace {

bool same_setting(const QVariant& wanted, const QVariant& stored)
{
    if (wanted.type() == QVariant::ByteArray || stored.type() == QVariant::ByteArray)
        return wanted.toByteArray() == stored.toByteArray();
    return wanted.toString() == stored.toString();
}

} // namespace

bool save_settings(QSettings& settings, QString* reason)
{
#if defined(Q_OS_UNIX) && !defined(Q_OS_DARWIN)
    const QString path = settings.fileName();
    // What the file must hold, taken before the write: afterwards the store reads back whatever
    // reached the file.
    QVariantMap wanted;
    for (const QString& key : settings.allKeys())
        wanted.insert(key, settings.value(key));
    const QByteArray file = QFile::encodeName(path);
    const QByteArray kept = QFile::encodeName(path + QStringLiteral(".previous"));
    ::unlink(kept.constData());
    const bool keeping = ::link(file.constData(), kept.constData()) == 0;
    settings.sync();
    // The store's status keeps its first error for ever, so the file itself is read back,
    // under a name of its own: the store shares what it read of a name among its objects.
    bool saved = false;
    const QString check = path + QStringLiteral(".check-%1").arg(::getpid());
    if (::link(file.constData(), QFile::encodeName(check).constData()) == 0) {
        {
            const QSettings written(check, QSettings::IniFormat);
            saved = written.status() == QSettings::NoError;
            for (auto it = wanted.cbegin(); saved && it != wanted.cend(); ++it)
                saved = same_setting(it.value(), written.value(it.key()));
        }
        QFile::remove(check);
    }
    if (!saved && keeping)
        ::rename(kept.constData(), file.constData());
    // Also when the rename did nothing: the kept name and the file were one file.
    ::unlink(kept.constData());
    if (!saved)
        set_reason(reason, QStringLiteral("the file could not be written"));
    return saved;
#else
    settings.sync();
    if (settings.status() == QSettings::NoError)
        return true;
    set_reason(reason, settings.status() == QSettings::AccessError
                           ? QStringLiteral("the file could not be written")
                           : QStringLiteral("the file does not read as settings"));
    return false;
#endif
}

} // namespace fwup
