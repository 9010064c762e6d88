// The output of one command: human-readable lines on stdout, or with --json
// one result object at the end; failures always as one line on stderr.
#pragma once

#include "command_line.h"

#include "fwup/core/failure_cause.h"
#include "fwup/core/types.h"

#include <QJsonObject>
#include <QString>
#include <QTextStream>

namespace detector_tool {

class CommandOutput
{
public:
    explicit CommandOutput(const CommandLine& commandLine);

    // Human-readable output: stdout, or nowhere under --json.
    QTextStream& text() { return json_ ? discarded_ : out_; }
    // Progress: off under --quiet and --json.
    bool showProgress() const { return !json_ && !quiet_; }

    // The result object's command-specific members.
    QJsonObject& result() { return result_; }

    // A failure that does not end the command: one line on stderr.
    void error(const QString& message);
    // The command failed for cause: its sentence as the last line on stderr
    // ("detector-tool install: the detector stopped answering at offset …"),
    // "status" "failed" with "error" {"kind", "message", and the kind's fields}.
    // Prints the result and returns kExitFailed.
    int fail(const fwup::FailureCause& cause);
    int fail(fwup::FailureCause::Kind kind, const QString& message = QString());
    // The cause given to fail(), unset before.
    const fwup::FailureCause& failure() const { return failure_; }
    // Ends the command with status: "ok" for kExitOk, else "failed" (the
    // message was given with fail() or is in the result). Prints the result
    // under --json and returns status.
    int finish(int status);

private:
    QString name_;
    bool json_;
    bool quiet_;
    QTextStream out_;
    QString discardedText_;
    QTextStream discarded_;
    QJsonObject result_;
    fwup::FailureCause failure_;
};

// The "error" member for a cause: toJson(), with "kind" null for a failure
// whose kind nobody knows.
QJsonObject error_object(const fwup::FailureCause& cause);

// A file the command writes could not be written: "cannot write FILE: reason".
fwup::FailureCause write_failure(const QString& file, const QString& reason);

// Members of the result objects (see the README).
QJsonObject detector_object(const QString& location, const fwup::DetectorIdentity& identity);
QJsonObject failed_detector_object(const QString& location, const fwup::FailureCause& cause);

// A byte count as the tools write it: "438,944".
QString byte_count(qint64 bytes);

// Progress written to a pipe or a file: a line at 0, 25, 50, 75 and 100 % at
// most, so a log of an install stays a few lines long.
class ProgressSteps
{
public:
    // The step to print for percent, or -1 when its step is already printed.
    int next(int percent);

private:
    int printed_ = -1;
};

} // namespace detector_tool
