// Leftovers of atomic saves that never finished. A save writes a temporary
// file named after the file it replaces plus "." and six letters, then renames
// it; a process killed before the rename leaves the temporary file behind
// wherever the file system has no unnamed temporary files (and on other
// systems), and nothing else ever removes it.
#pragma once

#include <QDir>
#include <QString>

namespace fwup {

// Removes the leftovers in folder of saves of the files whose whole names
// match finalNamePattern (a regular expression); answers how many it removed.
int remove_interrupted_saves(const QDir& folder, const QString& finalNamePattern);

} // namespace fwup
