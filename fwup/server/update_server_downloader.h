// Fetches one firmware container from the update server, segment by segment.
#pragma once

#include "fwup/core/interfaces.h"

#include <QUrl>

#include <memory>

namespace fwup {

class ZorbUpdateServerDownloader : public FirmwareDownloader
{
    Q_OBJECT
public:
    // Firmware bytes the server puts in one segment (the last one may be shorter).
    static constexpr int kSegmentSize = 740000;

    ZorbUpdateServerDownloader(const Version& detectorVersion, const Version& podVersion,
                               const QUrl& serverUrl, const QString& detectorName,
                               int totalSegments, int applicationSize, QObject* parent);
    ~ZorbUpdateServerDownloader() override;

    Version detectorVersion() const override;
    Version podVersion() const override;
    int downloadSize() const override;

    // How long a segment request may go without receiving a byte before the download fails
    // (kUpdateServerTransferTimeoutMs); set before the start. Tests shorten it.
    void setTransferTimeout(int milliseconds);
    // How long one segment request may take in all (kSegmentDeadlineMs); set before the start.
    void setSegmentDeadline(int milliseconds);

    FailureCause failureCause() const override;

protected:
    void startDownloadImpl() override;

private:
    class Impl;
    std::unique_ptr<Impl> d;
};

} // namespace fwup
