// The commands of detector-tool. Each lives in its own source file; main()
// hands the arguments to run().
#pragma once

#include "command_line.h"

namespace detector_tool {

struct Command
{
    const char* name;
    const char* arguments; // shown after the name in the overview
    const char* summary;
    int (*run)(const Invocation& invocation);
};

const QList<Command>& all_commands();

// arguments[0] is the program as invoked, arguments[1] the command. Returns
// the exit status.
int run(const QStringList& arguments);

} // namespace detector_tool
