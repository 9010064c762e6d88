// Firmware files the user adds to the catalog: dropped on the window, or
// chosen with "Add firmware file…" (Ctrl+O and the window's context menu),
// only while the window waits for a detector.
#include "fwup/core/firmware_steps.h"
#include "fwup/core/registries.h"
#include "fwup/ui/main_window_p.h"
#include "ui_main_window.h"

#include <QContextMenuEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QMenu>
#include <QMimeData>
#include <QUrl>

#include <algorithm>

namespace fwup {

QStringList choose_firmware_files(QWidget* parent)
{
    const QString filter = MainWindow::tr("Firmware files (*.qxb)") + QStringLiteral(";;") +
                           MainWindow::tr("All files (*)");
    return QFileDialog::getOpenFileNames(parent, MainWindow::tr("Add firmware file"), QString(),
                                         filter);
}

// Files can be added where they can be dropped: while searching for a detector.
void MainWindow::setUpAddFirmwareFileAction()
{
    d->addFirmwareAction = new QAction(this);
    d->addFirmwareAction->setObjectName(QStringLiteral("addFirmwareFileAction"));
    d->addFirmwareAction->setShortcut(QKeySequence::Open);
    d->addFirmwareAction->setText(tr("Add firmware file…"));
    d->addFirmwareAction->setEnabled(d->stateMachine.state() ==
                                     FirmwareUpdateStateMachine::SEARCHING_FOR_DETECTOR);
    addAction(d->addFirmwareAction);
    connect(d->addFirmwareAction, &QAction::triggered, this,
            &MainWindow::onAddFirmwareFileTriggered);
}

void MainWindow::setFirmwareFileChooser(FirmwareFileChooser chooser)
{
    d->chooseFiles = chooser ? std::move(chooser) : FirmwareFileChooser(choose_firmware_files);
}

void MainWindow::onAddFirmwareFileTriggered()
{
    if (d->stateMachine.state() != FirmwareUpdateStateMachine::SEARCHING_FOR_DETECTOR)
        return;
    addFirmwareFiles(d->chooseFiles(this));
}

void MainWindow::addFirmwareFiles(const QStringList& paths)
{
    // A dropped FIFO would hang the window; a folder or device is no firmware.
    for (const QString& path : paths) {
        const ParsedFirmware added =
            add_to_catalog(global_firmware_file_parser_registry(), d->catalog, path);
        if (added.cause.isSet())
            qWarning().noquote() << "Not adding firmware:" << added.cause.sentence();
    }
}

void MainWindow::contextMenuEvent(QContextMenuEvent* event)
{
    if (!d->addFirmwareAction->isEnabled()) {
        event->ignore();
        return;
    }
    // Parented to root so it takes the window's menu style.
    auto* menu = new QMenu(m_ui->root);
    menu->setObjectName(QStringLiteral("windowMenu"));
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->addAction(d->addFirmwareAction);
    menu->popup(event->globalPos());
    event->accept();
}

void MainWindow::dragEnterEvent(QDragEnterEvent* event)
{
    bool accept = false;
    if (d->stateMachine.state() == FirmwareUpdateStateMachine::SEARCHING_FOR_DETECTOR &&
        event->mimeData()) {
        const QList<QUrl> urls = event->mimeData()->urls();
        accept = std::any_of(urls.begin(), urls.end(),
                             [](const QUrl& url) { return url.isLocalFile(); });
    }
    if (accept)
        event->acceptProposedAction();
    else
        event->ignore();
}

void MainWindow::dropEvent(QDropEvent* event)
{
    if (!event->mimeData())
        return;
    QStringList paths;
    const QList<QUrl> urls = event->mimeData()->urls();
    for (const QUrl& url : urls) {
        if (url.isLocalFile())
            paths << url.toLocalFile();
    }
    addFirmwareFiles(paths);
    event->acceptProposedAction();
}

} // namespace fwup
