/*
 * Builds and reads the internal paths that name a container block, and picks one image from a list
 * for a detector. The choice reads each image's path with the same parser, so letter case and
 * leading zeros make no difference: "qxbv3::007" selects block 7. No function keeps state between
 * calls.
 */
#include "fwup/core/firmware_choice.h"

namespace fwup {

namespace {

const QString kQxbPrefix = QStringLiteral("QXBv3::");

} // namespace

QString qxb_internal_path(quint64 blockIndex)
{
    return kQxbPrefix + QString::number(blockIndex);
}

QxbBlockSelection parse_qxb_internal_path(const QString& internalPath)
{
    QxbBlockSelection selection;
    if (!internalPath.startsWith(kQxbPrefix, Qt::CaseInsensitive))
        return selection;
    selection.digits = internalPath.mid(kQxbPrefix.size());
    for (const QChar c : selection.digits)
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return QxbBlockSelection();
    selection.valid = true;
    // Qt's number conversion fails on an empty string, so block 0 is set by hand.
    if (selection.digits.isEmpty()) {
        selection.index = 0;
        return selection;
    }
    bool converted = false;
    const qulonglong index = selection.digits.toULongLong(&converted, 10);
    // For 18446744073709551616, one past the 64-bit maximum, the conversion fails: the selection
    // stays valid with its digits but has no index.
    if (converted)
        selection.index = index;
    return selection;
}

std::optional<quint64> qxb_block_index(const FirmwareInfo& firmware)
{
    return parse_qxb_internal_path(firmware.internalPath).index;
}

bool image_suits(const FirmwareInfo& image, const DetectorIdentity& identity)
{
    return image.detectorType == identity.detectorType &&
           image.hardwareVersion == identity.hardwareVersion;
}

int choose_image(const QList<FirmwareInfo>& images, const DetectorIdentity& identity,
                 std::optional<quint64> block)
{
    int chosen = -1;
    for (int i = 0; i < images.size(); ++i) {
        const FirmwareInfo& image = images[i];
        if (!image_suits(image, identity))
            continue;
        if (block) {
            // An image without a block index never matches, as `block` holds a value here.
            if (qxb_block_index(image) == block)
                chosen = i;
        } else if (chosen < 0 || images[chosen].detectorVersion < image.detectorVersion) {
            // The comparison is strict, so of two images with equal versions the earlier one stays
            // chosen.
            chosen = i;
        }
    }
    return chosen;
}

} // namespace fwup
