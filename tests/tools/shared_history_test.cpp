// The window and detector-tool keep one history: an install that fails in the
// window is in "detector-tool report" with the update-server setting the
// window uses, and stays there across runs of the tool that make no attempt;
// an attempt detector-tool makes is in the window's report.
#include "fwup/history/history_file.h"
#include "ui/window_rig.h"

#include <QDir>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

struct ToolRun
{
    int exitCode = -1;
    QString out;
    QString err;
};

class SharedHistory : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(QDir().mkpath(data()));
        // The settings as the window keeps them.
        QSettings settings(dir.filePath("config/Quarrow/Quarrow Update Utility.conf"),
                           QSettings::IniFormat);
        settings.setValue("update_server", "https://mirror.example.net/fw/");
    }

    QString data() const { return dir.filePath("data"); }

    ToolRun tool(const QStringList& arguments)
    {
        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("XDG_CONFIG_HOME", dir.filePath("config"));
        env.insert("XDG_DATA_HOME", dir.filePath("xdg-data"));
        process.setProcessEnvironment(env);
        process.start(QStringLiteral(UU_DETECTOR_TOOL_PROGRAM),
                      arguments + QStringList{"--data-dir", data()});
        ToolRun run;
        if (!process.waitForFinished(30000))
            return run;
        run.exitCode = process.exitCode();
        run.out = QString::fromUtf8(process.readAllStandardOutput());
        run.err = QString::fromUtf8(process.readAllStandardError());
        return run;
    }

    QTemporaryDir dir;
};

TEST_F(SharedHistory, AFailedInstallInTheWindowIsInDetectorToolsReport)
{
    uitest::WindowRig rig;
    rig.build();
    rig.window->setHistoryFolder(data());
    rig.machine->initiateUpdateProcess();
    rig.components.remote->setOffer({1, 1, 0}, {}, 3500000);
    rig.components.parser->images = {fake::firmware(fwup::ZENTHRAPRO, 2, {1, 1, 0})};
    rig.machine->poll();
    rig.components.remote->finishSearch();
    ASSERT_TRUE(rig.machine->selectLatestFirmwareToUpgrade());
    rig.components.remote->lastDownloader->complete(true);
    rig.machine->poll();
    ASSERT_EQ(rig.state(), uitest::State::INSTALLING_FIRMWARE);
    rig.components.updater->cause =
        fwup::FailureCause::make(fwup::FailureCause::DISCONNECTED, QString());
    rig.components.updater->complete(false);
    ASSERT_EQ(rig.state(), uitest::State::FAILED);

    ToolRun report = tool({"report"});
    ASSERT_EQ(report.exitCode, 0) << report.err.toStdString();
    for (const char* expected :
         {"install 1.1.0 on loc-1: ZENTHRA PRO", "  Program: update-utility", "INSTALLING_FIRMWARE",
          "Outcome: failed (Error while updating)",
          "Cause: disconnected: the detector was disconnected",
          "Setting: https://mirror.example.net/fw/", "loc-1: ZENTHRA PRO, hardware version 2"})
        EXPECT_TRUE(report.out.contains(QLatin1String(expected))) << expected << "\n"
                                                                  << report.out.toStdString();

    // Runs of the tool that make no attempt keep it; one that does shows in
    // the window's report next to the window's own.
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(tool({"identify"}).exitCode, 1);
    EXPECT_EQ(tool({"install", dir.filePath("missing.qxb")}).exitCode, 1);
    report = tool({"report"});
    EXPECT_TRUE(report.out.contains("Outcome: failed (Error while updating)"))
        << report.out.toStdString();
    const QString windowReport = rig.window->supportReportText();
    EXPECT_TRUE(windowReport.contains("Outcome: failed (Error while updating)"));
    EXPECT_TRUE(windowReport.contains("  Program: detector-tool")) << windowReport.toStdString();
    EXPECT_TRUE(windowReport.contains("missing.qxb: no such file")) << windowReport.toStdString();
    EXPECT_EQ(fwup::HistoryFile::load(data()).attempts.size(), 2);
}

} // namespace
