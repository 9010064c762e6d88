// Shared by the library's own source files; not part of its interface.
#pragma once

#include "qorv/logging/logging.h"

#include <cstddef>
#include <string>

namespace qorv::logging::internal {

constexpr std::size_t LEVEL_COUNT = 7;

// Negative values wrap to huge indices, so .at() rejects them too.
inline std::size_t level_index(Level level)
{
    return static_cast<std::size_t>(static_cast<long long>(level));
}

// The library's own diagnostics pass the gate like any other record.
void report(Level level, char const* file, int line, std::string const& text);

} // namespace qorv::logging::internal
