#include "fwup/core/damaged_files.h"

#include <QDateTime>
#include <QDebug>
#include <QFile>
#include <QFileInfo>

namespace fwup {

QString move_damaged_file_aside(const QString& path)
{
    const QString stamp =
        QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'"));
    const QString base = path + QStringLiteral(".damaged-") + stamp;
    QString target = base;
    for (int n = 2; QFileInfo::exists(target) || QFileInfo(target).isSymLink(); ++n)
        target = base + QLatin1Char('-') + QString::number(n);
    // QFile::rename never replaces an existing file.
    if (!QFile::rename(path, target)) {
        qWarning() << "Failed to move the damaged file" << path << "aside";
        return QString();
    }
    qWarning() << "Moved the damaged file" << path << "aside to" << target;
    return target;
}

} // namespace fwup
