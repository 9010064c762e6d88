// Windows only: firmware embedded in the executable as raw-data resource 666.
#include "app/startup.h"

#include <QDebug>
#include <QTemporaryFile>

#include <windows.h>

namespace fwup {

// Copies the firmware resource of the running executable into a temporary file and passes that
// file's path to import_firmware_file(). A failure at any step before the import is logged and
// returns with the catalog untouched. The temporary file is deleted when the function returns.
void import_embedded_firmware(FirmwareCatalog& catalog)
{
    HRSRC resource = FindResourceW(nullptr, MAKEINTRESOURCEW(666), MAKEINTRESOURCEW(10));
    if (!resource) {
        qDebug() << "Firmware resource not present";
        return;
    }
    HGLOBAL loaded = LoadResource(nullptr, resource);
    const void* data = loaded ? LockResource(loaded) : nullptr;
    if (!data) {
        qDebug() << "Failed to load resource";
        return;
    }
    const qint64 size = SizeofResource(nullptr, resource);
    QTemporaryFile file;
    if (!file.open()) {
        qDebug() << "Failed to open temp file for writing resource firmware to" << file.fileName();
        return;
    }
    if (file.write(static_cast<const char*>(data), size) < size) {
        qDebug() << "Failed to write firmware resource to disk";
        return;
    }
    // Closing flushes buffered bytes, so the import reads the full image; the file itself stays
    // until its object is destroyed.
    file.close();
    qDebug() << "Successfully read and wrote firmware resource to temp file. Attempting parse.";
    import_firmware_file(file.fileName(), catalog);
}

} // namespace fwup
