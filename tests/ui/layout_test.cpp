// Every text the window and its dialogs show is whole: no label, button,
// radio button or list is narrower or lower than its text, and none reaches
// past the window, on every page and in every message, in every language.
// ctest runs it as owners meet it: at 100 %, on a screen scaled to 150 %
// (QT_SCALE_FACTOR=1.5) and with the desktop's fonts at 144 dpi
// (QT_FONT_DPI=144).
#include "fwup/ui/about_dialog.h"
#include "fwup/ui/high_dpi.h"
#include "fwup/ui/number_locale.h"
#include "fwup/ui/user_settings_update_dialog.h"
#include "support/message_capture.h"
#include "window_rig.h"

#include <QApplication>
#include <QComboBox>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QStyleOptionButton>
#include <QStyleOptionComboBox>
#include <QTextDocument>
#include <QTextOption>
#include <QTranslator>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <optional>
#include <vector>

using fwup::FailureCause;
using uitest::WindowRig;

namespace {

// As main() does before the application object exists, so a scaled screen
// or a font setting reaches the window as it reaches the program.
const bool kHighDpi = (fwup::set_high_dpi_attributes(), true);

// The codes are the endings of the translation files' names, so each one needs a file in the
// resources.
const char* const kLanguages[] = {"en", "ar", "es", "fr", "ru", "zh"};

// A language as start-up applies it: catalogue, number style, the
// application's translated name; the window follows the language change.
class Language
{
public:
    // Puts one language in place of the last. The order matters: the old translator goes before it
    // is loaded anew, the new one is installed before the display name is translated, and locale
    // and name are set before the window hears of the change and rebuilds its texts. If the file
    // cannot be loaded, no translation stays installed.
    bool apply(const QString& code)
    {
        QCoreApplication::removeTranslator(&m_translator);
        if (!m_translator.load(QStringLiteral("quarrow-update-utility_") + code,
                               QStringLiteral(":/translations")))
            return false;
        QCoreApplication::installTranslator(&m_translator);
        QLocale::setDefault(fwup::number_locale(code));
        QGuiApplication::setApplicationDisplayName(
            QCoreApplication::translate("Application Name", "Quarrow Update Utility"));
        // The change reaches the windows as posted events; delivered here, they update the texts
        // before anything is measured.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LanguageChange);
        return true;
    }
    // Translator, locale and display name belong to the whole process, so they are reset here;
    // otherwise the next scene would be driven in the last language of this one.
    ~Language()
    {
        QCoreApplication::removeTranslator(&m_translator);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LanguageChange);
        QLocale::setDefault(QLocale::c());
        QGuiApplication::setApplicationDisplayName(QString());
    }

private:
    QTranslator m_translator;
};

// New texts only ask for a new layout, and until that request is handled the widgets keep the
// sizes of the old text. Only layout requests are delivered, so other posted events do not move
// the scene on. Several rounds leave room for layouts that ask again.
void settle_layouts()
{
    for (int i = 0; i < 4; ++i)
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
}

// The widest line of a word-wrapped label's text at `width`, laid out as
// the label lays it out: a word wider than the label sticks out of it.
int widest_line(const QLabel* label, int width)
{
    QTextDocument document;
    // A text document has a margin of its own by default, which the label's text does not have and
    // which would count as extra width.
    document.setDocumentMargin(0);
    document.setDefaultFont(label->font());
    QTextOption option(label->alignment());
    option.setWrapMode(QTextOption::WordWrap);
    document.setDefaultTextOption(option);
    // With AutoText the label guesses from the text whether it is rich, so the same guess is made
    // here; markup measured as plain text would come out too wide.
    const bool rich = label->textFormat() == Qt::RichText ||
                      (label->textFormat() == Qt::AutoText && Qt::mightBeRichText(label->text()));
    if (rich)
        document.setHtml(label->text());
    else
        document.setPlainText(label->text());
    document.setTextWidth(width);
    // The small deduction absorbs rounding noise: 120.004 gives 120, while 120.3 still gives 121.
    return int(std::ceil(document.idealWidth() - 0.01));
}

// A button's text keeps this much of the button on either side: text that
// touches the edges reads as cut off.
constexpr int kButtonClearance = 8;

// Both sizes are those of the whole widget, with frame and margins, so they can be compared
// directly.
struct Fit
{
    QString text;
    QSize needs;
    QSize has;
};

// What a widget's text needs against the room it has; nothing for widgets
// without text of their own.
std::optional<Fit> text_fit(QWidget* widget)
{
    if (auto* label = qobject_cast<QLabel*>(widget)) {
        if (label->text().isEmpty())
            return std::nullopt;
        if (!label->wordWrap())
            return Fit{label->text(), label->sizeHint(), label->size()};
        // A wrapping label adapts its height to its width, so its size hint says little. What
        // counts is whether the longest word fits the width it has, and whether all lines fit the
        // height that this width calls for.
        const QMargins margins = label->contentsMargins();
        // contentsRect() already leaves out the contents margins, so only margin() is taken off,
        // once per side. Both are added again below: a 200 wide label with margin 5 has room for
        // 190, and a 195 wide line needs 205.
        const int room = label->contentsRect().width() - 2 * label->margin();
        const QSize needs(widest_line(label, room) + margins.left() + margins.right() +
                              2 * label->margin(),
                          label->heightForWidth(label->width()));
        return Fit{label->text(), needs, label->size()};
    }
    if (auto* button = qobject_cast<QPushButton*>(widget)) {
        QStyleOptionButton option;
        option.initFrom(button);
        option.text = button->text();
        const QRect contents =
            button->style()->subElementRect(QStyle::SE_PushButtonContents, &option, button);
        // Measured as it is drawn: the ampersand that marks the shortcut letter takes no room.
        const QSize text = button->fontMetrics().size(Qt::TextShowMnemonic, button->text());
        // The contents' room and what is left of the button around it, at
        // least the clearance on either side.
        const QSize around =
            (button->size() - contents.size()).expandedTo(QSize(2 * kButtonClearance, 0));
        // Say a button is 100 wide and its style leaves 96 for the contents. The remaining 4 are
        // raised to 16, so a text of 88 needs 104 and is reported, although it would fit between
        // the edges.
        return Fit{button->text(), text + around, button->size()};
    }
    if (auto* radio = qobject_cast<QRadioButton*>(widget))
        return Fit{radio->text(), radio->sizeHint(), radio->size()};
    if (auto* combo = qobject_cast<QComboBox*>(widget)) {
        // Only the current entry is measured, since the others are not on show while the list is
        // closed.
        if (combo->currentText().isEmpty())
            return std::nullopt;
        QStyleOptionComboBox option;
        option.initFrom(combo);
        option.editable = combo->isEditable();
        option.currentText = combo->currentText();
        const QRect field = combo->style()->subControlRect(QStyle::CC_ComboBox, &option,
                                                           QStyle::SC_ComboBoxEditField, combo);
        const QSize text = combo->fontMetrics().size(Qt::TextSingleLine, combo->currentText());
        // What the arrow and the frame take is added to the text. With a box of 120 and a field of
        // 90, a text of 95 needs 125 and does not fit.
        return Fit{combo->currentText(), text + (combo->size() - field.size()), combo->size()};
    }
    return std::nullopt;
}

// One line per text that does not fit, or that its window cuts off.
QStringList misfits(QWidget* top, const QString& where)
{
    QStringList found;
    for (QWidget* widget : top->findChildren<QWidget*>()) {
        // Skips the other pages of the stack, which are hidden. It also means that `top` must be
        // shown first, or nothing would be checked at all.
        if (!widget->isVisible())
            continue;
        const std::optional<Fit> fit = text_fit(widget);
        if (!fit)
            continue;
        const QString name =
            QStringLiteral("%1 \"%2\"").arg(widget->objectName(), fit->text.simplified().left(80));
        if (fit->needs.width() > fit->has.width() || fit->needs.height() > fit->has.height()) {
            found << QStringLiteral("%1: %2 needs %3x%4, has %5x%6")
                         .arg(where, name)
                         .arg(fit->needs.width())
                         .arg(fit->needs.height())
                         .arg(fit->has.width())
                         .arg(fit->has.height());
        }
        // Checked separately from the size: a widget can be large enough for its text and still
        // lie partly outside the window. One widget can therefore give two lines.
        const QRect inTop(widget->mapTo(top, QPoint(0, 0)), widget->size());
        if (!top->rect().contains(inTop))
            found << QStringLiteral("%1: %2 reaches past the window").arg(where, name);
    }
    return found;
}

// ---- What the window shows ------------------------------------------------

struct Scene
{
    const char* name;
    // Checked before a dialog is opened, so for scenes with `open` it is the page behind the
    // dialog.
    int page; // where `drive` leaves the window
    // Receives a rig whose window is not built yet, so that the fakes can be changed first; it has
    // to build the window itself.
    std::function<void(WindowRig&)> drive;
    // Called once per language, after the language is applied, and the widget is closed again
    // after measuring.
    std::function<QWidget*(WindowRig&)> open = {}; // a dialog or message to check instead
};

const QString kLogPath =
    QStringLiteral("/home/owner/.local/share/Quarrow/Quarrow Update Utility/log_4");
// Sizes and versions as long as they get.
constexpr int kLargeDownload = 99990000;

// The path can be set only after build(), which creates the window.
void build_shown(WindowRig& r)
{
    r.build();
    r.window->setLogFilePath(kLogPath);
}

// Takes the rig to the result of a search. An offer takes precedence: with `offer` set,
// `serverAnswers` is not looked at. The fakes are filled before the window is built; the poll then
// finds the detector and finishSearch() ends the search.
void identified(WindowRig& r, bool serverAnswers, bool offer)
{
    r.detector().detectorSoftwareVersion = {2, 10, 12};
    r.detector().podSoftwareVersion = {1, 10, 12};
    if (offer)
        r.components.remote->setOffer({2, 11, 10}, {1, 10, 12}, kLargeDownload);
    else if (!serverAnswers)
        r.components.remote->searchFailure =
            FailureCause::make(FailureCause::SERVER_UNREACHABLE, QStringLiteral("unreachable"));
    build_shown(r);
    r.machine->poll();
    r.components.remote->finishSearch();
}

// Goes through offer, download and extraction. The parser gets its image first, because extraction
// begins as soon as the download completes. The last poll takes the machine from extracting to
// installing; the "extracting" scene stops just before it.
void to_installer(WindowRig& r)
{
    r.components.parser->images = {fake::firmware(fwup::ZENTHRAPRO, 2, {2, 11, 10})};
    identified(r, true, true);
    r.machine->selectLatestFirmwareToUpgrade();
    r.components.remote->lastDownloader->complete(true);
    r.machine->poll();
}

// The lambda runs long after this function has returned, so it holds its own copy of the cause. A
// default cause gives the failed page without its extra line.
Scene failed(const char* name, FailureCause cause)
{
    return {name, 11, [cause](WindowRig& r) {
                to_installer(r);
                r.components.updater->cause = cause;
                r.components.updater->complete(false);
            }};
}

// The location stays known while its identity is missing, so the window remains on the connect
// page and explains why.
Scene not_identified(const char* name, FailureCause cause)
{
    return {name, 0, [cause](WindowRig& r) {
                r.components.identifier->detectors.clear();
                r.components.identifier->causes.insert(QStringLiteral("loc-1"), cause);
                build_shown(r);
                r.machine->poll();
            }};
}

FailureCause cause(FailureCause::Kind kind, std::function<void(FailureCause&)> fill = {})
{
    FailureCause c;
    c.kind = kind;
    if (fill)
        fill(c);
    return c;
}

// Sets the two fields that shape a device error's line: the command chooses the step that is
// named, and the code is quoted.
void device_error(FailureCause& c, const char* command, int code)
{
    c.command = QString::fromLatin1(command);
    c.code = code;
}

// These causes are copied into the table below while it is being built, so they must be defined
// above it: objects in one source file are initialised from top to bottom.
const FailureCause kStoppedAnswering = cause(FailureCause::NO_ANSWER, [](FailureCause& c) {
    c.command = QStringLiteral("FilePutLpdCommand");
    c.percent = 100;
});
const FailureCause kRefused =
    cause(FailureCause::LOGIN_REFUSED, [](FailureCause& c) { c.code = 255; });
const FailureCause kPermission = cause(FailureCause::CANNOT_OPEN, [](FailureCause& c) {
    c.path = QStringLiteral("/dev/hidraw12");
    c.detail = QStringLiteral("Permission denied");
});

// The pages and messages to measure, with long values where a text contains any: three-digit
// codes, 100 % and two-digit version parts. A new page or failure line is covered only once it has
// a row here.
const std::vector<Scene> kScenes = {
    {"connect", 0,
     [](WindowRig& r) {
         // Without any location there is no detector, which leaves the plain request to connect
         // one.
         r.components.locator->locations.clear();
         build_shown(r);
     }},
    {"connect, cannot be opened", 0,
     [](WindowRig& r) {
         r.components.identifier->unopenable.insert(
             QStringLiteral("loc-1"), {QStringLiteral("/dev/hidraw12"), "Permission denied", 13});
         build_shown(r);
         r.machine->poll();
     }},
    not_identified("connect, login refused", kRefused),
    not_identified("connect, no answer", cause(FailureCause::NO_ANSWER)),
    not_identified("connect, device error",
                   cause(FailureCause::DEVICE_ERROR,
                         [](FailureCause& c) { device_error(c, "SerialNumberCommand", 255); })),
    {"multiple", 1,
     [](WindowRig& r) {
         // Two locations with the same identity are enough for the page that deals with several
         // detectors.
         r.components.locator->locations << QStringLiteral("loc-2");
         r.components.identifier->detectors.insert(QStringLiteral("loc-2"), r.detector());
         build_shown(r);
         r.machine->poll();
     }},
    {"identified", 2,
     [](WindowRig& r) {
         // The search is left unfinished on purpose of this scene: without finishSearch() the
         // window stays on the page for an identified detector. The fake server has to accept the
         // changed type as well.
         r.detector().detectorType = fwup::ZENTHRAMAX;
         r.components.remote->acceptedType = fwup::ZENTHRAMAX;
         build_shown(r);
         r.machine->poll();
     }},
    {"up to date", 3, [](WindowRig& r) { identified(r, true, false); }},
    {"up to date, server not asked", 3, [](WindowRig& r) { identified(r, false, false); }},
    {"install offered, server not asked", 4,
     [](WindowRig& r) {
         // The update comes from the local catalog while the server fails, which leads to the
         // install page together with the line about the server.
         r.catalog.entries.append(
             fake::firmware(fwup::ZENTHRAPRO, 2, {2, 11, 10}, {1, 10, 12}, "/fw"));
         identified(r, false, false);
     }},
    {"download offered", 5, [](WindowRig& r) { identified(r, true, true); }},
    {"restore, download", 6,
     [](WindowRig& r) {
         identified(r, true, true);
         // The page is the same as in the next scene; what differs is whether the firmware must
         // first be downloaded or already lies on this computer.
         r.window->onMoreOptionsButtonClicked();
     }},
    {"restore, install", 6,
     [](WindowRig& r) {
         r.catalog.entries.append(
             fake::firmware(fwup::ZENTHRAPRO, 2, {2, 11, 10}, {1, 10, 12}, "/fw"));
         identified(r, false, false);
         r.window->onMoreOptionsButtonClicked();
     }},
    {"downloading", 7,
     [](WindowRig& r) {
         identified(r, true, true);
         r.machine->selectLatestFirmwareToUpgrade();
         r.components.remote->lastDownloader->progress(100);
     }},
    {"extracting", 8,
     [](WindowRig& r) {
         r.components.parser->images = {fake::firmware(fwup::ZENTHRAPRO, 2, {2, 11, 10})};
         identified(r, true, true);
         r.machine->selectLatestFirmwareToUpgrade();
         r.components.remote->lastDownloader->complete(true);
     }},
    {"installing", 9, to_installer},
    {"installing, progress", 9,
     [](WindowRig& r) {
         to_installer(r);
         r.components.updater->progress(true, 100);
     }},
    {"complete", 10,
     [](WindowRig& r) {
         to_installer(r);
         r.components.updater->complete(true);
     }},
    failed("failed", FailureCause()),
    failed("failed, login refused", kRefused),
    failed("failed, stopped answering", kStoppedAnswering),
    failed("failed, no answer", cause(FailureCause::NO_ANSWER)),
    failed("failed, restart error",
           cause(FailureCause::DEVICE_ERROR,
                 [](FailureCause& c) { device_error(c, "SoftwareResetCommand", 255); })),
    failed("failed, chunk error",
           cause(FailureCause::DEVICE_ERROR,
                 [](FailureCause& c) { device_error(c, "FilePutLpdCommand", 255); })),
    failed("failed, settings error",
           cause(FailureCause::DEVICE_ERROR,
                 [](FailureCause& c) { device_error(c, "StoreUserSettingsRecordCommand", 255); })),
    failed("failed, version error",
           cause(FailureCause::DEVICE_ERROR,
                 [](FailureCause& c) { device_error(c, "SoftwareVersionCommand", 255); })),
    failed("failed, odd answer", cause(FailureCause::DEVICE_ERROR,
                                       [](FailureCause& c) {
                                           // The code stays unset, which selects the wording for
                                           // an unexpected answer instead of an error number.
                                           c.command =
                                               QStringLiteral("SoftwareResetToBootloaderCommand");
                                       })),
    failed("failed, transport", cause(FailureCause::TRANSPORT,
                                      [](FailureCause& c) {
                                          c.path = QStringLiteral("/dev/hidraw12");
                                          c.detail = QStringLiteral("Input/output error");
                                      })),
    failed("failed, not found", cause(FailureCause::NOT_FOUND)),
    failed("failed, cannot open", kPermission),
    failed("failed, file", cause(FailureCause::FILE,
                                 [](FailureCause& c) {
                                     c.path = QStringLiteral("/tmp/update-utility-image.bin");
                                     c.detail = QStringLiteral("No space left on device");
                                     // Selects the wording for a failed write, which differs from
                                     // that for an unreadable file.
                                     c.writing = true;
                                 })),
    failed("failed, disconnected", cause(FailureCause::DISCONNECTED)),
    failed("failed, wrong version", cause(FailureCause::WRONG_VERSION)),
    {"about", 0, [](WindowRig& r) { build_shown(r); },
     [](WindowRig& r) -> QWidget* {
         auto* about = new AboutDialog(r.window.get());
         // Each language opens a dialog of its own; this attribute has it deleted after closing
         // instead of staying with the window until the scene ends.
         about->setAttribute(Qt::WA_DeleteOnClose);
         about->setWindowTitle(
             fwup::MainWindow::tr("About %1").arg(QGuiApplication::applicationDisplayName()));
         return about;
     }},
    {"prompt", 0, [](WindowRig& r) { build_shown(r); },
     [](WindowRig& r) -> QWidget* {
         auto* prompt = new fwup::UserSettingsUpdateDialog(r.window.get());
         prompt->setAttribute(Qt::WA_DeleteOnClose);
         return prompt;
     }},
    {"report not saved", 0, [](WindowRig& r) { build_shown(r); },
     [](WindowRig& r) -> QWidget* {
         // The folder does not exist, so saving fails and the window puts up its message. That
         // message is then looked up among the window's children.
         r.window->setReportFileChooser(
             [](QWidget*) { return QStringLiteral("/nonexistent-folder/report.txt"); });
         r.window->onSaveReportTriggered();
         return r.window->findChild<QMessageBox*>();
     }},
};

// Drives each scene once in a fresh rig and then switches through the languages with the window
// open, so the texts must also follow a change made at run time. Misfits are gathered and reported
// together at the end, so one run lists them all.
TEST(Layout, EveryTextFitsOnEveryPageAndInEveryDialogInEveryLanguage)
{
    ASSERT_TRUE(kHighDpi);
    // Windows are closed again and again here, and closing the last visible one would otherwise
    // ask the application to quit.
    QGuiApplication::setQuitOnLastWindowClosed(false);
    uutest::MessageCapture quiet;
    QStringList found;
    for (const Scene& scene : kScenes) {
        WindowRig rig;
        scene.drive(rig);
        // Stops at once if a scene went elsewhere, since measuring the wrong page would pass
        // without having tested the intended one.
        ASSERT_EQ(rig.page(), scene.page) << scene.name;
        rig.window->show();
        // Declared after the rig and so destroyed before it: the window still exists when the
        // language is reset.
        Language language;
        for (const char* code : kLanguages) {
            ASSERT_TRUE(language.apply(QString::fromLatin1(code))) << code;
            QWidget* top = rig.window.get();
            if (scene.open) {
                top = scene.open(rig);
                ASSERT_NE(top, nullptr) << scene.name;
                top->show();
            }
            // Must come after show() and the language change, and before the first measurement.
            settle_layouts();
            // Names the place for the message: the current page, or the dialog's object name, or
            // its class where it has no name.
            const QString shown =
                !scene.open
                    ? rig.find<QStackedWidget>("stackedWidget")->currentWidget()->objectName()
                : top->objectName().isEmpty() ? QString::fromLatin1(top->metaObject()->className())
                                              : top->objectName();
            const QString where =
                QStringLiteral("%1 (%2), %3")
                    .arg(QString::fromLatin1(scene.name), shown, QString::fromLatin1(code));
            found << misfits(top, where);
            if (scene.open)
                top->close();
        }
    }
    QGuiApplication::setQuitOnLastWindowClosed(true);
    EXPECT_TRUE(found.isEmpty()) << found.join(QLatin1Char('\n')).toStdString();
}

} // namespace
