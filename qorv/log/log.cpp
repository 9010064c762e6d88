/*
 * Renders a level, a source position and a format with "%1" to "%9" into a fixed buffer and hands
 * the finished line to Qt. log_locally holds the buffer on its stack; render_record fills it
 * through a RecordWriter, which keeps the length and notes an overflow, and render_value turns a
 * tagged argument into text. A record that is too long is cut, not split. The log template asks
 * is_level_enabled first; the rendering itself does not.
 */
#include "qorv/log/log.h"

#include <QMessageLogger>

#include <cstdio>

namespace qorv::log {

namespace detail {

std::array<bool, 7> LogCore::enabledLevels_{true, true, true, true, true, true, true};

} // namespace detail

namespace {

constexpr std::size_t LAST_CHARACTER = RECORD_BUFFER_SIZE - 1; // room for the NUL

bool is_valid(Level level)
{
    return level >= Level::Debug && level <= Level::Event;
}

// Appends into the fixed record buffer and remembers whether anything fell off the end.
class RecordWriter
{
public:
    explicit RecordWriter(char (&buffer)[RECORD_BUFFER_SIZE]) : buffer_(buffer) { buffer_[0] = 0; }

    bool overflowed() const { return overflowed_; }

    // snprintf answers the length the text needs, so a cut shows as a sum above 199: at 195
    // characters, 10 more give 205, length_ goes back to 199 and later calls do nothing. A sum of
    // exactly 199 still fits.
    template <typename... Args> void print(char const* format, Args... args)
    {
        if (overflowed_)
            return;
        int const wanted =
            std::snprintf(buffer_ + length_, RECORD_BUFFER_SIZE - length_, format, args...);
        if (wanted < 0)
            return;
        length_ += static_cast<std::size_t>(wanted);
        if (length_ > LAST_CHARACTER) {
            overflowed_ = true;
            length_ = LAST_CHARACTER;
        }
    }

    // The text is passed as data for "%.*s", so percent signs in it are not read as conversions.
    void stretch(char const* begin, char const* end)
    {
        if (end > begin)
            print("%.*s", static_cast<int>(end - begin), begin);
    }

    std::size_t finish()
    {
        // The last kept character, at index 198, gives way to '~' as the mark of a cut record.
        if (overflowed_) {
            buffer_[LAST_CHARACTER - 1] = '~';
            buffer_[LAST_CHARACTER] = 0;
            return LAST_CHARACTER;
        }
        return length_;
    }

private:
    char (&buffer_)[RECORD_BUFFER_SIZE];
    std::size_t length_ = 0;
    bool overflowed_ = false;
};

void render_value(RecordWriter& out, Value const& value)
{
    // An odd tag is a text whose length is tag >> 1: tag 7 means 3 characters. The precision stops
    // the read there, as the text need not end in a NUL.
    if (value.tag & 1U) {
        int const n = value.tag >> 1;
        if (n > 0 && value.payload.s)
            out.print("%.*s", n, value.payload.s);
        return;
    }
    switch (value.tag) {
    case Value::TAG_INT:
        out.print("%i", static_cast<int>(value.payload.i));
        break;
    case Value::TAG_UNSIGNED:
        out.print("%u", static_cast<unsigned>(value.payload.u));
        break;
    case Value::TAG_HEX:
        out.print("0x%.*X", 8, static_cast<unsigned>(value.payload.u));
        break;
    // The first byte is read as a number, because Value::raw can carry a byte that is no valid
    // bool.
    case Value::TAG_BOOL: {
        unsigned char first = 0;
        std::memcpy(&first, &value.payload, 1);
        out.print("%s", first ? "true" : "false");
        break;
    }
    case Value::TAG_CHAR:
        out.print("%c", value.payload.c);
        break;
    case Value::TAG_POINTER:
        out.print("%p", value.payload.p);
        break;
    default:
        break;
    }
}

} // namespace

char level_letter(Level level)
{
    static char const letters[] = {'D', 'I', 'S', 'W', 'E', 'F', 'V'};
    return is_valid(level) ? letters[static_cast<int>(level)] : '?';
}

bool is_level_enabled(Level level)
{
    // The range test comes first and keeps an invalid level from indexing the array; such a level
    // counts as disabled.
    return is_valid(level) && detail::LogCore::enabledLevels_[static_cast<std::size_t>(level)];
}

namespace impl {

std::size_t render_record(char (&buffer)[RECORD_BUFFER_SIZE], Level level, char const* file,
                          int line, char const* format, Value const* values, int count)
{
    RecordWriter out(buffer);

    char const* filePart = file ? file : "";
    if (char const* slash = std::strrchr(filePart, '/'))
        filePart = slash + 1;
    out.print("%c|%s:%u|", level_letter(level), filePart, static_cast<unsigned>(line));

    char const* stretchStart = format ? format : "";
    char const* c = stretchStart;
    while (*c && !out.overflowed()) {
        if (c[0] != '%') {
            ++c;
            continue;
        }
        // Just one digit is read: "%12" is value 1 followed by a plain '2'. After a percent sign,
        // c[1] is at worst the closing NUL.
        if (c[1] >= '1' && c[1] <= '9') {
            out.stretch(stretchStart, c);
            int const index = c[1] - '1';
            // Values beyond those passed render nothing rather than reading past the array.
            if (values && index < count)
                render_value(out, values[index]);
            c += 2;
            stretchStart = c;
        } else if (c[1] == '%') {
            // The stretch takes in the first percent sign and the second is skipped: "50%%" gives
            // "50%".
            out.stretch(stretchStart, c + 1);
            c += 2;
            stretchStart = c;
        } else {
            // Any other percent sign, also one at the very end, is plain text.
            ++c;
        }
    }
    out.stretch(stretchStart, c);
    return out.finish();
}

void log_locally(Level level, unsigned short /*tag*/, char const* file, int line,
                 char const* format, Value const* values, int count)
{
    char record[RECORD_BUFFER_SIZE];
    render_record(record, level, file, line, format, values, count);

    QMessageLogger logger(file, line, "", "default");
    switch (level) {
    case Level::Debug:
        // The record is an argument, not the format, since percent signs in it would otherwise be
        // read as conversions.
        logger.debug("%s", record);
        break;
    case Level::Info:
    case Level::Success:
    case Level::Event:
        logger.info("%s", record);
        break;
    case Level::Warning:
    case Level::Error:
        logger.warning("%s", record);
        break;
    case Level::Failure:
        logger.critical("%s", record);
        break;
    default:
        break; // rendered but not logged
    }
}

} // namespace impl

} // namespace qorv::log
