// Start-up rules, run through the real ApplicationShell in this process over
// private XDG folders: log-file numbering and the crash log, the language
// choice, and (with the Zenthra registration linked) the registries it fills.
#include "app_environment.h"

#include "app/catalog_with_supplied_firmware.h"
#include "app/command_line.h"
#include "fwup/catalog/filesystem_firmware_catalog.h"
#include "fwup/core/registries.h"
#include "fwup/ui/main_window.h"
#include "support/file_size_limit.h"
#include "support/message_capture.h"

#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QIcon>
#include <QImage>
#include <QLabel>
#include <QProcess>
#include <QSettings>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QTest>
#include <QTranslator>
#include <QWidget>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <sys/stat.h>

#ifdef UU_WITH_ZENTHRA_REGISTRATION
#include "fwup/hid/hid_detector_locator.h"
#include "fwup/mbu/zimlet_mbu_detector_updater.h"
#include "fwup/server/update_server_locator.h"
#include "fwup/zenthra/zenthra_detector_identifier.h"
#include "fwup/zenthra/zenthra_firmware_file_parser.h"
#include "fwup/zenthra/zenthra_mbu_firmware_image_extractor.h"
#include "keys/family_file.h"
#include "keys/zenthra_family.h"
#include "tools/qxbtool/commands.h"

#include <QTemporaryDir>
#include <QTextStream>
#endif

using apptest::InProcessEnvironment;

// The compiled-in translation catalogues, taken away and back as a build without them would
// lack them (the resource macros must stand outside any namespace).
static void remove_translation_catalogues()
{
    Q_CLEANUP_RESOURCE(uu_translations);
}
static void restore_translation_catalogues()
{
    Q_INIT_RESOURCE(uu_translations);
}

namespace {

QByteArray read_all(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void write_file(const QString& path, const QByteArray& content)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(content);
}

class StartupTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Never the vendor's service from a test.
        env.presetSetting(QStringLiteral("update_server"), QStringLiteral("http://127.0.0.1:9"));
    }

    void startShell()
    {
        shell = std::make_unique<fwup::ApplicationShell>(apptest::test_application());
    }

    void TearDown() override { shell.reset(); }

    InProcessEnvironment env;
    std::unique_ptr<fwup::ApplicationShell> shell;
};

// ---- log files -----------------------------------------------------------------

struct LogNumberCase
{
    int stored; // -100: no stored number
    int expected;
};

class LogNumberTest : public StartupTest, public ::testing::WithParamInterface<LogNumberCase>
{
};

TEST_P(LogNumberTest, NextLogFileIsOpenedAndRecorded)
{
    const LogNumberCase& c = GetParam();
    if (c.stored != -100)
        env.presetSetting(QStringLiteral("log_file_number"), c.stored);
    startShell();

    const QString expectedPath = env.dataFile(QStringLiteral("log_%1").arg(c.expected));
    EXPECT_EQ(shell->logFilePath(), expectedPath);
    EXPECT_TRUE(QFile::exists(expectedPath));
    EXPECT_EQ(env.storedSetting(QStringLiteral("log_file_number")).toInt(), c.expected);
    EXPECT_EQ(env.storedSetting(QStringLiteral("last_log_file_path")).toString(), expectedPath);
}

INSTANTIATE_TEST_SUITE_P(Numbers, LogNumberTest,
                         ::testing::Values(LogNumberCase{-100, 0}, LogNumberCase{0, 1},
                                           LogNumberCase{3, 4}, LogNumberCase{4, 0},
                                           LogNumberCase{5, 0}, LogNumberCase{17, 0}),
                         [](const ::testing::TestParamInfo<LogNumberCase>& info) {
                             return info.param.stored == -100
                                        ? std::string("absent")
                                        : "stored_" + std::to_string(info.param.stored);
                         });

TEST_F(StartupTest, ExistingLogFileOfTheNumberIsOverwritten)
{
    env.presetSetting(QStringLiteral("log_file_number"), 1);
    QDir().mkpath(env.dataDirectory());
    write_file(env.dataFile(QStringLiteral("log_2")), "a line of an older run\n");
    startShell();
    EXPECT_FALSE(read_all(env.dataFile(QStringLiteral("log_2"))).contains("older run"));
}

TEST_F(StartupTest, FirstStartMakesNoCrashLogAndShutdownIsRecordedAsClean)
{
    startShell();
    EXPECT_FALSE(QFile::exists(env.dataFile(QStringLiteral("last_crash.log"))));
    EXPECT_EQ(env.storedSetting(QStringLiteral("clean_shutdown")).toBool(), false);

    shell->recordShutdown();
    EXPECT_EQ(env.storedSetting(QStringLiteral("clean_shutdown")).toBool(), true);
    EXPECT_FALSE(env.storedSetting(QStringLiteral("window_geometry")).toByteArray().isEmpty());
}

// The desktop ties the window to its menu entry, metainfo and theme icon by one
// id; a program and installed files that disagree lose the icon and the entry.
TEST_F(StartupTest, WindowCarriesTheIdAndIconOfTheInstalledDesktopEntry)
{
    startShell();
    const QString id = QGuiApplication::desktopFileName();
    ASSERT_FALSE(id.isEmpty());
    EXPECT_FALSE(QGuiApplication::windowIcon().pixmap(32, 32).isNull());

    const QString data = qEnvironmentVariable("UU_SOURCE_DIR") + QStringLiteral("/data/");
    QSettings entry(data + id + QStringLiteral(".desktop"), QSettings::IniFormat);
    EXPECT_EQ(entry.value(QStringLiteral("Desktop Entry/Icon")).toString(), id);
    EXPECT_EQ(entry.value(QStringLiteral("Desktop Entry/Exec")).toString(),
              QStringLiteral("update-utility"));
    const QByteArray metainfo = read_all(data + id + QStringLiteral(".metainfo.xml.in"));
    EXPECT_TRUE(metainfo.contains("<id>" + id.toUtf8() + "</id>"));
    EXPECT_TRUE(metainfo.contains(">" + id.toUtf8() + ".desktop</launchable>"));
}

struct CrashCase
{
    const char* name;
    bool cleanShutdown;
    const char* existingCrashLog; // null: none
    const char* expectedCrashLog; // null: none
};

class CrashLogTest : public StartupTest, public ::testing::WithParamInterface<CrashCase>
{
};

TEST_P(CrashLogTest, PreviousLogIsKeptOnlyAfterAnUncleanRunAndNeverReplacesOne)
{
    const CrashCase& c = GetParam();
    QDir().mkpath(env.dataDirectory());
    const QString previous = env.dataFile(QStringLiteral("log_3"));
    write_file(previous, "log of the previous run\n");
    env.presetSetting(QStringLiteral("log_file_number"), 3);
    env.presetSetting(QStringLiteral("last_log_file_path"), previous);
    env.presetSetting(QStringLiteral("clean_shutdown"), c.cleanShutdown);
    const QString crashLog = env.dataFile(QStringLiteral("last_crash.log"));
    if (c.existingCrashLog)
        write_file(crashLog, c.existingCrashLog);

    startShell();

    if (c.expectedCrashLog) {
        EXPECT_EQ(read_all(crashLog), QByteArray(c.expectedCrashLog));
    } else {
        EXPECT_FALSE(QFile::exists(crashLog));
    }
    // The new run logs to the next file; the previous run's log stays as it was.
    EXPECT_EQ(shell->logFilePath(), env.dataFile(QStringLiteral("log_4")));
    EXPECT_EQ(read_all(previous), QByteArray("log of the previous run\n"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CrashLogTest,
    ::testing::Values(
        CrashCase{"clean", true, nullptr, nullptr},
        CrashCase{"unclean", false, nullptr, "log of the previous run\n"},
        CrashCase{"unclean_with_older_crash_log", false, "older crash\n", "older crash\n"},
        CrashCase{"clean_with_older_crash_log", true, "older crash\n", "older crash\n"}),
    [](const ::testing::TestParamInfo<CrashCase>& info) { return std::string(info.param.name); });

TEST_F(StartupTest, UncleanRunWhoseLogIsGoneLeavesNoCrashLog)
{
    env.presetSetting(QStringLiteral("clean_shutdown"), false);
    env.presetSetting(QStringLiteral("last_log_file_path"), env.dataFile(QStringLiteral("gone")));
    startShell();
    EXPECT_FALSE(QFile::exists(env.dataFile(QStringLiteral("last_crash.log"))));
}

// Logs and records hold serial numbers and user verification codes: the data folder, the log
// and the crash log are the user's alone, whatever the umask.
TEST_F(StartupTest, DataFolderLogAndCrashLogAreTheUsersAloneWhateverTheUmask)
{
    const auto mode = [](const QString& path) {
        struct stat status
        {
        };
        return stat(QFile::encodeName(path).constData(), &status) == 0 ? status.st_mode & 0777
                                                                       : 01000u;
    };
    const mode_t old = umask(0);
    // The previous run's log, left as an older version wrote it, and an unclean shutdown.
    QDir().mkpath(env.dataHome());
    const QString previous = env.dataHome() + QStringLiteral("/previous_log");
    write_file(previous, "log of the previous run\n");
    // Files an earlier version left readable to others.
    QDir().mkpath(env.dataDirectory());
    write_file(env.dataFile(QStringLiteral("log_2")), "older log\n");
    write_file(env.dataFile(QStringLiteral("zenthra_index.json")), "[]");
    env.presetSetting(QStringLiteral("last_log_file_path"), previous);
    env.presetSetting(QStringLiteral("clean_shutdown"), false);
    startShell();
    umask(old);

    EXPECT_EQ(mode(env.dataDirectory()), 0700u);
    EXPECT_EQ(mode(env.dataFile(QStringLiteral("log_2"))), 0600u);
    EXPECT_EQ(mode(env.dataFile(QStringLiteral("zenthra_index.json"))), 0600u);
    EXPECT_EQ(mode(shell->logFilePath()), 0600u);
    EXPECT_EQ(mode(env.dataFile(QStringLiteral("last_crash.log"))), 0600u);
    EXPECT_EQ(read_all(env.dataFile(QStringLiteral("last_crash.log"))),
              QByteArray("log of the previous run\n"));
}

// Links where the log files, the crash log and the records belong (to files of someone
// else's) are moved aside, never followed: the files they name keep their content and mode,
// and the program's own files take their places.
TEST_F(StartupTest, LinksInPlaceOfLogsCrashLogAndRecordsAreMovedAsideNotFollowed)
{
    QTemporaryDir elsewhere;
    QDir().mkpath(env.dataDirectory());
    QStringList names{QStringLiteral("last_crash.log"), QStringLiteral("zenthra_index.json")};
    for (int n = 0; n <= 5; ++n)
        names << QStringLiteral("log_%1").arg(n);
    for (const QString& name : names) {
        const QString target = elsewhere.filePath(name);
        write_file(target, "not the program's: " + name.toUtf8());
        ASSERT_TRUE(QFile::setPermissions(target, QFile::ReadOwner | QFile::WriteOwner |
                                                      QFile::ReadGroup | QFile::ReadOther));
        ASSERT_TRUE(QFile::link(target, env.dataFile(name)));
    }
    // The new log is log_0; the previous run did not end cleanly.
    env.presetSetting(QStringLiteral("log_file_number"), 4);
    const QString previous = env.dataHome() + QStringLiteral("/previous_log");
    write_file(previous, "log of the previous run\n");
    env.presetSetting(QStringLiteral("last_log_file_path"), previous);
    env.presetSetting(QStringLiteral("clean_shutdown"), false);
    startShell();
    qWarning() << "a line for the log";

    for (const QString& name : names) {
        SCOPED_TRACE(name.toStdString());
        const QString target = elsewhere.filePath(name);
        EXPECT_EQ(read_all(target), "not the program's: " + name.toUtf8());
        EXPECT_EQ(QFile::permissions(target) & (QFile::ReadGroup | QFile::ReadOther),
                  QFile::ReadGroup | QFile::ReadOther);
    }
    EXPECT_FALSE(QFileInfo(shell->logFilePath()).isSymLink());
    EXPECT_TRUE(read_all(shell->logFilePath()).contains("a line for the log"));
    EXPECT_FALSE(QFileInfo(env.dataFile(QStringLiteral("last_crash.log"))).isSymLink());
    EXPECT_EQ(read_all(env.dataFile(QStringLiteral("last_crash.log"))),
              QByteArray("log of the previous run\n"));
    // Every link of a name the program uses went aside, with a line in the log each; log_5
    // is no name of the program's and stays.
    const QStringList aside =
        QDir(env.dataDirectory()).entryList({QStringLiteral("*.damaged-*")}, QDir::Files);
    EXPECT_EQ(aside.size(), 7) << qPrintable(aside.join(' '));
    EXPECT_TRUE(QFileInfo(env.dataFile(QStringLiteral("log_5"))).isSymLink());
    EXPECT_EQ(QString::fromUtf8(read_all(shell->logFilePath()))
                  .count(QStringLiteral("it is a symbolic link")),
              7);
}

// A settings file that cannot be written whole (a full disk) keeps what it held, and the log
// says the settings were not saved: whether the disk fills before the settings store can take
// its lock, or only while it writes the file, which Qt then renames over the old one cut short.
TEST_F(StartupTest, SettingsThatCannotBeSavedKeepTheirFileAndAreNamedInTheLog)
{
    env.presetSetting(QStringLiteral("language"), QStringLiteral("fr"));
    startShell();
    QFile file(env.settingsFile());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray before = file.readAll();
    file.close();
    const struct
    {
        const char* name;
        rlim_t limit;
    } cases[] = {
        {"no room for the lock", 8},
        {"the file cut short", static_cast<rlim_t>(before.size() - 1)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The log cannot grow either: the warning is taken where it is made.
        uutest::MessageCapture messages;
        {
            uutest::FileSizeLimit full(c.limit);
            shell->recordShutdown();
        }
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(file.readAll(), before);
        file.close();
        EXPECT_FALSE(QFile::exists(env.settingsFile() + QStringLiteral(".previous")));
        EXPECT_EQ(
            messages.count(QtWarningMsg, QStringLiteral("The settings could not be saved to \"") +
                                             env.settingsFile() +
                                             QStringLiteral("\": the file could not be written")),
            1)
            << messages.joined().toStdString();
    }
    // With room again, the next save writes what was kept back.
    shell->recordShutdown();
    EXPECT_EQ(env.storedSetting(QStringLiteral("clean_shutdown")).toBool(), true);
}

// ---- the settings lock -----------------------------------------------------------

// A run killed while saving its settings leaves "….conf.lock"; Qt would wait about 30 s for it
// to go stale. A lock whose owner is gone is removed; any other stays.
TEST(StaleSettingsLock, IsRemovedOnlyWhenItsOwnerIsGone)
{
    QTemporaryDir dir;
    const QString settings = dir.filePath(QStringLiteral("Quarrow Update Utility.conf"));
    const QString lock = settings + QStringLiteral(".lock");
    QProcess running;
    running.start(QStringLiteral("sleep"), {QStringLiteral("30")});
    ASSERT_TRUE(running.waitForStarted(10000));
    // The id of a process that has ended (processId() is 0 afterwards: taken while it ran).
    const qint64 deadPid = [] {
        QProcess child;
        child.start(QStringLiteral("true"), QStringList());
        child.waitForStarted(10000);
        const qint64 pid = child.processId();
        child.waitForFinished(10000);
        return pid;
    }();
    ASSERT_GT(deadPid, 0);
    const QByteArray host = QSysInfo::machineHostName().toUtf8();
    const struct
    {
        const char* name;
        QByteArray content;
        bool removed;
    } cases[] = {
        {"empty", QByteArray(), true},
        {"dead owner", QByteArray::number(deadPid) + "\nupdate-utility\n" + host + "\n", true},
        {"dead owner, no host", QByteArray::number(deadPid) + "\n", true},
        {"live owner", QByteArray::number(running.processId()) + "\nupdate-utility\n" + host + "\n",
         false},
        {"this process",
         QByteArray::number(QCoreApplication::applicationPid()) + "\nupdate-utility\n" + host +
             "\n",
         false},
        {"another machine",
         QByteArray::number(deadPid) + "\nupdate-utility\nsome-other-machine.example\n", false},
        {"not a lock of Qt's", QByteArray("garbage\n"), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write_file(lock, c.content);
        EXPECT_EQ(fwup::remove_stale_settings_lock(settings), c.removed);
        EXPECT_EQ(QFile::exists(lock), !c.removed);
    }
    QFile::remove(lock);
    EXPECT_FALSE(fwup::remove_stale_settings_lock(settings)); // no lock at all
    running.kill();
    running.waitForFinished(10000);
}

// Removed before the first settings access of a start, and named in the log.
TEST_F(StartupTest, StaleSettingsLockIsRemovedBeforeTheSettingsAreSaved)
{
    for (const bool empty : {true, false}) {
        SCOPED_TRACE(empty ? "empty" : "dead owner");
        QByteArray content;
        if (!empty) {
            QProcess child;
            child.start(QStringLiteral("true"), QStringList());
            ASSERT_TRUE(child.waitForStarted(10000));
            const qint64 pid = child.processId();
            ASSERT_TRUE(child.waitForFinished(10000));
            content = QByteArray::number(pid) + "\nupdate-utility\n" +
                      QSysInfo::machineHostName().toUtf8() + "\n";
        }
        QDir().mkpath(QFileInfo(env.settingsFile()).absolutePath());
        write_file(env.settingsFile() + QStringLiteral(".lock"), content);
        startShell();
        EXPECT_TRUE(read_all(shell->logFilePath())
                        .contains("Removed the settings lock left by a run that ended"));
        EXPECT_FALSE(env.storedSetting(QStringLiteral("clean_shutdown")).toBool());
        shell.reset();
    }
}

// ---- languages -----------------------------------------------------------------

struct SystemLanguageCase
{
    const char* name;
    QStringList uiLanguages;
    const char* expected;
};

class SystemLanguageTest : public ::testing::TestWithParam<SystemLanguageCase>
{
};

TEST_P(SystemLanguageTest, FirstOfferedLanguageOfTheSystemListWins)
{
    EXPECT_EQ(fwup::choose_language_from_system(GetParam().uiLanguages),
              QString::fromLatin1(GetParam().expected));
}

INSTANTIATE_TEST_SUITE_P(
    Lists, SystemLanguageTest,
    ::testing::Values(SystemLanguageCase{"german_then_french_canada", {"de-DE", "fr-CA"}, "fr"},
                      SystemLanguageCase{"chinese_china", {"zh-CN"}, "zh"},
                      SystemLanguageCase{"simplified_chinese_script", {"zh-Hans-CN"}, "zh"},
                      SystemLanguageCase{"german_alone", {"de-DE"}, "en"},
                      SystemLanguageCase{"empty_list", {}, "en"},
                      // The comparison is exact: upper-case codes are not offered languages.
                      SystemLanguageCase{"upper_case_skipped", {"FR-FR", "ru-RU"}, "ru"},
                      SystemLanguageCase{"arabic_before_english", {"ar-EG", "en-US"}, "ar"}),
    [](const ::testing::TestParamInfo<SystemLanguageCase>& info) {
        return std::string(info.param.name);
    });

struct StoredLanguageCase
{
    const char* name;
    const char* stored;
    bool loaded;
};

class StoredLanguageTest : public StartupTest,
                           public ::testing::WithParamInterface<StoredLanguageCase>
{
};

TEST_P(StoredLanguageTest, StoredLanguageIsAppliedOnlyWhenOffered)
{
    const StoredLanguageCase& c = GetParam();
    env.presetSetting(QStringLiteral("language"), QString::fromLatin1(c.stored));
    startShell();

    auto* flag = shell->window().findChild<QLabel*>(QStringLiteral("languageLabel"));
    ASSERT_NE(flag, nullptr);
    EXPECT_EQ(!shell->translator().isEmpty(), c.loaded);
    EXPECT_EQ(!flag->pixmap(Qt::ReturnByValue).isNull(), c.loaded);
    // The stored key is left alone either way (the system list is not consulted).
    EXPECT_EQ(env.storedSetting(QStringLiteral("language")).toString(),
              QString::fromLatin1(c.stored));
}

INSTANTIATE_TEST_SUITE_P(Codes, StoredLanguageTest,
                         ::testing::Values(StoredLanguageCase{"russian", "ru", true},
                                           StoredLanguageCase{"german_unknown", "de", false},
                                           StoredLanguageCase{"upper_case", "FR", false}),
                         [](const ::testing::TestParamInfo<StoredLanguageCase>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(StartupTest, LanguageChosenInTheWindowIsAppliedAndStored)
{
    env.presetSetting(QStringLiteral("language"), QStringLiteral("en"));
    startShell();
    emit shell->window().languageChangeRequested(QStringLiteral("es"));
    EXPECT_EQ(env.storedSetting(QStringLiteral("language")).toString(), QStringLiteral("es"));
    EXPECT_EQ(shell->window().windowTitle(),
              QCoreApplication::translate("Application Name", "Quarrow Update Utility"));
    // An unknown code changes nothing.
    emit shell->window().languageChangeRequested(QStringLiteral("de"));
    EXPECT_EQ(env.storedSetting(QStringLiteral("language")).toString(), QStringLiteral("es"));
}

// "%L1" follows the chosen language, not the system: the download size of
// 438,944 bytes in each language, with the digits percentages and versions use.
TEST_F(StartupTest, ChosenLanguageSetsTheLocaleOfNumbers)
{
    const QLocale saved;
    env.presetSetting(QStringLiteral("language"), QStringLiteral("en"));
    startShell();
    const struct
    {
        const char* code;
        const char* size;
    } cases[] = {{"en", "0.44"}, {"fr", "0,44"}, {"es", "0,44"},
                 {"ru", "0,44"}, {"zh", "0.44"}, {"ar", "0,44"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        emit shell->window().languageChangeRequested(QString::fromLatin1(c.code));
        EXPECT_EQ(QStringLiteral("%L1").arg(438944 / 1000000.0, 0, 'f', 2),
                  QString::fromLatin1(c.size));
        EXPECT_EQ(QLocale().zeroDigit(), QLatin1Char('0'));
        EXPECT_EQ(QLocale().language(), QLocale(QString::fromLatin1(c.code)).language());
    }
    QLocale::setDefault(saved);
}

TEST_F(StartupTest, LanguageThatCannotBeLoadedLeavesTheCurrentOneInEffect)
{
    env.presetSetting(QStringLiteral("language"), QStringLiteral("es"));
    startShell();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LanguageChange);
    auto* downloading = shell->window().findChild<QLabel*>(QStringLiteral("labelDownloading"));
    auto* flag = shell->window().findChild<QLabel*>(QStringLiteral("languageLabel"));
    ASSERT_NE(downloading, nullptr);
    ASSERT_NE(flag, nullptr);
    const QString spanish = downloading->text();
    ASSERT_NE(spanish, QStringLiteral("Downloading..."));
    const QImage spanishFlag = flag->pixmap(Qt::ReturnByValue).toImage();

    remove_translation_catalogues();
    emit shell->window().languageChangeRequested(QStringLiteral("fr"));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LanguageChange);
    const QString after = downloading->text();
    const QImage flagAfter = flag->pixmap(Qt::ReturnByValue).toImage();
    restore_translation_catalogues();

    // Texts, flag and stored choice all still say Spanish.
    EXPECT_EQ(after, spanish);
    EXPECT_FALSE(shell->translator().isEmpty());
    EXPECT_TRUE(flagAfter == spanishFlag);
    EXPECT_EQ(env.storedSetting(QStringLiteral("language")).toString(), QStringLiteral("es"));

    // With the catalogues back the change works.
    emit shell->window().languageChangeRequested(QStringLiteral("fr"));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LanguageChange);
    EXPECT_NE(downloading->text(), spanish);
    EXPECT_EQ(env.storedSetting(QStringLiteral("language")).toString(), QStringLiteral("fr"));
}

// The screenshot mode takes each language's pictures right after switching to it. Each picture
// of a page with sample values (detector name, download size, progress) must equal the page as
// the window shows it once the language change has reached it.
TEST_F(StartupTest, MarketingScreenshotsOfEveryLanguageCarryTheSampleValues)
{
    env.presetSetting(QStringLiteral("language"), QStringLiteral("ru"));
    startShell();
    fwup::MainWindow& window = shell->window();
    window.setShowsSampleValues(true);
    auto* stack = window.findChild<QStackedWidget*>(QStringLiteral("stackedWidget"));
    ASSERT_NE(stack, nullptr);
    QTemporaryDir pictures;
    ASSERT_TRUE(pictures.isValid());
    const QString previous = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(pictures.path()));

    // As the option does: English applied, its pictures taken before the event loop runs; then
    // the next language, applied by the sequence itself.
    fwup::set_application_language(QStringLiteral("en"), shell->installedTranslator(), &window);
    for (int index : {0, 1}) {
        const QString code = QString::fromLatin1(fwup::offered_languages()[index].code);
        SCOPED_TRACE(code.toStdString());
        fwup::take_marketing_screenshots(&window, &shell->installedTranslator(), index);

        // The reference: the same language, its change delivered through the event queue.
        fwup::set_application_language(code, shell->installedTranslator(), &window);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LanguageChange);
        for (int page : {2, 5, 7, 9}) {
            stack->setCurrentIndex(page);
            const QImage shown = window.grab().toImage().convertToFormat(QImage::Format_ARGB32);
            const QImage picture =
                QImage(pictures.filePath(QStringLiteral("qxu_%1_%2.png")
                                             .arg(code)
                                             .arg(page, 2, 10, QLatin1Char('0'))))
                    .convertToFormat(QImage::Format_ARGB32);
            EXPECT_TRUE(picture == shown) << "page " << page;
        }
        // Leave the window as the sequence left it: the next language applied, not yet shown.
        fwup::set_application_language(
            QString::fromLatin1(fwup::offered_languages()[index + 1].code),
            shell->installedTranslator(), &window);
    }
    QDir::setCurrent(previous);
}

// ---- supplied firmware ---------------------------------------------------------

// Records every file it is offered and answers one firmware per file.
class RecordingParser : public fwup::FirmwareFileParser
{
public:
    explicit RecordingParser(uint8_t tag) : m_tag(tag) {}
    QList<fwup::FirmwareInfo> parseFile(const QString& path) override
    {
        offered << QFileInfo(path).canonicalFilePath();
        fwup::FirmwareInfo info;
        info.filePath = path;
        info.detectorVersion = fwup::Version(m_tag, 0, 0);
        return {info};
    }
    QStringList offered;

private:
    uint8_t m_tag;
};

class RecordingCatalog : public fwup::FirmwareCatalog
{
public:
    bool addOrUpdateFirmware(const fwup::FirmwareInfo& firmware) override
    {
        added << QStringLiteral("%1 %2").arg(firmware.detectorVersion.toString(),
                                             QFileInfo(firmware.filePath).fileName());
        return false; // results are not checked
    }
    QList<fwup::FirmwareInfo> firmwareForDetector(fwup::DetectorType, int) override { return {}; }
    QStringList added;
};

TEST(SuppliedFirmwareImport, EveryRegularFileBelowTheFolderGoesToEveryParser)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QDir root(dir.path());
    ASSERT_TRUE(root.mkpath(QStringLiteral("bundle/sub/deeper")));
    ASSERT_TRUE(root.mkpath(QStringLiteral("elsewhere")));
    write_file(root.filePath(QStringLiteral("bundle/a.qxb")), "a");
    write_file(root.filePath(QStringLiteral("bundle/sub/deeper/b.qxb")), "b");
    write_file(root.filePath(QStringLiteral("elsewhere/c.qxb")), "c");
    // Links are not followed: neither a linked file nor a linked folder is read.
    ASSERT_TRUE(QFile::link(root.filePath(QStringLiteral("elsewhere/c.qxb")),
                            root.filePath(QStringLiteral("bundle/linked.qxb"))));
    ASSERT_TRUE(QFile::link(root.filePath(QStringLiteral("elsewhere")),
                            root.filePath(QStringLiteral("bundle/linked-folder"))));

    const fwup::Registry<fwup::FirmwareFileParser> saved =
        fwup::global_firmware_file_parser_registry();
    auto first = std::make_shared<RecordingParser>(1);
    auto second = std::make_shared<RecordingParser>(2);
    fwup::global_firmware_file_parser_registry() = {first, second};
    RecordingCatalog catalog;
    fwup::import_firmware_folder(root.filePath(QStringLiteral("bundle")), catalog);
    fwup::import_firmware_folder(root.filePath(QStringLiteral("missing")), catalog);
    fwup::global_firmware_file_parser_registry() = saved;

    QStringList expected = {QDir(root.filePath(QStringLiteral("bundle"))).canonicalPath() +
                                QStringLiteral("/a.qxb"),
                            QDir(root.filePath(QStringLiteral("bundle"))).canonicalPath() +
                                QStringLiteral("/sub/deeper/b.qxb")};
    QStringList offered = first->offered;
    offered.sort();
    EXPECT_EQ(offered, expected);
    offered = second->offered;
    offered.sort();
    EXPECT_EQ(offered, expected);
    QStringList added = catalog.added;
    added.sort();
    EXPECT_EQ(added, (QStringList{QStringLiteral("1.0.0 a.qxb"), QStringLiteral("1.0.0 b.qxb"),
                                  QStringLiteral("2.0.0 a.qxb"), QStringLiteral("2.0.0 b.qxb")}));
}

// ---- supplied firmware, filed after the first paint ----------------------------

// Logs what reaches it, in order: "add <version>" and "read".
class LoggingCatalog : public fwup::FirmwareCatalog
{
public:
    bool addOrUpdateFirmware(const fwup::FirmwareInfo& firmware) override
    {
        log << QStringLiteral("add ") + firmware.detectorVersion.toString();
        return true;
    }
    QList<fwup::FirmwareInfo> firmwareForDetector(fwup::DetectorType, int) override
    {
        log << QStringLiteral("read");
        return {};
    }
    QStringList log;
};

fwup::FirmwareInfo firmware_of_version(uint8_t major)
{
    fwup::FirmwareInfo info;
    info.detectorVersion = fwup::Version(major, 0, 0);
    return info;
}

struct FirstUseCase
{
    const char* name;
    std::function<void(fwup::CatalogWithSuppliedFirmware&)> use;
    QStringList expected; // what the catalog underneath sees, in order
};

class CatalogFirstUseTest : public ::testing::TestWithParam<FirstUseCase>
{
};

// Whatever comes first runs the import, once, and finds the supplied firmware filed.
TEST_P(CatalogFirstUseTest, ImportRunsOnceBeforeTheFirstUse)
{
    LoggingCatalog catalog;
    int imports = 0;
    fwup::CatalogWithSuppliedFirmware view(catalog, [&imports](fwup::FirmwareCatalog& target) {
        ++imports;
        target.addOrUpdateFirmware(firmware_of_version(1));
    });
    EXPECT_EQ(imports, 0);
    EXPECT_FALSE(view.importDone());

    GetParam().use(view);
    GetParam().use(view);
    EXPECT_EQ(imports, 1);
    EXPECT_TRUE(view.importDone());
    EXPECT_EQ(catalog.log, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Uses, CatalogFirstUseTest,
    ::testing::Values(
        FirstUseCase{"read",
                     [](fwup::CatalogWithSuppliedFirmware& view) {
                         view.firmwareForDetector(fwup::ZENTHRAPRO, 1);
                     },
                     {QStringLiteral("add 1.0.0"), QStringLiteral("read"), QStringLiteral("read")}},
        FirstUseCase{"add",
                     [](fwup::CatalogWithSuppliedFirmware& view) {
                         view.addOrUpdateFirmware(firmware_of_version(7));
                     },
                     {QStringLiteral("add 1.0.0"), QStringLiteral("add 7.0.0"),
                      QStringLiteral("add 7.0.0")}},
        FirstUseCase{"complete",
                     [](fwup::CatalogWithSuppliedFirmware& view) { view.completeImport(); },
                     {QStringLiteral("add 1.0.0")}}),
    [](const ::testing::TestParamInfo<FirstUseCase>& info) {
        return std::string(info.param.name);
    });

TEST(CatalogWithSuppliedFirmware, ImportFollowsTheWindowsFirstPaint)
{
    LoggingCatalog catalog;
    bool paintedBeforeImport = false;
    QWidget window;
    window.resize(200, 100);
    bool painted = false;
    struct PaintSeen : QObject
    {
        bool* painted;
        explicit PaintSeen(bool* p) : painted(p) {}
        bool eventFilter(QObject*, QEvent* event) override
        {
            if (event->type() == QEvent::Paint)
                *painted = true;
            return false;
        }
    } paintSeen(&painted);
    window.installEventFilter(&paintSeen);
    fwup::CatalogWithSuppliedFirmware view(
        catalog, [&](fwup::FirmwareCatalog&) { paintedBeforeImport = painted; });
    view.importAfterFirstPaint(&window);
    window.show();
    EXPECT_FALSE(view.importDone()) << "not inside show()";
    EXPECT_TRUE(QTest::qWaitFor([&view] { return view.importDone(); }, 10000));
    EXPECT_TRUE(paintedBeforeImport);
}

// A window that goes before it is painted leaves the import to the first use.
TEST(CatalogWithSuppliedFirmware, WindowGoneBeforeItsPaintLeavesTheImportToTheFirstUse)
{
    LoggingCatalog catalog;
    fwup::CatalogWithSuppliedFirmware view(catalog, [](fwup::FirmwareCatalog& target) {
        target.addOrUpdateFirmware(firmware_of_version(1));
    });
    {
        QWidget window;
        view.importAfterFirstPaint(&window);
    }
    QCoreApplication::processEvents();
    EXPECT_FALSE(view.importDone());
    view.firmwareForDetector(fwup::ZENTHRAPRO, 1);
    EXPECT_EQ(catalog.log, (QStringList{QStringLiteral("add 1.0.0"), QStringLiteral("read")}));
}

// ---- the screenshot option ----------------------------------------------------

// The option is read by the parser that checks the command line: whatever it
// lets through as the option starts the pictures, anything else does not.
TEST(MarketingOption, IsReadAsTheCommandLineCheckReadsIt)
{
    const struct
    {
        QStringList arguments;
        bool requested;
    } cases[] = {
        {{"uu"}, false},
        {{"uu", "--ss-for-marketing"}, true},
        {{"uu", "-ss-for-marketing"}, true},
        {{"uu", "--SS-FOR-MARKETING"}, false},
        {{"uu", "ss-for-marketing"}, false},
        {{"uu", "--", "--ss-for-marketing"}, false},
        {{"uu", "--frobnicate", "--ss-for-marketing"}, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(fwup::marketing_screenshots_requested(c.arguments), c.requested)
            << c.arguments.join(' ').toStdString();
    }
}

// ---- registrations -------------------------------------------------------------

#ifdef UU_WITH_ZENTHRA_REGISTRATION

template <typename T, typename Registry> QList<T*> components_of(const Registry& registry)
{
    QList<T*> result;
    for (const auto& component : registry)
        result.append(dynamic_cast<T*>(component.get()));
    return result;
}

// A container with one Pro and one Max image, enciphered with the given key
// set; without one, with the set qxbtool chooses by default.
QString make_container(const QTemporaryDir& dir, const QString& keySet)
{
    const QString path =
        dir.filePath((keySet.isEmpty() ? QStringLiteral("default") : keySet) + ".qxb");
    const QString keySetItem = keySet.isEmpty() ? QString() : QStringLiteral(",key-set=") + keySet;
    QString outText, errText;
    QTextStream out(&outText), err(&errText);
    const int code = qxbtool::run_command(
        {QStringLiteral("qxbtool"), QStringLiteral("make"), QStringLiteral("--family"),
         zenthra_family::default_family_file_path(), QStringLiteral("--block"),
         QStringLiteral("model=pro%1,version=3.0.0,hw-mask=0x2,test-image=3000").arg(keySetItem),
         QStringLiteral("--block"),
         QStringLiteral("model=max%1,version=3.0.1,hw-mask=0x2,test-image=3000").arg(keySetItem),
         QStringLiteral("-o"), path},
        out, err);
    EXPECT_EQ(code, 0) << errText.toStdString();
    return path;
}

TEST_F(StartupTest, RegistriesHoldTheZenthraComponentsInOrder)
{
    startShell();

    const auto locators =
        components_of<fwup::HidDetectorLocator>(fwup::global_detector_locator_registry());
    ASSERT_EQ(locators.size(), 2);
    const auto productIds = zenthra_family::discovery_product_ids();
    for (int i = 0; i < 2; ++i) {
        ASSERT_NE(locators[i], nullptr) << i;
        EXPECT_EQ(locators[i]->vendorId(), zenthra_family::vendor_id());
        EXPECT_EQ(locators[i]->productId(), productIds[i]);
    }

    const auto identifiers =
        components_of<fwup::ZenthraDetectorIdentifier>(fwup::global_detector_identifier_registry());
    ASSERT_EQ(identifiers.size(), 1);
    EXPECT_NE(identifiers[0], nullptr);

    // Each model-specific component declines the other model.
    const fwup::DetectorType models[] = {fwup::ZENTHRAPRO, fwup::ZENTHRAMAX};
    const auto remotes = components_of<fwup::ZorbUpdateServerFirmwareLocator>(
        fwup::global_remote_firmware_locator_registry());
    ASSERT_EQ(remotes.size(), 2);
    const auto updaters =
        components_of<fwup::ZimletMbuDetectorUpdater>(fwup::global_detector_updater_registry());
    ASSERT_EQ(updaters.size(), 2);
    for (int i = 0; i < 2; ++i) {
        fwup::DetectorIdentity other;
        other.detectorType = models[1 - i];
        ASSERT_NE(remotes[i], nullptr) << i;
        EXPECT_FALSE(remotes[i]->startSearchForLatestVersion(other)) << i;
        ASSERT_NE(updaters[i], nullptr) << i;
        fwup::FirmwareInfo firmware;
        firmware.detectorType = models[1 - i];
        firmware.detectorVersion = fwup::Version(3, 0, 0);
        EXPECT_FALSE(
            updaters[i]->startUpdate(other, QStringLiteral("HID::0x0000::0x0000::x"), firmware))
            << i;
    }

    // Parsers and extractors: Pro then Max, with the keys of ids 4 and 5.
    QTemporaryDir dir;
    const QString second = make_container(dir, QStringLiteral("second"));
    const QString first = make_container(dir, QStringLiteral("first"));
    const auto parsers = components_of<fwup::ZenthraFirmwareFileParser>(
        fwup::global_firmware_file_parser_registry());
    const auto extractors = components_of<fwup::ZenthraMbuFirmwareImageExtractor>(
        fwup::global_firmware_image_extractor_registry());
    ASSERT_EQ(parsers.size(), 2);
    ASSERT_EQ(extractors.size(), 2);
    QList<fwup::FirmwareInfo> found[2];
    for (int i = 0; i < 2; ++i) {
        ASSERT_NE(parsers[i], nullptr) << i;
        ASSERT_NE(extractors[i], nullptr) << i;
        found[i] = parsers[i]->parseFile(second);
        ASSERT_EQ(found[i].size(), 1) << i;
        EXPECT_EQ(found[i][0].detectorType, models[i]);
        EXPECT_TRUE(parsers[i]->parseFile(first).isEmpty()) << "keys of the first set, " << i;
    }
    // Each extractor writes its own model's image (a test image starts with
    // "ZSIMIMG1" and its version) and leaves the other model's to the other.
    const QByteArray images[2] = {QByteArray("ZSIMIMG1") + char(3) + char(0) + char(0),
                                  QByteArray("ZSIMIMG1") + char(3) + char(0) + char(1)};
    const QString out = dir.filePath(QStringLiteral("image.bin"));
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(extractors[i]->extractFirmware(found[i][0], out)) << i;
        EXPECT_TRUE(read_all(out).startsWith(images[i])) << i;
        EXPECT_FALSE(extractors[i]->extractFirmware(found[1 - i][0], out)) << i;
    }
}

// What qxbtool makes without being told a key set, the application files and
// installs: its parsers list both images and its extractors write them.
TEST_F(StartupTest, ContainerMadeWithTheToolsDefaultsIsAccepted)
{
    startShell();
    QTemporaryDir dir;
    const QString container = make_container(dir, QString());
    fwup::import_firmware_file(container, shell->catalog());
    const QString out = dir.filePath(QStringLiteral("image.bin"));
    const struct
    {
        fwup::DetectorType model;
        fwup::Version version;
        QByteArray imageStart; // a test image starts with "ZSIMIMG1" and its version
    } cases[] = {{fwup::ZENTHRAPRO, fwup::Version(3, 0, 0),
                  QByteArray("ZSIMIMG1") + char(3) + char(0) + char(0)},
                 {fwup::ZENTHRAMAX, fwup::Version(3, 0, 1),
                  QByteArray("ZSIMIMG1") + char(3) + char(0) + char(1)}};
    for (const auto& c : cases) {
        // The catalog also holds the firmware supplied with the program.
        QList<fwup::FirmwareInfo> found;
        for (const fwup::FirmwareInfo& info : shell->catalog().firmwareForDetector(c.model, 1)) {
            if (info.detectorVersion == c.version)
                found << info;
        }
        ASSERT_EQ(found.size(), 1) << c.model;
        // As the update flow does: the first registered extractor that accepts.
        bool extracted = false;
        for (const auto& extractor : fwup::global_firmware_image_extractor_registry()) {
            if (extractor->extractFirmware(found[0], out)) {
                extracted = true;
                break;
            }
        }
        ASSERT_TRUE(extracted) << c.model;
        EXPECT_TRUE(read_all(out).startsWith(c.imageStart)) << c.model;
    }
}

// A damaged manifest is moved aside at start-up and the restore list comes back from the copies,
// each parsed with the registered parsers.
TEST_F(StartupTest, DamagedCatalogManifestIsRebuiltFromTheCopies)
{
    startShell();
    QTemporaryDir dir;
    fwup::import_firmware_file(make_container(dir, QString()), shell->catalog());
    const QString manifest = shell->catalog().manifestPath();
    const QDir catalogFolder = shell->catalog().folder();
    shell.reset();
    write_file(manifest, "{\"zenthrapro\": [");

    startShell();
    QList<fwup::Version> versions;
    for (const fwup::FirmwareInfo& info : shell->catalog().firmwareForDetector(fwup::ZENTHRAPRO, 1))
        versions << info.detectorVersion;
    EXPECT_TRUE(versions.contains(fwup::Version(3, 0, 0)));
    const QStringList aside = catalogFolder.entryList(
        {QStringLiteral("firmware_file_catalog.json.damaged-*")}, QDir::Files);
    ASSERT_EQ(aside.size(), 1);
    EXPECT_EQ(read_all(catalogFolder.filePath(aside[0])), QByteArray("{\"zenthrapro\": ["));
}

struct ServerSettingCase
{
    const char* name;
    const char* setting;
    const char* expected; // the base address every update-server locator uses
};

class ServerSettingTest : public StartupTest,
                          public ::testing::WithParamInterface<ServerSettingCase>
{
};

// The setting is read as the built-in default is: without a scheme it means https, and a
// path alone never becomes a local file.
TEST_P(ServerSettingTest, AddressWithoutSchemeMeansHttps)
{
    env.presetSetting(QStringLiteral("update_server"), QString::fromLatin1(GetParam().setting));
    startShell();
    const auto locators = components_of<fwup::ZorbUpdateServerFirmwareLocator>(
        fwup::global_remote_firmware_locator_registry());
    ASSERT_EQ(locators.size(), 2);
    for (const auto* locator : locators) {
        ASSERT_NE(locator, nullptr);
        EXPECT_EQ(locator->serverUrl().toString().toStdString(), GetParam().expected);
        EXPECT_FALSE(locator->serverUrl().isLocalFile());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Settings, ServerSettingTest,
    ::testing::Values(
        ServerSettingCase{"host_only", "update.example.org", "https://update.example.org"},
        ServerSettingCase{"host_and_port", "update.example.org:8443",
                          "https://update.example.org:8443"},
        ServerSettingCase{"path_only", "/srv/mirror", "https:///srv/mirror"},
        ServerSettingCase{"plain_http_kept", "http://127.0.0.1:9", "http://127.0.0.1:9"}),
    [](const ::testing::TestParamInfo<ServerSettingCase>& info) {
        return std::string(info.param.name);
    });

// Anything but https with a host, or http to this computer, is named once in the log; each
// search then ends as for an unreachable server, without traffic.
TEST_F(StartupTest, RefusedServerSettingIsNamedOnceAndSearchesEndAsUnreachable)
{
    for (const char* setting :
         {"file:///tmp/update", "ftp://127.0.0.1/", "http://update.example.org", "/srv/mirror"}) {
        SCOPED_TRACE(setting);
        env.presetSetting(QStringLiteral("update_server"), QString::fromLatin1(setting));
        startShell();
        const auto locators = components_of<fwup::ZorbUpdateServerFirmwareLocator>(
            fwup::global_remote_firmware_locator_registry());
        ASSERT_EQ(locators.size(), 2);
        for (auto* locator : locators) {
            QSignalSpy finished(locator, &fwup::RemoteFirmwareLocator::searchFinished);
            fwup::DetectorIdentity identity;
            identity.detectorType =
                locator == locators.first() ? fwup::ZENTHRAPRO : fwup::ZENTHRAMAX;
            if (!locator->startSearchForLatestVersion(identity)) {
                identity.detectorType =
                    identity.detectorType == fwup::ZENTHRAPRO ? fwup::ZENTHRAMAX : fwup::ZENTHRAPRO;
                ASSERT_TRUE(locator->startSearchForLatestVersion(identity));
            }
            ASSERT_TRUE(finished.wait(5000));
            EXPECT_FALSE(locator->latestVersionDownloader());
            EXPECT_EQ(locator->lastSearchFailure().kind, fwup::FailureCause::SERVER_UNREACHABLE);
        }
        const QString log = QString::fromUtf8(read_all(shell->logFilePath()));
        EXPECT_EQ(log.count(QStringLiteral("The \"update_server\" setting")), 1)
            << log.toStdString();
        shell.reset();
    }
}

#ifdef UU_SAMPLE_FIRMWARE_VERSIONS
TEST_F(StartupTest, SuppliedFirmwareIsInTheCatalogAfterStartUp)
{
    startShell();
    for (fwup::DetectorType model : {fwup::ZENTHRAPRO, fwup::ZENTHRAMAX}) {
        QStringList versions;
        for (const fwup::FirmwareInfo& info : shell->catalog().firmwareForDetector(model, 1)) {
            versions << info.detectorVersion.toString();
            EXPECT_TRUE(QFile::exists(info.filePath)) << info.filePath.toStdString();
        }
        versions.sort();
        QStringList expected = QString::fromLatin1(UU_SAMPLE_FIRMWARE_VERSIONS).split(',');
        expected.sort();
        EXPECT_EQ(versions, expected) << model;
    }
}

// The window's first paint files the supplied firmware, before anything asks the catalog.
TEST_F(StartupTest, SuppliedFirmwareIsFiledAfterTheFirstPaint)
{
    startShell();
    QFile manifest(env.dataFile(QStringLiteral("catalog/") +
                                fwup::FilesystemFirmwareCatalog::manifestFileName()));
    const QStringList versions = QString::fromLatin1(UU_SAMPLE_FIRMWARE_VERSIONS).split(',');
    const auto allFiled = [&] {
        if (!manifest.open(QIODevice::ReadOnly))
            return false;
        const QString text = QString::fromUtf8(manifest.readAll());
        manifest.close();
        for (const QString& version : versions) {
            if (!text.contains(QStringLiteral("\"%1\"").arg(version)))
                return false;
        }
        return true;
    };
    EXPECT_TRUE(QTest::qWaitFor(allFiled, 10000));
}
#endif

#endif

} // namespace
