/*
 * Hands the font faces compiled into the program to Qt's font database in two batches, each behind
 * its own once flag, so callers may ask repeatedly. Asking for the full set runs the window's
 * batch first and then adds the remaining faces. A face that cannot be loaded is logged and
 * skipped.
 */
#include "fwup/ui/fonts.h"

#include "resources/uu_resources.h"

#include <QByteArray>
#include <QDebug>
#include <QFontDatabase>
#include <QResource>
#include <QString>

#include <initializer_list>
#include <mutex>

namespace fwup {

namespace {

// Straight from the program's data, without a copy: the resources stay
// registered for the life of the process.
void add_fonts(std::initializer_list<const char*> paths)
{
    uu::init_resources();
    for (const char* path : paths) {
        const QResource resource(QString::fromLatin1(path));
        const QByteArray data =
            resource.compressionAlgorithm() == QResource::NoCompression
                ? QByteArray::fromRawData(reinterpret_cast<const char*>(resource.data()),
                                          int(resource.size()))
                : resource.uncompressedData();
        // A path without a resource gives empty data, and Qt returns -1 for bytes it cannot use as
        // a font.
        if (data.isEmpty() || QFontDatabase::addApplicationFontFromData(data) < 0)
            qWarning() << "Failed to load font" << path;
    }
}

} // namespace

void register_window_fonts()
{
    static std::once_flag once;
    std::call_once(once, [] {
        add_fonts({":/PT_Sans-Web-Regular.ttf", ":/PT_Sans-Web-Bold.ttf"});
    });
}

void register_all_fonts()
{
    register_window_fonts();
    static std::once_flag once;
    std::call_once(once, [] {
        add_fonts({":/PT_Sans-Web-Italic.ttf", ":/PT_Sans-Web-BoldItalic.ttf", ":/PTM55FT.ttf"});
    });
}

} // namespace fwup
