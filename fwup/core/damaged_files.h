// Stored files that no longer parse are kept for a person to look at, never overwritten.
#pragma once

#include <QString>

namespace fwup {

// Renames path to "NAME.damaged-YYYYMMDDTHHMMSSZ" (the UTC time now; "-2", "-3", … when that
// name is taken) and logs it; answers the new path, or empty when the file could not be moved.
QString move_damaged_file_aside(const QString& path);

// The same for something that stands where a stored file belongs but is none (a symbolic
// link, a folder); why says what it is ("a symbolic link") in the warning.
QString move_misplaced_file_aside(const QString& path, const QString& why);

} // namespace fwup
