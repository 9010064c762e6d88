// Regular expressions (PCRE, as nginx's map uses them) over a raw query string that hold exactly
// when the query, read by the rules of release_answers.h, has a given field value. A value may
// arrive in many spellings ("ZENTHRA%20PRO", "ZENTHRA+PRO", "%5Aenthra..."); the patterns accept
// every spelling the stand-in decodes to the same bytes, so nginx answers as the stand-in does.
//
// The patterns use no backslash escapes but "\xHH", so they survive nginx's quoting once their
// backslashes are doubled.
#pragma once

#include <string>
#include <string_view>

namespace query_patterns {

// The first field named `key` has exactly the value `value`.
std::string first_value_is(std::string_view key, std::string_view value);

// The first field named `key` holds a decimal number equal to `number` (leading zeros allowed,
// nothing else).
std::string first_number_is(std::string_view key, unsigned number);

// The version the first field named `key` holds (or 0.0.0 when there is none, or it does not
// start with one) is older than `version`, a canonical "A.B.C". Empty when nothing is older.
std::string first_version_older_than(std::string_view key, std::string_view version);

// The raw request target has the path `path` ("/update"), its letters spelled in any way the
// stand-in decodes to it, and nothing else before the query.
std::string target_path_is(std::string_view path);

} // namespace query_patterns
