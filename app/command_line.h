// The command line of update-utility. --help and --version are answered from
// the raw arguments before the application object exists, so they work
// without a display; what is left once the application object has taken Qt's
// own options (-platform, -style, ...) is checked for unknown options.
#pragma once

#include <QString>
#include <QStringList>
#include <QTextStream>

#include <optional>

namespace fwup {

// Exit status of a usage error (an unknown option).
constexpr int kUsageErrorExitStatus = 2;

// The program's name as the user invoked it: the file name of argv[0].
QString invoked_program_name(const QString& argument0);

// 0 after printing the help or the version to out when the arguments ask for
// either; nothing otherwise.
std::optional<int> answer_help_or_version(const QStringList& arguments, QTextStream& out);

// True when the arguments ask for the pictures of every page
// (--ss-for-marketing), read as the other options are.
bool marketing_screenshots_requested(const QStringList& arguments);

// False, with a usage error on err, when an option is left that the program
// does not know. Other arguments are ignored.
bool check_application_arguments(const QStringList& arguments, QTextStream& err);

} // namespace fwup
