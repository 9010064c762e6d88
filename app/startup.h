// Start-up, settings, languages and shutdown of the application. main() only
// creates the QApplication and an ApplicationShell, so tests can run the same
// steps with a prepared environment.
#pragma once

#include <QDir>
#include <QPixmap>
#include <QString>
#include <QStringList>

#include <memory>

class QApplication;
class QSettings;
class QTranslator;

namespace fwup {

class CatalogWithSuppliedFirmware;
class FilesystemFirmwareCatalog;
class FirmwareCatalog;
class FirmwareUpdateStateMachine;
class MainWindow;

struct Language
{
    const char* code;
    const char* displayName; // UTF-8
};

// The six languages, in the order the window offers them.
const QList<Language>& offered_languages();
bool is_offered_language(const QString& code);
QPixmap language_flag(const QString& code);

// Number of the next log file: n + 1 for n <= 3, otherwise 0.
int next_log_file_number(int stored);
// First of the system's UI languages (first two characters) that is offered, else "en".
QString choose_language_from_system(const QStringList& uiLanguages);

// The application's installed translator; a language change replaces it.
using InstalledTranslator = std::unique_ptr<QTranslator>;

// Loads the language into a new translator and, only when that succeeds, installs it in place
// of the current one, so a catalogue that cannot be loaded leaves the language as it was.
bool set_application_language(const QString& code, InstalledTranslator& translator,
                              MainWindow* window);
void import_firmware_folder(const QString& folder, FirmwareCatalog& catalog);
void import_firmware_file(const QString& path, FirmwareCatalog& catalog);
// Files the firmware supplied with the program: the compiled-in bundle, the
// folder beside the program, and on Windows the firmware in the executable.
void import_supplied_firmware(FirmwareCatalog& catalog);
void take_marketing_screenshots(MainWindow* window, InstalledTranslator* translator,
                                int languageIndex);

// Removes the lock file of settingsFile ("FILE.lock") when its owner is gone: the file is empty
// or names a process of this machine that no longer runs. Otherwise, and for a live owner,
// it stays. Answers whether it removed it. A run killed while saving its settings leaves such
// a lock, and Qt would wait about 30 s for it to go stale before touching the settings.
bool remove_stale_settings_lock(const QString& settingsFile);

// Copies the log of a run that did not end cleanly to crashLog, unless a crash log is there
// already; links in either place are not followed. True when it was copied.
bool keep_crash_log(const QString& lastLog, const QString& crashLog);

// The folder below the application directory that holds supplied firmware.
QString supplied_firmware_folder();

// Everything main() owns after the application object, created in start-up
// order and destroyed in reverse.
class ApplicationShell
{
public:
    explicit ApplicationShell(QApplication& application);
    ~ApplicationShell();

    // Runs the event loop, then records the clean shutdown and the geometry.
    int exec();
    // What exec() does after the event loop returns (tests call it directly).
    void recordShutdown();

    QDir dataDirectory() const { return m_dataDirectory; }
    QString logFilePath() const { return m_logFilePath; }
    // The catalog with the supplied firmware filed (the import runs now if it has not yet).
    FilesystemFirmwareCatalog& catalog();
    FirmwareUpdateStateMachine& stateMachine() { return *m_stateMachine; }
    MainWindow& window() { return *m_window; }
    QTranslator& translator() { return *m_translator; }
    InstalledTranslator& installedTranslator() { return m_translator; }

private:
    QApplication& m_application;
    QDir m_dataDirectory;
    QString m_logFilePath;
    std::unique_ptr<QSettings> m_settings;
    std::unique_ptr<FilesystemFirmwareCatalog> m_catalog;
    // What the state machine and the window use; outlives both.
    std::unique_ptr<CatalogWithSuppliedFirmware> m_suppliedCatalog;
    std::unique_ptr<FirmwareUpdateStateMachine> m_stateMachine;
    std::unique_ptr<MainWindow> m_window;
    InstalledTranslator m_translator;
};

// Application identity (name, translated display name, organisation, version),
// and the desktop file name and window icon the desktop knows the program by.
// The icon comes from the compiled-in resources: call after they are registered.
void set_application_identity();

} // namespace fwup
