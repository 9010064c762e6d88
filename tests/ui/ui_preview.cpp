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

#include <cstdio>

namespace {

// The pages the owner's guide shows, in the order an update meets them.
int save_guide_pictures(fwup::MainWindow& window)
{
    constexpr int kWidth = 480;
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
    window.setLogFilePath(
        QStringLiteral("/home/owner/.local/share/Quarrow/Quarrow Update Utility/log_2"));
    window.showConnectADetectorPage();
    save("guide-connect.png");
    window.onDetectorInaccessibleChanged(true);
    save("guide-cannot-open.png");
    window.onDetectorInaccessibleChanged(false);
    window.chooseUpdatePageToShow();
    save("guide-update-available.png");
    window.showRestoreAPreviousUpdateVersionPage(QStringLiteral("1.0.0"), QStringLiteral("0.0.0"));
    save("guide-restore.png");
    window.showInstallingPage();
    window.onInstallProgress(true, 60);
    save("guide-installing.png");
    window.showInstallationCompletePage();
    save("guide-complete.png");
    window.showInstallationFailedPage();
    save("guide-failed.png");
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

        if (guide)
            return save_guide_pictures(window);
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
