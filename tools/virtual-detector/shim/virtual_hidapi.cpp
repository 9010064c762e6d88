// The hidapi API over a Unix socket to virtual-detector, with the behaviour of
// hidapi 0.13's Linux hidraw backend as the application sees it. Preloaded, it
// replaces the system library; linked directly, tests use it in-process.
#include <hidapi/hidapi.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// C linkage keeps the plain hidapi symbol names, and default visibility exports them even when the
// build hides symbols, so the dynamic linker can bind an application's calls to them.
#define VHID_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// Payload bytes of a report. A buffer for hid_write may be one byte longer, for the leading report
// number.
constexpr std::size_t kReportSize = 64;
// Limit for one reply line, not for a whole exchange: each line of an enumeration gets the full
// time again.
constexpr int kReplyTimeoutMs = 5000;
const char* const kSocketVariable = "VIRTUAL_DETECTOR_SOCKET";
// How long a report write blocks at least, in microseconds: a full-speed HID
// report goes out in the next 1 ms interrupt frame, so a real write takes
// about that long. Unset or 0: only as long as the simulator takes.
const char* const kWriteLatencyVariable = "VIRTUAL_DETECTOR_WRITE_LATENCY_US";

std::chrono::microseconds write_latency()
{
    // The static is set on first use, so the environment is read once and later changes have no
    // effect. "250" gives 250 microseconds; text that is no number, or a negative one, gives 0.
    static const std::chrono::microseconds latency = [] {
        const char* text = std::getenv(kWriteLatencyVariable);
        const long value = text ? std::strtol(text, nullptr, 10) : 0;
        return std::chrono::microseconds(value > 0 ? value : 0);
    }();
    return latency;
}

// Guards globalError, the text hid_error returns for a null device. Errors of an open device live
// in its own lastError.
std::mutex globalMutex;
std::wstring globalError;

// One device as the simulator describes it in a DEV or OK line, before it becomes a
// hid_device_info.
struct DeviceRecord
{
    unsigned short vendorId = 0;
    unsigned short productId = 0;
    unsigned short release = 0;
    std::string path;
    std::string serial;
};

void set_global_error(const std::wstring& text)
{
    std::lock_guard<std::mutex> lock(globalMutex);
    globalError = text;
}

// Widens char by char without decoding, which suits ASCII text.
std::wstring widen(const std::string& text)
{
    return std::wstring(text.begin(), text.end());
}

// Allocated with calloc because hid_free_enumeration releases it with free. The extra zeroed
// element is the terminator, so an empty text gives an empty string and null means only that
// memory ran out.
wchar_t* wide_copy(const std::wstring& text)
{
    auto* copy = static_cast<wchar_t*>(std::calloc(text.size() + 1, sizeof(wchar_t)));
    if (copy)
        std::wmemcpy(copy, text.c_str(), text.size());
    return copy;
}

// Returns a connected descriptor the caller must close, or -1. Each enumeration uses a connection
// of its own, while an opened device keeps its connection until hid_close.
int connect_to_simulator()
{
    const char* path = std::getenv(kSocketVariable);
    if (!path || !*path)
        return -1;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The path must leave room for the terminating zero, or the strcpy below would overrun
    // sun_path.
    if (std::strlen(path) >= sizeof(address.sun_path))
        return -1;
    std::strcpy(address.sun_path, path);
    // Close-on-exec keeps programs started by the application from inheriting the connection and
    // holding it open.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool send_all(int fd, const std::string& text)
{
    std::size_t sent = 0;
    while (sent < text.size()) {
        // send may take only part of the text, so the loop goes on from what was sent.
        // MSG_NOSIGNAL turns a closed peer into an error return; otherwise SIGPIPE would end the
        // application.
        const ssize_t n = ::send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

// Line reader over a socket; keeps what follows the current line.
struct LineReader
{
    std::string buffer;
    bool closed = false;

    // Reads what is waiting without blocking (timeoutMs 0) or waits up to
    // timeoutMs (-1 forever) for more bytes. False when nothing arrived.
    bool fill(int fd, int timeoutMs)
    {
        pollfd pfd{fd, POLLIN, 0};
        const int ready = ::poll(&pfd, 1, timeoutMs);
        if (ready <= 0)
            return false;
        char chunk[8192];
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, MSG_DONTWAIT);
        // Zero bytes means the peer closed. EAGAIN and EINTR only mean nothing was read this time,
        // so they must not mark the connection closed.
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
            closed = true;
            return false;
        }
        if (n < 0)
            return false;
        buffer.append(chunk, static_cast<std::size_t>(n));
        return true;
    }

    // Takes the first complete line without its newline and leaves the rest buffered. With
    // "WACK\nR 0" waiting it yields "WACK" and keeps "R 0" until the remainder arrives.
    bool takeLine(std::string& line)
    {
        const std::size_t end = buffer.find('\n');
        if (end == std::string::npos)
            return false;
        line = buffer.substr(0, end);
        buffer.erase(0, end + 1);
        return true;
    }

    // Blocks until a whole line arrives, the peer closes or the time runs out.
    bool readLine(int fd, std::string& line, int timeoutMs)
    {
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        // Buffered lines are tried before the closed flag, so lines received ahead of a close are
        // still delivered. The deadline is fixed up front, so a line trickling in piecemeal cannot
        // stretch the wait.
        while (!takeLine(line)) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  deadline - std::chrono::steady_clock::now())
                                  .count();
            if (closed || left <= 0)
                return false;
            fill(fd, static_cast<int>(left));
        }
        return true;
    }
};

// Splits at single spaces. A space at the end adds no empty part, but two in a row give an empty
// one between them.
std::vector<std::string> split(const std::string& line)
{
    std::vector<std::string> parts;
    std::size_t pos = 0;
    while (pos < line.size()) {
        const std::size_t end = line.find(' ', pos);
        parts.push_back(line.substr(pos, end == std::string::npos ? std::string::npos : end - pos));
        if (end == std::string::npos)
            break;
        pos = end + 1;
    }
    return parts;
}

// Reads vendor, product and release as hex, then the path, starting at index first. In "OK 1234
// abcd 0100 /dev/vhidraw-d1 77" first is 1 and the serial is "77"; without the sixth word the
// serial stays empty.
bool parse_record(const std::vector<std::string>& parts, std::size_t first, DeviceRecord& record)
{
    if (parts.size() < first + 4)
        return false;
    record.vendorId = static_cast<unsigned short>(std::strtoul(parts[first].c_str(), nullptr, 16));
    record.productId =
        static_cast<unsigned short>(std::strtoul(parts[first + 1].c_str(), nullptr, 16));
    record.release =
        static_cast<unsigned short>(std::strtoul(parts[first + 2].c_str(), nullptr, 16));
    record.path = parts[first + 3];
    record.serial = parts.size() > first + 4 ? parts[first + 4] : std::string();
    return true;
}

// Sends one ENUM request and collects DEV lines until END. No simulator gives an empty list, and a
// timeout or close midway gives the records read so far. Lines of other kinds are skipped.
std::vector<DeviceRecord> query_devices(unsigned short vendorId, unsigned short productId)
{
    std::vector<DeviceRecord> records;
    const int fd = connect_to_simulator();
    if (fd < 0)
        return records;
    char request[64];
    std::snprintf(request, sizeof request, "ENUM %04x %04x\n", vendorId, productId);
    LineReader reader;
    std::string line;
    if (send_all(fd, request)) {
        while (reader.readLine(fd, line, kReplyTimeoutMs) && line != "END") {
            const std::vector<std::string> parts = split(line);
            DeviceRecord record;
            if (!parts.empty() && parts[0] == "DEV" && parse_record(parts, 1, record))
                records.push_back(record);
        }
    }
    ::close(fd);
    return records;
}

// Builds one list node, every string separately allocated, to be released with
// hid_free_enumeration. Both the enumeration and an opened device use it. Null when the node
// itself cannot be allocated.
hid_device_info* make_info(const DeviceRecord& record)
{
    auto* info = static_cast<hid_device_info*>(std::calloc(1, sizeof(hid_device_info)));
    if (!info)
        return nullptr;
    info->path = strdup(record.path.c_str());
    info->vendor_id = record.vendorId;
    info->product_id = record.productId;
    info->serial_number = wide_copy(widen(record.serial));
    info->release_number = record.release;
    info->manufacturer_string = wide_copy(L"Quarrow");
    info->product_string = wide_copy(L"Zenthra");
    info->usage_page = 0xFF00;
    info->usage = 0x0001;
    info->interface_number = 0;
    info->next = nullptr;
    info->bus_type = HID_API_BUS_USB;
    return info;
}

int hex_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace

// An opened device is one socket connection. Replies and input reports share that stream, so
// whichever call reads it must sort the lines through pump, which keeps reports for a later
// hid_read and counts acknowledgements. Reads, writes and the close hold the mutex while doing so.
// Once set, gone stays set.
struct hid_device_
{
    int fd = -1;
    bool nonblocking = false;
    bool gone = false;
    LineReader reader;
    std::deque<std::vector<unsigned char>> reports;
    // Reports written whose "WACK" has not come yet.
    int unacknowledged = 0;
    std::wstring lastError;
    hid_device_info* info = nullptr;
    std::mutex mutex;

    // Moves every waiting line into the report queue; waits up to timeoutMs
    // for the first one.
    void pump(int timeoutMs)
    {
        if (gone)
            return;
        // Only the first fill may wait; the loop then drains what else has arrived without
        // blocking. Bytes that do not complete a line stay in the reader for the next call.
        reader.fill(fd, timeoutMs);
        while (reader.fill(fd, 0)) {
        }
        std::string line;
        while (reader.takeLine(line)) {
            // A report line is "R " and two hex digits per byte, 130 characters in all. The digits
            // of byte 0 are at 2 and 3, so "R 7e..." starts with 7 * 16 + 14 = 126.
            if (line.size() == 2 + 2 * kReportSize && line[0] == 'R' && line[1] == ' ') {
                std::vector<unsigned char> report(kReportSize);
                for (std::size_t i = 0; i < kReportSize; ++i)
                    report[i] = static_cast<unsigned char>(hex_value(line[2 + 2 * i]) * 16 +
                                                           hex_value(line[3 + 2 * i]));
                reports.push_back(std::move(report));
            } else if (line == "WACK") {
                // Never drops below zero, so a surplus WACK cannot make a later write look
                // acknowledged before its time.
                unacknowledged = std::max(unacknowledged - 1, 0);
            } else if (line == "GONE") {
                gone = true;
            }
        }
        // Checked after the buffered lines are handled; a lost connection counts as an unplugged
        // device.
        if (reader.closed)
            gone = true;
        if (gone)
            reports.clear(); // the device node is gone with whatever it held
    }
};

namespace {

// errno of a refusal the simulator names ("FAIL EACCES /dev/vhidraw-d1").
int refusal_errno(const std::string& name)
{
    if (name == "EACCES")
        return EACCES;
    if (name == "EBUSY")
        return EBUSY;
    // Any other name, or none at all, counts as a missing device.
    return ENOENT;
}

// A refused open as the hidraw backend reports it: errno set, and the global
// error naming the node and the system's text.
void set_open_refusal(const std::vector<std::string>& parts)
{
    const int code = refusal_errno(parts.size() > 1 ? parts[1] : std::string());
    // With a third word the refusal concerns a particular node and names it; without one, no
    // device matched.
    if (parts.size() > 2) {
        set_global_error(
            widen("Failed to open a device with path '" + parts[2] + "': " + std::strerror(code)));
    } else {
        set_global_error(L"No HID devices with requested VID/PID/(SerialNumber) found in the "
                         L"system.");
    }
    // Set last, because the string work above may change errno.
    errno = code;
}

// The request must end with a newline. On success the descriptor belongs to the new device, which
// the caller ends with hid_close; on failure both are released here.
hid_device* open_with(const std::string& request)
{
    const int fd = connect_to_simulator();
    if (fd < 0) {
        set_global_error(L"hid_open: no virtual detector service");
        errno = ENOENT;
        return nullptr;
    }
    auto* device = new hid_device_;
    device->fd = fd;
    std::string line;
    std::vector<std::string> parts;
    DeviceRecord record;
    // Evaluated left to right: parts is filled only after a line was read, so it is still empty
    // below when the simulator did not answer. The device's own reader is used so that bytes
    // following the reply are kept for pump.
    if (!send_all(fd, request) || !device->reader.readLine(fd, line, kReplyTimeoutMs) ||
        (parts = split(line)).empty() || parts[0] != "OK" || !parse_record(parts, 1, record)) {
        ::close(fd);
        delete device;
        if (!parts.empty() && parts[0] == "FAIL") {
            set_open_refusal(parts);
        } else {
            set_global_error(L"hid_open: device not found");
            errno = ENOENT;
        }
        return nullptr;
    }
    device->info = make_info(record);
    set_global_error(L"");
    return device;
}

int fail(hid_device* dev, const wchar_t* message)
{
    dev->lastError = message;
    return -1;
}

} // namespace

// There is nothing to set up or tear down globally, as connections are made per call.
VHID_EXPORT int HID_API_CALL hid_init(void)
{
    return 0;
}

VHID_EXPORT int HID_API_CALL hid_exit(void)
{
    return 0;
}

VHID_EXPORT struct hid_device_info* HID_API_CALL hid_enumerate(unsigned short vendor_id,
                                                               unsigned short product_id)
{
    hid_device_info* head = nullptr;
    hid_device_info* tail = nullptr;
    for (const DeviceRecord& record : query_devices(vendor_id, product_id)) {
        // The first node becomes the head and each later one is linked behind the tail, which
        // keeps the simulator's order. If memory runs out, the list built so far is returned.
        hid_device_info* info = make_info(record);
        if (!info)
            break;
        (tail ? tail->next : head) = info;
        tail = info;
    }
    set_global_error(head ? L"" : L"No HID devices found in the system.");
    return head;
}

VHID_EXPORT void HID_API_CALL hid_free_enumeration(struct hid_device_info* devs)
{
    while (devs) {
        // next is read before the node is freed. A null list is accepted, which hid_close relies
        // on when the device has no info.
        hid_device_info* next = devs->next;
        std::free(devs->path);
        std::free(devs->serial_number);
        std::free(devs->manufacturer_string);
        std::free(devs->product_string);
        std::free(devs);
        devs = next;
    }
}

VHID_EXPORT hid_device* HID_API_CALL hid_open(unsigned short vendor_id, unsigned short product_id,
                                              const wchar_t* serial_number)
{
    char request[200];
    std::string serial;
    // At most 64 characters of the serial are taken, which keeps the longest request at 80
    // characters, well within the buffer. A null or empty serial leaves the word out of the
    // request.
    if (serial_number)
        for (const wchar_t* p = serial_number; *p && serial.size() < 64; ++p)
            serial += static_cast<char>(*p);
    std::snprintf(request, sizeof request, "OPEN %04x %04x%s%s\n", vendor_id, product_id,
                  serial.empty() ? "" : " ", serial.c_str());
    return open_with(request);
}

VHID_EXPORT hid_device* HID_API_CALL hid_open_path(const char* path)
{
    // Requests are lines, so a newline in the path would split this one in two.
    if (!path || std::strchr(path, '\n')) {
        set_global_error(L"hid_open_path: bad path");
        return nullptr;
    }
    return open_with(std::string("OPENPATH ") + path + "\n");
}

VHID_EXPORT int HID_API_CALL hid_write(hid_device* dev, const unsigned char* data, size_t length)
{
    if (!dev)
        return -1;
    // Taken before the lock, so time spent waiting for another call on this device counts towards
    // the latency.
    const auto started = std::chrono::steady_clock::now();
    std::lock_guard<std::mutex> lock(dev->mutex);
    // One byte of report number plus up to 64 of payload. The number must be 0 and is not sent.
    if (!data || length == 0 || length > kReportSize + 1)
        return fail(dev, L"hid_write: bad length");
    if (data[0] != 0)
        return fail(dev, L"hid_write: the device has no numbered reports");
    // Picks up a GONE or a close that is already waiting, so that a write to an unplugged device
    // fails at once.
    dev->pump(0);
    if (dev->gone)
        return fail(dev, L"hid_write: device disconnected");
    static const char digits[] = "0123456789abcdef";
    std::string line = "W ";
    // Short reports are padded with zeros: the bytes 00 7E 01 with length 3 go out as "W 7e01"
    // followed by 62 times "00".
    for (std::size_t i = 1; i <= kReportSize; ++i) {
        const unsigned char b = i < length ? data[i] : 0;
        line += digits[b >> 4];
        line += digits[b & 0x0F];
    }
    line += '\n';
    if (!send_all(dev->fd, line)) {
        dev->gone = true;
        return fail(dev, L"hid_write: device disconnected");
    }
    // As a hidraw write returns once the device took the report, this one
    // returns once the simulator handled it; answers it gives at once are
    // then waiting to be read.
    ++dev->unacknowledged;
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(kReplyTimeoutMs);
    // Reports that arrive while waiting are queued by pump for the next read. The time left is
    // rounded up so that a last fraction of a millisecond still waits instead of polling with 0.
    while (dev->unacknowledged > 0 && !dev->gone) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        if (left <= 0)
            break;
        dev->pump(static_cast<int>(left));
    }
    dev->lastError.clear();
    // Counted from the start of the call, so time the simulator already took is not added again.
    // With no latency set the moment has passed and this returns at once.
    std::this_thread::sleep_until(started + write_latency());
    return static_cast<int>(length);
}

VHID_EXPORT int HID_API_CALL hid_read_timeout(hid_device* dev, unsigned char* data, size_t length,
                                              int milliseconds)
{
    if (!dev)
        return -1;
    std::lock_guard<std::mutex> lock(dev->mutex);
    // Used only for a positive time-out; 0 checks once without waiting and a negative value waits
    // until a report comes or the device goes.
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(milliseconds, 0));
    dev->pump(0);
    // A pump may bring only a WACK or part of a line, so the queue is checked again after each
    // one.
    while (dev->reports.empty() && !dev->gone && milliseconds != 0) {
        int wait = -1;
        if (milliseconds > 0) {
            // Rounded up: a short time-out must wait, as poll() on a hidraw node does.
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(
                                  deadline - std::chrono::steady_clock::now())
                                  .count();
            if (left <= 0)
                break;
            wait = static_cast<int>(left);
        }
        dev->pump(wait);
    }
    // Tested before the queue, which pump empties on a disconnect: a lost device gives -1, whereas
    // 0 means that no report came in time.
    if (dev->gone)
        return fail(dev, L"hid_read_timeout: unexpected poll error (device disconnected)");
    if (dev->reports.empty()) {
        dev->lastError.clear();
        return 0;
    }
    const std::vector<unsigned char> report = std::move(dev->reports.front());
    dev->reports.pop_front();
    // One call consumes one report. With length 16 the first 16 bytes are copied and the other 48
    // are dropped, not kept for the next read.
    const std::size_t n = std::min(length, report.size());
    if (data)
        std::memcpy(data, report.data(), n);
    dev->lastError.clear();
    return static_cast<int>(n);
}

VHID_EXPORT int HID_API_CALL hid_read(hid_device* dev, unsigned char* data, size_t length)
{
    if (!dev)
        return -1;
    // Blocking mode waits without limit; nonblocking mode returns 0 at once when no report is
    // queued.
    return hid_read_timeout(dev, data, length, dev->nonblocking ? 0 : -1);
}

VHID_EXPORT int HID_API_CALL hid_set_nonblocking(hid_device* dev, int nonblock)
{
    if (!dev)
        return -1;
    dev->nonblocking = nonblock != 0;
    return 0;
}

// This and the two calls after it send nothing to the simulator. They fail with the text of a
// refused ioctl, which hid_error then returns for the device.
VHID_EXPORT int HID_API_CALL hid_send_feature_report(hid_device* dev, const unsigned char*, size_t)
{
    return dev ? fail(dev, L"ioctl (SFEATURE): Broken pipe") : -1;
}

VHID_EXPORT int HID_API_CALL hid_get_feature_report(hid_device* dev, unsigned char*, size_t)
{
    return dev ? fail(dev, L"ioctl (GFEATURE): Broken pipe") : -1;
}

VHID_EXPORT int HID_API_CALL hid_get_input_report(hid_device* dev, unsigned char*, size_t)
{
    return dev ? fail(dev, L"ioctl (GINPUT): Broken pipe") : -1;
}

VHID_EXPORT void HID_API_CALL hid_close(hid_device* dev)
{
    if (!dev)
        return;
    {
        std::lock_guard<std::mutex> lock(dev->mutex);
        // The simulator acts on the close (a pending reset takes effect) before
        // the call returns, as a real device would see the handle go at once.
        if (!dev->gone && send_all(dev->fd, "CLOSE\n")) {
            std::string line;
            // Reports still on their way are read and thrown away until the simulator confirms.
            // The wait also ends when the connection closes or no line comes in time.
            while (dev->reader.readLine(dev->fd, line, kReplyTimeoutMs) && line != "BYE" &&
                   line != "GONE") {
            }
        }
        ::close(dev->fd);
        hid_free_enumeration(dev->info);
    }
    // Outside the block above, because the lock must release the mutex before the device that
    // contains it is destroyed.
    delete dev;
}

namespace {

int copy_string(hid_device* dev, const wchar_t* source, wchar_t* string, size_t maxlen)
{
    if (!dev || !string || maxlen == 0)
        return -1;
    if (!source)
        return fail(dev, L"string not available");
    // wcsncpy leaves no terminator when the source fills the buffer, so the last element is set by
    // hand: "12345" with maxlen 4 becomes "123".
    std::wcsncpy(string, source, maxlen);
    string[maxlen - 1] = L'\0';
    return 0;
}

} // namespace

VHID_EXPORT int HID_API_CALL hid_get_manufacturer_string(hid_device* dev, wchar_t* string,
                                                         size_t maxlen)
{
    // The null checks happen while the argument is built, before copy_string runs. A null device
    // then gives -1, and a device without info also gets an error text.
    return copy_string(dev, dev && dev->info ? dev->info->manufacturer_string : nullptr, string,
                       maxlen);
}

VHID_EXPORT int HID_API_CALL hid_get_product_string(hid_device* dev, wchar_t* string, size_t maxlen)
{
    return copy_string(dev, dev && dev->info ? dev->info->product_string : nullptr, string, maxlen);
}

VHID_EXPORT int HID_API_CALL hid_get_serial_number_string(hid_device* dev, wchar_t* string,
                                                          size_t maxlen)
{
    return copy_string(dev, dev && dev->info ? dev->info->serial_number : nullptr, string, maxlen);
}

// The result still belongs to the device and is freed by hid_close, so callers must not free it.
VHID_EXPORT struct hid_device_info* HID_API_CALL hid_get_device_info(hid_device* dev)
{
    if (!dev)
        return nullptr;
    if (!dev->info)
        fail(dev, L"hid_get_device_info: device information not available");
    return dev->info;
}

VHID_EXPORT int HID_API_CALL hid_get_indexed_string(hid_device* dev, int, wchar_t*, size_t)
{
    return dev ? fail(dev, L"hid_get_indexed_string: not supported by hidraw") : -1;
}

// An empty text means the last call recorded no error. The returned pointer refers to the stored
// string and holds only until that text is next changed or the device is closed.
VHID_EXPORT const wchar_t* HID_API_CALL hid_error(hid_device* dev)
{
    if (dev)
        return dev->lastError.empty() ? L"Success" : dev->lastError.c_str();
    std::lock_guard<std::mutex> lock(globalMutex);
    return globalError.empty() ? L"Success" : globalError.c_str();
}

VHID_EXPORT const struct hid_api_version* HID_API_CALL hid_version(void)
{
    // The numbers come from the hidapi header this was built with. The static keeps the returned
    // pointer valid for the life of the library.
    static const hid_api_version version = {HID_API_VERSION_MAJOR, HID_API_VERSION_MINOR,
                                            HID_API_VERSION_PATCH};
    return &version;
}

VHID_EXPORT const char* HID_API_CALL hid_version_str(void)
{
    return HID_API_VERSION_STR;
}
