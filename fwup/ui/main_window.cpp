/*
 * Shows the update process as a stack of pages driven by the state machine's signals. The
 * constructor builds the form, connects the signals, starts the process and then a timer that
 * polls the machine; a state change picks a page, fills its labels and sets whether the
 * more-options button is visible. The user's firmware choice goes back to the machine, whose next
 * state change moves the window on, while opening or cancelling the restore page leaves the
 * machine alone. On a language change the form's texts are reset and then refilled from values
 * kept in d and in the machine.
 */
#include "fwup/ui/main_window.h"

#include "fwup/ui/about_dialog.h"
#include "fwup/ui/accessible_roles.h"
#include "fwup/ui/fonts.h"
#include "fwup/ui/high_dpi.h"
#include "fwup/ui/main_window_p.h"
#include "resources/uu_resources.h"
#include "ui_main_window.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QGuiApplication>
#include <QMenu>
#include <QPixmap>
#include <QTimer>

#include <algorithm>
#include <mutex>

#ifndef UU_SERVICE_URL
#define UU_SERVICE_URL "https://service.quarrow.invalid/support"
#endif

namespace fwup {

namespace {

using AvailableFirmware = FirmwareUpdateStateMachine::AvailableFirmware;

constexpr int kPollIntervalMs = 100;
// Used by changeEvent() while sample values are on: the button texts then read 3.50MB and both
// progress displays 20 %.
constexpr int kSampleDownloadSize = 3500000;
constexpr int kSamplePercent = 20;

// The values are indices into the stacked widget, so they must follow the order of the pages in
// the form.
enum Page
{
    PAGE_PLEASE_CONNECT = 0,
    PAGE_MULTI_DETECTED = 1,
    PAGE_IDENTIFIED = 2,
    PAGE_UP_TO_DATE = 3,
    PAGE_UPDATES_AVAILABLE = 4,
    PAGE_DOWNLOAD_AVAILABLE = 5,
    PAGE_RESTORE = 6,
    PAGE_DOWNLOADING = 7,
    PAGE_EXTRACTING = 8,
    PAGE_INSTALLING = 9,
    PAGE_COMPLETE = 10,
    PAGE_FAILED = 11,
};

void register_once()
{
    static std::once_flag once;
    std::call_once(once, [] {
        uu::init_resources();
        register_window_fonts();
        qRegisterMetaType<AvailableFirmware>("fwup::FirmwareUpdateStateMachine::AvailableFirmware");
    });
}

// "1.2.3", or "1.2.3-0.0.1" when the pod version is present.
QString version_text(const Version& detector, const Version& pod)
{
    if (pod.isNull())
        return detector.toString();
    return detector.toString() + QStringLiteral("-%1").arg(pod.toString());
}

QString download_text(int downloadSize)
{
    // A size of 0 or less gives the text without a figure. Megabytes are decimal and written with
    // two places in the locale's format: 3500000 bytes become 3.50MB in English.
    if (downloadSize >= 1) {
        return QCoreApplication::translate("QCoreApplication",
                                           "<b>DOWNLOAD AND INSTALL</b> (%L1MB)")
            .arg(downloadSize / 1000000.0, 0, 'f', 2);
    }
    return QCoreApplication::translate("QCoreApplication", "<b>DOWNLOAD AND INSTALL</b>");
}

QString current_version_text(const QString& version)
{
    return QCoreApplication::translate("MainWindow", "Current software version: %1").arg(version);
}

// Qt takes a language's layout direction from this entry of its catalogue
// ("RTL" in Arabic); the marker keeps it in the catalogues when they are updated.
[[maybe_unused]] const char* const kLayoutDirectionEntry =
    QT_TRANSLATE_NOOP("QGuiApplication", "QT_LAYOUT_DIRECTION");

} // namespace

// The order of the steps matters. The private data is made in the initialiser list because
// retranslate() reads it. Resources and fonts are registered before setupUi() builds the form that
// uses them. The stateChanged signal is connected before initiateUpdateProcess(), so a state
// entered during that call already reaches the window.
MainWindow::MainWindow(FirmwareUpdateStateMachine& stateMachine, FirmwareCatalog& catalog,
                       QWidget* parent)
    : QWidget(parent), m_ui(std::make_unique<Ui::MainWindow>()),
      d(std::make_unique<Private>(stateMachine, catalog))
{
    register_once();

    m_ui->setupUi(this);
    retranslate();

    // The log file's path can be copied from the connect page; a home folder
    // named like markup stays text.
    m_ui->labelDetectorCannotBeOpenedHelp->setTextFormat(Qt::PlainText);
    m_ui->labelDetectorCannotBeOpenedHelp->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_ui->restorePageComboBox->view()->setAlternatingRowColors(true);
    // Version numbers read left to right, and the drop-down's margins only fit
    // on the right, also in right-to-left languages.
    m_ui->restorePageComboBox->setLayoutDirection(Qt::LeftToRight);
    setAcceptDrops(true);
    // Hidden until addTranslatedLanguage() supplies the first language to choose from. The fixed
    // size with scaled contents fits a flag picture of any size into 36 x 24.
    m_ui->languageLabel->hide();
    m_ui->languageLabel->setFixedSize(36, 24);
    m_ui->languageLabel->setScaledContents(true);

    useScaledPictures();

    connect(m_ui->moreOptionsButtonLabel, &LabelButton::clicked, this,
            &MainWindow::onMoreOptionsButtonClicked);
    connect(m_ui->aboutButtonLabel, &LabelButton::clicked, this, &MainWindow::onAboutButtonClicked);
    connect(m_ui->dlAvailPageDlAndInstallButtonLabel, &LabelButton::clicked, this,
            &MainWindow::onDownloadAndInstallButtonClicked);
    connect(m_ui->restorePageGoButtonLabel, &LabelButton::clicked, this,
            &MainWindow::onRestorePageGoButtonClicked);
    connect(m_ui->languageLabel, &LabelButton::clicked, this, &MainWindow::onLanguageButtonClicked);
    setUpKeyboard();
    // Comes before stateChanged is connected, because that slot enables or disables the
    // add-firmware action on every call.
    setUpAddFirmwareFileAction();
    setUpSupport();

    // Called once by hand, since a value set before the connection below would otherwise not show.
    onDetectorInaccessibleChanged(d->stateMachine.isDetectorInaccessible());
    connect(&d->stateMachine, &FirmwareUpdateStateMachine::detectorInaccessibleChanged, this,
            &MainWindow::onDetectorInaccessibleChanged);
    connect(&d->stateMachine, &FirmwareUpdateStateMachine::stateChanged, this,
            &MainWindow::onStateMachineStateChanged);
    d->stateMachine.initiateUpdateProcess();
    // The timer starts after the process has been initiated, so its first poll cannot come before
    // that.
    d->pollTimer.setInterval(kPollIntervalMs);
    connect(&d->pollTimer, &QTimer::timeout, &d->stateMachine, &FirmwareUpdateStateMachine::poll);
    d->pollTimer.start();
    connect(&d->stateMachine, &FirmwareUpdateStateMachine::downloadProgress, this,
            &MainWindow::onDownloadProgress);
    connect(&d->stateMachine, &FirmwareUpdateStateMachine::installProgress, this,
            &MainWindow::onInstallProgress);

    for (QPushButton* quit : {m_ui->upToDatePageQuitButton, m_ui->updatesAvailPageQuitButton,
                              m_ui->dlAvailPageQuitButton, m_ui->installCompletePageQuitButton,
                              m_ui->installFailedQuitButton})
        connect(quit, &QPushButton::clicked, this, &QWidget::close);
    connect(m_ui->updatesAvailPageInstallButton, &QPushButton::clicked, this,
            [this] { d->stateMachine.selectLatestFirmwareToUpgrade(); });
    connect(m_ui->restorePageCancelButton, &QPushButton::clicked, this,
            &MainWindow::onRestorePageCancelButtonClicked);
    connect(m_ui->installFailedTryAgainButton, &QPushButton::clicked, &d->stateMachine,
            &FirmwareUpdateStateMachine::initiateUpdateProcess);
    connect(m_ui->restorePageComboBox, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &MainWindow::onRestorePageComboBoxIndexChanged);
}

// Defined here because deleting the two unique_ptr members needs the complete Ui::MainWindow and
// Private types.
MainWindow::~MainWindow() = default;

// Runs once in the constructor and again on each language change. retranslateUi() puts back the
// form's own texts with their %1 markers, so the markers can be filled anew each time.
void MainWindow::retranslate()
{
    m_ui->retranslateUi(this);
    // The service page's address is a build setting, not part of the translations.
    m_ui->labelnstallFailedContactServiceCentre->setText(
        m_ui->labelnstallFailedContactServiceCentre->text().arg(
            QStringLiteral(UU_SERVICE_URL).toHtmlEscaped()));
    // The text is kept with its marker still in it, so that setLogFilePath() can fill in another
    // path later; the label's filled text no longer has one.
    d->cannotOpenHelp = m_ui->labelDetectorCannotBeOpenedHelp->text();
    m_ui->labelDetectorCannotBeOpenedHelp->setText(d->cannotOpenHelp.arg(d->logFilePath));

    // Names for screen readers where the picture or the changing text says too little.
    const QString about = tr("About %1").arg(QGuiApplication::applicationDisplayName());
    m_ui->aboutButtonLabel->setAccessibleName(about);
    m_ui->aboutButtonLabel->setToolTip(about);
    const QString moreOptions = tr("More options");
    m_ui->moreOptionsButtonLabel->setAccessibleName(moreOptions);
    m_ui->moreOptionsButtonLabel->setToolTip(moreOptions);
    //: The name of the language of this translation, in that language ("Español").
    const QString language = tr("English");
    m_ui->languageLabel->setAccessibleName(language);
    m_ui->languageLabel->setAccessibleDescription(tr("Choose a language"));
    m_ui->languageLabel->setToolTip(language);
    m_ui->restorePageComboBox->setAccessibleName(tr("Version to restore"));
    // The window's top-level object carries the application's name, also
    // before (or without) a window title.
    setAccessibleName(QGuiApplication::applicationDisplayName());
    m_ui->downloadPageProgressBar->setAccessibleName(tr("Download progress"));
    m_ui->installPageProgressBar->setAccessibleName(tr("Installation progress"));
    // The first call comes from the constructor before setUpAddFirmwareFileAction(), when there
    // may be no action yet.
    if (d && d->addFirmwareAction)
        d->addFirmwareAction->setText(tr("Add firmware file…"));
    retranslateSupport();
}

void MainWindow::useScaledPictures()
{
    // At 100 % the form's own pictures stay. The application's ratio is the highest among its
    // screens, so a window that starts on a 100 % screen still gets the sharper pictures if
    // another screen is scaled up.
    if (devicePixelRatioF() <= 1.0 && qApp->devicePixelRatio() <= 1.0)
        return;
    m_ui->quarrowLogoLabel->setPixmap(ui_picture(QStringLiteral(":/QXE-logo.png")));
    m_ui->aboutButtonLabel->setPixmap(ui_picture(QStringLiteral(":/about.png")));
    m_ui->moreOptionsButtonLabel->setPixmap(ui_picture(QStringLiteral(":/more-options.png")));
}

void MainWindow::setMoreOptionsVisible(bool visible)
{
    m_ui->moreOptionsButtonLabel->setVisible(visible);
}

void MainWindow::addTranslatedLanguage(const QString& langCode, const QString& languageName,
                                       const QPixmap& flag)
{
    d->languages.append({flag, languageName, langCode});
    m_ui->languageLabel->show();
}

void MainWindow::setLanguageFlagIcon(const QPixmap& flag)
{
    m_ui->languageLabel->setPixmap(flag);
}

void MainWindow::setLogFilePath(const QString& path)
{
    // Stored as well as shown, because retranslate() has to fill the path into the new language's
    // text.
    d->logFilePath = QDir::toNativeSeparators(path);
    m_ui->labelDetectorCannotBeOpenedHelp->setText(d->cannotOpenHelp.arg(d->logFilePath));
}

void MainWindow::showConnectADetectorPage()
{
    showPage(PAGE_PLEASE_CONNECT);
}

// The connect page says why a connected detector is not taken up, until it
// can be opened or is unplugged.
void MainWindow::onDetectorInaccessibleChanged(bool)
{
    updateConnectPage();
}

void MainWindow::showMultipleDetectorsFoundPage()
{
    showPage(PAGE_MULTI_DETECTED);
}

void MainWindow::showDetectorIdentifiedPage(const QString& detectorName)
{
    m_ui->labelDetectorIdentifiedCheckingForUpdates->setText(
        QCoreApplication::translate("MainWindow", "%1 identified.\n\nChecking for updates...")
            .arg(detectorName));
    showPage(PAGE_IDENTIFIED);
}

// Picks one of three pages by comparing the latest firmware with the installed versions. It serves
// the state change, the way back from the restore page and the refill after a language change, so
// it reads everything from the machine afresh and keeps nothing.
void MainWindow::chooseUpdatePageToShow()
{
    const AvailableFirmware latest = d->stateMachine.getLatestFirmwareVersion();
    const DetectorIdentity& identity = d->stateMachine.detectorIdentity();
    const Version installedDetector = identity.detectorSoftwareVersion;
    const Version installedPod = identity.podSoftwareVersion;

    const QString current = version_text(installedDetector, installedPod);
    const QString offered = version_text(latest.detectorVersion, latest.podVersion);

    // One newer part is enough: with 2.0.0 and pod 1.0.0 installed, an offer of 2.0.0 with pod
    // 1.1.0 is an update, and so is a newer detector version with an older pod version.
    const bool updateExists =
        latest.detectorVersion > installedDetector || latest.podVersion > installedPod;
    if (!updateExists)
        showDetectorUpToDatePage();
    else if (latest.requiresDownload)
        showUpdateDownloadAvailablePage(current, offered, latest.downloadSize);
    else
        showUpdateAvailablePage(current, offered);
}

void MainWindow::showUpdateAvailablePage(const QString& currentVersion, const QString& newVersion)
{
    QLabel* currentLabel = m_ui->updatesAvailPageCurrentVersionLabel;
    // The line is hidden when the text equals that of a default Version. A pod version adds a "-"
    // suffix, so such a text does not match and is shown. Both branches set the visibility because
    // the label is reused from one detector to the next.
    if (currentVersion == Version().toString()) {
        currentLabel->hide();
    } else {
        currentLabel->setText(current_version_text(currentVersion));
        currentLabel->show();
    }
    m_ui->updatesAvailPageNewVersionLabel->setText(
        QCoreApplication::translate("MainWindow", "New software version: %1").arg(newVersion));
    showPage(PAGE_UPDATES_AVAILABLE);
    setMoreOptionsVisible(true);
}

void MainWindow::showUpdateDownloadAvailablePage(const QString& currentVersion,
                                                 const QString& newVersion, int downloadSize)
{
    QLabel* currentLabel = m_ui->dlAvailPageCurrentVersionLabel;
    if (currentVersion == Version().toString()) {
        currentLabel->hide();
    } else {
        currentLabel->setText(current_version_text(currentVersion));
        currentLabel->show();
    }
    m_ui->dlAvailPageNewVersionLabel->setText(
        QCoreApplication::translate("MainWindow", "New software version: %1").arg(newVersion));
    m_ui->dlAvailPageDlAndInstallButtonLabel->setText(download_text(downloadSize));
    showPage(PAGE_DOWNLOAD_AVAILABLE);
    setMoreOptionsVisible(true);
}

void MainWindow::showDetectorUpToDatePage()
{
    // Asks the machine for the installed versions itself, because NO_UPDATES_AVAILABLE leads here
    // without passing through chooseUpdatePageToShow().
    m_ui->upToDatePageCurrentVersionLabel->setText(
        current_version_text(installed_version_text(d->stateMachine.detectorIdentity())));
    showPage(PAGE_UP_TO_DATE);
    setMoreOptionsVisible(true);
}

// Fills the restore page with the machine's firmware list, without the installed combination, in
// ascending order of detector version. The arguments are version texts, which are parsed back for
// the comparison with the list.
void MainWindow::showRestoreAPreviousUpdateVersionPage(const QString& detectorVersion,
                                                       const QString& podVersion)
{
    const QString none = Version().toString();
    const Version installedDetector = Version::fromString(detectorVersion);
    const Version installedPod = Version::fromString(podVersion);

    QLabel* currentLabel = m_ui->restorePageCurrentVersionLabel;
    if (detectorVersion == none && podVersion == none) {
        currentLabel->hide();
    } else {
        QString text = detectorVersion;
        if (!installedPod.isNull())
            text += QStringLiteral("-") + podVersion;
        currentLabel->setText(current_version_text(text));
        currentLabel->show();
    }

    QList<AvailableFirmware> firmware = d->stateMachine.getFirmwareList();
    // Only the detector version is compared; entries that share it and differ in the pod version
    // keep the order in which the machine listed them, which is why the sort must be stable.
    std::stable_sort(firmware.begin(), firmware.end(),
                     [](const AvailableFirmware& a, const AvailableFirmware& b) {
                         return a.detectorVersion < b.detectorVersion;
                     });

    QComboBox* combo = m_ui->restorePageComboBox;
    // Refilling sets off onRestorePageComboBoxIndexChanged(). Clearing a filled list gives index
    // -1, which the handler ignores; the first addItem() then selects row 0, which fills in the go
    // button and shows it. So a button hidden on an earlier visit comes back without a line for it
    // here.
    combo->clear();
    for (const AvailableFirmware& entry : firmware) {
        // Both parts must match for an entry to be left out: with 2.0.0-1.0.0 installed,
        // 2.0.0-1.1.0 stays on offer.
        if (entry.detectorVersion == installedDetector && entry.podVersion == installedPod)
            continue;
        const QString text = entry.podVersion.isNull()
                                 ? entry.detectorVersion.toString()
                                 : QStringLiteral("%1-%2").arg(entry.detectorVersion.toString(),
                                                               entry.podVersion.toString());
        combo->addItem(text, QVariant::fromValue(entry));
    }
    // Nothing to restore: no action to offer.
    if (combo->count() == 0)
        m_ui->restorePageGoButtonLabel->hide();
    // After the sort the last row has the highest detector version. An empty list gives -1, which
    // means no selection and leaves the button hidden.
    combo->setCurrentIndex(combo->count() - 1);
    showPage(PAGE_RESTORE);
    setMoreOptionsVisible(false);
}

void MainWindow::showDownloadingPage()
{
    showPage(PAGE_DOWNLOADING);
}

void MainWindow::showExtractingPage()
{
    showPage(PAGE_EXTRACTING);
}

void MainWindow::showInstallingPage()
{
    showPage(PAGE_INSTALLING);
}

void MainWindow::showInstallationCompletePage()
{
    showPage(PAGE_COMPLETE);
}

void MainWindow::showInstallationFailedPage()
{
    showPage(PAGE_FAILED);
}

void MainWindow::onStateMachineStateChanged(FirmwareUpdateStateMachine::State state)
{
    qDebug() << "Entered state:" << FirmwareUpdateStateMachine::stateName(state);
    // Where drops are taken, and only there.
    d->addFirmwareAction->setEnabled(state == FirmwareUpdateStateMachine::SEARCHING_FOR_DETECTOR);
    // Texts are filled in before their page is shown, so old ones do not flash up.
    // NO_UPDATES_AVAILABLE and AWAIT_FIRMWARE_SELECTION do not touch the more-options button here
    // because their page functions turn it on; the other states listed turn it off.
    switch (state) {
    case FirmwareUpdateStateMachine::SEARCHING_FOR_DETECTOR:
    case FirmwareUpdateStateMachine::IDENTIFYING_DETECTOR:
        showConnectADetectorPage();
        setMoreOptionsVisible(false);
        break;
    case FirmwareUpdateStateMachine::MULTIPLE_DETECTORS_FOUND:
        showMultipleDetectorsFoundPage();
        setMoreOptionsVisible(false);
        break;
    case FirmwareUpdateStateMachine::SEARCHING_FOR_UPDATES:
        // The name is kept because changeEvent() builds the sentence again from it in the new
        // language.
        d->detectorName = detector_display_name(d->stateMachine.detectorIdentity().detectorType);
        showDetectorIdentifiedPage(d->detectorName);
        setMoreOptionsVisible(false);
        break;
    case FirmwareUpdateStateMachine::NO_UPDATES_AVAILABLE:
        updateServerLines();
        showDetectorUpToDatePage();
        break;
    case FirmwareUpdateStateMachine::AWAIT_FIRMWARE_SELECTION:
        updateServerLines();
        chooseUpdatePageToShow();
        break;
    case FirmwareUpdateStateMachine::DOWNLOADING_FIRMWARE:
        // Clears the percentage left by an earlier attempt before the page appears.
        onDownloadProgress(0);
        showDownloadingPage();
        setMoreOptionsVisible(false);
        break;
    case FirmwareUpdateStateMachine::EXTRACTING_FIRMWARE:
        showExtractingPage();
        setMoreOptionsVisible(false);
        break;
    case FirmwareUpdateStateMachine::INSTALLING_FIRMWARE:
        // The page opens with the busy picture and changes to the bar at the first determinate
        // progress report.
        onInstallProgress(false, 0);
        showInstallingPage();
        setMoreOptionsVisible(false);
        break;
    case FirmwareUpdateStateMachine::SUCCEEDED:
        showInstallationCompletePage();
        setMoreOptionsVisible(false);
        break;
    case FirmwareUpdateStateMachine::FAILED:
        updateFailureCauseLine();
        showInstallationFailedPage();
        setMoreOptionsVisible(false);
        break;
    default:
        break;
    }
    // What follows a state change may block the event loop for a while (the
    // extraction): the new page is on the screen meanwhile, not a frozen old
    // one.
    if (isVisible())
        repaint();
}

void MainWindow::onDownloadProgress(int percent)
{
    // Remembered so that refillFromLiveState() can write the same percentage in another language.
    d->downloadPercent = percent;
    m_ui->downloadPageProgressLabel->setText(
        QCoreApplication::translate("MainWindow", "Download progress (%1%)").arg(percent));
    m_ui->downloadPageProgressBar->setValue(percent);
}

// Shows either the busy picture or the bar with its percentage, never both. The arguments are
// stored first, so that a language change can repeat the call with the same values.
void MainWindow::onInstallProgress(bool determinate, int percent)
{
    d->installDeterminate = determinate;
    d->installPercent = percent;
    if (!determinate) {
        m_ui->installPageProgressContainer->hide();
        m_ui->installPageActInd->show();
        return;
    }
    m_ui->installPageProgressLabel->setText(
        QCoreApplication::translate("MainWindow", "Installation progress (%1%)").arg(percent));
    m_ui->installPageProgressBar->setValue(percent);
    m_ui->installPageProgressContainer->show();
    m_ui->installPageActInd->hide();
}

void MainWindow::onRestorePageComboBoxIndexChanged(int index)
{
    const QVariant data = m_ui->restorePageComboBox->itemData(index);
    if (!data.canConvert<AvailableFirmware>()) {
        // Index -1 means an empty or cleared list and is passed over quietly; only a real row
        // without firmware data earns the warning.
        if (index >= 0)
            qWarning() << "Combo box variant data is not of expected type";
        return;
    }
    const AvailableFirmware firmware = data.value<AvailableFirmware>();
    // The button follows the selected row: firmware that needs a download of 3500000 bytes reads
    // DOWNLOAD AND INSTALL (3.50MB), and firmware that needs none reads INSTALL.
    m_ui->restorePageGoButtonLabel->setText(
        firmware.requiresDownload ? download_text(firmware.downloadSize) : tr("INSTALL"));
    m_ui->restorePageGoButtonLabel->show();
}

void MainWindow::onAboutButtonClicked()
{
    AboutDialog dialog(this);
    dialog.setWindowTitle(tr("About %1").arg(QGuiApplication::applicationDisplayName()));
    // exec() runs an event loop of its own, so the poll timer keeps ticking and the page behind
    // the dialog can still change.
    dialog.exec();
}

void MainWindow::onMoreOptionsButtonClicked()
{
    const DetectorIdentity& identity = d->stateMachine.detectorIdentity();
    showRestoreAPreviousUpdateVersionPage(identity.detectorSoftwareVersion.toString(),
                                          identity.podSoftwareVersion.toString());
}

void MainWindow::onDownloadAndInstallButtonClicked()
{
    // The same request as from the install button on the page without a download. No page is
    // switched here; that follows from the state change.
    d->stateMachine.selectLatestFirmwareToUpgrade();
}

void MainWindow::onRestorePageGoButtonClicked()
{
    const QVariant data = m_ui->restorePageComboBox->currentData();
    if (!data.canConvert<AvailableFirmware>()) {
        qWarning() << "Combo box variant data is not of expected type";
        return;
    }
    const AvailableFirmware firmware = data.value<AvailableFirmware>();
    // The choice is passed as versions and not as a row number, because sorting and the left-out
    // installed entry make the rows differ from the machine's list.
    d->stateMachine.selectFirmwareToUpgrade(firmware.detectorVersion, firmware.podVersion);
}

void MainWindow::onRestorePageCancelButtonClicked()
{
    // Opening the restore page did not change the machine's state, so going back only means
    // choosing the page again, which also brings back the more-options button.
    chooseUpdatePageToShow();
}

void MainWindow::onLanguageButtonClicked()
{
    // Parented to root so it takes the window's menu style.
    auto* menu = new QMenu(m_ui->root);
    menu->setObjectName(QStringLiteral("languageMenu"));
    menu->setAccessibleName(tr("Choose a language"));
    // Each click builds a new menu and popup() returns at once, so the menu has to delete itself
    // when it closes.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    for (const Private::Language& language : qAsConst(d->languages)) {
        QAction* action = menu->addAction(QIcon(language.flag), language.name);
        action->setData(language.code);
    }
    // Only the language code is passed on. The window's own texts change when a LanguageChange
    // event arrives in changeEvent().
    connect(menu, &QMenu::triggered, this,
            [this](QAction* action) { emit languageChangeRequested(action->data().toString()); });
    menu->popup(m_ui->languageLabel->mapToGlobal(QPoint(0, 0)));
}

void MainWindow::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() != QEvent::LanguageChange)
        return;
    // Must come first: it overwrites the texts filled in at run time with the form's own, and the
    // steps after it put the values back.
    retranslate();
    m_ui->labelDetectorIdentifiedCheckingForUpdates->setText(
        QCoreApplication::translate("MainWindow", "%1 identified.\n\nChecking for updates...")
            .arg(d->detectorName));
    if (d->showsSampleValues) {
        const QString sample = download_text(kSampleDownloadSize);
        m_ui->dlAvailPageDlAndInstallButtonLabel->setText(sample);
        m_ui->restorePageGoButtonLabel->setText(sample);
        onDownloadProgress(kSamplePercent);
        onInstallProgress(true, kSamplePercent);
    } else {
        refillFromLiveState();
    }
    describePages();
}

void MainWindow::setShowsSampleValues(bool samples)
{
    d->showsSampleValues = samples;
}

// The texts the translation reset, from what the window shows now: the
// detector's and the offered versions, the download size, the progress.
void MainWindow::refillFromLiveState()
{
    onDownloadProgress(d->downloadPercent);
    onInstallProgress(d->installDeterminate, d->installPercent);
    // The version pages are refilled only while open, since their show functions fill them on the
    // next visit anyway.
    switch (m_ui->stackedWidget->currentIndex()) {
    case PAGE_UP_TO_DATE:
    case PAGE_UPDATES_AVAILABLE:
    case PAGE_DOWNLOAD_AVAILABLE:
        chooseUpdatePageToShow();
        break;
    case PAGE_RESTORE: {
        const QString installed = installed_version_text(d->stateMachine.detectorIdentity());
        m_ui->restorePageCurrentVersionLabel->setText(current_version_text(installed));
        // The page is refilled in place, because its show function would rebuild the list and lose
        // the row the user had selected.
        onRestorePageComboBoxIndexChanged(m_ui->restorePageComboBox->currentIndex());
        break;
    }
    default:
        break;
    }
}

void MainWindow::showPage(int page)
{
    // The stacked widget would pass the focus from the old page through the
    // next controls in the chain before the heading takes it, each move a
    // focus event that a screen reader speaks.
    QWidget* focused = QApplication::focusWidget();
    // Focus outside the stack, on the language button for example, stays where it is, and so does
    // focus on a page that is merely shown again.
    if (page != m_ui->stackedWidget->currentIndex() && focused &&
        m_ui->stackedWidget->isAncestorOf(focused))
        focused->clearFocus();
    m_ui->stackedWidget->setCurrentIndex(page);
}

// Saves a PNG of the window for each page in the current directory: the tag "en" gives
// qxu_en_00.png, qxu_en_01.png and so on. The stack is looked up by its object name; without a
// window or a stack nothing happens.
void for_marketing_only___screen_shot_each_screen(char const* tag, MainWindow* window)
{
    if (!window)
        return;
    auto* stack = window->findChild<QStackedWidget*>(QStringLiteral("stackedWidget"));
    if (!stack)
        return;
    const int shownPage = stack->currentIndex();
    for (int i = 0; i < stack->count(); ++i) {
        // Set on the stack directly, so the machine's state is left alone and each page shows the
        // texts it holds at that moment.
        stack->setCurrentIndex(i);
        const QPixmap picture = window->grab();
        const QString path = QDir::currentPath() + QStringLiteral("/qxu_%1_%2.png")
                                                       .arg(QString::fromLatin1(tag))
                                                       .arg(i, 2, 10, QLatin1Char('0'));
        // A picture that cannot be written is logged, and the loop goes on with the next page.
        if (!picture.save(path, "PNG"))
            qWarning() << "Failed to save screenshot" << path;
    }
    // The program keeps running after the screenshots: show the page it was on.
    stack->setCurrentIndex(shownPage);
}

} // namespace fwup
