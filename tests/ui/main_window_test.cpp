/*
 * Drives the main window through the firmware update process with fake components behind it, and
 * checks what a user would see: page, label texts, visible widgets and the effect of clicks. A
 * test prepares the rig's detector, catalogue and remote offer, starts it with build, identify or
 * awaitSelection, and then moves it on through the fakes, for instance with finishSearch, progress
 * or complete. The fakes' data has to be in place before the step that reads it, so the order of
 * set-up lines matters. Some tests alter process-wide state such as component registries, default
 * locale, translators or working directory, which later tests share. Pages are compared by index,
 * from 0 for the connect page to 11 for the failure page.
 */
#include "window_rig.h"

#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QImage>
#include <QLocale>
#include <QMenu>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QTest>
#include <QTimer>
#include <QTranslator>

#include <gtest/gtest.h>

#include <functional>

using fwup::FirmwareUpdateStateMachine;
using fwup::Version;
using uitest::State;
using uitest::WindowRig;

namespace {

const QString kDownload = QStringLiteral("<b>DOWNLOAD AND INSTALL</b>");

// ---- Pages and More options for every state -------------------------------

struct StateCase
{
    // Shown through SCOPED_TRACE, so that a failure inside the loop tells which row it belongs to.
    const char* name;
    // Takes a fresh rig all the way to the state. It must build or identify by itself, as the loop
    // calls nothing else before checking.
    std::function<void(WindowRig&)> drive;
    State state;
    // States can share a page: searching and identifying both show 0, and both ways to FAILED end
    // on 11.
    int page;
    // True in two rows only, up to date and update offered, where the user may still turn to the
    // restore list.
    bool moreOptions;
};

using uitest::to_downloading;
using uitest::to_extracting;
using uitest::to_installing;

// Rows follow the order of the update process. Each changes the fakes first and starts the rig
// afterwards, because the process reads them as it runs.
const StateCase kStateCases[] = {
    {"searching",
     [](WindowRig& r) {
         // With no location listed there is no detector to take up, so the search cannot move on.
         r.components.locator->locations.clear();
         r.build();
     },
     FirmwareUpdateStateMachine::SEARCHING_FOR_DETECTOR, 0, false},
    {"identifying",
     [](WindowRig& r) {
         // The registry is emptied first so that the asynchronous identifier is the only one
         // registered. Nothing calls its answer() in this row, so the identification stays pending
         // and the state can be observed.
         fwup::global_detector_identifier_registry().clear();
         fake::install(std::make_shared<fake::AsyncIdentifier>());
         r.identify();
     },
     FirmwareUpdateStateMachine::IDENTIFYING_DETECTOR, 0, false},
    {"multiple",
     [](WindowRig& r) {
         // A second detector needs both fakes: the locator lists the location and the identifier
         // turns it into a detector. The same detector details serve for both, since two locations
         // are enough to count as several.
         r.components.locator->locations << QStringLiteral("loc-2");
         r.components.identifier->detectors.insert(QStringLiteral("loc-2"), r.detector());
         r.identify();
     },
     FirmwareUpdateStateMachine::MULTIPLE_DETECTORS_FOUND, 1, false},
    {"identified", [](WindowRig& r) { r.identify(); },
     FirmwareUpdateStateMachine::SEARCHING_FOR_UPDATES, 2, false},
    {"up to date",
     [](WindowRig& r) {
         r.identify();
         // The row sets no offer and catalogues nothing, so the end of the remote search leaves
         // nothing to select.
         r.components.remote->finishSearch();
     },
     FirmwareUpdateStateMachine::NO_UPDATES_AVAILABLE, 3, true},
    {"update offered",
     [](WindowRig& r) {
         // Awaits selection with version 1.1.0 offered by the remote, which leads to the download
         // page, 5, and not to page 4 for firmware already catalogued.
         r.awaitSelection({1, 1, 0});
     },
     FirmwareUpdateStateMachine::AWAIT_FIRMWARE_SELECTION, 5, true},
    {"downloading", to_downloading, FirmwareUpdateStateMachine::DOWNLOADING_FIRMWARE, 7, false},
    {"extracting", to_extracting, FirmwareUpdateStateMachine::EXTRACTING_FIRMWARE, 8, false},
    {"installing", to_installing, FirmwareUpdateStateMachine::INSTALLING_FIRMWARE, 9, false},
    {"succeeded",
     [](WindowRig& r) {
         to_installing(r);
         // The argument is the outcome of the installation: true leads to page 10, false to page
         // 11.
         r.components.updater->complete(true);
     },
     FirmwareUpdateStateMachine::SUCCEEDED, 10, false},
    {"failed",
     [](WindowRig& r) {
         to_installing(r);
         r.components.updater->complete(false);
     },
     FirmwareUpdateStateMachine::FAILED, 11, false},
    {"no components",
     [](WindowRig& r) {
         // Without a single registered component the process fails as soon as it is started, long
         // before any installation.
         fwup::clear_all_registries();
         r.identify();
     },
     FirmwareUpdateStateMachine::FAILED, 11, false},
};

TEST(MainWindowStates, EachStateShowsItsPageAndMoreOptions)
{
    for (const StateCase& c : kStateCases) {
        SCOPED_TRACE(c.name);
        // A new rig for each row keeps state from carrying over. Rows also empty process-wide
        // registries, so the rows after them rely on the new rig registering its fakes again.
        WindowRig rig;
        c.drive(rig);
        // The page means little in a wrong state. ASSERT_EQ leaves the whole test, so the
        // remaining rows are not run after a mismatch here.
        ASSERT_EQ(rig.state(), c.state);
        EXPECT_EQ(rig.page(), c.page);
        EXPECT_EQ(rig.moreOptionsShown(), c.moreOptions);
    }
}

TEST(MainWindowStates, ClosingTheWindowWhileADetectorIsIdentifiedCancelsIt)
{
    // Held outside the inner scope, so that its log can be read and a late answer sent after the
    // rig is gone.
    auto identifier = std::make_shared<fake::AsyncIdentifier>();
    {
        WindowRig rig;
        fwup::global_detector_identifier_registry().clear();
        fake::install(identifier);
        // Without this entry the replaced identifier would know nothing of loc-1, the location
        // that the rig lists.
        identifier->detectors.insert(QStringLiteral("loc-1"), rig.detector());
        rig.identify();
        ASSERT_EQ(rig.state(), FirmwareUpdateStateMachine::IDENTIFYING_DETECTOR);
        EXPECT_EQ(rig.page(), 0);
        // Firmware files are taken while searching only, not while identifying.
        EXPECT_FALSE(rig.find<QAction>("addFirmwareFileAction")->isEnabled());
        rig.window->show();
        QCoreApplication::processEvents();
        // The identification must still be under way at this point, or closing the window would
        // have nothing to cancel.
        EXPECT_EQ(identifier->log->running, 1);
        rig.window->close();
    }
    // Read after the inner scope, so both the closing and the destruction of the rig have taken
    // place by now.
    EXPECT_EQ(identifier->log->cancelled, QStringList{QStringLiteral("loc-1")});
    EXPECT_EQ(identifier->log->running, 0);
    // An answer that arrives after the cancellation must find nobody to call. No expectation
    // follows: the test passes if handling it does not crash.
    identifier->answer(QStringLiteral("loc-1"));
    // Several rounds, because a queued delivery may itself queue further events.
    for (int i = 0; i < 20; ++i)
        QCoreApplication::processEvents();
}

TEST(MainWindowStates, ThePollTimerDrivesTheStateMachine)
{
    WindowRig rig;
    // build() is used in place of identify(), so that the test itself never polls and any progress
    // comes from the timer.
    rig.build();
    ASSERT_EQ(rig.state(), FirmwareUpdateStateMachine::SEARCHING_FOR_DETECTOR);
    // Only the window's own timer polls here.
    QElapsedTimer waited;
    waited.start();
    // qWait runs the event loop, without which the timer could not fire. The limit of 10 seconds
    // turns a dead timer into a failed expectation instead of an endless loop.
    while (rig.state() == FirmwareUpdateStateMachine::SEARCHING_FOR_DETECTOR &&
           waited.elapsed() < 10000)
        QTest::qWait(10);
    EXPECT_EQ(rig.state(), FirmwareUpdateStateMachine::SEARCHING_FOR_UPDATES);
    EXPECT_EQ(rig.page(), 2);
}

TEST(MainWindowStates, ConnectPageSaysWhenTheDetectorCannotBeOpened)
{
    WindowRig rig;
    rig.build();
    const QString log =
        QStringLiteral("/home/owner/.local/share/Quarrow/Quarrow Update Utility/log_3");
    rig.window->setLogFilePath(log);
    // Uses isHidden because the window is not shown in this test: isVisible would be false for
    // each label, while isHidden reports the label's own setting.
    const auto shown = [&rig](const QByteArray& name) { return !rig.label(name)->isHidden(); };
    // The ordinary connect page is as it always was.
    EXPECT_TRUE(shown("labelConnectADetectorToCheckForUpdates"));
    EXPECT_FALSE(shown("labelDetectorCannotBeOpened"));
    EXPECT_FALSE(shown("labelDetectorCannotBeOpenedHelp"));

    // Keyed by location: the locator still finds loc-1, but the identifier reports that the device
    // there cannot be opened, with its path, error text and error number.
    rig.components.identifier->unopenable.insert(
        QStringLiteral("loc-1"), {QStringLiteral("/dev/hidraw3"), "Permission denied", 13});
    rig.machine->poll();
    // A detector that cannot be opened is no failure of the process. The search goes on, which is
    // what lets a later poll succeed.
    ASSERT_EQ(rig.state(), FirmwareUpdateStateMachine::SEARCHING_FOR_DETECTOR);
    EXPECT_EQ(rig.page(), 0);
    // The two messages exclude each other: the request to connect a detector gives way to the one
    // about access, on the same page.
    EXPECT_FALSE(shown("labelConnectADetectorToCheckForUpdates"));
    EXPECT_TRUE(shown("labelDetectorCannotBeOpened"));
    EXPECT_TRUE(shown("labelDetectorCannotBeOpenedHelp"));
    EXPECT_EQ(rig.label("labelDetectorCannotBeOpened")->text(),
              QStringLiteral("A detector was found but cannot be opened."));
    // The help points to what an owner has: the manual page, and the log
    // file's real path, which can be selected and copied.
    QLabel* help = rig.label("labelDetectorCannotBeOpenedHelp");
    EXPECT_TRUE(help->text().contains(QStringLiteral("“man update-utility”")))
        << help->text().toStdString();
    // endsWith proves that the path is whole, including its space, and that nothing follows it
    // that would be copied along.
    EXPECT_TRUE(help->text().endsWith(log)) << help->text().toStdString();
    EXPECT_TRUE(help->textInteractionFlags() & Qt::TextSelectableByMouse);
    // A change of language keeps the path.
    QEvent languageChange(QEvent::LanguageChange);
    // sendEvent delivers at once. No translator is installed, so the texts are filled in again in
    // the same language, and a refill that forgot the path would show.
    QCoreApplication::sendEvent(rig.window.get(), &languageChange);
    EXPECT_TRUE(help->text().endsWith(log)) << help->text().toStdString();

    // Given access, the detector is taken up without the user doing anything.
    rig.components.identifier->unopenable.clear();
    // The same poll as before is enough once the identifier no longer reports the location as
    // unopenable.
    rig.machine->poll();
    EXPECT_EQ(rig.state(), FirmwareUpdateStateMachine::SEARCHING_FOR_UPDATES);
    EXPECT_EQ(rig.page(), 2);
    // The connect page is no longer the current one, yet its labels are already reset, so it
    // starts in its ordinary form the next time it appears.
    EXPECT_TRUE(shown("labelConnectADetectorToCheckForUpdates"));
    EXPECT_FALSE(shown("labelDetectorCannotBeOpened"));
}

TEST(MainWindowStates, IdleLeavesPageAndMoreOptionsAlone)
{
    WindowRig rig;
    rig.awaitSelection({1, 1, 0});
    // Aborting leads to IDLE, which has no page of its own: the window keeps the download page and
    // More options as they were.
    rig.machine->abortUpdateProcess();
    ASSERT_EQ(rig.state(), FirmwareUpdateStateMachine::IDLE);
    EXPECT_EQ(rig.page(), 5);
    EXPECT_TRUE(rig.moreOptionsShown());
}

TEST(MainWindowStates, IdentifiedPageNamesTheDetector)
{
    WindowRig rig;
    rig.identify();
    EXPECT_EQ(rig.label("labelDetectorIdentifiedCheckingForUpdates")->text(),
              QStringLiteral("ZENTHRA PRO identified.\n\nChecking for updates..."));

    WindowRig unknown;
    // A type value without a name must still give a readable sentence, not an empty name.
    unknown.detector().detectorType = static_cast<fwup::DetectorType>(9);
    // Changed together with the detector, so that the type the fake remote accepts still matches
    // and the process gets as far as the page under test.
    unknown.components.remote->acceptedType = static_cast<fwup::DetectorType>(9);
    unknown.identify();
    EXPECT_EQ(unknown.label("labelDetectorIdentifiedCheckingForUpdates")->text(),
              QStringLiteral("Invalid Detector Type identified.\n\nChecking for updates..."));
}

TEST(MainWindowStates, InstallingShowsIndicatorUntilProgressIsDeterminate)
{
    WindowRig rig;
    to_installing(rig);
    auto* container = rig.find<QWidget>("installPageProgressContainer");
    auto* indicator = rig.find<QWidget>("installPageActInd");
    EXPECT_TRUE(container->isHidden());
    EXPECT_FALSE(indicator->isHidden());

    // The first argument says whether a percentage is known. With true the bar and its label
    // replace the activity indicator; with false the indicator comes back and the number is not
    // shown.
    rig.components.updater->progress(true, 42);
    EXPECT_FALSE(container->isHidden());
    EXPECT_TRUE(indicator->isHidden());
    EXPECT_EQ(rig.label("installPageProgressLabel")->text(),
              QStringLiteral("Installation progress (42%)"));
    EXPECT_EQ(rig.find<QProgressBar>("installPageProgressBar")->value(), 42);

    // The switch has to work both ways, as an installation may lose its percentage again after
    // having shown one.
    rig.components.updater->progress(false, 0);
    EXPECT_TRUE(container->isHidden());
    EXPECT_FALSE(indicator->isHidden());
}

TEST(MainWindowStates, DownloadProgressStartsAtZeroAndFollowsTheDownloader)
{
    WindowRig rig;
    to_downloading(rig);
    // Checked before the downloader has reported anything, so the zero comes from the window and
    // not from a progress call.
    EXPECT_EQ(rig.label("downloadPageProgressLabel")->text(),
              QStringLiteral("Download progress (0%)"));
    // The report reaches both the label and the bar, which are separate widgets and could drift
    // apart.
    rig.components.remote->lastDownloader->progress(63);
    EXPECT_EQ(rig.label("downloadPageProgressLabel")->text(),
              QStringLiteral("Download progress (63%)"));
    EXPECT_EQ(rig.find<QProgressBar>("downloadPageProgressBar")->value(), 63);
}

// ---- Which update page -------------------------------------------------------

struct UpdatePageCase
{
    const char* name;
    // A version of 0.0.0 stands for none installed, and then the current version label is hidden.
    Version installed;
    // Shown after a hyphen when present: 1.0.0 with pod 0.2.0 reads 1.0.0-0.2.0. A null pod
    // version is left out.
    Version installedPod;
    Version catalogued; // 0.0.0: nothing catalogued
    Version cataloguedPod;
    Version offered; // 0.0.0: no offer
    // Bytes, shown in millions with two decimals: 1234567 becomes 1.23MB. Zero and -1 both leave
    // the size off the label.
    int size;
    // 3 is up to date, 4 an update that is already catalogued, 5 an update to download.
    int page;
    const char* current; // nullptr: the label is hidden
    // With nullptr this text is not checked at all, whereas a nullptr for current demands a hidden
    // label.
    const char* offeredText;
    // Only the rows with an offer set it; nullptr skips the check.
    const char* download;
};

// An offer leads to page 5. Otherwise the highest catalogued version is compared with the
// installed one: newer gives page 4, older gives page 3. The pod version counts too, so
// 1.2.3-0.0.1 is newer than 1.2.3. Parts compare as numbers, so 1.10.0 is newer than 1.9.9,
// although it sorts before it as text.
const UpdatePageCase kUpdatePageCases[] = {
    {"pod-only update",
     {1, 2, 3},
     {},
     {1, 2, 3},
     {0, 0, 1},
     {},
     0,
     4,
     "Current software version: 1.2.3",
     "New software version: 1.2.3-0.0.1",
     nullptr},
    {"older latest is up to date",
     {2, 0, 0},
     {},
     {1, 9, 9},
     {},
     {},
     0,
     3,
     "Current software version: 2.0.0",
     nullptr,
     nullptr},
    {"numeric comparison",
     {1, 9, 9},
     {},
     {1, 10, 0},
     {},
     {},
     0,
     4,
     "Current software version: 1.9.9",
     "New software version: 1.10.0",
     nullptr},
    {"nothing installed",
     {},
     {},
     {1, 0, 0},
     {},
     {},
     0,
     4,
     nullptr,
     "New software version: 1.0.0",
     nullptr},
    {"download with size",
     {1, 0, 0},
     {0, 2, 0},
     {},
     {},
     {1, 1, 0},
     3500000,
     5,
     "Current software version: 1.0.0-0.2.0",
     "New software version: 1.1.0",
     "<b>DOWNLOAD AND INSTALL</b> (3.50MB)"},
    {"download, nothing installed",
     {},
     {},
     {},
     {},
     {1, 1, 0},
     1234567,
     5,
     nullptr,
     "New software version: 1.1.0",
     "<b>DOWNLOAD AND INSTALL</b> (1.23MB)"},
    {"download size zero",
     {1, 0, 0},
     {},
     {},
     {},
     {1, 1, 0},
     0,
     5,
     "Current software version: 1.0.0",
     "New software version: 1.1.0",
     "<b>DOWNLOAD AND INSTALL</b>"},
    {"download size unknown",
     {1, 0, 0},
     {},
     {},
     {},
     {1, 1, 0},
     -1,
     5,
     "Current software version: 1.0.0",
     "New software version: 1.1.0",
     "<b>DOWNLOAD AND INSTALL</b>"},
};

TEST(MainWindowUpdatePage, ChoosesPageAndTexts)
{
    for (const UpdatePageCase& c : kUpdatePageCases) {
        SCOPED_TRACE(c.name);
        WindowRig rig;
        // Both versions must be set before identify(), which is when the process takes in the
        // detector.
        rig.detector().detectorSoftwareVersion = c.installed;
        rig.detector().podSoftwareVersion = c.installedPod;
        // Either part being set is enough for a catalogue entry. The rows with an offer leave both
        // at 0.0.0, so their catalogue gets no entry.
        if (!c.catalogued.isNull() || !c.cataloguedPod.isNull())
            rig.catalog.entries.append(
                fake::firmware(fwup::ZENTHRAPRO, 2, c.catalogued, c.cataloguedPod, "/fw"));
        if (!c.offered.isNull())
            rig.components.remote->setOffer(c.offered, {}, c.size);
        rig.identify();
        rig.components.remote->finishSearch();
        // This holds for page 3 as well: with an older firmware in the catalogue there is
        // something to select, so the state is not NO_UPDATES_AVAILABLE even though the page says
        // up to date.
        ASSERT_EQ(rig.state(), FirmwareUpdateStateMachine::AWAIT_FIRMWARE_SELECTION);

        ASSERT_EQ(rig.page(), c.page);
        EXPECT_TRUE(rig.moreOptionsShown());
        // The pages name their labels alike apart from this prefix. Whatever is not 3 or 4 is
        // taken for the download page, so a row with another page needs its own branch here.
        const char* prefix = c.page == 3   ? "upToDatePage"
                             : c.page == 4 ? "updatesAvailPage"
                                           : "dlAvailPage";
        QLabel* current = rig.label(QByteArray(prefix) + "CurrentVersionLabel");
        if (c.current) {
            EXPECT_FALSE(current->isHidden());
            EXPECT_EQ(current->text(), QString::fromUtf8(c.current));
        } else {
            EXPECT_TRUE(current->isHidden());
        }
        if (c.offeredText) {
            EXPECT_EQ(rig.label(QByteArray(prefix) + "NewVersionLabel")->text(),
                      QString::fromUtf8(c.offeredText));
        }
        if (c.download) {
            EXPECT_EQ(rig.label("dlAvailPageDlAndInstallButtonLabel")->text(),
                      QString::fromUtf8(c.download));
        }
    }
}

TEST(MainWindowUpdatePage, DownloadSizeUsesTheCurrentLocale)
{
    // A default-constructed QLocale is a copy of the current default, kept here to be put back.
    const QLocale saved;
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    WindowRig rig;
    rig.awaitSelection({1, 1, 0}, 3500000);
    // Restored before the check so that later tests are not affected. The label text was made
    // during awaitSelection and keeps its decimal comma.
    QLocale::setDefault(saved);
    EXPECT_EQ(rig.label("dlAvailPageDlAndInstallButtonLabel")->text(),
              QStringLiteral("<b>DOWNLOAD AND INSTALL</b> (3,50MB)"));
}

// ---- Restore list -------------------------------------------------------------

QStringList combo_texts(QComboBox* combo)
{
    // Keeps the order of the combo box, so that callers can check the sorting as well as the
    // content.
    QStringList texts;
    for (int i = 0; i < combo->count(); ++i)
        texts << combo->itemText(i);
    return texts;
}

// GoogleTest creates a new fixture object for each test, so every test gets its own rig. Tests
// that use combo or go must call open() first.
struct RestoreFixture : ::testing::Test
{
    WindowRig rig;
    // Null until open() has run. The window owns the widget, so it must not be deleted here.
    QComboBox* combo = nullptr;
    QLabel* go = nullptr;

    // Installed 1.2.0; catalogued 1.1.0, 1.2.0 (installed), 1.0.0-0.0.2 and
    // 1.2.0-0.0.1; the server offers 1.3.0.
    void open(bool withOffer = true)
    {
        // Together with a pod version that is left unset, this makes the plain 1.2.0 entry the
        // installed one, while 1.2.0-0.0.1 counts as a different version.
        rig.detector().detectorSoftwareVersion = {1, 2, 0};
        const std::pair<Version, Version> catalogued[] = {
            {{1, 1, 0}, {}}, {{1, 2, 0}, {}}, {{1, 0, 0}, {0, 0, 2}}, {{1, 2, 0}, {0, 0, 1}}};
        for (const auto& [det, pod] : catalogued)
            rig.catalog.entries.append(fake::firmware(fwup::ZENTHRAPRO, 2, det, pod, "/fw"));
        if (withOffer)
            rig.components.remote->setOffer({1, 3, 0}, {}, 2000000);
        rig.identify();
        rig.components.remote->finishSearch();
        // Reaches the restore page the way a user does. The click works only now, as the state
        // must allow More options.
        QTest::mouseClick(rig.label("moreOptionsButtonLabel"), Qt::LeftButton);
        combo = rig.find<QComboBox>("restorePageComboBox");
        go = rig.label("restorePageGoButtonLabel");
    }
};

TEST_F(RestoreFixture, ListsOtherVersionsSortedWithHighestPreselected)
{
    open();
    EXPECT_EQ(rig.page(), 6);
    EXPECT_FALSE(rig.moreOptionsShown());
    EXPECT_EQ(rig.label("restorePageCurrentVersionLabel")->text(),
              QStringLiteral("Current software version: 1.2.0"));
    EXPECT_TRUE(combo->view()->alternatingRowColors());

    const QStringList texts = combo_texts(combo);
    // Four catalogued versions less the installed one, plus the offer, make four.
    ASSERT_EQ(texts.size(), 4);
    // Ascending order with the detector version first and the pod version second, although the
    // catalogue was filled in another order. The offer from the server is sorted in among the
    // catalogued versions.
    EXPECT_EQ(texts.first(), QStringLiteral("1.0.0-0.0.2"));
    EXPECT_EQ(texts.at(1), QStringLiteral("1.1.0"));
    EXPECT_EQ(texts.at(2), QStringLiteral("1.2.0-0.0.1"));
    EXPECT_EQ(texts.last(), QStringLiteral("1.3.0"));
    // contains compares whole strings, so the entry 1.2.0-0.0.1 does not count as 1.2.0.
    EXPECT_FALSE(texts.contains(QStringLiteral("1.2.0")));
    EXPECT_EQ(combo->currentIndex(), 3);
    // The preselected 1.3.0 comes from the server and has to be downloaded first, hence the other
    // wording and the size: 2000000 bytes are 2.00MB.
    EXPECT_EQ(go->text(), QStringLiteral("<b>DOWNLOAD AND INSTALL</b> (2.00MB)"));
    EXPECT_FALSE(go->isHidden());

    // Index 1 is 1.1.0, which is catalogued already, so nothing is downloaded and no size is
    // shown.
    combo->setCurrentIndex(1);
    EXPECT_EQ(go->text(), QStringLiteral("INSTALL"));
}

TEST_F(RestoreFixture, GoInstallsTheChosenVersionAtOnce)
{
    open();
    combo->setCurrentIndex(1);
    QTest::mouseClick(go, Qt::LeftButton);
    // A catalogued version skips the download and goes straight to extraction, without a further
    // question.
    EXPECT_EQ(rig.state(), FirmwareUpdateStateMachine::EXTRACTING_FIRMWARE);
    EXPECT_EQ(rig.machine->selectedFirmware().detectorVersion, Version(1, 1, 0));
    EXPECT_EQ(rig.page(), 8);
}

TEST_F(RestoreFixture, CancelReturnsToTheUpdatePage)
{
    open();
    rig.find<QPushButton>("restorePageCancelButton")->click();
    // Page 5 because open() made an offer: Cancel returns to the page that fits the current choice
    // of updates.
    EXPECT_EQ(rig.page(), 5);
    EXPECT_TRUE(rig.moreOptionsShown());
}

TEST_F(RestoreFixture, NothingElseToRestoreOffersNoAction)
{
    rig.detector().detectorSoftwareVersion = {1, 2, 0};
    // The only catalogued version is the installed one, so it is left out and the list stays
    // empty.
    rig.catalog.entries.append(fake::firmware(fwup::ZENTHRAPRO, 2, {1, 2, 0}, {}, "/fw"));
    rig.identify();
    rig.components.remote->finishSearch();
    QTest::mouseClick(rig.label("moreOptionsButtonLabel"), Qt::LeftButton);
    // Looked up here because this test does its own set-up without open(), and the fixture's
    // pointers are still null.
    auto* comboBox = rig.find<QComboBox>("restorePageComboBox");
    EXPECT_EQ(comboBox->count(), 0);
    EXPECT_TRUE(rig.label("restorePageGoButtonLabel")->isHidden());
    // Even a click sent to the hidden label must change nothing, as an empty list has no version
    // to select.
    QTest::mouseClick(rig.label("restorePageGoButtonLabel"), Qt::LeftButton);
    EXPECT_EQ(rig.state(), FirmwareUpdateStateMachine::AWAIT_FIRMWARE_SELECTION);
}

TEST(MainWindowRestore, BothVersionsAbsentHideTheCurrentVersion)
{
    WindowRig rig;
    rig.catalog.entries.append(fake::firmware(fwup::ZENTHRAPRO, 2, {1, 0, 0}, {}, "/fw"));
    rig.detector().detectorSoftwareVersion = {};
    rig.identify();
    rig.components.remote->finishSearch();
    // Called directly with texts, so that the absent versions do not depend on the detector in the
    // rig.
    rig.window->showRestoreAPreviousUpdateVersionPage("0.0.0", "0.0.0");
    EXPECT_TRUE(rig.label("restorePageCurrentVersionLabel")->isHidden());
    // The same window is used again to prove that the label hidden by the previous call comes
    // back.
    rig.window->showRestoreAPreviousUpdateVersionPage("1.0.0", "0.3.0");
    EXPECT_EQ(rig.label("restorePageCurrentVersionLabel")->text(),
              QStringLiteral("Current software version: 1.0.0-0.3.0"));
    EXPECT_FALSE(rig.label("restorePageCurrentVersionLabel")->isHidden());
}

// ---- Label-buttons and push buttons -----------------------------------------------

TEST(MainWindowButtons, DownloadLabelActsOnPressWithAnyButton)
{
    // The press moves the process on, so each button needs a rig that is still awaiting a
    // selection.
    for (Qt::MouseButton button : {Qt::LeftButton, Qt::RightButton}) {
        WindowRig rig;
        rig.awaitSelection({1, 1, 0});
        // Sends a press without a release: the label acts on the press and does not wait for a
        // full click.
        QTest::mousePress(rig.label("dlAvailPageDlAndInstallButtonLabel"), button);
        EXPECT_EQ(rig.state(), FirmwareUpdateStateMachine::DOWNLOADING_FIRMWARE);
        EXPECT_EQ(rig.page(), 7);
    }
}

TEST(MainWindowButtons, InstallButtonSelectsTheLatestCataloguedFirmware)
{
    WindowRig rig;
    rig.catalog.entries.append(fake::firmware(fwup::ZENTHRAPRO, 2, {1, 4, 0}, {}, "/fw"));
    rig.identify();
    rig.components.remote->finishSearch();
    // No offer is set, so the newer catalogued 1.4.0 leads to the page with the Install button.
    ASSERT_EQ(rig.page(), 4);
    rig.find<QPushButton>("updatesAvailPageInstallButton")->click();
    EXPECT_EQ(rig.state(), FirmwareUpdateStateMachine::EXTRACTING_FIRMWARE);
}

TEST(MainWindowButtons, TryAgainRestartsFromDetectorSearch)
{
    WindowRig rig;
    to_installing(rig);
    rig.components.updater->complete(false);
    ASSERT_EQ(rig.page(), 11);
    rig.find<QPushButton>("installFailedTryAgainButton")->click();
    // The button alone goes back to the search; the detector is taken up only by the next poll.
    EXPECT_EQ(rig.state(), FirmwareUpdateStateMachine::SEARCHING_FOR_DETECTOR);
    EXPECT_EQ(rig.page(), 0);
    rig.machine->poll();
    EXPECT_EQ(rig.state(), FirmwareUpdateStateMachine::SEARCHING_FOR_UPDATES);
    EXPECT_EQ(rig.page(), 2);
}

TEST(MainWindowButtons, EveryQuitButtonClosesTheWindow)
{
    // Keeps the test run's application alive when the window closes.
    const bool quits = QGuiApplication::quitOnLastWindowClosed();
    QGuiApplication::setQuitOnLastWindowClosed(false);
    // The buttons sit on different pages, but click() also works on an enabled button whose page
    // is not current, so no state has to be reached for them.
    for (const char* name :
         {"upToDatePageQuitButton", "updatesAvailPageQuitButton", "dlAvailPageQuitButton",
          "installCompletePageQuitButton", "installFailedQuitButton"}) {
        WindowRig rig;
        rig.components.locator->locations.clear();
        rig.build();
        rig.window->show();
        ASSERT_TRUE(rig.window->isVisible());
        rig.find<QPushButton>(name)->click();
        EXPECT_FALSE(rig.window->isVisible()) << name;
    }
    // The setting belongs to the application, so the former value is put back for the tests that
    // follow.
    QGuiApplication::setQuitOnLastWindowClosed(quits);
}

TEST(MainWindowButtons, AboutLabelOpensTheAboutDialogAtOnce)
{
    WindowRig rig;
    rig.build();
    QString title;
    QString className;
    // Queued before the press, because a modal dialog may keep mousePress from returning until it
    // is closed. The timer fires inside the dialog's own event loop, reads what is needed and
    // closes it.
    QTimer::singleShot(0, [&] {
        QWidget* modal = QApplication::activeModalWidget();
        // Without a dialog both strings stay empty and the expectations below fail, rather than a
        // null pointer being used.
        if (!modal)
            return;
        // Copied out now, as the dialog may no longer exist once the press returns.
        title = modal->windowTitle();
        className = QString::fromLatin1(modal->metaObject()->className());
        modal->close();
    });
    QTest::mousePress(rig.label("aboutButtonLabel"), Qt::LeftButton);
    EXPECT_EQ(className, QStringLiteral("AboutDialog"));
    EXPECT_EQ(title, QStringLiteral("About %1").arg(QGuiApplication::applicationDisplayName()));
}

TEST(MainWindowButtons, LanguageLabelOffersTheLanguagesInOrder)
{
    WindowRig rig;
    rig.build();
    QLabel* flag = rig.label("languageLabel");
    // Hidden as long as no language has been added, since there is nothing to choose from.
    EXPECT_TRUE(flag->isHidden());
    QPixmap red(16, 11);
    red.fill(Qt::red);
    rig.window->addTranslatedLanguage("en", "English", red);
    rig.window->addTranslatedLanguage("es", QString::fromUtf8("Español"), red);
    EXPECT_FALSE(flag->isHidden());
    // The label has a fixed size, whatever the size of the pixmap, here 16 by 11.
    EXPECT_EQ(flag->size(), QSize(36, 24));

    QSignalSpy requested(rig.window.get(), &fwup::MainWindow::languageChangeRequested);
    // The press returns while the menu is still open, which is why the menu can be examined and
    // triggered afterwards.
    QTest::mousePress(flag, Qt::LeftButton);
    auto* menu = rig.find<QWidget>("root")->findChild<QMenu*>("languageMenu");
    ASSERT_NE(menu, nullptr);
    const QList<QAction*> actions = menu->actions();
    ASSERT_EQ(actions.size(), 2);
    EXPECT_EQ(actions.at(0)->text(), QStringLiteral("English"));
    // The text is the name for the user; the data carries the language code that the signal passes
    // on.
    EXPECT_EQ(actions.at(1)->data().toString(), QStringLiteral("es"));
    actions.at(1)->trigger();
    // Must stop here on a wrong count, since the next line reads the first recorded signal.
    ASSERT_EQ(requested.count(), 1);
    EXPECT_EQ(requested.at(0).at(0).toString(), QStringLiteral("es"));
    // Triggering the action from code does not close the popup, so it is closed here.
    menu->close();
}

// ---- Drag and drop -------------------------------------------------------------------

struct DragCase
{
    const char* name;
    // False empties the locator, which keeps the window searching. The rig is started with
    // identify() either way.
    bool identify;
    const char* url; // nullptr: a local temporary file
    bool accepted;
};

TEST(MainWindowDrag, AcceptsLocalFilesOnlyWhileSearching)
{
    QTemporaryFile file;
    // The file has to be opened first: QTemporaryFile has no file name before that.
    ASSERT_TRUE(file.open());
    const DragCase cases[] = {
        {"local file while searching", false, nullptr, true},
        {"web address while searching", false, "https://example.invalid/fw.qxb", false},
        {"local file while identified", true, nullptr, false},
    };
    for (const DragCase& c : cases) {
        SCOPED_TRACE(c.name);
        WindowRig rig;
        if (!c.identify)
            rig.components.locator->locations.clear();
        rig.identify();
        QMimeData mime;
        mime.setUrls(
            {c.url ? QUrl(QString::fromLatin1(c.url)) : QUrl::fromLocalFile(file.fileName())});
        QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &mime, Qt::LeftButton,
                              Qt::NoModifier);
        QCoreApplication::sendEvent(rig.window.get(), &enter);
        // The window answers by accepting or ignoring the event, and Qt sends a drop only after an
        // accepted entry.
        EXPECT_EQ(enter.isAccepted(), c.accepted);
        // Ends the drag, so Qt forgets this window as its drop target.
        QDragLeaveEvent leave;
        QCoreApplication::sendEvent(rig.window.get(), &leave);
    }
}

TEST(MainWindowDrag, DropHandsLocalFilesToEveryParserAndFilesTheResults)
{
    QTemporaryFile file;
    ASSERT_TRUE(file.open());
    WindowRig rig;
    rig.components.locator->locations.clear();
    rig.components.parser->images = {fake::firmware(fwup::ZENTHRAPRO, 2, {1, 5, 0})};
    // A second parser besides the rig's own, to prove that the file is not kept to the first one
    // that recognises it. One file may also hold several firmware images, here two.
    auto second = fake::install(std::make_shared<fake::Parser>(
        QList<fwup::FirmwareInfo>{fake::firmware(fwup::ZENTHRAMAX, 3, {2, 0, 0}),
                                  fake::firmware(fwup::ZENTHRAMAX, 4, {2, 0, 0})}));
    rig.build();

    QMimeData mime;
    // One remote and one local address in the same drop: the remote one is skipped and does not
    // spoil the drop for the other.
    mime.setUrls({QUrl(QStringLiteral("https://example.invalid/fw.qxb")),
                  QUrl::fromLocalFile(file.fileName())});
    // Qt delivers a drop to the widget that accepted the drag's entry.
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(rig.window.get(), &enter);
    ASSERT_TRUE(enter.isAccepted());
    QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(rig.window.get(), &drop);

    EXPECT_EQ(rig.components.parser->parsed, QStringList{file.fileName()});
    EXPECT_EQ(second->parsed, QStringList{file.fileName()});
    // One image from the first parser and two from the second. They are filed in the order of the
    // parsers, so index 0 is 1.5.0 and index 2 the image for hardware version 4.
    ASSERT_EQ(rig.catalog.added.size(), 3);
    EXPECT_EQ(rig.catalog.added.at(0).detectorVersion, Version(1, 5, 0));
    // The parser's image was made without a path; the catalogue gets it with the path of the
    // dropped file.
    EXPECT_EQ(rig.catalog.added.at(0).filePath, file.fileName());
    EXPECT_EQ(rig.catalog.added.at(2).hardwareVersion, 4);
    // Filing firmware does not move the window on, as there is still no detector.
    EXPECT_EQ(rig.page(), 0);
}

// ---- Language change ------------------------------------------------------------------

TEST(MainWindowLanguage, ChangeRetranslatesAndShowsSampleValuesForScreenshots)
{
    WindowRig rig;
    to_downloading(rig);
    rig.window->setShowsSampleValues(true);
    // Live progress that the sample value must replace: 70 here, 20 after the change of language.
    rig.components.remote->lastDownloader->progress(70);

    QTranslator spanish;
    ASSERT_TRUE(spanish.load(QStringLiteral("quarrow-update-utility_es"),
                             QStringLiteral(":/translations")));
    QCoreApplication::installTranslator(&spanish);
    // Qt posts the language change to the windows once a translator is installed. Delivering it
    // here avoids running the whole event loop, timers included.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LanguageChange);

    EXPECT_EQ(rig.label("downloadPageProgressLabel")->text(),
              QString::fromUtf8("Progreso de la descarga (20\u00a0%)"));
    EXPECT_EQ(rig.find<QProgressBar>("downloadPageProgressBar")->value(), 20);
    // Sample values also fill pages that are not current: no installation has begun, yet its page
    // shows a bar at 20 with the indicator hidden.
    EXPECT_EQ(rig.label("installPageProgressLabel")->text(),
              QString::fromUtf8("Progreso de la instalación (20\u00a0%)"));
    EXPECT_FALSE(rig.find<QWidget>("installPageProgressContainer")->isHidden());
    EXPECT_TRUE(rig.find<QWidget>("installPageActInd")->isHidden());
    EXPECT_EQ(rig.label("dlAvailPageDlAndInstallButtonLabel")->text(),
              QString::fromUtf8("<b>DESCARGAR E INSTALAR</b> (3.50\u00a0MB)"));
    EXPECT_EQ(rig.label("restorePageGoButtonLabel")->text(),
              QString::fromUtf8("<b>DESCARGAR E INSTALAR</b> (3.50\u00a0MB)"));
    EXPECT_EQ(rig.label("labelDetectorIdentifiedCheckingForUpdates")->text(),
              QStringLiteral("ZENTHRA PRO identificado.\n\nBuscando actualizaciones..."));
    EXPECT_EQ(rig.label("updatesAvailPageCurrentVersionLabel")->text(),
              QString::fromUtf8("Versión actual del software: %1"));
    EXPECT_TRUE(rig.label("labelnstallFailedContactServiceCentre")
                    ->text()
                    .contains(QStringLiteral("href=\"http")));

    // The translator applies to the whole application, so it is removed here and the English texts
    // must return.
    QCoreApplication::removeTranslator(&spanish);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LanguageChange);
    EXPECT_EQ(rig.label("labelDownloading")->text(), QStringLiteral("Downloading..."));
}

// Outside screenshot mode a language change shows what the window showed,
// in the new language: the real versions, size and progress.
TEST(MainWindowLanguage, ChangeRefillsTheLivePageFromTheLiveState)
{
    QTranslator spanish;
    ASSERT_TRUE(spanish.load(QStringLiteral("quarrow-update-utility_es"),
                             QStringLiteral(":/translations")));
    // Both helpers deliver the posted events themselves, so the texts can be checked right after
    // the call.
    const auto toSpanish = [&] {
        QCoreApplication::installTranslator(&spanish);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LanguageChange);
    };
    const auto back = [&] {
        QCoreApplication::removeTranslator(&spanish);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LanguageChange);
    };
    {
        WindowRig rig;
        rig.detector().detectorSoftwareVersion = {1, 0, 0};
        // 438944 bytes are 0.438944 million, which rounds to 0.44.
        rig.awaitSelection({1, 1, 0}, 438944);
        ASSERT_EQ(rig.page(), 5);
        toSpanish();
        EXPECT_EQ(rig.page(), 5);
        EXPECT_EQ(rig.label("dlAvailPageNewVersionLabel")->text(),
                  QString::fromUtf8("Nueva versión del software: 1.1.0"));
        EXPECT_EQ(rig.label("dlAvailPageCurrentVersionLabel")->text(),
                  QString::fromUtf8("Versión actual del software: 1.0.0"));
        EXPECT_EQ(rig.label("dlAvailPageDlAndInstallButtonLabel")->text(),
                  QString::fromUtf8("<b>DESCARGAR E INSTALAR</b> (0.44\u00a0MB)"));
        // Besides checking the way back, this leaves English in place for the next rig.
        back();
        EXPECT_EQ(rig.label("dlAvailPageDlAndInstallButtonLabel")->text(),
                  QStringLiteral("<b>DOWNLOAD AND INSTALL</b> (0.44MB)"));
    }
    {
        WindowRig rig;
        rig.detector().detectorSoftwareVersion = {1, 0, 0};
        rig.catalog.entries.append(fake::firmware(fwup::ZENTHRAPRO, 2, {0, 9, 0}, {}, "/fw"));
        rig.awaitSelection({1, 1, 0}, 438944);
        rig.window->onMoreOptionsButtonClicked();
        // The list holds 0.9.0 and the offered 1.1.0, with the highest preselected. Choosing index
        // 0 makes a refill that falls back to the default visible.
        rig.find<QComboBox>("restorePageComboBox")->setCurrentIndex(0);
        toSpanish();
        EXPECT_EQ(rig.page(), 6);
        EXPECT_EQ(rig.find<QComboBox>("restorePageComboBox")->currentText(),
                  QStringLiteral("0.9.0"));
        EXPECT_EQ(rig.label("restorePageCurrentVersionLabel")->text(),
                  QString::fromUtf8("Versión actual del software: 1.0.0"));
        // The label still follows the chosen entry: 0.9.0 is catalogued, so it says install and
        // not download.
        EXPECT_EQ(rig.label("restorePageGoButtonLabel")->text(), QStringLiteral("INSTALAR"));
        back();
    }
    {
        WindowRig rig;
        to_downloading(rig);
        // The counterpart of the sample value case: the real 70 must survive the change, and the
        // unused installation page must stay without a bar.
        rig.components.remote->lastDownloader->progress(70);
        toSpanish();
        EXPECT_EQ(rig.label("downloadPageProgressLabel")->text(),
                  QString::fromUtf8("Progreso de la descarga (70\u00a0%)"));
        EXPECT_EQ(rig.find<QProgressBar>("downloadPageProgressBar")->value(), 70);
        EXPECT_TRUE(rig.find<QWidget>("installPageProgressContainer")->isHidden());
        EXPECT_EQ(rig.label("labelDetectorIdentifiedCheckingForUpdates")->text(),
                  QStringLiteral("ZENTHRA PRO identificado.\n\nBuscando actualizaciones..."));
        back();
    }
}

// An identification blocks the event loop for seconds; the page the user
// is sent to is on the screen before it starts.
TEST(MainWindowResponsiveness, TheNewPageIsPaintedBeforeTheNextIdentification)
{
    // Counts the paint events of the widget it is installed on.
    struct PaintWatch : QObject
    {
        bool eventFilter(QObject*, QEvent* event) override
        {
            if (event->type() == QEvent::Paint)
                ++paints;
            // False lets the event go on to the widget, so watching does not stop the painting.
            return false;
        }
        int paints = 0;
    };
    struct WatchingIdentifier : fake::Identifier
    {
        bool identifyDetector(const QString& location, fwup::DetectorIdentity& result) override
        {
            // Notes how many paints had happened when the identification began, which is the
            // moment that matters. -1 marks a call made before a watch was set.
            paintsSeen << (watch ? watch->paints : -1);
            return fake::Identifier::identifyDetector(location, result);
        }
        // Borrowed from the test, not owned.
        PaintWatch* watch = nullptr;
        QList<int> paintsSeen;
    };

    WindowRig rig;
    uitest::to_installing(rig);
    rig.components.updater->complete(false);
    rig.window->show();
    // Paint events reach a window only once it is exposed, so counting earlier would prove
    // nothing.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(rig.window.get()));
    QCoreApplication::processEvents();
    ASSERT_EQ(rig.page(), 11);

    auto identifier = std::make_shared<WatchingIdentifier>();
    // The replacement takes over the known detectors, so that it identifies the same ones as the
    // fake it stands in for.
    identifier->detectors = rig.components.identifier->detectors;
    fwup::global_detector_identifier_registry().clear();
    fwup::register_component(fwup::global_detector_identifier_registry(), identifier);
    PaintWatch watch;
    identifier->watch = &watch;
    // Installed on the connect page while the failure page is showing, so the paints counted come
    // from the change of page that follows.
    rig.find<QWidget>("pagePleaseConnect")->installEventFilter(&watch);

    // TRY AGAIN, then the poll at once: no turn of the event loop between.
    rig.find<QPushButton>("installFailedTryAgainButton")->click();
    ASSERT_EQ(rig.page(), 0);
    rig.machine->poll();
    ASSERT_EQ(identifier->paintsSeen.size(), 1);
    // As the test runs no event loop after the click, the paint has to be brought about by the
    // window itself. More than one paint is fine.
    EXPECT_GE(identifier->paintsSeen.first(), 1);
}

// ---- Screenshots -----------------------------------------------------------------------

TEST(MainWindowScreenshots, SavesEveryPageUnderTheWorkingDirectory)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString previous = QDir::currentPath();
    // The screenshots go to the working directory, so a temporary one keeps them out of the place
    // where the tests are run.
    ASSERT_TRUE(QDir::setCurrent(dir.path()));
    WindowRig rig;
    rig.awaitSelection({1, 1, 0});
    fwup::for_marketing_only___screen_shot_each_screen("en", rig.window.get());
    // Put back before the checks, and before the temporary directory is removed at the end of the
    // test. The checks use full paths and do not depend on it.
    QDir::setCurrent(previous);

    for (int i = 0; i < 12; ++i) {
        // The number is padded to two digits: 7 gives qxu_en_07.png.
        const QString name = QStringLiteral("qxu_en_%1.png").arg(i, 2, 10, QLatin1Char('0'));
        const QImage image(dir.filePath(name));
        // A missing or unreadable file gives a null image of size 0 by 0, so this checks existence
        // as well.
        EXPECT_EQ(image.size(), QSize(960, 600)) << name.toStdString();
    }
    EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("qxu_en_12.png"))));
    // Going through the pages for the pictures must leave the window on the page it showed before.
    EXPECT_EQ(rig.page(), 5);
}

} // namespace
