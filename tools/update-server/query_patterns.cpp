#include "query_patterns.h"

#include <cctype>
#include <vector>

namespace query_patterns {

namespace {

const std::string kDigit = "(?:[0-9]|%3[0-9])";
const std::string kZero = "(?:0|%30)";
const std::string kDot = "(?:\\x2e|%2[eE])";

std::string hex_digit_class(int value)
{
    static const char* const digits = "0123456789ABCDEF";
    const char upper = digits[value];
    if (value < 10)
        return std::string(1, upper);
    return std::string("[") + upper + static_cast<char>(std::tolower(upper)) + "]";
}

// "%HH", either case of the hex letters.
std::string percent_encoded(unsigned char c)
{
    return "%" + hex_digit_class(c >> 4) + hex_digit_class(c & 0xf);
}

std::string literal(unsigned char c)
{
    static const char* const digits = "0123456789abcdef";
    return std::string("\\x") + digits[c >> 4] + digits[c & 0xf];
}

// Every spelling of one decoded byte in a query field.
std::string spelling(unsigned char c)
{
    if (std::isalnum(c))
        return "(?:" + std::string(1, static_cast<char>(c)) + "|" + percent_encoded(c) + ")";
    if (c == ' ')
        return "(?:[+]|%20)";
    if (c == '%') // a "%" that does not start an escape stands for itself
        return "(?:%25|%(?![0-9A-Fa-f]{2}))";
    // "&" ends a field, "+" is a space and "#" ends the address: only their escapes mean them.
    if (c == '&' || c == '+' || c == '#' || c < 0x20 || c == 0x7f)
        return percent_encoded(c);
    return "(?:" + literal(c) + "|" + percent_encoded(c) + ")";
}

std::string spelled(std::string_view text)
{
    std::string pattern;
    for (const char c : text)
        pattern += spelling(static_cast<unsigned char>(c));
    return pattern;
}

// Up to the first field named `key` (fields before it have other names), then its name.
std::string first_field(std::string_view key)
{
    const std::string name = spelled(key);
    return "^(?:(?!" + name + "(?:=|&|$))[^&]*&)*" + name;
}

// No field is named `key`.
std::string no_field(std::string_view key)
{
    return "^(?!(?:[^&]*&)*" + spelled(key) + "(?:=|&|$))";
}

std::string joined(const std::vector<std::string>& alternatives)
{
    std::string pattern;
    for (size_t i = 0; i < alternatives.size(); ++i)
        pattern += (i > 0 ? "|" : "") + alternatives[i];
    return pattern;
}

std::string digit_in(char low, char high)
{
    if (low == high)
        return spelled(std::string(1, low));
    const std::string range = std::string("[") + low + "-" + high + "]";
    return "(?:" + range + "|%3" + range + ")";
}

// A run of digits equal to `digits` (no leading zeros), not followed by another digit.
std::string number_equal(const std::string& digits)
{
    if (digits == "0")
        return kZero + "+(?!" + kDigit + ")";
    return kZero + "*" + spelled(digits) + "(?!" + kDigit + ")";
}

// A run of digits whose value is below `digits` (no leading zeros); empty when none is.
std::string number_below(const std::string& digits)
{
    if (digits == "0")
        return std::string();
    const size_t length = digits.size();
    std::vector<std::string> shapes{""}; // all zeros
    if (length >= 2)
        shapes.push_back(digit_in('1', '9') + kDigit + "{0," + std::to_string(length - 2) + "}");
    for (size_t i = 0; i < length; ++i) {
        const char low = i == 0 ? '1' : '0';
        if (digits[i] <= low)
            continue;
        std::string shape = spelled(digits.substr(0, i)) + digit_in(low, digits[i] - 1);
        if (length - i - 1 > 0)
            shape += kDigit + "{" + std::to_string(length - i - 1) + "}";
        shapes.push_back(shape);
    }
    return "(?=" + kDigit + ")" + kZero + "*(?:" + joined(shapes) + ")(?!" + kDigit + ")";
}

std::vector<std::string> split_version(std::string_view version)
{
    std::vector<std::string> parts;
    size_t start = 0;
    while (true) {
        const size_t dot = version.find('.', start);
        parts.emplace_back(version.substr(start, dot - start));
        if (dot == std::string_view::npos)
            return parts;
        start = dot + 1;
    }
}

} // namespace

std::string target_path_is(std::string_view path)
{
    std::string pattern = "^";
    for (const char c : path)
        pattern += c == '/' ? std::string("/") : spelling(static_cast<unsigned char>(c));
    return pattern + "(?:[?]|$)";
}

std::string first_value_is(std::string_view key, std::string_view value)
{
    return first_field(key) + "=" + spelled(value) + "(?:&|$)";
}

std::string first_number_is(std::string_view key, unsigned number)
{
    return first_field(key) + "=" + kZero + "*" + spelled(std::to_string(number)) + "(?:&|$)";
}

std::string first_version_older_than(std::string_view key, std::string_view version)
{
    const std::vector<std::string> parts = split_version(version);
    if (parts.size() != 3)
        return std::string();
    // Older: a smaller first number, or the same and a smaller second, or both the same and a
    // smaller third; the third number's digits may be followed by anything.
    std::vector<std::string> older;
    const std::string anyNumber = kDigit + "+";
    if (parts[0] != "0")
        older.push_back(number_below(parts[0]) + kDot + anyNumber + kDot + kDigit);
    if (parts[1] != "0")
        older.push_back(number_equal(parts[0]) + kDot + number_below(parts[1]) + kDot + kDigit);
    if (parts[2] != "0")
        older.push_back(number_equal(parts[0]) + kDot + number_equal(parts[1]) + kDot +
                        number_below(parts[2]));
    if (older.empty())
        return std::string(); // nothing is older than 0.0.0
    const std::string alternatives = joined(older);
    // A value that is no version, an empty one or none at all counts as 0.0.0, which is older.
    const std::string versionShape = anyNumber + kDot + anyNumber + kDot + kDigit;
    return first_field(key) + "(?:=(?:" + alternatives + "|(?!" + versionShape + "))|(?:&|$))|" +
           no_field(key);
}

} // namespace query_patterns
