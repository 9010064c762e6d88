// What an owner hands a support person: one UTF-8 text of what the program
// is, which detectors it saw, its last update attempts with their causes, the
// update server and the catalog, and the last log lines. Built from values
// only (never from the device-family tables), so it cannot hold a secret the
// caller did not put in.
#pragma once

#include "fwup/core/failure_cause.h"
#include "fwup/core/types.h"

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

namespace fwup {

// One update attempt: from choosing the firmware to its outcome.
struct UpdateAttempt
{
    struct Step
    {
        QString name; // "DOWNLOADING_FIRMWARE", "install", …
        QDateTime start;
        qint64 durationMs = -1; // -1 while the step runs
    };

    QString id;      // names the attempt while it is rewritten in a shared history
    QString program; // the program that made it: "update-utility", "detector-tool"
    QDateTime start;
    QString detectorLocation;
    DetectorIdentity detector;
    QString firmwareVersion; // the version being installed
    QList<Step> steps;
    QString outcome; // "succeeded", "failed", "running", "aborted", "up-to-date"
    QString reason;  // the failure's headline
    FailureCause cause;

    // Closes the running step (if any) at `at` and opens `name`.
    void beginStep(const QString& name, const QDateTime& at);
    void endStep(const QDateTime& at);

    QJsonObject toJson() const;
    static UpdateAttempt fromJson(const QJsonObject& object);
};

struct SeenDetector
{
    QString location;
    DetectorIdentity identity;
};

struct SupportReport
{
    QString program;       // "update-utility 2.0.1"
    QString hidapiVersion; // "0.13.1"
    QList<SeenDetector> detectors;
    QList<UpdateAttempt> attempts; // oldest first
    QString updateServer;          // the setting, as the user gave it
    QString serverAnswered;        // "yes", "no", "not asked"
    FailureCause serverFailure;
    QList<FirmwareInfo> catalog;
    QStringList logLines; // oldest first; the report keeps the last kLogLines

    static constexpr int kLogLines = 300;

    // The text; OS and Qt versions and the time of writing come from the running system.
    QString toText(const QDateTime& written = QDateTime::currentDateTime()) const;
};

// Writes text as UTF-8 to path, readable by the owner only; false with
// *error set when it cannot.
bool write_support_report(const QString& path, const QString& text, QString* error = nullptr);

} // namespace fwup
