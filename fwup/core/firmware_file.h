// Firmware is read only from regular files: opening a FIFO blocks until some
// program writes to it, a device may never end, a folder is no file. Every
// place that takes a firmware file from the user asks here first.
#pragma once

#include <QString>

class QFile;

namespace fwup {

// Empty when path names a regular file (also through symbolic links);
// otherwise a one-line refusal that starts with the path, such as
// "/tmp/x: is a FIFO, not a firmware file". Looks at the file without
// opening it.
QString firmware_file_refusal(const QString& path);

// Opens a firmware file for reading: the refusal above first, so nothing else is even opened,
// then the opened file itself is checked, so nothing put in the path's place meanwhile (a FIFO,
// a device) is read either; a FIFO never blocks the opening. Empty when file is open on a
// regular file; otherwise the refusal, and file stays closed.
QString open_firmware_file(const QString& path, QFile& file);

} // namespace fwup
