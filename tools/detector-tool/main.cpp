// detector-tool: service and automation front end to the update components.
#include "commands.h"

#include <QCoreApplication>
#include <QTextStream>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Quarrow"));
    QCoreApplication::setApplicationName(QStringLiteral("Quarrow Update Utility"));

    QStringList args = QCoreApplication::arguments();
    QTextStream err(stderr);
    const QString name = args.size() > 1 ? args.at(1) : QString();
    const detector_tool::Command* command = detector_tool::find_command(name);
    if (!command) {
        err << "usage: detector-tool <command> [options]\n\ncommands:\n";
        for (const auto* c : detector_tool::all_commands())
            err << "  " << c->name << "  " << c->summary << "\n";
        return 2;
    }
    args.removeAt(1);
    args[0] = QStringLiteral("detector-tool %1").arg(name);
    return command->run(args);
}
