// The "console" sink: one line per record on standard output.
#pragma once

#include "qorv/logging/logging.h"

#include <mutex>

namespace qorv::logging {

class ConsoleSink : public Sink
{
public:
    char const* name() const override;
    // Writes the text and one line feed, then flushes; safe across threads.
    void write(std::string const& text) override;

private:
    std::mutex mutex_;
};

namespace detail {
// Referenced by sink_factories() so that linking the static library keeps the
// object file whose static initialisation registers "console".
void link_console_sink();
} // namespace detail

} // namespace qorv::logging
