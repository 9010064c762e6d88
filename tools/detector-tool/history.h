// What detector-tool adds to the update history it shares with the window
// (fwup/history) for "detector-tool report": the detectors it identified,
// its install attempts with their steps and causes, the update server's last
// answer, and its last log lines (debug lines included).
#pragma once

#include "fwup/history/history_file.h"

#include <QString>

namespace detector_tool {

// Captures every message of this run (debug included) for the history; what
// reaches the terminal stays as before (warnings, everything with verbose).
void capture_messages(bool verbose);

// This run's history: started by the commands that have a data folder; each
// change is written through, and CommandOutput::finish() closes the open attempt
// with the outcome and adds the run's log lines.
void begin_history(const QString& dataDirectory);
// The recorder of this run's attempts (a fleet opens one per unit); null
// before begin_history().
fwup::AttemptRecorder* history_recorder();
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
