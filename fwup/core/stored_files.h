// Files the program keeps: saved whole or not at all, and opened without
// following symbolic links.
//
// A save writes a temporary file beside the file it replaces and renames it
// over the old one only when every write, the flush and the sync succeeded:
// a full disk or an interrupted run leaves the previous file as it was. The
// system's reason ("No space left on device") is handed back for the
// caller's message.
//
// A symbolic link where the program keeps a file would let whatever it
// points at be read, truncated or made private in its stead. Such a link is
// moved aside like a damaged file, with a warning, and a new file takes its
// place. Anything else that is no regular file (a folder, a FIFO) is not
// opened and stays where it is.
#pragma once

#include <QByteArray>
#include <QFileDevice>
#include <QString>

#include <functional>

class QFile;
class QSettings;

namespace fwup {

struct SaveOptions
{
    // Of the new file, whatever the umask.
    QFileDevice::Permissions permissions = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
    // A folder that takes no new file but holds a writable file: the file is
    // rewritten in place (not atomically) rather than not at all.
    bool inPlaceFallback = false;
    // A file the user named: a symbolic link there is written through, as a
    // shell redirection would. Otherwise the link is moved aside.
    bool followLink = false;
};

// Replaces path with bytes; false with *reason set when it could not, the old
// file then unchanged. *opened tells whether the writing got as far as a
// file to write into.
bool save_file(const QString& path, const QByteArray& bytes, QString* reason = nullptr,
               const SaveOptions& options = SaveOptions(), bool* opened = nullptr);

// The same with content written piece by piece: produce calls write for each
// piece (it answers false when a piece could not be written) and answers
// false to abandon the save, its reason in *reason.
using SavePieceWriter = std::function<bool(const QByteArray& piece)>;
bool save_file_from(
    const QString& path,
    const std::function<bool(const SavePieceWriter& write, QString* reason)>& produce,
    QString* reason = nullptr, const SaveOptions& options = SaveOptions(), bool* opened = nullptr);

// Writes all of bytes to device and flushes it (and on Unix syncs a file to
// disk); false with the system's text in *reason. For devices that another
// writer commits, such as the settings store's.
bool write_whole(QFileDevice& device, const QByteArray& bytes, QString* reason = nullptr);

// Opens a file the program keeps, not following a symbolic link. ReadOnly
// opens an existing regular file; WriteOnly (with Truncate, Append or Text as
// given) creates it with the permissions given. A link there is moved aside
// with a warning: reading then finds no file, writing creates a new one.
// Another non-regular file (a FIFO, a folder) is refused and left. False with *reason when nothing
// was opened (the reason is empty when the file simply does not exist). On Unix the file is opened
// from its descriptor and has no fileName().
bool open_stored_file(QFile& file, const QString& path, QIODevice::OpenMode mode,
                      QString* reason = nullptr,
                      QFileDevice::Permissions permissions = QFileDevice::ReadOwner |
                                                             QFileDevice::WriteOwner);

// Reads a stored file whole as open_stored_file does; empty when it is absent
// or unusable (*exists tells a present empty file apart). A reader that must
// change nothing passes moveAside false: a link is then only refused.
QByteArray read_stored_file(const QString& path, bool* exists = nullptr, bool moveAside = true);

// Gives an existing stored file the permissions without following a link (a
// link is moved aside, anything else that is no file left). False when the file is absent or could
// not be changed.
bool restrict_stored_file(const QString& path,
                          QFileDevice::Permissions permissions = QFileDevice::ReadOwner |
                                                                 QFileDevice::WriteOwner);

// Writes what the settings store holds that its file does not. Qt's writer
// renames a file cut short by a full disk over the old one and may report
// success, so the old file is kept under a second name until the new one reads
// back with every value, and is put back when it does not. False with *reason
// when the settings were not saved.
bool save_settings(QSettings& settings, QString* reason = nullptr);

} // namespace fwup
