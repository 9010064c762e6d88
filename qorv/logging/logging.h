// Levelled, per-module logging of the in-house libraries.
//
// Call sites test is_enabled(level, module, file) first and only then build a
// MessageLogEntry, stream the text into it and let it end; the entry delivers
// itself to every installed Formatter, which renders it once and writes the
// text to its Sinks. All tables are process-wide and created on first use;
// configuration is expected on one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <deque>
#include <initializer_list>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace qorv::logging {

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

template <typename E> struct EnumTraits;

template <> struct EnumTraits<Level>
{
    static constexpr Level FIRST = Level::Debug;
    static constexpr Level LAST = Level::Event;
};

constexpr int GLOBAL_MODULE_ID = 0;

// "DBUG", "INFO", "SUCC", "WARN", "EROR", "FAIL", "EVENT"; "???INVALID???" outside 0-6.
char const* level_name(Level level);

// A record on its way to the formatters; delivered when its lifetime ends.
class LogEntry
{
public:
    LogEntry(Level level, int module, char const* file, int line, int depth);
    LogEntry(LogEntry&& other) noexcept;
    LogEntry(LogEntry const&) = delete;
    LogEntry& operator=(LogEntry const&) = delete;
    LogEntry& operator=(LogEntry&&) = delete;
    virtual ~LogEntry();

    std::time_t timestamp;
    Level level;
    int module;
    char const* file; // not copied: call sites pass string literals
    int line;
    int depth;
    std::string message;
    bool deliver = true;
};

// The stream's text becomes the message when the entry ends.
class MessageLogEntry : public LogEntry
{
public:
    MessageLogEntry(Level level, int module, char const* file, int line, int depth);
    MessageLogEntry(MessageLogEntry&& other) noexcept;
    ~MessageLogEntry() override;

    std::ostream& stream() { return stream_; }

    template <typename T> MessageLogEntry& operator<<(T const& value)
    {
        stream_ << value;
        return *this;
    }

private:
    std::ostringstream stream_;
};

// Renders as event "(" "\"p1\", " "\"p2\", " ... with the trailing ", " replaced by ")".
class EventLogEntry : public LogEntry
{
public:
    EventLogEntry(Level level, int module, char const* file, int line, int depth,
                  char const* event);
    ~EventLogEntry() override;

    void parameteriseString(char const* text);

private:
    std::ostringstream stream_;
};

// Function-scope logger: announces its function once, before its first message.
class Logger
{
public:
    Logger(char const* file, int line, int module, char const* function);
    ~Logger();
    Logger(Logger const&) = delete;
    Logger& operator=(Logger const&) = delete;

    MessageLogEntry debug(int line);
    MessageLogEntry info(int line);
    MessageLogEntry success(int line);
    MessageLogEntry warning(int line);
    MessageLogEntry error(int line);
    MessageLogEntry failure(int line);

    int depth() const { return depth_; }
    static int totalLogDepth() { return totalLogDepth_; }

private:
    MessageLogEntry prepareEntry(Level level, int line);

    bool announced_ = false;
    int depth_;
    char const* file_;
    int line_;
    int module_;
    char const* function_;

    static int totalLogDepth_;
};

class Sink
{
public:
    virtual ~Sink() = default;
    virtual char const* name() const = 0;
    virtual void write(std::string const& text) = 0;
};

// Renders records and writes them to its sinks; owns the sequence, not the sinks.
class Formatter
{
public:
    Formatter() = default;
    virtual ~Formatter();
    Formatter(Formatter const&) = delete;
    Formatter& operator=(Formatter const&) = delete;

    // The kind's name ("text", "json", ...).
    virtual char const* name() const = 0;
    virtual std::string format(LogEntry const& entry) = 0;
    // Written once to each sink when it is installed; null for none.
    virtual char const* header();

    void installSink(Sink* sink);
    bool uninstallSink(Sink const* sink);
    void sink(LogEntry const& entry);
    void deliverToSinks(std::string const& text);
    std::size_t sinkCount() const { return sinks_.size(); }

private:
    std::vector<Sink*> sinks_;
};

// Options handed through setup_combo to the factories.
struct SetupOption
{
    std::string name;
    std::string value;
};

namespace detail {

class ManagedFormatterFactory
{
public:
    explicit ManagedFormatterFactory(char const* name);
    virtual Formatter* create(std::initializer_list<SetupOption> const& options) = 0;
    virtual ~ManagedFormatterFactory();
    ManagedFormatterFactory(ManagedFormatterFactory const&) = delete;
    ManagedFormatterFactory& operator=(ManagedFormatterFactory const&) = delete;
};

class ManagedSinkFactory
{
public:
    explicit ManagedSinkFactory(char const* name);
    virtual Sink* create(std::initializer_list<SetupOption> const& options) = 0;
    virtual ~ManagedSinkFactory();
    ManagedSinkFactory(ManagedSinkFactory const&) = delete;
    ManagedSinkFactory& operator=(ManagedSinkFactory const&) = delete;
};

} // namespace detail

class UnknownFormatterException : public std::logic_error
{
public:
    explicit UnknownFormatterException(std::string const& name) : std::logic_error(name) {}
};

class UnknownSinkException : public std::logic_error
{
public:
    explicit UnknownSinkException(std::string const& name) : std::logic_error(name) {}
};

void enable_level(Level level, bool on);
bool is_level_enabled(Level level);
void enable_fuzzy_level(Level level, bool on);

void enable_file(char const* file, bool on);
bool is_file_enabled(char const* file);

int module_id(char const* name);
char const* module_name(int id);
int module_count();
std::vector<bool>& enabled_modules();
std::vector<std::uint32_t>& enabled_module_levels();

bool enable_module(int id, bool on);
bool enable_module_by_name(char const* name, bool on);
bool is_module_enabled(int id);
bool is_module_enabled(char const* name);
bool enable_module_level(int id, Level level, bool on);
bool enable_module_level_by_name(char const* name, Level level, bool on);
bool is_module_level_enabled(int id, Level level);
bool is_module_level_enabled(char const* name, Level level);

bool focus_on_module(int id);
bool focus_on_module_by_name(char const* name);
void unfocus();
int focused_module();

// The gate every call site tests before it builds a record.
bool is_enabled(Level level, int module, char const* file);

void install_formatter(Formatter* formatter);
void uninstall_formatter(Formatter* formatter);
std::vector<Formatter*> const& installed_formatters();

std::map<std::string, detail::ManagedFormatterFactory*>& formatter_factories();
std::map<std::string, detail::ManagedSinkFactory*>& sink_factories();

// Creates a formatter and a sink by name, joins them and installs the
// formatter for the rest of the process.
void setup_combo(std::string const& formatterName,
                 std::initializer_list<SetupOption> const& formatterOptions,
                 std::string const& sinkName,
                 std::initializer_list<SetupOption> const& sinkOptions);

} // namespace qorv::logging
