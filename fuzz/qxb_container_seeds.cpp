// Writes seed containers for qxb_container_fuzzer into the folder given: small
// valid containers with Pro and Max blocks under the build's keys, each once
// as it is and once flagged for CRC repair.
#include "fwup/zenthra/key_provider.h"
#include "tools/qxbtool/container_maker.h"

#include <QCoreApplication>
#include <QDir>

#include <cstdio>
#include <fstream>
#include <iterator>

using namespace qorv::qxbv3;

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s CORPUS_DIR\n", argv[0]);
        return 2;
    }
    const QDir corpus(QString::fromLocal8Bit(argv[1]));
    QString error;
    // The family supplies the responder for each block, so nothing can be written without it.
    const auto family =
        zenthra_family::load_family_file(zenthra_family::default_family_file_path(), &error);
    if (!family) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    struct Seed
    {
        uint32_t imageSize;
        int blocks;
    } seeds[] = {{0, 1}, {17, 1}, {49, 2}, {200, 3}};
    // Runs on across all seeds: four containers with two flags each give seed0 to seed7, where
    // even numbers carry flag 0 and odd numbers flag 1.
    int n = 0;
    for (const Seed& seed : seeds) {
        QxbFile file;
        for (int b = 0; b < seed.blocks; ++b) {
            qxbtool::FirmwareBlockSpec spec;
            // Models alternate within a container, so three blocks use models 0, 1 and 0. A
            // container with one block holds model 0 alone.
            const fwup::zenthra::Model& model = fwup::zenthra::MODELS[b % 2];
            spec.blockId = fwup::zenthra::block_id(model);
            spec.key = fwup::firmware_key(model, true);
            spec.responder = qxbtool::family_responder(*family, spec.blockId);
            spec.major = 1;
            spec.minor = uint8_t(b);
            spec.hardwareMask = 0x6;
            spec.image = std::make_shared<qxbtool::TestImageDataSource>(seed.imageSize, 1, b, 0);
            qxbtool::add_firmware_block(file, spec);
        }
        // The container is saved once and read back, so both variants share the same bytes after
        // the flag.
        const std::string tmp = corpus.filePath(QStringLiteral("tmp.qxb")).toStdString();
        file.saveToFile(tmp);
        std::ifstream in(tmp, std::ios::binary);
        const std::vector<char> bytes(std::istreambuf_iterator<char>(in), {});
        for (char flag : {'\0', '\1'}) {
            std::ofstream out(corpus.filePath(QStringLiteral("seed%1").arg(n++)).toStdString(),
                              std::ios::binary);
            // The fuzzer takes this byte off the front and tests its bit 0 before it loads the
            // rest as the container.
            out.put(flag);
            out.write(bytes.data(), std::streamsize(bytes.size()));
        }
        // Removed so that the unflagged container does not stay in the corpus as an input.
        std::remove(tmp.c_str());
    }
    return 0;
}
