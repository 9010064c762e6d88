// The firmware the stand-in offers: an index file naming, per detector, the newest versions and
// the container file, and the answers built from it.
#pragma once

#include "server_faults.h"

#include <QByteArray>
#include <QString>

#include <map>
#include <memory>
#include <string>
#include <vector>

class FirmwareIndex
{
public:
    static constexpr int kSegmentSize = 740000;

    // Index: {"<detector name>": {"detver": "2.2.0", "podver": "0.0.0", "file": "pro.qxb",
    //                              "update": true}, ...}; files are relative to the index.
    bool load(const QString& indexPath, QString& error);

    std::shared_ptr<const std::string> updateAnswer(const std::string& callback,
                                                    const std::string& detectorName,
                                                    const std::string& detectorVersion,
                                                    const std::string& podVersion,
                                                    const std::vector<Fault>& faults) const;
    std::shared_ptr<const std::string>
    segmentAnswer(const std::string& callback, const std::string& detectorName,
                  const std::string& detectorVersion, const std::string& podVersion,
                  const std::string& segmentNumber, const std::vector<Fault>& faults) const;

private:
    struct Firmware
    {
        QString detectorVersion;
        QString podVersion;
        bool update = true;
        int size = 0;
        std::vector<QByteArray> segments; // Base64
        // Fault-free "x(...)" answers, built once so that plain downloads cost no JSON work.
        std::vector<std::shared_ptr<const std::string>> plainAnswers;
    };

    std::map<std::string, Firmware> m_firmware;
};
