// Asks the maker's update server which firmware is the newest for one detector model.
#pragma once

#include "fwup/core/interfaces.h"

#include <QUrl>

#include <memory>

class QNetworkAccessManager;
class QNetworkReply;

namespace fwup {

class ZorbUpdateServerFirmwareLocator : public RemoteFirmwareLocator
{
    Q_OBJECT
public:
    ZorbUpdateServerFirmwareLocator(DetectorType detectorType, const QString& detectorName,
                                    const QUrl& serverUrl);
    ~ZorbUpdateServerFirmwareLocator() override;

    bool startSearchForLatestVersion(const DetectorIdentity& identity) override;
    std::unique_ptr<FirmwareDownloader> latestVersionDownloader() override;

    // Whether the last answer was received and understood (with or without an update);
    // lets a caller tell "no update" from "the query failed".
    bool lastAnswerValid() const { return m_answerValid; }

    QUrl serverUrl() const { return m_serverUrl; }

    // How long a request may go without receiving a byte (kUpdateServerTransferTimeoutMs);
    // handed on to the downloaders made afterwards. Tests shorten it.
    void setTransferTimeout(int milliseconds) { m_transferTimeoutMs = milliseconds; }

    // Whole-request deadlines (kUpdateQueryDeadlineMs for "/update", kSegmentDeadlineMs for
    // each segment of the downloaders made afterwards). Tests shorten them.
    void setRequestDeadlines(int queryMs, int segmentMs)
    {
        m_queryDeadlineMs = queryMs;
        m_segmentDeadlineMs = segmentMs;
    }

    FailureCause lastSearchFailure() const override { return m_lastFailure; }

public slots:
    void onRequestFinished(QNetworkReply* reply);

private:
    QNetworkAccessManager& network();
    void resetAnswer();
    void failSearch(FailureCause::Kind kind, const QString& detail);

    DetectorType m_detectorType;
    QString m_detectorName;
    QUrl m_serverUrl;
    std::unique_ptr<QNetworkAccessManager> m_network;
    bool m_updateAvailable = false;
    qint64 m_applicationSize = 0;
    qint64 m_totalSegments = 0;
    Version m_detectorVersion;
    Version m_podVersion;
    bool m_answerValid = false;
    int m_transferTimeoutMs;
    int m_queryDeadlineMs;
    int m_segmentDeadlineMs;
    FailureCause m_lastFailure;
};

} // namespace fwup
