// qxbtool make: a container of enciphered control-box blocks, described by
// the top-level options and any number of --block items.
#include "tools/qxbtool/command_support.h"

#include "fwup/core/firmware_file.h"
#include "tools/qxbtool/container_maker.h"

#include <QFileInfo>

#include <algorithm>
#include <iterator>

namespace qxbtool {

using namespace qorv::qxbv3;

namespace {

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
    const Model* model = fwup::zenthra::model_named(request.model);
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
        const Model* keyModel = model ? model : &fwup::zenthra::MODELS[0];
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
        const QString refusal = QFileInfo::exists(request.image)
                                    ? fwup::firmware_file_refusal(request.image)
                                    : QString();
        if (!refusal.isEmpty())
            throw Failure{refusal};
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
                  model ? QString::fromLatin1(model->shortName).toUpper().toStdString() : "BLOCK",
                  spec.major, spec.minor, spec.patch)
            : request.description.toStdString();
    if (description.size() > 64)
        throw UsageError{QStringLiteral("build descriptions have at most 64 characters")};
    spec.buildDescription = description;
    return spec;
}

BlockRequest parse_block_option(const QString& text)
{
    static const struct
    {
        const char* name;
        QString BlockRequest::*member;
    } items[] = {
        {"model", &BlockRequest::model},
        {"key-set", &BlockRequest::keySet},
        {"version", &BlockRequest::version},
        {"hw-mask", &BlockRequest::hwMask},
        {"image", &BlockRequest::image},
        {"test-image", &BlockRequest::testImage},
        {"id", &BlockRequest::blockId},
        {"key-id", &BlockRequest::keyId},
        {"description", &BlockRequest::description},
    };
    BlockRequest request;
    for (const QString& item : text.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        const int equals = item.indexOf(QLatin1Char('='));
        const QString name = item.left(equals).trimmed();
        const QString value = equals < 0 ? QString() : item.mid(equals + 1).trimmed();
        const auto known = std::find_if(std::begin(items), std::end(items), [&](const auto& entry) {
            return name == QLatin1String(entry.name);
        });
        if (known == std::end(items))
            throw UsageError{QStringLiteral("unknown --block item: ") + name};
        request.*(known->member) = value;
    }
    return request;
}

int make(QCommandLineParser& parser, QTextStream& out)
{
    if (!parser.positionalArguments().isEmpty())
        throw UsageError{QStringLiteral("make takes no FILE argument")};
    if (!parser.isSet(kOutput))
        throw UsageError{QStringLiteral("make needs -o OUT")};
    const auto family = load_family(parser, true);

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

} // namespace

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

int run_make(QCommandLineParser& parser, QTextStream& out, QTextStream&)
{
    return make(parser, out);
}

} // namespace qxbtool
