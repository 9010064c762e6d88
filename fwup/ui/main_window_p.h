// The parts of MainWindow that its source files share: the private data and
// the file chooser the window starts with.
#pragma once

#include "fwup/ui/main_window.h"

#include "fwup/update/update_history.h"

#include <QAction>
#include <QLabel>
#include <QList>
#include <QPixmap>
#include <QPushButton>
#include <QString>
#include <QTimer>

namespace fwup {

// The platform's file dialog for "Add firmware file…".
QStringList choose_firmware_files(QWidget* parent);

struct MainWindow::Private
{
    struct Language
    {
        QPixmap flag;
        QString name;
        QString code;
    };

    Private(FirmwareUpdateStateMachine& sm, FirmwareCatalog& cat) : stateMachine(sm), catalog(cat)
    {}

    FirmwareUpdateStateMachine& stateMachine;
    FirmwareCatalog& catalog;
    QTimer pollTimer;
    QList<Language> languages;
    QString detectorName;
    bool showsSampleValues = false;
    // The last progress shown, for a language change.
    int downloadPercent = 0;
    bool installDeterminate = false;
    int installPercent = 0;
    QString logFilePath;
    QString cannotOpenHelp; // the translated text, before the path is filled in

    QAction* addFirmwareAction = nullptr;

    // The cause of a failure, the search's trouble and the support report.
    UpdateHistory history{stateMachine};
    QLabel* failureCauseLabel = nullptr;
    QList<QLabel*> serverNotAskedLabels;
    QLabel* detectorNotIdentifiedLabel = nullptr;
    QLabel* detectorNotIdentifiedCauseLabel = nullptr;
    QList<QPushButton*> saveReportButtons;
    QLabel* saveReportNote = nullptr;
    QAction* saveReportAction = nullptr;
    MainWindow::ReportCompleter completeReport;
    MainWindow::ReportFileChooser chooseReportFile;
    MainWindow::FirmwareFileChooser chooseFiles = choose_firmware_files;
    // Per page: the heading that takes the focus when the page is shown, the
    // control Enter acts on and the one Escape acts on.
    struct PageKeys
    {
        QLabel* heading;
        QWidget* enter;
        QWidget* escape;
    };
    QList<PageKeys> pageKeys;
};

} // namespace fwup
