// Every manual page in docs/man renders without a warning from man and names the project's
// version: the installed pages and update-server's, which is read from the source tree (the
// stand-in server and publisher are not packaged).
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>

#include <gtest/gtest.h>

namespace {

TEST(ManPages, RenderWithoutWarningsAndNameTheVersion)
{
    const QDir pages(QStringLiteral(UU_MAN_PAGE_DIR));
    const QStringList names = pages.entryList({QStringLiteral("*.1")}, QDir::Files);
    ASSERT_TRUE(names.contains(QStringLiteral("update-server.1")));
    const bool haveMan = !QStandardPaths::findExecutable(QStringLiteral("man")).isEmpty();
    for (const QString& name : names) {
        SCOPED_TRACE(name.toStdString());
        QFile file(pages.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_TRUE(file.readLine().contains("\"update-utility " UU_PROJECT_VERSION "\""));
        if (!haveMan)
            continue;
        // As lintian checks installed pages.
        QProcess man;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
        environment.insert(QStringLiteral("MANROFFSEQ"), QString());
        environment.insert(QStringLiteral("MANWIDTH"), QStringLiteral("80"));
        man.setProcessEnvironment(environment);
        man.start(QStringLiteral("man"),
                  {QStringLiteral("--warnings"), QStringLiteral("-E"), QStringLiteral("UTF-8"),
                   QStringLiteral("-l"), QStringLiteral("-Tutf8"), QStringLiteral("-Z"),
                   file.fileName()});
        ASSERT_TRUE(man.waitForFinished(30000));
        EXPECT_EQ(man.exitCode(), 0);
        EXPECT_EQ(man.readAllStandardError().toStdString(), std::string());
    }
}

} // namespace
