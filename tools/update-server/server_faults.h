// Fault modes of the stand-in update server and the log of requests it received.
#pragma once

#include <mutex>
#include <string>
#include <vector>

struct Fault
{
    std::string mode;     // e.g. "status", "drop", "missing"
    std::string argument; // text after "=", may be empty
    std::string path;     // "/update", "/detcode" or empty for both
    int segment = 0;      // only this segment number of "/detcode"; 0 for every request
};

// Parses "MODE[=ARG][@PATH][#SEGMENT]"; false with a reason for an unknown mode or bad syntax.
bool parse_fault(const std::string& spec, Fault& fault, std::string& error);

class FaultList
{
public:
    bool add(const std::string& spec, std::string& error);
    void clear();
    std::vector<Fault> matching(const std::string& path, int segment) const;

    void recordRequest(const std::string& target);
    std::vector<std::string> requests() const;

private:
    mutable std::mutex m_mutex;
    std::vector<Fault> m_faults;
    std::vector<std::string> m_requests;
};
