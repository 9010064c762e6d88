// qxbtool extract: the bare image of one block, written as the application's
// extractor writes it.
#include "tools/qxbtool/command_support.h"

#include "fwup/core/firmware_choice.h"
#include "fwup/core/firmware_file.h"
#include "fwup/zenthra/zenthra_mbu_firmware_image_extractor.h"
#include "qorv/qxbv3/block_registry.h"
#include "qorv/qxbv3/qxb_file.h"
#include "qorv/qxbv3/tarsel_control_box_block_reader.h"
#include "tools/qxbtool/container_maker.h"

#include <QFileInfo>

namespace qxbtool {

using namespace qorv::qxbv3;

namespace {

// The registry's responders come from the build's family tables; the tool
// works with the family it was given (a file, or the values compiled in).
void use_family_responders(const zenthra_family::FamilyFile& family)
{
    for (const fwup::zenthra::BlockKind& kind : fwup::zenthra::block_kinds()) {
        const BlockId blockId = block_id_from_string(kind.blockId);
        globalBlockRegistry()[blockId] = [family, blockId] {
            return family_responder(family, blockId);
        };
    }
}

} // namespace

void extract_options(QCommandLineParser& parser)
{
    parser.addOptions({
        kFamilyOption,
        {kIndex, QStringLiteral("Index of the block."), QStringLiteral("N")},
        kOutputOption,
        {kModel, QStringLiteral("pro or max (default: the model of block N)."),
         QStringLiteral("MODEL")},
        {kKeySet, QStringLiteral("first or second (default: both are tried)."),
         QStringLiteral("SET")},
    });
    parser.addPositionalArgument(QStringLiteral("FILE"), QStringLiteral("Container."));
}

int run_extract(QCommandLineParser& parser, QTextStream& out, QTextStream& err)
{
    const QStringList files = parser.positionalArguments();
    if (files.size() != 1)
        throw UsageError{QStringLiteral("extract needs exactly one FILE")};
    if (!parser.isSet(kOutput) || !parser.isSet(kIndex))
        throw UsageError{QStringLiteral("extract needs --index N and -o OUT")};
    const QString refusal = fwup::firmware_file_refusal(files[0]);
    if (!refusal.isEmpty())
        throw Failure{refusal};
    const auto family = load_family(parser, true);
    bool ok = false;
    const uint index = parser.value(kIndex).toUInt(&ok);
    if (!ok)
        throw UsageError{QStringLiteral("--index must be a block index")};

    // The model: given, or the one whose block sits at the index.
    const Model* model = nullptr;
    if (parser.isSet(kModel)) {
        model = fwup::zenthra::model_named(parser.value(kModel));
        if (!model)
            throw UsageError{QStringLiteral("--model must be pro or max")};
    } else {
        try {
            QxbFile file;
            file.loadFromFileSource(std::make_unique<QFileSource>(files[0]));
            if (index < file.blockCount())
                model = fwup::zenthra::model_of_block(file.blockByIndex(index)->header().blockId());
        } catch (const std::exception& e) {
            throw Failure{files[0] + QStringLiteral(": ") + QString::fromLatin1(e.what())};
        }
        if (!model)
            model = &fwup::zenthra::MODELS[0];
    }

    use_family_responders(*family);
    const QString keySet = parser.isSet(kKeySet) ? parser.value(kKeySet) : QString();
    std::vector<int> keyIds;
    if (keySet.isEmpty() || keySet == QLatin1String("second"))
        keyIds.push_back(model->secondKeyId);
    if (keySet.isEmpty() || keySet == QLatin1String("first"))
        keyIds.push_back(model->firstKeyId);
    if (keyIds.empty())
        throw UsageError{QStringLiteral("--key-set must be first or second")};

    // Pick the key that deciphers the block's metadata, so that the extractor
    // runs once and its messages concern the real attempt.
    int chosen = keyIds.front();
    try {
        QxbFile file;
        file.loadFromFileSource(std::make_unique<QFileSource>(files[0]));
        const BlockId blockId = block_id_from_string(model->blockId);
        if (auto block = file.blockById(blockId, index)) {
            for (int keyId : keyIds) {
                auto responder = family_responder(*family, blockId);
                const auto key = family->firmwareKey(keyId);
                if (key && TarselControlBoxBlockReader(block, responder, *key).isValid()) {
                    chosen = keyId;
                    break;
                }
            }
        }
    } catch (const std::exception&) {
        // The extractor reports what is wrong with the file.
    }

    fwup::FirmwareInfo firmware;
    firmware.filePath = files[0];
    firmware.internalPath = fwup::qxb_internal_path(index);
    const QString output = parser.value(kOutput);
    const auto key = family->firmwareKey(chosen);
    if (key) {
        fwup::ZenthraMbuFirmwareImageExtractor extractor(block_id_from_string(model->blockId),
                                                         *key);
        if (extractor.extractFirmware(firmware, output)) {
            // The count deciphered, not the output's size: -o may name a
            // device or a pipe.
            out << "extracted block " << index << " (" << model->blockId << ", key id " << chosen
                << ") to " << output << ": " << extractor.lastImage().size << " bytes\n";
            return 0;
        }
        if (extractor.lastFailure().isSet())
            throw Failure{output + QStringLiteral(": ") + extractor.lastFailure().sentence()};
    }
    err << "qxbtool: extraction failed (see the messages above)\n";
    return 1;
}

} // namespace qxbtool
