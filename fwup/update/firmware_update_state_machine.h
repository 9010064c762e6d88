// Drives one firmware update from finding the detector to installing the
// image, through the components found in the registries.
#pragma once

#include "fwup/core/detector_lookup.h"
#include "fwup/core/interfaces.h"
#include "fwup/core/types.h"

#include <QList>
#include <QMetaType>
#include <QObject>
#include <QString>
#include <QTemporaryFile>

#include <memory>

namespace fwup {

class FirmwareUpdateStateMachine : public QObject
{
    Q_OBJECT
public:
    enum State : uint
    {
        IDLE = 0,
        SEARCHING_FOR_DETECTOR = 1,
        MULTIPLE_DETECTORS_FOUND = 2,
        SEARCHING_FOR_UPDATES = 3,
        NO_UPDATES_AVAILABLE = 4,
        AWAIT_FIRMWARE_SELECTION = 5,
        DOWNLOADING_FIRMWARE = 6,
        EXTRACTING_FIRMWARE = 7,
        INSTALLING_FIRMWARE = 8,
        SUCCEEDED = 9,
        FAILED = 10,
        // A search is waiting for detectors to be identified; the window shows
        // the search page meanwhile.
        IDENTIFYING_DETECTOR = 11,
    };
    Q_ENUM(State)

    // One offered firmware, as the user interface sees it.
    struct AvailableFirmware
    {
        Version detectorVersion;
        Version podVersion;
        bool requiresDownload = false;
        int downloadSize = -1;

        friend bool operator==(const AvailableFirmware& a, const AvailableFirmware& b)
        {
            return a.detectorVersion == b.detectorVersion && a.podVersion == b.podVersion &&
                   a.requiresDownload == b.requiresDownload && a.downloadSize == b.downloadSize;
        }
        friend bool operator!=(const AvailableFirmware& a, const AvailableFirmware& b)
        {
            return !(a == b);
        }
    };

    // "Searching For Detector"; "Invalid Firmware Update State" outside the table.
    static QString stateName(uint state);
    // "SEARCHING_FOR_DETECTOR"; "?INVALID_STATE?" outside the table.
    static QString stateCode(uint state);

    explicit FirmwareUpdateStateMachine(FirmwareCatalog& catalog, QObject* parent = nullptr);
    ~FirmwareUpdateStateMachine() override;

    FirmwareUpdateStateMachine(const FirmwareUpdateStateMachine&) = delete;
    FirmwareUpdateStateMachine& operator=(const FirmwareUpdateStateMachine&) = delete;

    State state() const { return m_state; }
    // The single detector found by the last search.
    const DetectorIdentity& detectorIdentity() const { return m_detectorIdentity; }
    QString detectorLocation() const { return m_detectorLocation; }
    const FirmwareInfo& selectedFirmware() const { return m_selectedFirmware; }

    // An identification of the search is under way (in IDENTIFYING_DETECTOR,
    // or while MULTIPLE_DETECTORS_FOUND looks at the detectors again).
    bool isIdentifying() const { return m_lookup != nullptr; }

    // True while the search finds a detector that is listed but cannot be
    // opened (and none that can); the search goes on by itself.
    bool isDetectorInaccessible() const { return m_detectorInaccessible; }
    // While the search finds a detector that answers but cannot be identified
    // (login refused, no answer) and none that can: why; unset otherwise.
    const FailureCause& detectorProblem() const { return m_detectorProblem; }
    QString detectorProblemLocation() const { return m_detectorProblemLocation; }

    // In FAILED: why, when the failing component or step knows; the reason
    // text of stateEntered stays the headline.
    const FailureCause& failureCause() const { return m_failureCause; }
    // After the search for updates: whether an update server was asked and
    // answered; when not, why (unset when no server search was started).
    bool updateServerAnswered() const { return m_updateServerAnswered; }
    const FailureCause& updateSearchFailure() const { return m_updateSearchFailure; }

    QList<AvailableFirmware> getFirmwareList() const;
    AvailableFirmware getLatestFirmwareVersion() const;

    bool selectFirmwareToUpgrade(const Version& detectorVersion, const Version& podVersion);
    bool selectLatestFirmwareToUpgrade();

public slots:
    void initiateUpdateProcess();
    void poll();
    void abortUpdateProcess();

signals:
    void stateEntered(uint state, const QString& message);
    void stateChanged(fwup::FirmwareUpdateStateMachine::State state);
    void stateStepOk(uint state);
    void stateStepError(uint state);
    void downloadProgress(int percent);
    void installProgress(bool determinate, int percent);
    void detectorInaccessibleChanged(bool inaccessible);
    void detectorProblemChanged();

private slots:
    void onLookupFinished();
    void onSearchForUpdatesFinished();
    void onDownloaderProgressed(int percent);
    void onDownloaderFinished(bool success);
    void onUpdaterProgressed(bool determinate, int percent);
    void onUpdaterFinished(bool success);

private:
    struct KnownFirmware
    {
        FirmwareInfo info;
        std::shared_ptr<FirmwareDownloader> downloader;
    };

    void enterNewState(State newState, bool ok, const QString& reason = QString());
    // Enters FAILED with reason as the headline and cause attached, after
    // one warning with the whole context.
    void fail(const QString& reason, const FailureCause& cause = {});
    void setDetectorProblem(const QString& location, const FailureCause& cause);
    void searchForSingleDetector();
    // What the search's identifications found: one detector, several, none.
    void takeSearchResult(const DetectorLookup& lookup);
    // Ends the search's identifications under way, if any.
    void cancelLookup();
    void setDetectorInaccessible(bool inaccessible);
    void searchForUpdates();
    void checkKnownFirmwareListAndAdvanceState();
    void startFirmwareDownload(const std::shared_ptr<FirmwareDownloader>& downloader);
    void extractSelectedFirmware();
    void extractCataloguedFirmware();
    void startFirmwareInstallation();
    void selectEntry(const KnownFirmware& entry);
    // Index of the greatest known entry (first of equal maxima), -1 when none.
    int latestKnownIndex() const;
    // Keeps a component alive until control is back in the event loop, so a
    // component that the registries no longer hold is not deleted while it emits.
    void releaseLater(std::shared_ptr<QObject> component);

    State m_state = IDLE;
    bool m_detectorInaccessible = false;
    // Detectors that stay plugged in are identified once per search.
    RememberedIdentities m_rememberedIdentities;
    // The search's identifications under way, and the last ones that ended
    // (kept until the event loop is back, as they end by emitting).
    std::unique_ptr<DetectorLookup> m_lookup;
    std::unique_ptr<DetectorLookup> m_endedLookup;
    FailureCause m_detectorProblem;
    QString m_detectorProblemLocation;
    FailureCause m_failureCause;
    bool m_updateServerAnswered = false;
    FailureCause m_updateSearchFailure;
    DetectorIdentity m_detectorIdentity;
    QString m_detectorLocation;
    QList<KnownFirmware> m_knownFirmware;
    FirmwareInfo m_selectedFirmware;
    std::shared_ptr<FirmwareDownloader> m_selectedDownloader;
    FirmwareCatalog& m_catalog;
    QTemporaryFile m_downloadFile;
    QTemporaryFile m_extractionFile;
    std::shared_ptr<RemoteFirmwareLocator> m_activeRemoteLocator;
    std::shared_ptr<DetectorUpdater> m_activeUpdater;
};

} // namespace fwup

Q_DECLARE_METATYPE(fwup::FirmwareUpdateStateMachine::AvailableFirmware)
