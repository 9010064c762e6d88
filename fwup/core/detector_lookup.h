// Finding connected detectors through locators and identifiers: every
// locator's locations, and every identifier tried on every location. The
// callers (the update flow's search, the updater's relocation, the tools)
// decide what the number of detectors found means. Both functions work on a
// snapshot of the registries they are given (a copy of a registry is cheap).
#pragma once

#include "fwup/core/registries.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <vector>

namespace fwup {

struct IdentifiedDetector
{
    QString location;
    DetectorIdentity identity;
};

// A detector that was there but that no identifier could identify, and why.
struct UnidentifiedDetector
{
    QString location;
    FailureCause cause;
};

// The location strings of every locator, in locator order.
QStringList connected_detector_locations(Registry<DetectorLocator> locators);
// The same, each with its USB serial number.
QList<ListedDetector> connected_detectors(Registry<DetectorLocator> locators);

// Each location in order, each identifier in order, each into a fresh
// identity; every success is one entry, so two identifiers accepting one
// location count twice. Stops after `limit` entries when limit > 0. When
// openFailures is given, it receives every refused open the identifiers report;
// when unidentified is given, every failure with a cause the identifiers report.
QList<IdentifiedDetector> identify_detectors(const QStringList& locations,
                                             Registry<DetectorIdentifier> identifiers,
                                             int limit = 0,
                                             QList<DeviceOpenFailure>* openFailures = nullptr,
                                             QList<UnidentifiedDetector>* unidentified = nullptr);

// Remembers the identities found at each listed detector for as long as the
// listing keeps showing it (the same location with the same USB serial
// number), so a detector that stays plugged in is identified once instead of
// on every search; identification takes seconds. A location where no
// identifier succeeded is not remembered: it is tried again next time.
class RememberedIdentities
{
public:
    // As identify_detectors over the listed locations, with remembered
    // identities taking the place of identifications. Forgets every detector
    // the listing no longer shows.
    QList<IdentifiedDetector> identify(const QList<ListedDetector>& listed,
                                       Registry<DetectorIdentifier> identifiers, int limit = 0,
                                       QList<DeviceOpenFailure>* openFailures = nullptr,
                                       QList<UnidentifiedDetector>* unidentified = nullptr);
    // Identify every detector again next time (a new search, an update).
    void forget() { m_remembered.clear(); }

    // The parts of identify(), for DetectorLookup: forgets what the listing
    // no longer shows; the identities remembered for a detector (null when
    // none); remembers what every identifier said of a detector.
    void keepListed(const QList<ListedDetector>& listed);
    const QList<DetectorIdentity>* find(const ListedDetector& detector) const;
    void remember(const ListedDetector& detector, const QList<DetectorIdentity>& identities);

private:
    struct Entry
    {
        ListedDetector detector;
        QList<DetectorIdentity> identities;
    };
    QList<Entry> m_remembered;
};

// The lookup of identify_detectors and RememberedIdentities::identify driven
// from the event loop, so that nothing blocks while detectors answer: every
// identifier is tried on every listed detector, one identifier after another
// on each detector, and the detectors side by side (each sees the frames it
// would see alone). The result is the one the blocking lookup gives: entries
// in listing order, then identifier order, cut at the limit. With a limit,
// at most that many detectors are being identified at a time, and the
// identifications still running when the result is known are cancelled.
//
// The owner destroys the lookup when it likes; that cancels what still runs
// (devices are closed, nothing more is sent) and no signal follows.
class DetectorLookup : public QObject
{
    Q_OBJECT
public:
    DetectorLookup(QList<ListedDetector> listed, Registry<DetectorIdentifier> identifiers,
                   int limit = 0, QObject* parent = nullptr);
    ~DetectorLookup() override;

    // Identities remembered there stand for identifications, and what every
    // identifier said of a detector is remembered there; it must outlive
    // the lookup. Set before start().
    void useRemembered(RememberedIdentities* remembered) { m_remembered = remembered; }

    // Starts the identifications and takes their first steps: true when the
    // result is known already (every identifier answered at once), and then
    // finished() is not emitted. Otherwise the lookup goes on from the event
    // loop and emits finished() once.
    bool start();
    // One step of every running identification (the event loop's timer calls
    // it; a caller may too); true once the result is known. Never blocks.
    bool poll();
    // Ends every identification still running; finished() is not emitted.
    void cancel();

    bool isFinished() const { return m_finished; }
    bool isRunning() const { return m_started && !m_finished; }
    // The result, once finished.
    const QList<IdentifiedDetector>& found() const { return m_found; }
    // Every refused open, and every failure with a cause, of the
    // identifications that ended.
    const QList<DeviceOpenFailure>& openFailures() const { return m_openFailures; }
    const QList<UnidentifiedDetector>& unidentified() const { return m_unidentified; }

signals:
    void finished();

protected:
    void timerEvent(QTimerEvent* event) override;

private:
    // One listed detector: its identifiers asked one after another.
    struct Lane
    {
        ListedDetector detector;
        bool remembered = false;
        std::unique_ptr<IdentificationJob> job; // the identifier asked now
        // What each identifier asked so far said, in identifier order.
        QList<std::optional<DetectorIdentity>> answers;
        QList<DeviceOpenFailure> openFailures;
        QList<UnidentifiedDetector> unidentified;
    };

    // Every identifier has answered for the lane.
    bool isComplete(const Lane& lane) const;
    // Starts identifiers on the lane until one runs or none is left.
    void startNext(Lane& lane);
    // Takes the ended job's answer.
    void collect(Lane& lane);
    void advance();
    // The result when it is known: true, with m_found filled.
    bool settle();
    void finish();
    void schedule();
    void stopTimer();

    QList<ListedDetector> m_listed;
    Registry<DetectorIdentifier> m_identifiers;
    int m_limit;
    RememberedIdentities* m_remembered = nullptr;
    std::vector<Lane> m_lanes;
    bool m_started = false;
    bool m_finished = false;
    bool m_settled = false;
    int m_timerId = 0;
    int m_timerInterval = -1;
    QList<IdentifiedDetector> m_found;
    QList<DeviceOpenFailure> m_openFailures;
    QList<UnidentifiedDetector> m_unidentified;
};

} // namespace fwup
