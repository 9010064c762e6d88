/*
 * Scans a container for blocks with one model's id, deciphers each block's metadata header and
 * turns it into firmware entries. The responder comes from the block registry, so the family's
 * block responders must be registered before the first parse. A file that cannot be used yields an
 * empty list, while an unreadable block costs only its own entries.
 */
#include "fwup/zenthra/zenthra_firmware_file_parser.h"

#include "fwup/core/firmware_choice.h"
#include "fwup/core/firmware_file.h"
#include "fwup/zenthra/block_responder.h"
#include "qorv/qxbv3/tarsel_control_box_block_reader.h"

#include <QDebug>
#include <QFileInfo>

namespace fwup {

using namespace qorv::qxbv3;

ZenthraFirmwareFileParser::ZenthraFirmwareFileParser(DetectorType type,
                                                     const std::array<uint8_t, 8>& blockId,
                                                     const std::array<uint8_t, 32>& secret)
    : detectorType_(type), blockId_(blockId), secret_(secret)
{}

ZenthraFirmwareFileParser::~ZenthraFirmwareFileParser()
{
    secret_.fill(0);
}

QList<FirmwareInfo> ZenthraFirmwareFileParser::parseFile(const QString& path)
{
    QList<FirmwareInfo> result;
    // Looked up before the file is touched: without a responder no block could be deciphered.
    std::shared_ptr<AuthResponseGenerator> responder = registered_responder(blockId_);
    if (!responder) {
        qCritical() << "Misconfiguration to handle zenthra firmware";
        return result;
    }

    // Opening a FIFO would block the program until something writes to it; the file read is
    // the file checked.
    auto opened = std::make_unique<QFile>();
    const bool exists = QFileInfo::exists(path);
    const QString refusal = exists ? open_firmware_file(path, *opened) : QString();
    if (!refusal.isEmpty()) {
        qDebug().noquote() << "Failed to load QXB for parsing:" << refusal;
        return result;
    }
    QxbFile file;
    try {
        file.loadFromFileSource(exists ? std::make_unique<QFileSource>(std::move(opened))
                                       : std::make_unique<QFileSource>(path));
    } catch (const std::exception& e) {
        qDebug() << "Failed to load QXB for parsing:" << e.what();
        return result;
    }

    for (size_t index = 0; index < file.blockCount(); ++index) {
        std::shared_ptr<QxbBlock> block = file.blockByIndex(index);
        // A missing block ends the scan, but the entries gathered so far are still returned.
        if (!block)
            break;
        if (block->header().blockId() != blockId_)
            continue;
        tarsel::v1::MbuMetadataHeader header;
        bool readable = false;
        // The try covers one block only, so an exception leaves readable false and the loop goes
        // on with the next block.
        try {
            TarselControlBoxBlockReader reader(block, responder, secret_);
            readable = reader.mbuMetadata(header);
        } catch (const std::exception& e) {
            qDebug() << "Deciphering block" << index << "failed:" << e.what();
        }
        if (!readable) {
            qInfo() << "Bad block: firmware metadata header could not be read. Skipping.";
            continue;
        }
        FirmwareInfo entry;
        entry.filePath = path;
        entry.detectorType = detectorType_;
        entry.podVersion = Version();
        entry.detectorVersion =
            Version(header.softwareMajor, header.softwareMinor, header.softwarePatch);
        // The index counts the skipped blocks too. It is a position in the whole container, and
        // the extractor checks it against the container's block count.
        entry.internalPath = qxb_internal_path(index);
        // Each set bit of the mask is a hardware version. A mask of 0x5 has bits 0 and 2 set and
        // gives two entries, for versions 0 and 2, that differ in nothing else; a mask of 0 gives
        // none.
        for (uint16_t bit = 0; bit < 32; ++bit) {
            if (!((header.hardwareCompatibilityMask >> bit) & 1u))
                continue;
            entry.hardwareVersion = bit;
            qDebug() << "Adding block" << index << "from" << path << "which supports HW version"
                     << bit;
            result.append(entry);
        }
    }
    return result;
}

} // namespace fwup
