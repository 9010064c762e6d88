// The qxbtool commands, callable in-process (tests) as well as from main().
#pragma once

#include <QStringList>
#include <QTextStream>

namespace qxbtool {

// arguments[0] is the program name, arguments[1] the command. Returns the exit code.
int run_command(const QStringList& arguments, QTextStream& out, QTextStream& err);

} // namespace qxbtool
