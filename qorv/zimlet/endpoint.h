// Moves raw bytes to and from the device, one HID report at a time.
#pragma once

#include <array>
#include <cstdint>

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

    // Opens by vendor and product id (non-blocking); false when that fails.
    bool open();
    void close();
    bool isOpen() const { return device_ != nullptr; }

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

    hid_device* device_ = nullptr;
    bool clearOnFailure_ = false;
    std::array<uint8_t, 1 + ReportSize> outputReport_{};
    uint32_t reopenInterval_ = 0;
    uint32_t reopenCounter_ = 0;
    uint16_t vendorId_ = 0;
    uint16_t productId_ = 0;
};

extern template class UsbHidEndpoint<64, 0>;

} // namespace zimlet
} // namespace qorv
