#include "server_faults.h"

#include <algorithm>
#include <cstdlib>

namespace {

struct ModeRule
{
    const char* name;
    bool needsArgument;
};

const ModeRule kModes[] = {
    {"status", true},      {"drop", false},       {"unwrapped", false},  {"broken-json", false},
    {"missing", true},     {"mistype", true},     {"set", true},         {"wrong-segment", false},
    {"wrong-name", false}, {"refuse", false},     {"unexpected", false}, {"bad-base64", false},
    {"no-length", false},  {"chunked", false},    {"slow", true},        {"redirect", true},
    {"stall", false},      {"stall-body", false}, {"pad", true},         {"drip", true},
};

bool all_digits(const std::string& text)
{
    return !text.empty() && std::all_of(text.begin(), text.end(),
                                        [](unsigned char c) { return c >= '0' && c <= '9'; });
}

} // namespace

bool parse_fault(const std::string& spec, Fault& fault, std::string& error)
{
    std::string rest = spec;
    fault = Fault();
    const size_t hash = rest.rfind('#');
    if (hash != std::string::npos && all_digits(rest.substr(hash + 1))) {
        fault.segment = std::atoi(rest.c_str() + hash + 1);
        rest.resize(hash);
    }
    const size_t at = rest.rfind("@/");
    if (at != std::string::npos) {
        fault.path = rest.substr(at + 1);
        rest.resize(at);
        if (fault.path != "/update" && fault.path != "/detcode") {
            error = "unknown path " + fault.path;
            return false;
        }
    }
    const size_t equals = rest.find('=');
    fault.mode = rest.substr(0, equals);
    if (equals != std::string::npos)
        fault.argument = rest.substr(equals + 1);

    const auto rule = std::find_if(std::begin(kModes), std::end(kModes),
                                   [&](const ModeRule& r) { return fault.mode == r.name; });
    if (rule == std::end(kModes)) {
        error = "unknown fault mode " + fault.mode;
        return false;
    }
    if (rule->needsArgument && fault.argument.empty()) {
        error = "fault mode " + fault.mode + " needs an argument";
        return false;
    }
    if (fault.segment > 0 && fault.path.empty())
        fault.path = "/detcode";
    return true;
}

bool FaultList::add(const std::string& spec, std::string& error)
{
    Fault fault;
    if (!parse_fault(spec, fault, error))
        return false;
    std::lock_guard<std::mutex> lock(m_mutex);
    m_faults.push_back(fault);
    return true;
}

void FaultList::clear()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_faults.clear();
    m_requests.clear();
}

std::vector<Fault> FaultList::matching(const std::string& path, int segment) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<Fault> result;
    for (const Fault& fault : m_faults) {
        if (!fault.path.empty() && fault.path != path)
            continue;
        if (fault.segment > 0 && fault.segment != segment)
            continue;
        result.push_back(fault);
    }
    return result;
}

void FaultList::recordRequest(const std::string& target)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_requests.push_back(target);
}

std::vector<std::string> FaultList::requests() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_requests;
}
