// Renders every page of the main window in every language into PNG files,
// through the window's screenshot function, with the window showing a
// Zenthra Pro that has an update on offer. Usage: ui_preview [output folder]
// With --guide, renders instead the few English pages the owner's guide
// shows, at a modest size: ui_preview --guide FOLDER
// High-DPI scaling is on as in the application, so QT_SCALE_FACTOR and
// QT_FONT_DPI render the pictures of a scaled screen.
#include "fwup/ui/about_dialog.h"
#include "fwup/ui/high_dpi.h"
#include "fwup/ui/number_locale.h"
#include "fwup/ui/user_settings_update_dialog.h"
#include "window_rig.h"

#include <QApplication>
#include <QDir>
#include <QKeyEvent>
#include <QTranslator>

#include <cerrno>
#include <cstdio>

namespace {

using uitest::State;

// The pages the owner's guide shows, as an owner meets them: the window
// follows the state machine through a search, an offer, a failed install
// and a second, successful one.
int save_guide_pictures()
{
    constexpr int kWidth = 480;
    uitest::WindowRig rig;
    rig.detector().detectorSoftwareVersion = {1, 0, 0};
    rig.catalog.entries.append(fake::firmware(fwup::ZENTHRAPRO, 2, {0, 9, 0}, {}, "/fw"));
    rig.components.parser->images = {fake::firmware(fwup::ZENTHRAPRO, 2, {1, 1, 0})};
    rig.components.remote->setOffer({1, 1, 0}, {}, 3500000);
    const QStringList plugged = rig.components.locator->locations;
    rig.components.locator->locations.clear();
    rig.build();
    fwup::MainWindow& window = *rig.window;
    window.setLogFilePath(
        QStringLiteral("/home/owner/.local/share/Quarrow/Quarrow Update Utility/log_2"));
    const QPixmap flag = fwup::ui_picture(QStringLiteral(":/lang_flags/en.png"));
    window.addTranslatedLanguage(QStringLiteral("en"), QStringLiteral("English"), flag);
    window.setLanguageFlagIcon(flag);
    window.show();

    int saved = 0;
    const auto save = [&window, &saved](const char* name) {
        QCoreApplication::processEvents();
        const QImage picture =
            window.grab().toImage().scaledToWidth(kWidth, Qt::SmoothTransformation);
        if (picture.save(QString::fromLatin1(name)))
            ++saved;
        else
            std::fprintf(stderr, "ui_preview: cannot write %s\n", name);
    };
    // Downloads, prepares and starts installing what the owner chose.
    const auto install = [&rig] {
        for (int step = 0; step < 4 && rig.state() != State::INSTALLING_FIRMWARE; ++step) {
            if (rig.state() == State::DOWNLOADING_FIRMWARE)
                rig.components.remote->lastDownloader->complete(true);
            else
                rig.machine->poll();
        }
    };

    save("guide-connect.png");
    rig.components.locator->locations = plugged;
    rig.components.identifier->unopenable.insert(
        plugged.value(0), {QStringLiteral("/dev/hidraw3"), "Permission denied", EACCES});
    rig.machine->poll();
    save("guide-cannot-open.png");
    rig.components.identifier->unopenable.clear();
    rig.machine->poll();
    rig.components.remote->finishSearch();
    save("guide-update-available.png");
    window.onMoreOptionsButtonClicked();
    save("guide-restore.png");
    window.onRestorePageCancelButtonClicked();
    rig.machine->selectLatestFirmwareToUpgrade();
    install();
    rig.components.updater->progress(true, 60);
    save("guide-installing.png");
    rig.components.updater->cause.kind = fwup::FailureCause::DISCONNECTED;
    rig.components.updater->complete(false);
    save("guide-failed.png");
    // TRY AGAIN, and this time it works.
    rig.components.updater->cause = {};
    rig.machine->initiateUpdateProcess();
    rig.machine->poll();
    rig.components.remote->finishSearch();
    rig.machine->selectLatestFirmwareToUpgrade();
    install();
    rig.components.updater->complete(true);
    save("guide-complete.png");
    std::printf("ui_preview: %d guide pictures in %s\n", saved, qPrintable(QDir::currentPath()));
    return saved == 7 ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    fwup::set_high_dpi_attributes();
    QApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Quarrow Update Utility"));
    QCoreApplication::setOrganizationName(QStringLiteral("Quarrow"));
    QCoreApplication::setApplicationVersion(QStringLiteral("%1.%2.%3").arg(2).arg(0).arg(1));

    const bool guide = argc > 1 && qstrcmp(argv[1], "--guide") == 0;
    const int folderArgument = guide ? 2 : 1;
    const QString folder =
        argc > folderArgument ? QString::fromLocal8Bit(argv[folderArgument]) : QDir::currentPath();
    if (!QDir().mkpath(folder) || !QDir::setCurrent(folder)) {
        std::fprintf(stderr, "ui_preview: cannot use folder %s\n", qPrintable(folder));
        return 1;
    }

    if (guide)
        return save_guide_pictures();

    uitest::WindowRig rig;
    rig.detector().detectorSoftwareVersion = {1, 0, 0};
    rig.catalog.entries.append(fake::firmware(fwup::ZENTHRAPRO, 2, {0, 9, 0}, {}, "/fw"));
    rig.components.remote->setOffer({1, 1, 0}, {}, 3500000);
    rig.identify();
    rig.components.remote->finishSearch();
    fwup::MainWindow& window = *rig.window;
    window.setShowsSampleValues(true);

    const std::pair<const char*, const char*> languages[] = {{"en", "English"}, {"ar", "عربي"},
                                                             {"es", "Español"}, {"fr", "Français"},
                                                             {"ru", "Русский"}, {"zh", "中文"}};
    for (const auto& [code, name] : languages)
        window.addTranslatedLanguage(
            QString::fromLatin1(code), QString::fromUtf8(name),
            fwup::ui_picture(QStringLiteral(":/lang_flags/%1.png").arg(QString::fromLatin1(code))));
    window.show();

    QTranslator translator;
    QCoreApplication::installTranslator(&translator);
    int saved = 0;
    for (const auto& [code, name] : languages) {
        const QString langCode = QString::fromLatin1(code);
        if (!translator.load(QStringLiteral("quarrow-update-utility_") + langCode,
                             QStringLiteral(":/translations"))) {
            std::fprintf(stderr, "ui_preview: no catalogue for %s\n", code);
            return 1;
        }
        QLocale::setDefault(fwup::number_locale(langCode));
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LanguageChange);
        const QString title =
            QCoreApplication::translate("Application Name", "Quarrow Update Utility");
        QGuiApplication::setApplicationDisplayName(title);
        window.setWindowTitle(title);
        window.setLanguageFlagIcon(
            fwup::ui_picture(QStringLiteral(":/lang_flags/%1.png").arg(langCode)));

        // Fill the detector-dependent texts, as visiting each page would.
        window.showDetectorUpToDatePage();
        window.showUpdateAvailablePage(QStringLiteral("1.0.0"), QStringLiteral("1.1.0"));
        window.showRestoreAPreviousUpdateVersionPage(QStringLiteral("1.0.0"),
                                                     QStringLiteral("0.0.0"));
        window.chooseUpdatePageToShow();
        QCoreApplication::processEvents();

        fwup::for_marketing_only___screen_shot_each_screen(code, &window);
        saved += rig.find<QStackedWidget>("stackedWidget")->count();

        // The dialogs, for the same look check.
        AboutDialog about(&window);
        about.setWindowTitle(fwup::MainWindow::tr("About %1").arg(title));
        about.grab().save(QStringLiteral("dialog_about_%1.png").arg(langCode));
        fwup::UserSettingsUpdateDialog prompt(&window);
        prompt.setPromptText(QStringLiteral("Keep the detector's user settings?"));
        prompt.grab().save(QStringLiteral("dialog_prompt_%1.png").arg(langCode));

        // The keyboard focus ring, as one Tab on the update page shows it.
        window.chooseUpdatePageToShow();
        QKeyEvent tab(QEvent::KeyPress, Qt::Key_Tab, Qt::NoModifier);
        QCoreApplication::sendEvent(QApplication::focusWidget(), &tab);
        window.grab().save(QStringLiteral("keyboard_focus_%1.png").arg(langCode));
    }
    std::printf("ui_preview: %d pictures in %s\n", saved, qPrintable(QDir::currentPath()));
    return 0;
}
