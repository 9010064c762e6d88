// Only regular files are taken as firmware: a FIFO would block whoever opens
// it, a device may never end, a folder is no file.
#include "fwup/core/firmware_file.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

TEST(FirmwareFile, OnlyRegularFilesAreTaken)
{
    QTemporaryDir dir;
    const QString regular = dir.filePath(QStringLiteral("firmware.qxb"));
    const QString link = dir.filePath(QStringLiteral("link.qxb"));
    const QString fifo = dir.filePath(QStringLiteral("fifo.qxb"));
    {
        QFile file(regular);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("QXBF");
    }
    ASSERT_TRUE(QFile::link(regular, link));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);

    const struct
    {
        QString path;
        QString refusal; // empty: taken
    } cases[] = {
        {regular, QString()},
        {link, QString()},
        {fifo, fifo + QStringLiteral(": is a FIFO, not a firmware file")},
        {dir.path(), dir.path() + QStringLiteral(": is a folder, not a firmware file")},
        {QStringLiteral("/dev/null"),
         QStringLiteral("/dev/null: is a device, not a firmware file")},
        {dir.filePath(QStringLiteral("none.qxb")),
         dir.filePath(QStringLiteral("none.qxb")) + QStringLiteral(": no such file")},
        {regular + QStringLiteral("/below"), regular + QStringLiteral("/below: no such file")},
        {QString(), QStringLiteral("no firmware file given")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(fwup::firmware_file_refusal(c.path), c.refusal) << qPrintable(c.path);
}

} // namespace
