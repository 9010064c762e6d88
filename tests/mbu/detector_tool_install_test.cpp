// detector-tool install as a user runs it: the program with the hidapi shim
// preloaded, a container made by qxbtool holding images of both models, and
// the virtual detector.
#include "tools/virtual-detector/testing/virtual_detector_fixture.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using vdet::VirtualDetectorFixture;

namespace {

QString build_path(const QString& relative)
{
    return QDir(QString::fromLocal8Bit(qgetenv("UU_BUILD_DIR"))).filePath(relative);
}

struct Result
{
    int exitCode = -1;
    QString out;
    QString err;
};

class DetectorToolInstallTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_FALSE(qgetenv("UU_BUILD_DIR").isEmpty());
        // Block 0: Max 2.2.0, block 1: Max 2.3.1, block 2: Pro 2.4.0, all for
        // hardware version 1. The Pro block after the Max ones must not be
        // taken for a Max image.
        QProcess qxbtool;
        qxbtool.start(build_path("tools/qxbtool/qxbtool"),
                      {"make", "--family", VirtualDetectorFixture::defaultFamilyFile(), "--model",
                       "max", "--key-set", "second", "--firmware-version", "2.2.0", "--hw-mask",
                       "0x2", "--test-image", "5000", "--block",
                       "model=max,key-set=second,version=2.3.1,hw-mask=0x2,test-image=7000",
                       "--block",
                       "model=pro,key-set=second,version=2.4.0,hw-mask=0x2,test-image=900", "-o",
                       container()});
        ASSERT_TRUE(qxbtool.waitForFinished(30000));
        ASSERT_EQ(qxbtool.exitCode(), 0) << qxbtool.readAllStandardError().toStdString();
        ASSERT_TRUE(vd.start(QJsonObject{
            {"detectors", QJsonArray{QJsonObject{
                              {"id", "d1"}, {"model", "max"}, {"softwareVersion", "2.1.0"}}}}}))
            << vd.errorText().toStdString();
    }

    QString container() const { return dir.filePath("firmware.qxb"); }

    Result install(const QStringList& extra)
    {
        QProcess tool;
        tool.setProcessEnvironment(vd.preloadEnvironment());
        tool.start(build_path("tools/detector-tool/detector-tool"),
                   QStringList{"install", container(), "--data-dir", dir.filePath("data")} + extra);
        Result result;
        if (!tool.waitForFinished(60000))
            return result;
        result.exitCode = tool.exitCode();
        result.out = QString::fromLocal8Bit(tool.readAllStandardOutput());
        result.err = QString::fromLocal8Bit(tool.readAllStandardError());
        return result;
    }

    QString reportedVersion() { return vd.state("d1").value("softwareVersion").toString(); }

    QTemporaryDir dir;
    VirtualDetectorFixture vd;
};

TEST_F(DetectorToolInstallTest, InstallsNewestImageForTheModelWithPercentLines)
{
    const Result r = install({});
    ASSERT_EQ(r.exitCode, 0) << r.out.toStdString() << r.err.toStdString();
    EXPECT_TRUE(r.out.contains("Installing ZENTHRA MAX 2.3.1 from block 1")) << r.out.toStdString();
    EXPECT_TRUE(r.out.contains("block 2: ZENTHRA PRO 2.4.0 for hardware version 1"));
    // Standard output is a pipe: one line per percentage, no bar.
    EXPECT_TRUE(r.out.contains("\n14%\n")) << r.out.toStdString();
    EXPECT_FALSE(r.out.contains('\r'));
    EXPECT_TRUE(r.out.contains("Installed 2.3.1; the detector reports 2.3.1"));
    EXPECT_EQ(reportedVersion(), "2.3.1");
}

TEST_F(DetectorToolInstallTest, IndexChoosesTheBlock)
{
    Result r = install({"--index", "0"});
    ASSERT_EQ(r.exitCode, 0) << r.out.toStdString() << r.err.toStdString();
    EXPECT_EQ(reportedVersion(), "2.2.0");

    // A block of the other model is refused before anything is written.
    vd.mark();
    r = install({"--index", "2"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.err.contains("block 2 holds no image for this detector's model"));
    for (const auto& e : vd.traceSinceMark())
        EXPECT_NE(e.command, "FilePutLpdCommand");
    EXPECT_EQ(reportedVersion(), "2.2.0");
}

TEST_F(DetectorToolInstallTest, FailedInstallExitsNonZero)
{
    ASSERT_TRUE(vd.configure("d1", QJsonObject{{"versionAfterInstall", "2.0.0"}}));
    const Result r = install({});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.err.contains("installation failed")) << r.err.toStdString();
}

} // namespace
