#include "qorv/logging/logging.h"

#include "qorv/logging/console_sink.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <set>
#include <string_view>
#include <utility>

namespace qorv::logging {

namespace {

constexpr std::size_t LEVEL_COUNT = 7;
constexpr std::uint32_t ALL_LEVELS_MASK = 0x7F;

char const* const LEVEL_NAMES[LEVEL_COUNT] = {"DBUG", "INFO", "SUCC", "WARN",
                                              "EROR", "FAIL", "EVENT"};

// Negative values wrap to huge indices, so .at() rejects them too.
std::size_t level_index(Level level)
{
    return static_cast<std::size_t>(static_cast<long long>(level));
}

struct ModuleTable
{
    // A deque keeps module_name() pointers valid while modules are added.
    std::deque<std::string> names{"global"};
};

ModuleTable& modules()
{
    static ModuleTable table;
    return table;
}

std::array<bool, LEVEL_COUNT>& enabled_levels()
{
    static std::array<bool, LEVEL_COUNT> levels{true, true, true, true, true, true, true};
    return levels;
}

std::array<bool, LEVEL_COUNT>& fuzzy_levels()
{
    static std::array<bool, LEVEL_COUNT> levels{};
    return levels;
}

std::set<std::string, std::less<>>& disabled_files()
{
    static std::set<std::string, std::less<>> files;
    return files;
}

int& focus()
{
    static int module = -1;
    return module;
}

std::vector<Formatter*>& formatters()
{
    static std::vector<Formatter*> list;
    return list;
}

bool is_registered(int id)
{
    return id >= 0 && static_cast<std::size_t>(id) < modules().names.size();
}

int find_module(char const* name)
{
    if (!name)
        return -1;
    auto const& names = modules().names;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (names[i] == name)
            return static_cast<int>(i);
    }
    return -1;
}

int logging_module()
{
    static int const id = module_id("logging");
    return id;
}

// The library's own diagnostics pass the gate like any other record.
void report(Level level, int line, std::string const& text)
{
    int const module = logging_module();
    if (is_enabled(level, module, __FILE__)) {
        MessageLogEntry entry(level, module, __FILE__, line, 0);
        entry << text;
    }
}

void assertion_failure(char const* condition, char const* explanation, int line)
{
    report(Level::Failure, line,
           std::string("ASSERTION FAILURE(") + condition + ") " + explanation);
}

// Registers the library's module before main, as the first after "global".
int const loggingModuleAtStart = logging_module();

} // namespace

// Reports a failed condition and carries on.
#define QORV_LOGGING_CHECK(condition, explanation)                                                 \
    ((condition) ? true : (assertion_failure(#condition, explanation, __LINE__), false))

char const* level_name(Level level)
{
    std::size_t const index = level_index(level);
    return index < LEVEL_COUNT ? LEVEL_NAMES[index] : "???INVALID???";
}

// ---------------------------------------------------------------- entries

LogEntry::LogEntry(Level level_, int module_, char const* file_, int line_, int depth_)
    : timestamp(std::time(nullptr)), level(level_), module(module_), file(file_), line(line_),
      depth(depth_)
{}

LogEntry::LogEntry(LogEntry&& other) noexcept
    : timestamp(other.timestamp), level(other.level), module(other.module), file(other.file),
      line(other.line), depth(other.depth), message(std::move(other.message)),
      deliver(other.deliver)
{
    other.deliver = false;
}

LogEntry::~LogEntry()
{
    if (!deliver)
        return;
    auto const& list = formatters();
    // By index: a formatter may uninstall itself or others while it writes.
    for (std::size_t i = 0; i < list.size(); ++i) {
        try {
            list[i]->sink(*this);
        } catch (...) {
            // A failing formatter or sink must not end the process from a destructor.
        }
    }
}

MessageLogEntry::MessageLogEntry(Level level_, int module_, char const* file_, int line_,
                                 int depth_)
    : LogEntry(level_, module_, file_, line_, depth_)
{}

MessageLogEntry::MessageLogEntry(MessageLogEntry&& other) noexcept
    : LogEntry(std::move(other)), stream_(std::move(other.stream_))
{}

MessageLogEntry::~MessageLogEntry()
{
    if (deliver) {
        try {
            message = stream_.str();
        } catch (...) {
        }
    }
}

EventLogEntry::EventLogEntry(Level level_, int module_, char const* file_, int line_, int depth_,
                             char const* event)
    : LogEntry(level_, module_, file_, line_, depth_)
{
    stream_ << (event ? event : "") << "(";
}

EventLogEntry::~EventLogEntry()
{
    try {
        std::string text = stream_.str();
        if (text.size() >= 2 && text.compare(text.size() - 2, 2, ", ") == 0)
            text.resize(text.size() - 2);
        text += ")";
        message = std::move(text);
    } catch (...) {
    }
}

void EventLogEntry::parameteriseString(char const* text)
{
    stream_ << '"';
    for (char const* c = text ? text : ""; *c; ++c) {
        if (*c == '"')
            stream_ << '\\';
        stream_ << *c;
    }
    stream_ << "\", ";
}

namespace {

class FunctionLogEntry : public LogEntry
{
public:
    FunctionLogEntry(Level level_, int module_, char const* file_, int line_, int depth_,
                     char const* function)
        : LogEntry(level_, module_, file_, line_, depth_)
    {
        message = function ? function : "";
    }
};

} // namespace

// ---------------------------------------------------------------- logger

int Logger::totalLogDepth_ = -1;

Logger::Logger(char const* file, int line, int module, char const* function)
    : depth_(++totalLogDepth_), file_(file), line_(line), module_(module), function_(function)
{}

Logger::~Logger()
{
    --totalLogDepth_;
}

MessageLogEntry Logger::prepareEntry(Level level, int line)
{
    MessageLogEntry entry(level, module_, file_, line, depth_);
    if (!announced_) {
        announced_ = true;
        FunctionLogEntry announcement(Level::Info, module_, file_, line_, depth_, function_);
    }
    return entry;
}

MessageLogEntry Logger::debug(int line)
{
    return prepareEntry(Level::Debug, line);
}

MessageLogEntry Logger::info(int line)
{
    return prepareEntry(Level::Info, line);
}

MessageLogEntry Logger::success(int line)
{
    return prepareEntry(Level::Success, line);
}

MessageLogEntry Logger::warning(int line)
{
    return prepareEntry(Level::Warning, line);
}

MessageLogEntry Logger::error(int line)
{
    return prepareEntry(Level::Error, line);
}

MessageLogEntry Logger::failure(int line)
{
    return prepareEntry(Level::Failure, line);
}

// ---------------------------------------------------------------- formatters

Formatter::~Formatter()
{
    uninstall_formatter(this);
}

char const* Formatter::header()
{
    return nullptr;
}

void Formatter::installSink(Sink* newSink)
{
    if (!newSink)
        return;
    if (std::find(sinks_.begin(), sinks_.end(), newSink) != sinks_.end()) {
        report(Level::Warning, __LINE__, "Attempt to add sink that has already been added");
        return;
    }
    sinks_.push_back(newSink);
    if (char const* text = header())
        newSink->write(text);
}

bool Formatter::uninstallSink(Sink const* oldSink)
{
    auto const found = std::find(sinks_.begin(), sinks_.end(), oldSink);
    if (found == sinks_.end())
        return false;
    *found = sinks_.back();
    sinks_.pop_back();
    return true;
}

void Formatter::sink(LogEntry const& entry)
{
    deliverToSinks(format(entry));
}

void Formatter::deliverToSinks(std::string const& text)
{
    for (Sink* target : sinks_)
        target->write(text);
}

void install_formatter(Formatter* formatter)
{
    formatters().push_back(formatter);
}

void uninstall_formatter(Formatter* formatter)
{
    auto& list = formatters();
    list.erase(std::remove(list.begin(), list.end(), formatter), list.end());
}

std::vector<Formatter*> const& installed_formatters()
{
    return formatters();
}

// ---------------------------------------------------------------- factories

std::map<std::string, detail::ManagedFormatterFactory*>& formatter_factories()
{
    static std::map<std::string, detail::ManagedFormatterFactory*> factories;
    return factories;
}

std::map<std::string, detail::ManagedSinkFactory*>& sink_factories()
{
    static std::map<std::string, detail::ManagedSinkFactory*> factories;
    // Pulls the "console" factory's object file out of the static library.
    detail::link_console_sink();
    return factories;
}

namespace {

template <typename Map, typename Factory> void unregister_factory(Map& map, Factory* factory)
{
    for (auto it = map.begin(); it != map.end(); ++it) {
        if (it->second == factory) {
            map.erase(it);
            return;
        }
    }
}

} // namespace

namespace detail {

ManagedFormatterFactory::ManagedFormatterFactory(char const* name)
{
    formatter_factories()[name] = this;
}

ManagedFormatterFactory::~ManagedFormatterFactory()
{
    unregister_factory(formatter_factories(), this);
}

ManagedSinkFactory::ManagedSinkFactory(char const* name)
{
    sink_factories()[name] = this;
}

ManagedSinkFactory::~ManagedSinkFactory()
{
    unregister_factory(sink_factories(), this);
}

} // namespace detail

void setup_combo(std::string const& formatterName,
                 std::initializer_list<SetupOption> const& formatterOptions,
                 std::string const& sinkName, std::initializer_list<SetupOption> const& sinkOptions)
{
    auto const formatterFactory = formatter_factories().find(formatterName);
    if (formatterFactory == formatter_factories().end())
        throw UnknownFormatterException(formatterName);
    auto const sinkFactory = sink_factories().find(sinkName);
    if (sinkFactory == sink_factories().end())
        throw UnknownSinkException(sinkName);

    // Both live until the process ends.
    Formatter* formatter = formatterFactory->second->create(formatterOptions);
    Sink* newSink = sinkFactory->second->create(sinkOptions);
    formatter->installSink(newSink);
    install_formatter(formatter);
}

// ---------------------------------------------------------------- filters

std::vector<bool>& enabled_modules()
{
    static std::vector<bool> flags{true};
    return flags;
}

std::vector<std::uint32_t>& enabled_module_levels()
{
    static std::vector<std::uint32_t> masks{ALL_LEVELS_MASK};
    return masks;
}

void enable_level(Level level, bool on)
{
    enabled_levels().at(level_index(level)) = on;
}

bool is_level_enabled(Level level)
{
    QORV_LOGGING_CHECK(level >= EnumTraits<Level>::FIRST && level <= EnumTraits<Level>::LAST,
                       "Invalid level");
    return enabled_levels().at(level_index(level));
}

void enable_fuzzy_level(Level level, bool on)
{
    fuzzy_levels().at(level_index(level)) = on;
}

void enable_file(char const* file, bool on)
{
    if (!file)
        return;
    if (on)
        disabled_files().erase(std::string(file));
    else
        disabled_files().insert(std::string(file));
}

bool is_file_enabled(char const* file)
{
    if (!file) {
        report(Level::Warning, __LINE__,
               "You've managed to supply a null pointer for the file name");
        return false;
    }
    auto const& files = disabled_files();
    return files.find(std::string_view(file)) == files.end();
}

int module_id(char const* name)
{
    if (!name)
        return -1;
    int const existing = find_module(name);
    if (existing >= 0)
        return existing;
    modules().names.emplace_back(name);
    enabled_modules().push_back(true);
    enabled_module_levels().push_back(ALL_LEVELS_MASK);
    QORV_LOGGING_CHECK(enabled_modules().size() == enabled_module_levels().size(), "");
    return static_cast<int>(modules().names.size()) - 1;
}

char const* module_name(int id)
{
    return is_registered(id) ? modules().names[static_cast<std::size_t>(id)].c_str() : nullptr;
}

int module_count()
{
    return static_cast<int>(modules().names.size());
}

bool enable_module(int id, bool on)
{
    if (!is_registered(id))
        return false;
    enabled_modules()[static_cast<std::size_t>(id)] = on;
    return true;
}

bool enable_module_by_name(char const* name, bool on)
{
    int const id = find_module(name);
    return id >= 0 && enable_module(id, on);
}

bool is_module_enabled(int moduleId)
{
    QORV_LOGGING_CHECK(moduleId >= GLOBAL_MODULE_ID, "Module ID is out of bounds");
    if (!is_registered(moduleId))
        return false;
    return enabled_modules()[static_cast<std::size_t>(moduleId)];
}

bool is_module_enabled(char const* modulename)
{
    if (!QORV_LOGGING_CHECK(modulename, "Module name is null"))
        return false;
    int const id = find_module(modulename);
    return id >= 0 && is_module_enabled(id);
}

bool enable_module_level(int moduleId, Level level, bool on)
{
    bool const validLevel = QORV_LOGGING_CHECK(
        level >= EnumTraits<Level>::FIRST && level <= EnumTraits<Level>::LAST, "Invalid level");
    QORV_LOGGING_CHECK(moduleId >= GLOBAL_MODULE_ID, "Module ID is out of bounds");
    if (!is_registered(moduleId))
        return false;
    // A mask bit for a level that does not exist would never be read.
    if (!validLevel)
        return false;
    if (moduleId == GLOBAL_MODULE_ID && !on) {
        report(Level::Warning, __LINE__,
               std::string("Disabling ") + level_name(level) + " for 'global' module.");
    }
    std::uint32_t const bit = std::uint32_t{1} << level_index(level);
    auto& mask = enabled_module_levels()[static_cast<std::size_t>(moduleId)];
    mask = on ? (mask | bit) : (mask & ~bit);
    return true;
}

bool enable_module_level_by_name(char const* name, Level level, bool on)
{
    int const id = find_module(name);
    return id >= 0 && enable_module_level(id, level, on);
}

bool is_module_level_enabled(int moduleId, Level level)
{
    bool const validLevel = QORV_LOGGING_CHECK(
        level >= EnumTraits<Level>::FIRST && level <= EnumTraits<Level>::LAST, "Invalid level");
    QORV_LOGGING_CHECK(moduleId >= 0, "Module ID is out of bounds");
    if (!is_registered(moduleId))
        return false;
    int const focused = focus();
    if (focused == -1 || focused == moduleId) {
        if (!validLevel)
            return false;
        return (enabled_module_levels()[static_cast<std::size_t>(moduleId)] >> level_index(level)) &
               1U;
    }
    return fuzzy_levels().at(level_index(level));
}

bool is_module_level_enabled(char const* modulename, Level level)
{
    if (!QORV_LOGGING_CHECK(modulename, "Module name is null"))
        return false;
    int const id = find_module(modulename);
    return id >= 0 && is_module_level_enabled(id, level);
}

bool focus_on_module(int id)
{
    if (!is_registered(id))
        return false;
    static char const* const rule = "--------------------------------------------";
    for (int i = 0; i < 3; ++i)
        report(Level::Warning, __LINE__, rule);
    report(Level::Warning, __LINE__, "DANGER - Focusing logs on only ONE module!");
    report(Level::Warning, __LINE__, "Logs for other modules may be LOST.");
    for (int i = 0; i < 3; ++i)
        report(Level::Warning, __LINE__, rule);
    focus() = id;
    return true;
}

bool focus_on_module_by_name(char const* name)
{
    int const id = find_module(name);
    return id >= 0 && focus_on_module(id);
}

void unfocus()
{
    focus() = -1;
}

int focused_module()
{
    return focus();
}

bool is_enabled(Level level, int module, char const* file)
{
    QORV_LOGGING_CHECK(level >= EnumTraits<Level>::FIRST && level <= EnumTraits<Level>::LAST,
                       "Invalid level");
    if (!QORV_LOGGING_CHECK(file, "Filename is nullptr"))
        return false;
    std::size_t const index = level_index(level);
    if (!enabled_levels().at(index))
        return false;
    if (is_registered(module)) {
        auto const id = static_cast<std::size_t>(module);
        if (!enabled_modules()[id])
            return false;
        int const focused = focus();
        if (focused != -1 && focused != module) {
            if (!fuzzy_levels()[index])
                return false;
        } else if (!((enabled_module_levels()[id] >> index) & 1U)) {
            return false;
        }
    }
    auto const& files = disabled_files();
    return files.find(std::string_view(file)) == files.end();
}

} // namespace qorv::logging
