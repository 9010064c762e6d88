// Fault modes of the stand-in update server and the log of requests it received.
#pragma once

#include <cstddef>
#include <functional>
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

// The body of the gzip-bomb and deflate-bomb faults: the answer with `padding` spaces before its
// last character (still a valid answer once inflated), compressed as gzip or as zlib data (the
// HTTP "deflate" coding). Made from one compressed block of spaces repeated, so a body that
// inflates to gigabytes takes milliseconds and a megabyte to make.
std::string compressed_bomb(const std::string& body, size_t padding, bool gzip);

// The endless-headers fault: finds the connection whose peer is at remotePort and writes a status
// line, then header lines without end, until the client goes away or `released` says so.
void send_endless_headers(int remotePort, const std::function<bool()>& released);
