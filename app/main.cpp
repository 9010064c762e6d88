// update-utility: brings the firmware of a connected detector up to date.
#include "app/command_line.h"
#include "app/startup.h"
#include "fwup/server/system_proxy.h"
#include "fwup/ui/high_dpi.h"

#include <QApplication>

#include <cstdio>

int main(int argc, char** argv)
{
    {
        // Converted by hand because QCoreApplication::arguments() needs an application object.
        QStringList arguments;
        for (int i = 0; i < argc; ++i)
            arguments << QString::fromLocal8Bit(argv[i]);
        QTextStream out(stdout);
        if (const auto status = fwup::answer_help_or_version(arguments, out))
            return *status;
    }
    // Qt reads these attributes while QApplication is constructed, so they must be set first.
    fwup::set_high_dpi_attributes();
    QApplication application(argc, argv);
    fwup::use_system_proxy_settings();
    {
        QTextStream err(stderr);
        if (!fwup::check_application_arguments(QCoreApplication::arguments(), err))
            return fwup::kUsageErrorExitStatus;
    }
    // Declared after the application, so it is destroyed first, while Qt still works.
    fwup::ApplicationShell shell(application);
    return shell.exec();
}
