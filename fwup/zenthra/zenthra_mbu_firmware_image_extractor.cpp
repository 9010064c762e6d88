#include "fwup/zenthra/zenthra_mbu_firmware_image_extractor.h"

#include "fwup/core/firmware_choice.h"
#include "fwup/core/firmware_file.h"
#include "fwup/core/image_file_writer.h"
#include "fwup/zenthra/block_responder.h"
#include "fwup/zenthra/zenthra_family_description.h"
#include "qorv/qxbv3/tarsel_control_box_block_reader.h"

#include <QDebug>
#include <QFileInfo>

#include <vector>

namespace fwup {

using namespace qorv::qxbv3;

namespace {

QString block_id_text(const std::array<uint8_t, 8>& id)
{
    return QString::fromLatin1(reinterpret_cast<const char*>(id.data()), int(id.size()));
}

} // namespace

ZenthraMbuFirmwareImageExtractor::ZenthraMbuFirmwareImageExtractor(
    std::array<uint8_t, 8> blockId, const std::array<uint8_t, 32>& secret)
    : blockId_(blockId), secret_(secret)
{}

ZenthraMbuFirmwareImageExtractor::~ZenthraMbuFirmwareImageExtractor()
{
    secret_.fill(0);
}

bool ZenthraMbuFirmwareImageExtractor::extractFirmware(const FirmwareInfo& firmware,
                                                       const QString& outputPath)
{
    lastFailure_ = {};
    lastImage_ = {};
    // Extractors are asked in registration order and a block index may lead to
    // a later block of this extractor's id: firmware of the other model must be
    // left to its own extractor, or the wrong model's image would be installed.
    const zenthra::Model* model = zenthra::model_of_block(blockId_);
    if (model && firmware.detectorType != NONE && firmware.detectorType != model->type) {
        qDebug() << "Firmware for" << detector_upper_case_code(firmware.detectorType)
                 << "is not handled by the" << block_id_text(blockId_) << "extractor";
        return false;
    }

    // Opening a FIFO would block the program until something writes to it; the file read is
    // the file checked.
    auto opened = std::make_unique<QFile>();
    const bool exists = QFileInfo::exists(firmware.filePath);
    const QString refusal = exists ? open_firmware_file(firmware.filePath, *opened) : QString();
    if (!refusal.isEmpty()) {
        qWarning().noquote() << "Failed to load QXB @" << refusal;
        return false;
    }
    QxbFile file;
    try {
        file.loadFromFileSource(exists ? std::make_unique<QFileSource>(std::move(opened))
                                       : std::make_unique<QFileSource>(firmware.filePath));
    } catch (const std::exception& e) {
        qWarning() << "Failed to load QXB @" << firmware.filePath << "-" << e.what();
        return false;
    }

    const QxbBlockSelection selection = parse_qxb_internal_path(firmware.internalPath);
    if (!selection.valid) {
        qWarning() << "Firmware internal path" << firmware.internalPath << "is not valid for QXB";
        return false;
    }
    // Digits beyond 64 bits name no block; they must not wrap to a small index.
    if (!selection.index || *selection.index >= file.blockCount()) {
        qWarning() << "QXB" << firmware.filePath << "does not have block"
                   << (selection.index ? QString::number(*selection.index) : selection.digits)
                          .toLatin1()
                          .constData();
        return false;
    }
    const quint64 index = *selection.index;

    std::shared_ptr<QxbBlock> block = file.blockById(blockId_, static_cast<size_t>(index));
    if (!block) {
        qWarning() << "QXB" << firmware.filePath << "block" << index
                   << "is not of the required type" << block_id_text(blockId_);
        return false;
    }

    std::shared_ptr<AuthResponseGenerator> responder = registered_responder(blockId_);
    if (!responder) {
        qCritical() << "App misconfig: can't process blocks of type" << block_id_text(blockId_);
        return false;
    }

    ImageFileWriter output(outputPath);
    // The image goes to the detector only when every byte reached the file:
    // a full disk must fail here, not install a truncated image. The caller
    // reports the cause (the update flow warns with it).
    auto writeFailed = [&] {
        const QString error = output.errorString();
        lastFailure_ = FailureCause::make(
            FailureCause::FILE,
            QStringLiteral("Failed to create temp file for extracting: ") + error);
        lastFailure_.path = outputPath;
        lastFailure_.detail = error;
        lastFailure_.writing = true;
        output.discard();
        return false;
    };
    try {
        TarselControlBoxBlockReader reader(block, responder, secret_);
        if (!reader.isValid()) {
            qWarning() << "Block" << index << "of" << firmware.filePath
                       << "is not an ZENTHRA block";
            return false;
        }
        std::shared_ptr<QxbBlock::DataSource> image = reader.createMbuDataSource();
        if (!image) {
            qWarning() << "Block" << index << "of" << firmware.filePath
                       << "is valid, but we can't read the data";
            return false;
        }
        if (!output.open()) {
            qWarning() << "Could not open" << outputPath << "-" << output.errorString();
            return writeFailed();
        }
        // Deciphered a whole writer buffer at a time, which the writer hashes
        // and passes straight to the file.
        std::vector<uint8_t> buffer(static_cast<size_t>(ImageFileWriter::BUFFER_SIZE));
        const auto chunk = uint32_t(ImageFileWriter::BUFFER_SIZE);
        image->beginReadData();
        while (!image->endOfData()) {
            const uint32_t count = image->readChunk(buffer.data(), chunk);
            if (count == 0 && !image->endOfData())
                throw std::runtime_error("Image source stalled.");
            if (!output.write(reinterpret_cast<const char*>(buffer.data()), count))
                return writeFailed();
        }
        image->endReadData();
        if (!output.finish())
            return writeFailed();
        lastImage_ = output.digest();
        return true;
    } catch (const std::exception& e) {
        qWarning() << "Block" << index << "of" << firmware.filePath << "could not be deciphered -"
                   << e.what();
        output.discard();
        return false;
    }
}

FailureCause ZenthraMbuFirmwareImageExtractor::lastFailure() const
{
    return lastFailure_;
}

ImageDigest ZenthraMbuFirmwareImageExtractor::lastImage() const
{
    return lastImage_;
}

} // namespace fwup
