// Only regular files are taken as firmware: a FIFO would block whoever opens
// it, a device may never end, a folder is no file.
#include "fwup/core/firmware_file.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <utility>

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
    for (const auto& c : cases) {
        EXPECT_EQ(fwup::firmware_file_refusal(c.path), c.refusal) << qPrintable(c.path);
        // Opening gives the same answer, never waits on the FIFO, and opens only what it takes.
        QFile opened;
        EXPECT_EQ(fwup::open_firmware_file(c.path, opened), c.refusal) << qPrintable(c.path);
        EXPECT_EQ(opened.isOpen(), c.refusal.isEmpty()) << qPrintable(c.path);
        if (opened.isOpen()) {
            EXPECT_EQ(opened.readAll(), QByteArray("QXBF"));
        }
    }
}

// The file read is the file checked: what is put in the path's place afterwards (here another
// file, as a FIFO or a device could be) is not what the open file reads.
TEST(FirmwareFile, TheOpenedFileIsTheOneChecked)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("firmware.qxb"));
    const QString other = dir.filePath(QStringLiteral("other"));
    for (const auto& [name, content] : {std::pair<QString, QByteArray>{path, "checked"},
                                        std::pair<QString, QByteArray>{other, "swapped in"}}) {
        QFile file(name);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
    }
    QFile opened;
    ASSERT_EQ(fwup::open_firmware_file(path, opened), QString());
    ASSERT_EQ(::rename(QFile::encodeName(other).constData(), QFile::encodeName(path).constData()),
              0);
    EXPECT_EQ(opened.readAll(), QByteArray("checked"));
}

} // namespace
