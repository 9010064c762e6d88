/*
 * Plays both the HID library and the detector behind it, in memory and without waiting. FakeHid
 * installs a table of static functions, which work on the one instance current_fake points to. A
 * host write passes through onWrite to FakePeer, which decodes the report and lets its handlers
 * queue answers; flush then cuts these into 64-byte input reports for later reads. All this
 * happens within the write call, so a login answer can be read as soon as the write returns. The
 * FakeHid has to exist first, since the peer hooks into it.
 */
#include "zimlet_test_support.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cwchar>
#include <tomcrypt.h>

namespace zimlet_test {

using namespace qorv::zimlet;
using control::Mode;

namespace {

// Works bit by bit, lowest bit first, with the reflected polynomial 0x8C and a start value of 0.
// The single byte 0x01 gives 0x5E, and an empty payload gives 0.
uint8_t crc8_maxim_bitwise(Bytes const& data)
{
    uint8_t crc = 0;
    for (uint8_t byte : data) {
        crc ^= byte;
        for (int i = 0; i < 8; ++i)
            crc = (crc & 1) ? static_cast<uint8_t>((crc >> 1) ^ 0x8C)
                            : static_cast<uint8_t>(crc >> 1);
    }
    return crc;
}

// Set and cleared by FakeHid's constructor and destructor. The table's functions use it without a
// null check, so they may run only while a FakeHid is alive, and only one can be active at a time.
FakeHid* current_fake = nullptr;
// Only its address matters: it gives a non-null handle to compare with, which must never be
// dereferenced as a hid_device.
int fake_device_token = 0;
hid_device* fake_handle()
{
    return reinterpret_cast<hid_device*>(&fake_device_token);
}

} // namespace

// The check byte covers the payload alone, and the size follows with its high byte first: 300
// bytes give 0x01, 0x2C. The payload is copied unchanged even where it contains 0x7E, and its size
// must fit in 16 bits.
Bytes wire_frame(Bytes const& payload, uint8_t sequence, uint8_t type)
{
    Bytes out;
    out.reserve(6 + payload.size());
    out.push_back(0x7E);
    out.push_back(sequence);
    out.push_back(crc8_maxim_bitwise(payload));
    out.push_back(type);
    out.push_back(static_cast<uint8_t>(payload.size() >> 8));
    out.push_back(static_cast<uint8_t>(payload.size()));
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

int RecordingNotifier::errorCount(int layer, int code) const
{
    return static_cast<int>(std::count(errors.begin(), errors.end(), std::make_pair(layer, code)));
}

bool RecordingPortal::nextFrame(Notifier& notifier, uint8_t& type, Buffer*& frame)
{
    if (outgoing.empty())
        return false;
    type = outgoing.front().first;
    pending.clear();
    fill(pending, outgoing.front().second);
    (void)notifier;
    outgoing.pop_front();
    // Points to the member pending, which the next successful call clears and refills, so the
    // caller must be done with a frame before asking for another.
    frame = &pending;
    return true;
}

Bytes contents(Buffer const& buffer)
{
    return Bytes(buffer.data(), buffer.data() + buffer.size());
}

void fill(Buffer& buffer, Bytes const& bytes)
{
    RecordingNotifier n;
    uint8_t* p = buffer.prepare(n, bytes.size());
    // The data() of an empty vector may be null, which memcpy must not be given even for zero
    // bytes.
    if (!bytes.empty())
        std::memcpy(p, bytes.data(), bytes.size());
    buffer.commit(n, bytes.size());
}

// A struct of static functions, so that they fit plain function pointers and a single friend
// declaration opens FakeHid's private state to them all.
struct FakeHidCalls
{
    // The outcome of either open: refused as configured, or the device with
    // the given ids opened.
    static hid_device* finishOpen(unsigned short vid, unsigned short pid)
    {
        FakeHid& f = *current_fake;
        if (!f.openSucceeds) {
            f.lastError = f.openFailureText;
            // Set after the string assignment, which may allocate and so change errno itself.
            errno = f.openFailureErrno;
            return nullptr;
        }
        f.open_ = true;
        f.openedVendorId = vid;
        f.openedProductId = pid;
        f.lastError.clear();
        return fake_handle();
    }
    static hid_device* open(unsigned short vid, unsigned short pid, wchar_t const* serial)
    {
        FakeHid& f = *current_fake;
        ++f.openCalls;
        f.openedPath.clear();
        f.openedSerial = serial != nullptr ? serial : L"";
        return finishOpen(vid, pid);
    }
    static hid_device* openPath(char const* path)
    {
        FakeHid& f = *current_fake;
        ++f.openCalls;
        f.openedPath = path;
        f.openedSerial.clear();
        // A path that is not in the device list keeps the ids of the last successful open. A
        // refused open leaves the recorded ids alone, as finishOpen stores them only on success.
        unsigned short vid = f.openedVendorId;
        unsigned short pid = f.openedProductId;
        for (auto const& d : f.devices) {
            if (d.path == path) {
                vid = d.vendorId;
                pid = d.productId;
            }
        }
        return finishOpen(vid, pid);
    }
    // Notes the time-out but never waits: with nothing queued it returns 0 at once, like a read
    // that timed out.
    static int readTimeout(hid_device* d, unsigned char* data, std::size_t length, int ms)
    {
        current_fake->readTimeouts.push_back(ms);
        return read(d, data, length);
    }
    static wchar_t const* error(hid_device*)
    {
        FakeHid& f = *current_fake;
        return f.lastError.empty() ? L"Success" : f.lastError.c_str();
    }
    static int setNonblocking(hid_device*, int)
    {
        ++current_fake->nonblockingCalls;
        return 0;
    }
    static int write(hid_device* d, unsigned char const* data, std::size_t length)
    {
        FakeHid& f = *current_fake;
        if (d != fake_handle() || !f.open_)
            return -1;
        Bytes report(data, data + length);
        // Recorded before the scripted result is looked at, so a write that is made to fail still
        // shows up in written. The peer hears only of writes with a positive result.
        f.written.push_back(report);
        int result = static_cast<int>(length);
        if (!f.writeResults.empty()) {
            result = f.writeResults.front();
            f.writeResults.pop_front();
        }
        if (result > 0 && f.onWrite)
            f.onWrite(report);
        return result;
    }
    static int read(hid_device* d, unsigned char* data, std::size_t length)
    {
        FakeHid& f = *current_fake;
        if (d != fake_handle() || !f.open_)
            return -1;
        // Scripted results go first and leave data and the queued reports untouched, so a test can
        // have a read fail and the next one deliver the report.
        if (!f.readResults.empty()) {
            int const r = f.readResults.front();
            f.readResults.pop_front();
            return r;
        }
        if (f.inputReports.empty())
            return 0;
        Bytes report = f.inputReports.front();
        f.inputReports.pop_front();
        report.resize(64, 0);
        // A caller asking for less than 64 bytes gets the start of the report; the rest is
        // dropped, as the report has already left the queue.
        std::size_t const n = std::min<std::size_t>(length, report.size());
        std::memcpy(data, report.data(), n);
        return static_cast<int>(n);
    }
    static void close(hid_device* d)
    {
        FakeHid& f = *current_fake;
        if (d == fake_handle()) {
            ++f.closeCalls;
            f.open_ = false;
        }
    }
    static hid_device_info* enumerate(unsigned short vid, unsigned short pid)
    {
        hid_device_info* head = nullptr;
        hid_device_info** tail = &head;
        for (auto const& d : current_fake->devices) {
            // An id of 0 matches any device, as in hid_enumerate.
            if ((vid != 0 && vid != d.vendorId) || (pid != 0 && pid != d.productId))
                continue;
            // The braces zero the node, so the last next ends the list and a device without a
            // known serial number keeps a null one. The node comes from new and its strings from
            // malloc, hence the mix of delete and free in freeEnumeration.
            auto* info = new hid_device_info{};
            info->vendor_id = d.vendorId;
            info->product_id = d.productId;
            info->path = strdup(d.path.c_str());
            auto const serial = current_fake->serialNumbers.find(d.path);
            if (serial != current_fake->serialNumbers.end())
                info->serial_number = wcsdup(serial->second.c_str());
            *tail = info;
            tail = &info->next;
        }
        return head;
    }
    static void freeEnumeration(hid_device_info* devices)
    {
        ++current_fake->freeEnumerationCalls;
        while (devices != nullptr) {
            hid_device_info* next = devices->next;
            free(devices->path);
            free(devices->serial_number);
            delete devices;
            devices = next;
        }
    }
};

// The table is filled by position, so the functions must stay in the order of HidApi's members.
FakeHid::FakeHid()
    : table_{&FakeHidCalls::open,
             &FakeHidCalls::setNonblocking,
             &FakeHidCalls::write,
             &FakeHidCalls::read,
             &FakeHidCalls::close,
             &FakeHidCalls::enumerate,
             &FakeHidCalls::freeEnumeration,
             &FakeHidCalls::openPath,
             &FakeHidCalls::readTimeout,
             &FakeHidCalls::error}
{
    current_fake = this;
    set_hid_api(&table_);
}

FakeHid::~FakeHid()
{
    // The installed table is a member of this object, so it has to be withdrawn before the object
    // goes.
    set_hid_api(nullptr);
    current_fake = nullptr;
}

FakeHid& FakeHid::instance()
{
    return *current_fake;
}

FakePeer::FakePeer(FakeHid& hid) : hid_(hid)
{
    using LoginCommand = control::UserLoginCommand<control::LpdVector<uint8_t>>;
    using SessionCommand = control::UserLoginSessionCommand<control::LpdVector<uint8_t>>;
    // The hook keeps this, so the peer must still be alive whenever the host writes.
    hid_.onWrite = [this](Bytes const& report) { onHostReport(report); };

    centre_.setHandler<control::UserLoginStatusCommand>(
        [this](std::unique_ptr<control::UserLoginStatusCommand>&& c) {
            if (c->mode != Mode::GET)
                return;
            auto answer = std::make_unique<control::UserLoginStatusCommand>(Mode::INF);
            answer->hashAlgorithm = statusHashAlgorithm;
            centre_.send(answer, 1);
        });
    centre_.setHandler<SessionCommand>([this](std::unique_ptr<SessionCommand>&& c) {
        if (c->mode != Mode::GET)
            return;
        auto answer = std::make_unique<SessionCommand>(Mode::INF);
        answer->hashAlgorithm = 1;
        answer->user = user;
        answer->challenge.assign(challenge.begin(), challenge.end());
        centre_.send(answer, 1);
    });
    centre_.setHandler<LoginCommand>([this](std::unique_ptr<LoginCommand>&& c) {
        if (c->mode != Mode::SET)
            return;
        // The right response is the SHA-256 of the challenge followed by the credential.
        Bytes expected(32);
        hash_state state;
        sha256_init(&state);
        Bytes message = challenge;
        message.insert(message.end(), credential.begin(), credential.end());
        if (!message.empty())
            sha256_process(&state, message.data(), message.size());
        sha256_done(&state, expected.data());
        bool const good = c->user == user && c->hashAlgorithm == 1 &&
                          Bytes(c->response.begin(), c->response.end()) == expected;
        good ? ++responsesAccepted : ++responsesRejected;
        // With checkResponse off, a wrong response also gets loginAnswerMode, though it still
        // counts as rejected. A right one gets loginAnswerMode too, so a test can refuse a correct
        // login.
        auto answer =
            std::make_unique<LoginCommand>(good || !checkResponse ? loginAnswerMode : Mode::ERR);
        answer->user = c->user;
        answer->hashAlgorithm = 1;
        if (answer->mode == Mode::ERR)
            answer->errorMode = Mode::ERR;
        centre_.send(answer, 1);
    });
}

void FakePeer::onHostReport(Bytes const& report)
{
    // A full report is the report id 0 and 64 bytes of data; others are ignored. The id is cut off
    // before decoding.
    if (report.size() != 65 || report[0] != 0)
        return;
    input_.clear();
    fill(input_, Bytes(report.begin() + 1, report.end()));
    codec_.decode(*this, input_, frame_, *this);
    flush();
}

void FakePeer::frameReceived(Notifier&, uint8_t type, uint8_t const* data, std::size_t size)
{
    if (type != CONTROL_FRAME_TYPE || size < 3)
        return;
    // The top two bits of the first byte are the mode and the next two bytes the id, high byte
    // first: 0x40, 0x12, 0x34 is mode 1 of command 0x1234. The entry is made before dispatch, so
    // commands without a handler are listed too.
    received.emplace_back(static_cast<uint16_t>((data[1] << 8) | data[2]),
                          static_cast<Mode>(data[0] >> 6));
    centre_.handleFrame(data, size);
}

void FakePeer::flush()
{
    BasicStdVectorBuffer payload;
    BasicStdVectorBuffer wire;
    uint8_t type = 0;
    while (centre_.takeFrame(*this, type, payload)) {
        codec_.encode(*this, type, payload, wire);
        payload.clear();
        Bytes const bytes = contents(wire);
        wire.clear();
        // Each frame starts a new report and its last one is padded with zeros: 70 bytes become
        // one report of 64 and one of 6 plus 58 zeros.
        for (std::size_t at = 0; at < bytes.size(); at += 64) {
            Bytes report(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                         bytes.begin() +
                             static_cast<std::ptrdiff_t>(std::min(at + 64, bytes.size())));
            report.resize(64, 0);
            hid_.inputReports.push_back(report);
        }
    }
}

LogRecords::LogRecords()
{
    qorv::logging::install_formatter(this);
}

LogRecords::~LogRecords() = default; // the base uninstalls

std::string LogRecords::format(qorv::logging::LogEntry const& entry)
{
    // Keeps a copy of the entry's fields, so the records can be examined after the logging call is
    // over.
    records.push_back({entry.level, entry.module, entry.file, entry.message});
    return entry.message;
}

int LogRecords::count(std::string const& message) const
{
    return static_cast<int>(std::count_if(records.begin(), records.end(),
                                          [&](Record const& r) { return r.message == message; }));
}

} // namespace zimlet_test
