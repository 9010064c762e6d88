// qxbtool inspect: a container's headers field by field, its CRC checks, its
// blocks and the deciphered metadata of its control-box blocks.
#include "tools/qxbtool/command_support.h"

#include "fwup/core/firmware_file.h"
#include "qorv/qxbv3/qxb_file.h"
#include "qorv/qxbv3/tarsel_control_box_block_reader.h"
#include "tools/qxbtool/container_maker.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>

namespace qxbtool {

using namespace qorv::qxbv3;

namespace {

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

// Why path holds no QXB v3 container at all; empty when it starts like one
// (a damaged container is inspected, with what is wrong).
QString not_a_container(const QString& path)
{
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
    // Before anything opens it: opening a FIFO would wait for a writer.
    const QString refusal = fwup::firmware_file_refusal(path);
    if (!refusal.isEmpty())
        throw Failure{refusal};
    const QString problem = not_a_container(path);
    if (!problem.isEmpty())
        throw Failure{path + QStringLiteral(": ") + problem};
    const auto family = load_family(parser, parser.isSet(kFamily));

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
        const Model* model = fwup::zenthra::model_of_block(header.blockId());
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
                out << "  metadata: ZENTHRA " << QString::fromLatin1(model->shortName).toUpper()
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

} // namespace

void inspect_options(QCommandLineParser& parser)
{
    parser.addOption(kFamilyOption);
    parser.addPositionalArgument(QStringLiteral("FILE"), QStringLiteral("Container to inspect."));
}

int run_inspect(QCommandLineParser& parser, QTextStream& out, QTextStream&)
{
    return inspect(parser, out);
}

} // namespace qxbtool
