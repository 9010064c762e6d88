// Publishes firmware with "update-server publish" and serves the folder with the system's nginx,
// unprivileged, on a free loopback port: its own prefix, pid, temporary and log files under a
// temporary folder, in the foreground, stopped with the fixture.
#pragma once

#include "tools/update-server/testing/update_server_fixture.h"

#include <QList>
#include <QString>
#include <QTemporaryDir>
#include <QUrl>

#include <memory>

namespace uu_testing {

class NginxFixture
{
public:
    struct Options
    {
        int workerProcesses = 1;
        QString certificateFile; // both set: published with TLS, served over HTTPS
        QString keyFile;
    };

    NginxFixture();
    ~NginxFixture();
    NginxFixture(const NginxFixture&) = delete;
    NginxFixture& operator=(const NginxFixture&) = delete;

    // nginx's path, or empty when it is not installed.
    static QString nginxPath();

    bool start(const QList<StandInFirmware>& firmware, const Options& options);
    bool start(const QList<StandInFirmware>& firmware) { return start(firmware, Options()); }
    // Publishes again into the same folder; nginx goes on serving until reload().
    bool publish(const QList<StandInFirmware>& firmware);
    // Has nginx read the configuration again; returns once its new workers have started.
    bool reload();
    void stop();
    bool isRunning() const;

    QUrl url() const { return m_url; } // "http://127.0.0.1:<port>" (https with TLS)
    QString publishedFolder() const;   // the --out folder
    qint64 processId() const;          // nginx's master process
    QString errorText() const { return m_error; }
    // Output of the last publish.
    QString publishOutput() const { return m_publishOutput; }

private:
    bool runPublish(const QList<StandInFirmware>& firmware);
    bool startOnce();
    int startedWorkers() const;

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<QProcess> m_process;
    Options m_options;
    int m_port = 0;
    int m_publishCount = 0;
    QUrl m_url;
    QString m_error;
    QString m_publishOutput;
};

} // namespace uu_testing
