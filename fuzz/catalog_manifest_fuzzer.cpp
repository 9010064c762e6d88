// The firmware catalog's manifest ("firmware_file_catalog.json") through the
// catalog's open, look-up and add paths.
//
// Input: five bytes that describe one firmware to add (model, hardware version
// high and low byte, version, flags), then the manifest's bytes. One run opens
// the catalog and closes it (the cleaned manifest is saved), opens it again,
// looks up every model and adds the firmware, then opens it a third time and
// looks the firmware up. What the saves leave on disk is checked against the
// catalog's rules: entries without their copy go, other models' entries stay
// as they were, the added entry replaces the first one of the same versions or
// is appended, and the look-up finds it.
#include "fuzz_support.h"
#include "fwup/catalog/filesystem_firmware_catalog.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

using fwup::DetectorType;
using fwup::FilesystemFirmwareCatalog;
using fwup::FirmwareInfo;
using fwup::Version;

// A copy the seeds' manifests name, present in the folder before every run.
const QString kKeptCopy = QStringLiteral("0123456789abcdef0123456789abcdef");

const DetectorType kTypes[] = {fwup::NONE,       fwup::RVN4100,  fwup::KOR5200, fwup::ZENTHRAPRO,
                               fwup::ZENTHRAMAX, fwup::RVN4100B, fwup::BRL,     DetectorType(77)};

struct Environment
{
    Environment()
    {
        fuzzing::start_application<QCoreApplication>("catalog_manifest_fuzzer");
        const QDir scratch(fuzzing::scratch_folder());
        folder = QDir(scratch.filePath(QStringLiteral("catalog")));
        for (int i = 0; i < 2; ++i) {
            sources[i] = scratch.filePath(QStringLiteral("firmware%1.qxb").arg(i));
            const QByteArray content = QByteArrayLiteral("firmware content ") + char('A' + i);
            if (!fuzzing::write_file(sources[i], content))
                fuzzing::fail("cannot write a source file", sources[i]);
            checksums[i] = QString::fromLatin1(
                QCryptographicHash::hash(content, QCryptographicHash::Md5).toHex());
        }
    }

    // An empty folder but for the kept copy.
    void reset() const
    {
        QDir(folder).removeRecursively();
        if (!folder.mkpath(QStringLiteral(".")) ||
            !fuzzing::write_file(folder.filePath(kKeptCopy), QByteArrayLiteral("kept")))
            fuzzing::fail("cannot prepare the catalog folder", folder.path());
    }

    QJsonObject saved() const
    {
        QJsonParseError error{};
        const QJsonDocument document = QJsonDocument::fromJson(
            fuzzing::read_file(folder.filePath(FilesystemFirmwareCatalog::manifestFileName())),
            &error);
        if (error.error != QJsonParseError::NoError || !document.isObject())
            fuzzing::fail("the saved manifest is not a JSON object", error.errorString());
        return document.object();
    }

    QDir folder;
    QString sources[2];
    QString checksums[2];
};

bool same_versions(const QJsonObject& a, const QJsonObject& b)
{
    const auto version = [](const QJsonObject& o, const char* key) {
        return Version::fromString(o.value(QLatin1String(key)).toString());
    };
    return version(a, "detectorVersion") == version(b, "detectorVersion") &&
           version(a, "podVersion") == version(b, "podVersion") &&
           a.value(QStringLiteral("hardwareVersion")).toInt(0) ==
               b.value(QStringLiteral("hardwareVersion")).toInt(0);
}

// Opening keeps an element only when the file its checksum names exists.
void check_cleaned(const QJsonObject& manifest, const QDir& folder)
{
    for (auto it = manifest.begin(); it != manifest.end(); ++it) {
        if (!it.value().isArray())
            fuzzing::fail("a model's entries saved as no array", it.key());
        for (const QJsonValue& element : it.value().toArray()) {
            const QString checksum =
                element.toObject().value(QStringLiteral("firmwareMd5Checksum")).toString();
            if (!QFileInfo::exists(folder.filePath(checksum)))
                fuzzing::fail("an entry without its copy survived opening", checksum);
        }
    }
}

// The saved manifest after an add: only the added model's entries change.
void check_added(const QJsonObject& before, const QJsonObject& after, const QString& key,
                 const QJsonObject& entry)
{
    for (auto it = before.begin(); it != before.end(); ++it) {
        // A look-up records an unknown model as null, which opening reads as no entries.
        if (it.key() != key && after.value(it.key()).toArray() != it.value().toArray())
            fuzzing::fail("an add changed another model's entries", it.key());
    }
    QJsonArray expected;
    bool replaced = false;
    for (const QJsonValue& element : before.value(key).toArray()) {
        if (!replaced && !element.isObject())
            continue; // repaired away by the walk, which stops at the replaced entry
        if (!replaced && same_versions(element.toObject(), entry)) {
            expected.append(entry);
            replaced = true;
        } else {
            expected.append(element);
        }
    }
    if (!replaced)
        expected.append(entry);
    if (after.value(key) != expected)
        fuzzing::fail("the added model's entries are not the old ones with the new entry", key);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Environment environment;
    if (size < 5)
        return 0;
    const uint8_t flags = data[4];
    FirmwareInfo info;
    info.detectorType = kTypes[data[0] & 7];
    info.hardwareVersion = static_cast<uint16_t>(data[1] << 8 | data[2]);
    info.detectorVersion = Version(data[3] >> 4, data[3] & 15, flags >> 5);
    info.podVersion = flags & 1 ? Version(1, 0, 3) : Version();
    info.internalPath = QStringLiteral("QXBv3::%1").arg(flags >> 1 & 7);
    const int source = flags >> 4 & 1;
    info.filePath = environment.sources[source];

    environment.reset();
    const QString manifestPath =
        environment.folder.filePath(FilesystemFirmwareCatalog::manifestFileName());
    if (!fuzzing::write_file(manifestPath, QByteArray(reinterpret_cast<const char*>(data) + 5,
                                                      static_cast<int>(size) - 5)))
        fuzzing::fail("cannot write the manifest");

    {
        FilesystemFirmwareCatalog opened(environment.folder);
    }
    const QJsonObject cleaned = environment.saved();
    check_cleaned(cleaned, environment.folder);

    {
        FilesystemFirmwareCatalog catalog(environment.folder);
        for (DetectorType type : kTypes) {
            for (int hardwareVersion : {0, 1, 2, int(info.hardwareVersion)}) {
                for (const FirmwareInfo& found :
                     catalog.firmwareForDetector(type, hardwareVersion)) {
                    if (found.detectorType != type || found.hardwareVersion != hardwareVersion)
                        fuzzing::fail("a look-up answered for another model or hardware");
                }
            }
        }
    }
    // Look-ups drop the entries of a copy that no longer has its digest (the
    // kept copy is such a one) and save; the add starts from that.
    const QJsonObject checked = environment.saved();
    {
        FilesystemFirmwareCatalog catalog(environment.folder);
        if (!catalog.addOrUpdateFirmware(info))
            fuzzing::fail("adding an existing file failed");
    }
    const QString checksum = environment.checksums[source];
    if (fuzzing::read_file(environment.folder.filePath(checksum)) !=
        fuzzing::read_file(info.filePath))
        fuzzing::fail("the copy differs from the added file", checksum);

    QJsonObject entry;
    entry.insert(QStringLiteral("detectorVersion"), info.detectorVersion.toString());
    entry.insert(QStringLiteral("firmwareMd5Checksum"), checksum);
    entry.insert(QStringLiteral("hardwareVersion"), int(info.hardwareVersion));
    entry.insert(QStringLiteral("internalPath"), info.internalPath);
    entry.insert(QStringLiteral("podVersion"), info.podVersion.toString());
    check_added(checked, environment.saved(), fwup::detector_catalog_key(info.detectorType), entry);

    FilesystemFirmwareCatalog reopened(environment.folder);
    bool listed = false;
    for (const FirmwareInfo& found :
         reopened.firmwareForDetector(info.detectorType, info.hardwareVersion)) {
        listed = listed ||
                 (found.filePath == environment.folder.absoluteFilePath(checksum) &&
                  found.detectorVersion == info.detectorVersion &&
                  found.podVersion == info.podVersion && found.internalPath == info.internalPath);
    }
    if (!listed)
        fuzzing::fail("the added firmware is not listed after reopening");
    return 0;
}
