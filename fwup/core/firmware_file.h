// Firmware is read only from regular files: opening a FIFO blocks until some
// program writes to it, a device may never end, a folder is no file. Every
// place that takes a firmware file from the user asks here first.
#pragma once

#include <QString>

namespace fwup {

// Empty when path names a regular file (also through symbolic links);
// otherwise a one-line refusal that starts with the path, such as
// "/tmp/x: is a FIFO, not a firmware file". Looks at the file without
// opening it.
QString firmware_file_refusal(const QString& path);

} // namespace fwup
