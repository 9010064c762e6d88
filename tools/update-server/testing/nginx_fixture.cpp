/*
 * Builds a published firmware folder with the update server's program and puts nginx in front of
 * it for a test. start() picks a port, publishes for that port and launches nginx, and repeats all
 * three steps when nginx fails to come up. Readiness and reloads are both judged from nginx's
 * error log, where the lines announcing new workers are counted, so the log level and the log's
 * path are part of how the fixture works. The temporary folder outlives stop() and is replaced by
 * the next start(), while the process and the URL end with stop().
 */
#include "tools/update-server/testing/nginx_fixture.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

#include <csignal>
#include <sys/types.h>
#include <unistd.h>

namespace uu_testing {

namespace {

// Shared by three separate waits: for the process to start, for nginx to accept connections, and
// for a reload.
constexpr int kStartTimeoutMs = 10000;

// Listening on port 0 makes the system choose a free port. The probe closes on return, so the
// number is only a candidate and is not reserved. 0 means that no port could be had.
int free_loopback_port()
{
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0))
        return 0;
    return probe.serverPort();
}

// An unreadable or absent file reads as empty, so a log that nginx has not created yet simply
// counts as no workers.
QByteArray read_file(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

NginxFixture::NginxFixture() = default;

NginxFixture::~NginxFixture()
{
    stop();
}

// The fixed path is tried first because an ordinary user's PATH often leaves out /usr/sbin.
QString NginxFixture::nginxPath()
{
    if (QFile::exists(QStringLiteral("/usr/sbin/nginx")))
        return QStringLiteral("/usr/sbin/nginx");
    return QStandardPaths::findExecutable(QStringLiteral("nginx"));
}

QString NginxFixture::publishedFolder() const
{
    return m_dir ? m_dir->filePath(QStringLiteral("published")) : QString();
}

qint64 NginxFixture::processId() const
{
    return m_process ? m_process->processId() : 0;
}

bool NginxFixture::isRunning() const
{
    return m_process && m_process->state() == QProcess::Running;
}

// Needs m_dir and m_port to be set: the port is passed to the publisher through --listen, so what
// is published fits that one port.
bool NginxFixture::runPublish(const QList<StandInFirmware>& firmware)
{
    // Each publish reads its own index, as a maker's next release would be.
    const QString source = m_dir->filePath(QStringLiteral("source-%1").arg(++m_publishCount));
    QDir().mkpath(source);
    const QString index = write_stand_in_index(source, firmware, m_error);
    if (index.isEmpty())
        return false;
    QStringList arguments{QStringLiteral("publish"),  index,
                          QStringLiteral("--out"),    publishedFolder(),
                          QStringLiteral("--listen"), QStringLiteral("127.0.0.1:%1").arg(m_port)};
    if (!m_options.certificateFile.isEmpty())
        arguments << QStringLiteral("--cert") << m_options.certificateFile
                  << QStringLiteral("--key") << m_options.keyFile;
    QProcess publisher;
    publisher.start(UpdateServerFixture::programPath(), arguments);
    // waitForFinished() is false for a timeout and also for a program that never started; a crash
    // is caught by exitStatus(), since the exit code means nothing then.
    if (!publisher.waitForFinished(60000) || publisher.exitStatus() != QProcess::NormalExit ||
        publisher.exitCode() != 0) {
        m_error = QStringLiteral("publish failed: %1")
                      .arg(QString::fromUtf8(publisher.readAllStandardError()));
        return false;
    }
    m_publishOutput = QString::fromUtf8(publisher.readAllStandardOutput());
    return true;
}

bool NginxFixture::start(const QList<StandInFirmware>& firmware, const Options& options)
{
    // The old nginx has to end before m_dir is replaced below, because that deletes the folder it
    // serves from.
    stop();
    m_error.clear();
    if (nginxPath().isEmpty()) {
        m_error = QStringLiteral("nginx is not installed");
        return false;
    }
    m_options = options;
    m_dir = std::make_unique<QTemporaryDir>();
    if (!m_dir->isValid()) {
        m_error = QStringLiteral("no temporary folder");
        return false;
    }
    // A port that was free a moment ago may be taken by the time nginx binds it: try a few.
    for (int attempt = 0; attempt < 5; ++attempt) {
        // Publishing is inside the loop because a new port needs a new published configuration.
        // Only a failed startOnce() leads to another attempt; a failed publish ends the start at
        // once.
        m_port = free_loopback_port();
        if (m_port == 0 || !runPublish(firmware))
            return false;
        if (startOnce())
            return true;
    }
    return false;
}

// Wraps the published configuration in a main one that keeps nginx's files below the temporary
// folder, then waits until the workers run. On failure m_process is empty again, ready for the
// next attempt.
bool NginxFixture::startOnce()
{
    const QDir prefix(m_dir->path());
    const QString log = prefix.filePath(QStringLiteral("error.log"));
    QString config;
    config += QStringLiteral("worker_processes %1;\n").arg(m_options.workerProcesses);
    config += QStringLiteral("pid \"%1\";\n").arg(prefix.filePath(QStringLiteral("nginx.pid")));
    // The level must stay at notice or lower: nginx logs the start of a worker as a notice, and
    // startedWorkers() counts those lines.
    config += QStringLiteral("error_log \"%1\" notice;\n").arg(log);
    // As root nginx would hand the work to "nobody", who cannot enter the temporary folder.
    if (::geteuid() == 0)
        config += QStringLiteral("user root;\n");
    config += QStringLiteral("events { worker_connections 1024; }\nhttp {\n    access_log off;\n");
    // nginx creates these folders when it starts, and the built-in locations are usually not
    // writable for an ordinary user.
    for (const char* temp : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"})
        config += QStringLiteral("    %1_temp_path \"%2\";\n")
                      .arg(QLatin1String(temp), prefix.filePath(QLatin1String(temp)));
    // The include stands inside the http block, so the published file may hold only directives
    // that are valid there.
    config += QStringLiteral("    include \"%1/nginx.conf\";\n}\n").arg(publishedFolder());
    QFile file(prefix.filePath(QStringLiteral("nginx-main.conf")));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(config.toUtf8()) < 0) {
        m_error = QStringLiteral("cannot write the nginx configuration");
        return false;
    }
    // Closing flushes the buffered text, which must be on disk before nginx reads it.
    file.close();
    // A log left by an earlier attempt would add its workers to the count and make this one look
    // ready too soon.
    QFile::remove(log);

    m_process = std::make_unique<QProcess>();
    m_process->setProcessChannelMode(QProcess::ForwardedChannels);
    // "daemon off;" keeps the master as our direct child, so processId(), SIGHUP and terminate()
    // reach it. The -e option sends messages written before the configuration is read to the same
    // log.
    m_process->start(nginxPath(), {QStringLiteral("-p"), prefix.path() + QLatin1Char('/'),
                                   QStringLiteral("-c"), file.fileName(), QStringLiteral("-e"), log,
                                   QStringLiteral("-g"), QStringLiteral("daemon off;")});
    if (!m_process->waitForStarted(kStartTimeoutMs)) {
        m_error = QStringLiteral("cannot start %1").arg(nginxPath());
        m_process.reset();
        return false;
    }
    // Ready when the port takes a connection; a bind failure ends the process instead.
    const QDeadlineTimer deadline(kStartTimeoutMs);
    while (!deadline.hasExpired()) {
        // No event loop runs here, so waitForFinished(0) is what lets QProcess notice that nginx
        // has ended.
        if (m_process->state() != QProcess::Running || m_process->waitForFinished(0)) {
            m_error = QStringLiteral("nginx stopped: %1").arg(QString::fromUtf8(read_file(log)));
            m_process.reset();
            return false;
        }
        QTcpSocket probe;
        probe.connectToHost(QHostAddress::LocalHost, static_cast<quint16>(m_port));
        // A connection alone proves too little: the master listens before its workers exist, and
        // another program might hold the port. With two workers configured, two start lines must
        // be in the log as well.
        if (probe.waitForConnected(200) && startedWorkers() >= m_options.workerProcesses) {
            m_url = QUrl(QStringLiteral("%1://127.0.0.1:%2")
                             .arg(m_options.certificateFile.isEmpty() ? QStringLiteral("http")
                                                                      : QStringLiteral("https"))
                             .arg(m_port));
            return true;
        }
        QThread::msleep(10);
    }
    m_error =
        QStringLiteral("nginx did not start listening: %1").arg(QString::fromUtf8(read_file(log)));
    stop();
    return false;
}

// The trailing space matters: nginx also logs "start worker processes", which must not be counted.
int NginxFixture::startedWorkers() const
{
    return static_cast<int>(
        read_file(m_dir->filePath(QStringLiteral("error.log"))).count("start worker process "));
}

// Fails before the first start(), when there is no folder. The port stays the same, so a running
// nginx can take over the result through reload().
bool NginxFixture::publish(const QList<StandInFirmware>& firmware)
{
    return m_dir && runPublish(firmware);
}

// SIGHUP makes the master start new workers beside the old ones. The log only grows, so with two
// workers and two lines so far, success means four lines. If nginx refuses the configuration it
// keeps the old workers, the count stands still, and the wait ends with the log in m_error.
bool NginxFixture::reload()
{
    if (!isRunning())
        return false;
    const int before = startedWorkers();
    ::kill(static_cast<pid_t>(m_process->processId()), SIGHUP);
    const QDeadlineTimer deadline(kStartTimeoutMs);
    while (!deadline.hasExpired()) {
        if (startedWorkers() >= before + m_options.workerProcesses)
            return true;
        if (!isRunning())
            break;
        QThread::msleep(5);
    }
    m_error = QStringLiteral("nginx did not reload: %1")
                  .arg(QString::fromUtf8(read_file(m_dir->filePath(QStringLiteral("error.log")))));
    return false;
}

// Can be called repeatedly. nginx gets five seconds to end on terminate() before it is killed.
// m_dir is kept, so the published files can still be read afterwards.
void NginxFixture::stop()
{
    if (m_process) {
        if (m_process->state() == QProcess::Running) {
            m_process->terminate();
            if (!m_process->waitForFinished(5000)) {
                m_process->kill();
                m_process->waitForFinished(5000);
            }
        }
        m_process.reset();
    }
    m_url.clear();
}

} // namespace uu_testing
