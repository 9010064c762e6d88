// The hidapi functions the protocol layers call, reached through one table so
// tests can put a fake device behind them. Production uses the system library.
#pragma once

#include <cstddef>
#include <hidapi.h>

namespace qorv {
namespace zimlet {

struct HidApi
{
    hid_device* (*open)(unsigned short vendorId, unsigned short productId,
                        wchar_t const* serialNumber);
    int (*setNonblocking)(hid_device* device, int nonblock);
    int (*write)(hid_device* device, unsigned char const* data, std::size_t length);
    int (*read)(hid_device* device, unsigned char* data, std::size_t length);
    void (*close)(hid_device* device);
    hid_device_info* (*enumerate)(unsigned short vendorId, unsigned short productId);
    void (*freeEnumeration)(hid_device_info* devices);
    hid_device* (*openPath)(char const* path);
    int (*readTimeout)(hid_device* device, unsigned char* data, std::size_t length,
                       int milliseconds);
    // The device's last error, or with null the library's last one (an open).
    wchar_t const* (*error)(hid_device* device);
};

// Initialises the system library once (its first enumeration or open would
// otherwise do it, unguarded against a second thread). A program that talks
// to detectors on several threads calls it before it starts them.
void start_hid_library();

// The table in use. With the system library, enumeration, opening, closing
// and the library's own last error (error(null)) go through one lock, as
// hidapi keeps them in global state; a failed open's error is kept for the
// thread that opened. Reads and writes of one handle run unlocked: each
// handle belongs to one thread.
HidApi const& hid_api();
// Replaces the table (the caller keeps it alive); null restores the system library.
void set_hid_api(HidApi const* api);

} // namespace zimlet
} // namespace qorv
