// What detector-tool keeps for "detector-tool report" across its runs: the
// detectors it identified, its last install attempts with their steps and
// causes, the update server's last answer, and its last log lines (debug
// lines included). One small JSON file in the data folder,
// "detector-tool-history.json", readable by the owner only. Only values go
// in, never the device-family tables, so it holds no secret.
#pragma once

#include "fwup/core/support_report.h"

#include <QString>

namespace detector_tool {

struct History
{
    QList<fwup::SeenDetector> detectors;
    QList<fwup::UpdateAttempt> attempts; // oldest first
    QString server;                      // the address last asked
    QString serverAnswered;              // "yes", "no"; empty: never asked
    fwup::FailureCause serverFailure;
    QStringList logLines; // oldest first

    static constexpr int kKeptAttempts = 10;
    static constexpr int kKeptDetectors = 10;

    static QString fileName() { return QStringLiteral("detector-tool-history.json"); }
    // Empty when the file is missing or unreadable.
    static History load(const QString& dataDirectory);
    // The file keeps its previous content when it cannot be written whole (*reason why).
    bool save(const QString& dataDirectory, QString* reason = nullptr) const;
};

// Captures every message of this run (debug included) for the history; what
// reaches the terminal stays as before (warnings, everything with verbose).
void capture_messages(bool verbose);

// This run's history: started by the commands that have a data folder, and
// saved by Report::finish() (the open attempt closed with the outcome).
void begin_history(const QString& dataDirectory);
void note_detector(const QString& location, const fwup::DetectorIdentity& identity);
void note_server(const QString& server, const fwup::FailureCause& failure);
// Opens an install attempt; the steps follow with note_step(), the detector
// and the version once they are known.
void begin_attempt();
void note_step(const QString& name);
void note_attempt_detector(const QString& location, const fwup::DetectorIdentity& identity);
void note_attempt_firmware(const QString& version);
// Closes the open attempt (if any) and writes the file; ok or the cause.
void end_history(bool ok, const QString& reason, const fwup::FailureCause& cause);

} // namespace detector_tool
