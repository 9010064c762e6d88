// update-utility: brings the firmware of a connected detector up to date.
#include "app/startup.h"

#include <QApplication>

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    fwup::ApplicationShell shell(application);
    return shell.exec();
}
