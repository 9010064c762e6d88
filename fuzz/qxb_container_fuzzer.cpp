// Loads arbitrary bytes as a QXB v3 container, reads every control-box block,
// and runs the Pro parser and extractor over the same bytes as a file.
//
// First input byte, bit 0: repair the CRCs (and the data size) first, so that
// mutations reach the block scan and the deciphering instead of stopping at a
// checksum.
#include "fuzz_support.h"
#include "fwup/zenthra/key_provider.h"
#include "fwup/zenthra/zenthra_firmware_file_parser.h"
#include "fwup/zenthra/zenthra_mbu_firmware_image_extractor.h"
#include "qorv/qxbv3/block_registry.h"
#include "qorv/qxbv3/qxb_file.h"
#include "qorv/qxbv3/tarsel_control_box_block_reader.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <cstdio>
#include <fstream>

using namespace qorv::qxbv3;

namespace {

void read_blocks(const std::vector<uint8_t>& bytes, const std::array<uint8_t, 32>& key)
{
    QxbFile file;
    try {
        file.loadFromFileSource(std::make_unique<MemoryFileSource>(bytes));
    } catch (const std::exception&) {
        return;
    }
    for (size_t i = 0; i < file.blockCount(); ++i) {
        try {
            auto responder = responder_for_block(file.blockByIndex(i)->header().blockId());
            if (!responder)
                continue;
            TarselControlBoxBlockReader reader(file.blockByIndex(i), responder, key);
            auto image = reader.createMbuDataSource();
            if (!image)
                continue;
            image->beginReadData();
            uint8_t buffer[4096];
            while (!image->endOfData() && image->readChunk(buffer, sizeof buffer) > 0) {
            }
        } catch (const std::exception&) {
            // The library reports malformed data by exceptions; they are expected here.
        }
    }
}

struct Environment
{
    Environment()
    {
        fuzzing::start_application<QCoreApplication>("qxb_container_fuzzer");
        fwup::zenthra::register_block_responders();
        key = fwup::firmware_key(fwup::zenthra::MODELS[0], true);
        path = dir.filePath(QStringLiteral("input.qxb"));
        output = dir.filePath(QStringLiteral("image.bin"));
    }
    QTemporaryDir dir;
    QString path;
    QString output;
    std::array<uint8_t, 32> key;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Environment environment;
    if (size == 0)
        return 0;
    std::vector<uint8_t> bytes(data + 1, data + size);
    if (data[0] & 1)
        fuzzing::repair_container(bytes);

    read_blocks(bytes, environment.key);

    {
        std::ofstream out(environment.path.toStdString(), std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }
    const fwup::zenthra::Model& model = fwup::zenthra::MODELS[0];
    const auto id = fwup::zenthra::block_id(model);
    fwup::ZenthraFirmwareFileParser parser(model.type, id, environment.key);
    const QList<fwup::FirmwareInfo> entries = parser.parseFile(environment.path);
    fwup::ZenthraMbuFirmwareImageExtractor extractor(id, environment.key);
    fwup::FirmwareInfo firmware;
    firmware.filePath = environment.path;
    firmware.internalPath =
        entries.isEmpty() ? QStringLiteral("QXBv3::0") : entries[0].internalPath;
    extractor.extractFirmware(firmware, environment.output);
    return 0;
}
