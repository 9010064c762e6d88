// What the support report tells about the window's runs: the detectors
// identified, the update attempts with the start and duration of each step,
// and whether the update server answered. It follows the state machine's
// signals only, so the machine needs no knowledge of it. Given a data folder,
// it writes each attempt through to the history detector-tool shares
// (fwup/history) and reads the attempts and detectors back from there, so
// both programs' runs are in either report.
#pragma once

#include "fwup/core/support_report.h"
#include "fwup/history/history_file.h"
#include "fwup/update/firmware_update_state_machine.h"

#include <QList>
#include <QObject>

#include <functional>
#include <memory>

namespace fwup {

class UpdateHistory : public QObject
{
    Q_OBJECT
public:
    using Clock = std::function<QDateTime()>;

    explicit UpdateHistory(FirmwareUpdateStateMachine& stateMachine, QObject* parent = nullptr);

    // Tests give their own clock.
    void setClock(Clock clock);
    // The data folder of the shared history; empty: this run's only.
    void setStorage(const QString& dataDirectory);

    QList<SeenDetector> detectors() const;
    // Oldest first, at most kKeptAttempts.
    QList<UpdateAttempt> attempts() const;
    // "yes", "no" or "not asked".
    QString serverAnswered() const { return m_serverAnswered; }
    const FailureCause& serverFailure() const { return m_serverFailure; }

    static constexpr int kKeptAttempts = 10;

private:
    void onStateEntered(uint state, const QString& reason);
    UpdateAttempt& currentAttempt();

    FirmwareUpdateStateMachine& m_stateMachine;
    Clock m_clock = [] { return QDateTime::currentDateTime(); };
    QList<SeenDetector> m_detectors;
    QList<UpdateAttempt> m_attempts;
    bool m_attemptOpen = false;
    std::unique_ptr<AttemptRecorder> m_recorder;
    QString m_recordedId; // the open attempt in the shared history
    QString m_serverAnswered = QStringLiteral("not asked");
    FailureCause m_serverFailure;
    FirmwareUpdateStateMachine::State m_previous = FirmwareUpdateStateMachine::IDLE;
};

} // namespace fwup
