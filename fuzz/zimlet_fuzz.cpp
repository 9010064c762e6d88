// libFuzzer target over everything a device can send: the 0x7E-frame decoder,
// control-frame routing into every command type, and the connection with its
// login agent. The first byte chooses how the rest is delivered.
#include <QtGlobal>
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <vector>

#include "fwup/zimlet_connection/zimlet_connection.h"
#include "keys/zenthra_family.h"
#include "qorv/zimlet/buffer.h"
#include "qorv/zimlet/codec.h"
#include "qorv/zimlet/commands.h"
#include "qorv/zimlet/control_centre.h"
#include "qorv/zimlet/frame_portal.h"
#include "qorv/zimlet/hid_api.h"
#include "qorv/zimlet/notifier.h"

using namespace qorv::zimlet;
using namespace qorv::zimlet::control;

namespace {

// Device side: reports waiting to be read; writes are accepted and dropped.
std::deque<std::vector<uint8_t>> pending_reports;
// Only its address is used, as a non-null handle; the fake functions never look behind it.
int device_token = 0;
bool device_open = false;

hid_device* fake_open(unsigned short, unsigned short, wchar_t const*)
{
    device_open = true;
    return reinterpret_cast<hid_device*>(&device_token);
}
int fake_nonblocking(hid_device*, int)
{
    return 0;
}
int fake_write(hid_device*, unsigned char const*, std::size_t length)
{
    return static_cast<int>(length);
}
// Hands out one queued report per call, or 0 when none waits. The result always fills the
// requested length: a 10-byte report read with length 64 gains 54 zero bytes, and a report longer
// than the request loses its tail because it has already left the queue.
int fake_read(hid_device*, unsigned char* data, std::size_t length)
{
    if (pending_reports.empty())
        return 0;
    std::vector<uint8_t> report = pending_reports.front();
    pending_reports.pop_front();
    // A one-byte 0xEE report is the marker that run_connection inserts. Fuzzed bytes cut into
    // one-byte reports can produce it too, and then the read fails in the same way.
    if (report.size() == 1 && report[0] == 0xEE)
        return -1; // the device vanishes
    report.resize(length, 0);
    std::memcpy(data, report.data(), length);
    return static_cast<int>(length);
}
void fake_close(hid_device*)
{
    device_open = false;
}
hid_device_info* fake_enumerate(unsigned short, unsigned short)
{
    return nullptr;
}
void fake_free(hid_device_info*) {}
hid_device* fake_open_path(char const*)
{
    return fake_open(0, 0, nullptr);
}
int fake_read_timeout(hid_device* device, unsigned char* data, std::size_t length, int)
{
    return fake_read(device, data, length);
}
wchar_t const* fake_error(hid_device*)
{
    return L"Success";
}

// Filled by position, so the order must follow the members of HidApi.
HidApi const fake_api = {&fake_open,         &fake_nonblocking, &fake_write, &fake_read,
                         &fake_close,        &fake_enumerate,   &fake_free,  &fake_open_path,
                         &fake_read_timeout, &fake_error};

void quiet(QtMsgType, QMessageLogContext const&, QString const&) {}

struct NullNotifier : Notifier
{
    void error(int, int) override {}
    void event(int, int, int) override {}
};

// Registers a handler for every command of the catalogue that touches the fields.
volatile unsigned sink_value = 0;
// The handler owns the command and frees it on return. Adding to a volatile keeps the compiler
// from dropping the field reads.
template <class C> void listen(ControlCentre& centre)
{
    centre.setHandler<C>([](std::unique_ptr<C>&& c) { sink_value += c->errorCode + c->id; });
}

void listen_all(ControlCentre& centre)
{
    listen<SoftwareVersionCommand>(centre);
    listen<SoftwareResetCommand>(centre);
    listen<SerialNumberCommand>(centre);
    listen<SoftwareResetToBootloaderCommand>(centre);
    listen<ProductTypeCommand>(centre);
    listen<HardwareVersionCommand>(centre);
    listen<UserVerificationCodeCommand>(centre);
    listen<FeatureUnlocksCommand>(centre);
    listen<FilePutLpdCommand<LpdVector<uint16_t>>>(centre);
    listen<StoreUserSettingsRecordCommand>(centre);
    // Walks the whole data range, so that every byte the command claims to hold is really read.
    centre.setHandler<FilePutLpdCommand<LpdVector<uint16_t>>>(
        [](std::unique_ptr<FilePutLpdCommand<LpdVector<uint16_t>>>&& c) {
            for (uint8_t b : c->data)
                sink_value += b;
        });
}

// Passes control frames on and ignores other types. The centre must be set before decoding starts,
// as it is used without a null check.
struct RoutingPortal : FramePortal
{
    ControlCentre* centre = nullptr;
    void frameReceived(Notifier&, uint8_t type, uint8_t const* data, std::size_t size) override
    {
        if (type == CONTROL_FRAME_TYPE)
            centre->handleFrame(data, size);
    }
    bool nextFrame(Notifier&, uint8_t&, Buffer*&) override { return false; }
};

// Wraps each length-prefixed piece of data into a valid control frame, so the
// fuzzer reaches the command layer without having to find CRCs.
std::vector<uint8_t> valid_frames(uint8_t const* data, std::size_t size)
{
    std::vector<uint8_t> wire;
    BasicStdVectorBuffer payload, out;
    SevenEDemarcatedCodec codec;
    NullNotifier n;
    std::size_t at = 0;
    while (at < size) {
        // The prefix is one byte and is clamped to what is left: an announced 200 with 5 bytes
        // remaining takes 5. A prefix of 0, or one at the very end, makes a frame with an empty
        // payload.
        std::size_t const announced = data[at++];
        std::size_t const len = std::min<std::size_t>(announced, size - at);
        payload.clear();
        uint8_t* p = payload.prepare(n, len);
        if (len)
            std::memcpy(p, data + at, len);
        payload.commit(n, len);
        at += len;
        // The payload is cleared for each piece but out is not, because the frames collect there
        // one after another.
        codec.encode(n, CONTROL_FRAME_TYPE, payload, out);
    }
    wire.assign(out.data(), out.data() + out.size());
    return wire;
}

// Cuts the stream without regard to frame borders, so a frame may span reports: 130 bytes at size
// 64 give 64, 64 and 2. The size must be above zero or the loop would not advance.
void queue_reports(std::vector<uint8_t> const& bytes, std::size_t reportSize)
{
    for (std::size_t at = 0; at < bytes.size(); at += reportSize)
        pending_reports.emplace_back(
            bytes.begin() + static_cast<std::ptrdiff_t>(at),
            bytes.begin() + static_cast<std::ptrdiff_t>(std::min(at + reportSize, bytes.size())));
}

void run_connection(std::vector<uint8_t> const& wire, uint8_t selector)
{
    // The queue is global, and a run stopped by its poll limit can leave reports behind for the
    // next input.
    pending_reports.clear();
    // Without bit 0x10 the low three bits give sizes from 1 to 64 in steps of 9; a value of 3
    // gives 28.
    queue_reports(wire, selector & 0x10 ? 64 : 1 + (selector & 0x07) * 9);
    // Puts the failure halfway through, before index 2 of 5 reports, so that data arrives on both
    // sides of it.
    if (selector & 0x20)
        pending_reports.insert(pending_reports.begin() + pending_reports.size() / 2, {0xEE});
    auto const ids = zenthra_family::discovery_product_ids();
    uint16_t const pid = ids[selector & 0x08 ? 1 : 0];
    char location[64];
    std::snprintf(location, sizeof location, "HID::0x%04x::0x%04x::fuzz",
                  static_cast<unsigned>(zenthra_family::vendor_id()), static_cast<unsigned>(pid));
    // Declared before the connection that uses it, so it is destroyed after it. The handlers are
    // in place before the connection can deliver a frame.
    ControlCentre centre;
    listen_all(centre);
    auto connection = fwup::ZimletConnection::establishControlFrameConnection(location, centre);
    // The fake device opens every time, so a missing connection is a finding.
    if (!connection)
        std::abort();
    // Gives the connection a request of its own to send. The fake device drops what is written, so
    // any answer has to come from the queued reports.
    centre.send(std::make_unique<ProductTypeCommand>(Mode::GET), 1);
    // Every report is read, then the answers drain; a vanished device is
    // reopened after 51 calls without it.
    for (std::size_t guard = pending_reports.size() * 2 + 200; !pending_reports.empty() && guard;
         --guard)
        connection->poll();
    for (int i = 0; i < 20; ++i)
        connection->poll();
}

} // namespace

// Runs once before the first input, so the fake device is in place before a connection tries to
// open one.
extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    qInstallMessageHandler(&quiet);
    set_hid_api(&fake_api);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, std::size_t size)
{
    // One byte for the selector and at least one to deliver.
    if (size < 2)
        return 0;
    uint8_t const selector = data[0];
    data += 1;
    size -= 1;
    // The top two bits pick the route and the lower ones are read by that route. For example, 0x95
    // gives 2, which means valid frames; its bit 0x10 asks for 64-byte reports, and with 0x20 and
    // 0x08 clear the device stays present under the first product id.
    switch (selector >> 6 & 0x3) {
    case 0: {
        // Raw stream into the decoder in pieces, frames routed to a control centre.
        SevenEDemarcatedCodec codec;
        codec.setMaximumPayloadLength(selector & 1 ? 256 : 65535);
        ControlCentre centre;
        listen_all(centre);
        RoutingPortal portal;
        portal.centre = &centre;
        NullNotifier n;
        BasicStdVectorBuffer input, frame;
        // Bits 1 to 5 give pieces of 1 to 32 bytes. Selector 0x07 means a 256-byte payload limit
        // and pieces of 4.
        std::size_t const piece = 1 + (selector >> 1 & 0x1F);
        for (std::size_t at = 0; at < size; at += piece) {
            std::size_t const len = std::min(piece, size - at);
            input.clear();
            std::memcpy(input.prepare(n, len), data + at, len);
            input.commit(n, len);
            // The codec and frame live across the loop while input is refilled, so a frame split
            // between pieces can be completed.
            codec.decode(n, input, frame, portal);
            // Holds the collected frame to the larger of the two payload limits, whichever was
            // chosen.
            if (frame.size() > 65535)
                std::abort();
        }
        break;
    }
    case 1: {
        // One control payload straight into the router.
        ControlCentre centre;
        listen_all(centre);
        // Skips framing and CRC, so the bytes meet the command parsers exactly as the fuzzer made
        // them.
        centre.handleFrame(data, size);
        break;
    }
    case 2:
        // Valid frames carrying fuzzed control payloads, through the connection and login.
        run_connection(valid_frames(data, size), selector);
        break;
    // Reached by the remaining value, 3. With no framing added, the fuzzer has to form its own
    // frames to get past the decoder.
    default:
        // Raw bytes as device reports, through the connection.
        run_connection(std::vector<uint8_t>(data, data + size), selector);
        break;
    }
    return 0;
}
