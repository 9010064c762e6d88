// A minimal host for talking to virtual detectors through the hidapi shim in
// tests: frames with CRC-8/MAXIM, one frame per run of 64-byte reports.
#pragma once

#include "tools/virtual-detector/testing/virtual_detector_fixture.h"

#include <hidapi/hidapi.h>

#include <QByteArray>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QTemporaryFile>
#include <QThread>

#include <cstdint>
#include <memory>
#include <vector>

namespace vdet_test {

using Bytes = std::vector<uint8_t>;

// Bits are taken lowest first, with 0x8C as the reversed polynomial and a start value of 0, so
// empty input gives 0. The single byte 0x01 gives 0x5E.
inline uint8_t crc8(const uint8_t* data, std::size_t size)
{
    uint8_t crc = 0;
    for (std::size_t i = 0; i < size; ++i) {
        crc ^= data[i];
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) ? static_cast<uint8_t>((crc >> 1) ^ 0x8C)
                            : static_cast<uint8_t>(crc >> 1);
    }
    return crc;
}

inline uint8_t crc8(const Bytes& data)
{
    return crc8(data.data(), data.size());
}

inline Bytes random_bytes(int n)
{
    Bytes bytes(static_cast<std::size_t>(n));
    for (uint8_t& b : bytes)
        b = static_cast<uint8_t>(QRandomGenerator::global()->bounded(256));
    return bytes;
}

inline QString hex(const Bytes& bytes)
{
    return QString::fromLatin1(
        QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<int>(bytes.size()))
            .toHex());
}

// A family file with invented ids and credentials made at run time.
struct TestFamily
{
    uint16_t vendorId = 0x2f1a;
    uint16_t appPid = 0x7a01;
    uint16_t bootPid = 0x7a02;
    Bytes appCredential = random_bytes(20);
    Bytes bootCredential = random_bytes(24);
    // QTemporaryFile deletes its file on destruction, so a TestFamily must outlive any fixture
    // that still has to read the path given by options().
    QTemporaryFile file;

    // The ids are written here a second time as text. A change to vendorId, appPid or bootPid
    // needs the same change in these strings, or tests would look for devices the family file does
    // not name.
    TestFamily()
    {
        QJsonObject creds;
        creds[QStringLiteral("0x7a01")] = hex(appCredential);
        creds[QStringLiteral("0x7a02")] = hex(bootCredential);
        const QStringList others = {QStringLiteral("0x7a03"), QStringLiteral("0x7a04"),
                                    QStringLiteral("0x7a05"), QStringLiteral("0x7a06")};
        for (const QString& pid : others)
            creds[pid] = hex(random_bytes(16));
        QJsonObject root;
        root[QStringLiteral("vendorId")] = QStringLiteral("0x2f1a");
        root[QStringLiteral("productIds")] =
            QJsonArray{QStringLiteral("0x7a01"), QStringLiteral("0x7a02")};
        root[QStringLiteral("otherProductIds")] = QJsonArray::fromStringList(others);
        root[QStringLiteral("loginCredentials")] = creds;
        file.open();
        file.write(QJsonDocument(root).toJson());
        // The file stays open, so without the flush a reader that opens it by name could find it
        // empty or cut short.
        file.flush();
    }
    vdet::VirtualDetectorFixture::Options options(double timeScale = 1.0)
    {
        vdet::VirtualDetectorFixture::Options o;
        o.familyFile = file.fileName();
        o.timeScale = timeScale;
        return o;
    }
};

struct Reply
{
    // A received mode is two bits, 0 to 3, so 0xFF cannot come from a frame and marks "no reply".
    uint8_t mode = 0xFF;
    uint16_t id = 0;
    Bytes fields; // after the header (and after the ERR section)
    // True for any well-formed frame, also one of mode 3; callers that need success must check the
    // mode too.
    bool ok() const { return mode != 0xFF; }
};

// Owns the handle it is given and closes it on destruction, so the caller must not close it as
// well.
class TestHost
{
public:
    explicit TestHost(hid_device* device) : device_(device)
    {
        // With non-blocking reads hid_read returns 0 at once when nothing waits, which lets
        // receive() keep its own time-out.
        if (device_)
            hid_set_nonblocking(device_, 1);
    }
    ~TestHost()
    {
        if (device_)
            hid_close(device_);
    }
    bool isOpen() const { return device_ != nullptr; }
    void close()
    {
        if (device_)
            hid_close(device_);
        // Keeps the destructor from closing the handle a second time.
        device_ = nullptr;
    }

    // Sends a control payload as one frame; false when a write fails. With
    // reports >= 0 only that many reports of the frame go out, as from a host
    // that dies while writing it.
    bool send(const Bytes& payload, int reports = -1)
    {
        // Six header bytes: start byte, sequence number (wraps from 255 to 0), payload checksum,
        // 0xFF, then the payload length with the high byte first. A 300-byte payload has length
        // bytes 0x01 0x2C.
        Bytes frame = {0x7E,
                       sequence_++,
                       crc8(payload),
                       0xFF,
                       static_cast<uint8_t>(payload.size() >> 8),
                       static_cast<uint8_t>(payload.size())};
        frame.insert(frame.end(), payload.begin(), payload.end());
        // The default -1 only moves further from 0, so the whole frame goes out. A 70-byte frame
        // takes two reports, the second with 6 bytes and zero padding; with reports = 1 it stops
        // after the first and still returns true.
        for (std::size_t pos = 0; pos < frame.size() && reports != 0; pos += 64, --reports) {
            // hidapi expects the report id in front of the data: byte 0 stays 0, and 64 bytes
            // follow.
            unsigned char report[65] = {0};
            const std::size_t n = std::min<std::size_t>(64, frame.size() - pos);
            std::copy(frame.begin() + pos, frame.begin() + pos + n, report + 1);
            if (hid_write(device_, report, sizeof report) != 65)
                return false;
        }
        return true;
    }

    // Waits for the next frame; an empty reply on time-out or a vanished device.
    Reply receive(int timeoutMs = 2000)
    {
        QElapsedTimer timer;
        timer.start();
        Bytes pending;
        while (timer.elapsed() < timeoutMs) {
            unsigned char report[64];
            const int n = hid_read(device_, report, sizeof report);
            if (n < 0) {
                vanished_ = true;
                return Reply();
            }
            if (n == 0) {
                QThread::usleep(200);
                continue;
            }
            // Between frames, reports are dropped until one begins with the start byte, which also
            // passes over the tail of a frame joined midway.
            if (pending.empty() && report[0] != 0x7E)
                continue;
            // Whole reports are kept, padding included, so pending may be longer than the frame;
            // what follows relies on the length field instead. A 70-byte payload needs 76 bytes,
            // thus two reports.
            pending.insert(pending.end(), report, report + n);
            if (pending.size() < 6)
                continue;
            const std::size_t length = (pending[4] << 8) | pending[5];
            if (pending.size() < 6 + length)
                continue;
            const uint8_t* payload = pending.data() + 6;
            // The three bytes read below must exist, so a shorter payload is refused like a wrong
            // checksum.
            if (crc8(payload, length) != pending[2] || length < 3)
                return Reply();
            Reply reply;
            reply.mode = payload[0] >> 6;
            reply.id = static_cast<uint16_t>((payload[1] << 8) | payload[2]);
            // In mode 3 six more bytes precede the fields. A payload that ends at or before the
            // header leaves fields empty.
            const std::size_t header = reply.mode == 3 ? 9 : 3;
            if (length > header)
                reply.fields.assign(payload + header, payload + length);
            return reply;
        }
        return Reply();
    }

    // Replies are paired with requests by order alone: neither sequence number nor id is compared,
    // so a late reply would be taken for the answer to the next request.
    Reply request(const Bytes& payload, int timeoutMs = 2000)
    {
        if (!send(payload))
            return Reply();
        return receive(timeoutMs);
    }

    bool vanished() const { return vanished_; }

private:
    hid_device* device_;
    uint8_t sequence_ = 0;
    bool vanished_ = false;
};

// Logs in with a credential: status, session, login. Returns the login reply.
inline Reply log_in(TestHost& host, const Bytes& credential)
{
    const Reply status = host.request({0x02, 0x00, 0x52});
    // Each step that falls short returns its own reply, so a caller must look at more than ok() to
    // know that the login itself was answered.
    if (!status.ok() || status.fields.empty() || status.fields[0] != 1)
        return status;
    const Reply session = host.request({0x02, 0x00, 0x51, 0x01});
    if (!session.ok() || session.mode != 2 || session.fields.size() < 3)
        return session;
    const uint8_t user = session.fields[1];
    const Bytes challenge(session.fields.begin() + 3, session.fields.end());
    QCryptographicHash hash(QCryptographicHash::Sha256);
    // The challenge is hashed before the credential; the other order gives a different digest.
    hash.addData(reinterpret_cast<const char*>(challenge.data()),
                 static_cast<int>(challenge.size()));
    hash.addData(reinterpret_cast<const char*>(credential.data()),
                 static_cast<int>(credential.size()));
    const QByteArray digest = hash.result();
    // 0x20 is the length of the SHA-256 digest appended next, 32 bytes.
    Bytes login = {0x42, 0x00, 0x50, user, 0x01, 0x20};
    login.insert(login.end(), digest.begin(), digest.end());
    return host.request(login);
}

// The header takes 11 bytes and send() has a 16-bit length, so a chunk can hold at most 65524
// bytes.
inline Bytes file_put(uint32_t offset, const Bytes& chunk)
{
    Bytes payload = {0x42,
                     0x00,
                     0x4E,
                     0x2A,
                     0xF8,
                     static_cast<uint8_t>(offset >> 24),
                     static_cast<uint8_t>(offset >> 16),
                     static_cast<uint8_t>(offset >> 8),
                     static_cast<uint8_t>(offset),
                     static_cast<uint8_t>(chunk.size() >> 8),
                     static_cast<uint8_t>(chunk.size())};
    payload.insert(payload.end(), chunk.begin(), chunk.end());
    return payload;
}

// The caller must make sure that at + 3 is inside b; nothing is checked here.
inline uint32_t be32(const Bytes& b, std::size_t at)
{
    return (uint32_t(b[at]) << 24) | (uint32_t(b[at + 1]) << 16) | (uint32_t(b[at + 2]) << 8) |
           b[at + 3];
}

// Number of enumerated devices with this product id.
inline int count_devices(uint16_t vendorId, uint16_t productId)
{
    int count = 0;
    hid_device_info* list = hid_enumerate(vendorId, productId);
    for (hid_device_info* d = list; d; d = d->next)
        ++count;
    hid_free_enumeration(list);
    return count;
}

// Waits (polling the enumeration) until count_devices gives the wanted count.
inline bool wait_for_devices(uint16_t vendorId, uint16_t productId, int wanted,
                             int timeoutMs = 3000)
{
    QElapsedTimer timer;
    timer.start();
    // The count is compared before the clock, so even a zero time-out looks once. A wanted count
    // of 0 waits for the device to disappear.
    while (count_devices(vendorId, productId) != wanted) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QThread::msleep(2);
    }
    return true;
}

} // namespace vdet_test
