#include "tools/qxbtool/commands.h"

#include "fwup/zenthra/zenthra_mbu_firmware_image_extractor.h"
#include "keys/family_file.h"
#include "qorv/qxbv3/block_registry.h"
#include "qorv/qxbv3/tarsel_control_box_block_reader.h"
#include "tools/command-line/subcommands.h"
#include "tools/qxbtool/container_maker.h"

#include <QCommandLineParser>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>
#include <optional>

namespace qxbtool {

using namespace qorv::qxbv3;

namespace {

struct Model
{
    const char* name;
    const char* blockId;
    int firstKeyId;
    int secondKeyId;
};

const Model MODELS[] = {{"pro", "TRSLCBM1", 2, 4}, {"max", "TRSLCBM2", 3, 5}};

const Model* model_by_name(const QString& name)
{
    for (const Model& model : MODELS)
        if (name.compare(QLatin1String(model.name), Qt::CaseInsensitive) == 0)
            return &model;
    return nullptr;
}

const Model* model_by_block(const BlockId& id)
{
    for (const Model& model : MODELS)
        if (block_id_from_string(model.blockId) == id)
            return &model;
    return nullptr;
}

QString block_id_text(const BlockId& id)
{
    QString text;
    for (uint8_t c : id)
        text += (c >= 0x20 && c < 0x7F) ? QChar(c) : QChar('.');
    return text;
}

QString hex32(uint32_t value)
{
    return QStringLiteral("0x%1").arg(value, 8, 16, QLatin1Char('0'));
}

QString field_value(const uint8_t* record, const RecordField& field)
{
    const uint8_t* bytes = record + field.offset;
    switch (field.kind) {
    case FieldKind::NUMBER:
        return QString::number(read_number(record, field));
    case FieldKind::CODE:
        return QStringLiteral("0x%1").arg(read_number(record, field), int(field.width * 2), 16,
                                          QLatin1Char('0'));
    case FieldKind::TEXT: {
        QString text;
        for (uint32_t i = 0; i < field.width && bytes[i] != 0; ++i)
            text += (bytes[i] >= 0x20 && bytes[i] < 0x7F) ? QChar(bytes[i]) : QChar('.');
        return QLatin1Char('"') + text + QLatin1Char('"');
    }
    case FieldKind::BYTES:
        break;
    }
    const auto nonZero =
        std::count_if(bytes, bytes + field.width, [](uint8_t b) { return b != 0; });
    if (nonZero == 0)
        return QStringLiteral("all zero");
    const uint32_t shown = std::min<uint32_t>(field.width, 16);
    return QStringLiteral("%1 of %2 bytes non-zero: %3%4")
        .arg(nonZero)
        .arg(field.width)
        .arg(QString::fromLatin1(
            QByteArray(reinterpret_cast<const char*>(bytes), int(shown)).toHex(' ')))
        .arg(shown < field.width ? QStringLiteral(" ...") : QString());
}

// A CRC field of a record and whether it matches.
struct CrcCheck
{
    const RecordField& field;
    bool ok;
};

// One line per field as the record's layout declares it: offset, name, value,
// and for a checked CRC whether it matches.
template <std::size_t N>
void print_fields(QTextStream& out, const char* indent, const uint8_t* record,
                  const std::array<RecordField, N>& fields, std::initializer_list<CrcCheck> checks)
{
    for (const RecordField& field : fields) {
        out << indent
            << QStringLiteral("%1  %2 %3")
                   .arg(field.offset, 3)
                   .arg(QString::fromLatin1(field.name), -28)
                   .arg(field_value(record, field));
        for (const CrcCheck& check : checks)
            if (check.field.offset == field.offset)
                out << (check.ok ? " (ok)" : " (INVALID)");
        out << "\n";
    }
}


// The command failed (exit status 1).
struct Failure
{
    QString text;
};

// The command line or the set-up (family file) is wrong (exit status 2).
struct UsageError
{
    QString text;
};

const QString kFamily = QStringLiteral("family");
const QString kModel = QStringLiteral("model");
const QString kKeySet = QStringLiteral("key-set");
const QString kFirmwareVersion = QStringLiteral("firmware-version");
const QString kHwMask = QStringLiteral("hw-mask");
const QString kImage = QStringLiteral("image");
const QString kTestImage = QStringLiteral("test-image");
const QString kBlock = QStringLiteral("block");
const QString kIndex = QStringLiteral("index");
const QString kOutput = QStringLiteral("output");

std::optional<zenthra_family::FamilyFile> load_family(const QString& path, bool required)
{
    QString error;
    auto family = zenthra_family::load_family_file(path, &error);
    if (!family && required)
        throw UsageError{error};
    return family;
}

// The registry's responders come from the build's family file; the tool works
// with the family file it is given.
void use_family_responders(const zenthra_family::FamilyFile& family)
{
    for (const char* id : {"TRSLCBM1", "TRSLCBM2", "BRLCBXSW", "BRLPODSW"}) {
        const BlockId blockId = block_id_from_string(id);
        globalBlockRegistry()[blockId] = [family, blockId] {
            return family_responder(family, blockId);
        };
    }
}

// ---- inspect ----------------------------------------------------------------

// Why path holds no QXB v3 container at all; empty when it starts like one
// (a damaged container is inspected, with what is wrong).
QString not_a_container(const QString& path)
{
    const QFileInfo info(path);
    if (!info.exists())
        return QStringLiteral("no such file");
    if (info.isDir())
        return QStringLiteral("is a folder");
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("cannot be read (%1)").arg(file.errorString());
    std::array<uint8_t, MainHeader::SIZE> raw{};
    const qint64 read = file.read(reinterpret_cast<char*>(raw.data()), qint64(raw.size()));
    const MainHeader header(raw);
    if (read != qint64(raw.size()) || header.magicNumber() != MainHeader::MAGIC ||
        header.versionNumber() != MainHeader::VERSION)
        return QStringLiteral("not a QXB v3 container");
    return QString();
}

int inspect(QCommandLineParser& parser, QTextStream& out)
{
    const QStringList files = parser.positionalArguments();
    if (files.size() != 1)
        throw UsageError{QStringLiteral("inspect needs exactly one FILE")};
    const QString path = files[0];
    const QString problem = not_a_container(path);
    if (!problem.isEmpty())
        throw Failure{path + QStringLiteral(": ") + problem};
    const auto family = load_family(
        parser.isSet(kFamily) ? parser.value(kFamily) : zenthra_family::default_family_file_path(),
        parser.isSet(kFamily));

    QxbFile file;
    QString failure;
    try {
        file.loadFromFileSource(std::make_unique<QFileSource>(path));
    } catch (const std::exception& e) {
        failure = QString::fromLatin1(e.what());
    }
    const MainHeader& main = file.mainHeader();
    out << "file:              " << path << "\n"
        << "size:              " << QFileInfo(path).size() << " bytes\n"
        << "main header (" << MainHeader::SIZE << " bytes):\n";
    print_fields(out, "  ", main.rawData().data(), MainHeaderLayout::FIELDS,
                 {{MainHeaderLayout::HEADER_CRC, main.headerCrc() == main.calculateCrc()}});
    if (!failure.isEmpty()) {
        out << "status:            INVALID - " << failure << "\n";
        return 1;
    }
    out << "status:            valid (all header and data CRCs match)\n";

    for (size_t i = 0; i < file.blockCount(); ++i) {
        const std::shared_ptr<QxbBlock> block = file.blockByIndex(i);
        const BlockHeader& header = block->header();
        const uint32_t dataOffset = file.blocks()[i].dataOffset;
        out << "block " << i << ": id \"" << block_id_text(header.blockId()) << "\", "
            << header.dataSize() << " bytes at offset " << dataOffset << ", header ("
            << BlockHeader::SIZE << " bytes) at offset " << dataOffset - BlockHeader::SIZE << ":\n";
        // The loader has checked both CRCs of every block of a valid file.
        print_fields(out, "  ", header.rawData().data(), BlockHeaderLayout::FIELDS,
                     {{BlockHeaderLayout::DATA_CRC, true}, {BlockHeaderLayout::HEADER_CRC, true}});
        const Model* model = model_by_block(header.blockId());
        if (!model)
            continue;
        if (!family) {
            out << "  metadata: no family file to decipher it\n";
            continue;
        }
        bool shown = false;
        for (int keyId : {model->firstKeyId, model->secondKeyId}) {
            const auto key = family->firmwareKey(keyId);
            auto responder = family_responder(*family, header.blockId());
            if (!key || !responder)
                continue;
            try {
                TarselControlBoxBlockReader reader(block, responder, *key);
                tarsel::v1::MbuMetadataHeader metadata;
                if (!reader.mbuMetadata(metadata))
                    continue;
                out << "  MBU metadata (" << tarsel::v1::MbuMetadataHeader::SIZE
                    << " bytes, deciphered):\n";
                print_fields(out, "    ", metadata.encode().data(), MbuMetadataLayout::FIELDS,
                             {{MbuMetadataLayout::CHECKSUM, true}});
                QStringList hardware;
                for (int bit = 0; bit < 32; ++bit)
                    if ((metadata.hardwareCompatibilityMask >> bit) & 1u)
                        hardware << QString::number(bit);
                out << "  metadata: ZENTHRA " << QString::fromLatin1(model->name).toUpper()
                    << " version " << metadata.softwareMajor << "." << metadata.softwareMinor << "."
                    << metadata.softwarePatch << ", hardware versions "
                    << (hardware.isEmpty() ? QStringLiteral("none") : hardware.join(", "))
                    << " (mask " << hex32(metadata.hardwareCompatibilityMask) << "), key id "
                    << keyId << "\n";
                shown = true;
                break;
            } catch (const std::exception& e) {
                out << "  metadata: deciphering failed with key id " << keyId << " - " << e.what()
                    << "\n";
            }
        }
        if (!shown)
            out << "  metadata: not readable with the family file's keys\n";
    }
    return 0;
}

// ---- make -------------------------------------------------------------------

struct BlockRequest
{
    QString model;
    // The set the application deciphers with: a container made with the
    // defaults is one the application accepts.
    QString keySet = QStringLiteral("second");
    QString version;
    QString hwMask;
    QString image;
    QString testImage;
    QString blockId;
    QString keyId;
    QString description;
};

uint8_t version_part(const QString& text)
{
    bool ok = false;
    const uint value = text.toUInt(&ok, 10);
    if (!ok || value > 255)
        throw UsageError{QStringLiteral("version parts are 0 to 255: ") + text};
    return static_cast<uint8_t>(value);
}

FirmwareBlockSpec block_spec(const BlockRequest& request, const zenthra_family::FamilyFile& family)
{
    FirmwareBlockSpec spec;
    const Model* model = model_by_name(request.model);
    if (!model && request.blockId.isEmpty())
        throw UsageError{QStringLiteral("--model must be pro or max")};
    if (request.keySet != QLatin1String("first") && request.keySet != QLatin1String("second"))
        throw UsageError{QStringLiteral("--key-set must be first or second")};
    spec.blockId = block_id_from_string(
        (request.blockId.isEmpty() ? QString::fromLatin1(model->blockId) : request.blockId)
            .toStdString());
    if (request.blockId.size() > 8)
        throw UsageError{QStringLiteral("block ids have 8 characters: ") + request.blockId};

    const QStringList parts = request.version.split(QLatin1Char('.'));
    if (parts.size() != 3)
        throw UsageError{QStringLiteral("--firmware-version must be A.B.C")};
    spec.major = version_part(parts[0]);
    spec.minor = version_part(parts[1]);
    spec.patch = version_part(parts[2]);

    bool ok = false;
    spec.hardwareMask = request.hwMask.toUInt(&ok, 0);
    if (!ok)
        throw UsageError{QStringLiteral("--hw-mask must be a 32-bit number (0x... for hex)")};

    int keyId = 0;
    if (!request.keyId.isEmpty()) {
        keyId = request.keyId.toInt(&ok);
        if (!ok)
            throw UsageError{QStringLiteral("key-id must be a number")};
    } else {
        const Model* keyModel = model ? model : &MODELS[0];
        keyId = request.keySet == QLatin1String("second") ? keyModel->secondKeyId
                                                          : keyModel->firstKeyId;
    }
    const auto key = family.firmwareKey(keyId);
    if (!key)
        throw UsageError{QStringLiteral("the family file has no key id %1").arg(keyId)};
    spec.key = *key;
    spec.responder = family_responder(family, spec.blockId);
    if (!spec.responder)
        throw UsageError{QStringLiteral("no responder for block id ") +
                         block_id_text(spec.blockId)};

    if (request.image.isEmpty() == request.testImage.isEmpty())
        throw UsageError{QStringLiteral("give either --image FILE or --test-image SIZE")};
    if (!request.image.isEmpty()) {
        try {
            spec.image = std::make_shared<QFileDataSource>(request.image);
        } catch (const std::exception&) {
            throw Failure{QStringLiteral("cannot open image ") + request.image};
        }
    } else {
        const uint size = request.testImage.toUInt(&ok, 0);
        if (!ok)
            throw UsageError{QStringLiteral("--test-image needs a size in bytes")};
        spec.image =
            std::make_shared<TestImageDataSource>(size, spec.major, spec.minor, spec.patch);
    }
    const std::string description =
        request.description.isEmpty()
            ? firmware_build_description(
                  model ? QString::fromLatin1(model->name).toUpper().toStdString() : "BLOCK",
                  spec.major, spec.minor, spec.patch)
            : request.description.toStdString();
    if (description.size() > 64)
        throw UsageError{QStringLiteral("build descriptions have at most 64 characters")};
    spec.buildDescription = description;
    return spec;
}

BlockRequest parse_block_option(const QString& text)
{
    BlockRequest request;
    for (const QString& item : text.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        const int equals = item.indexOf(QLatin1Char('='));
        const QString name = item.left(equals).trimmed();
        const QString value = equals < 0 ? QString() : item.mid(equals + 1).trimmed();
        if (name == QLatin1String("model"))
            request.model = value;
        else if (name == QLatin1String("key-set"))
            request.keySet = value;
        else if (name == QLatin1String("version"))
            request.version = value;
        else if (name == QLatin1String("hw-mask"))
            request.hwMask = value;
        else if (name == QLatin1String("image"))
            request.image = value;
        else if (name == QLatin1String("test-image"))
            request.testImage = value;
        else if (name == QLatin1String("id"))
            request.blockId = value;
        else if (name == QLatin1String("key-id"))
            request.keyId = value;
        else if (name == QLatin1String("description"))
            request.description = value;
        else
            throw UsageError{QStringLiteral("unknown --block item: ") + name};
    }
    return request;
}

int make(QCommandLineParser& parser, QTextStream& out)
{
    if (!parser.positionalArguments().isEmpty())
        throw UsageError{QStringLiteral("make takes no FILE argument")};
    if (!parser.isSet(kOutput))
        throw UsageError{QStringLiteral("make needs -o OUT")};
    const auto family = load_family(
        parser.isSet(kFamily) ? parser.value(kFamily) : zenthra_family::default_family_file_path(),
        true);

    std::vector<BlockRequest> requests;
    if (parser.isSet(kModel)) {
        BlockRequest request;
        request.model = parser.value(kModel);
        if (parser.isSet(kKeySet))
            request.keySet = parser.value(kKeySet);
        request.version = parser.value(kFirmwareVersion);
        request.hwMask = parser.value(kHwMask);
        request.image = parser.value(kImage);
        request.testImage = parser.value(kTestImage);
        requests.push_back(request);
    }
    for (const QString& text : parser.values(kBlock))
        requests.push_back(parse_block_option(text));
    if (requests.empty())
        throw UsageError{QStringLiteral("make needs --model ... or at least one --block")};

    QxbFile file;
    file.mainHeader().setBuildDescription(std::string("qxbtool"));
    for (const BlockRequest& request : requests)
        add_firmware_block(file, block_spec(request, *family));
    const QString output = parser.value(kOutput);
    if (!file.saveToFile(output.toStdString()))
        throw Failure{QStringLiteral("cannot write ") + output};
    out << "wrote " << output << ": " << file.blockCount() << " block(s), "
        << file.mainHeader().dataSize() << " bytes\n";
    return 0;
}

// ---- extract ----------------------------------------------------------------

int extract(QCommandLineParser& parser, QTextStream& out, QTextStream& err)
{
    const QStringList files = parser.positionalArguments();
    if (files.size() != 1)
        throw UsageError{QStringLiteral("extract needs exactly one FILE")};
    if (!parser.isSet(kOutput) || !parser.isSet(kIndex))
        throw UsageError{QStringLiteral("extract needs --index N and -o OUT")};
    const auto family = load_family(
        parser.isSet(kFamily) ? parser.value(kFamily) : zenthra_family::default_family_file_path(),
        true);
    bool ok = false;
    const uint index = parser.value(kIndex).toUInt(&ok);
    if (!ok)
        throw UsageError{QStringLiteral("--index must be a block index")};

    // The model: given, or the one whose block sits at the index.
    const Model* model = nullptr;
    if (parser.isSet(kModel)) {
        model = model_by_name(parser.value(kModel));
        if (!model)
            throw UsageError{QStringLiteral("--model must be pro or max")};
    } else {
        try {
            QxbFile file;
            file.loadFromFileSource(std::make_unique<QFileSource>(files[0]));
            if (index < file.blockCount())
                model = model_by_block(file.blockByIndex(index)->header().blockId());
        } catch (const std::exception& e) {
            throw Failure{files[0] + QStringLiteral(": ") + QString::fromLatin1(e.what())};
        }
        if (!model)
            model = &MODELS[0];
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
    firmware.internalPath = QStringLiteral("QXBv3::%1").arg(index);
    const QString output = parser.value(kOutput);
    const auto key = family->firmwareKey(chosen);
    if (key) {
        fwup::ZenthraMbuFirmwareImageExtractor extractor(block_id_from_string(model->blockId),
                                                         *key);
        if (extractor.extractFirmware(firmware, output)) {
            out << "extracted block " << index << " (" << model->blockId << ", key id " << chosen
                << ") to " << output << ": " << QFileInfo(output).size() << " bytes\n";
            return 0;
        }
    }
    err << "qxbtool: extraction failed (see the messages above)\n";
    return 1;
}

// ---- command line -----------------------------------------------------------

const QCommandLineOption kFamilyOption(kFamily,
                                       QStringLiteral("Device-family file (JSON); default: "
                                                      "$ZENTHRA_FAMILY_FILE, else the build's."),
                                       QStringLiteral("F"));
const QCommandLineOption kOutputOption({QStringLiteral("o"), kOutput},
                                       QStringLiteral("Output file."), QStringLiteral("OUT"));

void inspect_options(QCommandLineParser& parser)
{
    parser.addOption(kFamilyOption);
    parser.addPositionalArgument(QStringLiteral("FILE"), QStringLiteral("Container to inspect."));
}

void make_options(QCommandLineParser& parser)
{
    parser.addOptions({
        kFamilyOption,
        {kModel, QStringLiteral("Model of the first block: pro or max."), QStringLiteral("MODEL")},
        {kKeySet, QStringLiteral("Key set: first or second (default second, the application's)."),
         QStringLiteral("SET")},
        {kFirmwareVersion, QStringLiteral("Version of the image."), QStringLiteral("A.B.C")},
        {kHwMask, QStringLiteral("Hardware compatibility mask; bit n is hardware version n."),
         QStringLiteral("M")},
        {kImage, QStringLiteral("Image file to put in the block."), QStringLiteral("FILE")},
        {kTestImage, QStringLiteral("Make a test image of SIZE bytes."), QStringLiteral("SIZE")},
        {kBlock,
         QStringLiteral("A further block: comma-separated model=, key-set=, version=, hw-mask=, "
                        "image= or test-image=, id=, key-id=, description=."),
         QStringLiteral("SPEC")},
        kOutputOption,
    });
}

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

int run_inspect(QCommandLineParser& parser, QTextStream& out, QTextStream&)
{
    return inspect(parser, out);
}

int run_make(QCommandLineParser& parser, QTextStream& out, QTextStream&)
{
    return make(parser, out);
}

struct Command
{
    const char* name;
    const char* synopsis;
    const char* summary;
    void (*addOptions)(QCommandLineParser&);
    int (*run)(QCommandLineParser&, QTextStream& out, QTextStream& err);
};

const Command COMMANDS[] = {
    {"inspect", "[--family F] FILE",
     "Show a container's headers, CRC checks, blocks and control-box metadata", &inspect_options,
     &run_inspect},
    {"make",
     "--model pro|max [--key-set first|second] --firmware-version A.B.C --hw-mask M\n"
     "       (--image FILE | --test-image SIZE) [--block SPEC]... [--family F] -o OUT",
     "Make a container of enciphered control-box blocks", &make_options, &run_make},
    {"extract", "FILE --index N -o OUT [--model pro|max] [--key-set first|second] [--family F]",
     "Write the bare image of block N, as the application's extractor does", &extract_options,
     &extract},
};

int run(const Command& command, const QString& program, const QStringList& arguments,
        QTextStream& out, QTextStream& err)
{
    const QString name = program + QLatin1Char(' ') + QLatin1String(command.name);
    // --version belongs to the program only: an old "make --version A.B.C"
    // must not pass for a successful run.
    QCommandLineParser parser;
    tools_cli::add_help_option(parser);
    command.addOptions(parser);
    const bool parsed = parser.parse(QStringList{name} + arguments);
    if (parser.isSet(QStringLiteral("help"))) {
        out << tools_cli::command_help(name, QString::fromLatin1(command.synopsis), parser);
        return tools_cli::kExitOk;
    }
    if (!parsed) {
        const QString hint = parser.unknownOptionNames().contains(QStringLiteral("version"))
                                 ? QStringLiteral(" (--version is the program's version; an "
                                                  "image's version is --firmware-version)")
                                 : QString();
        return tools_cli::usage_error(err, name, parser.errorText() + hint);
    }
    try {
        return command.run(parser, out, err);
    } catch (const UsageError& error) {
        return tools_cli::usage_error(err, name, error.text);
    } catch (const Failure& failure) {
        err << program << ": " << failure.text << "\n";
        return tools_cli::kExitFailed;
    } catch (const std::exception& e) {
        err << program << ": " << e.what() << "\n";
        return tools_cli::kExitFailed;
    }
}

} // namespace

int run_command(const QStringList& arguments, QTextStream& out, QTextStream& err)
{
    const QString first = arguments.value(1);
    tools_cli::Program program{
        QStringLiteral("qxbtool"),
        QStringLiteral("Inspects, makes and extracts QXB v3 firmware containers."),
        {},
        QString()};
    for (const Command& command : COMMANDS) {
        if (first == QLatin1String(command.name))
            return run(command, tools_cli::invoked_name(arguments.value(0)), arguments.mid(2), out,
                       err);
        program.commands.append(
            {QString::fromLatin1(command.name), QString::fromLatin1(command.summary)});
    }
    return tools_cli::answer_without_command(arguments, program, out, err);
}

} // namespace qxbtool
