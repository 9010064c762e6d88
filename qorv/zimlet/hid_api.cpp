/*
 * Puts one mutex around the hidapi calls that touch library-wide state and publishes them, beside
 * the unwrapped per-handle calls, as a table of function pointers. Opening and enumerating first
 * make sure the library is initialised, under that same lock. A failed open copies its error text
 * into thread-local storage, from which locked_error() later answers on that thread. Callers reach
 * the table through hid_api(), which follows a pointer that set_hid_api() can redirect.
 */
#include "qorv/zimlet/hid_api.h"

#include <mutex>
#include <string>

namespace qorv {
namespace zimlet {

namespace {

std::mutex& library_mutex()
{
    static std::mutex mutex;
    return mutex;
}

// Called with the lock held.
void start_locked()
{
    static bool started = false;
    if (!started) {
        hid_init();
        started = true;
    }
}

// The library's error after this thread's last failed open.
struct OpenError
{
    bool set = false;
    // Tells a null error from an empty text, which the string alone cannot.
    bool null = true;
    std::wstring text;
};
thread_local OpenError t_openError;

// Called with the lock held, right after an open.
hid_device* remember_open(hid_device* device)
{
    if (!device) {
        // Copied while the lock is held, because another thread's library call could replace
        // hidapi's own string.
        wchar_t const* error = hid_error(nullptr);
        t_openError.set = true;
        t_openError.null = error == nullptr;
        t_openError.text = error ? std::wstring(error) : std::wstring();
    } else {
        t_openError.set = false;
    }
    return device;
}

hid_device* locked_open(unsigned short vendorId, unsigned short productId,
                        wchar_t const* serialNumber)
{
    std::lock_guard<std::mutex> lock(library_mutex());
    start_locked();
    return remember_open(hid_open(vendorId, productId, serialNumber));
}

hid_device* locked_open_path(char const* path)
{
    std::lock_guard<std::mutex> lock(library_mutex());
    start_locked();
    return remember_open(hid_open_path(path));
}

void locked_close(hid_device* device)
{
    std::lock_guard<std::mutex> lock(library_mutex());
    hid_close(device);
}

hid_device_info* locked_enumerate(unsigned short vendorId, unsigned short productId)
{
    std::lock_guard<std::mutex> lock(library_mutex());
    start_locked();
    return hid_enumerate(vendorId, productId);
}

void locked_free_enumeration(hid_device_info* devices)
{
    std::lock_guard<std::mutex> lock(library_mutex());
    hid_free_enumeration(devices);
}

wchar_t const* locked_error(hid_device* device)
{
    if (device)
        return hid_error(device);
    if (t_openError.set)
        return t_openError.null ? nullptr : t_openError.text.c_str();
    // `set` stays false here, so the next call asks the library afresh. The text returned belongs
    // to this thread and lasts until its next failed open or next query of this kind.
    std::lock_guard<std::mutex> lock(library_mutex());
    wchar_t const* error = hid_error(nullptr);
    t_openError.null = error == nullptr;
    t_openError.text = error ? std::wstring(error) : std::wstring();
    return t_openError.null ? nullptr : t_openError.text.c_str();
}

HidApi const system_hid_api = {
    &locked_open,
    &hid_set_nonblocking,
    &hid_write,
    &hid_read,
    &locked_close,
    &locked_enumerate,
    &locked_free_enumeration,
    &locked_open_path,
    &hid_read_timeout,
    &locked_error,
};

HidApi const* current_hid_api = &system_hid_api;

} // namespace

void start_hid_library()
{
    std::lock_guard<std::mutex> lock(library_mutex());
    start_locked();
}

HidApi const& hid_api()
{
    return *current_hid_api;
}

void set_hid_api(HidApi const* api)
{
    // The pointer is swapped without the lock, so do this while no other thread calls hid_api().
    current_hid_api = api != nullptr ? api : &system_hid_api;
}

} // namespace zimlet
} // namespace qorv
