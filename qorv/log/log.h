// Formatting front end of the application's warning path: renders one record
// line "L|file:line|message" of at most 199 characters and hands it to Qt's
// message logger, where the application's message handler writes it out.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace qorv::log {

enum class Level : int
{
    Debug = 0,
    Info = 1,
    Success = 2,
    Warning = 3,
    Error = 4,
    Failure = 5,
    Event = 6,
};

// "D", "I", "S", "W", "E", "F", "V"; '?' outside 0-6.
char level_letter(Level level);

// One tagged argument: an 8-byte payload followed by a 1-byte tag.
struct Value
{
    // Tags; text values set bit 0 and carry their length in bits 1-7.
    static constexpr std::uint8_t TAG_INT = 2;
    static constexpr std::uint8_t TAG_UNSIGNED = 4;
    static constexpr std::uint8_t TAG_HEX = 0x84;
    static constexpr std::uint8_t TAG_BOOL = 6;
    static constexpr std::uint8_t TAG_CHAR = 8;
    static constexpr std::uint8_t TAG_POINTER = 10;
    static constexpr std::size_t MAX_TEXT_LENGTH = 127;

    union Payload {
        std::uint64_t raw;
        std::int32_t i;
        std::uint32_t u;
        bool b;
        char c;
        void const* p;
        char const* s;
    } payload;
    std::uint8_t tag;

    Value(std::int32_t v) : payload{0}, tag(TAG_INT) { payload.i = v; }
    Value(std::uint32_t v) : payload{0}, tag(TAG_UNSIGNED) { payload.u = v; }
    Value(bool v) : payload{0}, tag(TAG_BOOL) { payload.b = v; }
    Value(char v) : payload{0}, tag(TAG_CHAR) { payload.c = v; }
    Value(void const* v) : payload{0}, tag(TAG_POINTER) { payload.p = v; }
    // A NUL-terminated text; longer texts are cut to 127 characters.
    Value(char const* v) : Value(text(v, v ? std::strlen(v) : 0)) {}

    // n characters, not NUL-terminated; cut to 127.
    static Value text(char const* chars, std::size_t n)
    {
        Value v(std::uint32_t{0});
        std::size_t const length = n < MAX_TEXT_LENGTH ? n : MAX_TEXT_LENGTH;
        v.payload.s = chars;
        v.tag = static_cast<std::uint8_t>((length << 1) | 1U);
        return v;
    }
    // Rendered as 0x followed by eight upper-case hexadecimal digits.
    static Value hex(std::uint32_t u)
    {
        Value v(u);
        v.tag = TAG_HEX;
        return v;
    }
    static Value raw(std::uint64_t payload, std::uint8_t tag)
    {
        Value v(std::uint32_t{0});
        v.payload.raw = payload;
        v.tag = tag;
        return v;
    }
};

namespace detail {

struct LogCore
{
    // Call sites test their level here before they build any value.
    static std::array<bool, 7> enabledLevels_;
};

} // namespace detail

constexpr std::size_t RECORD_BUFFER_SIZE = 200;

namespace impl {

// Renders the record into buffer (NUL-terminated) and answers its length (at most 199).
std::size_t render_record(char (&buffer)[RECORD_BUFFER_SIZE], Level level, char const* file,
                          int line, char const* format, Value const* values, int count);

// Renders one record and logs it through Qt in the category "default".
void log_locally(Level level, unsigned short tag, char const* file, int line, char const* format,
                 Value const* values, int count);

} // namespace impl

bool is_level_enabled(Level level);

// Tests the level, then builds the value array and logs: log(Level::Warning,
// __FILE__, __LINE__, "Providing Empty Key Id: %1", id).
template <typename... Args>
void log(Level level, char const* file, int line, char const* format, Args const&... args)
{
    if (!is_level_enabled(level))
        return;
    if constexpr (sizeof...(Args) == 0) {
        impl::log_locally(level, 0, file, line, format, nullptr, 0);
    } else {
        Value const values[] = {Value(args)...};
        impl::log_locally(level, 0, file, line, format, values, static_cast<int>(sizeof...(Args)));
    }
}

} // namespace qorv::log
