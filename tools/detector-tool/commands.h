// Subcommands of detector-tool. Each lives in its own source file and takes
// the arguments after its name; the exit status follows the README.
#pragma once

#include <QStringList>

namespace detector_tool {

struct Command
{
    const char* name;
    const char* summary;
    int (*run)(const QStringList& arguments); // arguments[0] is "detector-tool <name>"
};

// Commands register here (commands.cpp); main.cpp dispatches on the first argument.
const Command* find_command(const QString& name);
QList<const Command*> all_commands();

} // namespace detector_tool
