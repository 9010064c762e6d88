/*
 * Tests the about box, the busy indicator and the retry prompt from the outside. Each test builds
 * the real widget, finds its children by type or object name, sends it clicks, timer events or a
 * new size, and reads back what labels, text box and result codes say. No test waits for real
 * time: ticks are delivered directly, and a modal dialog is ended by a call queued before it
 * starts. A QApplication must already exist, since widgets cannot be built without one.
 */
#include "fwup/ui/about_dialog.h"
#include "fwup/ui/activity_indicator.h"
#include "fwup/ui/user_settings_update_dialog.h"

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryFile>
#include <QTimer>
#include <QTimerEvent>

#include <gtest/gtest.h>

namespace {

// ---- About -------------------------------------------------------------------

QString shown_licence(AboutDialog& dialog)
{
    // The text box is found by object name, so renaming it in the dialog means renaming it here.
    return dialog.findChild<QPlainTextEdit*>(QStringLiteral("selectedCreditsTextEdit"))
        ->toPlainText();
}

TEST(AboutDialog, OpensWithTheQtLicenceSelected)
{
    AboutDialog dialog;
    const QList<QRadioButton*> buttons = dialog.findChildren<QRadioButton*>();
    ASSERT_FALSE(buttons.isEmpty());
    EXPECT_EQ(buttons.first()->text(), QStringLiteral("Qt"));
    EXPECT_TRUE(buttons.first()->isChecked());
    EXPECT_TRUE(
        shown_licence(dialog).contains(QStringLiteral("GNU LESSER GENERAL PUBLIC LICENSE")));
    EXPECT_EQ(dialog.findChild<QLabel*>(QStringLiteral("appVersionLabel"))->text(),
              QCoreApplication::applicationVersion());
    EXPECT_FALSE(dialog.windowFlags() & Qt::WindowContextHelpButtonHint);
}

// Every third-party component compiled in or linked has a button, and its
// button shows that component's own licence.
TEST(AboutDialog, ListsEveryComponentWithItsLicence)
{
    struct Component
    {
        QString button;
        QString licenceLine;
    } const components[] = {
        {"Qt", "GNU LESSER GENERAL PUBLIC LICENSE"},
        {"OpenSSL", "Apache License"},
        {"hidapi", "BSD"},
        {"LibTomCrypt", "LibTomCrypt is public domain"},
        {"PT Sans, PT Mono", "ParaType"},
        {"Flags", "famfamfam"},
    };
    AboutDialog dialog;
    QStringList names;
    // The comparison of the two lists below also checks order, so a new component needs its row at
    // the same place as its button.
    for (const QRadioButton* button : dialog.findChildren<QRadioButton*>())
        names.append(button->text());
    QStringList expected;
    for (const Component& component : components)
        expected.append(component.button);
    EXPECT_EQ(names, expected);

    // Collects the texts seen so far, so two buttons that lead to the same licence are caught.
    QStringList shown;
    for (const Component& component : components) {
        SCOPED_TRACE(component.button.toStdString());
        QRadioButton* button = nullptr;
        for (QRadioButton* candidate : dialog.findChildren<QRadioButton*>()) {
            if (candidate->text() == component.button)
                button = candidate;
        }
        ASSERT_NE(button, nullptr);
        // click() goes through the button's signals as a user's click does, so the dialog itself
        // has to load the text.
        button->click();
        EXPECT_TRUE(button->isChecked());
        const QString text = shown_licence(dialog);
        EXPECT_TRUE(text.contains(component.licenceLine, Qt::CaseInsensitive))
            << text.left(300).toStdString();
        EXPECT_FALSE(shown.contains(text)) << "the same text as another component";
        shown.append(text);
    }
}

// Closes the file after writing, so the bytes are on disk before the dialog reads them. The
// caller's QTemporaryFile owns the file and deletes it when destroyed, so it must outlive each use
// of the returned path.
QString write_temp(QTemporaryFile& file, const QByteArray& bytes)
{
    EXPECT_TRUE(file.open());
    file.write(bytes);
    file.close();
    return file.fileName();
}

TEST(AboutDialog, LicenceEndsAtTheFirstNulAndIsDecodedAsAsked)
{
    AboutDialog dialog;
    QTemporaryFile file;
    // The length is given because a plain literal would end at the NUL: 3 letters, 2 bytes for é,
    // the NUL and 6 letters of "hidden" make 12.
    const QString path = write_temp(file, QByteArray("caf\xc3\xa9\0hidden", 12));

    dialog.displayUtf8Licence(path);
    EXPECT_EQ(shown_licence(dialog), QString::fromUtf8("café"));
    // The same two bytes C3 A9 are one character in UTF-8 but two in Latin-1, so the text grows
    // from 4 characters to 5.
    dialog.displayLatin1Licence(path);
    EXPECT_EQ(shown_licence(dialog), QString::fromLatin1("caf\xc3\xa9"));

    // A file that cannot be read must empty the box, not leave the previous licence standing.
    dialog.displayLatin1Licence(QStringLiteral(":/no-such-licence"));
    EXPECT_TRUE(shown_licence(dialog).isEmpty());
}

TEST(AboutDialog, EnlargingKeepsTheIconUndistorted)
{
    AboutDialog dialog;
    dialog.show();
    // The layout gives the label its size only once the show and resize events are handled, hence
    // the event processing before each measurement.
    QApplication::processEvents();
    auto* icon = dialog.findChild<QLabel*>(QStringLiteral("appIconLabel"));
    const int before = icon->pixmap(Qt::ReturnByValue).height();
    ASSERT_GT(before, 0);
    dialog.resize(1400, 900);
    QApplication::processEvents();
    const QPixmap after = icon->pixmap(Qt::ReturnByValue);
    EXPECT_GT(after.height(), before);
    // The icon picture is square.
    EXPECT_EQ(after.width(), after.height());
}

// ---- Activity indicator --------------------------------------------------------

QImage picture(const char* resource)
{
    return QPixmap(QString::fromLatin1(resource)).toImage().convertToFormat(QImage::Format_ARGB32);
}

QImage image_of(QLabel* label)
{
    // QImage equality also looks at the pixel format, so both sides are brought to ARGB32 before
    // they are compared.
    return label->pixmap(Qt::ReturnByValue).toImage().convertToFormat(QImage::Format_ARGB32);
}

TEST(ActivityIndicator, CyclesThroughTheThreeFramesOnEachTick)
{
    fwup::ActivityIndicator indicator;
    auto* label = indicator.findChild<QLabel*>(QStringLiteral("label"));
    ASSERT_NE(label, nullptr);
    // Before the first tick the frame is -1 although the first picture already shows; the first
    // tick moves to frame 0 and keeps that picture.
    EXPECT_EQ(indicator.frame(), -1);
    EXPECT_TRUE(image_of(label) == picture(":/busy-1.png"));
    ASSERT_GT(indicator.frameTimerId(), 0);

    const char* expected[] = {":/busy-1.png", ":/busy-2.png", ":/busy-3.png", ":/busy-1.png",
                              ":/busy-2.png"};
    int frame = 0;
    for (const char* name : expected) {
        QTimerEvent tick(indicator.frameTimerId());
        // sendEvent() delivers at once and leaves the event with the caller, so a tick on the
        // stack is enough and no timer has to run out.
        QCoreApplication::sendEvent(&indicator, &tick);
        EXPECT_EQ(indicator.frame(), frame % 3);
        EXPECT_TRUE(image_of(label) == picture(name)) << name;
        ++frame;
    }

    // A foreign timer does not advance the animation.
    QTimerEvent other(indicator.frameTimerId() + 1000);
    QCoreApplication::sendEvent(&indicator, &other);
    // Five ticks ended on frame 4 % 3 = 1, so 1 means the foreign timer changed nothing.
    EXPECT_EQ(indicator.frame(), 1);
}

// ---- Retry / Ignore ---------------------------------------------------------------

int run_and_press(fwup::UserSettingsUpdateDialog& dialog, const char* buttonName)
{
    // exec() blocks in its own event loop, so the press must be queued before it; the zero timer
    // fires once that loop runs. A null name closes the window instead of pressing a button.
    QTimer::singleShot(0, &dialog, [&dialog, buttonName] {
        if (buttonName)
            dialog.findChild<QPushButton*>(QString::fromLatin1(buttonName))->click();
        else
            dialog.close();
    });
    return dialog.exec();
}

TEST(UserSettingsUpdateDialog, RetryAcceptsIgnoreAndCloseReject)
{
    const struct
    {
        const char* button;
        int result;
    } cases[] = {{"userPromptDialogRetryBtn", QDialog::Accepted},
                 {"userPromptDialogCancelBtn", QDialog::Rejected},
                 {nullptr, QDialog::Rejected}};
    for (const auto& c : cases) {
        fwup::UserSettingsUpdateDialog dialog;
        EXPECT_EQ(run_and_press(dialog, c.button), c.result) << (c.button ? c.button : "close");
    }
}

TEST(UserSettingsUpdateDialog, TextsCanBeReplacedBeforeRunning)
{
    fwup::UserSettingsUpdateDialog dialog;
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Action Required"));
    EXPECT_EQ(dialog.size(), QSize(500, 360));
    dialog.setPromptText(QStringLiteral("Keep your settings?"));
    dialog.setRetryButtonText(QStringLiteral("Yes"));
    dialog.setIgnoreButtonText(QStringLiteral("No"));
    EXPECT_EQ(dialog.findChild<QLabel*>(QStringLiteral("userPromptLabel"))->text(),
              QStringLiteral("Keep your settings?"));
    EXPECT_EQ(dialog.findChild<QPushButton*>(QStringLiteral("userPromptDialogRetryBtn"))->text(),
              QStringLiteral("Yes"));
    EXPECT_EQ(dialog.findChild<QPushButton*>(QStringLiteral("userPromptDialogCancelBtn"))->text(),
              QStringLiteral("No"));
}

} // namespace
