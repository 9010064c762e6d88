// A file dropped on the main window: the window hands it to every registered
// firmware file parser and files what they list in the catalog.
//
// The components are registered as start-up registers them, and one window
// over one catalog receives every input as a drop of a local file. First input
// byte, bit 0: repair the container's CRCs first (see fuzz_support.h); the
// rest is the file. After each drop every copy in the catalog folder must be
// named by the MD5 digest of its content; the copies are then removed, so the
// folder stays small (the catalog never reads them again).
#include "fuzz_support.h"
#include "fwup/catalog/filesystem_firmware_catalog.h"
#include "fwup/core/registries.h"
#include "fwup/ui/main_window.h"
#include "fwup/update/firmware_update_state_machine.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QDropEvent>
#include <QFile>
#include <QMimeData>
#include <QUrl>

#include <memory>

namespace {

struct Environment
{
    Environment()
    {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        fuzzing::start_application<QApplication>("dropped_file_fuzzer");

        const QDir scratch(fuzzing::scratch_folder());
        fwup::clear_all_registries();
        fwup::ApplicationConfiguration configuration;
        configuration.dataDirectory = scratch;
        configuration.updateServerUrl = QUrl(QStringLiteral("http://127.0.0.1:1"));
        configuration.useSecondKeySet = true;
        fwup::for_each_supported_detector(
            [&configuration](const fwup::DetectorSupport& support) { support(configuration); });
        if (fwup::global_firmware_file_parser_registry().isEmpty())
            fuzzing::fail("no firmware file parser registered");

        folder = QDir(scratch.filePath(QStringLiteral("catalog")));
        catalog = std::make_unique<fwup::FilesystemFirmwareCatalog>(folder);
        stateMachine = std::make_unique<fwup::FirmwareUpdateStateMachine>(*catalog);
        window = std::make_unique<fwup::MainWindow>(*stateMachine, *catalog);
        path = scratch.filePath(QStringLiteral("dropped.qxb"));
        mime.setUrls({QUrl::fromLocalFile(path)});
    }

    QDir folder;
    std::unique_ptr<fwup::FilesystemFirmwareCatalog> catalog;
    std::unique_ptr<fwup::FirmwareUpdateStateMachine> stateMachine;
    std::unique_ptr<fwup::MainWindow> window;
    QString path;
    QMimeData mime;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Kept until exit: the window must not outlive the application object.
    static Environment& environment = *new Environment;
    if (size == 0)
        return 0;
    std::vector<uint8_t> bytes(data + 1, data + size);
    if (data[0] & 1)
        fuzzing::repair_container(bytes);
    if (!fuzzing::write_file(environment.path,
                             QByteArray(reinterpret_cast<const char*>(bytes.data()),
                                        static_cast<int>(bytes.size()))))
        fuzzing::fail("cannot write the dropped file");

    // The application delivers a drop to the widget that accepted the drag.
    const QPoint centre = environment.window->rect().center();
    QDragEnterEvent enter(centre, Qt::CopyAction, &environment.mime, Qt::LeftButton,
                          Qt::NoModifier);
    QCoreApplication::sendEvent(environment.window.get(), &enter);
    if (!enter.isAccepted())
        fuzzing::fail("the window refused to take a local file");
    QDropEvent drop(centre, Qt::CopyAction, &environment.mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(environment.window.get(), &drop);

    const QString manifest = fwup::FilesystemFirmwareCatalog::manifestFileName();
    for (const QString& name : environment.folder.entryList(QDir::Files | QDir::Hidden)) {
        if (name == manifest)
            continue;
        const QString copy = environment.folder.filePath(name);
        const QByteArray content = fuzzing::read_file(copy);
        if (QString::fromLatin1(
                QCryptographicHash::hash(content, QCryptographicHash::Md5).toHex()) != name)
            fuzzing::fail("a catalog copy is not named by its MD5 digest", name);
        QFile::remove(copy);
    }
    return 0;
}
