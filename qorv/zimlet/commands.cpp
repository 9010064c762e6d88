#include "qorv/zimlet/commands.h"

namespace qorv {
namespace zimlet {
namespace control {

namespace {

template <class... Command> char const* name_in(uint16_t id, std::tuple<Command...> const*)
{
    char const* name = nullptr;
    // Stops at the first match; the fold's value itself is not needed.
    static_cast<void>(((id == Command::ID ? (name = Command::NAME, true) : false) || ...));
    return name;
}

} // namespace

char const* command_name(uint16_t id)
{
    return name_in(id, static_cast<Catalogue const*>(nullptr));
}

} // namespace control
} // namespace zimlet
} // namespace qorv
