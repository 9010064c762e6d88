// The whole application in this process, offscreen: the real start-up over
// private XDG folders, the Zenthra registration, the real main window, the
// virtual detector through the hidapi shim linked into this test, and the
// stand-in update server. Each test clicks through the window as a user does.
#include "app_environment.h"

#include "fwup/catalog/filesystem_firmware_catalog.h"
#include "fwup/core/registries.h"
#include "fwup/server/update_server_locator.h"
#include "fwup/ui/main_window.h"
#include "fwup/update/firmware_update_state_machine.h"
#include "keys/family_file.h"
#include "tools/qxbtool/commands.h"
#include "tools/update-server/testing/update_server_fixture.h"
#include "tools/virtual-detector/testing/virtual_detector_fixture.h"

#include <QApplication>
#include <QComboBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QLabel>
#include <QMimeData>
#include <QPushButton>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTextStream>

#include <gtest/gtest.h>

#include <memory>

using apptest::InProcessEnvironment;
using State = fwup::FirmwareUpdateStateMachine::State;

namespace {

// Identity given to each detector these tests make; pro_detector() puts it in the description of
// the virtual device.
const QString kSerial = QStringLiteral("00112233445566778899aabbccddeeff");
// Identification alone takes a little over two seconds (the detector's
// initialisation wait); an install runs two more after its resets.
constexpr int kFlowTimeoutMs = 90000;

// Indexes into the main window's stackedWidget, so the values must follow the order of its pages.
// The enum is unscoped so that it compares directly with the int from currentIndex(). A bare
// FAILED is the page here, while State::FAILED is the state of the machine.
enum Page
{
    CONNECT = 0,
    IDENTIFIED = 2,
    UP_TO_DATE = 3,
    UPDATE_AVAILABLE = 4,
    DOWNLOAD_AVAILABLE = 5,
    RESTORE = 6,
    DOWNLOADING = 7,
    PREPARING = 8,
    INSTALLING = 9,
    COMPLETE = 10,
    FAILED = 11,
};

// Describes one Pro detector; knobs adds special behaviour such as a refused login. The identity
// is inserted last, so a knob named "id" or "model" would be overwritten. The id "d1" is the
// handle the tests later pass to vd.state() and vd.replug().
QJsonObject pro_detector(QJsonObject knobs = {})
{
    knobs.insert("id", "d1");
    knobs.insert("model", "pro");
    knobs.insert("softwareVersion", "2.1.12");
    knobs.insert("serial", kSerial);
    return knobs;
}

// The support report must not hold any secret of the family file, in any
// form a program could print it.
void expect_no_secret(const QString& report)
{
    const auto family = zenthra_family::load_family_file(
        vdet::VirtualDetectorFixture::defaultFamilyFile(), nullptr);
    // A fatal assertion leaves just this helper: the calling test goes on, but is already marked
    // as failed.
    ASSERT_TRUE(family);
    QStringList secrets;
    auto addBytes = [&secrets](const QByteArray& bytes) {
        // Three spellings of the same bytes. For example 0x0A 0xFF gives "0aff", "0a ff" and
        // "Cv8=".
        secrets << QString::fromLatin1(bytes.toHex()) << QString::fromLatin1(bytes.toHex(' '))
                << QString::fromLatin1(bytes.toBase64());
    };
    for (const auto& [productId, credential] : family->loginCredentials)
        addBytes(QByteArray(reinterpret_cast<const char*>(credential.data()),
                            static_cast<int>(credential.size())));
    for (const auto& [keyId, key] : family->firmwareKeys)
        addBytes(
            QByteArray(reinterpret_cast<const char*>(key.data()), static_cast<int>(key.size())));
    // These fields are text already, so they are looked for as they stand rather than encoded like
    // the keys.
    for (const auto* responder :
         {&family->tarselControlBox, &family->brlControlBox, &family->brlPod})
        secrets << QString::fromStdString(responder->label)
                << QString::fromStdString(responder->keyIdentifier);
    // Ignoring case also finds hex printed in capitals. The failure message leaves out the secret
    // itself, so a failing run does not print it.
    for (const QString& secret : secrets)
        EXPECT_FALSE(report.contains(secret, Qt::CaseInsensitive)) << "a secret in the report";
}

// A container with a Pro test image of one version, made like a release.
QByteArray make_container(const QString& path, const QString& version, int imageSize)
{
    QString outText, errText;
    QTextStream out(&outText), err(&errText);
    // Runs the tool inside this process; the list is laid out like argv, with the program name
    // first. The key set matters: the registered parsers accept containers of the second set and
    // find nothing in those of the first. With version 2.2.0 and size 20000 the block reads
    // "model=pro,key-set=second,version=2.2.0,hw-mask=0x2,test-image=20000".
    const int code = qxbtool::run_command(
        {QStringLiteral("qxbtool"), QStringLiteral("make"), QStringLiteral("--family"),
         zenthra_family::default_family_file_path(), QStringLiteral("--block"),
         QStringLiteral("model=pro,key-set=second,version=%1,hw-mask=0x2,test-image=%2")
             .arg(version)
             .arg(imageSize),
         QStringLiteral("-o"), path},
        out, err);
    // EXPECT rather than ASSERT, because a function that returns a value cannot use the fatal
    // form. If no file can be read back the result is empty, which the callers assert against.
    EXPECT_EQ(code, 0) << errText.toStdString();
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// One recorded stateChanged signal together with the page on show at that moment. Lists of these
// let a test check the whole sequence, including states too short for a polling wait to notice.
struct Step
{
    State state;
    int page;
};

// One installProgress signal with what the install page showed when it arrived. The label has to
// be copied at once, since the next report replaces its text.
struct InstallReport
{
    bool determinate;
    int percent;
    QString label;
    bool barShown;
};

// SetUp() prepares the server and the stored settings, then the test body calls start(), which
// brings up the detectors and the application. Settings must be in place before start(), because
// the shell reads them as it comes up. From then on each state change and progress report is
// collected in steps and installReports.
class EndToEndTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Without the shim linked in, the tests would not be talking to the virtual detector. A
        // fatal failure in SetUp() makes gtest skip the test body, while TearDown() still runs.
        ASSERT_TRUE(vdet::VirtualDetectorFixture::shimActiveInProcess());
        // Version 2.2.0 is newer than the 2.1.12 that pro_detector() reports, so the server has an
        // update to offer. The size of 20000 bytes gives the install enough chunks for its
        // progress to be followed.
        const QByteArray offered =
            make_container(dir.filePath(QStringLiteral("offered.qxb")), "2.2.0", 20000);
        ASSERT_FALSE(offered.isEmpty());
        ASSERT_TRUE(server.start({{QStringLiteral("ZENTHRA PRO"), QStringLiteral("2.2.0"),
                                   QStringLiteral("0.0.0"), offered}}))
            << server.errorText().toStdString();
        env.presetSetting(QStringLiteral("update_server"), server.url().toString());
        // The tests compare English texts, so the language must not depend on the system's list.
        env.presetSetting(QStringLiteral("language"), QStringLiteral("en"));
    }

    // The shell has to go before the other members. The lambdas connected in start() write to
    // steps and installReports, which are declared after shell and would otherwise be destroyed
    // first. Resetting is also harmless when start() was never reached and the pointer is still
    // null.
    void TearDown() override { shell.reset(); }

    // Starts the virtual detectors, then the application as main() does.
    void start(const QJsonArray& detectors)
    {
        vdet::VirtualDetectorFixture::Options options;
        options.timeScale = 0.1; // the detector's own delays (reset effect, replug)
        ASSERT_TRUE(vd.start(QJsonObject{{"detectors", detectors}}, options))
            << vd.errorText().toStdString();
        // Made after the detectors, so that its first search can already find them. Signals sent
        // while the constructor runs are not recorded, since the connections below do not exist
        // yet.
        shell = std::make_unique<fwup::ApplicationShell>(apptest::test_application());
        // Qt calls direct connections in the order they were made. Slots connected while the shell
        // was built have therefore run already, and page() gives the page chosen for the new
        // state, not the one before it.
        QObject::connect(&machine(), &fwup::FirmwareUpdateStateMachine::stateChanged,
                         [this](State state) {
                             steps.append({state, page()});
                         });
        QObject::connect(&machine(), &fwup::FirmwareUpdateStateMachine::installProgress,
                         [this](bool determinate, int percent) {
                             // isHidden() tells whether the container itself was hidden, which
                             // does not depend on the window being exposed on a screen.
                             installReports.append(
                                 {determinate, percent, label("installPageProgressLabel")->text(),
                                  !find<QWidget>("installPageProgressContainer")->isHidden()});
                         });
    }

    fwup::FirmwareUpdateStateMachine& machine() { return shell->stateMachine(); }
    fwup::MainWindow& window() { return shell->window(); }
    // Looks up a widget by its object name at any depth below the window. The type must match too:
    // asking for a QPushButton where the name belongs to a QLabel gives null and a failed
    // expectation that prints the name.
    template <typename T> T* find(const char* name)
    {
        T* widget = window().findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(widget, nullptr) << name;
        return widget;
    }
    QLabel* label(const char* name) { return find<QLabel>(name); }

    // The registered update-server locators (and the downloaders they make) give up after this
    // long without data, instead of the production 30 s.
    static void shortenServerTimeouts(int milliseconds)
    {
        // Call this after start(), because the registry is filled while the shell starts up. It
        // must also come before the request it is meant to cut short.
        for (const auto& component : fwup::global_remote_firmware_locator_registry()) {
            auto* locator = dynamic_cast<fwup::ZorbUpdateServerFirmwareLocator*>(component.get());
            ASSERT_NE(locator, nullptr);
            locator->setTransferTimeout(milliseconds);
        }
    }
    int page() { return find<QStackedWidget>("stackedWidget")->currentIndex(); }

    bool waitForState(State state, int timeoutMs = kFlowTimeoutMs)
    {
        // qWaitFor() runs the event loop while it polls, and this is what lets the application
        // make progress. It returns at once if the state already holds, and it can miss a state
        // passed through between two polls; use steps to check for those.
        return QTest::qWaitFor([&] { return machine().state() == state; }, timeoutMs);
    }
    // Waits for the end of an update: SUCCEEDED or FAILED.
    State waitForOutcome()
    {
        // An outcome left from an earlier attempt would end this wait immediately, so the machine
        // must have left SUCCEEDED or FAILED before the call.
        const bool ended = QTest::qWaitFor(
            [&] {
                return machine().state() == State::SUCCEEDED || machine().state() == State::FAILED;
            },
            kFlowTimeoutMs);
        EXPECT_TRUE(ended) << "still in state " << int(machine().state());
        return machine().state();
    }

    // Sends a press without a release: these buttons are QLabels and the window acts on the press
    // alone. A QPushButton reports its click on release, so click() below sends both.
    void press(const char* labelButton) { QTest::mousePress(label(labelButton), Qt::LeftButton); }
    void click(const char* button) { QTest::mouseClick(find<QPushButton>(button), Qt::LeftButton); }

    // Callers save steps.size() just before an action and pass it here afterwards. If nothing has
    // been recorded since, the result is empty.
    QList<Step> stepsSince(int index) const { return steps.mid(index); }
    // The versions the restore page offers, in list order.
    QStringList restoreOffers()
    {
        auto* combo = find<QComboBox>("restorePageComboBox");
        QStringList offered;
        for (int i = 0; i < combo->count(); ++i)
            offered << combo->itemText(i);
        return offered;
    }

    // Requests for firmware data, found by a part of their text. An empty list shows that nothing
    // was downloaded.
    QStringList detcodeRequests() { return server.requests().filter(QStringLiteral("/detcode")); }

    QStringList catalogued()
    {
        QStringList versions;
        for (const auto& info : shell->catalog().firmwareForDetector(fwup::ZENTHRAPRO, 1))
            versions << info.detectorVersion.toString();
        // Sorted as text, not by version number: "2.10.0" would come before "2.2.0".
        versions.sort();
        return versions;
    }

    // Members are built from the top down and destroyed from the bottom up. The environment comes
    // first so that its private folders exist before, and outlast, the server, the detectors and
    // the shell.
    InProcessEnvironment env;
    QTemporaryDir dir;
    uu_testing::UpdateServerFixture server;
    vdet::VirtualDetectorFixture vd;
    std::unique_ptr<fwup::ApplicationShell> shell;
    QList<Step> steps;
    QList<InstallReport> installReports;
};

// Needed by EXPECT_EQ, also for whole lists, since QList compares element by element.
bool operator==(const Step& a, const Step& b)
{
    return a.state == b.state && a.page == b.page;
}
// Makes gtest print a failed comparison as readable states and pages instead of raw bytes.
std::ostream& operator<<(std::ostream& out, const Step& step)
{
    return out << "{state " << int(step.state) << ", page " << step.page << "}";
}

TEST_F(EndToEndTest, DetectorPluggedInIsUpdatedFromTheServer)
{
    start({});
    ASSERT_TRUE(waitForState(State::SEARCHING_FOR_DETECTOR, 5000));
    QTest::qWait(300); // a few polls with nothing connected
    EXPECT_EQ(page(), CONNECT);
    EXPECT_EQ(label("labelConnectADetectorToCheckForUpdates")->text(),
              QStringLiteral("Connect a detector to check for updates"));

    ASSERT_TRUE(vd.plug(pro_detector()));
    ASSERT_TRUE(waitForState(State::AWAIT_FIRMWARE_SELECTION));
    // Guards the index in the next check. The last step is AWAIT_FIRMWARE_SELECTION itself, so
    // size() - 2 is the state just before it.
    ASSERT_GE(steps.size(), 2);
    EXPECT_EQ(steps[steps.size() - 2], (Step{State::SEARCHING_FOR_UPDATES, IDENTIFIED}));
    // The window has already moved to another page, but the label keeps its text and can still be
    // read.
    EXPECT_EQ(label("labelDetectorIdentifiedCheckingForUpdates")->text(),
              fwup::detector_display_name(fwup::ZENTHRAPRO) +
                  QStringLiteral(" identified.\n\nChecking for updates..."));
    EXPECT_EQ(page(), DOWNLOAD_AVAILABLE);
    EXPECT_EQ(label("dlAvailPageNewVersionLabel")->text(),
              QStringLiteral("New software version: 2.2.0"));
    EXPECT_EQ(label("dlAvailPageCurrentVersionLabel")->text(),
              QStringLiteral("Current software version: 2.1.12"));
    EXPECT_TRUE(label("dlAvailPageDlAndInstallButtonLabel")
                    ->text()
                    .startsWith(QStringLiteral("<b>DOWNLOAD AND INSTALL</b> (")));

    const int clicked = steps.size();
    press("dlAvailPageDlAndInstallButtonLabel");
    ASSERT_EQ(waitForOutcome(), State::SUCCEEDED);

    // The list must match exactly: an extra state, a repeated one or a different page fails the
    // test.
    EXPECT_EQ(stepsSince(clicked), (QList<Step>{{State::DOWNLOADING_FIRMWARE, DOWNLOADING},
                                                {State::EXTRACTING_FIRMWARE, PREPARING},
                                                {State::INSTALLING_FIRMWARE, INSTALLING},
                                                {State::SUCCEEDED, COMPLETE}}));
    EXPECT_EQ(label("labelInstallationComplete")->text(),
              QStringLiteral("Installation complete.\n\nYour detector can now be disconnected."));

    // Progress was shown while the image was written, in order.
    int shown = 0, last = -1;
    for (const InstallReport& report : installReports) {
        if (!report.determinate)
            continue;
        ++shown;
        EXPECT_TRUE(report.barShown);
        EXPECT_EQ(report.label, QStringLiteral("Installation progress (%1%)").arg(report.percent));
        // Equal values are allowed, a step back is not. Because last starts at -1, a first report
        // of 0 percent passes.
        EXPECT_GE(report.percent, last);
        last = report.percent;
    }
    // 20000 bytes make 19 full chunks of 1024 and a last one of 544. Asking for 10 reports leaves
    // room for fewer reports than chunks.
    EXPECT_GE(shown, 10) << "20 chunks of 1024 bytes";

    const QJsonObject detector = vd.state("d1");
    EXPECT_EQ(detector.value("softwareVersion").toString(), QStringLiteral("2.2.0"));
    EXPECT_EQ(detector.value("mode").toString(), QStringLiteral("application"));
    EXPECT_FALSE(detcodeRequests().isEmpty());
    // The download is filed in the catalog beside the supplied firmware.
    EXPECT_TRUE(catalogued().contains(QStringLiteral("2.2.0")));
}

// Counts mouse events anywhere in the application while it lives.
struct MouseWatch : QObject
{
    // A filter on the application object sees the events of all objects in its thread. One
    // physical click may be counted several times, once per receiver, so the total is meaningful
    // just as zero or not zero.
    MouseWatch() { qApp->installEventFilter(this); }
    bool eventFilter(QObject*, QEvent* event) override
    {
        const QEvent::Type type = event->type();
        if (type == QEvent::MouseButtonPress || type == QEvent::MouseButtonRelease ||
            type == QEvent::MouseButtonDblClick)
            ++events;
        // Returning false lets the event go on to its receiver.
        return false;
    }
    int events = 0;
};

TEST_F(EndToEndTest, KeyboardAloneUpdatesTheDetector)
{
    MouseWatch mouse;
    start({pro_detector()});
    ASSERT_TRUE(waitForState(State::AWAIT_FIRMWARE_SELECTION));
    // Without an active window focusWindow() may be null, and the keys below would have no target.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window()));
    EXPECT_EQ(label("labelUpdatesAvailableForDetector_2")->text(),
              QStringLiteral("Updates are available for your detector."));
    // A key as the platform delivers it, to the window that has the focus.
    const auto key = [](Qt::Key k) {
        // Sent to the window rather than to a chosen widget, so Qt's own focus handling decides
        // who receives the key. That is what this test is about.
        QTest::keyPress(QGuiApplication::focusWindow(), k);
        QTest::keyRelease(QGuiApplication::focusWindow(), k);
    };

    key(Qt::Key_Tab);
    // A single Tab must reach the button; a widget placed before it in the tab order would break
    // this check.
    ASSERT_EQ(QApplication::focusWidget(), label("dlAvailPageDlAndInstallButtonLabel"));
    key(Qt::Key_Space);
    ASSERT_EQ(waitForOutcome(), State::SUCCEEDED);
    EXPECT_EQ(page(), COMPLETE);
    EXPECT_EQ(QApplication::focusWidget(), label("labelInstallationComplete"));
    EXPECT_EQ(vd.state("d1").value("softwareVersion").toString(), QStringLiteral("2.2.0"));
    EXPECT_EQ(mouse.events, 0);
}

TEST_F(EndToEndTest, ServerThatNeverAnswersTheQueryLeavesTheCataloguedFirmwareOffered)
{
    // Set before the start, because the query follows identification without any action by the
    // user.
    ASSERT_TRUE(server.addFault(QStringLiteral("stall@/update")));
    start({pro_detector()});
    shortenServerTimeouts(2000);
    // The catalog holds the installed and an older version: the detector is up to date, and
    // More options offers the older one.
    ASSERT_TRUE(waitForState(State::AWAIT_FIRMWARE_SELECTION));
    ASSERT_GE(steps.size(), 2);
    EXPECT_EQ(steps[steps.size() - 2], (Step{State::SEARCHING_FOR_UPDATES, IDENTIFIED}));
    EXPECT_EQ(page(), UP_TO_DATE);
    // One request: a query that timed out is not sent again.
    EXPECT_EQ(server.requests().filter(QStringLiteral("/update")).size(), 1);

    press("moreOptionsButtonLabel");
    ASSERT_EQ(page(), RESTORE);
    // Version 2.2.0 is missing because the server never told of it, and 2.1.12 because it is
    // installed.
    EXPECT_EQ(restoreOffers(), QStringList({"2.0.4"}));
}

TEST_F(EndToEndTest, SegmentThatNeverArrivesEndsTheUpdateAsFailed)
{
    start({pro_detector()});
    shortenServerTimeouts(2000);
    ASSERT_TRUE(waitForState(State::AWAIT_FIRMWARE_SELECTION));
    ASSERT_EQ(page(), DOWNLOAD_AVAILABLE);
    // Added once the update is on offer, so the search itself has run against a server that
    // answers.
    ASSERT_TRUE(server.addFault(QStringLiteral("stall@/detcode")));
    QSignalSpy entered(&machine(), &fwup::FirmwareUpdateStateMachine::stateEntered);

    const int clicked = steps.size();
    press("dlAvailPageDlAndInstallButtonLabel");
    ASSERT_EQ(waitForOutcome(), State::FAILED);
    // There is no EXTRACTING_FIRMWARE step: a failed download ends the update before the image is
    // touched.
    EXPECT_EQ(stepsSince(clicked),
              (QList<Step>{{State::DOWNLOADING_FIRMWARE, DOWNLOADING}, {State::FAILED, FAILED}}));
    ASSERT_FALSE(entered.isEmpty());
    EXPECT_EQ(entered.last().at(1).toString(), QStringLiteral("Download of firmware failed"));
    // Nothing reached the detector.
    const QJsonObject detector = vd.state("d1");
    EXPECT_EQ(detector.value("softwareVersion").toString(), QStringLiteral("2.1.12"));
    EXPECT_EQ(detector.value("mode").toString(), QStringLiteral("application"));
}

TEST_F(EndToEndTest, InterruptedInstallIsFinishedFromTheCatalogWithoutTheNetwork)
{
    // The detector vanishes in the middle of the write and stays away until
    // the install has failed; then it is plugged in again, in its bootloader.
    start({pro_detector({{"unplugAtOffset", 8192}})});
    ASSERT_TRUE(waitForState(State::AWAIT_FIRMWARE_SELECTION));
    // The updater gives up after its production reply time-outs (about 20 s).
    press("dlAvailPageDlAndInstallButtonLabel");
    ASSERT_EQ(waitForOutcome(), State::FAILED);
    EXPECT_EQ(page(), FAILED);
    // Why, under the failure, and in the report with no secret.
    EXPECT_EQ(label("installFailedCauseLabel")->text(),
              QStringLiteral("The detector was disconnected."));
    QString report = window().supportReportText();
    EXPECT_TRUE(report.contains(QStringLiteral("Cause: disconnected:"))) << report.toStdString();
    EXPECT_TRUE(report.contains(QStringLiteral(" D - "))) << "the attempt's debug lines";
    expect_no_secret(report);
    EXPECT_EQ(vd.state("d1").value("attached").toBool(), false);
    ASSERT_TRUE(vd.replug("d1", QStringLiteral("bootloader")));

    server.stop(); // no network from here on
    // Saved before the click, so that the first step after it can be checked further down.
    const int retried = steps.size();
    click("installFailedTryAgainButton");
    ASSERT_TRUE(waitForState(State::AWAIT_FIRMWARE_SELECTION));
    // A bootloader reports no version: the catalogued download is offered as an update.
    EXPECT_EQ(page(), UPDATE_AVAILABLE);
    EXPECT_EQ(label("updatesAvailPageNewVersionLabel")->text(),
              QStringLiteral("New software version: 2.2.0"));
    EXPECT_TRUE(label("updatesAvailPageCurrentVersionLabel")->isHidden());
    // The server is gone: the page says only this computer's firmware was checked.
    EXPECT_FALSE(label("updatesAvailPageServerNotAskedLabel")->isHidden());

    const int clicked = steps.size();
    click("updatesAvailPageInstallButton");
    ASSERT_EQ(waitForOutcome(), State::SUCCEEDED);
    // No download step this time: the first attempt filed the container in the catalog before it
    // began to write.
    EXPECT_EQ(stepsSince(clicked), (QList<Step>{{State::EXTRACTING_FIRMWARE, PREPARING},
                                                {State::INSTALLING_FIRMWARE, INSTALLING},
                                                {State::SUCCEEDED, COMPLETE}}));
    EXPECT_EQ(stepsSince(retried).first(), (Step{State::SEARCHING_FOR_DETECTOR, CONNECT}));
    const QJsonObject detector = vd.state("d1");
    EXPECT_EQ(detector.value("softwareVersion").toString(), QStringLiteral("2.2.0"));
    EXPECT_EQ(detector.value("mode").toString(), QStringLiteral("application"));
    report = window().supportReportText();
    EXPECT_TRUE(report.contains(QStringLiteral("Outcome: succeeded"))) << report.toStdString();
    EXPECT_TRUE(report.contains(QStringLiteral("Answered: no"))) << report.toStdString();
    expect_no_secret(report);
}

// A detector that refuses the login is named on the connect page with its
// cause; the report of it holds no secret.
TEST_F(EndToEndTest, DetectorThatRefusesTheLoginIsNamedOnTheConnectPage)
{
    start({pro_detector({{"login", QJsonObject{{"reject", true}, {"required", true}}}})});
    // Waits for the label instead of a state, since the machine keeps trying and reaches no final
    // state here.
    ASSERT_TRUE(QTest::qWaitFor([this] { return !label("labelDetectorNotIdentified")->isHidden(); },
                                kFlowTimeoutMs));
    // Still searching: between two attempts to identify it, or in one.
    EXPECT_TRUE(machine().state() == State::SEARCHING_FOR_DETECTOR ||
                machine().state() == State::IDENTIFYING_DETECTOR)
        << machine().state();
    EXPECT_EQ(page(), CONNECT);
    EXPECT_TRUE(label("labelConnectADetectorToCheckForUpdates")->isHidden());
    EXPECT_TRUE(label("labelDetectorNotIdentifiedCause")
                    ->text()
                    .startsWith(QStringLiteral("The detector refused the login (error ")))
        << label("labelDetectorNotIdentifiedCause")->text().toStdString();
    const QString report = window().supportReportText();
    EXPECT_TRUE(report.contains(QStringLiteral("login-refused"))) << report.toStdString();
    expect_no_secret(report);
}

TEST_F(EndToEndTest, OlderCataloguedVersionIsRestoredThroughMoreOptions)
{
    start({pro_detector()});
    ASSERT_TRUE(waitForState(State::AWAIT_FIRMWARE_SELECTION));
    press("moreOptionsButtonLabel");
    ASSERT_EQ(page(), RESTORE);
    auto* combo = find<QComboBox>("restorePageComboBox");
    // Ascending, the installed 2.1.12 left out, the newest preselected.
    EXPECT_EQ(restoreOffers(), QStringList({"2.0.4", "2.2.0"}));
    EXPECT_EQ(combo->currentIndex(), 1);

    // Picks 2.0.4, older than the installed 2.1.12. Its file is already in the catalog, so the
    // button offers to install without a download.
    combo->setCurrentIndex(0);
    EXPECT_EQ(label("restorePageGoButtonLabel")->text(), QStringLiteral("INSTALL"));
    server.clear();
    const int clicked = steps.size();
    press("restorePageGoButtonLabel");
    ASSERT_EQ(waitForOutcome(), State::SUCCEEDED);
    EXPECT_EQ(stepsSince(clicked), (QList<Step>{{State::EXTRACTING_FIRMWARE, PREPARING},
                                                {State::INSTALLING_FIRMWARE, INSTALLING},
                                                {State::SUCCEEDED, COMPLETE}}));
    EXPECT_EQ(vd.state("d1").value("softwareVersion").toString(), QStringLiteral("2.0.4"));
    EXPECT_TRUE(detcodeRequests().isEmpty());
}

TEST_F(EndToEndTest, ContainerDroppedOnTheWindowIsCataloguedAndOffered)
{
    start({});
    ASSERT_TRUE(waitForState(State::SEARCHING_FOR_DETECTOR, 5000));
    const QString dropped = dir.filePath(QStringLiteral("dropped.qxb"));
    // Version 3.1.0 is above both the detector's 2.1.12 and the server's 2.2.0, so the dropped
    // file is the one to be offered.
    ASSERT_FALSE(make_container(dropped, "3.1.0", 5000).isEmpty());

    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile(dropped)});
    const QPoint centre = window().rect().center();
    QDragEnterEvent enter(centre, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    // sendEvent() delivers directly and returns after the window has handled the event. For the
    // drop below this means that the import is finished before the file is removed.
    QCoreApplication::sendEvent(&window(), &enter);
    ASSERT_TRUE(enter.isAccepted());
    QDropEvent drop(centre, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&window(), &drop);

    // The catalog keeps its own copy: the dropped file may go away.
    ASSERT_TRUE(QFile::remove(dropped));
    EXPECT_TRUE(catalogued().contains(QStringLiteral("3.1.0")));

    ASSERT_TRUE(vd.plug(pro_detector()));
    ASSERT_TRUE(waitForState(State::AWAIT_FIRMWARE_SELECTION));
    // The update page rather than the download page, because the newest version is already on this
    // computer.
    EXPECT_EQ(page(), UPDATE_AVAILABLE);
    EXPECT_EQ(label("updatesAvailPageNewVersionLabel")->text(),
              QStringLiteral("New software version: 3.1.0"));
}

} // namespace
