/*
 * Runs one command on the standard streams; the application object comes first because arguments()
 * depends on it.
 */
#include "tools/qxbtool/commands.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("qxbtool"));
    QTextStream out(stdout);
    QTextStream err(stderr);
    const int code = qxbtool::run_command(QCoreApplication::arguments(), out, err);
    out.flush();
    err.flush();
    return code;
}
