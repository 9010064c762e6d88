// Whether a detector gets a firmware version: one answer for every path that
// installs (one detector or many, a container or the update server), so a
// refusal reads and ends the same wherever it happens.
#pragma once

#include "fwup/core/failure_cause.h"
#include "fwup/core/types.h"

#include <QList>
#include <QString>

#include <optional>

namespace fwup {

struct TargetRules
{
    bool allowOlder = false;     // an older version than the detector runs
    bool allowReinstall = false; // the version it runs
    // The version was asked for by name (a container, a version given): the
    // one the detector runs is refused unless reinstalling is allowed. Else
    // (the newest known) it means the detector is up to date.
    bool named = true;
};

struct TargetDecision
{
    enum Verdict
    {
        INSTALL,
        UP_TO_DATE,
        REFUSED,
    };
    Verdict verdict = INSTALL;
    FailureCause refusal; // REFUSED: why ("wrong-version" or "file")
};

// running: the detector's version (0.0.0 when it cannot tell, as in its
// bootloader: then anything is installed). where: " in block 2" or empty,
// after the target in the refusal.
TargetDecision decide_target(const Version& running, const Version& target,
                             const TargetRules& rules, const QString& where = QString());

// The image of a container to install on a detector: the one in `block` when
// given, else the newest for its model and hardware version; index -1 with
// a "file" refusal when there is none. file names the container in the refusal.
struct ImageDecision
{
    int index = -1;
    TargetDecision decision;
};
ImageDecision decide_image(const QList<FirmwareInfo>& images, const DetectorIdentity& identity,
                           std::optional<quint64> block, const TargetRules& rules,
                           const QString& file);

} // namespace fwup
