// Which image of a container an entry names, and which image suits a
// detector: one answer for the update flow and the tools.
#pragma once

#include "fwup/core/failure_cause.h"
#include "fwup/core/registries.h"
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

// What extracting an image with the registered extractors gave.
struct Extraction
{
    // The extractor that wrote the image; null when none did.
    std::shared_ptr<FirmwareImageExtractor> extractor;
    // Length and SHA-256 of the image written.
    ImageDigest image;
    // Why none did: of the extractors that declined, one that could not write
    // the image whole, else the first that says why; unset when none said.
    FailureCause cause;
};

// Asks the extractors in order until one writes the image of `firmware` to
// `outputPath`; an extractor declines firmware of another model.
Extraction extract_image(const Registry<FirmwareImageExtractor>& extractors,
                         const FirmwareInfo& firmware, const QString& outputPath);

} // namespace fwup
