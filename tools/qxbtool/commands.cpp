#include "tools/qxbtool/commands.h"

#include "fwup/zenthra/zenthra_mbu_firmware_image_extractor.h"
#include "keys/family_file.h"
#include "qorv/qxbv3/block_registry.h"
#include "qorv/qxbv3/tarsel_control_box_block_reader.h"
#include "tools/qxbtool/container_maker.h"

#include <QCommandLineParser>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>
#include <optional>

namespace qxbtool {

using namespace qorv::qxbv3;

namespace {

const char USAGE[] = "usage: qxbtool inspect FILE [--family F]\n"
                     "       qxbtool make --family F --model pro|max [--key-set first|second]\n"
                     "                    --version A.B.C --hw-mask M (--image FILE | --test-image "
                     "SIZE)\n"
                     "                    [--block SPEC]... -o OUT\n"
                     "       qxbtool extract FILE --family F --index N -o OUT\n";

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

struct Failure
{
    QString text;
};

std::optional<zenthra_family::FamilyFile> load_family(const QString& path, bool required)
{
    QString error;
    auto family = zenthra_family::load_family_file(path, &error);
    if (!family && required)
        throw Failure{error};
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

int inspect(QCommandLineParser& parser, QTextStream& out)
{
    const QStringList files = parser.positionalArguments().mid(1);
    if (files.size() != 1)
        throw Failure{QStringLiteral("inspect needs exactly one FILE")};
    const QString path = files[0];
    const auto family = load_family(parser.isSet(QStringLiteral("family"))
                                        ? parser.value(QStringLiteral("family"))
                                        : zenthra_family::default_family_file_path(),
                                    parser.isSet(QStringLiteral("family")));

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
    QString keySet = QStringLiteral("first");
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
        throw Failure{QStringLiteral("version parts are 0 to 255: ") + text};
    return static_cast<uint8_t>(value);
}

FirmwareBlockSpec block_spec(const BlockRequest& request, const zenthra_family::FamilyFile& family)
{
    FirmwareBlockSpec spec;
    const Model* model = model_by_name(request.model);
    if (!model && request.blockId.isEmpty())
        throw Failure{QStringLiteral("--model must be pro or max")};
    if (request.keySet != QLatin1String("first") && request.keySet != QLatin1String("second"))
        throw Failure{QStringLiteral("--key-set must be first or second")};
    spec.blockId = block_id_from_string(
        (request.blockId.isEmpty() ? QString::fromLatin1(model->blockId) : request.blockId)
            .toStdString());
    if (request.blockId.size() > 8)
        throw Failure{QStringLiteral("block ids have 8 characters: ") + request.blockId};

    const QStringList parts = request.version.split(QLatin1Char('.'));
    if (parts.size() != 3)
        throw Failure{QStringLiteral("--version must be A.B.C")};
    spec.major = version_part(parts[0]);
    spec.minor = version_part(parts[1]);
    spec.patch = version_part(parts[2]);

    bool ok = false;
    spec.hardwareMask = request.hwMask.toUInt(&ok, 0);
    if (!ok)
        throw Failure{QStringLiteral("--hw-mask must be a 32-bit number (0x... for hex)")};

    int keyId = 0;
    if (!request.keyId.isEmpty()) {
        keyId = request.keyId.toInt(&ok);
        if (!ok)
            throw Failure{QStringLiteral("key-id must be a number")};
    } else {
        const Model* keyModel = model ? model : &MODELS[0];
        keyId = request.keySet == QLatin1String("second") ? keyModel->secondKeyId
                                                          : keyModel->firstKeyId;
    }
    const auto key = family.firmwareKey(keyId);
    if (!key)
        throw Failure{QStringLiteral("the family file has no key id %1").arg(keyId)};
    spec.key = *key;
    spec.responder = family_responder(family, spec.blockId);
    if (!spec.responder)
        throw Failure{QStringLiteral("no responder for block id ") + block_id_text(spec.blockId)};

    if (request.image.isEmpty() == request.testImage.isEmpty())
        throw Failure{QStringLiteral("give either --image FILE or --test-image SIZE")};
    if (!request.image.isEmpty()) {
        try {
            spec.image = std::make_shared<QFileDataSource>(request.image);
        } catch (const std::exception&) {
            throw Failure{QStringLiteral("cannot open image ") + request.image};
        }
    } else {
        const uint size = request.testImage.toUInt(&ok, 0);
        if (!ok)
            throw Failure{QStringLiteral("--test-image needs a size in bytes")};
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
        throw Failure{QStringLiteral("build descriptions have at most 64 characters")};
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
            throw Failure{QStringLiteral("unknown --block item: ") + name};
    }
    return request;
}

int make(QCommandLineParser& parser, QTextStream& out)
{
    if (parser.positionalArguments().size() != 1)
        throw Failure{QStringLiteral("make takes no FILE argument")};
    if (!parser.isSet(QStringLiteral("output")))
        throw Failure{QStringLiteral("make needs -o OUT")};
    const auto family = load_family(parser.isSet(QStringLiteral("family"))
                                        ? parser.value(QStringLiteral("family"))
                                        : zenthra_family::default_family_file_path(),
                                    true);

    std::vector<BlockRequest> requests;
    if (parser.isSet(QStringLiteral("model"))) {
        BlockRequest request;
        request.model = parser.value(QStringLiteral("model"));
        if (parser.isSet(QStringLiteral("key-set")))
            request.keySet = parser.value(QStringLiteral("key-set"));
        request.version = parser.value(QStringLiteral("version"));
        request.hwMask = parser.value(QStringLiteral("hw-mask"));
        request.image = parser.value(QStringLiteral("image"));
        request.testImage = parser.value(QStringLiteral("test-image"));
        requests.push_back(request);
    }
    for (const QString& text : parser.values(QStringLiteral("block")))
        requests.push_back(parse_block_option(text));
    if (requests.empty())
        throw Failure{QStringLiteral("make needs --model ... or at least one --block")};

    QxbFile file;
    file.mainHeader().setBuildDescription(std::string("qxbtool"));
    for (const BlockRequest& request : requests)
        add_firmware_block(file, block_spec(request, *family));
    const QString output = parser.value(QStringLiteral("output"));
    if (!file.saveToFile(output.toStdString()))
        throw Failure{QStringLiteral("cannot write ") + output};
    out << "wrote " << output << ": " << file.blockCount() << " block(s), "
        << file.mainHeader().dataSize() << " bytes\n";
    return 0;
}

// ---- extract ----------------------------------------------------------------

int extract(QCommandLineParser& parser, QTextStream& out, QTextStream& err)
{
    const QStringList files = parser.positionalArguments().mid(1);
    if (files.size() != 1)
        throw Failure{QStringLiteral("extract needs exactly one FILE")};
    if (!parser.isSet(QStringLiteral("output")) || !parser.isSet(QStringLiteral("index")))
        throw Failure{QStringLiteral("extract needs --index N and -o OUT")};
    const auto family = load_family(parser.isSet(QStringLiteral("family"))
                                        ? parser.value(QStringLiteral("family"))
                                        : zenthra_family::default_family_file_path(),
                                    true);
    bool ok = false;
    const uint index = parser.value(QStringLiteral("index")).toUInt(&ok);
    if (!ok)
        throw Failure{QStringLiteral("--index must be a block index")};

    // The model: given, or the one whose block sits at the index.
    const Model* model = nullptr;
    if (parser.isSet(QStringLiteral("model"))) {
        model = model_by_name(parser.value(QStringLiteral("model")));
        if (!model)
            throw Failure{QStringLiteral("--model must be pro or max")};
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
    const QString keySet = parser.isSet(QStringLiteral("key-set"))
                               ? parser.value(QStringLiteral("key-set"))
                               : QString();
    std::vector<int> keyIds;
    if (keySet.isEmpty() || keySet == QLatin1String("second"))
        keyIds.push_back(model->secondKeyId);
    if (keySet.isEmpty() || keySet == QLatin1String("first"))
        keyIds.push_back(model->firstKeyId);
    if (keyIds.empty())
        throw Failure{QStringLiteral("--key-set must be first or second")};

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
    const QString output = parser.value(QStringLiteral("output"));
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

} // namespace

int run_command(const QStringList& arguments, QTextStream& out, QTextStream& err)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Inspect, make and extract QXB v3 firmware "
                                                    "containers."));
    parser.addHelpOption();
    parser.addPositionalArgument(QStringLiteral("command"),
                                 QStringLiteral("inspect, make or extract"));
    parser.addOptions({
        {QStringLiteral("family"), QStringLiteral("Device-family file (JSON)."),
         QStringLiteral("F")},
        {QStringLiteral("model"), QStringLiteral("pro or max."), QStringLiteral("MODEL")},
        {QStringLiteral("key-set"), QStringLiteral("first or second."), QStringLiteral("SET")},
        {QStringLiteral("version"), QStringLiteral("Image version A.B.C."),
         QStringLiteral("A.B.C")},
        {QStringLiteral("hw-mask"), QStringLiteral("Hardware compatibility mask."),
         QStringLiteral("M")},
        {QStringLiteral("image"), QStringLiteral("Image file to put in the block."),
         QStringLiteral("FILE")},
        {QStringLiteral("test-image"), QStringLiteral("Make a test image of SIZE bytes."),
         QStringLiteral("SIZE")},
        {QStringLiteral("block"),
         QStringLiteral("A further block: comma-separated model=, key-set=, version=, hw-mask=, "
                        "image= or test-image=, id=, key-id=, description=."),
         QStringLiteral("SPEC")},
        {QStringLiteral("index"), QStringLiteral("Block index."), QStringLiteral("N")},
        {{QStringLiteral("o"), QStringLiteral("output")},
         QStringLiteral("Output file."),
         QStringLiteral("OUT")},
    });
    if (!parser.parse(arguments)) {
        err << "qxbtool: " << parser.errorText() << "\n" << USAGE;
        return 2;
    }
    if (parser.isSet(QStringLiteral("help"))) {
        out << parser.helpText() << "\n" << USAGE;
        return 0;
    }
    const QStringList positional = parser.positionalArguments();
    const QString command = positional.value(0);
    try {
        if (command == QLatin1String("inspect"))
            return inspect(parser, out);
        if (command == QLatin1String("make"))
            return make(parser, out);
        if (command == QLatin1String("extract"))
            return extract(parser, out, err);
    } catch (const Failure& failure) {
        err << "qxbtool: " << failure.text << "\n";
        return 1;
    } catch (const std::exception& e) {
        err << "qxbtool: " << e.what() << "\n";
        return 1;
    }
    err << USAGE;
    return 2;
}

} // namespace qxbtool
