// Which image of a container an entry names, and which image suits a
// detector: one answer for the update flow and the tools.
#pragma once

#include "fwup/core/types.h"

#include <QList>
#include <QString>

#include <optional>

namespace fwup {

// "QXBv3::N": the image lies in block N of a QXB container.
QString qxb_internal_path(quint64 blockIndex);

// What an internal path selects. It is valid when it is "QXBv3::" (any case)
// followed by decimal digits; no digits select block 0. A number beyond 64
// bits selects no block: `index` is then empty and `digits` tells it.
struct QxbBlockSelection
{
    bool valid = false;
    std::optional<quint64> index;
    QString digits;
};
QxbBlockSelection parse_qxb_internal_path(const QString& internalPath);

// The block index of an entry's image; empty when its internal path selects
// no block.
std::optional<quint64> qxb_block_index(const FirmwareInfo& firmware);

// Whether an image is for the detector: the same model and hardware version.
bool image_suits(const FirmwareInfo& image, const DetectorIdentity& identity);

// The image to install on a detector among those a container or the catalog
// holds: the one in `block` when given, else the newest that suits it; -1
// when none suits.
int choose_image(const QList<FirmwareInfo>& images, const DetectorIdentity& identity,
                 std::optional<quint64> block = std::nullopt);

} // namespace fwup
