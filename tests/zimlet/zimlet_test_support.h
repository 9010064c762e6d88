// Test doubles for the protocol layers: a fake HID library behind the
// endpoint's function table, a detector peer speaking the protocol through
// it, and collectors for notifications and logging records.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "qorv/logging/logging.h"
#include "qorv/zimlet/buffer.h"
#include "qorv/zimlet/codec.h"
#include "qorv/zimlet/control_centre.h"
#include "qorv/zimlet/frame_portal.h"
#include "qorv/zimlet/hid_api.h"
#include "qorv/zimlet/notifier.h"

namespace zimlet_test {

using Bytes = std::vector<uint8_t>;

// A frame as the codec must put it on the wire, built independently of it.
Bytes wire_frame(Bytes const& payload, uint8_t sequence, uint8_t type = 0xFF);

struct RecordingNotifier : qorv::zimlet::Notifier
{
    void error(int layer, int code) override { errors.emplace_back(layer, code); }
    void event(int layer, int code, int count) override { events[{layer, code}] += count; }
    int eventCount(int layer, int code) const
    {
        auto it = events.find({layer, code});
        return it == events.end() ? 0 : it->second;
    }
    int errorCount(int layer, int code) const;

    std::vector<std::pair<int, int>> errors;
    std::map<std::pair<int, int>, int> events;
};

struct RecordingPortal : qorv::zimlet::FramePortal
{
    void frameReceived(qorv::zimlet::Notifier&, uint8_t type, uint8_t const* data,
                       std::size_t size) override
    {
        frames.emplace_back(type, Bytes(data, data + size));
    }
    bool nextFrame(qorv::zimlet::Notifier& notifier, uint8_t& type,
                   qorv::zimlet::Buffer*& frame) override;
    void queue(Bytes const& payload, uint8_t type = 0xFF) { outgoing.emplace_back(type, payload); }

    std::vector<std::pair<uint8_t, Bytes>> frames;
    std::deque<std::pair<uint8_t, Bytes>> outgoing;
    qorv::zimlet::BasicStdVectorBuffer pending;
};

// Buffer contents as a vector.
Bytes contents(qorv::zimlet::Buffer const& buffer);
void fill(qorv::zimlet::Buffer& buffer, Bytes const& bytes);

// Fake HID library: one device, scripted reads and write results, an
// enumeration list. Installed for the fixture's lifetime.
class FakeHid
{
public:
    FakeHid();
    ~FakeHid();
    FakeHid(FakeHid const&) = delete;
    FakeHid& operator=(FakeHid const&) = delete;

    static FakeHid& instance();
    bool isOpen() const { return open_; }

    struct Device
    {
        uint16_t vendorId;
        uint16_t productId;
        std::string path;
    };

    bool openSucceeds = true;
    int openFailureErrno = 0;      // errno a refused open leaves
    std::wstring openFailureText;  // what hid_error(NULL) then says
    int openCalls = 0;             // by ids and by path
    std::string openedPath;        // path of the last open by path
    std::wstring openedSerial;     // serial asked for by the last open by ids
    std::vector<int> readTimeouts; // every hid_read_timeout's time-out
    int closeCalls = 0;
    int nonblockingCalls = 0;
    int freeEnumerationCalls = 0;
    uint16_t openedVendorId = 0;
    uint16_t openedProductId = 0;
    std::vector<Bytes> written;     // every write, as passed (report id + 64 bytes)
    std::deque<int> writeResults;   // scripted results; 65 when empty
    std::deque<int> readResults;    // scripted negative results before input
    std::deque<Bytes> inputReports; // 64-byte reports waiting to be read
    std::vector<Device> devices;    // what hid_enumerate lists
    std::map<std::string, std::wstring> serialNumbers; // by path; none when absent
    std::function<void(Bytes const&)> onWrite;

private:
    friend struct FakeHidCalls;
    bool open_ = false;
    std::wstring lastError;
    qorv::zimlet::HidApi table_;
};

// A detector seen through FakeHid: decodes what the host writes, answers the
// login and whatever handlers a test adds to its control centre.
class FakePeer : qorv::zimlet::Notifier, qorv::zimlet::FramePortal
{
public:
    explicit FakePeer(FakeHid& hid);

    qorv::zimlet::ControlCentre& centre() { return centre_; }
    // Sends everything queued on the peer's control centre to the host.
    void flush();

    // Login behaviour.
    uint8_t statusHashAlgorithm = 1;
    qorv::zimlet::control::Mode loginAnswerMode = qorv::zimlet::control::Mode::INF;
    bool checkResponse = true; // answer ERR to a wrong response
    Bytes credential;          // what the response is checked against
    Bytes challenge{0x10, 0x7E, 0x00, 0xFF, 0x42, 0x99, 0x01, 0x02};
    uint8_t user = 3;

    // (id, mode) of every control frame received, in order.
    std::vector<std::pair<uint16_t, qorv::zimlet::control::Mode>> received;
    int responsesAccepted = 0;
    int responsesRejected = 0;

private:
    void error(int, int) override {}
    void event(int, int, int) override {}
    void frameReceived(qorv::zimlet::Notifier&, uint8_t type, uint8_t const* data,
                       std::size_t size) override;
    bool nextFrame(qorv::zimlet::Notifier&, uint8_t&, qorv::zimlet::Buffer*&) override
    {
        return false;
    }
    void onHostReport(Bytes const& report);

    FakeHid& hid_;
    qorv::zimlet::SevenEDemarcatedCodec codec_;
    qorv::zimlet::BasicStdVectorBuffer input_;
    qorv::zimlet::BasicStdVectorBuffer frame_;
    qorv::zimlet::ControlCentre centre_;
};

// Collects qorv::logging records while alive.
class LogRecords : public qorv::logging::Formatter
{
public:
    LogRecords();
    ~LogRecords() override;
    char const* name() const override { return "test"; }
    std::string format(qorv::logging::LogEntry const& entry) override;

    struct Record
    {
        qorv::logging::Level level;
        int module;
        std::string file;
        std::string message;
    };
    std::vector<Record> records;
    int count(std::string const& message) const;
};

} // namespace zimlet_test
