// The one history of update attempts that the window and detector-tool share:
// a small JSON file in the data folder, readable by the owner only, with the
// detectors identified, the last ten attempts of either program (each with its
// steps and cause), the update server last asked and detector-tool's last log
// lines. Both support reports read it. Only values go in, never the
// device-family tables, so it holds no secret.
//
// Writers change it by read-modify-write under a lock file (another program)
// and a mutex (another thread), so the window and a detector-tool run, or the
// units of one run, never drop each other's attempts.
#pragma once

#include "fwup/core/support_report.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <mutex>

namespace fwup {

struct HistoryFile
{
    QList<SeenDetector> detectors; // oldest first
    QList<UpdateAttempt> attempts; // oldest first
    QString server;                // the address last asked
    QString serverAnswered;        // "yes", "no"; empty: never asked
    FailureCause serverFailure;
    QStringList logLines; // detector-tool's, oldest first

    static constexpr int kKeptAttempts = 10;
    static constexpr int kKeptDetectors = 10;

    static QString fileName() { return QStringLiteral("update-history.json"); }
    // The file detector-tool kept before the window shared it; read when the
    // shared file does not exist yet, and removed by the first save.
    static QString formerFileName() { return QStringLiteral("detector-tool-history.json"); }

    // Empty when neither file exists or can be read.
    // A symbolic link where the file belongs is moved aside, never followed.
    static HistoryFile load(const QString& dataDirectory);
    // Whole or not at all (the previous file stays); false with *reason.
    bool save(const QString& dataDirectory, QString* reason = nullptr) const;

    // The attempt with the id of `attempt` takes its new form, or it is
    // appended; only the last kKeptAttempts stay.
    void putAttempt(const UpdateAttempt& attempt);
    // The detector moves to the end (the newest); only the last
    // kKeptDetectors stay.
    void putDetector(const SeenDetector& detector);
    void appendLogLines(const QStringList& lines);
};

// Reads the history, lets `change` change it and writes it back, with no
// other writer in between. False when it could not be written (*reason why).
bool change_history(const QString& dataDirectory, const std::function<void(HistoryFile&)>& change,
                    QString* reason = nullptr);

// Records the attempts of one run of a program as they go, each change
// written through, so an attempt a crash interrupts stays "running" in the
// history. Safe to use from several threads.
class AttemptRecorder
{
public:
    using Clock = std::function<QDateTime()>;

    // program: "update-utility", "detector-tool"; an empty dataDirectory
    // records nothing.
    AttemptRecorder(const QString& dataDirectory, const QString& program);

    void setClock(Clock clock);
    QString dataDirectory() const { return m_dataDirectory; }

    // Opens an attempt; the id names it in the calls below. Its start is now.
    QString begin(const QString& location = QString(),
                  const DetectorIdentity& identity = DetectorIdentity());
    void detector(const QString& id, const QString& location, const DetectorIdentity& identity);
    void firmware(const QString& id, const QString& version);
    // Opens step `name`, now or at `at`, closing the one before.
    void step(const QString& id, const QString& name, const QDateTime& at = QDateTime());
    // Closes the attempt: "succeeded", "failed", "aborted", "up-to-date".
    void end(const QString& id, const QString& outcome, const QString& reason = QString(),
             const FailureCause& cause = FailureCause());
    bool isOpen(const QString& id) const;
    // The attempt as recorded so far; empty when unknown.
    UpdateAttempt attempt(const QString& id) const;

    // A detector identified, for "Detectors seen".
    void seen(const QString& location, const DetectorIdentity& identity);
    void server(const QString& address, const FailureCause& failure);

private:
    void write(const QString& id);

    QString m_dataDirectory;
    QString m_program;
    Clock m_clock;
    mutable std::mutex m_mutex;
    QHash<QString, UpdateAttempt> m_open;
};

} // namespace fwup
