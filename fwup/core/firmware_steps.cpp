/*
 * Runs a firmware file through the registered parsers, the catalog and the extractors, and turns
 * failures into a FailureCause. Parsing gathers the images of every parser, while extraction stops
 * at the first extractor that succeeds. Parsers return only lists, so the reason for an empty
 * result is worked out afterwards; extractors are asked for theirs. After an extraction the
 * extractor pointer tells success, since the cause can be unset on failure too.
 */
#include "fwup/core/firmware_steps.h"

#include "fwup/core/firmware_file.h"

#include <QFile>
#include <QFileInfo>

namespace fwup {

namespace {

ParsedFirmware refused(const QString& path, const QString& message, const QString& detail)
{
    ParsedFirmware parsed;
    parsed.cause = FailureCause::make(FailureCause::FILE, message);
    // The message keeps the path as given, while this field still names the file from another
    // working directory.
    parsed.cause.path = QFileInfo(path).absoluteFilePath();
    parsed.cause.detail = detail;
    return parsed;
}

} // namespace

ParsedFirmware parse_firmware_file(const Registry<FirmwareFileParser>& parsers, const QString& path)
{
    // What is there but is no regular file never reaches a parser: opening
    // a FIFO would wait for a writer. A missing file is only named below.
    const QString refusal = firmware_file_refusal(path);
    if (!refusal.isEmpty() && QFileInfo::exists(path))
        return refused(path, refusal, QString());

    ParsedFirmware parsed;
    for (const auto& parser : parsers)
        parsed.images += parser->parseFile(path);
    // One image from any parser is enough; parsers that found nothing leave no trace in the
    // result.
    if (!parsed.images.isEmpty())
        return parsed;
    // Opened as the parsers open it, for why they found nothing.
    QFile readable;
    const QString unreadable = open_firmware_file(path, readable);
    if (!unreadable.isEmpty())
        return refused(path, unreadable, QString());
    const QString none =
        QStringLiteral("not a firmware container with an image for a Zenthra detector");
    return refused(path, QStringLiteral("%1: %2").arg(path, none), none);
}

FailureCause file_in_catalog(FirmwareCatalog& catalog, const QList<FirmwareInfo>& images)
{
    FailureCause cause;
    for (const FirmwareInfo& image : images) {
        // The catalog call stands first so that it runs for every image. With the operands
        // swapped, images after a failure would not be filed. If B and C of A, B, C fail, the
        // cause names B.
        if (catalog.addOrUpdateFirmware(image) || cause.isSet())
            continue;
        // The catalog copies the file and rewrites its list; either may fail.
        cause = FailureCause::make(
            FailureCause::FILE,
            QStringLiteral("the firmware in %1 could not be added to the catalog")
                .arg(image.filePath));
        cause.path = image.filePath;
        cause.detail = QStringLiteral("it could not be added to the catalog");
        cause.writing = true;
    }
    return cause;
}

ParsedFirmware add_to_catalog(const Registry<FirmwareFileParser>& parsers, FirmwareCatalog& catalog,
                              const QString& path)
{
    ParsedFirmware parsed = parse_firmware_file(parsers, path);
    // When filing fails, the parsed images stay in the result beside the cause, so a set cause
    // does not mean an empty list.
    if (!parsed.cause.isSet())
        parsed.cause = file_in_catalog(catalog, parsed.images);
    return parsed;
}

Extraction extract_image(const Registry<FirmwareImageExtractor>& extractors,
                         const FirmwareInfo& firmware, const QString& outputPath)
{
    Extraction extraction;
    for (const auto& extractor : extractors) {
        if (extractor->extractFirmware(firmware, outputPath)) {
            extraction.extractor = extractor;
            extraction.image = extractor->lastImage();
            extraction.cause = FailureCause();
            return extraction;
        }
        const FailureCause said = extractor->lastFailure();
        // The first reason stays unless a later one is about writing. If the first extractor
        // declines the model and the second fails to write, the second's reason is kept, and a
        // third cannot replace it.
        if (!extraction.cause.isSet() || (said.writing && !extraction.cause.writing))
            extraction.cause = said;
    }
    return extraction;
}

} // namespace fwup
