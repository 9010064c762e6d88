// The window tells why: the cause under a failure, a search that could not
// ask the update server, a detector that answers but cannot be identified,
// and "Save report…" for a support person.
#include "fwup/ui/main_window_p.h"
#include "qorv/zimlet/commands.h"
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

// A minor line like the page's others on `page`, hidden until it has something to say.
QLabel* make_minor_line(QWidget* page, const char* objectName)
{
    auto* label = new QLabel(page);
    label->setObjectName(QLatin1String(objectName));
    label->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    label->setWordWrap(true);
    label->setTextFormat(Qt::PlainText);
    label->setProperty("qorvMinorText", true);
    label->hide();
    return label;
}

// A minor line placed right after `after`.
QLabel* add_minor_line(QLabel* after, const char* objectName)
{
    auto* layout = qobject_cast<QBoxLayout*>(after->parentWidget()->layout());
    QLabel* label = make_minor_line(after->parentWidget(), objectName);
    if (layout)
        layout->insertWidget(layout->indexOf(after) + 1, label);
    return label;
}

// The layout among its parent's that holds `widget`.
QBoxLayout* layout_holding(QWidget* widget)
{
    for (auto* layout : widget->parentWidget()->findChildren<QBoxLayout*>()) {
        if (layout->indexOf(widget) >= 0)
            return layout;
    }
    return nullptr;
}

// A smaller, secondary button centred on a line of its own under the row of
// `lastInRow` (and under `note`, when given): the row's own buttons keep
// their room in every language. Tab comes to it after `lastInRow`.
QPushButton* add_secondary_button(QPushButton* lastInRow, const char* objectName,
                                  QLabel* note = nullptr)
{
    QWidget* page = lastInRow->parentWidget();
    auto* button = new QPushButton(page);
    button->setObjectName(QLatin1String(objectName));
    button->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Fixed);
    button->setMinimumSize(200, 40);
    button->setCursor(lastInRow->cursor());
    button->setProperty("qorvBgColour", QStringLiteral("midGrey"));
    button->setProperty("qorvMinorText", true);

    auto* pageLayout = qobject_cast<QBoxLayout*>(page->layout());
    QBoxLayout* row = layout_holding(lastInRow);
    int index = pageLayout && row ? pageLayout->indexOf(row) : -1;
    if (index >= 0) {
        if (note)
            pageLayout->insertWidget(++index, note);
        auto* line = new QHBoxLayout;
        line->addStretch();
        line->addWidget(button);
        line->addStretch();
        pageLayout->insertLayout(++index, line);
    }
    QWidget::setTabOrder(lastInRow, button);
    return button;
}

// What the detector was doing when it answered with an error, in an
// owner's words; the command's own name stays for the report and the log.
enum class DetectorStep
{
    OTHER,
    IDENTIFYING,
    REPORTING_VERSION,
    SAVING_SETTINGS,
    RESTARTING,
    RECEIVING_FIRMWARE,
};

DetectorStep step_of(const QString& command)
{
    namespace control = qorv::zimlet::control;
    using Login = control::UserLoginCommand<control::LpdVector<uint8_t>>;
    using LoginSession = control::UserLoginSessionCommand<control::LpdVector<uint8_t>>;
    using Chunk = control::FilePutLpdCommand<control::LpdVector<uint16_t>>;
    static const std::pair<const char*, DetectorStep> kSteps[] = {
        {Login::NAME, DetectorStep::IDENTIFYING},
        {LoginSession::NAME, DetectorStep::IDENTIFYING},
        {control::UserLoginStatusCommand::NAME, DetectorStep::IDENTIFYING},
        {control::UserLogoutCommand::NAME, DetectorStep::IDENTIFYING},
        {control::ProductTypeCommand::NAME, DetectorStep::IDENTIFYING},
        {control::FeatureUnlocksCommand::NAME, DetectorStep::IDENTIFYING},
        {control::HardwareVersionCommand::NAME, DetectorStep::IDENTIFYING},
        {control::UserVerificationCodeCommand::NAME, DetectorStep::IDENTIFYING},
        {control::SerialNumberCommand::NAME, DetectorStep::IDENTIFYING},
        {control::SoftwareVersionCommand::NAME, DetectorStep::REPORTING_VERSION},
        {control::StoreUserSettingsRecordCommand::NAME, DetectorStep::SAVING_SETTINGS},
        {control::SoftwareResetToBootloaderCommand::NAME, DetectorStep::RESTARTING},
        {control::SoftwareResetCommand::NAME, DetectorStep::RESTARTING},
        {Chunk::NAME, DetectorStep::RECEIVING_FIRMWARE},
    };
    for (const auto& [name, step] : kSteps) {
        if (command == QLatin1String(name))
            return step;
    }
    return DetectorStep::OTHER;
}

bool coded(const FailureCause& cause)
{
    return cause.code >= 0;
}

// An error answer names its code; an answer of the wrong kind (a request,
// a second answer to a restart, the same chunk asked for again and again)
// has none.
struct DeviceErrorText
{
    DetectorStep step;
    const char* coded; // %1 is the code
    const char* uncoded;
};

const DeviceErrorText kDeviceErrorTexts[] = {
    {DetectorStep::IDENTIFYING,
     QT_TRANSLATE_NOOP("fwup::MainWindow",
                       "The detector reported error %1 while it was being identified."),
     QT_TRANSLATE_NOOP("fwup::MainWindow",
                       "The detector answered unexpectedly while it was being identified.")},
    {DetectorStep::REPORTING_VERSION,
     QT_TRANSLATE_NOOP("fwup::MainWindow",
                       "The detector reported error %1 while reporting its software version."),
     QT_TRANSLATE_NOOP("fwup::MainWindow",
                       "The detector answered unexpectedly while reporting its software version.")},
    {DetectorStep::SAVING_SETTINGS,
     QT_TRANSLATE_NOOP("fwup::MainWindow",
                       "The detector reported error %1 while saving its user settings."),
     QT_TRANSLATE_NOOP("fwup::MainWindow",
                       "The detector answered unexpectedly while saving its user settings.")},
    {DetectorStep::RESTARTING,
     QT_TRANSLATE_NOOP("fwup::MainWindow", "The detector reported error %1 while restarting."),
     QT_TRANSLATE_NOOP("fwup::MainWindow", "The detector answered unexpectedly while restarting.")},
    {DetectorStep::RECEIVING_FIRMWARE,
     QT_TRANSLATE_NOOP("fwup::MainWindow",
                       "The detector reported error %1 while receiving the firmware."),
     QT_TRANSLATE_NOOP("fwup::MainWindow",
                       "The detector answered unexpectedly while receiving the firmware.")},
    {DetectorStep::OTHER, QT_TRANSLATE_NOOP("fwup::MainWindow", "The detector reported error %1."),
     QT_TRANSLATE_NOOP("fwup::MainWindow", "The detector answered unexpectedly.")},
};

QString device_error_text(const FailureCause& cause)
{
    const DetectorStep step = step_of(cause.command);
    for (const DeviceErrorText& text : kDeviceErrorTexts) {
        if (text.step != step)
            continue;
        return coded(cause) ? MainWindow::tr(text.coded).arg(cause.code)
                            : MainWindow::tr(text.uncoded);
    }
    return {};
}

// What a line shows of the underlying problem: the system's or the
// library's text, else the file or node, else the English sentence.
QString detail_of(const FailureCause& cause)
{
    if (!cause.detail.isEmpty())
        return cause.detail;
    if (!cause.path.isEmpty())
        return cause.path;
    return cause.sentence();
}

QString code_of(const FailureCause& cause)
{
    return QString::number(cause.code);
}

QString percent_of(const FailureCause& cause)
{
    return QString::number(cause.percent);
}

bool while_writing_image(const FailureCause& cause)
{
    return cause.percent >= 0;
}

bool writing(const FailureCause& cause)
{
    return cause.writing;
}

// The window's sentence of each kind, as FailureCause has one in English:
// the first row of the kind whose condition holds; %1 is what `argument`
// gives. Device errors are told by the step the detector was taking.
struct CauseText
{
    FailureCause::Kind kind;
    bool (*when)(const FailureCause&); // null: always
    const char* pattern;
    QString (*argument)(const FailureCause&); // null: the pattern has no %1
};

const CauseText kCauseTexts[] = {
    {FailureCause::LOGIN_REFUSED, coded,
     QT_TRANSLATE_NOOP("fwup::MainWindow", "The detector refused the login (error %1)."), code_of},
    {FailureCause::LOGIN_REFUSED, nullptr,
     QT_TRANSLATE_NOOP("fwup::MainWindow", "The detector refused the login."), nullptr},
    {FailureCause::NO_ANSWER, while_writing_image,
     QT_TRANSLATE_NOOP("fwup::MainWindow",
                       "The detector stopped answering while receiving the firmware (at %1%)."),
     percent_of},
    {FailureCause::NO_ANSWER, nullptr,
     QT_TRANSLATE_NOOP("fwup::MainWindow", "The detector stopped answering."), nullptr},
    {FailureCause::TRANSPORT, nullptr,
     QT_TRANSLATE_NOOP("fwup::MainWindow", "The connection to the detector failed: %1"), detail_of},
    {FailureCause::NOT_FOUND, nullptr,
     QT_TRANSLATE_NOOP("fwup::MainWindow", "The detector could not be found."), nullptr},
    {FailureCause::CANNOT_OPEN, nullptr,
     QT_TRANSLATE_NOOP("fwup::MainWindow", "The detector could not be opened: %1"), detail_of},
    {FailureCause::SERVER_UNREACHABLE, nullptr,
     QT_TRANSLATE_NOOP("fwup::MainWindow", "The update server could not be reached: %1"),
     detail_of},
    {FailureCause::SERVER_ANSWER, nullptr,
     QT_TRANSLATE_NOOP("fwup::MainWindow", "The update server's answer could not be used: %1"),
     detail_of},
    {FailureCause::FILE, writing,
     QT_TRANSLATE_NOOP("fwup::MainWindow",
                       "The firmware could not be written to this computer: %1"),
     detail_of},
    {FailureCause::FILE, nullptr,
     QT_TRANSLATE_NOOP("fwup::MainWindow", "The firmware file could not be read: %1"), detail_of},
    {FailureCause::DISCONNECTED, nullptr,
     QT_TRANSLATE_NOOP("fwup::MainWindow", "The detector was disconnected."), nullptr},
    {FailureCause::WRONG_VERSION, nullptr,
     QT_TRANSLATE_NOOP("fwup::MainWindow",
                       "After the installation the detector reports another version."),
     nullptr},
};

} // namespace

QString MainWindow::failureCauseText(const FailureCause& cause)
{
    if (cause.kind == FailureCause::DEVICE_ERROR)
        return device_error_text(cause);
    for (const CauseText& text : kCauseTexts) {
        if (text.kind != cause.kind || (text.when && !text.when(cause)))
            continue;
        const QString pattern = tr(text.pattern);
        return text.argument ? pattern.arg(text.argument(cause)) : pattern;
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

    // The report holds what went wrong only until the next attempt: the
    // failed page says to save it first.
    d->saveReportNote =
        make_minor_line(m_ui->pageInstallationFailed, "installFailedSaveReportNote");
    d->saveReportNote->show();
    d->saveReportButtons = {
        add_secondary_button(m_ui->installFailedQuitButton, "installFailedSaveReportButton",
                             d->saveReportNote),
        add_secondary_button(m_ui->restorePageCancelButton, "restorePageSaveReportButton"),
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
    d->saveReportNote->setText(
        tr("Save a report before you try again: it tells a service centre what went wrong."));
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
        //: %1 is why the detector cannot be identified: a whole sentence with its full stop.
        d->detectorNotIdentifiedCauseLabel->setText(
            unidentified ? tr("%1 The update continues by itself as soon as the detector answers.")
                               .arg(failureCauseText(problem))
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
