// The application's only window: one full-screen page per phase of the
// update, following the firmware update state machine.
#pragma once

#include "fwup/core/interfaces.h"
#include "fwup/core/support_report.h"
#include "fwup/update/firmware_update_state_machine.h"

#include <QPixmap>
#include <QString>
#include <QStringList>
#include <QWidget>

class QLabel;

#include <functional>
#include <memory>

namespace Ui {
class MainWindow;
}

namespace fwup {

class MainWindow : public QWidget
{
    Q_OBJECT
public:
    MainWindow(FirmwareUpdateStateMachine& stateMachine, FirmwareCatalog& catalog,
               QWidget* parent = nullptr);
    ~MainWindow() override;

    void addTranslatedLanguage(const QString& langCode, const QString& languageName,
                               const QPixmap& flag);
    void setLanguageFlagIcon(const QPixmap& flag);

    // Asks the user for firmware files to add ("Add firmware file…", Ctrl+O);
    // the platform's file dialog unless replaced (tests). An empty list adds nothing.
    using FirmwareFileChooser = std::function<QStringList(QWidget* parent)>;
    void setFirmwareFileChooser(FirmwareFileChooser chooser);
    // Screenshot mode: a language change fills the pages with sample values
    // (a 3.50 MB download, 20 % progress) instead of the live ones.
    void setShowsSampleValues(bool samples);
    // The log file this run writes, named on the connect page when a
    // detector cannot be opened.
    void setLogFilePath(const QString& path);
    // The data folder whose update history the window shares with
    // detector-tool: its attempts are written there, and the report reads
    // both programs' attempts from there.
    void setHistoryFolder(const QString& dataDirectory);

    // "Save report…" (the failed page, the More options page, Ctrl+Shift+S):
    // the window fills in what it saw (detectors, attempts, the server's
    // answer); the application adds the rest (versions, server setting,
    // catalog, log lines). The chooser asks where to save; empty saves nothing.
    using ReportCompleter = std::function<void(SupportReport& report)>;
    void setReportCompleter(ReportCompleter completer);
    using ReportFileChooser = std::function<QString(QWidget* parent)>;
    void setReportFileChooser(ReportFileChooser chooser);
    // The report as "Save report…" would write it now.
    QString supportReportText() const;
    // The window's own text for a cause ("The detector was disconnected.");
    // empty for an unset cause.
    static QString failureCauseText(const FailureCause& cause);

    void showConnectADetectorPage();
    void showMultipleDetectorsFoundPage();
    void showDetectorIdentifiedPage(const QString& detectorName);
    void chooseUpdatePageToShow();
    void showUpdateAvailablePage(const QString& currentVersion, const QString& newVersion);
    void showUpdateDownloadAvailablePage(const QString& currentVersion, const QString& newVersion,
                                         int downloadSize);
    void showDetectorUpToDatePage();
    void showRestoreAPreviousUpdateVersionPage(const QString& detectorVersion,
                                               const QString& podVersion);
    void showDownloadingPage();
    void showExtractingPage();
    void showInstallingPage();
    void showInstallationCompletePage();
    void showInstallationFailedPage();

signals:
    void languageChangeRequested(const QString& langCode);

public slots:
    void onStateMachineStateChanged(fwup::FirmwareUpdateStateMachine::State state);
    void onDownloadProgress(int percent);
    void onInstallProgress(bool determinate, int percent);
    void onRestorePageComboBoxIndexChanged(int index);
    void onAboutButtonClicked();
    void onMoreOptionsButtonClicked();
    void onDownloadAndInstallButtonClicked();
    void onRestorePageGoButtonClicked();
    void onRestorePageCancelButtonClicked();
    void onLanguageButtonClicked();
    void onDetectorInaccessibleChanged(bool inaccessible);
    void onAddFirmwareFileTriggered();
    void onSaveReportTriggered();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void changeEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    struct Private;

    void retranslate();
    void setMoreOptionsVisible(bool visible);
    void useScaledPictures();
    void setUpKeyboard();
    void setUpAddFirmwareFileAction();
    void focusPageHeading(int page);
    // The heading a page shows now (the connect page has two).
    QLabel* pageHeading(int page) const;
    // Each page's accessible description is its heading.
    void describePages();
    void showPage(int page);
    void refillFromLiveState();
    void setUpSupport();
    void retranslateSupport();
    void updateConnectPage();
    void updateFailureCauseLine();
    void updateServerLines();
    // Offers each file to every registered parser and files what they find,
    // as a drop does.
    void addFirmwareFiles(const QStringList& paths);

    std::unique_ptr<Ui::MainWindow> m_ui;
    std::unique_ptr<Private> d;
};

// Saves every page of the window as "<cwd>/qxu_<tag>_<nn>.png".
void for_marketing_only___screen_shot_each_screen(char const* tag, MainWindow* window);

} // namespace fwup
