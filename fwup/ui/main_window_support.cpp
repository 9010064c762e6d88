// The window tells why: the cause under a failure, a search that could not
// ask the update server, a detector that answers but cannot be identified,
// and "Save report…" for a support person.
#include "fwup/ui/main_window_p.h"
#include "ui_main_window.h"

#include <QBoxLayout>
#include <QCoreApplication>
#include <QDate>
#include <QDir>
#include <QFileDialog>
#include <QMessageBox>

namespace fwup {

namespace {

QString choose_report_file(QWidget* parent)
{
    const QString name = QStringLiteral("update-utility-report-%1.txt")
                             .arg(QDate::currentDate().toString(Qt::ISODate));
    return QFileDialog::getSaveFileName(parent, MainWindow::tr("Save report"),
                                        QDir::home().filePath(name),
                                        MainWindow::tr("Text files (*.txt)"));
}

// A minor line like the page's others, placed right after `after`.
QLabel* add_minor_line(QLabel* after, const char* objectName)
{
    auto* layout = qobject_cast<QBoxLayout*>(after->parentWidget()->layout());
    auto* label = new QLabel(after->parentWidget());
    label->setObjectName(QLatin1String(objectName));
    label->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    label->setWordWrap(true);
    label->setTextFormat(Qt::PlainText);
    label->setProperty("qorvMinorText", true);
    label->hide();
    if (layout)
        layout->insertWidget(layout->indexOf(after) + 1, label);
    return label;
}

// A button like its neighbour in the row of `neighbour`, placed after it.
QPushButton* add_button_after(QPushButton* neighbour, const char* objectName)
{
    auto* button = new QPushButton(neighbour->parentWidget());
    button->setObjectName(QLatin1String(objectName));
    button->setSizePolicy(neighbour->sizePolicy());
    button->setMinimumSize(neighbour->minimumSize());
    button->setCursor(neighbour->cursor());
    button->setProperty("qorvBgColour", QStringLiteral("midGrey"));
    const QWidget* parent = neighbour->parentWidget();
    for (auto* layout : parent->findChildren<QBoxLayout*>()) {
        const int index = layout->indexOf(neighbour);
        if (index >= 0) {
            layout->insertWidget(index + 1, button);
            break;
        }
    }
    // Tab goes from the neighbour to the new button, then on as before.
    QWidget::setTabOrder(neighbour, button);
    return button;
}

QString detail_of(const FailureCause& cause)
{
    if (!cause.detail.isEmpty())
        return cause.detail;
    if (!cause.path.isEmpty())
        return cause.path;
    return cause.message;
}

} // namespace

QString MainWindow::failureCauseText(const FailureCause& cause)
{
    switch (cause.kind) {
    case FailureCause::LOGIN_REFUSED:
        return tr("The detector refused the login (error %1).").arg(cause.code);
    case FailureCause::NO_ANSWER:
        if (cause.percent >= 0)
            return tr("The detector stopped answering while receiving the firmware (at %1 %).")
                .arg(cause.percent);
        return tr("The detector stopped answering.");
    case FailureCause::DEVICE_ERROR:
        return tr("The detector reported error %1 for %2.").arg(cause.code).arg(cause.command);
    case FailureCause::TRANSPORT:
        return tr("The connection to the detector failed: %1").arg(detail_of(cause));
    case FailureCause::NOT_FOUND:
        return tr("The detector could not be found.");
    case FailureCause::CANNOT_OPEN:
        return tr("The detector could not be opened: %1").arg(detail_of(cause));
    case FailureCause::SERVER_UNREACHABLE:
        return tr("The update server could not be reached: %1").arg(detail_of(cause));
    case FailureCause::SERVER_ANSWER:
        return tr("The update server's answer could not be used: %1").arg(detail_of(cause));
    case FailureCause::FILE:
        if (cause.writing)
            return tr("The firmware could not be written to this computer: %1")
                .arg(detail_of(cause));
        return tr("The firmware file could not be read: %1").arg(detail_of(cause));
    case FailureCause::DISCONNECTED:
        return tr("The detector was disconnected.");
    case FailureCause::WRONG_VERSION:
        return tr("After the installation the detector reports another version.");
    case FailureCause::NONE:
        break;
    }
    return {};
}

void MainWindow::setUpSupport()
{
    d->chooseReportFile = choose_report_file;

    d->failureCauseLabel =
        add_minor_line(m_ui->labelnstallFailedContactServiceCentre, "installFailedCauseLabel");
    d->serverNotAskedLabels = {
        add_minor_line(m_ui->upToDatePageCurrentVersionLabel, "upToDatePageServerNotAskedLabel"),
        add_minor_line(m_ui->updatesAvailPageNewVersionLabel,
                       "updatesAvailPageServerNotAskedLabel"),
        add_minor_line(m_ui->dlAvailPageNewVersionLabel, "dlAvailPageServerNotAskedLabel"),
    };
    d->detectorNotIdentifiedLabel =
        add_minor_line(m_ui->labelConnectADetectorToCheckForUpdates, "labelDetectorNotIdentified");
    // The heading's size, as "cannot be opened" has.
    d->detectorNotIdentifiedLabel->setProperty("qorvMinorText", false);
    d->detectorNotIdentifiedCauseLabel =
        add_minor_line(d->detectorNotIdentifiedLabel, "labelDetectorNotIdentifiedCause");

    d->saveReportButtons = {
        add_button_after(m_ui->installFailedTryAgainButton, "installFailedSaveReportButton"),
        add_button_after(m_ui->restorePageCancelButton, "restorePageSaveReportButton"),
    };
    for (QPushButton* button : qAsConst(d->saveReportButtons))
        connect(button, &QPushButton::clicked, this, &MainWindow::onSaveReportTriggered);
    d->saveReportAction = new QAction(this);
    d->saveReportAction->setObjectName(QStringLiteral("saveReportAction"));
    d->saveReportAction->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_S));
    addAction(d->saveReportAction);
    connect(d->saveReportAction, &QAction::triggered, this, &MainWindow::onSaveReportTriggered);

    connect(&d->stateMachine, &FirmwareUpdateStateMachine::detectorProblemChanged, this,
            &MainWindow::updateConnectPage);
    retranslateSupport();
}

void MainWindow::retranslateSupport()
{
    if (!d || !d->failureCauseLabel)
        return;
    for (QPushButton* button : qAsConst(d->saveReportButtons)) {
        button->setText(tr("Save report…"));
        button->setAccessibleDescription(
            tr("Saves a text file that tells a support person what happened"));
    }
    d->saveReportAction->setText(tr("Save report…"));
    for (QLabel* label : qAsConst(d->serverNotAskedLabels))
        label->setText(tr("The update server could not be reached, so only the firmware on this "
                          "computer was checked."));
    d->detectorNotIdentifiedLabel->setText(tr("A detector was found but cannot be identified."));
    updateConnectPage();
    updateFailureCauseLine();
}

void MainWindow::updateConnectPage()
{
    const bool inaccessible = d->stateMachine.isDetectorInaccessible();
    const FailureCause& problem = d->stateMachine.detectorProblem();
    const bool unidentified = !inaccessible && problem.isSet() && d->detectorNotIdentifiedLabel;
    QLabel* message = inaccessible   ? m_ui->labelDetectorCannotBeOpened
                      : unidentified ? d->detectorNotIdentifiedLabel
                                     : m_ui->labelConnectADetectorToCheckForUpdates;
    // The message shown now heads the page and takes the focus, so it is
    // read out; it does so before the others are hidden, which would pass
    // the focus on to About first.
    const bool wasHidden = message->isHidden();
    message->show();
    m_ui->labelDetectorCannotBeOpenedHelp->setVisible(inaccessible);
    if (d->detectorNotIdentifiedCauseLabel) {
        d->detectorNotIdentifiedCauseLabel->setText(
            unidentified ? failureCauseText(problem) + QLatin1Char(' ') +
                               tr("The update continues by itself as soon as the detector "
                                  "answers.")
                         : QString());
        d->detectorNotIdentifiedCauseLabel->setVisible(unidentified);
    }
    // Before the window shows, this chooses the focus it opens with.
    if ((wasHidden || !isVisible()) &&
        m_ui->stackedWidget->currentWidget()->isAncestorOf(message) && d->pageKeys.size() > 0)
        message->setFocus(Qt::OtherFocusReason);
    for (QLabel* other : {m_ui->labelDetectorCannotBeOpened, d->detectorNotIdentifiedLabel,
                          m_ui->labelConnectADetectorToCheckForUpdates}) {
        if (other && other != message)
            other->hide();
    }
    describePages();
}

void MainWindow::updateFailureCauseLine()
{
    const QString text = d->stateMachine.state() == FirmwareUpdateStateMachine::FAILED
                             ? failureCauseText(d->stateMachine.failureCause())
                             : QString();
    d->failureCauseLabel->setText(text);
    d->failureCauseLabel->setVisible(!text.isEmpty());
}

void MainWindow::updateServerLines()
{
    // Never "up to date" alone when the server was not asked.
    const bool notAsked = !d->stateMachine.updateServerAnswered();
    for (QLabel* label : qAsConst(d->serverNotAskedLabels))
        label->setVisible(notAsked);
}

void MainWindow::setHistoryFolder(const QString& dataDirectory)
{
    d->history.setStorage(dataDirectory);
}

void MainWindow::setReportCompleter(ReportCompleter completer)
{
    d->completeReport = std::move(completer);
}

void MainWindow::setReportFileChooser(ReportFileChooser chooser)
{
    d->chooseReportFile = chooser ? std::move(chooser) : ReportFileChooser(choose_report_file);
}

QString MainWindow::supportReportText() const
{
    SupportReport report;
    report.program = QStringLiteral("%1 %2").arg(QCoreApplication::applicationName(),
                                                 QCoreApplication::applicationVersion());
    report.detectors = d->history.detectors();
    report.attempts = d->history.attempts();
    report.serverAnswered = d->history.serverAnswered();
    report.serverFailure = d->history.serverFailure();
    if (d->completeReport)
        d->completeReport(report);
    return report.toText();
}

void MainWindow::onSaveReportTriggered()
{
    const QString path = d->chooseReportFile(this);
    if (path.isEmpty())
        return;
    QString error;
    if (write_support_report(path, supportReportText(), &error)) {
        qInfo().noquote() << "Support report saved to" << path;
        return;
    }
    qWarning().noquote() << "The support report could not be saved to" << path << "-" << error;
    auto* box =
        new QMessageBox(QMessageBox::Warning, tr("Save report"),
                        tr("The report could not be saved: %1").arg(error), QMessageBox::Ok, this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}

} // namespace fwup
