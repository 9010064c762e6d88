// What the update flow and the tools do with a firmware file, each step one
// function with its cause: list the images the registered parsers find in
// it, file them in the catalog, extract one image for the updater.
#pragma once

#include "fwup/core/failure_cause.h"
#include "fwup/core/registries.h"
#include "fwup/core/types.h"

#include <QList>
#include <QString>

#include <memory>

namespace fwup {

// What the parsers found in a firmware file.
struct ParsedFirmware
{
    QList<FirmwareInfo> images; // every parser's, in registration order
    // Why there are none: a `file` cause naming the file; unset otherwise.
    FailureCause cause;
};

// Asks every parser for the images in `path`; what is there but is no
// regular file (a FIFO, a folder, a device) is refused without asking them.
// None found: why, as one line that starts with the path ("x.qxb: no such
// file", "…: cannot be read (…)", "…: not a firmware container …").
ParsedFirmware parse_firmware_file(const Registry<FirmwareFileParser>& parsers,
                                   const QString& path);

// Files every image in the catalog, also after one that fails; unset when
// all are filed, else a `file` cause (writing) for the first that is not.
FailureCause file_in_catalog(FirmwareCatalog& catalog, const QList<FirmwareInfo>& images);

// Both steps: what `path` holds, filed; the cause of the step that failed.
ParsedFirmware add_to_catalog(const Registry<FirmwareFileParser>& parsers, FirmwareCatalog& catalog,
                              const QString& path);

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
