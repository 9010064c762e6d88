#include "app/startup.h"

#include "app/catalog_with_supplied_firmware.h"
#include "app/command_line.h"
#include "app/message_handler.h"
#include "app/supplied_firmware.h"
#include "fwup/catalog/filesystem_firmware_catalog.h"
#include "fwup/core/firmware_steps.h"
#include "fwup/core/registries.h"
#include "fwup/core/stored_files.h"
#include "fwup/hid/hid_detector_locator.h"
#include "fwup/server/server_defaults.h"
#include "fwup/ui/high_dpi.h"
#include "fwup/ui/main_window.h"
#include "fwup/ui/number_locale.h"
#include "fwup/update/firmware_update_state_machine.h"
#include "fwup/zenthra/zenthra_family_description.h"
#include "resources/uu_resources.h"
#include "uu_version.h"

#include <QApplication>
#include <QDebug>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QIcon>
#include <QLocale>
#include <QSettings>
#include <QStandardPaths>
#include <QSysInfo>
#include <QTimer>
#include <QTranslator>
#include <QUrl>

#include <cerrno>
#include <cstdio>
#include <limits>
#ifdef Q_OS_UNIX
#include <signal.h>
#include <sys/types.h>
#endif

namespace fwup {

namespace {

const char* const kApplicationName = "Quarrow Update Utility";
const char* const kOrganisationName = "Quarrow";
// One id for the desktop entry, the metainfo and the icon theme's icon.
const char* const kDesktopId = "com.quarrow.UpdateUtility";

// A failed save leaves the settings file as it was; it is named here, where the program asked
// for the save.
void save_settings_or_warn(QSettings& settings)
{
    QString reason;
    if (!fwup::save_settings(settings, &reason))
        qWarning().noquote() << QStringLiteral("The settings could not be saved to \"%1\": %2")
                                    .arg(settings.fileName(), reason);
}

QString translated_application_name()
{
    return QCoreApplication::translate("Application Name", "Quarrow Update Utility");
}

// Keeps the warnings of the start-up until the log file is open, then installs the log's
// message handler and writes them through it. Debug messages go where they went before.
class EarlyMessages
{
public:
    EarlyMessages()
    {
        s_current = this;
        m_previous = qInstallMessageHandler(keep);
    }
    ~EarlyMessages() { handOver(); }
    EarlyMessages(const EarlyMessages&) = delete;
    EarlyMessages& operator=(const EarlyMessages&) = delete;

    void handOver()
    {
        if (s_current != this)
            return;
        s_current = nullptr;
        qInstallMessageHandler(log_message_handler);
        for (const auto& kept : m_kept)
            log_message_handler(kept.first, QMessageLogContext(), kept.second);
        m_kept.clear();
    }

private:
    static void keep(QtMsgType type, const QMessageLogContext& context, const QString& message)
    {
        EarlyMessages* early = s_current;
        if (!early)
            return log_message_handler(type, context, message);
        if (type == QtDebugMsg) {
            if (early->m_previous)
                early->m_previous(type, context, message);
            return;
        }
        early->m_kept.append({type, message});
    }

    static EarlyMessages* s_current;
    QtMessageHandler m_previous = nullptr;
    QList<QPair<QtMsgType, QString>> m_kept;
};

EarlyMessages* EarlyMessages::s_current = nullptr;

} // namespace

const QList<Language>& offered_languages()
{
    static const QList<Language> languages = {
        {"en", "English"},  {"ar", "عربي"},    {"es", "Español"},
        {"fr", "Français"}, {"ru", "Русский"}, {"zh", "中文"},
    };
    return languages;
}

bool is_offered_language(const QString& code)
{
    for (const auto& language : offered_languages()) {
        if (code == QLatin1String(language.code))
            return true;
    }
    return false;
}

QPixmap language_flag(const QString& code)
{
    return ui_picture(QStringLiteral(":/lang_flags/%1.png").arg(code));
}

int next_log_file_number(int stored)
{
    return stored <= 3 ? stored + 1 : 0;
}

QString choose_language_from_system(const QStringList& uiLanguages)
{
    for (const QString& entry : uiLanguages) {
        const QString code = entry.left(2);
        if (is_offered_language(code))
            return code;
    }
    return QStringLiteral("en");
}

void set_application_identity()
{
    QCoreApplication::setApplicationName(QString::fromLatin1(kApplicationName));
    QGuiApplication::setApplicationDisplayName(translated_application_name());
    QCoreApplication::setOrganizationName(QString::fromLatin1(kOrganisationName));
    QCoreApplication::setApplicationVersion(QStringLiteral("%1.%2.%3")
                                                .arg(UU_VERSION_MAJOR)
                                                .arg(UU_VERSION_MINOR)
                                                .arg(UU_VERSION_PATCH));
    // Lets the desktop match the window to its menu entry (Wayland app id).
    QGuiApplication::setDesktopFileName(QString::fromLatin1(kDesktopId));
    QGuiApplication::setWindowIcon(
        QIcon::fromTheme(QString::fromLatin1(kDesktopId),
                         QIcon(QStringLiteral(":/Quarrow-update-App-Icon-No-BG.png"))));
}

bool set_application_language(const QString& code, InstalledTranslator& translator,
                              MainWindow* window)
{
    if (!is_offered_language(code))
        return false;
    // QTranslator::load() empties the translator first, so loading into the installed one
    // would fall back to the source texts when the catalogue is missing.
    auto loaded = std::make_unique<QTranslator>();
    if (!loaded->load(QStringLiteral("quarrow-update-utility_") + code,
                      QStringLiteral(":/translations"))) {
        qWarning() << "Failed to load translations for" << code << "- Were translations generated?";
        return false;
    }
    QCoreApplication::installTranslator(loaded.get());
    if (translator)
        QCoreApplication::removeTranslator(translator.get());
    translator = std::move(loaded);

    {
        QSettings settings;
        settings.setValue(QStringLiteral("language"), code);
        save_settings_or_warn(settings);
    }
    QLocale::setDefault(number_locale(code));
    QGuiApplication::setApplicationDisplayName(translated_application_name());
    if (window) {
        window->setWindowTitle(translated_application_name());
        window->setLanguageFlagIcon(language_flag(code));
    }
    return true;
}

void import_firmware_file(const QString& path, FirmwareCatalog& catalog)
{
    const ParsedFirmware added =
        add_to_catalog(global_firmware_file_parser_registry(), catalog, path);
    // The folders may hold other files too.
    if (added.cause.isSet())
        qDebug().noquote() << "Not importing" << added.cause.sentence();
}

void import_firmware_folder(const QString& folder, FirmwareCatalog& catalog)
{
    qDebug() << "Looking for 'bundled' firmware in" << folder;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info = it.fileInfo();
        if (info.isSymLink() || !info.isFile())
            continue;
        qDebug() << "Attempting to parse" << path << "for firmware";
        import_firmware_file(path, catalog);
    }
}

void take_marketing_screenshots(MainWindow* window, InstalledTranslator* translator,
                                int languageIndex)
{
    const auto& languages = offered_languages();
    if (languageIndex < 0 || languageIndex >= languages.size() || !window)
        return;
    // The language change reaches the window as a posted event, possibly only after these
    // pictures; delivered now, every page carries the language's sample values.
    QEvent languageChange(QEvent::LanguageChange);
    QCoreApplication::sendEvent(window, &languageChange);
    for_marketing_only___screen_shot_each_screen(languages[languageIndex].code, window);
    const int next = languageIndex + 1;
    if (next < languages.size()) {
        set_application_language(QString::fromLatin1(languages[next].code), *translator, window);
        QTimer::singleShot(0, window, [window, translator, next] {
            take_marketing_screenshots(window, translator, next);
        });
    }
}

QString supplied_firmware_folder()
{
    const QString appDir = QCoreApplication::applicationDirPath();
#if defined(Q_OS_MACOS)
    return appDir + QStringLiteral("/../Resources/firmware");
#elif defined(Q_OS_WIN)
    return appDir + QStringLiteral("/firmware");
#else
    return appDir + QStringLiteral("/../share/update-utility/firmware");
#endif
}

#if defined(Q_OS_WIN)
void import_embedded_firmware(FirmwareCatalog& catalog); // windows_firmware_resource.cpp
#endif

void import_supplied_firmware(FirmwareCatalog& catalog)
{
    import_firmware_folder(QStringLiteral(":/firmware"), catalog);
    import_firmware_folder(supplied_firmware_folder(), catalog);
#if defined(Q_OS_WIN)
    import_embedded_firmware(catalog);
#endif
}

bool keep_crash_log(const QString& lastLog, const QString& crashLog)
{
    // A crash log already there stays (the oldest crash tells most); a link there is moved
    // aside. Neither file is followed through a link.
    QFile existing;
    if (open_stored_file(existing, crashLog, QIODevice::ReadOnly) ||
        QFileInfo(crashLog).isSymLink() || QFileInfo::exists(crashLog))
        return false;
    bool exists = false;
    const QByteArray log = read_stored_file(lastLog, &exists);
    if (!exists)
        return false;
    return save_file(crashLog, log);
}

bool remove_stale_settings_lock(const QString& settingsFile)
{
    const QString lockPath = settingsFile + QStringLiteral(".lock");
    const QFileInfo info(lockPath);
    if (!info.isFile() || info.isSymLink())
        return false;
    QFile lock(lockPath);
    if (!lock.open(QIODevice::ReadOnly))
        return false;
    // QLockFile writes its owner's process id, application name and host name, one a line.
    const QList<QByteArray> lines = lock.read(4096).split('\n');
    lock.close();
    const QByteArray pidText = lines.value(0).trimmed();
    if (!pidText.isEmpty()) {
        bool ok = false;
        const qint64 pid = pidText.toLongLong(&ok);
        if (!ok || pid <= 0 || pid > std::numeric_limits<int>::max())
            return false; // not a lock this program can judge
        const QString host = QString::fromUtf8(lines.value(2).trimmed());
        if (!host.isEmpty() && host != QSysInfo::machineHostName())
            return false; // another machine's process, maybe running
#ifdef Q_OS_UNIX
        if (::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM)
            return false; // its owner still runs
#else
        return false;
#endif
    }
    return QFile::remove(lockPath);
}

FilesystemFirmwareCatalog& ApplicationShell::catalog()
{
    m_suppliedCatalog->completeImport();
    return *m_catalog;
}

ApplicationShell::ApplicationShell(QApplication& application) : m_application(application)
{
    uu::init_resources();
    init_supplied_firmware();
    set_application_identity();

#if defined(Q_OS_MACOS)
    QSettings::setDefaultFormat(QSettings::NativeFormat);
#elif defined(Q_OS_WIN)
    {
        QString root =
            QStandardPaths::standardLocations(QStandardPaths::AppLocalDataLocation).value(0);
        const QString suffix = QStringLiteral("/Quarrow/Quarrow Update Utility");
        if (root.endsWith(suffix))
            root.chop(suffix.size());
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, root);
        QSettings::setDefaultFormat(QSettings::IniFormat);
    }
#endif

    // Warnings before the log file is open (a link moved aside) reach the log once it is.
    EarlyMessages early;
    m_dataDirectory =
        QDir(QStandardPaths::standardLocations(QStandardPaths::AppLocalDataLocation).value(0));
    if (!m_dataDirectory.exists())
        m_dataDirectory.mkpath(QStringLiteral("."));
    // Logs and records hold serial numbers and user verification codes: the user's alone,
    // whatever the umask.
    constexpr QFileDevice::Permissions kPrivate = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
    QFile::setPermissions(m_dataDirectory.absolutePath(), kPrivate | QFileDevice::ExeOwner);
    // Files an earlier version left readable to others. A link in their place is moved
    // aside, not followed: the file it names is not the program's to change.
    for (const QString& name :
         m_dataDirectory.entryList({QStringLiteral("log_[0-4]"), QStringLiteral("last_crash.log"),
                                    QStringLiteral("zenthra_index.json")},
                                   QDir::Files | QDir::System))
        restrict_stored_file(m_dataDirectory.absoluteFilePath(name), kPrivate);

    QString settingsFile;
    bool removedStaleLock = false;
    {
        QSettings settings;
        // Reading takes no lock; the first save would wait for a lock left by a killed run.
        settingsFile = settings.fileName();
        removedStaleLock = remove_stale_settings_lock(settingsFile);
        if (!settings.value(QStringLiteral("clean_shutdown"), true).toBool()) {
            const QString lastLog = settings.value(QStringLiteral("last_log_file_path")).toString();
            keep_crash_log(lastLog,
                           m_dataDirectory.absoluteFilePath(QStringLiteral("last_crash.log")));
        }
        const int number =
            next_log_file_number(settings.value(QStringLiteral("log_file_number"), 5).toInt());
        settings.setValue(QStringLiteral("log_file_number"), number);
        m_logFilePath = QStringLiteral("%1/log_%2").arg(m_dataDirectory.absolutePath()).arg(number);
        settings.setValue(QStringLiteral("last_log_file_path"), m_logFilePath);
        save_settings_or_warn(settings);
    }

    QFile& out = standard_output_file();
    if (!out.isOpen())
        out.open(stdout, QIODevice::WriteOnly, QFileDevice::DontCloseHandle);
    QFile& log = log_file();
    if (log.isOpen())
        log.close();
    // Created 0600 and never through a link: the log names serial numbers.
    QString logProblem;
    if (!open_stored_file(log, m_logFilePath,
                          QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text, &logProblem,
                          kPrivate))
        log.setFileName(m_logFilePath);

    qDebug() << "Logging to:" << m_logFilePath;
    early.handOver();
    if (!logProblem.isEmpty())
        qWarning() << "Cannot write the log file" << m_logFilePath << "-" << logProblem;
    if (removedStaleLock)
        qWarning() << "Removed the settings lock left by a run that ended" << settingsFile;

    m_settings = std::make_unique<QSettings>();
    m_settings->setValue(QStringLiteral("clean_shutdown"), false);
    // On disk at once: a run that dies before the event loop first syncs the
    // settings must still leave its log as the next start's crash log.
    save_settings_or_warn(*m_settings);

    const QUrl updateServerUrl = update_server_url(
        m_settings->value(QStringLiteral("update_server"), default_update_server_address())
            .toString());
    // Named once here; each search then ends as for an unreachable server.
    const QString addressProblem = update_server_address_problem(updateServerUrl);
    if (!addressProblem.isEmpty())
        qWarning() << "The \"update_server\" setting" << updateServerUrl.toString()
                   << "is not used:" << addressProblem;

    m_catalog = std::make_unique<FilesystemFirmwareCatalog>(
        QDir(m_dataDirectory.absolutePath() + QStringLiteral("/catalog")));

    // Registries are filled once per start-up; a second start-up in one process
    // (tests) must not keep the first one's components.
    clear_all_registries();
    ApplicationConfiguration configuration;
    configuration.dataDirectory = m_dataDirectory;
    configuration.updateServerUrl = updateServerUrl;
    configuration.useSecondKeySet = true;
    for_each_supported_detector(
        [&configuration](const DetectorSupport& support) { support(configuration); });

    // A damaged manifest was moved aside: the restore list comes back from the copies.
    m_catalog->rebuildIfNeeded();

    m_suppliedCatalog =
        std::make_unique<CatalogWithSuppliedFirmware>(*m_catalog, import_supplied_firmware);

    m_stateMachine = std::make_unique<FirmwareUpdateStateMachine>(*m_suppliedCatalog);
    m_window = std::make_unique<MainWindow>(*m_stateMachine, *m_suppliedCatalog);
    m_window->setLogFilePath(m_logFilePath);
    m_window->setHistoryFolder(m_dataDirectory.absolutePath());
    {
        const QString serverSetting = updateServerUrl.toString(QUrl::RemoveUserInfo);
        FilesystemFirmwareCatalog* catalog = m_catalog.get();
        m_window->setReportCompleter([serverSetting, catalog](SupportReport& report) {
            report.hidapiVersion = hid::library_version();
            report.updateServer = serverSetting;
            report.catalog = catalog->allFirmware(zenthra::model_types());
            report.logLines = recent_log_lines();
        });
    }

    for (const auto& language : offered_languages()) {
        const QString code = QString::fromLatin1(language.code);
        m_window->addTranslatedLanguage(code, QString::fromUtf8(language.displayName),
                                        language_flag(code));
    }

    m_translator = std::make_unique<QTranslator>();
    QCoreApplication::installTranslator(m_translator.get());

    if (m_settings->contains(QStringLiteral("language"))) {
        set_application_language(m_settings->value(QStringLiteral("language")).toString(),
                                 m_translator, m_window.get());
    } else {
        set_application_language(choose_language_from_system(QLocale::system().uiLanguages()),
                                 m_translator, m_window.get());
    }

    MainWindow* window = m_window.get();
    InstalledTranslator* translator = &m_translator;
    QObject::connect(window, &MainWindow::languageChangeRequested, window,
                     [translator, window](const QString& code) {
                         set_application_language(code, *translator, window);
                     });

    if (m_settings->contains(QStringLiteral("window_geometry")))
        m_window->restoreGeometry(
            m_settings->value(QStringLiteral("window_geometry")).toByteArray());
    m_suppliedCatalog->importAfterFirstPaint(window);
    m_window->show();

    if (marketing_screenshots_requested(QCoreApplication::arguments())) {
        window->setShowsSampleValues(true);
        set_application_language(QStringLiteral("en"), m_translator, window);
        QTimer::singleShot(
            0, window, [window, translator] { take_marketing_screenshots(window, translator, 0); });
    }
}

ApplicationShell::~ApplicationShell()
{
    // Reverse creation order; the translator leaves the application first.
    if (m_translator)
        QCoreApplication::removeTranslator(m_translator.get());
    m_translator.reset();
    m_window.reset();
    m_stateMachine.reset();
    // A run that ends before its window was painted still files the supplied firmware.
    if (m_suppliedCatalog)
        m_suppliedCatalog->completeImport();
    m_suppliedCatalog.reset();
    m_catalog.reset();
    m_settings.reset();
}

int ApplicationShell::exec()
{
    const int code = m_application.exec();
    recordShutdown();
    return code;
}

void ApplicationShell::recordShutdown()
{
    m_settings->setValue(QStringLiteral("clean_shutdown"), true);
    m_settings->setValue(QStringLiteral("window_geometry"), m_window->saveGeometry());
    save_settings_or_warn(*m_settings);
}

} // namespace fwup
