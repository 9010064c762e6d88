// detector-tool: service and automation front end to the update components.
#include "commands.h"

#include "fwup/server/system_proxy.h"

#include <QCoreApplication>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    fwup::use_system_proxy_settings();
    // The application's names: the same data folder and detector records.
    QCoreApplication::setOrganizationName(QStringLiteral("Quarrow"));
    QCoreApplication::setApplicationName(QStringLiteral("Quarrow Update Utility"));
    return detector_tool::run(QCoreApplication::arguments());
}
