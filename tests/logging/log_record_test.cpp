// Record rendering of qorv::log and its hand-off to Qt's message logger.
#include "qorv/log/log.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QString>
#include <QtGlobal>

#include <cstdio>
#include <string>
#include <vector>

using namespace qorv::log;

namespace {

// Values go over as a pointer and a count, so the default empty vector arrives as a count of 0.
std::string render(Level level, char const* file, int line, char const* format,
                   std::vector<Value> const& values = {})
{
    char buffer[RECORD_BUFFER_SIZE];
    std::size_t const length = impl::render_record(buffer, level, file, line, format, values.data(),
                                                   static_cast<int>(values.size()));
    // The reported length has to match the terminator's position, so a stray or missing NUL shows
    // up for each record rendered through this helper.
    EXPECT_EQ(length, std::strlen(buffer));
    return std::string(buffer, length);
}

// Renders with a fixed level, file and line so that a case states only its message text. The
// header "W|f:1|" is 6 characters long; it is checked on each call and then cut off.
std::string body(char const* format, std::vector<Value> const& values = {})
{
    std::string const record = render(Level::Warning, "f", 1, format, values);
    EXPECT_EQ(record.substr(0, 6), "W|f:1|");
    return record.substr(6);
}

TEST(LogRecord, ReadsLetterShortFileLineAndMessage)
{
    EXPECT_EQ(render(Level::Warning, "alpha", 88, "Found %1 items", {Value(3)}),
              "W|alpha:88|Found 3 items");
}

// One row of the format table. The text in `what` also becomes the test's name, so rows need texts
// that still differ once the name generator has replaced their punctuation.
struct BodyCase
{
    char const* what;
    char const* format;
    std::vector<Value> values;
    char const* expected;
};

class LogRecordBody : public ::testing::TestWithParam<BodyCase>
{
};

TEST_P(LogRecordBody, Renders)
{
    EXPECT_EQ(body(GetParam().format, GetParam().values), GetParam().expected);
}

// Rows worth tracing: "%%1" with the value 5 gives "%1", because the double percent is consumed
// first and leaves the 1 as plain text. "[%3]" with a single value gives "[]", so a missing value
// renders as nothing. The raw rows pair a payload with a tag: 0x100 read as a bool is false, since
// only its first byte counts and that is 0 on a little-endian machine.
INSTANTIATE_TEST_SUITE_P(
    Formats, LogRecordBody,
    ::testing::Values(
        BodyCase{"plain", "no placeholders", {}, "no placeholders"},
        BodyCase{"double percent", "a %% b", {}, "a % b"},
        BodyCase{"percent before letter", "100%x done", {}, "100%x done"},
        BodyCase{"percent at end", "50%", {}, "50%"},
        BodyCase{"percent zero is text", "%0", {Value(1)}, "%0"},
        BodyCase{"double percent before digit", "%%1", {Value(5)}, "%1"},
        BodyCase{"adjacent placeholders", "%1%2", {Value(7), Value("ab")}, "7ab"},
        BodyCase{"placeholder order", "%2-%1", {Value(1), Value(2)}, "2-1"},
        BodyCase{"ninth placeholder",
                 "%9",
                 {Value(1), Value(2), Value(3), Value(4), Value(5), Value(6), Value(7), Value(8),
                  Value(9)},
                 "9"},
        BodyCase{"placeholder beyond the values", "[%3]", {Value(1)}, "[]"},
        BodyCase{"hex tag", "%1", {Value::hex(255)}, "0x000000FF"},
        BodyCase{"hex tag full width", "%1", {Value::hex(0xDEADBEEF)}, "0xDEADBEEF"},
        BodyCase{"unsigned tag", "%1", {Value(255u)}, "255"},
        BodyCase{"unsigned maximum", "%1", {Value(4294967295u)}, "4294967295"},
        BodyCase{"signed", "%1", {Value(-42)}, "-42"},
        BodyCase{"bool", "%1 %2", {Value(true), Value(false)}, "true false"},
        BodyCase{"char", "<%1>", {Value('z')}, "<z>"},
        BodyCase{"counted text", "%1", {Value::text("abcdef", 3)}, "abc"},
        BodyCase{"empty text", "[%1]", {Value("")}, "[]"},
        BodyCase{"raw text tag", "%1", {Value::raw(0, 0)}, ""},
        BodyCase{"unknown even tag", "[%1]", {Value::raw(12345, 12)}, "[]"},
        BodyCase{"tag 0x82 is not hex", "[%1]", {Value::raw(255, 0x82)}, "[]"},
        BodyCase{"bool reads the first byte", "%1", {Value::raw(0x100, Value::TAG_BOOL)}, "false"}),
    [](auto const& info) {
        // GoogleTest accepts only letters, digits and underscores here, so "tag 0x82 is not hex"
        // becomes "tag_0x82_is_not_hex".
        std::string name = info.param.what;
        // The cast in the loop matters because isalnum is undefined for negative char values.
        for (char& c : name)
            if (!std::isalnum(static_cast<unsigned char>(c)))
                c = '_';
        return name;
    });

// The text of %p is left to the C library, so the expected string comes from snprintf instead of a
// literal.
TEST(LogRecord, PointerRendersAsPercentP)
{
    int object = 0;
    char expected[64];
    std::snprintf(expected, sizeof expected, "%p", static_cast<void*>(&object));
    EXPECT_EQ(body("%1", {Value(static_cast<void const*>(&object))}), expected);
}

// This limit applies to a single value and leaves no mark. The whole record is only 6 + 127 = 133
// characters, so the record limit with its tilde does not come into play.
TEST(LogRecord, LongTextValuesAreCutTo127Characters)
{
    std::string const text(300, 'x');
    EXPECT_EQ(body("%1", {Value(text.c_str())}), std::string(127, 'x'));
}

TEST(LogRecord, LevelLetters)
{
    struct Case
    {
        Level level;
        char letter;
    };
    // The last two rows lie just above and well below the valid range; both must fall back to '?'.
    Case const cases[] = {
        {Level::Debug, 'D'},   {Level::Info, 'I'},           {Level::Success, 'S'},
        {Level::Warning, 'W'}, {Level::Error, 'E'},          {Level::Failure, 'F'},
        {Level::Event, 'V'},   {static_cast<Level>(7), '?'}, {static_cast<Level>(-1), '?'}};
    for (auto const& c : cases) {
        EXPECT_EQ(render(c.level, "f", 2, "m"), std::string(1, c.letter) + "|f:2|m");
    }
}

TEST(LogRecord, FilePartIsTheTextAfterTheLastSlash)
{
    struct Case
    {
        char const* file;
        char const* expected;
    };
    // Only the forward slash separates, so the backslash name stays whole. A path ending in a
    // slash leaves an empty name, but the colon and the line number remain.
    Case const cases[] = {{"../src/x/y", "I|y:5|m"},
                          {"plain.cpp", "I|plain.cpp:5|m"},
                          {"/abs/path/file.cpp", "I|file.cpp:5|m"},
                          {"dir/", "I|:5|m"},
                          {"back\\slash", "I|back\\slash:5|m"}};
    for (auto const& c : cases) {
        SCOPED_TRACE(c.file);
        EXPECT_EQ(render(Level::Info, c.file, 5, "m"), c.expected);
    }
}

TEST(LogRecord, RecordOfExactly199CharactersIsKept)
{
    // "W|f:1|" is 6 characters.
    std::string const message(193, 'a');
    std::string const record = render(Level::Warning, "f", 1, message.c_str());
    EXPECT_EQ(record.size(), 199u);
    // At 6 + 193 = 199 characters the last one is still message text, not the cut mark.
    EXPECT_EQ(record.back(), 'a');
}

// The tilde takes the 199th place, which leaves 198 characters of real text: the 6 of the header
// plus 192 of the message. With the long file name it is "W|" plus 196 letters, so the cut can
// fall inside the header too.
TEST(LogRecord, OverlongRecordsAreCutTo199CharactersEndingInTilde)
{
    // Kept in a named string because the table stores its c_str(), which must stay valid until the
    // loop ends.
    std::string const longFile = "dir/" + std::string(250, 'f');
    // 6 + 194 = 200 characters, one more than fits.
    std::string const message200(194, 'a');
    std::string const value(120, 'v');
    struct Case
    {
        char const* what;
        char const* file;
        std::string format;
        std::vector<Value> values;
        std::string expectedPrefix;
    };
    Case const cases[] = {
        {"one character too many", "f", message200, {}, "W|f:1|" + std::string(192, 'a')},
        {"long format", "f", std::string(1000, 'b'), {}, "W|f:1|" + std::string(192, 'b')},
        {"long values",
         "f",
         "%1%2",
         {Value(value.c_str()), Value(value.c_str())},
         "W|f:1|" + std::string(192, 'v')},
        {"text after a full buffer",
         "f",
         std::string(193, 'c') + "%1tail",
         {Value(1)},
         "W|f:1|" + std::string(192, 'c')},
        {"header alone too long", longFile.c_str(), "m", {}, "W|" + std::string(196, 'f')},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        std::string const record = render(Level::Warning, c.file, 1, c.format.c_str(), c.values);
        // Fatal on purpose: back() on an empty record would be undefined.
        ASSERT_EQ(record.size(), 199u);
        EXPECT_EQ(record.back(), '~');
        EXPECT_EQ(record.substr(0, 198), c.expectedPrefix);
    }
}

// Captures what log_locally hands to Qt.
struct QtMessage
{
    QtMsgType type;
    // The texts are copied into strings, so a captured message does not depend on how long the
    // context's pointers stay valid.
    std::string file;
    int line;
    std::string function;
    std::string category;
    int version;
    QString text;
};

// A Qt message handler is a plain function pointer and cannot carry state, so the messages sit in
// a static list that the fixture clears.
std::vector<QtMessage>& captured()
{
    static std::vector<QtMessage> messages;
    return messages;
}

// Building a std::string from a null pointer is undefined, so null is recorded as "<null>". That
// also lets a test tell null from an empty string.
void capture_handler(QtMsgType type, QMessageLogContext const& context, QString const& text)
{
    captured().push_back({type, context.file ? context.file : "<null>", context.line,
                          context.function ? context.function : "<null>",
                          context.category ? context.category : "<null>", context.version, text});
}

// Swaps the process-wide Qt handler for the capturing one during a test and puts the old one back
// afterwards.
class LogLocally : public ::testing::Test
{
protected:
    void SetUp() override
    {
        captured().clear();
        previous_ = qInstallMessageHandler(capture_handler);
    }
    void TearDown() override
    {
        qInstallMessageHandler(previous_);
        // The level switches are static and outlive the test. One test turns Warning off, and
        // later tests would lose their warnings without this.
        detail::LogCore::enabledLevels_.fill(true);
    }

private:
    QtMessageHandler previous_ = nullptr;
};

// Seven levels share four Qt types, and none maps to QtFatalMsg. Info, Success and Event all
// arrive as QtInfoMsg; only the letter at the start of the text still tells them apart.
TEST_F(LogLocally, HandsTheRecordToQtAtTheLevelsType)
{
    struct Case
    {
        Level level;
        QtMsgType type;
    };
    Case const cases[] = {{Level::Debug, QtDebugMsg},   {Level::Info, QtInfoMsg},
                          {Level::Success, QtInfoMsg},  {Level::Warning, QtWarningMsg},
                          {Level::Error, QtWarningMsg}, {Level::Failure, QtCriticalMsg},
                          {Level::Event, QtInfoMsg}};
    Value const values[] = {Value(3)};
    for (auto const& c : cases) {
        captured().clear();
        impl::log_locally(c.level, 0x1234, "../src/x/y", 88, "Found %1 items", values, 1);
        // Must stop here on failure, as the next line indexes the list.
        ASSERT_EQ(captured().size(), 1u);
        QtMessage const& m = captured()[0];
        EXPECT_EQ(m.type, c.type);
        EXPECT_EQ(m.file, "../src/x/y"); // the full file text
        EXPECT_EQ(m.line, 88);
        // Empty rather than null, which the capture would show as "<null>".
        EXPECT_EQ(m.function, "");
        EXPECT_EQ(m.category, "default");
        EXPECT_EQ(m.version, 2);
        EXPECT_EQ(m.text,
                  QString("%1|y:88|Found 3 items").arg(QChar::fromLatin1(level_letter(c.level))));
    }
}

// render_record still gives such a level the letter '?', but log_locally must drop it before Qt is
// reached.
TEST_F(LogLocally, InvalidLevelIsNotLogged)
{
    impl::log_locally(static_cast<Level>(7), 0, "f", 1, "m", nullptr, 0);
    EXPECT_TRUE(captured().empty());
}

// The text holds printf conversions. If the record were handed to Qt as a format string, they
// would read arguments that were not passed.
TEST_F(LogLocally, RecordWithPercentSignsReachesQtUnchanged)
{
    impl::log_locally(Level::Warning, 0, "f", 1, "100%s %d %n", nullptr, 0);
    ASSERT_EQ(captured().size(), 1u);
    EXPECT_EQ(captured()[0].text, "W|f:1|100%s %d %n");
}

TEST_F(LogLocally, FrontEndSkipsDisabledLevelsBeforeBuildingValues)
{
    // The front end takes the plain 4 and wraps it itself, unlike the calls above that pass a
    // Value array.
    qorv::log::log(Level::Warning, "qorv/security/key", 88, "Providing Empty Key Id: %1", 4);
    ASSERT_EQ(captured().size(), 1u);
    EXPECT_EQ(captured()[0].text, "W|key:88|Providing Empty Key Id: 4");

    // The switch table is indexed by the level's numeric value.
    detail::LogCore::enabledLevels_[static_cast<std::size_t>(Level::Warning)] = false;
    qorv::log::log(Level::Warning, "f", 1, "suppressed");
    // Still the one message from the first call.
    EXPECT_EQ(captured().size(), 1u);
}

} // namespace
