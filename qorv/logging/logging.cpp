/*
 * Carries a record from its call site to the sinks. Delivery happens in destructors: a derived
 * entry puts its text into message, then ~LogEntry passes the entry to the installed formatters,
 * which render it and write it to their sinks. Logger builds such entries for one function scope
 * and counts the nesting. The formatter list and the factory maps are process-wide and hold plain
 * pointers; setup_combo finds two factories by name, creates a formatter and a sink and installs
 * them. The library's own messages take the same way through report.
 */
#include "qorv/logging/logging.h"

#include "qorv/logging/console_sink.h"
#include "qorv/logging/internal.h"

#include <algorithm>
#include <utility>

namespace qorv::logging {

using internal::LEVEL_COUNT;
using internal::level_index;
using internal::report;

namespace {

char const* const LEVEL_NAMES[LEVEL_COUNT] = {"DBUG", "INFO", "SUCC", "WARN",
                                              "EROR", "FAIL", "EVENT"};

std::vector<Formatter*>& formatters()
{
    static std::vector<Formatter*> list;
    return list;
}

int logging_module()
{
    // Looked up once, so later reports skip the search through the module names.
    static int const id = module_id("logging");
    return id;
}

// Registers the library's module before main, as the first after "global".
int const loggingModuleAtStart = logging_module();

} // namespace

namespace internal {

// The library's own diagnostics pass the gate like any other record.
void report(Level level, char const* file, int line, std::string const& text)
{
    int const module = logging_module();
    if (is_enabled(level, module, file)) {
        MessageLogEntry entry(level, module, file, line, 0);
        entry << text;
    }
}

} // namespace internal

char const* level_name(Level level)
{
    // A level of -1 wraps to a huge index, so one comparison rejects both ends of the range.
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
    // The source is destroyed too and must not deliver, or a record returned by value could come
    // out twice.
    other.deliver = false;
}

LogEntry::~LogEntry()
{
    // The derived part is already destroyed here, so formatters see the LogEntry fields only, and
    // message must hold the text by now.
    if (!deliver)
        return;
    auto const& list = formatters();
    // By index: a formatter may uninstall itself or others while it writes.
    for (std::size_t i = 0; i < list.size(); ++i) {
        // The try block is inside the loop, so that one failing formatter does not keep the record
        // from the next.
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
    // Runs before ~LogEntry and while stream_ still exists. A moved-from entry skips the copy. If
    // the copy fails, the record is delivered with message as it stands.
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
        // Each parameter leaves ", " behind: open("a", becomes open("a"), while an event without
        // parameters, open(, just gets its closing bracket.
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
        // Quotes are escaped and other characters pass unchanged: a"b is written as "a\"b" and a
        // separator.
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
    // The text is complete on construction, so the base destructor delivers it without a
    // destructor here.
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

// The count starts at -1, so the outermost logger has depth 0 and one created while it lives has
// depth 1.
Logger::Logger(char const* file, int line, int module, char const* function)
    : depth_(++totalLogDepth_), file_(file), line_(line), module_(module), function_(function)
{}

Logger::~Logger()
{
    --totalLogDepth_;
}

// The announcement ends with the inner block and so is delivered before the returned entry, which
// lives on in the caller. It goes out as Info whatever level was asked for, and carries the
// logger's line, not the message's.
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
    // Takes the formatter off the list, so that later entries do not call a destroyed object.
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
    // A sink held twice would write each record twice.
    if (std::find(sinks_.begin(), sinks_.end(), newSink) != sinks_.end()) {
        report(Level::Warning, __FILE__, __LINE__,
               "Attempt to add sink that has already been added");
        return;
    }
    sinks_.push_back(newSink);
    if (char const* text = header())
        newSink->write(text);
}

bool Formatter::uninstallSink(Sink const* oldSink)
{
    // The last sink fills the gap, so the order is not kept: removing A from A, B, C leaves C, B.
    // The sink itself is not deleted.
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
    // Duplicates are not filtered: a formatter installed twice gets each record twice. The pointer
    // must not be null and must stay valid while it is listed.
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
        // Compared by pointer, not by name: if a later factory has taken over the name, its entry
        // stays.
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
    // A later factory of the same name replaces the earlier one. The map is complete before this
    // constructor ends, so it outlives a static factory, whose destructor still needs it.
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
    // Both names are looked up before anything is created, so an unknown one throws without
    // leaving half a pair behind.
    auto const formatterFactory = formatter_factories().find(formatterName);
    if (formatterFactory == formatter_factories().end())
        throw UnknownFormatterException(formatterName);
    auto const sinkFactory = sink_factories().find(sinkName);
    if (sinkFactory == sink_factories().end())
        throw UnknownSinkException(sinkName);

    // Both live until the process ends.
    Formatter* formatter = formatterFactory->second->create(formatterOptions);
    Sink* newSink = sinkFactory->second->create(sinkOptions);
    // The sink is joined first, so that its header is written before the formatter receives
    // records.
    formatter->installSink(newSink);
    install_formatter(formatter);
}

} // namespace qorv::logging
