/*
 * Turns a query string into the wrapped JSON answer for an update check or a segment request.
 * load() reads the index and its container files into entries and wraps their segments in advance;
 * until it has succeeded once, no name is known. ServerQuery::parse decodes the fields, then
 * updateAnswer decides through offeredEntry and segmentAnswer through lookupSegment, both starting
 * from find(). Deciding, building the object and wrapping are separate steps, so a caller can
 * change an object in between. The lookups only read m_entries, which load() alone replaces.
 */
#include "release_answers.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QRegularExpression>

#include <algorithm>
#include <array>

namespace {

// Ends in a space because refusalObject appends the range directly: "... is not valid (segments 1
// to 3)".
const QString kRefusal = QStringLiteral("Segment number requested is not valid ");
// Longest detector name an index may hold; names travel in every query and name files.
constexpr int kLongestName = 128;

// Accepts both letter cases; -1 marks anything else, so the decoder must test for it before
// combining two digits.
int hex_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

// Compares two runs of decimal digits by value, whatever their length and leading zeros.
int compare_numbers(std::string_view a, std::string_view b)
{
    // A run of zeros strips to an empty view, so "0", "000" and "" all compare equal.
    const auto strip = [](std::string_view s) {
        const size_t first = s.find_first_not_of('0');
        return first == std::string_view::npos ? std::string_view() : s.substr(first);
    };
    a = strip(a);
    b = strip(b);
    // Without leading zeros the longer run is the greater number, and runs of one length sort as
    // text just as they do by value. "0010" against "9" becomes "10" against "9" and is greater by
    // length. Nothing is converted to an integer, so nothing can overflow.
    if (a.size() != b.size())
        return a.size() < b.size() ? -1 : 1;
    return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
}

// The three numbers a version text starts with; all "0" when it does not start with them.
std::array<std::string_view, 3> version_numbers(std::string_view text)
{
    // The views returned point into `text`, which must outlive them.
    std::array<std::string_view, 3> parts{"0", "0", "0"};
    size_t at = 0;
    for (size_t i = 0; i < 3; ++i) {
        const size_t start = at;
        while (at < text.size() && is_digit(text[at]))
            ++at;
        // The first two numbers need a dot after them, while anything may follow the third:
        // "2.2.0-beta" gives 2, 2, 0, but "2.2" gives 0, 0, 0. One bad part discards the parts
        // already read.
        if (at == start || (i < 2 && (at >= text.size() || text[at] != '.')))
            return {"0", "0", "0"};
        parts[i] = text.substr(start, at - start);
        ++at; // the dot
    }
    return parts;
}

bool valid_name(const QString& name)
{
    // The limit counts UTF-8 bytes, not characters. The cast below keeps bytes from 0x80 up from
    // being negative where char is signed, which would make every non-ASCII letter look like a
    // control character.
    const QByteArray bytes = name.toUtf8();
    return !bytes.isEmpty() && bytes.size() <= kLongestName &&
           std::none_of(bytes.begin(), bytes.end(),
                        [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
}

} // namespace

std::string decode_query_text(std::string_view text)
{
    std::string decoded;
    decoded.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '+') {
            // Only a raw plus becomes a space; "%2B" takes the next branch and yields a real plus.
            decoded += ' ';
        } else if (c == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
                   hex_value(text[i + 2]) >= 0) {
            decoded += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
            // Skips the two digits just used. Decoded bytes are not looked at again, so "%2541"
            // becomes "%41" and not "A".
            i += 2;
        } else {
            decoded += c;
        }
    }
    return decoded;
}

std::string first_query_value(std::string_view rawQuery, std::string_view key)
{
    size_t start = 0;
    // Equality is allowed so that an empty query or a trailing "&" still yields one last, empty
    // field; start then passes the size and the loop ends.
    while (start <= rawQuery.size()) {
        size_t end = rawQuery.find('&', start);
        if (end == std::string_view::npos)
            end = rawQuery.size();
        const std::string_view field = rawQuery.substr(start, end - start);
        const size_t equals = field.find('=');
        // Splitting comes before decoding, so an encoded "%26" or "%3D" stays part of its key or
        // value. Without "=", the whole field is the key and its value is empty, and the search
        // still stops there: "segnum&segnum=2" gives "", not "2".
        if (decode_query_text(field.substr(0, equals)) == key)
            return equals == std::string_view::npos ? std::string()
                                                    : decode_query_text(field.substr(equals + 1));
        start = end + 1;
    }
    return std::string();
}

ServerQuery ServerQuery::parse(std::string_view rawQuery)
{
    // An absent field is an empty string, not an error. An empty version counts as 0.0.0 in an
    // update check but matches no entry in a segment request.
    ServerQuery query;
    query.detectorName = first_query_value(rawQuery, "detectorname");
    query.detectorVersion = first_query_value(rawQuery, "detsoftver");
    query.podVersion = first_query_value(rawQuery, "podsoftver");
    query.segmentNumber = first_query_value(rawQuery, "segnum");
    return query;
}

bool sent_version_is_older(std::string_view sent, std::string_view published)
{
    const auto a = version_numbers(sent);
    const auto b = version_numbers(published);
    // The first part that differs decides. Sent 2.10.0 against published 2.9.9 stops at 10 against
    // 9 and is not older; equal versions are not older either.
    for (size_t i = 0; i < 3; ++i) {
        const int order = compare_numbers(a[i], b[i]);
        if (order != 0)
            return order < 0;
    }
    return false;
}

bool is_canonical_version(const QString& text)
{
    static const QRegularExpression shape(
        QStringLiteral("^(0|[1-9][0-9]{0,2})\\.(0|[1-9][0-9]{0,2})\\.(0|[1-9][0-9]{0,2})$"));
    const auto match = shape.match(text);
    if (!match.hasMatch())
        return false;
    // The pattern limits a part to three digits, so toInt cannot overflow, but it still lets 256
    // to 999 through; "2.256.0" is turned down here.
    for (int i = 1; i <= 3; ++i) {
        if (match.captured(i).toInt() > 255)
            return false;
    }
    return true;
}

bool ReleaseAnswers::load(const QString& indexPath, QString& error)
{
    QFile indexFile(indexPath);
    if (!indexFile.open(QIODevice::ReadOnly)) {
        error = QStringLiteral("cannot read %1: %2").arg(indexPath, indexFile.errorString());
        return false;
    }
    QJsonParseError parseError{};
    const QJsonDocument document = QJsonDocument::fromJson(indexFile.readAll(), &parseError);
    if (!document.isObject()) {
        error =
            QStringLiteral("%1 is not a JSON object: %2").arg(indexPath, parseError.errorString());
        return false;
    }
    const QDir folder = QFileInfo(indexPath).absoluteDir();
    const QJsonObject index = document.object();
    // Collected apart from m_entries, so a failure at any entry leaves the release loaded before
    // in place.
    std::vector<Entry> entries;
    for (auto it = index.begin(); it != index.end(); ++it) {
        // A value that is not an object becomes an empty one here and then fails the "detver"
        // check.
        const QJsonObject fields = it.value().toObject();
        const QString detectorVersion = fields.value(QStringLiteral("detver")).toString();
        const QString podVersion =
            fields.value(QStringLiteral("podver")).toString(QStringLiteral("0.0.0"));
        const QString fileName = fields.value(QStringLiteral("file")).toString();
        // Opening comes last in the condition, so an empty file name, which would resolve to the
        // folder itself, is never opened.
        QFile container(folder.absoluteFilePath(fileName));
        if (detectorVersion.isEmpty() || fileName.isEmpty() ||
            !container.open(QIODevice::ReadOnly)) {
            error = QStringLiteral("entry \"%1\" needs \"detver\" and a readable \"file\"")
                        .arg(it.key());
            return false;
        }
        if (!valid_name(it.key())) {
            error = QStringLiteral("entry \"%1\": a detector name has 1 to %2 bytes and no "
                                   "control characters")
                        .arg(it.key())
                        .arg(kLongestName);
            return false;
        }
        // The application asks for segments with the versions it was offered, written A.B.C;
        // any other spelling would be offered and then never found.
        if (!is_canonical_version(detectorVersion) || !is_canonical_version(podVersion)) {
            error = QStringLiteral("entry \"%1\": \"detver\" and \"podver\" are A.B.C, parts 0 "
                                   "to 255 without leading zeros")
                        .arg(it.key());
            return false;
        }
        Entry entry;
        entry.name = it.key().toStdString();
        entry.detectorVersion = detectorVersion.toStdString();
        entry.podVersion = podVersion.toStdString();
        // Anything but a boolean counts as true. False only stops the offer: lookupSegment does
        // not read this flag, so the segments stay available.
        entry.update = fields.value(QStringLiteral("update")).toBool(true);
        entry.content = container.readAll();
        entry.sha256 = QCryptographicHash::hash(entry.content, QCryptographicHash::Sha256);
        // Name and content must be set by now, since segmentObject reads them. Content of
        // 1,500,000 bytes gives offsets 0, 740000 and 1480000, hence three segments, the last of
        // 20,000 bytes. Empty content gives none, and every segment number is then refused.
        for (int offset = 0, number = 1; offset < entry.content.size();
             offset += kSegmentSize, ++number)
            entry.segmentAnswers.push_back(
                std::make_shared<const std::string>(wrap(segmentObject(entry, number))));
        entries.push_back(std::move(entry));
    }
    m_entries = std::move(entries);
    return true;
}

// Names match byte for byte, case included. The pointer leads into m_entries and is good only
// until the next successful load().
const ReleaseAnswers::Entry* ReleaseAnswers::find(const std::string& name) const
{
    const auto it = std::find_if(m_entries.begin(), m_entries.end(),
                                 [&name](const Entry& entry) { return entry.name == name; });
    return it == m_entries.end() ? nullptr : &*it;
}

ReleaseAnswers::SegmentLookup ReleaseAnswers::lookupSegment(const ServerQuery& query) const
{
    SegmentLookup lookup;
    const Entry* entry = find(query.detectorName);
    // Versions are compared as text here, not by value: "2.02.0" does not find 2.2.0.
    if (!entry || query.detectorVersion != entry->detectorVersion ||
        query.podVersion != entry->podVersion)
        return lookup;
    // The firmware is known from here on, so each early return below is a refusal.
    lookup.entry = entry;
    lookup.kind = SegmentKind::REFUSAL;
    const std::string& text = query.segmentNumber;
    if (text.empty() || !std::all_of(text.begin(), text.end(), is_digit))
        return lookup;
    // The range is checked on the digits themselves, before std::stoi, which would throw on a
    // number too long for int. With three segments, "4", "000" and a run of thirty nines are all
    // refused, while "003" goes on as 3.
    if (compare_numbers(text, std::to_string(entry->segmentCount())) > 0 ||
        compare_numbers(text, "0") == 0)
        return lookup;
    lookup.kind = SegmentKind::SEGMENT;
    lookup.number = std::stoi(text.substr(std::min(text.find_first_not_of('0'), text.size())));
    return lookup;
}

const ReleaseAnswers::Entry* ReleaseAnswers::offeredEntry(const ServerQuery& query) const
{
    const Entry* entry = find(query.detectorName);
    if (!entry || !entry->update)
        return nullptr;
    // One older version is enough. A detector on the published detector version but with an older
    // pod version is offered the entry, and so is one whose detector version is newer than the
    // published one.
    const bool newer = sent_version_is_older(query.detectorVersion, entry->detectorVersion) ||
                       sent_version_is_older(query.podVersion, entry->podVersion);
    return newer ? entry : nullptr;
}

QJsonObject ReleaseAnswers::offerObject(const Entry& entry)
{
    return QJsonObject{
        {QStringLiteral("update"), true},
        {QStringLiteral("appsize"), entry.content.size()},
        {QStringLiteral("totalsegments"), entry.segmentCount()},
        {QStringLiteral("detver"), QString::fromStdString(entry.detectorVersion)},
        {QStringLiteral("podver"), QString::fromStdString(entry.podVersion)},
    };
}

QJsonObject ReleaseAnswers::noUpdateObject()
{
    // Has the same five fields as an offer, so a reader finds each of them in either answer.
    return QJsonObject{
        {QStringLiteral("update"), false},
        {QStringLiteral("appsize"), 0},
        {QStringLiteral("totalsegments"), 0},
        {QStringLiteral("detver"), QStringLiteral("0.0.0")},
        {QStringLiteral("podver"), QStringLiteral("0.0.0")},
    };
}

QJsonObject ReleaseAnswers::noSuchFirmwareObject()
{
    return QJsonObject{{QStringLiteral("request"), QStringLiteral("No such firmware")}};
}

QJsonObject ReleaseAnswers::refusalObject(const Entry& entry)
{
    // Names the valid range rather than echoing the number asked for: a published tree has one
    // refusal file per firmware, and nothing the caller sent is written back into a script.
    return QJsonObject{{QStringLiteral("request"),
                        kRefusal + QStringLiteral("(segments 1 to %1)").arg(entry.segmentCount())}};
}

QJsonObject ReleaseAnswers::segmentObject(const Entry& entry, int number)
{
    // Numbers start at 1 and mid() shortens the last segment. Each segment is encoded by itself: a
    // full one leaves two bytes over after groups of three and so ends in padding, which means
    // segments must be decoded one by one, not joined as text first.
    const QByteArray bytes =
        entry.content.mid((number - 1) * kSegmentSize, kSegmentSize).toBase64();
    return QJsonObject{
        {QStringLiteral("segmentNumber"), number},
        {QStringLiteral("detectorName"), QString::fromStdString(entry.name)},
        {QStringLiteral("segment"), QString::fromLatin1(bytes)},
    };
}

std::string ReleaseAnswers::wrap(const QJsonObject& object)
{
    return wrapJson(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

std::string ReleaseAnswers::wrapJson(const QByteArray& json)
{
    std::string body;
    body.reserve(static_cast<size_t>(json.size()) + 3);
    body += "x(";
    body.append(json.constData(), static_cast<size_t>(json.size()));
    body += ')';
    return body;
}

std::shared_ptr<const std::string> ReleaseAnswers::updateAnswer(const ServerQuery& query) const
{
    const Entry* offered = offeredEntry(query);
    return std::make_shared<const std::string>(
        wrap(offered ? offerObject(*offered) : noUpdateObject()));
}

std::shared_ptr<const std::string> ReleaseAnswers::segmentAnswer(const ServerQuery& query) const
{
    const SegmentLookup lookup = lookupSegment(query);
    switch (lookup.kind) {
    case SegmentKind::SEGMENT:
        // Shares the string built by load() without copying it; the pointer keeps it alive even if
        // a later load() replaces the entries. lookupSegment guarantees a number from 1 to
        // segmentCount(), so the index is in range.
        return lookup.entry->segmentAnswers[static_cast<size_t>(lookup.number - 1)];
    case SegmentKind::REFUSAL:
        return std::make_shared<const std::string>(wrap(refusalObject(*lookup.entry)));
    case SegmentKind::NO_SUCH_FIRMWARE:
        break;
    }
    return std::make_shared<const std::string>(wrap(noSuchFirmwareObject()));
}
