// The window and the keyboard: the page headings that take the focus for
// screen readers, and what Enter and Escape do on each page.
#include "fwup/ui/accessible_roles.h"
#include "fwup/ui/keyboard_focus_frame.h"
#include "fwup/ui/label_button.h"
#include "fwup/ui/main_window_p.h"
#include "ui_main_window.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QKeyEvent>
#include <QPushButton>
#include <QStackedWidget>

namespace fwup {

namespace {

void activate(QWidget* control)
{
    if (auto* button = qobject_cast<QAbstractButton*>(control))
        button->click();
    else if (auto* labelButton = qobject_cast<LabelButton*>(control))
        labelButton->click();
}

bool usable(const QWidget* control)
{
    return control && control->isVisible() && control->isEnabled();
}

} // namespace

void MainWindow::setUpKeyboard()
{
    new KeyboardFocusFrame(this);

    d->pageKeys = {
        {m_ui->labelConnectADetectorToCheckForUpdates, nullptr, nullptr},
        {m_ui->labelMultipleDetectorsConnected, nullptr, nullptr},
        {m_ui->labelDetectorIdentifiedCheckingForUpdates, nullptr, nullptr},
        {m_ui->labelDetectorIsUpToDate, m_ui->upToDatePageQuitButton, m_ui->upToDatePageQuitButton},
        {m_ui->labelUpdatesAvailableForDetector, m_ui->updatesAvailPageInstallButton,
         m_ui->updatesAvailPageQuitButton},
        {m_ui->labelUpdatesAvailableForDetector_2, m_ui->dlAvailPageDlAndInstallButtonLabel,
         m_ui->dlAvailPageQuitButton},
        {m_ui->labelRestoreAPreviousUpdateVersion, m_ui->restorePageGoButtonLabel,
         m_ui->restorePageCancelButton},
        {m_ui->labelDownloading, nullptr, nullptr},
        {m_ui->labelPreparingToUpdate, nullptr, nullptr},
        {m_ui->labelInstallingDoNotDisconnect, nullptr, nullptr},
        {m_ui->labelInstallationComplete, m_ui->installCompletePageQuitButton,
         m_ui->installCompletePageQuitButton},
        {m_ui->labelInstallationFailed, m_ui->installFailedTryAgainButton,
         m_ui->installFailedQuitButton},
    };
    for (const Private::PageKeys& keys : qAsConst(d->pageKeys)) {
        keys.heading->installEventFilter(this);
        expose_as_heading(keys.heading);
    }
    m_ui->labelDetectorCannotBeOpened->installEventFilter(this);
    expose_as_heading(m_ui->labelDetectorCannotBeOpened);
    expose_link(m_ui->labelnstallFailedContactServiceCentre);
    expose_named_combo_box(m_ui->restorePageComboBox);
    describePages();
    // The heading names the version list for screen readers.
    m_ui->labelRestoreAPreviousUpdateVersion->setBuddy(m_ui->restorePageComboBox);
    connect(m_ui->stackedWidget, &QStackedWidget::currentChanged, this,
            &MainWindow::focusPageHeading);
    focusPageHeading(m_ui->stackedWidget->currentIndex());
}

QLabel* MainWindow::pageHeading(int page) const
{
    if (page < 0 || page >= d->pageKeys.size())
        return nullptr;
    if (page == 0 && !m_ui->labelDetectorCannotBeOpened->isHidden())
        return m_ui->labelDetectorCannotBeOpened;
    if (page == 0 && d->detectorNotIdentifiedLabel && !d->detectorNotIdentifiedLabel->isHidden())
        return d->detectorNotIdentifiedLabel;
    return d->pageKeys[page].heading;
}

void MainWindow::describePages()
{
    for (int page = 0; page < d->pageKeys.size(); ++page) {
        QLabel* heading = pageHeading(page);
        QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(heading);
        m_ui->stackedWidget->widget(page)->setAccessibleDescription(
            iface ? iface->text(QAccessible::Name) : heading->text());
    }
}

void MainWindow::focusPageHeading(int page)
{
    // Screen readers announce the new page through the focused heading. A
    // heading takes no Tab focus: Tab goes on to the page's controls.
    if (QLabel* heading = pageHeading(page)) {
        m_ui->stackedWidget->widget(page)->setAccessibleDescription(
            QAccessible::queryAccessibleInterface(heading)->text(QAccessible::Name));
        heading->setFocus(Qt::OtherFocusReason);
    }
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event)
{
    // A label that has had the focus draws its text through a text document,
    // a pixel lower from the second line on. A heading is focused only to be
    // read out: it skips the label's own focus handling and looks as before.
    const QEvent::Type type = event->type();
    if (type == QEvent::FocusIn || type == QEvent::FocusOut) {
        for (const Private::PageKeys& keys : qAsConst(d->pageKeys)) {
            if (watched == keys.heading)
                return true;
        }
        if (watched == m_ui->labelDetectorCannotBeOpened)
            return true;
    }
    return QWidget::eventFilter(watched, event);
}

void MainWindow::keyPressEvent(QKeyEvent* event)
{
    const int key = event->key();
    const bool enter = key == Qt::Key_Return || key == Qt::Key_Enter;
    const bool plain = (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
    const int page = m_ui->stackedWidget->currentIndex();
    if (!plain || (!enter && key != Qt::Key_Escape) || page < 0 || page >= d->pageKeys.size()) {
        QWidget::keyPressEvent(event);
        return;
    }
    // Enter acts on a focused push button as in a dialog, otherwise on the
    // page's main action; Escape on the page's CANCEL or QUIT.
    QWidget* target = enter ? d->pageKeys[page].enter : d->pageKeys[page].escape;
    if (enter) {
        auto* focused = qobject_cast<QPushButton*>(focusWidget());
        if (usable(focused) && m_ui->stackedWidget->isAncestorOf(focused))
            target = focused;
    }
    if (!usable(target)) {
        QWidget::keyPressEvent(event);
        return;
    }
    event->accept();
    if (!event->isAutoRepeat())
        activate(target);
}

} // namespace fwup
