// Runs the stand-in update server for a test or benchmark: a temporary folder with an index and
// containers, the program on an ephemeral loopback port, and its control commands.
#pragma once

#include <QByteArray>
#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QUrl>

#include <memory>

namespace uu_testing {

struct StandInFirmware
{
    QString detectorName;    // "ZENTHRA PRO"
    QString detectorVersion; // "2.2.0"
    QString podVersion = QStringLiteral("0.0.0");
    QByteArray content; // the container's bytes
    bool update = true; // false: the server never offers it
};

// Writes `firmware` into `folder` as the stand-in reads it: containers and "index.json". Returns
// the index's path, or an empty text with `error` set.
QString write_stand_in_index(const QString& folder, const QList<StandInFirmware>& firmware,
                             QString& error);

class UpdateServerFixture
{
public:
    struct Options
    {
        QString certificateFile; // both set: HTTPS
        QString keyFile;
        QStringList faults; // as --fault on the command line
    };

    UpdateServerFixture();
    ~UpdateServerFixture();
    UpdateServerFixture(const UpdateServerFixture&) = delete;
    UpdateServerFixture& operator=(const UpdateServerFixture&) = delete;

    bool start(const QList<StandInFirmware>& firmware, const Options& options = Options());
    void stop();
    bool isRunning() const;

    QUrl url() const { return m_url; } // "http://127.0.0.1:<port>"
    qint64 processId() const { return m_process ? m_process->processId() : 0; }
    QString folder() const;
    QString errorText() const { return m_error; }

    // Fault modes as in tools/update-server/README.md: "refuse#1", "missing=appsize@/update".
    bool addFault(const QString& spec);
    // Removes every fault and forgets the requests received so far.
    bool clear();
    // Request targets received since start or the last clear(), oldest first.
    QStringList requests();

    // Deterministic bytes for containers of a given size.
    static QByteArray patternBytes(int size, quint32 seed = 1);

    static QString programPath();

private:
    bool command(const QString& line, QStringList* output = nullptr);
    bool readLine(QString& line, int timeoutMs);

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<QProcess> m_process;
    QUrl m_url;
    QString m_error;
};

} // namespace uu_testing
