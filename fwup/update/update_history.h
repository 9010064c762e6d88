// What the support report tells about this run of the window: the detectors
// identified, the update attempts with the start and duration of each step,
// and whether the update server answered. It follows the state machine's
// signals only, so the machine needs no knowledge of it.
#pragma once

#include "fwup/core/support_report.h"
#include "fwup/update/firmware_update_state_machine.h"

#include <QList>
#include <QObject>

#include <functional>

namespace fwup {

class UpdateHistory : public QObject
{
    Q_OBJECT
public:
    using Clock = std::function<QDateTime()>;

    explicit UpdateHistory(FirmwareUpdateStateMachine& stateMachine, QObject* parent = nullptr);

    // Tests give their own clock.
    void setClock(Clock clock) { m_clock = std::move(clock); }

    const QList<SeenDetector>& detectors() const { return m_detectors; }
    // Oldest first, at most kKeptAttempts.
    const QList<UpdateAttempt>& attempts() const { return m_attempts; }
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
    QString m_serverAnswered = QStringLiteral("not asked");
    FailureCause m_serverFailure;
    FirmwareUpdateStateMachine::State m_previous = FirmwareUpdateStateMachine::IDLE;
};

} // namespace fwup
