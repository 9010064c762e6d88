/*
 * Turns loaded firmware answers into a folder of static files and an nginx configuration that
 * picks among them by path and query. publish_release drives the run: under a lock it checks the
 * folder and its history, has write_release fill a hidden folder, renames that to its release id,
 * saves nginx.conf and history.json, and last moves the current link. A failure in one of these
 * steps returns false with a text in error before the link has moved. entry_key joins the two
 * halves, since the file names and the values of the nginx maps must agree.
 */
#include "publisher.h"

#include "query_patterns.h"
#include "release_answers.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLockFile>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSaveFile>
#include <QTextStream>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <tuple>
#include <unistd.h>

namespace {

// All of these but kManifest, which lies inside a release, name entries directly in the published
// folder. Such a name must also be in the list `ours` in publish_release, or the next run takes
// the entry for a foreign one and refuses the folder.
const QString kCurrent = QStringLiteral("current");
const QString kReleases = QStringLiteral("releases");
const QString kHistory = QStringLiteral("history.json");
const QString kManifest = QStringLiteral("release.json");
const QString kLock = QStringLiteral(".publish.lock");

// Mode 0644: the owner writes, everyone reads.
constexpr QFileDevice::Permissions kFileMode = QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                               QFileDevice::ReadGroup | QFileDevice::ReadOther;
// Mode 0755: a folder needs the execute bits as well, or other users cannot open the files inside
// it.
constexpr QFileDevice::Permissions kFolderMode =
    kFileMode | QFileDevice::ExeOwner | QFileDevice::ExeGroup | QFileDevice::ExeOther;

// Reads errno, so call it before another system call can overwrite the value.
QString system_error()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

// A file name for a detector name that may hold any character: its letters and digits, and a
// digest that keeps names apart that differ only in the rest.
QString entry_key(const std::string& name)
{
    // Each run of other characters becomes one "-", and none is put at the start: "Probe (X) 2"
    // gives "probe-x-2". Bytes outside ASCII count as other characters too.
    QString slug;
    for (const char c : name) {
        const QChar letter = QChar::fromLatin1(c).toLower();
        if ((letter >= QLatin1Char('a') && letter <= QLatin1Char('z')) ||
            (letter >= QLatin1Char('0') && letter <= QLatin1Char('9')))
            slug += letter;
        else if (!slug.isEmpty() && !slug.endsWith(QLatin1Char('-')))
            slug += QLatin1Char('-');
    }
    // Cutting at 24 characters can leave a "-" at the end, which would double up with the one
    // placed before the digest.
    slug = slug.left(24);
    while (slug.endsWith(QLatin1Char('-')))
        slug.chop(1);
    // The digest is taken over the untouched name, so "Probe X" and "probe-x" share a slug but get
    // different keys.
    const QByteArray digest =
        QCryptographicHash::hash(QByteArray::fromStdString(name), QCryptographicHash::Sha256);
    // The result is at most 37 characters (24 + 1 + 12) out of a-z, 0-9 and "-".
    // nginx_configuration relies on that: it writes keys unquoted as map values and unescaped
    // inside regular expressions.
    return (slug.isEmpty() ? QStringLiteral("detector") : slug) + QLatin1Char('-') +
           QString::fromLatin1(digest.toHex().left(12));
}

QString nginx_quoted(const QString& text)
{
    QString quoted = text;
    // Backslashes are doubled first; the other way round, the backslashes put before quotes would
    // be doubled too and the quote would end the string early.
    quoted.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    quoted.replace(QLatin1Char('"'), QStringLiteral("\\\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

QString regex_key(const std::string& pattern)
{
    // A leading "~" makes an nginx map key a case-sensitive regular expression. The quotes are
    // needed because patterns can hold braces, which would otherwise be read as configuration
    // syntax.
    return nginx_quoted(QLatin1Char('~') + QString::fromStdString(pattern));
}

// Paths nginx reads must not hold "$" (nginx would read a variable) or control characters.
bool nginx_path_ok(const QString& path)
{
    return !path.contains(QLatin1Char('$')) &&
           std::none_of(path.begin(), path.end(), [](QChar c) { return c.unicode() < 0x20; });
}

bool write_file(const QString& path, const QByteArray& bytes, QString& error)
{
    // Writes in place, so a reader could meet a half-written file. That is acceptable only because
    // write_release, its one caller, fills a folder that is not served yet.
    QFile file(path);
    // The flush is part of the test because a full disk may show only when Qt's buffer is handed
    // to the system, after write() has reported success.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        file.write(bytes) != bytes.size() || !file.flush()) {
        error = QStringLiteral("cannot write %1: %2").arg(path, file.errorString());
        return false;
    }
    file.close();
    file.setPermissions(kFileMode);
    return true;
}

bool save_file(const QString& path, const QByteArray& bytes, QString& error)
{
    // QSaveFile writes a temporary file and renames it on commit, so a reader finds the old
    // content or the new, never a part. nginx.conf and history.json need this as they are replaced
    // in place from run to run.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        error = QStringLiteral("cannot write %1: %2").arg(path, file.errorString());
        return false;
    }
    QFile::setPermissions(path, kFileMode);
    return true;
}

// Folders made here are readable by everyone (nginx's workers run as another user); a folder
// that is there already keeps its mode.
bool make_folder(const QString& path, QString& error)
{
    if (QFileInfo(path).isDir())
        return true;
    // mkpath also creates missing parents, but only the last folder gets its mode set below;
    // write_release sets the folders in between itself.
    if (!QDir().mkpath(path)) {
        error = QStringLiteral("cannot create %1").arg(path);
        return false;
    }
    QFile::setPermissions(path, kFolderMode);
    return true;
}

// Relative to the release's root. The `firmware` path in nginx_configuration builds the same
// detcode/name/detver/podver shape from variables, so the two must change together.
QString segment_folder(const ReleaseAnswers::Entry& entry)
{
    return QStringLiteral("detcode/%1/%2/%3")
        .arg(entry_key(entry.name), QString::fromStdString(entry.detectorVersion),
             QString::fromStdString(entry.podVersion));
}

// Fills `root` with one whole release and stops at the first failure, leaving what it wrote for
// the caller to remove. The two none.js files come first and do not depend on the entries: they
// are the last resort of the try_files lines, so they must exist even in a release without
// firmware.
bool write_release(const ReleaseAnswers& answers, const QString& root, QString& error)
{
    const QDir dir(root);
    if (!make_folder(dir.filePath(QStringLiteral("update")), error) ||
        !write_file(
            dir.filePath(QStringLiteral("update/none.js")),
            QByteArray::fromStdString(ReleaseAnswers::wrap(ReleaseAnswers::noUpdateObject())),
            error) ||
        !make_folder(dir.filePath(QStringLiteral("detcode")), error) ||
        !write_file(
            dir.filePath(QStringLiteral("detcode/none.js")),
            QByteArray::fromStdString(ReleaseAnswers::wrap(ReleaseAnswers::noSuchFirmwareObject())),
            error))
        return false;
    QJsonArray manifest;
    for (const ReleaseAnswers::Entry& entry : answers.entries()) {
        const QString key = entry_key(entry.name);
        // An entry that is not to be offered gets no update file, and nginx_configuration leaves
        // it out of the offer map by the same flag. Its segments are still written and can be
        // fetched.
        if (entry.update && !write_file(dir.filePath(QStringLiteral("update/%1.js").arg(key)),
                                        QByteArray::fromStdString(ReleaseAnswers::wrap(
                                            ReleaseAnswers::offerObject(entry))),
                                        error))
            return false;
        const QString folder = dir.filePath(segment_folder(entry));
        if (!make_folder(folder, error))
            return false;
        // Walks up from the pod version's folder, setting the detector version's folder and then
        // the name's, and stops at detcode, which make_folder has already dealt with. Without this
        // a strict umask could leave a level that nginx's workers cannot enter.
        for (QString part = QFileInfo(folder).path();
             part != dir.filePath(QStringLiteral("detcode")); part = QFileInfo(part).path())
            QFile::setPermissions(part, kFolderMode);
        // Served when name and versions are known but the segment number has no file.
        if (!write_file(folder + QStringLiteral("/refused.js"),
                        QByteArray::fromStdString(
                            ReleaseAnswers::wrap(ReleaseAnswers::refusalObject(entry))),
                        error))
            return false;
        // Segments count from 1, so there is never a 0.js. The segnum map uses 0 for "no valid
        // number", which therefore ends at refused.js.
        for (int number = 1; number <= entry.segmentCount(); ++number) {
            // The stored answer is written as it stands, without wrap(). fromRawData does not copy
            // the bytes, so the string has to outlive the write; `answers` holds it throughout.
            const std::string& answer = *entry.segmentAnswers[static_cast<size_t>(number - 1)];
            if (!write_file(folder + QStringLiteral("/%1.js").arg(number),
                            QByteArray::fromRawData(answer.data(), static_cast<int>(answer.size())),
                            error))
                return false;
        }
        manifest.append(QJsonObject{
            {QStringLiteral("name"), QString::fromStdString(entry.name)},
            {QStringLiteral("detver"), QString::fromStdString(entry.detectorVersion)},
            {QStringLiteral("podver"), QString::fromStdString(entry.podVersion)},
            {QStringLiteral("update"), entry.update},
            {QStringLiteral("size"), entry.content.size()},
            {QStringLiteral("segments"), entry.segmentCount()},
            {QStringLiteral("sha256"), QString::fromLatin1(entry.sha256.toHex())},
            {QStringLiteral("files"), segment_folder(entry)},
        });
    }
    // The manifest is written last, after every file it lists.
    return write_file(dir.filePath(kManifest),
                      QJsonDocument(QJsonObject{{QStringLiteral("firmware"), manifest}}).toJson(),
                      error);
}

// The nginx configuration: maps from the raw query ($args) to the answer files of the release
// behind DIR/current. Every map key is a regular expression, so no hash bucket sizes matter.
QString nginx_configuration(const ReleaseAnswers& answers, const QString& root,
                            const PublishOptions& options)
{
    // Variables are named after the folder, so that several published folders can share one
    // nginx.
    const QString prefix =
        QStringLiteral("uu_") +
        QString::fromLatin1(
            QCryptographicHash::hash(root.toUtf8(), QCryptographicHash::Sha256).toHex().left(8));
    // Gives names such as $uu_<8 hex digits>_name. The digits depend only on the folder's path, so
    // publishing again into the same folder keeps the variable names.
    const auto variable = [&prefix](const QString& name) {
        return QLatin1Char('$') + prefix + QLatin1Char('_') + name;
    };

    QString text;
    QTextStream out(&text);
    out << "# Written by update-server publish: the answers of the release in " << root
        << "/current.\n"
        << "# Include this file in nginx's http { } block, and reload nginx after every "
           "publish.\n\n";

    // Sets, because several entries may share a version and one map line for each value is enough.
    std::set<std::string> detectorVersions;
    std::set<std::string> podVersions;
    unsigned mostSegments = 0;
    // entry_key never returns "-", so an unknown name leads to a folder that does not exist, and
    // try_files moves on to none.js.
    out << "map $args " << variable(QStringLiteral("name")) << " {\n    default \"-\";\n";
    for (const auto& entry : answers.entries()) {
        // The pattern accepts percent-encoded spellings as well: for a name "AB" both "AB" and
        // "A%42" match. Whatever the client sent, the file path is built from the one key written
        // here, not from the query.
        out << "    " << regex_key(query_patterns::first_value_is("detectorname", entry.name))
            << " " << entry_key(entry.name) << ";\n";
        detectorVersions.insert(entry.detectorVersion);
        podVersions.insert(entry.podVersion);
        // One segnum map serves all entries, so it runs to the largest count. With entries of 3
        // and 7 segments it knows 1 to 7; number 5 asked of the smaller entry finds no 5.js and
        // falls back to refused.js.
        mostSegments = std::max(mostSegments, static_cast<unsigned>(entry.segmentCount()));
    }
    out << "}\n";
    const auto versionMap = [&](const char* key, const QString& name,
                                const std::set<std::string>& versions) {
        out << "map $args " << variable(name) << " {\n    default \"-\";\n";
        for (const std::string& version : versions)
            out << "    " << regex_key(query_patterns::first_value_is(key, version)) << " "
                << QString::fromStdString(version) << ";\n";
        out << "}\n";
    };
    // The two version maps are independent of the name. Versions that are each known but were not
    // published together for that name give a path without a folder, and so none.js.
    versionMap("detsoftver", QStringLiteral("detver"), detectorVersions);
    versionMap("podsoftver", QStringLiteral("podver"), podVersions);
    // Leading zeros are accepted: "007" maps to 7. A missing, malformed or too large number takes
    // the default 0.
    out << "map $args " << variable(QStringLiteral("segnum")) << " {\n    default 0;\n";
    for (unsigned number = 1; number <= mostSegments; ++number)
        out << "    " << regex_key(query_patterns::first_number_is("segnum", number)) << " "
            << number << ";\n";
    out << "}\n";

    // "/update" offers an entry when the versions sent are older than the published ones.
    QString newerByName;
    // The offer is worked out in three steps: a newer_N map for each offered entry tests the
    // query, `newer` picks the result belonging to the name sent, and `offer` turns name and
    // result into a file name.
    QString offerByName;
    int entryNumber = 0;
    for (const auto& entry : answers.entries()) {
        // Counted before the skip below, so N is the entry's place in the list; it only has to be
        // unique within this configuration.
        ++entryNumber;
        if (!entry.update)
            continue;
        const QString key = entry_key(entry.name);
        const QString newer = QStringLiteral("newer_%1").arg(entryNumber);
        out << "map $args " << variable(newer) << " {\n    default 0;\n";
        // Either field being older is enough, as both lines yield 1. With 1.2.0 and 3.0.0
        // published, a client sending 1.2.0 and 2.9.9 misses the first pattern, matches the second
        // and is offered the update.
        for (const auto& [field, version] :
             {std::pair<const char*, std::string>{"detsoftver", entry.detectorVersion},
              std::pair<const char*, std::string>{"podsoftver", entry.podVersion}}) {
            const std::string pattern = query_patterns::first_version_older_than(field, version);
            // The pattern is empty when the published version is 0.0.0 or does not have three
            // parts. The field then adds no line, since an empty regular expression would match
            // every query.
            if (!pattern.empty())
                out << "    " << regex_key(pattern) << " 1;\n";
        }
        out << "}\n";
        // The map's value is itself a variable, which nginx resolves for the request, so only the
        // newer_N of the matching name decides.
        newerByName += QStringLiteral("    %1 %2;\n")
                           .arg(nginx_quoted(QStringLiteral("~^%1$").arg(key)), variable(newer));
        // Joining name and result into one string gives an "and" of the two: "<key>:1" yields the
        // key, while "<key>:0" and an unknown name "-:0" fall to the default none, and so to
        // update/none.js.
        offerByName += QStringLiteral("    %1 %2;\n")
                           .arg(nginx_quoted(QStringLiteral("~^%1:1$").arg(key)), key);
    }
    out << "map " << variable(QStringLiteral("name")) << " " << variable(QStringLiteral("newer"))
        << " {\n    default 0;\n"
        << newerByName << "}\n";
    out << "map \"" << variable(QStringLiteral("name")) << ":" << variable(QStringLiteral("newer"))
        << "\" " << variable(QStringLiteral("offer")) << " {\n    default none;\n"
        << offerByName << "}\n\n";

    // Testing the certificate alone is enough, because publish_options_valid has already refused
    // one file without the other.
    const bool tls = !options.certificateFile.isEmpty();
    const QString firmware =
        QStringLiteral("/current/detcode/%1/%2/%3")
            .arg(variable(QStringLiteral("name")), variable(QStringLiteral("detver")),
                 variable(QStringLiteral("podver")));
    out << "server {\n"
        << "    listen " << options.listen << (tls ? " ssl" : "") << ";\n";
    if (tls) {
        // Absolute paths, because nginx resolves relative ones against its own configuration
        // folder and not the folder publish ran in.
        out << "    ssl_certificate "
            << nginx_quoted(QFileInfo(options.certificateFile).absoluteFilePath()) << ";\n"
            << "    ssl_certificate_key "
            << nginx_quoted(QFileInfo(options.keyFile).absoluteFilePath()) << ";\n"
            << "    ssl_protocols TLSv1.2 TLSv1.3;\n";
    }
    // The empty types block makes default_type apply to the .js files. In try_files, all but the
    // last name are served within the same location and keep its headers, so segments and
    // refused.js are cached for a year. The last name is an internal redirect into the /current/
    // location, so detcode/none.js gets the short lifetime. The order of those names therefore
    // also decides how long an answer is cached.
    out << "    root " << nginx_quoted(root) << ";\n"
        << "    types { }\n"
        << "    default_type \"application/javascript; charset=utf-8\";\n"
        << "    # The client reads answers as they are sent; they are never compressed.\n"
        << "    gzip off;\n"
        << "    sendfile on;\n"
        << "    # Each request follows the link anew, so a new release is served at once.\n"
        << "    open_file_cache off;\n"
        << "    disable_symlinks off;\n\n"
        << "    # Paths as the stand-in routes them: nginx would also take \"//update\" or\n"
        << "    # \"/./update\" for \"/update\".\n"
        << "    location = /update {\n"
        << "        if ($request_uri !~ "
        << nginx_quoted(QString::fromStdString(query_patterns::target_path_is("/update")))
        << ") {\n            return 404;\n        }\n"
        << "        add_header Cache-Control \"public, max-age=" << kUpdateAnswerMaxAge << "\";\n"
        << "        try_files /current/update/" << variable(QStringLiteral("offer"))
        << ".js /current/update/none.js;\n"
        << "    }\n"
        << "    location = /detcode {\n"
        << "        if ($request_uri !~ "
        << nginx_quoted(QString::fromStdString(query_patterns::target_path_is("/detcode")))
        << ") {\n            return 404;\n        }\n"
        << "        add_header Cache-Control \"public, max-age=" << kSegmentAnswerMaxAge
        << ", immutable\";\n"
        << "        try_files " << firmware << "/" << variable(QStringLiteral("segnum")) << ".js "
        << firmware << "/refused.js /current/detcode/none.js;\n"
        << "    }\n"
        << "    # Answers that a later release may change: an unknown name or version.\n"
        << "    location ^~ /current/ {\n"
        << "        internal;\n"
        << "        add_header Cache-Control \"public, max-age=" << kUpdateAnswerMaxAge << "\";\n"
        << "    }\n"
        << "    location / {\n"
        << "        return 404;\n"
        << "    }\n"
        << "}\n";
    // The stream may still hold text in its buffer; `text` is complete only after this.
    out.flush();
    return text;
}

// What was published here before, by name and versions: the digest of the firmware.
using History = std::map<std::tuple<QString, QString, QString>, QString>;

// Fills two views of the same file: `history` for looking up a digest, and `records` as the raw
// objects, which publish_release extends and writes back so that older records keep all their
// fields. A missing file means a first publish and leaves both empty.
bool read_history(const QString& path, History& history, QJsonArray& records, QString& error)
{
    QFile file(path);
    if (!file.exists())
        return true;
    if (!file.open(QIODevice::ReadOnly)) {
        error = QStringLiteral("cannot read %1: %2").arg(path, file.errorString());
        return false;
    }
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll());
    // An unreadable history must not pass for an empty one: firmware with changed bytes would then
    // be accepted under an old version.
    if (!document.isObject()) {
        error = QStringLiteral("%1 is damaged; it lists the firmware published here, so "
                               "restore it before publishing again")
                    .arg(path);
        return false;
    }
    records = document.object().value(QStringLiteral("firmware")).toArray();
    for (const QJsonValue& value : records) {
        const QJsonObject record = value.toObject();
        history[{record.value(QStringLiteral("name")).toString(),
                 record.value(QStringLiteral("detver")).toString(),
                 record.value(QStringLiteral("podver")).toString()}] =
            record.value(QStringLiteral("sha256")).toString();
    }
    return true;
}

// The result is ignored on purpose of the flow: a folder that could not be removed does not fail
// the publish, and a later run tries it again.
void remove_release(const QString& path)
{
    QDir(path).removeRecursively();
}

} // namespace

bool publish_options_valid(const PublishOptions& options, QString& error)
{
    // Takes a bracketed IPv6 address, a host name or IPv4 address, or "*". The narrow character
    // set matters because the value goes unquoted into the listen line, where a ";" would end the
    // directive.
    static const QRegularExpression listenShape(
        QStringLiteral("^(\\[[0-9A-Fa-f:.]+\\]|[A-Za-z0-9.-]+|\\*):([0-9]{1,5})$"));
    const auto listen = listenShape.match(options.listen);
    // The shape limits the port to five digits, so toInt cannot overflow. "[::1]:8443" passes,
    // "localhost:70000" has the right shape but fails the range, and "8080" alone has no host.
    if (!listen.hasMatch() || listen.captured(2).toInt() < 1 ||
        listen.captured(2).toInt() > 65535) {
        error = QStringLiteral("--listen takes HOST:PORT, e.g. 127.0.0.1:8080");
        return false;
    }
    if (options.certificateFile.isEmpty() != options.keyFile.isEmpty()) {
        error = QStringLiteral("TLS needs both --cert and --key");
        return false;
    }
    return true;
}

// The order of steps carries the guarantees: checks come first, then a complete release under a
// temporary name, then the configuration and history, then the link, and the clean-up last.
// `lines` is filled only on success.
bool publish_release(const PublishOptions& options, QStringList& lines, QString& error)
{
    if (!publish_options_valid(options, error))
        return false;
    for (const QString& file : {options.certificateFile, options.keyFile}) {
        if (!file.isEmpty() && (!QFileInfo(file).isReadable() || !nginx_path_ok(file))) {
            error = QStringLiteral("%1 cannot be read, or its path holds \"$\"").arg(file);
            return false;
        }
    }

    ReleaseAnswers answers;
    if (!answers.load(options.indexPath, error))
        return false;
    // Two entries with one key would overwrite each other's files. An equal name listed twice is
    // caught here too, so each name has exactly one entry in what follows.
    std::map<QString, std::string> keys;
    for (const auto& entry : answers.entries()) {
        const QString key = entry_key(entry.name);
        if (!keys.emplace(key, entry.name).second) {
            error = QStringLiteral("detector names \"%1\" and \"%2\" give the same file name")
                        .arg(QString::fromStdString(keys[key]), QString::fromStdString(entry.name));
            return false;
        }
    }

    // The path is made absolute and cleaned before it is hashed for the variable prefix, so "out"
    // and "./out/" give the same configuration.
    const QString root = QDir::cleanPath(QFileInfo(options.outDir).absoluteFilePath());
    if (!nginx_path_ok(root)) {
        error = QStringLiteral("%1: nginx cannot name a folder whose path holds \"$\"").arg(root);
        return false;
    }
    if (!make_folder(root, error))
        return false;
    QDir dir(root);
    // Held until the function returns. It is taken before the folder is listed and the history
    // read, so no other publish can change either between the check and the write. The wait is at
    // most ten seconds.
    QLockFile lock(dir.filePath(kLock));
    if (!lock.tryLock(10000)) {
        error = QStringLiteral("another publish into %1 is under way").arg(root);
        return false;
    }
    // Only a folder this command made is written into; anything else there stays untouched.
    const QStringList present =
        dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    const QStringList ours{kCurrent, kReleases, kHistory, QStringLiteral("nginx.conf"), kLock};
    for (const QString& name : present) {
        if (!ours.contains(name)) {
            error = QStringLiteral("%1 holds %2, which publish did not write: publish into an "
                                   "empty folder or one it wrote before")
                        .arg(root, name);
            return false;
        }
    }
    const QFileInfo current(dir.filePath(kCurrent));
    // exists() follows the link, so a link whose target is gone passes and is simply replaced. A
    // real file or folder of this name is refused.
    if (current.exists() && !current.isSymLink()) {
        error = QStringLiteral("%1 is not a symbolic link").arg(current.filePath());
        return false;
    }

    // Firmware published before under the same name and versions must be the same bytes.
    History history;
    QJsonArray records;
    if (!read_history(dir.filePath(kHistory), history, records, error))
        return false;
    const QString published = QDateTime::currentDateTimeUtc().toString(Qt::ISODate);
    for (const auto& entry : answers.entries()) {
        const auto id = std::make_tuple(QString::fromStdString(entry.name),
                                        QString::fromStdString(entry.detectorVersion),
                                        QString::fromStdString(entry.podVersion));
        const QString digest = QString::fromLatin1(entry.sha256.toHex());
        const auto it = history.find(id);
        // Publishing the same bytes again is allowed and adds no record; only a different digest
        // under the same name and versions stops the run, before any release file is written.
        if (it != history.end() && it->second != digest) {
            error = QStringLiteral("\"%1\" %2 (pod %3) was published here before with other "
                                   "bytes; give the new firmware a new version (caches and "
                                   "detectors part-way through a download hold the old bytes)")
                        .arg(std::get<0>(id), std::get<1>(id), std::get<2>(id));
            return false;
        }
        if (it == history.end())
            records.append(QJsonObject{{QStringLiteral("name"), std::get<0>(id)},
                                       {QStringLiteral("detver"), std::get<1>(id)},
                                       {QStringLiteral("podver"), std::get<2>(id)},
                                       {QStringLiteral("sha256"), digest},
                                       {QStringLiteral("published"), published}});
    }

    // The new release is written beside the served one, under a name no other run uses.
    const QString releases = dir.filePath(kReleases);
    if (!make_folder(releases, error))
        return false;
    // With the lock held no other publish is running, so a folder with this prefix cannot be in
    // use.
    for (const QString& stale :
         QDir(releases).entryList({QStringLiteral(".incoming-*")}, QDir::Dirs | QDir::Hidden))
        remove_release(QDir(releases).filePath(stale)); // left by a run that was stopped
    // Placed inside releases so that the later rename stays within one file system. The random
    // number is padded to 16 hex digits.
    const QString incoming = QDir(releases).filePath(
        QStringLiteral(".incoming-%1")
            .arg(QRandomGenerator::global()->generate64(), 16, 16, QLatin1Char('0')));
    if (!make_folder(incoming, error))
        return false;
    if (!write_release(answers, incoming, error)) {
        remove_release(incoming);
        return false;
    }
    QString releaseId =
        QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'"));
    // Ids have a resolution of one second, so a second run within it gets a suffix. section()
    // drops an earlier suffix first: X is followed by X.2 and then X.3, not X.2.3.
    for (int n = 2; QFileInfo::exists(QDir(releases).filePath(releaseId)); ++n)
        releaseId = releaseId.section(QLatin1Char('.'), 0, 0) + QStringLiteral(".%1").arg(n);
    if (!QDir(releases).rename(QFileInfo(incoming).fileName(), releaseId)) {
        error = QStringLiteral("cannot rename %1 to %2").arg(incoming, releaseId);
        remove_release(incoming);
        return false;
    }

    // The history is saved before the swap, so firmware is on record before it can be served. If
    // the swap then fails, the record does no harm, as the same bytes may be published again.
    // After a failure here the renamed release stays unused until a later publish clears it away.
    if (!save_file(dir.filePath(QStringLiteral("nginx.conf")),
                   nginx_configuration(answers, root, options).toUtf8(), error) ||
        !save_file(dir.filePath(kHistory),
                   QJsonDocument(QJsonObject{{QStringLiteral("firmware"), records}}).toJson(),
                   error))
        return false;

    // The swap: a new link beside the old one, renamed over it in one step.
    const QString previous =
        current.isSymLink() ? QFileInfo(current.symLinkTarget()).fileName() : QString();
    const QByteArray link = QFile::encodeName(dir.filePath(QStringLiteral(".current-new")));
    ::unlink(link.constData());
    // symlink() cannot replace an existing name, hence the second link and the rename, which swaps
    // it in atomically. The target is relative to the link's own folder, and rename runs only if
    // the link was made.
    if (::symlink(QFile::encodeName(kReleases + QLatin1Char('/') + releaseId).constData(),
                  link.constData()) != 0 ||
        ::rename(link.constData(), QFile::encodeName(dir.filePath(kCurrent)).constData()) != 0) {
        // The message is built before unlink is called, as that may change errno.
        error = QStringLiteral("cannot switch %1 to the new release: %2")
                    .arg(dir.filePath(kCurrent), system_error());
        ::unlink(link.constData());
        return false;
    }

    // The release before stays for a roll-back; older ones go.
    for (const QString& name : QDir(releases).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        // `previous` was read from the link before the swap; on a first publish it is empty and
        // matches no folder. If B was served and C is new, B and C stay and A is removed.
        if (name != releaseId && name != previous)
            remove_release(QDir(releases).filePath(name));
    }

    for (const auto& entry : answers.entries())
        lines << QStringLiteral("%1 %2 (pod %3): %4 bytes in %5 segments%6")
                     .arg(QString::fromStdString(entry.name),
                          QString::fromStdString(entry.detectorVersion),
                          QString::fromStdString(entry.podVersion))
                     .arg(entry.content.size())
                     .arg(entry.segmentCount())
                     .arg(entry.update ? QString() : QStringLiteral(", not offered"));
    lines << QStringLiteral("published %1 into %2").arg(releaseId, dir.filePath(kReleases));
    lines << QStringLiteral("nginx configuration: %1 (include it in http { }, then reload "
                            "nginx: nginx -s reload)")
                 .arg(dir.filePath(QStringLiteral("nginx.conf")));
    return true;
}
