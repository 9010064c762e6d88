/*
 * Prints each record as a line on standard output and makes the sink available to setup_combo by
 * name, through a static factory object that registers itself during static initialisation.
 */
#include "qorv/logging/console_sink.h"

#include <cstdio>

namespace qorv::logging {

char const* ConsoleSink::name() const
{
    return "console";
}

void ConsoleSink::write(std::string const& text)
{
    // Keeps text, line feed and flush together when several threads write.
    std::lock_guard<std::mutex> lock(mutex_);
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

namespace {

class ConsoleSinkFactory : public detail::ManagedSinkFactory
{
public:
    ConsoleSinkFactory() : ManagedSinkFactory("console") {}

    Sink* create(std::initializer_list<SetupOption> const&) override { return new ConsoleSink; }
};

ConsoleSinkFactory consoleSinkFactory;

} // namespace

namespace detail {

void link_console_sink() {}

} // namespace detail

} // namespace qorv::logging
