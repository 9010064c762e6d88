// virtual-detector: serves simulated Zenthra detectors to the hidapi shim.
#include "tools/virtual-detector/simulator.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QJsonDocument>
#include <QLocalServer>
#include <QLocalSocket>
#include <QSocketNotifier>
#include <QTextStream>

#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

#ifndef VDET_DEFAULT_FAMILY_FILE
// Used when neither the option nor an environment variable names a file. A relative path like this
// one is resolved against the working directory.
#define VDET_DEFAULT_FAMILY_FILE "keys/zenthra-development.json"
#endif

namespace {

// A connected socket pair: the signal handler writes to the first end and the event loop watches
// the second.
int signalPipe[2] = {-1, -1};

// A signal handler may call only async-signal-safe functions. write() is one and
// QCoreApplication::quit() is not, so the handler leaves a byte and the event loop does the
// quitting.
void onSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(signalPipe[0], &byte, 1);
}

// Gives exit status 2, which keeps a failure to start or to connect apart from the 1 that
// runControl returns for a refused command.
int fail(const QString& message)
{
    QTextStream(stderr) << "virtual-detector: " << message << '\n';
    return 2;
}

// Runs without an event loop, on blocking waits: sends one CTL line, prints the single line that
// comes back and turns it into the exit status, 0 when it starts with OK and 1 otherwise.
int runControl(const QString& socketPath, const QString& command)
{
    QLocalSocket socket;
    socket.connectToServer(socketPath);
    if (!socket.waitForConnected(3000))
        return fail(QStringLiteral("cannot connect to %1").arg(socketPath));
    socket.write("CTL " + command.toUtf8() + '\n');
    socket.flush();
    // The reply may arrive in pieces, and the 5 seconds apply to each wait, not to the whole
    // reply. A connection that closes early also ends here as "no answer".
    while (!socket.canReadLine()) {
        if (!socket.waitForReadyRead(5000))
            return fail(QStringLiteral("no answer"));
    }
    const QByteArray reply = socket.readLine().trimmed();
    QTextStream(stdout) << reply << '\n';
    return reply.startsWith("OK") ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("virtual-detector"));
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Simulates Zenthra detectors for the virtual hidapi library."));
    parser.addHelpOption();
    const QCommandLineOption socketOption(
        QStringLiteral("socket"),
        QStringLiteral("Unix socket to serve (default: $VIRTUAL_DETECTOR_SOCKET)."),
        QStringLiteral("path"));
    const QCommandLineOption scenarioOption(QStringLiteral("scenario"),
                                            QStringLiteral("Scenario file (JSON)."),
                                            QStringLiteral("file"));
    const QCommandLineOption scenarioJsonOption(QStringLiteral("scenario-json"),
                                                QStringLiteral("Scenario given inline (JSON)."),
                                                QStringLiteral("json"));
    const QCommandLineOption traceOption(QStringLiteral("trace"),
                                         QStringLiteral("Write the frame trace to this file."),
                                         QStringLiteral("file"));
    const QCommandLineOption familyOption(
        QStringLiteral("family"),
        QStringLiteral("Device-family file (default: $VIRTUAL_DETECTOR_FAMILY_FILE, else "
                       "$ZENTHRA_FAMILY_FILE, else the build's family file)."),
        QStringLiteral("file"));
    const QCommandLineOption scaleOption(
        QStringLiteral("time-scale"),
        QStringLiteral("Factor applied to every simulated delay (default 1)."),
        QStringLiteral("factor"));
    const QCommandLineOption controlOption(
        QStringLiteral("control"),
        QStringLiteral("Send one control command to a running simulator and print its answer."),
        QStringLiteral("command"));
    const QCommandLineOption stdinOption(QStringLiteral("exit-on-stdin-eof"),
                                         QStringLiteral("Quit when standard input closes."));
    parser.addOptions({socketOption, scenarioOption, scenarioJsonOption, traceOption, familyOption,
                       scaleOption, controlOption, stdinOption});
    // Prints the help or an error and exits by itself for --help or an unknown option.
    parser.process(app);

    QString socketPath = parser.value(socketOption);
    if (socketPath.isEmpty())
        socketPath = qEnvironmentVariable("VIRTUAL_DETECTOR_SOCKET");
    if (socketPath.isEmpty())
        return fail(QStringLiteral("no socket: give --socket or set VIRTUAL_DETECTOR_SOCKET"));
    // Handled before the family and scenario are loaded, as a control call needs nothing but the
    // socket path.
    if (parser.isSet(controlOption))
        return runControl(socketPath, parser.value(controlOption));

    // The first non-empty source wins; an option given with an empty value counts as not given.
    QString familyPath = parser.value(familyOption);
    if (familyPath.isEmpty())
        familyPath = qEnvironmentVariable("VIRTUAL_DETECTOR_FAMILY_FILE");
    if (familyPath.isEmpty())
        familyPath = qEnvironmentVariable("ZENTHRA_FAMILY_FILE");
    if (familyPath.isEmpty())
        familyPath = QStringLiteral(VDET_DEFAULT_FAMILY_FILE);
    vdet::Family family;
    QString error;
    if (!family.load(familyPath, &error))
        return fail(error);

    // Stays null when no scenario is given. Its object() is then empty, so the time scale below
    // falls back to 1, and loadScenario still runs with the null document.
    QJsonDocument scenario;
    if (parser.isSet(scenarioOption) || parser.isSet(scenarioJsonOption)) {
        // With both options given, the file's content replaces the inline text.
        QByteArray text = parser.value(scenarioJsonOption).toUtf8();
        if (parser.isSet(scenarioOption)) {
            QFile file(parser.value(scenarioOption));
            if (!file.open(QIODevice::ReadOnly))
                return fail(QStringLiteral("cannot read %1").arg(file.fileName()));
            text = file.readAll();
        }
        QJsonParseError parseError;
        scenario = QJsonDocument::fromJson(text, &parseError);
        if (scenario.isNull())
            return fail(QStringLiteral("scenario: %1").arg(parseError.errorString()));
    }

    // The scenario's value is the weakest: the environment overrides it and the option overrides
    // both. With 0.5 in the scenario and 0.1 in the environment, the scale is 0.1. Zero is
    // accepted on the command line.
    double timeScale = scenario.object().value(QStringLiteral("timeScale")).toDouble(1.0);
    const QString scaleText = parser.isSet(scaleOption)
                                  ? parser.value(scaleOption)
                                  : qEnvironmentVariable("VIRTUAL_DETECTOR_TIME_SCALE");
    if (!scaleText.isEmpty()) {
        bool ok = false;
        timeScale = scaleText.toDouble(&ok);
        if (!ok || timeScale < 0)
            return fail(QStringLiteral("bad time scale %1").arg(scaleText));
    }

    vdet::Server server(family, timeScale);
    if (parser.isSet(traceOption) && !server.openTrace(parser.value(traceOption), &error))
        return fail(QStringLiteral("trace: %1").arg(error));
    if (!server.loadScenario(scenario, &error))
        return fail(QStringLiteral("scenario: %1").arg(error));
    // Listening starts after the scenario has loaded, so no client can connect before that.
    if (!server.listen(socketPath, &error))
        return fail(QStringLiteral("cannot listen on %1: %2").arg(socketPath, error));

    // The pair must exist before the handlers are installed, because they write to it.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalPipe) != 0)
        return fail(QStringLiteral("socketpair failed"));
    // The byte is never read, since the first one ends the loop. A signal that arrives before
    // exec() is not lost either: its byte waits in the socket and the notifier fires once the loop
    // runs.
    QSocketNotifier signalNotifier(signalPipe[1], QSocketNotifier::Read);
    QObject::connect(&signalNotifier, &QSocketNotifier::activated, &app, &QCoreApplication::quit);
    std::signal(SIGTERM, onSignal);
    std::signal(SIGINT, onSignal);

    // Declared outside the block so that the notifier lives as long as the event loop.
    std::unique_ptr<QSocketNotifier> stdinNotifier;
    if (parser.isSet(stdinOption)) {
        stdinNotifier = std::make_unique<QSocketNotifier>(STDIN_FILENO, QSocketNotifier::Read);
        QObject::connect(stdinNotifier.get(), &QSocketNotifier::activated, &app, [&app] {
            char buffer[256];
            // Input is read and thrown away, otherwise the notifier would keep firing on the same
            // bytes. Zero means end of file and a negative result an error; both quit.
            if (::read(STDIN_FILENO, buffer, sizeof buffer) <= 0)
                app.quit();
        });
    }

    // Printed once the socket accepts connections, so a parent process can wait for this line.
    // Qt::endl flushes it, which matters when standard output is a pipe.
    QTextStream(stdout) << "virtual-detector: ready " << socketPath << Qt::endl;
    const int status = app.exec();
    // Removes the socket file from the file system.
    QLocalServer::removeServer(socketPath);
    return status;
}
