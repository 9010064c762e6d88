#include "commands.h"

namespace detector_tool {

// Each command's entry point, defined in its own file.
int run_list(const QStringList& arguments);
int run_identify(const QStringList& arguments);
int run_check_update(const QStringList& arguments);
int run_download(const QStringList& arguments);
int run_install(const QStringList& arguments);

namespace {
const Command kCommands[] = {
    {"list", "print the location of each connected detector", &run_list},
    {"identify", "identify connected detectors", &run_identify},
    {"check-update", "ask the update server for the newest firmware", &run_check_update},
    {"download", "download the newest firmware", &run_download},
    {"install", "install a firmware container on the connected detector", &run_install},
};
} // namespace

const Command* find_command(const QString& name)
{
    for (const auto& c : kCommands) {
        if (name == QLatin1String(c.name))
            return &c;
    }
    return nullptr;
}

QList<const Command*> all_commands()
{
    QList<const Command*> list;
    for (const auto& c : kCommands)
        list.append(&c);
    return list;
}

} // namespace detector_tool
