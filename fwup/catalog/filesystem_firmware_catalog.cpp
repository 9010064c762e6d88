/*
 * Keeps a folder of firmware containers copied under their content digest, together with a JSON
 * manifest that maps each detector key to a list of image entries. An add hashes the source, makes
 * sure an intact copy exists, then edits the manifest in memory and saves it, so an entry is filed
 * only once its copy is in place. A look-up goes the other way: it filters entries by hardware
 * version, verifies each copy, and drops the entries of copies that fail. Opening sorts out
 * leftovers and a damaged or absent manifest and may flag a rebuild, which files every intact copy
 * again through the ordinary add.
 */
#include "fwup/catalog/filesystem_firmware_catalog.h"

#include "fwup/core/damaged_files.h"
#include "fwup/core/firmware_steps.h"
#include "fwup/core/interrupted_saves.h"
#include "fwup/core/registries.h"
#include "fwup/core/stored_files.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QJsonValue>
#include <QRegularExpression>

#include <algorithm>

namespace fwup {

namespace {

const QString kDetectorVersion = QStringLiteral("detectorVersion");
const QString kChecksum = QStringLiteral("firmwareMd5Checksum");
const QString kHardwareVersion = QStringLiteral("hardwareVersion");
const QString kInternalPath = QStringLiteral("internalPath");
const QString kPodVersion = QStringLiteral("podVersion");
constexpr qint64 kCopyBlockSize = 1 << 20;

// A copy's name is its MD5 digest: 32 lower-case hex digits, nothing that leads elsewhere.
bool is_copy_name(const QString& name)
{
    // The \A and \z anchors hold the whole name to the pattern; a plain $ would also accept a
    // trailing newline. Upper-case digits do not match, in line with toHex(), which writes lower
    // case.
    static const QRegularExpression pattern(QStringLiteral("\\A[0-9a-f]{32}\\z"));
    return pattern.match(name).hasMatch();
}

// Answers the digest as lower-case hex, or an empty array when the file cannot be opened or read.
// An empty result equals no copy name, so callers that compare it with one treat an unreadable
// file as damaged.
QByteArray md5_of_file(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QCryptographicHash hash(QCryptographicHash::Md5);
    if (!hash.addData(&file))
        return {};
    return hash.result().toHex();
}

// Builds the manifest form of an image. The source path is left out: the checksum is what leads
// back to the file, since it is also the copy's name in the folder.
QJsonObject entry_for(const FirmwareInfo& info, const QString& checksum)
{
    QJsonObject entry;
    entry.insert(kDetectorVersion, info.detectorVersion.toString());
    entry.insert(kChecksum, checksum);
    entry.insert(kHardwareVersion, static_cast<int>(info.hardwareVersion));
    entry.insert(kInternalPath, info.internalPath);
    entry.insert(kPodVersion, info.podVersion.toString());
    return entry;
}

// Two entries stand for the same image when both versions and the hardware version agree. The
// checksum and internal path are not compared, so a new container with the same versions replaces
// the old entry instead of joining it. Versions are parsed first, so the comparison is between
// versions and not their spelling, and a missing hardware version counts as 0.
bool same_identity(const QJsonObject& a, const QJsonObject& b)
{
    return Version::fromString(a.value(kDetectorVersion).toString()) ==
               Version::fromString(b.value(kDetectorVersion).toString()) &&
           Version::fromString(a.value(kPodVersion).toString()) ==
               Version::fromString(b.value(kPodVersion).toString()) &&
           a.value(kHardwareVersion).toInt(0) == b.value(kHardwareVersion).toInt(0);
}

void log_entry_change(const char* word, const QString& key, const FirmwareInfo& info)
{
    qDebug().noquote() << QStringLiteral("%1 catalogue entry for %2 - HW: %3, DetSw: %4, PodSw: %5")
                              .arg(QLatin1String(word), key)
                              .arg(info.hardwareVersion)
                              .arg(info.detectorVersion.toString(), info.podVersion.toString());
}

// The copy is written under a temporary name in the catalog folder and takes
// its digest's name only when it is complete and still has that digest, so a
// crash, a full disk or a source changed meanwhile never leaves a file under
// a name that is then never replaced.
bool copy_under_digest(const QString& sourcePath, const QString& copyPath, const QByteArray& digest,
                       QString* reason)
{
    QFile source(sourcePath);
    // Opened before the save begins, so an unreadable source fails here with its own reason and no
    // temporary file is started.
    if (!source.open(QIODevice::ReadOnly)) {
        *reason = source.errorString();
        return false;
    }
    return save_file_from(
        copyPath,
        [&source, &digest](const SavePieceWriter& write, QString* why) {
            // Hashes the very bytes handed to the writer, in blocks of 1 MiB (1 << 20), so that a
            // large container is never held in memory whole.
            QCryptographicHash hash(QCryptographicHash::Md5);
            while (!source.atEnd()) {
                const QByteArray block = source.read(kCopyBlockSize);
                // An empty block before the end of the file means the read failed; without this
                // check the loop would spin without moving forward.
                if (block.isEmpty()) {
                    *why = source.errorString();
                    return false;
                }
                if (!write(block))
                    return false;
                hash.addData(block);
            }
            // Both sides are raw 16-byte digests here, not the hex form used for names. A mismatch
            // fails the save, so the copy does not take a name that its content contradicts.
            if (hash.result() != digest) {
                *why = QStringLiteral("the file changed while it was copied");
                return false;
            }
            return true;
        },
        reason);
}

} // namespace

struct FilesystemFirmwareCatalog::Private
{
    QDir folder;
    QString manifestPath;
    // The working state of the catalog: look-ups and adds use this object, and the file on disk
    // follows only when saveManifest() runs.
    QJsonObject manifest;
    // Set while opening when entries have to come back from the copies; cleared as soon as a
    // rebuild starts.
    bool rebuild = false;
    // While this is set saveManifest() refuses to write, because the damaged file still has the
    // manifest's name and would be overwritten.
    bool manifestKept = false; // a damaged manifest that could not be moved aside
    // Copies found intact, by name, with the size and time they had then.
    struct Checked
    {
        qint64 size;
        QDateTime modified;
    };
    QHash<QString, Checked> intact;

    // Entries are checked before use: a copy named by a digest, a regular file in the folder.
    // Elements that are no entries at all stay until an add repairs the list.
    bool entryUsable(const QJsonValue& value) const
    {
        if (!value.isObject())
            return true;
        const QString checksum = value.toObject().value(kChecksum).toString();
        // The name is tested before any path is built from it, so a manifest value such as "../x"
        // never reaches the file system.
        if (!is_copy_name(checksum))
            return false;
        const QFileInfo copy(folder.filePath(checksum));
        // isFile() follows links, so a link to a regular file would pass it; the second test is
        // what rules links out.
        return copy.isFile() && !copy.isSymLink();
    }
};

FilesystemFirmwareCatalog::FilesystemFirmwareCatalog(const QDir& folder) : d(new Private)
{
    d->folder = folder;
    d->manifestPath = folder.absoluteFilePath(manifestFileName());

    // Without a folder there is nothing to load: the manifest stays empty and no rebuild is
    // flagged.
    if (!d->folder.mkpath(QStringLiteral("."))) {
        qWarning() << "Failed to create firmware catalog at" << folder.absolutePath();
        return;
    }
    // Copies and the manifest are saved through temporary files; a process
    // killed while saving leaves them behind.
    remove_interrupted_saves(d->folder, QStringLiteral("[0-9a-f]{32}|") +
                                            QRegularExpression::escape(manifestFileName()));

    // A link in the manifest's place is moved aside: the entries then come back from the copies.
    bool manifestExists = false;
    const QByteArray bytes = read_stored_file(d->manifestPath, &manifestExists);
    if (manifestExists) {
        QJsonParseError error{};
        const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
        // A document that parses but is not an object, such as a top-level array, is handled like
        // one that does not parse, since there are no detector keys to read from it.
        if (error.error == QJsonParseError::NoError && document.isObject()) {
            d->manifest = document.object();
        } else {
            // Kept for a person to look at; the entries come back from the copies.
            qWarning() << "The firmware catalog manifest" << d->manifestPath << "does not parse";
            // An empty answer means the file could not be moved and still stands in the manifest's
            // place.
            d->manifestKept = move_damaged_file_aside(d->manifestPath).isEmpty();
            d->rebuild = true;
        }
    } else {
        const QStringList copies = d->folder.entryList(QDir::Files);
        // Only digest-named files count as copies. A new or empty folder therefore starts with an
        // empty manifest and no rebuild, while copies without a manifest call for one.
        d->rebuild = std::any_of(copies.begin(), copies.end(), is_copy_name);
    }

    // keys() returns a list of its own, so putting values back into the manifest inside the loop
    // does not disturb the iteration.
    for (const QString& key : d->manifest.keys()) {
        QJsonArray entries = d->manifest.value(key).toArray();
        // The index moves on only when an element is kept. After a removal the next element slides
        // into the same position and has to be looked at there.
        for (int i = 0; i < entries.size();) {
            if (d->entryUsable(entries.at(i))) {
                ++i;
                continue;
            }
            qDebug() << "No file for" << entries.at(i);
            entries.removeAt(i);
        }
        // The array taken out above is a copy, so it has to be put back for the removals to count.
        // A value that is no array, such as the null a look-up leaves, comes back as an empty
        // array.
        d->manifest.insert(key, entries);
    }
}

bool FilesystemFirmwareCatalog::needsRebuild() const
{
    return d->rebuild;
}

void FilesystemFirmwareCatalog::rebuildFromCopies(
    const std::function<QList<FirmwareInfo>(const QString&)>& parse)
{
    // Cleared before the work and whatever the parser yields, so one call uses up the flag.
    // Calling this before the parsers are registered would spend the rebuild on nothing.
    d->rebuild = false;
    int filed = 0;
    // Sorted by name to give a fixed order: when two copies hold an image of the same identity,
    // the one with the later name ends up in the manifest.
    for (const QString& name : d->folder.entryList(QDir::Files, QDir::Name)) {
        if (!is_copy_name(name) || !copyIsIntact(name))
            continue;
        // Each add saves the manifest too, so images filed before an interruption stay filed. When
        // the parser reports the copy's own path, the add finds that copy intact and does not copy
        // it again.
        for (const FirmwareInfo& info : parse(d->folder.absoluteFilePath(name)))
            filed += addOrUpdateFirmware(info) ? 1 : 0;
    }
    qWarning() << "Rebuilt the firmware catalog from its copies:" << filed << "images";
}

void FilesystemFirmwareCatalog::rebuildIfNeeded()
{
    if (!d->rebuild)
        return;
    rebuildFromCopies([](const QString& path) {
        return parse_firmware_file(global_firmware_file_parser_registry(), path).images;
    });
}

// The copy's content still has the digest it is named by. Checked before a copy is offered;
// the result holds while the file keeps its size and time.
bool FilesystemFirmwareCatalog::copyIsIntact(const QString& checksum)
{
    const QFileInfo info(d->folder.filePath(checksum));
    if (!is_copy_name(checksum) || !info.isFile() || info.isSymLink()) {
        // A result remembered for a file that has gone or turned into something else must not
        // vouch for whatever appears there later.
        d->intact.remove(checksum);
        return false;
    }
    const auto known = d->intact.constFind(checksum);
    // Hashing a container on every look-up would be slow, so an unchanged size and modification
    // time stand in for it. A change to either one leads to a fresh hash.
    if (known != d->intact.constEnd() && known->size == info.size() &&
        known->modified == info.lastModified())
        return true;
    // Forgotten before hashing, so a mismatch leaves no stale result behind.
    d->intact.remove(checksum);
    if (md5_of_file(info.filePath()) != checksum.toLatin1()) {
        qWarning() << "The firmware copy" << info.filePath() << "does not match its digest";
        return false;
    }
    d->intact.insert(checksum, {info.size(), info.lastModified()});
    return true;
}

// Goes through the lists of all detectors, because one container can hold images for several of
// them. Only entries are removed: the file stays in the folder, and the caller has to save the
// manifest.
void FilesystemFirmwareCatalog::dropEntriesOfCopy(const QString& checksum)
{
    for (const QString& key : d->manifest.keys()) {
        // Values that are no arrays are left as they are; toArray() would turn a null recorded by
        // a look-up into an empty list.
        if (!d->manifest.value(key).isArray())
            continue;
        QJsonArray entries = d->manifest.value(key).toArray();
        for (int i = 0; i < entries.size();) {
            if (entries.at(i).toObject().value(kChecksum).toString() == checksum)
                entries.removeAt(i);
            else
                ++i;
        }
        d->manifest.insert(key, entries);
    }
}

FilesystemFirmwareCatalog::~FilesystemFirmwareCatalog()
{
    // Also writes what no add has saved, such as keys that look-ups recorded. The result is
    // ignored, as a destructor has nobody to report it to.
    saveManifest();
}

QDir FilesystemFirmwareCatalog::folder() const
{
    return d->folder;
}

QString FilesystemFirmwareCatalog::manifestPath() const
{
    return d->manifestPath;
}

// Files the container first and its entry second. If hashing or copying fails, the manifest is
// untouched and the answer is false. If only the final save fails, the answer is false as well,
// but the entry stays in memory and the next save tries again.
bool FilesystemFirmwareCatalog::addOrUpdateFirmware(const FirmwareInfo& info)
{
    if (!QFileInfo::exists(info.filePath)) {
        qDebug() << "Cannot add non-existant file" << info.filePath << "to catalog";
        return false;
    }
    QFile source(info.filePath);
    if (!source.open(QIODevice::ReadOnly)) {
        qDebug() << "Failed to open" << info.filePath << "-" << source.errorString();
        return false;
    }
    QCryptographicHash hash(QCryptographicHash::Md5);
    if (!hash.addData(&source)) {
        qWarning() << "Failed to hash" << info.filePath;
        return false;
    }
    // The copy opens the path anew. The digest computed here goes along with it, so a file that
    // changed between the two reads is noticed.
    source.close();

    const QString checksum = QString::fromLatin1(hash.result().toHex());
    const QString copyPath = d->folder.absoluteFilePath(checksum);
    // An intact copy is never overwritten; a damaged one is replaced.
    QString copyReason;
    if (!copyIsIntact(checksum) &&
        !copy_under_digest(info.filePath, copyPath, hash.result(), &copyReason)) {
        qDebug() << "Faield to copy" << info.filePath << "to" << copyPath;
        qWarning() << "Could not file" << info.filePath << "in the firmware catalog:" << copyReason;
        return false;
    }

    const QJsonObject entry = entry_for(info, checksum);
    const QString key = detector_catalog_key(info.detectorType);

    // A new key gets its entry straight away; the loop below then finds it, replaces it with
    // itself and logs it as an update.
    if (!d->manifest.contains(key))
        d->manifest.insert(key, QJsonArray{entry});
    if (!d->manifest.value(key).isArray()) {
        qDebug() << "Catalog entries for" << key << "is not an array. Repairing.";
        d->manifest.insert(key, QJsonArray{entry});
    }

    QJsonArray entries = d->manifest.value(key).toArray();
    // Positions are only collected here, since removing elements inside the loop would shift those
    // still to be visited.
    QList<int> badElements;
    bool replaced = false;
    for (int i = 0; i < entries.size(); ++i) {
        if (!entries.at(i).isObject()) {
            qDebug() << "Found bad entry in catalogue during update. Removing";
            badElements.append(i);
            continue;
        }
        if (same_identity(entries.at(i).toObject(), entry)) {
            log_entry_change("Updating", key, info);
            entries.replace(i, entry);
            replaced = true;
            break;
        }
    }
    if (!replaced) {
        log_entry_change("Appending", key, info);
        entries.append(entry);
    }
    // Highest index first, so that a removal does not move the ones still to go. With bad elements
    // at 1 and 3, removing 1 first would shift the other to 2 and leave index 3 pointing past it.
    std::sort(badElements.begin(), badElements.end(), std::greater<int>());
    for (int index : badElements)
        entries.removeAt(index);
    d->manifest.insert(key, entries);

    return saveManifest();
}

QList<FirmwareInfo> FilesystemFirmwareCatalog::firmwareForDetector(DetectorType type,
                                                                   int hardwareVersion)
{
    QList<FirmwareInfo> result;
    const QString key = detector_catalog_key(type);
    // The look-up records the key (null) so the next save lists it.
    const QJsonValue value = d->manifest[key];
    if (!value.isArray())
        return result;

    // Damaged copies are gathered first and dropped after the loop, so that the manifest is saved
    // once and not for each of them.
    QStringList damaged;
    for (const QJsonValue& element : value.toArray()) {
        if (!element.isObject()) {
            qDebug() << "Found non-object in firmware list";
            continue;
        }
        const QJsonObject entry = element.toObject();
        if (entry.value(kHardwareVersion).toInt(0) != hardwareVersion)
            continue;
        // Offered only when the copy is what the manifest says; otherwise dropped, so the
        // next download of that version files it again.
        const QString checksum = entry.value(kChecksum).toString();
        if (!copyIsIntact(checksum)) {
            damaged.append(checksum);
            continue;
        }
        FirmwareInfo info;
        info.filePath = d->folder.absoluteFilePath(entry.value(kChecksum).toString());
        info.detectorType = type;
        info.podVersion = Version::fromString(entry.value(kPodVersion).toString());
        info.detectorVersion = Version::fromString(entry.value(kDetectorVersion).toString());
        // The argument can be used as it is, since entries with a different hardware version were
        // skipped above.
        info.hardwareVersion = static_cast<uint16_t>(hardwareVersion);
        info.internalPath = entry.value(kInternalPath).toString();
        result.append(info);
    }
    if (!damaged.isEmpty()) {
        for (const QString& checksum : damaged)
            dropEntriesOfCopy(checksum);
        saveManifest();
    }
    return result;
}

// Collects the distinct hardware versions of each type and runs the ordinary look-up for each, so
// damaged copies are left out and their entries dropped here too. Entries with versions 2, 1, 2
// give two look-ups, 1 and then 2.
QList<FirmwareInfo> FilesystemFirmwareCatalog::allFirmware(const QList<DetectorType>& types)
{
    QList<FirmwareInfo> result;
    for (const DetectorType type : types) {
        QList<int> hardwareVersions;
        for (const QJsonValue& element : d->manifest.value(detector_catalog_key(type)).toArray()) {
            const int hardware = element.toObject().value(kHardwareVersion).toInt(0);
            if (!hardwareVersions.contains(hardware))
                hardwareVersions.append(hardware);
        }
        std::sort(hardwareVersions.begin(), hardwareVersions.end());
        for (const int hardware : hardwareVersions)
            result += firmwareForDetector(type, hardware);
    }
    return result;
}

// Lists what the manifest says without looking at the copies, so a file named in the result may be
// absent or damaged. A manifest that is missing or does not parse gives an empty list.
QList<FirmwareInfo> FilesystemFirmwareCatalog::readEntries(const QDir& folder,
                                                           const QList<DetectorType>& types)
{
    QList<FirmwareInfo> result;
    // Read only: a link in the manifest's place is not followed, and left for the catalog.
    const QJsonObject manifest =
        QJsonDocument::fromJson(
            read_stored_file(folder.absoluteFilePath(manifestFileName()), nullptr, false))
            .object();
    for (const DetectorType type : types) {
        for (const QJsonValue& element : manifest.value(detector_catalog_key(type)).toArray()) {
            const QJsonObject entry = element.toObject();
            FirmwareInfo info;
            info.filePath = folder.absoluteFilePath(entry.value(kChecksum).toString());
            info.detectorType = type;
            info.podVersion = Version::fromString(entry.value(kPodVersion).toString());
            info.detectorVersion = Version::fromString(entry.value(kDetectorVersion).toString());
            info.hardwareVersion = static_cast<uint16_t>(entry.value(kHardwareVersion).toInt(0));
            info.internalPath = entry.value(kInternalPath).toString();
            result.append(info);
        }
    }
    return result;
}

// Written to a temporary file and renamed over the manifest, so a process
// that dies while saving, or a disk that is full, leaves the previous manifest whole.
bool FilesystemFirmwareCatalog::saveManifest()
{
    // Holds for the lifetime of this object: adds still change the entries in memory, but they
    // answer false and nothing reaches the disk.
    if (d->manifestKept) {
        qWarning() << "Not replacing the damaged manifest" << d->manifestPath;
        return false;
    }
    const QByteArray json = QJsonDocument(d->manifest).toJson(QJsonDocument::Indented);
    QString reason;
    bool opened = false;
    if (!save_file(d->manifestPath, json, &reason, SaveOptions(), &opened)) {
        // Tells a save that could not even open its file from one that failed later; the warning
        // below is logged for both.
        if (!opened)
            qDebug() << "Failed to open manifest for saving:" << reason;
        qWarning() << "Failed to write manifest" << d->manifestPath << "-" << reason;
        return false;
    }
    return true;
}

} // namespace fwup
