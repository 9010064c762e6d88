// The patterns a published nginx configuration matches queries with hold exactly when the
// stand-in's reading of the query gives the value they stand for. Checked on queries made at
// random from the spellings a client, a proxy or a garbled request may use: encoded or not,
// either case of hex digits, "+" for spaces, stray "%", repeated and misspelt keys, fields
// without "=". The reading (release_answers.h) is the oracle; nginx's PCRE and Qt's regular
// expressions share their engine, and the query is read byte for byte as Latin-1.
#include "tools/update-server/query_patterns.h"
#include "tools/update-server/release_answers.h"

#include <QRegularExpression>
#include <QString>

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

namespace {

// Makes raw query strings at random: query joins up to six fields, value picks and distorts a
// text, and spell writes it in one of its encoded forms. All choices draw from one generator
// through pick, so their order matters: an added or moved draw changes all later queries of the
// same seed.
class QueryMaker
{
public:
    explicit QueryMaker(unsigned seed) : m_random(seed) {}

    std::string query()
    {
        // The three keys and "segnum" that the test reads, then other known ones, then near
        // misses: cut short, in another case, with a character too many, and empty.
        static const std::vector<std::string> keys{
            "detectorname", "detsoftver", "podsoftver",   "segnum",      "callback",
            "action",       "segnu",      "Detectorname", "detsoftver2", ""};
        std::string text;
        // Zero fields give an empty query. Keys are drawn independently, so the same one can come
        // twice and test which value counts.
        const int fields = pick(0, 6);
        for (int i = 0; i < fields; ++i) {
            if (i > 0)
                text += '&';
            text += spell(keys[pick(0, static_cast<int>(keys.size()) - 1)]);
            // One field in ten stays without "=". This "=" is written raw, while one inside a
            // value may come out raw or encoded.
            if (pick(0, 9) > 0)
                text += '=' + spell(value());
        }
        return text;
    }

private:
    int pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(m_random); }

    std::string value()
    {
        static const std::vector<std::string> values{"ZENTHRA PRO",
                                                     "ZENTHRA MAX",
                                                     "zenthra pro",
                                                     "../Zen+thra &=%41/\xc3\xa9#",
                                                     "0.0.0",
                                                     "0.0.1",
                                                     "1.0.0",
                                                     "1.0.2",
                                                     "2.2.0",
                                                     "10.20.30",
                                                     "255.255.255",
                                                     "2.1.99",
                                                     "2.2",
                                                     "2.2.0x",
                                                     "99999999999999999999.1.1",
                                                     "+1",
                                                     "-1",
                                                     "",
                                                     "%",
                                                     "%4",
                                                     "garbage",
                                                     "1.2.3.4",
                                                     "255.255.256"};
        // A quarter of the values are numbers from 0 to 13, one beyond either end of the segments
        // 1 to 12 that the test asks about.
        std::string text = pick(0, 3) == 0 ? std::to_string(pick(0, 13))
                                           : values[pick(0, static_cast<int>(values.size()) - 1)];
        // Three draws in eight distort the text: "2.2.0" becomes "02.2.0", "2.2.0" with one more
        // digit, such as "2.2.07", or "2.2.0 ".
        switch (pick(0, 7)) { // near misses: leading zeros, more digits, a trailing character
        case 0:
            text = "0" + text;
            break;
        case 1:
            text += std::to_string(pick(0, 9));
            break;
        case 2:
            text += " ";
            break;
        default:
            break;
        }
        return text;
    }

    // One raw spelling of a text: each byte as itself or percent-encoded, in either case.
    std::string spell(const std::string& text)
    {
        static const char* const hex[] = {"0123456789ABCDEF", "0123456789abcdef"};
        std::string raw;
        for (const char c : text) {
            // char may be signed; without the cast, a byte such as 0xc3 would be negative and give
            // a wrong index into the digits.
            const auto byte = static_cast<unsigned char>(c);
            // A raw "&" would end the field, and "#" and control characters do not belong in a
            // query.
            const bool mustEncode = byte == '&' || byte == '#' || byte < 0x20 || byte == 0x7f;
            // A space becomes "+" or %20 with equal chance. Other bytes are encoded one time in
            // five, but "+" and "%" four times in five; the rest leaves a raw "+", which reads as
            // a space, and a stray "%".
            if (byte == ' ' && pick(0, 1) == 0) {
                raw += '+';
            } else if (mustEncode || byte == ' ' ||
                       pick(0, 4) < (byte == '+' || byte == '%' ? 4 : 1)) {
                // Chosen anew for each byte, so one query can mix %C3 and %c3.
                const char* digits = hex[pick(0, 1)];
                raw += '%';
                raw += digits[byte >> 4];
                raw += digits[byte & 0xf];
            } else {
                raw += c;
            }
        }
        return raw;
    }

    std::mt19937 m_random;
};

// Compiled patterns are kept, because each of the 3000 rounds asks for the same ones. The match
// may start anywhere in the query, so a pattern has to hold its own anchors.
bool matches(const std::string& pattern, const std::string& query)
{
    static std::map<std::string, QRegularExpression> compiled;
    auto it = compiled.find(pattern);
    if (it == compiled.end()) {
        it = compiled.emplace(pattern, QRegularExpression(QString::fromStdString(pattern))).first;
        EXPECT_TRUE(it->second.isValid()) << it->second.errorString().toStdString();
    }
    return it->second.match(QString::fromLatin1(query.data(), static_cast<int>(query.size())))
        .hasMatch();
}

// Reads "007" as 7: leading zeros are skipped and the rest is compared. Text of zeros only equals
// no number, not even 0, and at most nine digits are converted, so stoul stays in range.
bool is_number(const std::string& text, unsigned number)
{
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    const size_t first = text.find_first_not_of('0');
    return first != std::string::npos && text.size() - first < 10 &&
           std::stoul(text.substr(first)) == number;
}

TEST(QueryPatterns, HoldExactlyWhenTheStandInReadsTheValue)
{
    const std::vector<std::string> names{"ZENTHRA PRO", "ZENTHRA MAX",
                                         "../Zen+thra &=%41/\xc3\xa9#"};
    const std::vector<std::string> versions{"0.0.0",    "0.0.1", "1.0.2",      "2.2.0",
                                            "10.20.30", "1.0.0", "255.255.255"};
    // The fixed seed gives the same queries in each run with the same standard library, so a
    // failure can be repeated.
    QueryMaker maker(20261218);
    // How often each pattern held, so that the random queries are seen to reach both answers.
    std::map<std::string, int> held;
    const auto check = [&held](const std::string& what, bool byPattern, bool byReading) {
        EXPECT_EQ(byPattern, byReading) << what;
        // Adding 0 still creates the entry, so a pattern that did not hold once is found by the
        // loop at the end.
        held[what] += byReading ? 1 : 0;
    };
    for (int round = 0; round < 3000; ++round) {
        const std::string query = maker.query();
        SCOPED_TRACE(query);
        const ServerQuery read = ServerQuery::parse(query);
        for (const std::string& name : names)
            check("name " + name,
                  matches(query_patterns::first_value_is("detectorname", name), query),
                  read.detectorName == name);
        for (const std::string& version : versions) {
            check("pod " + version,
                  matches(query_patterns::first_value_is("podsoftver", version), query),
                  read.podVersion == version);
            const std::string older =
                query_patterns::first_version_older_than("detsoftver", version);
            // An empty pattern means that no version is older. Used as an expression it would
            // match every query, so it is tested for first.
            check("older than " + version, !older.empty() && matches(older, query),
                  sent_version_is_older(read.detectorVersion, version));
        }
        // Goes past 9, so that numbers of two digits are covered: 1 must not hold for 12.
        for (unsigned number = 1; number <= 12; ++number)
            check("segment " + std::to_string(number),
                  matches(query_patterns::first_number_is("segnum", number), query),
                  is_number(read.segmentNumber, number));
    }
    for (const auto& [what, count] : held) {
        // Nothing is older than 0.0.0, so for this one a count of zero is right.
        if (what != "older than 0.0.0") {
            EXPECT_GT(count, 0) << what << " never held";
        }
    }
}

} // namespace
