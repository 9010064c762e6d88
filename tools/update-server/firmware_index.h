// The firmware the stand-in offers: the release's answers (release_answers.h), changed by the
// fault modes a test asked for.
#pragma once

#include "release_answers.h"
#include "server_faults.h"

#include <QString>

#include <memory>
#include <string>
#include <vector>

class FirmwareIndex
{
public:
    bool load(const QString& indexPath, QString& error) { return m_answers.load(indexPath, error); }

    std::shared_ptr<const std::string> updateAnswer(const ServerQuery& query,
                                                    const std::vector<Fault>& faults) const;
    std::shared_ptr<const std::string> segmentAnswer(const ServerQuery& query,
                                                     const std::vector<Fault>& faults) const;

private:
    ReleaseAnswers m_answers;
};
