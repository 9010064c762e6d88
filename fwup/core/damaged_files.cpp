/*
 * Renames files that must not be used out of the way, to a time-stamped name beside the original,
 * so that their content survives. Both public functions share one rename step and differ only in
 * what they log; an empty answer tells the caller that the file is still in place.
 */
#include "fwup/core/damaged_files.h"

#include <QDateTime>
#include <QDebug>
#include <QFile>
#include <QFileInfo>

#ifdef Q_OS_UNIX
#include <cstdio>
#endif

namespace fwup {

namespace {

QString move_aside(const QString& path)
{
    const QString stamp =
        QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'"));
    // The stamp counts whole seconds, so two moves of the same path within one second meet on one
    // name, and the second gets "-2".
    const QString base = path + QStringLiteral(".damaged-") + stamp;
    QString target = base;
    // exists() follows links and answers false for one whose target is gone, hence the extra link
    // test. The search matters on Unix, where std::rename replaces an existing target without
    // asking.
    for (int n = 2; QFileInfo::exists(target) || QFileInfo(target).isSymLink(); ++n)
        target = base + QLatin1Char('-') + QString::number(n);
#ifdef Q_OS_UNIX
    // The name itself, also a link whose target is gone (QFile::rename would ask the target).
    if (std::rename(QFile::encodeName(path).constData(), QFile::encodeName(target).constData()) !=
        0)
        return QString();
#else
    // QFile::rename never replaces an existing file.
    if (!QFile::rename(path, target))
        return QString();
#endif
    return target;
}

} // namespace

QString move_damaged_file_aside(const QString& path)
{
    const QString target = move_aside(path);
    if (target.isEmpty()) {
        qWarning() << "Failed to move the damaged file" << path << "aside";
        return QString();
    }
    qWarning() << "Moved the damaged file" << path << "aside to" << target;
    return target;
}

QString move_misplaced_file_aside(const QString& path, const QString& why)
{
    const QString target = move_aside(path);
    if (target.isEmpty()) {
        qWarning().noquote() << QStringLiteral(
                                    "Failed to move \"%1\" aside; it is %2 and is not used")
                                    .arg(path, why);
        return QString();
    }
    // All three values go into a single arg() call, so a percent sign in a path is not taken for a
    // placeholder.
    qWarning().noquote() << QStringLiteral(
                                "Moved \"%1\" aside to \"%2\": it is %3, not a file of the program")
                                .arg(path, target, why);
    return target;
}

} // namespace fwup
