// update-utility: brings the firmware of a connected detector up to date.
#include "app/startup.h"
#include "fwup/ui/high_dpi.h"

#include <QApplication>

int main(int argc, char** argv)
{
    fwup::set_high_dpi_attributes();
    QApplication application(argc, argv);
    fwup::ApplicationShell shell(application);
    return shell.exec();
}
