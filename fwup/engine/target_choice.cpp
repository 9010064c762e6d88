/*
 * Decides from versions and rules alone whether a detector gets a firmware version. decide_image
 * first picks the image for the detector, then hands that image's version to decide_target, so
 * both ways in share the same refusals. INSTALL is the default verdict, which the code replaces
 * only when it finds a reason.
 */
#include "fwup/engine/target_choice.h"

#include "fwup/core/firmware_choice.h"

#include <QFileInfo>

namespace fwup {

TargetDecision decide_target(const Version& running, const Version& target,
                             const TargetRules& rules, const QString& where)
{
    TargetDecision decision;
    // Without this check a 0.0.0 target would count as the version already running.
    if (running.isNull())
        return decision;
    if (target < running) {
        if (rules.allowOlder)
            return decision;
        decision.verdict = TargetDecision::REFUSED;
        decision.refusal = FailureCause::make(
            FailureCause::WRONG_VERSION,
            QStringLiteral("the detector runs %1, newer than %2%3; give --allow-older to install "
                           "an older version")
                .arg(running.toString(), target.toString(), where));
        decision.refusal.detail = running.toString();
        return decision;
    }
    // Running 2.1.12 with target 2.1.12: not named gives UP_TO_DATE even with allowReinstall;
    // named gives REFUSED, or INSTALL with allowReinstall.
    if (target == running) {
        if (!rules.named) {
            decision.verdict = TargetDecision::UP_TO_DATE;
        } else if (!rules.allowReinstall) {
            decision.verdict = TargetDecision::REFUSED;
            decision.refusal = FailureCause::make(
                FailureCause::WRONG_VERSION,
                QStringLiteral("the detector already runs %1; give --allow-reinstall to install "
                               "it again")
                    .arg(running.toString()));
            decision.refusal.detail = running.toString();
        }
    }
    return decision;
}

ImageDecision decide_image(const QList<FirmwareInfo>& images, const DetectorIdentity& identity,
                           std::optional<quint64> block, const TargetRules& rules,
                           const QString& file)
{
    ImageDecision chosen;
    chosen.index = choose_image(images, identity, block);
    if (chosen.index < 0) {
        chosen.decision.verdict = TargetDecision::REFUSED;
        FailureCause& cause = chosen.decision.refusal;
        const QString what = QStringLiteral("%1 hardware version %2 in %3")
                                 .arg(detector_display_name(identity.detectorType))
                                 .arg(identity.hardwareVersion)
                                 .arg(QFileInfo(file).fileName());
        cause = FailureCause::make(
            FailureCause::FILE,
            block ? QStringLiteral("block %1 holds no image for this detector's model and hardware "
                                   "version (%2)")
                        .arg(*block)
                        .arg(what)
                  : QStringLiteral("no image for this detector's model and hardware version (%1)")
                        .arg(what));
        cause.path = QFileInfo(file).absoluteFilePath();
        return chosen;
    }
    // The index stays set even when decide_target refuses, so the caller can still record which
    // image and version were meant.
    const FirmwareInfo& image = images[chosen.index];
    // Only an image that has a block index gets the block named in the refusal.
    const std::optional<quint64> in = qxb_block_index(image);
    chosen.decision = decide_target(identity.detectorSoftwareVersion, image.detectorVersion, rules,
                                    in ? QStringLiteral(" in block %1").arg(*in) : QString());
    return chosen;
}

} // namespace fwup
