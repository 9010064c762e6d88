// Which records are wanted: the level, module, file and focus tables and the
// gate every call site tests before it builds a record.
#include "qorv/logging/internal.h"

#include <array>
#include <functional>
#include <set>
#include <string_view>

namespace qorv::logging {

using internal::LEVEL_COUNT;
using internal::level_index;
using internal::report;

namespace {

// One bit for each level, bit n for level n (0-6).
constexpr std::uint32_t ALL_LEVELS_MASK = 0x7F;

// A module's id is its position in names. Names are never removed, so an id stays valid; "global"
// takes 0.
struct ModuleTable
{
    // A deque keeps module_name() pointers valid while modules are added.
    std::deque<std::string> names{"global"};
};

ModuleTable& modules()
{
    // Created on first use, because modules are also registered by static initialisers, before
    // main.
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
    // All off at first: while one module has the focus, the other registered modules log nothing
    // until a fuzzy level is enabled.
    static std::array<bool, LEVEL_COUNT> levels{};
    return levels;
}

std::set<std::string, std::less<>>& disabled_files()
{
    // std::less<> lets the gate look up a string_view without building a std::string for each
    // test.
    static std::set<std::string, std::less<>> files;
    return files;
}

int& focus()
{
    static int module = -1;
    return module;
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

// The report passes through is_enabled with a valid level and a file name, so the checks there
// hold and do not lead back here.
void assertion_failure(char const* condition, char const* explanation, int line)
{
    report(Level::Failure, __FILE__, line,
           std::string("ASSERTION FAILURE(") + condition + ") " + explanation);
}

} // namespace

// Reports a failed condition and carries on.
#define QORV_LOGGING_CHECK(condition, explanation)                                                 \
    ((condition) ? true : (assertion_failure(#condition, explanation, __LINE__), false))

// Runs parallel to the module names and the level masks, indexed by module id; the first entry is
// for "global".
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
    // The check only reports; for a level outside 0-6 the at() below then throws
    // std::out_of_range.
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
    // The table holds disabled files only, so a name never seen counts as enabled. Names are
    // compared whole and must be spelled as the call site passes them.
    if (on)
        disabled_files().erase(std::string(file));
    else
        disabled_files().insert(std::string(file));
}

bool is_file_enabled(char const* file)
{
    if (!file) {
        report(Level::Warning, __FILE__, __LINE__,
               "You've managed to supply a null pointer for the file name");
        return false;
    }
    auto const& files = disabled_files();
    return files.find(std::string_view(file)) == files.end();
}

// Finds a module or registers it. Names, flags and masks must grow together, as the id indexes all
// three. With only "global" registered, "logging" gets id 1, enabled, with mask 0x7F. A known name
// gets its old id back and keeps its settings.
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
    // Looked up with find_module, not module_id, so that an unknown name answers false instead of
    // being registered.
    int const id = find_module(name);
    return id >= 0 && enable_module(id, on);
}

bool is_module_enabled(int moduleId)
{
    // A negative id is reported; one that is too large answers false without a report.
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
    // This is only a warning, the bit is still cleared. Each module has its own mask, so just the
    // records logged under "global" itself are affected.
    if (moduleId == GLOBAL_MODULE_ID && !on) {
        report(Level::Warning, __FILE__, __LINE__,
               std::string("Disabling ") + level_name(level) + " for 'global' module.");
    }
    // Warning is 3, so its bit is 0x08; switching it off turns 0x7F into 0x77.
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
    // With no focus, or for the focused module, the module's mask decides; for the others the
    // fuzzy table takes its place. With mask 0x77, level 3 gives (0x77 >> 3) & 1 = 0. The
    // process-wide level switch and the module's on/off flag are not asked here.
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
        report(Level::Warning, __FILE__, __LINE__, rule);
    report(Level::Warning, __FILE__, __LINE__, "DANGER - Focusing logs on only ONE module!");
    report(Level::Warning, __FILE__, __LINE__, "Logs for other modules may be LOST.");
    for (int i = 0; i < 3; ++i)
        report(Level::Warning, __FILE__, __LINE__, rule);
    // Set last: with the focus already on another module, the notices above, logged under
    // "logging", would pass only if Warning were a fuzzy level.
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
    // The fuzzy levels stay as they are and apply again at the next focus.
    focus() = -1;
}

int focused_module()
{
    return focus();
}

// A record passes if its level and its module are on, its file is not disabled, and the level is
// set in the module's mask or, while another module has the focus, in the fuzzy table. An
// unregistered module, such as -1, skips the module and focus tests, so only level and file count.
bool is_enabled(Level level, int module, char const* file)
{
    QORV_LOGGING_CHECK(level >= EnumTraits<Level>::FIRST && level <= EnumTraits<Level>::LAST,
                       "Invalid level");
    if (!QORV_LOGGING_CHECK(file, "Filename is nullptr"))
        return false;
    std::size_t const index = level_index(level);
    // at() throws for an invalid level, so below this line index is in range for the unchecked
    // accesses and the shift.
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
