// Moves raw bytes to and from the device, one HID report at a time.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

#include "qorv/zimlet/hid_api.h"

namespace qorv {
namespace zimlet {

class Buffer;
class Notifier;

class Endpoint
{
public:
    // Sends at most one report taken from the front of tx.
    virtual void transmit(Notifier& notifier, Buffer& tx) = 0;
    // Appends at most one report's bytes to rx.
    virtual void receive(Notifier& notifier, Buffer& rx) = 0;

protected:
    ~Endpoint() = default;
};

template <unsigned ReportSize, unsigned char ReportId> class UsbHidEndpoint final : public Endpoint
{
public:
    UsbHidEndpoint() = default;
    ~UsbHidEndpoint();
    UsbHidEndpoint(UsbHidEndpoint const&) = delete;
    UsbHidEndpoint& operator=(UsbHidEndpoint const&) = delete;

    void transmit(Notifier& notifier, Buffer& tx) override;
    void receive(Notifier& notifier, Buffer& rx) override;

    // Opens the device at the path, or by vendor and product id when no path
    // is set (non-blocking); false when that fails, with the reason kept.
    bool open();
    void close();
    bool isOpen() const { return device_ != nullptr; }

    // Blocks until the device has a report or timeoutMs have passed; the
    // report is kept for the next receive. Without a device it sleeps.
    void wait(Notifier& notifier, int timeoutMs);

    // The device node to open. A reopen of a device that vanished asks for
    // the USB serial-number string that enumeration reported for the node
    // (the node of a restarted device usually changes), or for the node
    // itself when the device has no serial number, so it never lands on
    // another unit with the same ids.
    void setPath(std::string path) { path_ = std::move(path); }
    std::string const& path() const { return path_; }
    // Serial-number string learned at the first open; empty when none.
    std::wstring const& serialNumber() const { return serialNumber_; }

    // Why the last open failed: the library's text (may be empty) and errno.
    std::wstring const& openErrorText() const { return openErrorText_; }
    int openErrorNumber() const { return openErrorNumber_; }
    // Why the device was last lost on a read or write: the library's text
    // (may be empty); cleared by a successful open.
    std::wstring const& ioErrorText() const { return ioErrorText_; }

    void setClearOnFailure(bool clear) { clearOnFailure_ = clear; }
    void setReopenInterval(uint32_t calls) { reopenInterval_ = calls; }
    void setReopenCounter(uint32_t count) { reopenCounter_ = count; }
    void setIds(uint16_t vendorId, uint16_t productId)
    {
        vendorId_ = vendorId;
        productId_ = productId;
    }
    uint16_t vendorId() const { return vendorId_; }
    uint16_t productId() const { return productId_; }

private:
    bool ensureDevice();
    void dropDevice();
    hid_device* openDevice();
    void learnSerialNumber();

    hid_device* device_ = nullptr;
    bool clearOnFailure_ = false;
    std::array<uint8_t, 1 + ReportSize> outputReport_{};
    uint32_t reopenInterval_ = 0;
    uint32_t reopenCounter_ = 0;
    uint16_t vendorId_ = 0;
    uint16_t productId_ = 0;
    std::string path_;
    std::wstring serialNumber_;
    bool serialLearned_ = false;
    std::wstring openErrorText_;
    int openErrorNumber_ = 0;
    std::wstring ioErrorText_;
    std::array<uint8_t, ReportSize> heldReport_{};
    std::size_t heldLength_ = 0;
};

extern template class UsbHidEndpoint<64, 0>;

} // namespace zimlet
} // namespace qorv
