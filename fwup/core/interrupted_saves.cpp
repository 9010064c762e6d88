/*
 * Goes through the files of one folder, hidden and system ones included, and deletes those named
 * like the temporary file of a save.
 */
#include "fwup/core/interrupted_saves.h"

#include <QDebug>
#include <QFile>
#include <QRegularExpression>
#include <QStringList>

namespace fwup {

int remove_interrupted_saves(const QDir& folder, const QString& finalNamePattern)
{
    // The group holds alternatives in the caller's pattern together; with a\.txt, a.txt.Xy12Zz
    // matches while a.txt itself does not.
    const QRegularExpression leftover(QRegularExpression::anchoredPattern(
        QStringLiteral("(?:%1)\\.[A-Za-z0-9]{6}").arg(finalNamePattern)));
    int removed = 0;
    for (const QString& name : folder.entryList(QDir::Files | QDir::Hidden | QDir::System)) {
        if (!leftover.match(name).hasMatch())
            continue;
        if (QFile::remove(folder.filePath(name))) {
            qDebug() << "Removed the leftover of an interrupted save" << folder.filePath(name);
            ++removed;
        }
    }
    return removed;
}

} // namespace fwup
