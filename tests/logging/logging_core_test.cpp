// Filters, delivery, sinks, factories and self-reports of qorv::logging.
// The "console" sink is reached only through its factory here, which also
// shows that its static registration survives static-library linking.
#include "qorv/logging/logging.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace qorv::logging;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

// The fixture's reset walks this list, so a level left out would carry its switches from one test
// into the next.
constexpr Level ALL_LEVELS[] = {Level::Debug, Level::Info,    Level::Success, Level::Warning,
                                Level::Error, Level::Failure, Level::Event};

// Holds copies, so a test can look at an entry after the entry itself has been destroyed.
struct Record
{
    Level level;
    int module;
    std::string file;
    int line;
    int depth;
    std::string message;
};

// Keeps every delivered entry; renders "TAG|message".
class CapturingFormatter : public Formatter
{
public:
    char const* name() const override { return "capture"; }
    // Recording happens as a side effect of formatting. The returned text matters only to sinks
    // installed on this formatter, which is why most tests read `records` and the sink tests read
    // a journal.
    std::string format(LogEntry const& entry) override
    {
        records.push_back(
            {entry.level, entry.module, entry.file, entry.line, entry.depth, entry.message});
        return std::string(level_name(entry.level)) + "|" + entry.message;
    }
    char const* header() override { return headerText; }

    std::vector<Record> records;
    // Null means no header, so installing a sink then writes nothing to it.
    char const* headerText = nullptr;

    std::vector<std::string> messages() const
    {
        std::vector<std::string> out;
        for (auto const& r : records)
            out.push_back(r.message);
        return out;
    }
};

// Appends "name:text" to a shared journal, so the order of sinks shows.
class JournalSink : public Sink
{
public:
    // The journal is held by reference and has to outlive the sink.
    JournalSink(std::string id, std::vector<std::string>& journal)
        : id_(std::move(id)), journal_(journal)
    {}
    char const* name() const override { return "journal"; }
    void write(std::string const& text) override { journal_.push_back(id_ + ":" + text); }

private:
    std::string id_;
    std::vector<std::string>& journal_;
};

// Every test starts from the documented initial filter state with one
// capturing formatter installed.
class LoggingTest : public ::testing::Test
{
protected:
    // The formatter goes in after the reset, so nothing logged during the reset can end up in the
    // capture.
    void SetUp() override
    {
        reset();
        install_formatter(&capture);
    }
    void TearDown() override
    {
        uninstall_formatter(&capture);
        reset();
    }

    // Restores focus, level, fuzzy level and module switches, which are process-wide. File filters
    // are not touched here, so a test that disables a file must enable it again itself. Modules
    // registered by earlier tests also stay registered.
    static void reset()
    {
        unfocus();
        for (Level level : ALL_LEVELS) {
            enable_level(level, true);
            enable_fuzzy_level(level, false);
        }
        for (int id = 0; id < module_count(); ++id) {
            enable_module(id, true);
            // 0x7F has seven bits set, as many as there are entries in ALL_LEVELS.
            enabled_module_levels()[static_cast<std::size_t>(id)] = 0x7F;
        }
    }

    CapturingFormatter capture;
};

TEST_F(LoggingTest, StaticInitialisationRegistersLoggingModuleAndConsoleSink)
{
    EXPECT_STREQ(module_name(0), "global");
    EXPECT_EQ(module_id("global"), GLOBAL_MODULE_ID);
    EXPECT_EQ(module_id("logging"), 1);
    // Fatal because at() below would throw if the name were missing.
    ASSERT_EQ(sink_factories().count("console"), 1u);

    // create() returns a raw pointer that the caller owns. The option is one the sink does not
    // know, and it must not make creation fail.
    std::unique_ptr<Sink> sink(sink_factories().at("console")->create({{"ignored", "option"}}));
    ASSERT_NE(sink, nullptr);
    EXPECT_STREQ(sink->name(), "console");
}

// module_id registers a name at its first use and afterwards only looks it up. Ids are handed out
// densely: with 5 modules registered, the new one gets id 5 and the count becomes 6.
TEST_F(LoggingTest, ModuleRegistrationAssignsStableIdsStartingEnabled)
{
    // Must be read before the first module_id call for this name, because that call raises the
    // count.
    int const count = module_count();
    int const id = module_id("registration-test");
    EXPECT_EQ(id, count);
    EXPECT_EQ(module_id("registration-test"), id);
    EXPECT_EQ(module_count(), count + 1);
    EXPECT_STREQ(module_name(id), "registration-test");
    // The count itself is the first id not in use. Out-of-range ids give null here.
    EXPECT_EQ(module_name(module_count()), nullptr);
    EXPECT_EQ(module_name(-1), nullptr);
    EXPECT_EQ(enabled_modules().size(), enabled_module_levels().size());

    EXPECT_TRUE(is_module_enabled(id));
    EXPECT_TRUE(is_module_enabled("registration-test"));
    for (Level level : ALL_LEVELS)
        EXPECT_TRUE(is_module_level_enabled(id, level));

    // Names are whole and case-sensitive; lookups never register.
    EXPECT_FALSE(is_module_enabled("Registration-test"));
    EXPECT_FALSE(enable_module_by_name("registration", false));
    EXPECT_FALSE(focus_on_module_by_name("registration"));
    EXPECT_EQ(module_count(), count + 1);
    // A failed lookup by name is an ordinary result and logs nothing, in contrast to a null name.
    EXPECT_THAT(capture.records, IsEmpty());
}

// The pointer is taken first, then a hundred registrations force the name storage to grow. Names
// that moved with the storage would leave the pointer dangling.
TEST_F(LoggingTest, ModuleNamePointersSurviveLaterRegistrations)
{
    char const* name = module_name(module_id("pointer-stability"));
    for (int i = 0; i < 100; ++i)
        module_id(("filler-" + std::to_string(i)).c_str());
    EXPECT_STREQ(name, "pointer-stability");
}

// Each row changes one filter from the reset state, so a false result can be traced to that filter
// alone.
TEST_F(LoggingTest, GateChecksLevelModuleMaskAndFile)
{
    int const module = module_id("gate-test");
    char const* file = "gate_test.cpp";

    struct Case
    {
        char const* what;
        // A plain function pointer, so the lambdas capture nothing: the module id comes in as a
        // parameter and the file names are written out as literals.
        void (*configure)(int module);
        Level level;
        bool expected;
    };
    // The file filter compares the text as given. Disabling "tests/gate_test.cpp" therefore leaves
    // "gate_test.cpp" enabled, although both end in the same name.
    Case const cases[] = {
        {"defaults", [](int) {}, Level::Warning, true},
        {"level off", [](int) { enable_level(Level::Warning, false); }, Level::Warning, false},
        {"other level off", [](int) { enable_level(Level::Error, false); }, Level::Warning, true},
        {"module off", [](int m) { enable_module(m, false); }, Level::Warning, false},
        {"mask lacks level", [](int m) { enable_module_level(m, Level::Warning, false); },
         Level::Warning, false},
        {"mask lacks other level", [](int m) { enable_module_level(m, Level::Debug, false); },
         Level::Warning, true},
        {"file disabled", [](int) { enable_file("gate_test.cpp", false); }, Level::Warning, false},
        {"other spelling of file disabled", [](int) { enable_file("tests/gate_test.cpp", false); },
         Level::Warning, true},
        {"file disabled then enabled",
         [](int) {
             // The order matters: the later call wins, so the file ends up enabled.
             enable_file("gate_test.cpp", false);
             enable_file("gate_test.cpp", true);
         },
         Level::Warning, true},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        reset();
        c.configure(module);
        EXPECT_EQ(is_enabled(c.level, module, file), c.expected);
        // The reset leaves file filters alone. Without these two calls, a file disabled by one row
        // would still be disabled in the next.
        enable_file("gate_test.cpp", true);
        enable_file("tests/gate_test.cpp", true);
    }
}

// An id without a module has no switch or mask to consult, and focus does not hold it back either.
// Only the level and file filters remain.
TEST_F(LoggingTest, UnregisteredModuleIdDependsOnlyOnLevelAndFile)
{
    int const unregistered = module_count() + 40;
    // Turns off each registered module and then focuses on one, so that a check wrongly applied to
    // the unregistered id would give false.
    for (int id = 0; id < module_count(); ++id)
        enable_module(id, false);
    focus_on_module(0);
    EXPECT_TRUE(is_enabled(Level::Warning, unregistered, "f.cpp"));
    // A negative id passes in the same way here, whereas is_module_enabled reports one as misuse.
    EXPECT_TRUE(is_enabled(Level::Warning, -7, "f.cpp"));

    enable_level(Level::Warning, false);
    EXPECT_FALSE(is_enabled(Level::Warning, unregistered, "f.cpp"));
    enable_level(Level::Warning, true);
    enable_file("f.cpp", false);
    EXPECT_FALSE(is_enabled(Level::Warning, unregistered, "f.cpp"));
    // Undone by hand, as the fixture does not restore file filters.
    enable_file("f.cpp", true);
}

// While a focus is set, another module is judged by the fuzzy levels in place of its own mask, but
// its on/off switch still counts. Module 0 shows this: Error is missing from its mask yet passes
// once it is fuzzy, while Warning is in the mask and is held back.
TEST_F(LoggingTest, FocusSuppressesOtherModulesExceptAtFuzzyLevels)
{
    int const focused = module_id("focus-target");
    enable_module_level(focused, Level::Debug, false);
    enable_module_level(0, Level::Error, false);
    // Switching off a level of module 0 logs a warning of its own, which must not mix with the
    // banner checked next.
    capture.records.clear();

    ASSERT_TRUE(focus_on_module(focused));
    EXPECT_EQ(focused_module(), focused);
    // The banner is eight entries: three rules, two lines of text and three more rules. It comes
    // from the logging module, which is not the focused one, yet all of it must arrive.
    std::string const rule(44, '-');
    EXPECT_THAT(capture.messages(),
                ElementsAre(rule, rule, rule, "DANGER - Focusing logs on only ONE module!",
                            "Logs for other modules may be LOST.", rule, rule, rule));
    for (auto const& r : capture.records) {
        EXPECT_EQ(r.level, Level::Warning);
        EXPECT_EQ(r.module, module_id("logging"));
    }

    // No fuzzy level is set yet, so a module outside the focus gets nothing through at any level.
    for (Level level : ALL_LEVELS) {
        EXPECT_FALSE(is_enabled(level, 0, "f.cpp"));
        EXPECT_FALSE(is_module_level_enabled(0, level));
    }
    // The focused module still follows its own mask.
    EXPECT_TRUE(is_enabled(Level::Info, focused, "f.cpp"));
    EXPECT_FALSE(is_enabled(Level::Debug, focused, "f.cpp"));
    EXPECT_FALSE(is_module_level_enabled(focused, Level::Debug));

    enable_fuzzy_level(Level::Error, true);
    EXPECT_TRUE(is_enabled(Level::Error, 0, "f.cpp")); // although the mask lacks Error
    EXPECT_TRUE(is_module_level_enabled(0, Level::Error));
    EXPECT_FALSE(is_enabled(Level::Warning, 0, "f.cpp"));
    // A fuzzy level replaces the mask only; a module that is switched off stays silent.
    enable_module(0, false);
    EXPECT_FALSE(is_enabled(Level::Error, 0, "f.cpp"));
    enable_module(0, true);

    unfocus();
    EXPECT_EQ(focused_module(), -1);
    EXPECT_FALSE(is_enabled(Level::Error, 0, "f.cpp")); // back to the mask
    EXPECT_TRUE(is_enabled(Level::Warning, 0, "f.cpp"));
}

TEST_F(LoggingTest, FocusOnUnregisteredModuleIsRefusedSilently)
{
    EXPECT_FALSE(focus_on_module(-1));
    // The count is the first unregistered id, so this checks the upper edge of the range.
    EXPECT_FALSE(focus_on_module(module_count()));
    EXPECT_EQ(focused_module(), -1);
    EXPECT_THAT(capture.records, IsEmpty());
}

// Only switching a level off for module 0 is announced. The change still takes effect and the call
// returns true.
TEST_F(LoggingTest, DisablingAGlobalLevelWarnsFirst)
{
    EXPECT_TRUE(enable_module_level(0, Level::Warning, false));
    EXPECT_THAT(capture.messages(), ElementsAre("Disabling WARN for 'global' module."));
    EXPECT_FALSE(is_module_level_enabled(0, Level::Warning));

    // Other modules and enabling stay silent.
    capture.records.clear();
    EXPECT_TRUE(enable_module_level(0, Level::Warning, true));
    // This lookup also registers "quiet", which the call by name on the next line depends on.
    EXPECT_TRUE(enable_module_level(module_id("quiet"), Level::Warning, false));
    EXPECT_TRUE(enable_module_level_by_name("quiet", Level::Warning, true));
    EXPECT_FALSE(enable_module_level_by_name("never-registered", Level::Warning, true));
    EXPECT_THAT(capture.records, IsEmpty());
}

// These calls return false and leave exactly one Failure entry from the logging module. An invalid
// level can instead end in an exception, as the second half shows.
TEST_F(LoggingTest, MisuseIsReportedAsAssertionFailures)
{
    Level const invalid = static_cast<Level>(9);
    // The report quotes the source text of the asserted condition, so rewording that condition in
    // the library means changing the strings here.
    std::string const invalidLevel = "ASSERTION FAILURE(level >= EnumTraits<Level>::FIRST && "
                                     "level <= EnumTraits<Level>::LAST) Invalid level";
    struct Case
    {
        char const* what;
        bool (*call)();
        std::string expected;
    };
    Case const cases[] = {
        {"null file", [] { return is_enabled(Level::Info, 0, nullptr); },
         "ASSERTION FAILURE(file) Filename is nullptr"},
        {"negative module id", [] { return is_module_enabled(-3); },
         "ASSERTION FAILURE(moduleId >= GLOBAL_MODULE_ID) Module ID is out of bounds"},
        {"negative module id, level test", [] { return is_module_level_enabled(-1, Level::Info); },
         "ASSERTION FAILURE(moduleId >= 0) Module ID is out of bounds"},
        {"negative module id, setting a level",
         [] { return enable_module_level(-2, Level::Info, true); },
         "ASSERTION FAILURE(moduleId >= GLOBAL_MODULE_ID) Module ID is out of bounds"},
        {"null module name", [] { return is_module_enabled(static_cast<char const*>(nullptr)); },
         "ASSERTION FAILURE(modulename) Module name is null"},
        {"null module name, level test",
         [] { return is_module_level_enabled(static_cast<char const*>(nullptr), Level::Info); },
         "ASSERTION FAILURE(modulename) Module name is null"},
        {"invalid level, setting a module level",
         [] { return enable_module_level(0, static_cast<Level>(9), true); }, invalidLevel},
        {"invalid level, focused module level test",
         [] { return is_module_level_enabled(0, static_cast<Level>(9)); }, invalidLevel},
    };
    int const loggingModule = module_id("logging");
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        // Removes the previous row's report, so that the count of one belongs to this call.
        capture.records.clear();
        EXPECT_FALSE(c.call());
        ASSERT_EQ(capture.records.size(), 1u);
        EXPECT_EQ(capture.records[0].message, c.expected);
        EXPECT_EQ(capture.records[0].level, Level::Failure);
        EXPECT_EQ(capture.records[0].module, loggingModule);
        // Only checked for being set; an exact number would tie the test to the library's source
        // layout.
        EXPECT_GT(capture.records[0].line, 0);
    }
    // One of the rows tried to switch on level 9 for module 0. The mask must be unchanged, with no
    // bit added above the seven.
    EXPECT_EQ(enabled_module_levels()[0], 0x7Fu);

    // Levels that index the level tables are refused after the report.
    capture.records.clear();
    // The report comes first and the exception second, so both have to be seen.
    EXPECT_THROW(is_enabled(invalid, 0, "f.cpp"), std::out_of_range);
    EXPECT_THAT(capture.messages(), ElementsAre(invalidLevel));
    capture.records.clear();
    EXPECT_THROW(is_level_enabled(invalid), std::out_of_range);
    EXPECT_THAT(capture.messages(), ElementsAre(invalidLevel));
    EXPECT_THROW(enable_level(invalid, true), std::out_of_range);
    EXPECT_THROW(enable_fuzzy_level(static_cast<Level>(-1), true), std::out_of_range);
    // With the focus elsewhere, module 0 is checked against the fuzzy level table, and that lookup
    // throws. Without a focus the same call only returned false, as in the last row above.
    focus_on_module(module_id("focus-elsewhere"));
    EXPECT_THROW(is_module_level_enabled(0, invalid), std::out_of_range);
    // Needed before the next check: with the focus still on another module, a Warning from the
    // logging module would be filtered out.
    unfocus();

    capture.records.clear();
    // A null file name is a mere Warning here, while is_enabled reports it as a Failure.
    EXPECT_FALSE(is_file_enabled(nullptr));
    ASSERT_EQ(capture.records.size(), 1u);
    EXPECT_EQ(capture.records[0].level, Level::Warning);
    EXPECT_EQ(capture.records[0].message,
              "You've managed to supply a null pointer for the file name");
}

// Self-reports are ordinary entries of the logging module, so switching that module off silences
// them. The return values do not change.
TEST_F(LoggingTest, SelfReportsPassTheGate)
{
    enable_module(module_id("logging"), false);
    EXPECT_FALSE(is_module_enabled(-3));
    EXPECT_FALSE(is_file_enabled(nullptr));
    EXPECT_THAT(capture.records, IsEmpty());
}

TEST_F(LoggingTest, EntriesReachEveryInstalledFormatterInOrder)
{
    CapturingFormatter second;
    install_formatter(&second);
    // The list is now capture, second, capture, so one entry gives capture two records and second
    // one.
    install_formatter(&capture); // twice: it receives the entry twice
    {
        // An entry is delivered when it is destroyed, so the block has to close before the checks.
        MessageLogEntry entry(Level::Error, 0, "delivery.cpp", 42, 0);
        entry << "value " << 7;
    }
    EXPECT_THAT(capture.messages(), ElementsAre("value 7", "value 7"));
    ASSERT_THAT(second.messages(), ElementsAre("value 7"));
    EXPECT_EQ(second.records[0].level, Level::Error);
    EXPECT_EQ(second.records[0].file, "delivery.cpp");
    EXPECT_EQ(second.records[0].line, 42);

    uninstall_formatter(&capture); // every occurrence
    EXPECT_THAT(installed_formatters(), ElementsAre(&second));
    install_formatter(&capture);
    {
        // The formatter goes out of scope while still installed. Its destruction has to remove it
        // from the list, or the next delivery would use a dangling pointer.
        auto owned = std::make_unique<CapturingFormatter>();
        install_formatter(owned.get());
    } // a destroyed formatter leaves the list
    EXPECT_THAT(installed_formatters(), ElementsAre(&second, &capture));
    uninstall_formatter(&second);
}

TEST_F(LoggingTest, UndeliveredEntryStaysSilent)
{
    {
        MessageLogEntry entry(Level::Error, 0, "x.cpp", 1, 0);
        entry << "dropped";
        // The flag is read when the entry is destroyed, so it can still be cleared after text has
        // been streamed in.
        entry.deliver = false;
    }
    EXPECT_THAT(capture.records, IsEmpty());
}

TEST_F(LoggingTest, ThrowingFormatterDoesNotStopDelivery)
{
    struct Throwing : Formatter
    {
        char const* name() const override { return "throwing"; }
        std::string format(LogEntry const&) override { throw std::runtime_error("render"); }
    } throwing;
    // Taken out and put back in so that the throwing formatter comes first; otherwise capture
    // would be served before the exception and the test would prove nothing.
    uninstall_formatter(&capture);
    install_formatter(&throwing);
    install_formatter(&capture);
    // The entry is a temporary, delivered in its destructor at the end of the statement. An
    // exception leaving a destructor would normally end the program, so delivery has to contain
    // it.
    EXPECT_NO_THROW({ MessageLogEntry(Level::Info, 0, "x.cpp", 1, 0) << "still here"; });
    EXPECT_THAT(capture.messages(), ElementsAre("still here"));
}

// The closing parenthesis is added when the entry ends, hence "connect()" without any parameters.
// String parameters are quoted, joined by a comma and a space, and inner quotes are escaped with a
// backslash.
TEST_F(LoggingTest, EventEntryClosesItsParameterList)
{
    {
        EventLogEntry entry(Level::Event, 0, "event.cpp", 3, 0, "connect");
    }
    {
        EventLogEntry entry(Level::Event, 0, "event.cpp", 4, 0, "login");
        entry.parameteriseString("a\"b");
        entry.parameteriseString("c");
    }
    EXPECT_THAT(capture.messages(), ElementsAre("connect()", "login(\"a\\\"b\", \"c\")"));
}

// The depth is -1 with no logger alive, and a logger takes the next number: outer 0, inner 1. A
// function name is logged only ahead of its logger's first message, so "innerFunction" comes after
// "first", and "second" follows without a repeated announcement.
TEST_F(LoggingTest, LoggerAnnouncesItsFunctionOnceBeforeTheFirstMessage)
{
    ASSERT_EQ(Logger::totalLogDepth(), -1);
    {
        Logger outer("logger.cpp", 10, 0, "outerFunction");
        EXPECT_EQ(outer.depth(), 0);
        outer.warning(11) << "first";
        {
            Logger inner("logger.cpp", 20, 0, "innerFunction");
            EXPECT_EQ(inner.depth(), 1);
            inner.error(21) << "nested";
        }
        outer.info(12) << "second";
        outer.failure(13) << "third";
    }
    // Both loggers have given their depth back on destruction.
    EXPECT_EQ(Logger::totalLogDepth(), -1);

    // Fatal because the checks below index records up to 5.
    ASSERT_THAT(capture.messages(), ElementsAre("outerFunction", "first", "innerFunction", "nested",
                                                "second", "third"));
    auto const& r = capture.records;
    // The announcement has level Info, whatever the level of the message that triggered it.
    EXPECT_EQ(r[0].level, Level::Info);
    EXPECT_EQ(r[0].line, 10); // the logger's own line
    EXPECT_EQ(r[1].level, Level::Warning);
    EXPECT_EQ(r[1].line, 11);
    EXPECT_EQ(r[2].depth, 1);
    EXPECT_EQ(r[3].depth, 1);
    EXPECT_EQ(r[5].level, Level::Failure);
    EXPECT_EQ(r[5].depth, 0);
}

// The formatter under test is not installed globally, so the warning about the second attempt
// reaches only the fixture's capture. Installing a sink is also the moment its header is written.
TEST_F(LoggingTest, InstallingASinkTwiceKeepsOneCopyAndWarns)
{
    std::vector<std::string> journal;
    JournalSink a("a", journal);
    CapturingFormatter formatter;
    formatter.headerText = "HEADER";

    formatter.installSink(&a);
    formatter.installSink(&a);
    EXPECT_EQ(formatter.sinkCount(), 1u);
    EXPECT_THAT(journal, ElementsAre("a:HEADER")); // header not sent again
    EXPECT_THAT(capture.messages(), ElementsAre("Attempt to add sink that has already been added"));
}

// Removing index 0 from first, second, third puts third in its place and leaves third, second. The
// order of output changes with it, so callers cannot rely on installation order after a removal.
TEST_F(LoggingTest, UninstallingMovesTheLastSinkIntoTheGap)
{
    std::vector<std::string> journal;
    JournalSink first("first", journal), second("second", journal), third("third", journal);
    CapturingFormatter formatter;
    formatter.installSink(&first);
    formatter.installSink(&second);
    formatter.installSink(&third);

    EXPECT_TRUE(formatter.uninstallSink(&first));
    // Already gone, so the second call finds nothing and says so.
    EXPECT_FALSE(formatter.uninstallSink(&first));
    EXPECT_EQ(formatter.sinkCount(), 2u);

    install_formatter(&formatter);
    {
        MessageLogEntry(Level::Info, 0, "x.cpp", 1, 0) << "hello";
    }
    EXPECT_THAT(journal, ElementsAre("third:INFO|hello", "second:INFO|hello"));
}

class ConsoleSinkTest : public ::testing::TestWithParam<std::pair<std::string, std::string>>
{
};

// The sink adds its line feed without looking at the text: "abc" plus a line feed comes out with
// two, and an empty record is still a line.
TEST_P(ConsoleSinkTest, WritesExactlyOneLineFeedPerRecord)
{
    std::unique_ptr<Sink> sink(sink_factories().at("console")->create({}));
    ::testing::internal::CaptureStdout();
    sink->write(GetParam().first);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), GetParam().second);
}

INSTANTIATE_TEST_SUITE_P(Texts, ConsoleSinkTest,
                         ::testing::Values(std::make_pair("abc", "abc\n"),
                                           std::make_pair("abc\n", "abc\n\n"),
                                           std::make_pair("", "\n")));

// Factories a test registers for the lifetime of one scope.
template <typename Product, typename Base> class RecordingFactory : public Base
{
public:
    // The base class registers the factory under this name on construction and removes it on
    // destruction, so the object's scope is the lifetime of the registration.
    explicit RecordingFactory(char const* name) : Base(name) {}
    Product* create(std::initializer_list<SetupOption> const& options) override
    {
        // Only the count is kept, because an initializer_list refers to a temporary array of the
        // caller that does not outlive the call.
        optionCount = options.size();
        return last = new Product;
    }
    // The latest product, not owned by the factory. A test that triggers create() has to take it
    // over and delete it.
    Product* last = nullptr;
    std::size_t optionCount = 0;
};

class QuietFormatter : public Formatter
{
public:
    char const* name() const override { return "quiet"; }
    std::string format(LogEntry const& entry) override { return "Q:" + entry.message; }
    // Not null, so a sink installed on this formatter receives it as its first line.
    char const* header() override { return "quiet header"; }
};

class VectorSink : public Sink
{
public:
    char const* name() const override { return "vector"; }
    void write(std::string const& text) override { lines.push_back(text); }
    std::vector<std::string> lines;
};

using TestFormatterFactory = RecordingFactory<QuietFormatter, detail::ManagedFormatterFactory>;
using TestSinkFactory = RecordingFactory<VectorSink, detail::ManagedSinkFactory>;

// A later factory of the same name takes over the entry. When it goes, the entry is removed and
// the earlier factory does not come back, so the count drops to 0 while `earlier` is still alive.
TEST_F(LoggingTest, FactoriesRegisterByNameAndLeaveOnDestruction)
{
    {
        TestSinkFactory earlier("factory-test");
        {
            TestSinkFactory later("factory-test"); // replaces the earlier entry
            EXPECT_EQ(sink_factories().at("factory-test"), &later);
        }
        EXPECT_EQ(sink_factories().count("factory-test"), 0u);
    } // the replaced factory finds no entry of its own and removes nothing
    EXPECT_EQ(sink_factories().count("factory-test"), 0u);
    EXPECT_EQ(sink_factories().count("console"), 1u);

    {
        TestFormatterFactory formatterFactory("factory-test");
        EXPECT_EQ(formatter_factories().at("factory-test"), &formatterFactory);
    }
    EXPECT_EQ(formatter_factories().count("factory-test"), 0u);
}

TEST_F(LoggingTest, SetupComboLooksUpBothNamesBeforeCreatingAnything)
{
    TestFormatterFactory formatterFactory("combo-formatter");
    TestSinkFactory sinkFactory("combo-sink");

    try {
        // Both names are unknown, and the formatter is the one reported because it is looked up
        // first.
        setup_combo("no-such-formatter", {}, "no-such-sink", {});
        FAIL() << "expected UnknownFormatterException";
    } catch (UnknownFormatterException const& e) {
        EXPECT_STREQ(e.what(), "no-such-formatter");
    }
    try {
        // Now only the sink is missing, the case in which a formatter might already have been
        // created.
        setup_combo("combo-formatter", {}, "no-such-sink", {});
        FAIL() << "expected UnknownSinkException";
    } catch (UnknownSinkException const& e) {
        EXPECT_STREQ(e.what(), "no-such-sink");
    }
    // Neither create() was called, so the failed attempts left no objects behind and no formatter
    // installed.
    EXPECT_EQ(formatterFactory.last, nullptr);
    EXPECT_EQ(sinkFactory.last, nullptr);
    EXPECT_THAT(installed_formatters(), ElementsAre(&capture));

    setup_combo("combo-formatter", {{"a", "1"}, {"b", "2"}}, "combo-sink", {{"c", "3"}});
    // The test takes over both objects through the factories, which still point to what they
    // created.
    std::unique_ptr<QuietFormatter> formatter(formatterFactory.last);
    std::unique_ptr<VectorSink> sink(sinkFactory.last);
    ASSERT_NE(formatter, nullptr);
    ASSERT_NE(sink, nullptr);
    // Two options against one shows that the lists were not swapped or merged.
    EXPECT_EQ(formatterFactory.optionCount, 2u);
    EXPECT_EQ(sinkFactory.optionCount, 1u);
    EXPECT_THAT(installed_formatters(), ElementsAre(&capture, formatter.get()));

    {
        MessageLogEntry(Level::Info, 0, "x.cpp", 1, 0) << "combined";
    }
    // The header was written when the sink was attached, so it comes before the first entry.
    EXPECT_THAT(sink->lines, ElementsAre("quiet header", "Q:combined"));
}

} // namespace
