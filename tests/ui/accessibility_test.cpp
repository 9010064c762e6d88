// The window without a mouse and through a screen reader's eyes: key events
// go through the shown window as the platform delivers them, and the widgets
// are queried through QAccessible as assistive technology queries them.
#include "fwup/ui/about_dialog.h"
#include "fwup/ui/keyboard_focus_frame.h"
#include "fwup/ui/label_button.h"
#include "window_rig.h"

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QAccessibleValueInterface>
#include <QApplication>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QDesktopServices>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <gtest/gtest.h>

#include <functional>
#include <sys/stat.h>
#include <vector>

using fwup::FirmwareUpdateStateMachine;
using fwup::Version;
using uitest::State;
using uitest::WindowRig;

namespace {

const QString kAppName = QStringLiteral("Quarrow Update Utility");

// A rig whose window is shown and active, with the six languages' flag.
struct ShownRig : WindowRig
{
    ShownRig()
    {
        QGuiApplication::setApplicationDisplayName(kAppName);
        QGuiApplication::setQuitOnLastWindowClosed(false);
    }
    ~ShownRig()
    {
        window.reset();
        QGuiApplication::setQuitOnLastWindowClosed(true);
    }

    void show()
    {
        QPixmap flag(16, 11);
        flag.fill(Qt::blue);
        for (const char* code : {"en", "es"})
            window->addTranslatedLanguage(QString::fromLatin1(code), QString::fromLatin1(code),
                                          flag);
        window->show();
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    }

    QWidget* focus() const { return QApplication::focusWidget(); }
    QString focusName() const { return focus() ? focus()->objectName() : QStringLiteral("-"); }
};

// A key as the platform delivers it: to the window that has the focus (the
// main window, a dialog or a menu), the release to the one that has it then.
void key(Qt::Key k, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    QWindow* target = QGuiApplication::focusWindow();
    ASSERT_NE(target, nullptr);
    QTest::keyPress(target, k, modifiers);
    if (QWindow* after = QGuiApplication::focusWindow())
        QTest::keyRelease(after, k, modifiers);
}

// The menu key: the platform turns it into a context menu event for the
// focused widget (test key events bypass the platform, so it is sent here).
void menu_key()
{
    QWidget* focus = QApplication::focusWidget();
    ASSERT_NE(focus, nullptr);
    QContextMenuEvent event(QContextMenuEvent::Keyboard, focus->rect().center(),
                            focus->mapToGlobal(focus->rect().center()));
    QApplication::sendEvent(focus, &event);
}

// Tabs until `name` has the focus; false after a full round without it.
bool tab_to(ShownRig& rig, const QString& name)
{
    for (int i = 0; i < 12; ++i) {
        if (rig.focusName() == name)
            return true;
        key(Qt::Key_Tab);
    }
    return rig.focusName() == name;
}

// Counts mouse events anywhere in the application while it lives.
struct MouseWatch : QObject
{
    MouseWatch() { qApp->installEventFilter(this); }
    bool eventFilter(QObject*, QEvent* event) override
    {
        switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
            ++events;
            break;
        default:
            break;
        }
        return false;
    }
    int events = 0;
};

// The states the machine enters from now on; the window's own poll timer
// may move on while events are processed, the first step stays.
struct StateLog
{
    explicit StateLog(fwup::FirmwareUpdateStateMachine& machine)
    {
        QObject::connect(&machine, &fwup::FirmwareUpdateStateMachine::stateChanged, &guard,
                         [this](State state) { entered << state; });
    }
    State first() const { return entered.value(0, State::IDLE); }
    QObject guard;
    QList<State> entered;
};

// ---- Pages, as a user reaches them --------------------------------------------------

struct PageDriver
{
    const char* name;
    int page;
    std::function<void(ShownRig&)> drive;
};

void to_restore(ShownRig& r)
{
    r.catalog.entries.append(fake::firmware(fwup::ZENTHRAPRO, 2, {0, 9, 0}, {}, "/fw"));
    r.awaitSelection({1, 1, 0});
    r.window->onMoreOptionsButtonClicked();
}

void to_installed(ShownRig& r)
{
    uitest::to_installing(r);
    r.components.updater->complete(true);
}

void to_failed(ShownRig& r)
{
    uitest::to_installing(r);
    r.components.updater->complete(false);
}

const PageDriver kConnect{"connect", 0, [](ShownRig& r) {
                              r.components.locator->locations.clear();
                              r.build();
                          }};
const PageDriver kIdentified{"identified", 2, [](ShownRig& r) { r.identify(); }};
const PageDriver kUpToDate{"up to date", 3, [](ShownRig& r) {
                               r.identify();
                               r.components.remote->finishSearch();
                           }};
const PageDriver kInstallOffered{
    "install offered", 4, [](ShownRig& r) {
        r.catalog.entries.append(fake::firmware(fwup::ZENTHRAPRO, 2, {1, 4, 0}, {}, "/fw"));
        r.identify();
        r.components.remote->finishSearch();
    }};
const PageDriver kDownloadOffered{"download offered", 5, [](ShownRig& r) {
                                      r.awaitSelection({1, 1, 0});
                                  }};
const PageDriver kRestore{"restore", 6, to_restore};
const PageDriver kDownloading{"downloading", 7, [](ShownRig& r) { uitest::to_downloading(r); }};
const PageDriver kInstalling{"installing", 9, [](ShownRig& r) { uitest::to_installing(r); }};
const PageDriver kInstalled{"installed", 10, to_installed};
const PageDriver kFailed{"failed", 11, to_failed};
const PageDriver kStopped{"stopped (idle)", 5, [](ShownRig& r) {
                              r.awaitSelection({1, 1, 0});
                              r.machine->abortUpdateProcess();
                          }};

// Drives a fresh rig to the page and shows the window.
void open_page(ShownRig& rig, const PageDriver& driver)
{
    driver.drive(rig);
    rig.show();
    ASSERT_EQ(rig.page(), driver.page);
}

// ---- Screen readers: every control of every page ------------------------------------------

struct Control
{
    const char* object;
    QAccessible::Role role;
    const char* name;
};

const Control kAbout{"aboutButtonLabel", QAccessible::Button, "About Quarrow Update Utility"};
const Control kLanguage{"languageLabel", QAccessible::Button, "English"};
const Control kMoreOptions{"moreOptionsButtonLabel", QAccessible::Button, "More options"};

struct PageControls
{
    PageDriver page;
    std::vector<Control> controls; // every control Tab reaches, in Tab order
};

const std::vector<PageControls> kPageControls = {
    {kConnect, {kAbout, kLanguage}},
    {kIdentified, {kAbout, kLanguage}},
    {kUpToDate,
     {{"upToDatePageQuitButton", QAccessible::Button, "QUIT"}, kAbout, kLanguage, kMoreOptions}},
    {kInstallOffered,
     {{"updatesAvailPageInstallButton", QAccessible::Button, "INSTALL"},
      {"updatesAvailPageQuitButton", QAccessible::Button, "QUIT"},
      kAbout,
      kLanguage,
      kMoreOptions}},
    {kDownloadOffered,
     {{"dlAvailPageDlAndInstallButtonLabel", QAccessible::Button, "DOWNLOAD AND INSTALL (3.50MB)"},
      {"dlAvailPageQuitButton", QAccessible::Button, "QUIT"},
      kAbout,
      kLanguage,
      kMoreOptions}},
    {kRestore,
     {{"restorePageComboBox", QAccessible::ComboBox, "Restore a previous update version."},
      {"restorePageGoButtonLabel", QAccessible::Button, "DOWNLOAD AND INSTALL (3.50MB)"},
      {"restorePageCancelButton", QAccessible::Button, "CANCEL"},
      {"restorePageSaveReportButton", QAccessible::Button, "Save report…"},
      kAbout,
      kLanguage}},
    {kDownloading, {kAbout, kLanguage}},
    {kInstalling, {kAbout, kLanguage}},
    {kInstalled,
     {{"installCompletePageQuitButton", QAccessible::Button, "QUIT"}, kAbout, kLanguage}},
    // The link label takes two Tabs: itself, then its link.
    {kFailed,
     {{"labelnstallFailedContactServiceCentre", QAccessible::StaticText, nullptr},
      {"labelnstallFailedContactServiceCentre", QAccessible::StaticText, nullptr},
      {"installFailedTryAgainButton", QAccessible::Button, "TRY AGAIN"},
      {"installFailedQuitButton", QAccessible::Button, "QUIT"},
      {"installFailedSaveReportButton", QAccessible::Button, "Save report…"},
      kAbout,
      kLanguage}},
};

TEST(ScreenReader, EveryControlOfEveryPageHasRoleNameAndAction)
{
    for (const PageControls& c : kPageControls) {
        SCOPED_TRACE(c.page.name);
        ShownRig rig;
        open_page(rig, c.page);

        // Tab order from the heading, all the way round.
        QStringList order;
        for (size_t i = 0; i < c.controls.size(); ++i) {
            key(Qt::Key_Tab);
            order << rig.focusName();
        }
        QStringList expected;
        for (const Control& control : c.controls)
            expected << QString::fromLatin1(control.object);
        EXPECT_EQ(order, expected);
        key(Qt::Key_Tab);
        EXPECT_EQ(rig.focusName(), expected.first()) << "Tab wraps round";

        for (const Control& control : c.controls) {
            SCOPED_TRACE(control.object);
            QAccessibleInterface* iface =
                QAccessible::queryAccessibleInterface(rig.find<QWidget>(control.object));
            ASSERT_NE(iface, nullptr);
            EXPECT_EQ(iface->role(), control.role);
            EXPECT_TRUE(iface->state().focusable);
            EXPECT_FALSE(iface->state().invisible);
            const QString name = iface->text(QAccessible::Name);
            if (control.role == QAccessible::ComboBox) {
                // Named by what it chooses, its value the version; the heading labels it.
                EXPECT_EQ(name, QStringLiteral("Version to restore"));
                EXPECT_EQ(iface->text(QAccessible::Value), QStringLiteral("1.1.0"));
                const auto labels = iface->relations(QAccessible::Label);
                ASSERT_EQ(labels.size(), 1);
                EXPECT_EQ(labels.first().first->text(QAccessible::Name),
                          QString::fromUtf8(control.name));
            } else if (control.name) {
                EXPECT_EQ(name, QString::fromUtf8(control.name));
            } else {
                EXPECT_TRUE(name.startsWith(QStringLiteral("The update has not been installed.")))
                    << name.toStdString();
            }
            ASSERT_NE(iface->actionInterface(), nullptr);
            const QStringList actions = iface->actionInterface()->actionNames();
            const QString expectedAction = control.role == QAccessible::ComboBox
                                               ? QAccessibleActionInterface::showMenuAction()
                                           : control.role == QAccessible::StaticText
                                               ? QAccessibleActionInterface::setFocusAction()
                                               : QAccessibleActionInterface::pressAction();
            EXPECT_TRUE(actions.contains(expectedAction)) << actions.join(',').toStdString();
        }
    }
}

TEST(ScreenReader, ProgressPagesExposeTheProgressValue)
{
    const struct
    {
        PageDriver page;
        const char* bar;
        const char* name;
        std::function<void(ShownRig&, int)> report;
    } cases[] = {
        {kDownloading, "downloadPageProgressBar", "Download progress",
         [](ShownRig& r, int percent) { r.components.remote->lastDownloader->progress(percent); }},
        {kInstalling, "installPageProgressBar", "Installation progress",
         [](ShownRig& r, int percent) { r.components.updater->progress(true, percent); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.page.name);
        ShownRig rig;
        open_page(rig, c.page);
        c.report(rig, 63);
        QAccessibleInterface* iface =
            QAccessible::queryAccessibleInterface(rig.find<QProgressBar>(c.bar));
        ASSERT_NE(iface, nullptr);
        EXPECT_EQ(iface->role(), QAccessible::ProgressBar);
        EXPECT_EQ(iface->text(QAccessible::Name), QString::fromLatin1(c.name));
        EXPECT_FALSE(iface->state().invisible);
        ASSERT_NE(iface->valueInterface(), nullptr);
        EXPECT_EQ(iface->valueInterface()->currentValue().toInt(), 63);
        EXPECT_EQ(iface->valueInterface()->maximumValue().toInt(), 100);
    }
}

TEST(ScreenReader, PressActionOfEachLabelButtonActs)
{
    const struct
    {
        const char* label;
        PageDriver page;
        std::function<bool(ShownRig&)> acted;
    } cases[] = {
        {"dlAvailPageDlAndInstallButtonLabel", kDownloadOffered,
         [](ShownRig& r) { return r.state() == FirmwareUpdateStateMachine::DOWNLOADING_FIRMWARE; }},
        {"restorePageGoButtonLabel", kRestore,
         [](ShownRig& r) {
             return r.machine->selectedFirmware().detectorVersion == Version(1, 1, 0);
         }},
        {"moreOptionsButtonLabel", kDownloadOffered, [](ShownRig& r) { return r.page() == 6; }},
        {"languageLabel", kConnect,
         [](ShownRig&) {
             auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
             const bool shown = menu && menu->actions().size() == 2;
             if (menu)
                 menu->close();
             return shown;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        ShownRig rig;
        open_page(rig, c.page);
        QAccessibleInterface* iface =
            QAccessible::queryAccessibleInterface(rig.find<QWidget>(c.label));
        ASSERT_NE(iface, nullptr);
        iface->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        EXPECT_TRUE(c.acted(rig));
    }
}

// Qt tells a screen reader about every focus change (a Focus event through
// the platform's accessibility bridge, which the offscreen platform lacks), and
// the reader speaks the focused object: the new page's heading.
TEST(ScreenReader, ANewPageIsAnnouncedThroughItsFocusedHeading)
{
    ShownRig rig;
    open_page(rig, kDownloadOffered);
    EXPECT_EQ(rig.focusName(), QStringLiteral("labelUpdatesAvailableForDetector_2"));

    const struct
    {
        std::function<void()> step;
        const char* heading;
        const char* spoken;
    } steps[] = {
        {[&] { rig.machine->selectLatestFirmwareToUpgrade(); }, "labelDownloading",
         "Downloading..."},
        {[&] {
             rig.components.parser->images = {fake::firmware(fwup::ZENTHRAPRO, 2, {1, 1, 0})};
             rig.components.remote->lastDownloader->complete(true);
         },
         "labelPreparingToUpdate", "Preparing to install..."},
        {[&] { rig.machine->poll(); }, "labelInstallingDoNotDisconnect",
         "Installing...\n\nDo not disconnect or turn off your detector."},
        {[&] { rig.components.updater->complete(true); }, "labelInstallationComplete",
         "Installation complete.\n\nYour detector can now be disconnected."},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.heading);
        s.step();
        EXPECT_EQ(rig.focusName(), QString::fromLatin1(s.heading));
        QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(rig.focus());
        ASSERT_NE(iface, nullptr);
        EXPECT_TRUE(iface->state().focused);
        EXPECT_EQ(iface->text(QAccessible::Name), QString::fromLatin1(s.spoken));
    }
    // The heading is no stop for Tab: the page's control comes next.
    key(Qt::Key_Tab);
    EXPECT_EQ(rig.focusName(), QStringLiteral("installCompletePageQuitButton"));
}

// Every focus change. Qt tells assistive technology about each one (a Focus
// event through the platform's accessibility bridge, which the offscreen
// platform lacks), so each is one thing a screen reader speaks.
struct FocusLog : QObject
{
    FocusLog() { qApp->installEventFilter(this); }
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::FocusIn && watched->isWidgetType())
            focused << watched->objectName();
        return false;
    }
    QStringList focused;
};

TEST(ScreenReader, APageChangeFocusesItsHeadingOnceWithoutABurst)
{
    const struct
    {
        const char* from; // the focused control before the change, or the heading
        std::function<void(ShownRig&)> change;
        const char* heading;
    } cases[] = {
        {nullptr, [](ShownRig& r) { r.machine->selectLatestFirmwareToUpgrade(); },
         "labelDownloading"},
        {"dlAvailPageQuitButton", [](ShownRig& r) { r.machine->selectLatestFirmwareToUpgrade(); },
         "labelDownloading"},
        {"aboutButtonLabel", [](ShownRig& r) { r.machine->selectLatestFirmwareToUpgrade(); },
         "labelDownloading"},
        {"moreOptionsButtonLabel", [](ShownRig&) { key(Qt::Key_Space); },
         "labelRestoreAPreviousUpdateVersion"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.from ? c.from : "heading");
        ShownRig rig;
        open_page(rig, kDownloadOffered);
        if (c.from) {
            ASSERT_TRUE(tab_to(rig, QString::fromLatin1(c.from)));
        }
        FocusLog log;
        c.change(rig);
        EXPECT_EQ(log.focused, QStringList{QString::fromLatin1(c.heading)});
    }
    // Back from the restore page with its CANCEL button.
    ShownRig rig;
    open_page(rig, kRestore);
    ASSERT_TRUE(tab_to(rig, QStringLiteral("restorePageCancelButton")));
    FocusLog log;
    key(Qt::Key_Space);
    EXPECT_EQ(log.focused, QStringList{QStringLiteral("labelUpdatesAvailableForDetector_2")});
}

TEST(ScreenReader, HeadingsAreHeadingsAndDescribeTheirPage)
{
    for (const PageDriver& page : {kConnect, kDownloadOffered, kRestore, kInstalling, kFailed}) {
        SCOPED_TRACE(page.name);
        ShownRig rig;
        open_page(rig, page);
        QAccessibleInterface* heading = QAccessible::queryAccessibleInterface(rig.focus());
        ASSERT_NE(heading, nullptr);
        EXPECT_EQ(heading->role(), QAccessible::Heading);
        auto* stack = rig.find<QStackedWidget>("stackedWidget");
        QAccessibleInterface* pageIface =
            QAccessible::queryAccessibleInterface(stack->currentWidget());
        ASSERT_NE(pageIface, nullptr);
        EXPECT_FALSE(heading->text(QAccessible::Name).isEmpty());
        EXPECT_EQ(pageIface->text(QAccessible::Description), heading->text(QAccessible::Name));
    }
}

TEST(ScreenReader, TheCannotBeOpenedMessageTakesTheFocusAndIsAnnounced)
{
    ShownRig rig;
    open_page(rig, kConnect);
    FocusLog log;
    rig.components.locator->locations = QStringList{QStringLiteral("loc-2")};
    rig.components.identifier->unopenable.insert(QStringLiteral("loc-2"),
                                                 {"/dev/hidraw4", "Permission denied", 13});
    rig.machine->poll();
    ASSERT_TRUE(rig.machine->isDetectorInaccessible());
    EXPECT_EQ(rig.focusName(), QStringLiteral("labelDetectorCannotBeOpened"));
    EXPECT_EQ(log.focused, QStringList{QStringLiteral("labelDetectorCannotBeOpened")});
    QAccessibleInterface* message = QAccessible::queryAccessibleInterface(rig.focus());
    EXPECT_EQ(message->role(), QAccessible::Heading);
    EXPECT_EQ(message->text(QAccessible::Name),
              QStringLiteral("A detector was found but cannot be opened."));
    QAccessibleInterface* page =
        QAccessible::queryAccessibleInterface(rig.find<QWidget>("pagePleaseConnect"));
    EXPECT_EQ(page->text(QAccessible::Description), message->text(QAccessible::Name));

    // Opened at last: the usual heading again.
    rig.components.identifier->unopenable.clear();
    rig.components.locator->locations.clear();
    rig.machine->poll();
    EXPECT_EQ(rig.focusName(), QStringLiteral("labelConnectADetectorToCheckForUpdates"));
}

// Receives the addresses the application asks the desktop to open.
class UrlCatcher : public QObject
{
    Q_OBJECT
public:
    UrlCatcher() { QDesktopServices::setUrlHandler(QStringLiteral("https"), this, "open"); }
    ~UrlCatcher() override { QDesktopServices::unsetUrlHandler(QStringLiteral("https")); }
    QList<QUrl> opened;
public slots:
    void open(const QUrl& url) { opened << url; }
};

TEST(ScreenReader, TheServiceCentreLinkIsALinkThatOpensItsAddress)
{
    UrlCatcher catcher;
    ShownRig rig;
    open_page(rig, kFailed);
    QLabel* label = rig.label("labelnstallFailedContactServiceCentre");
    const QRegularExpressionMatch href =
        QRegularExpression(QStringLiteral("href=\"([^\"]+)\"")).match(label->text());
    ASSERT_TRUE(href.hasMatch());
    const QUrl address(href.captured(1));

    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(label);
    ASSERT_EQ(iface->childCount(), 1);
    QAccessibleInterface* link = iface->child(0);
    ASSERT_NE(link, nullptr);
    EXPECT_EQ(link->role(), QAccessible::Link);
    EXPECT_EQ(link->parent(), iface);
    EXPECT_EQ(iface->indexOfChild(link), 0);
    EXPECT_EQ(link->text(QAccessible::Name), QStringLiteral("Quarrow service centre"));
    EXPECT_EQ(link->text(QAccessible::Value), address.toString());
    EXPECT_TRUE(link->state().focusable);
    ASSERT_NE(link->actionInterface(), nullptr);
    ASSERT_TRUE(
        link->actionInterface()->actionNames().contains(QAccessibleActionInterface::pressAction()));
    link->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(catcher.opened, QList<QUrl>{address});

    // From the keyboard: Tab to the label, Tab to its link, Enter.
    key(Qt::Key_Tab);
    key(Qt::Key_Tab);
    ASSERT_EQ(rig.focusName(), QStringLiteral("labelnstallFailedContactServiceCentre"));
    key(Qt::Key_Return);
    EXPECT_EQ(catcher.opened, (QList<QUrl>{address, address}));
    EXPECT_EQ(rig.state(), FirmwareUpdateStateMachine::FAILED) << "Enter opened the link only";
}

TEST(ScreenReader, NamesOfTheBusyIndicatorLanguageMenuAboutAndWindow)
{
    ShownRig rig;
    open_page(rig, kInstalling);

    QAccessibleInterface* busy =
        QAccessible::queryAccessibleInterface(rig.find<QWidget>("installPageActInd"));
    ASSERT_NE(busy, nullptr);
    EXPECT_EQ(busy->role(), QAccessible::ProgressBar);
    EXPECT_TRUE(busy->state().busy);
    EXPECT_EQ(busy->valueInterface(), nullptr);
    EXPECT_EQ(busy->text(QAccessible::Name), QStringLiteral("Please wait"));

    QAccessibleInterface* window = QAccessible::queryAccessibleInterface(rig.window.get());
    EXPECT_EQ(window->text(QAccessible::Name), kAppName);

    rig.window->onLanguageButtonClicked();
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(QAccessible::queryAccessibleInterface(menu)->text(QAccessible::Name),
              QStringLiteral("Choose a language"));
    menu->close();

    QString firstFocus, listName;
    QTimer::singleShot(0, [&] {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal)
            return;
        QWidget* focused = modal->focusWidget();
        firstFocus =
            focused ? QString::fromLatin1(focused->metaObject()->className()) + QLatin1Char(' ') +
                          QAccessible::queryAccessibleInterface(focused)->text(QAccessible::Name)
                    : QString();
        if (focused && focused->parentWidget())
            listName = QAccessible::queryAccessibleInterface(focused->parentWidget())
                           ->text(QAccessible::Name);
        modal->close();
    });
    rig.window->onAboutButtonClicked();
    EXPECT_EQ(firstFocus, QStringLiteral("QRadioButton Qt"));
    EXPECT_EQ(listName, QStringLiteral("Licences"));
}

// ---- Keyboard -----------------------------------------------------------------------

TEST(Keyboard, LabelButtonsActOnSpaceEnterAndReturnOnly)
{
    const struct
    {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        bool acts;
    } cases[] = {
        {Qt::Key_Space, Qt::NoModifier, true},     {Qt::Key_Return, Qt::NoModifier, true},
        {Qt::Key_Enter, Qt::KeypadModifier, true}, {Qt::Key_Space, Qt::ControlModifier, false},
        {Qt::Key_Return, Qt::AltModifier, false},  {Qt::Key_A, Qt::NoModifier, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(QKeySequence(c.key | c.modifiers).toString().toStdString());
        ShownRig rig;
        open_page(rig, kDownloadOffered);
        ASSERT_TRUE(tab_to(rig, QStringLiteral("dlAvailPageDlAndInstallButtonLabel")));
        key(c.key, c.modifiers);
        EXPECT_EQ(rig.state() == FirmwareUpdateStateMachine::DOWNLOADING_FIRMWARE, c.acts);
    }
}

TEST(Keyboard, EnterTakesThePagesMainActionAndEscapeItsCancelOrQuit)
{
    enum Outcome
    {
        DOWNLOADING,
        EXTRACTING,
        SEARCHING,
        UPDATE_PAGE,
        CLOSED
    };
    const struct
    {
        PageDriver page;
        Qt::Key key;
        const char* focusFirst; // a control Tab reaches first, or nullptr
        Outcome outcome;
    } cases[] = {
        {kDownloadOffered, Qt::Key_Return, nullptr, DOWNLOADING},
        {kDownloadOffered, Qt::Key_Escape, nullptr, CLOSED},
        {kDownloadOffered, Qt::Key_Return, "dlAvailPageQuitButton", CLOSED},
        {kInstallOffered, Qt::Key_Enter, nullptr, EXTRACTING},
        {kInstallOffered, Qt::Key_Return, "updatesAvailPageQuitButton", CLOSED},
        {kRestore, Qt::Key_Return, nullptr, DOWNLOADING},
        {kRestore, Qt::Key_Return, "restorePageComboBox", DOWNLOADING},
        {kRestore, Qt::Key_Escape, nullptr, UPDATE_PAGE},
        {kRestore, Qt::Key_Return, "restorePageCancelButton", UPDATE_PAGE},
        {kUpToDate, Qt::Key_Return, nullptr, CLOSED},
        {kInstalled, Qt::Key_Escape, nullptr, CLOSED},
        {kFailed, Qt::Key_Return, nullptr, SEARCHING},
        {kFailed, Qt::Key_Escape, nullptr, CLOSED},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.page.name) + " " + QKeySequence(c.key).toString().toStdString() +
                     " on " + (c.focusFirst ? c.focusFirst : "the heading"));
        ShownRig rig;
        open_page(rig, c.page);
        if (c.focusFirst) {
            ASSERT_TRUE(tab_to(rig, QString::fromLatin1(c.focusFirst)));
        }
        StateLog log(*rig.machine);
        key(c.key);
        switch (c.outcome) {
        case DOWNLOADING:
            EXPECT_EQ(log.first(), FirmwareUpdateStateMachine::DOWNLOADING_FIRMWARE);
            break;
        case EXTRACTING:
            EXPECT_EQ(log.first(), FirmwareUpdateStateMachine::EXTRACTING_FIRMWARE);
            break;
        case SEARCHING:
            EXPECT_EQ(log.first(), FirmwareUpdateStateMachine::SEARCHING_FOR_DETECTOR);
            break;
        case UPDATE_PAGE:
            EXPECT_EQ(rig.page(), 5);
            break;
        case CLOSED:
            EXPECT_FALSE(rig.window->isVisible());
            break;
        }
    }
}

TEST(Keyboard, PagesWithoutActionsIgnoreEnterAndEscape)
{
    for (const PageDriver& page : {kConnect, kIdentified, kDownloading, kInstalling}) {
        SCOPED_TRACE(page.name);
        ShownRig rig;
        open_page(rig, page);
        const State before = rig.state();
        key(Qt::Key_Return);
        key(Qt::Key_Escape);
        EXPECT_EQ(rig.state(), before);
        EXPECT_EQ(rig.page(), page.page);
        EXPECT_TRUE(rig.window->isVisible());
    }
}

TEST(Keyboard, WholeUpdateFromTheOfferToCompletionWithoutTheMouse)
{
    MouseWatch mouse;
    ShownRig rig;
    rig.components.parser->images = {fake::firmware(fwup::ZENTHRAPRO, 2, {1, 1, 0})};
    open_page(rig, kDownloadOffered);
    EXPECT_EQ(rig.label("labelUpdatesAvailableForDetector_2")->text(),
              QStringLiteral("Updates are available for your detector."));

    key(Qt::Key_Tab);
    ASSERT_EQ(rig.focusName(), QStringLiteral("dlAvailPageDlAndInstallButtonLabel"));
    key(Qt::Key_Space);
    ASSERT_EQ(rig.state(), FirmwareUpdateStateMachine::DOWNLOADING_FIRMWARE);
    EXPECT_EQ(rig.page(), 7);

    // The server and the detector answer; the user only waits.
    rig.components.remote->lastDownloader->progress(50);
    rig.components.remote->lastDownloader->complete(true);
    ASSERT_EQ(rig.state(), FirmwareUpdateStateMachine::EXTRACTING_FIRMWARE);
    ASSERT_TRUE(QTest::qWaitFor([&] { return rig.page() == 9; }, 5000)) << "the poll timer";
    rig.components.updater->progress(true, 100);
    rig.components.updater->complete(true);

    EXPECT_EQ(rig.state(), FirmwareUpdateStateMachine::SUCCEEDED);
    EXPECT_EQ(rig.page(), 10);
    EXPECT_EQ(rig.label("labelInstallationComplete")->text(),
              QStringLiteral("Installation complete.\n\nYour detector can now be disconnected."));
    EXPECT_EQ(rig.focusName(), QStringLiteral("labelInstallationComplete"));
    key(Qt::Key_Escape);
    EXPECT_FALSE(rig.window->isVisible());
    EXPECT_EQ(mouse.events, 0);
}

TEST(Keyboard, RestoreChoosesTheVersionWithTheArrowKeys)
{
    MouseWatch mouse;
    ShownRig rig;
    rig.catalog.entries.append(fake::firmware(fwup::ZENTHRAPRO, 2, {0, 9, 0}, {}, "/fw"));
    open_page(rig, kDownloadOffered);
    ASSERT_TRUE(tab_to(rig, QStringLiteral("moreOptionsButtonLabel")));
    key(Qt::Key_Return);
    ASSERT_EQ(rig.page(), 6);

    key(Qt::Key_Tab);
    ASSERT_EQ(rig.focusName(), QStringLiteral("restorePageComboBox"));
    auto* combo = rig.find<QComboBox>("restorePageComboBox");
    ASSERT_EQ(combo->count(), 2);
    EXPECT_EQ(combo->currentText(), QStringLiteral("1.1.0"));
    key(Qt::Key_Up);
    EXPECT_EQ(combo->currentText(), QStringLiteral("0.9.0"));
    EXPECT_EQ(rig.label("restorePageGoButtonLabel")->text(), QStringLiteral("INSTALL"));
    key(Qt::Key_Down);
    EXPECT_EQ(combo->currentText(), QStringLiteral("1.1.0"));
    key(Qt::Key_Up);

    key(Qt::Key_Tab);
    ASSERT_EQ(rig.focusName(), QStringLiteral("restorePageGoButtonLabel"));
    StateLog log(*rig.machine);
    key(Qt::Key_Space);
    EXPECT_EQ(log.first(), FirmwareUpdateStateMachine::EXTRACTING_FIRMWARE);
    EXPECT_EQ(rig.machine->selectedFirmware().detectorVersion, Version(0, 9, 0));
    EXPECT_EQ(mouse.events, 0);
}

TEST(Keyboard, AboutOpensFromTheKeyboardAndEscapeClosesIt)
{
    ShownRig rig;
    open_page(rig, kConnect);
    ASSERT_TRUE(tab_to(rig, QStringLiteral("aboutButtonLabel")));
    QString opened;
    bool closed = false;
    QTimer::singleShot(0, [&] {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal)
            return;
        opened = QString::fromLatin1(modal->metaObject()->className());
        // Tab stays inside the dialog.
        key(Qt::Key_Tab);
        key(Qt::Key_Tab);
        EXPECT_EQ(QApplication::focusWidget()->window(), modal);
        key(Qt::Key_Escape);
        closed = !modal->isVisible();
        if (!closed)
            modal->close();
    });
    key(Qt::Key_Return);
    EXPECT_EQ(opened, QStringLiteral("AboutDialog"));
    EXPECT_TRUE(closed);
}

TEST(Keyboard, LanguageIsChosenFromItsMenuWithTheKeyboard)
{
    ShownRig rig;
    open_page(rig, kConnect);
    QSignalSpy requested(rig.window.get(), &fwup::MainWindow::languageChangeRequested);
    ASSERT_TRUE(tab_to(rig, QStringLiteral("languageLabel")));
    key(Qt::Key_Space);
    ASSERT_NE(qobject_cast<QMenu*>(QApplication::activePopupWidget()), nullptr);
    key(Qt::Key_Down);
    key(Qt::Key_Down);
    key(Qt::Key_Return);
    ASSERT_EQ(requested.count(), 1);
    EXPECT_EQ(requested.at(0).at(0).toString(), QStringLiteral("es"));
    EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
}

TEST(Keyboard, FocusRingShowsOnlyWhileTheKeyboardIsUsed)
{
    ShownRig rig;
    open_page(rig, kDownloadOffered);
    auto* ring = rig.window->findChild<fwup::KeyboardFocusFrame*>();
    ASSERT_NE(ring, nullptr);
    EXPECT_EQ(ring->framedWidget(), nullptr) << "the focused heading has no ring";

    key(Qt::Key_Tab);
    EXPECT_EQ(ring->framedWidget(), rig.find<QWidget>("dlAvailPageDlAndInstallButtonLabel"));
    key(Qt::Key_Tab);
    EXPECT_EQ(ring->framedWidget(), rig.find<QWidget>("dlAvailPageQuitButton"));

    // A click elsewhere: the mouse user sees the window as before.
    QTest::mouseClick(rig.label("labelUpdatesAvailableForDetector_2"), Qt::LeftButton);
    EXPECT_EQ(ring->framedWidget(), nullptr);
    key(Qt::Key_Tab);
    EXPECT_NE(ring->framedWidget(), nullptr);

    // None while another window is in front; back when this one is again.
    QApplication::setActiveWindow(nullptr);
    EXPECT_EQ(ring->framedWidget(), nullptr);
    QApplication::setActiveWindow(rig.window.get());
    EXPECT_EQ(ring->framedWidget(), rig.focus());
    EXPECT_NE(rig.focus(), nullptr);

    // A new page starts at its heading, without a ring.
    rig.window->onMoreOptionsButtonClicked();
    EXPECT_EQ(ring->framedWidget(), nullptr);
    key(Qt::Key_Tab);
    EXPECT_EQ(ring->framedWidget(), rig.find<QWidget>("restorePageComboBox"));
}

// ---- Adding firmware without a drag ---------------------------------------------------

struct AddFirmwareFixture : ::testing::Test
{
    ShownRig rig;
    QTemporaryFile first, second;
    int asked = 0;
    QWidget* dialogParent = nullptr;
    QStringList chosen;

    void open(const PageDriver& page)
    {
        ASSERT_TRUE(first.open());
        ASSERT_TRUE(second.open());
        chosen = QStringList{first.fileName(), second.fileName()};
        rig.components.parser->images = {fake::firmware(fwup::ZENTHRAPRO, 2, {1, 5, 0})};
        open_page(rig, page);
        rig.window->setFirmwareFileChooser([this](QWidget* parent) {
            ++asked;
            dialogParent = parent;
            return chosen;
        });
    }
};

TEST_F(AddFirmwareFixture, CtrlOFilesTheChosenFilesAsADropDoes)
{
    open(kConnect);
    key(Qt::Key_O, Qt::ControlModifier);
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(dialogParent, rig.window.get());
    EXPECT_EQ(rig.components.parser->parsed, chosen);
    ASSERT_EQ(rig.catalog.added.size(), 2);
    EXPECT_EQ(rig.catalog.added.at(0).filePath, first.fileName());
    EXPECT_EQ(rig.catalog.added.at(1).filePath, second.fileName());
    EXPECT_EQ(rig.catalog.added.at(1).detectorVersion, Version(1, 5, 0));
    EXPECT_EQ(rig.page(), 0);
}

// Opening a FIFO would hang the window; a folder or a device is no firmware.
// Only the regular file reaches the parsers.
TEST_F(AddFirmwareFixture, OnlyRegularFilesReachTheParsers)
{
    QTemporaryDir dir;
    const QString fifo = dir.filePath(QStringLiteral("fifo"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    open(kConnect);
    chosen = QStringList{fifo, dir.path(), QStringLiteral("/dev/null"), first.fileName()};
    key(Qt::Key_O, Qt::ControlModifier);
    EXPECT_EQ(rig.components.parser->parsed, QStringList{first.fileName()});
    ASSERT_EQ(rig.catalog.added.size(), 1);
    EXPECT_EQ(rig.catalog.added.at(0).filePath, first.fileName());
}

TEST_F(AddFirmwareFixture, TheMenuKeyOffersTheActionOnThePageThatTakesDrops)
{
    open(kConnect);
    menu_key();
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    ASSERT_NE(menu, nullptr);
    ASSERT_EQ(menu->actions().size(), 1);
    EXPECT_EQ(menu->actions().first()->text(), QString::fromUtf8("Add firmware file…"));
    EXPECT_EQ(menu->actions().first()->shortcut(), QKeySequence(QKeySequence::Open));
    key(Qt::Key_Down);
    key(Qt::Key_Return);
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(rig.catalog.added.size(), 2);
}

TEST_F(AddFirmwareFixture, ACancelledDialogAddsNothing)
{
    open(kConnect);
    chosen.clear();
    key(Qt::Key_O, Qt::ControlModifier);
    EXPECT_EQ(asked, 1);
    EXPECT_TRUE(rig.components.parser->parsed.isEmpty());
    EXPECT_TRUE(rig.catalog.added.isEmpty());
}

TEST(AddFirmware, NotOfferedWhereDropsAreRefused)
{
    for (const PageDriver& page : {kIdentified, kDownloadOffered, kFailed, kStopped}) {
        SCOPED_TRACE(page.name);
        ShownRig rig;
        open_page(rig, page);
        int asked = 0;
        rig.window->setFirmwareFileChooser([&](QWidget*) {
            ++asked;
            return QStringList{QStringLiteral("/dev/null")};
        });
        const int added = rig.catalog.added.size();
        key(Qt::Key_O, Qt::ControlModifier);
        menu_key();
        EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
        EXPECT_EQ(asked, 0);
        EXPECT_EQ(rig.catalog.added.size(), added);
    }
}

} // namespace

#include "accessibility_test.moc"
