// Firmware container costs on a container holding a 900 KB image: loading with
// validation, listing (parseFile), extraction throughput, its parts (deciphering
// and writing; hashing and writing the image), and the SHA-256 floor (one
// digest of a 32-byte counter per 32 bytes of plaintext).
//
//   container_benchmark                  Google Benchmark run
//   container_benchmark --peak-rss SIZE  extract one image of SIZE bytes and
//                                        print the peak resident set in KiB
#include "fwup/core/image_file_writer.h"
#include "fwup/zenthra/key_provider.h"
#include "fwup/zenthra/zenthra_firmware_file_parser.h"
#include "fwup/zenthra/zenthra_mbu_firmware_image_extractor.h"
#include "qorv/qxbv3/block_registry.h"
#include "qorv/qxbv3/tarsel_control_box_block_reader.h"
#include "tools/qxbtool/container_maker.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <tomcrypt.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

using namespace qorv::qxbv3;

constexpr uint32_t IMAGE_SIZE = 900 * 1000;
const fwup::zenthra::Model& PRO = *fwup::zenthra::model_of(fwup::ZENTHRAPRO);
const BlockId PRO_ID = fwup::zenthra::block_id(PRO);

std::array<uint8_t, 32> pro_key()
{
    return fwup::firmware_key(PRO, true);
}

// A container with one Pro image of the given size, made once per size.
struct Fixture
{
    explicit Fixture(uint32_t imageSize)
    {
        path = dir.filePath(QStringLiteral("bench.qxb"));
        output = dir.filePath(QStringLiteral("image.bin"));
        const auto family =
            zenthra_family::load_family_file(zenthra_family::default_family_file_path());
        QxbFile file;
        qxbtool::FirmwareBlockSpec spec;
        spec.blockId = PRO_ID;
        spec.major = 1;
        spec.hardwareMask = 0x6;
        spec.key = pro_key();
        spec.responder = qxbtool::family_responder(*family, PRO_ID);
        spec.image = std::make_shared<qxbtool::TestImageDataSource>(imageSize, 1, 0, 0);
        qxbtool::add_firmware_block(file, spec);
        file.saveToFile(path.toStdString());
        firmware.filePath = path;
        firmware.internalPath = QStringLiteral("QXBv3::0");
    }
    QTemporaryDir dir;
    QString path;
    QString output;
    fwup::FirmwareInfo firmware;
};

Fixture& fixture()
{
    static Fixture instance(IMAGE_SIZE);
    return instance;
}

void BM_LoadAndValidate(benchmark::State& state)
{
    Fixture& f = fixture();
    for (auto _ : state) {
        QxbFile file;
        file.loadFromFileSource(std::make_unique<QFileSource>(f.path));
        benchmark::DoNotOptimize(file.blockCount());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * IMAGE_SIZE);
}
BENCHMARK(BM_LoadAndValidate)->Unit(benchmark::kMicrosecond);

void BM_ParseFile(benchmark::State& state)
{
    Fixture& f = fixture();
    fwup::ZenthraFirmwareFileParser parser(fwup::ZENTHRAPRO, PRO_ID, pro_key());
    for (auto _ : state)
        benchmark::DoNotOptimize(parser.parseFile(f.path).size());
}
BENCHMARK(BM_ParseFile)->Unit(benchmark::kMicrosecond);

void BM_Extract(benchmark::State& state)
{
    Fixture& f = fixture();
    fwup::ZenthraMbuFirmwareImageExtractor extractor(PRO_ID, pro_key());
    for (auto _ : state) {
        // A fresh output file each time, as in the update flow: rewriting one
        // truncated file makes the file system flush it at every close.
        if (!extractor.extractFirmware(f.firmware, f.output))
            state.SkipWithError("extraction failed");
        state.PauseTiming();
        QFile::remove(f.output);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * IMAGE_SIZE);
}
BENCHMARK(BM_Extract)->Unit(benchmark::kMillisecond);

// Steps after loading: header check, deciphering and writing the image.
void BM_ExtractStreamOnly(benchmark::State& state)
{
    Fixture& f = fixture();
    QxbFile file;
    file.loadFromFileSource(std::make_unique<QFileSource>(f.path));
    fwup::zenthra::register_block_responders();
    std::shared_ptr<AuthResponseGenerator> responder = responder_for_block(PRO_ID);
    std::array<uint8_t, 4096> buffer;
    for (auto _ : state) {
        TarselControlBoxBlockReader reader(file.blockByIndex(0), responder, pro_key());
        auto image = reader.createMbuDataSource();
        QFile output(f.output);
        output.open(QIODevice::WriteOnly | QIODevice::Truncate);
        image->beginReadData();
        while (!image->endOfData())
            output.write(reinterpret_cast<const char*>(buffer.data()),
                         image->readChunk(buffer.data(), uint32_t(buffer.size())));
        output.close();
        state.PauseTiming();
        output.remove();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * IMAGE_SIZE);
}
BENCHMARK(BM_ExtractStreamOnly)->Unit(benchmark::kMillisecond);

// The last step of extraction on its own: the image handed to the writer in
// the pieces the extractor uses, hashed and written to a fresh file.
void BM_WriteImage(benchmark::State& state)
{
    Fixture& f = fixture();
    const std::vector<uint8_t> image = qxbtool::make_test_image(IMAGE_SIZE, 1, 0, 0);
    const char* bytes = reinterpret_cast<const char*>(image.data());
    for (auto _ : state) {
        fwup::ImageFileWriter writer(f.output);
        bool ok = writer.open();
        for (qint64 done = 0; ok && done < qint64(image.size());) {
            const qint64 piece =
                std::min<qint64>(fwup::ImageFileWriter::BUFFER_SIZE, qint64(image.size()) - done);
            ok = writer.write(bytes + done, piece);
            done += piece;
        }
        if (!ok || !writer.finish())
            state.SkipWithError("writing failed");
        state.PauseTiming();
        QFile::remove(f.output);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * IMAGE_SIZE);
}
BENCHMARK(BM_WriteImage)->Unit(benchmark::kMillisecond);

// The floor: LibTomCrypt SHA-256 of one 32-byte input per 32 bytes.
void BM_Sha256Of32ByteInputs(benchmark::State& state)
{
    unsigned char counter[32] = {1};
    unsigned char digest[32];
    for (auto _ : state) {
        for (uint32_t n = 0; n < IMAGE_SIZE / 32; ++n) {
            hash_state md;
            sha256_init(&md);
            sha256_process(&md, counter, sizeof counter);
            sha256_done(&md, digest);
            counter[0] = static_cast<unsigned char>(counter[0] + 1);
        }
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * (IMAGE_SIZE / 32) * 32);
}
BENCHMARK(BM_Sha256Of32ByteInputs)->Unit(benchmark::kMillisecond);

long peak_rss_kib()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // The parser's per-entry debug lines would drown the figures.
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& text) {
        if (type != QtDebugMsg && type != QtInfoMsg)
            std::fprintf(stderr, "%s\n", qPrintable(text));
    });
    if (argc == 3 && std::strcmp(argv[1], "--peak-rss") == 0) {
        const uint32_t size = static_cast<uint32_t>(std::strtoul(argv[2], nullptr, 0));
        Fixture f(size); // made by streaming as well
        const long beforeExtraction = peak_rss_kib();
        fwup::ZenthraMbuFirmwareImageExtractor extractor(PRO_ID, pro_key());
        const bool ok = extractor.extractFirmware(f.firmware, f.output);
        std::printf("image %u bytes: extracted %s, peak RSS %ld KiB (%ld KiB before extracting)\n",
                    size, ok ? "ok" : "FAILED", peak_rss_kib(), beforeExtraction);
        return ok ? 0 : 1;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
