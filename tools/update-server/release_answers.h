// The answers of one release: what "/update" and "/detcode" answer for any query, built from an
// index file. The stand-in server answers from it and the publisher writes its answers as files,
// so that the two cannot differ.
#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

// A query string as the servers read it: split at "&", each field's key before its first "=",
// key and value percent-decoded ("+" is a space, "%HH" one byte, any other "%" itself), and the
// first field of a key wins. The published tree's nginx configuration matches the same rules.
std::string decode_query_text(std::string_view text);
// The decoded value of the first field named `key`; empty when there is none.
std::string first_query_value(std::string_view rawQuery, std::string_view key);

// The fields the answers depend on (the callback is not one: every answer is wrapped in "x(...)").
struct ServerQuery
{
    std::string detectorName;
    std::string detectorVersion;
    std::string podVersion;
    std::string segmentNumber;

    // `rawQuery` is the text after "?", still percent-encoded.
    static ServerQuery parse(std::string_view rawQuery);
};

// Whether the version text a detector sent is older than `published` ("A.B.C"). A text that does
// not start with three dot-separated decimal numbers counts as 0.0.0; numbers of any length
// compare by value.
bool sent_version_is_older(std::string_view sent, std::string_view published);

// "A.B.C" with parts 0 to 255 and no leading zeros: what the application writes back when it
// asks for segments of a version it was offered.
bool is_canonical_version(const QString& text);

class ReleaseAnswers
{
public:
    static constexpr int kSegmentSize = 740000;

    struct Entry
    {
        std::string name; // UTF-8, as the application sends it
        std::string detectorVersion;
        std::string podVersion;
        bool update = true;
        QByteArray content;
        QByteArray sha256;
        // Fault-free segment answers, built once so that plain downloads cost no JSON work.
        std::vector<std::shared_ptr<const std::string>> segmentAnswers;

        int segmentCount() const { return static_cast<int>(segmentAnswers.size()); }
    };

    // Index: {"<detector name>": {"detver": "2.2.0", "podver": "0.0.0", "file": "pro.qxb",
    //                              "update": true}, ...}; files are relative to the index.
    bool load(const QString& indexPath, QString& error);

    const std::vector<Entry>& entries() const { return m_entries; }
    const Entry* find(const std::string& name) const;

    enum class SegmentKind
    {
        SEGMENT,
        REFUSAL,          // right firmware, no such segment number
        NO_SUCH_FIRMWARE, // unknown name, or versions that are not the published ones
    };
    struct SegmentLookup
    {
        SegmentKind kind = SegmentKind::NO_SUCH_FIRMWARE;
        const Entry* entry = nullptr;
        int number = 0;
    };
    SegmentLookup lookupSegment(const ServerQuery& query) const;
    // The entry offered to this "/update" query, or none.
    const Entry* offeredEntry(const ServerQuery& query) const;

    // The answer objects; the stand-in's fault modes change them before they are written.
    static QJsonObject offerObject(const Entry& entry);
    static QJsonObject noUpdateObject();
    static QJsonObject noSuchFirmwareObject();
    static QJsonObject refusalObject(const Entry& entry);
    static QJsonObject segmentObject(const Entry& entry, int number);
    // "x(" + compact JSON + ")", with no trailing newline (the client drops the last character).
    static std::string wrap(const QJsonObject& object);
    static std::string wrapJson(const QByteArray& json);

    // Fault-free answers, byte for byte what is served.
    std::shared_ptr<const std::string> updateAnswer(const ServerQuery& query) const;
    std::shared_ptr<const std::string> segmentAnswer(const ServerQuery& query) const;

private:
    std::vector<Entry> m_entries;
};
