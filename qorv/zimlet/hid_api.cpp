#include "qorv/zimlet/hid_api.h"

namespace qorv {
namespace zimlet {

namespace {

HidApi const system_hid_api = {
    &hid_open,      &hid_set_nonblocking,  &hid_write,     &hid_read,         &hid_close,
    &hid_enumerate, &hid_free_enumeration, &hid_open_path, &hid_read_timeout, &hid_error,
};

HidApi const* current_hid_api = &system_hid_api;

} // namespace

HidApi const& hid_api()
{
    return *current_hid_api;
}

void set_hid_api(HidApi const* api)
{
    current_hid_api = api != nullptr ? api : &system_hid_api;
}

} // namespace zimlet
} // namespace qorv
