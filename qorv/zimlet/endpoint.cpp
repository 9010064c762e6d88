/*
 * Exchanges fixed-size HID reports with a device through hid_api() and reopens the device after it
 * is lost. transmit and receive first call ensureDevice, which counts calls between reopen
 * attempts. A negative read or write result is reported to the notifier and ends in dropDevice.
 * wait may read one report ahead into heldReport_, which the next receive delivers before it reads
 * again.
 */
#include "qorv/zimlet/endpoint.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <cwchar>
#include <thread>

#include "qorv/zimlet/buffer.h"
#include "qorv/zimlet/notifier.h"

namespace qorv {
namespace zimlet {

template <unsigned ReportSize, unsigned char ReportId>
UsbHidEndpoint<ReportSize, ReportId>::~UsbHidEndpoint()
{
    close();
}

// A learned serial number takes precedence over the path, and the path over the bare ids, so the
// same call serves both first open and reopen.
template <unsigned ReportSize, unsigned char ReportId>
hid_device* UsbHidEndpoint<ReportSize, ReportId>::openDevice()
{
    HidApi const& api = hid_api();
    // Cleared so that a value saved after a failure doesn't stem from an earlier, unrelated call.
    errno = 0;
    hid_device* device = nullptr;
    if (!serialNumber_.empty())
        device = api.open(vendorId_, productId_, serialNumber_.c_str());
    else if (!path_.empty())
        device = api.openPath(path_.c_str());
    else
        device = api.open(vendorId_, productId_, nullptr);
    if (device == nullptr) {
        // Saved before the next library call, which could change errno.
        openErrorNumber_ = errno;
        wchar_t const* text = api.error(nullptr);
        // The library answers "Success" when it has nothing to say.
        openErrorText_ = text != nullptr && std::wcscmp(text, L"Success") != 0 ? text : L"";
        return nullptr;
    }
    openErrorNumber_ = 0;
    openErrorText_.clear();
    ioErrorText_.clear();
    // Lets the read in receive return 0 at once when no report is waiting.
    api.setNonblocking(device, 1);
    return device;
}

template <unsigned ReportSize, unsigned char ReportId>
void UsbHidEndpoint<ReportSize, ReportId>::learnSerialNumber()
{
    if (serialLearned_ || path_.empty())
        return;
    // Set before the search, so the enumeration runs at most once even if the node isn't found or
    // has no serial number.
    serialLearned_ = true;
    HidApi const& api = hid_api();
    hid_device_info* const devices = api.enumerate(vendorId_, productId_);
    for (hid_device_info const* d = devices; d != nullptr; d = d->next) {
        if (d->path != nullptr && path_ == d->path) {
            if (d->serial_number != nullptr)
                serialNumber_ = d->serial_number;
            break;
        }
    }
    // The list owns its strings; serialNumber_ already holds its own copy.
    api.freeEnumeration(devices);
}

template <unsigned ReportSize, unsigned char ReportId>
bool UsbHidEndpoint<ReportSize, ReportId>::open()
{
    // Releases a handle from an earlier open, which would otherwise leak, and discards any held
    // report.
    close();
    device_ = openDevice();
    if (device_ != nullptr)
        learnSerialNumber();
    return device_ != nullptr;
}

template <unsigned ReportSize, unsigned char ReportId>
void UsbHidEndpoint<ReportSize, ReportId>::close()
{
    heldLength_ = 0;
    if (device_ != nullptr) {
        hid_api().close(device_);
        device_ = nullptr;
    }
}

template <unsigned ReportSize, unsigned char ReportId>
bool UsbHidEndpoint<ReportSize, ReportId>::ensureDevice()
{
    if (device_ != nullptr)
        return true;
    // An interval of 0 turns automatic reopening off.
    if (reopenInterval_ == 0)
        return false;
    // With an interval of 3 and the counter at 0, three calls fail and the fourth tries to open.
    // Calls from transmit and receive both count. Setting the counter equal to the interval makes
    // the next call try at once.
    if (++reopenCounter_ > reopenInterval_) {
        reopenCounter_ = 0;
        device_ = openDevice();
        if (device_ != nullptr)
            learnSerialNumber();
    }
    return device_ != nullptr;
}

template <unsigned ReportSize, unsigned char ReportId>
void UsbHidEndpoint<ReportSize, ReportId>::dropDevice()
{
    // Whatever the node held goes with it.
    heldLength_ = 0;
    // The error text belongs to the handle, so it must be copied before the close.
    wchar_t const* text = hid_api().error(device_);
    ioErrorText_ = text != nullptr && std::wcscmp(text, L"Success") != 0 ? text : L"";
    hid_api().close(device_);
    device_ = nullptr;
}

template <unsigned ReportSize, unsigned char ReportId>
void UsbHidEndpoint<ReportSize, ReportId>::wait(Notifier& notifier, int timeoutMs)
{
    // A held report must reach receive first; another read here would overwrite it.
    if (heldLength_ != 0 || timeoutMs <= 0)
        return;
    if (device_ == nullptr) {
        std::this_thread::sleep_for(std::chrono::milliseconds(timeoutMs));
        return;
    }
    int const result = hid_api().readTimeout(device_, heldReport_.data(), ReportSize, timeoutMs);
    if (result < 0) {
        notifier.error(notify::LAYER_ENDPOINT, notify::ENDPOINT_ERROR_IO);
        dropDevice();
    } else if (result > 0) {
        // A result of 0 means the time ran out, and heldLength_ stays 0.
        heldLength_ = std::min<std::size_t>(static_cast<std::size_t>(result), ReportSize);
    }
}

template <unsigned ReportSize, unsigned char ReportId>
void UsbHidEndpoint<ReportSize, ReportId>::transmit(Notifier& notifier, Buffer& tx)
{
    if (!ensureDevice()) {
        if (clearOnFailure_)
            tx.clear();
        return;
    }
    if (tx.size() == 0)
        return;
    // With 100 bytes in tx, the first call sends 64 and the next sends 36 followed by 28 zeros.
    std::size_t const n = std::min<std::size_t>(tx.size(), ReportSize);
    // The library expects the report ID in front of the data, even when it is 0, hence the extra
    // byte in outputReport_.
    outputReport_[0] = ReportId;
    std::memcpy(outputReport_.data() + 1, tx.data(), n);
    // The array is reused, so without this a short report would carry the tail of the previous
    // one.
    std::fill(outputReport_.begin() + 1 + static_cast<std::ptrdiff_t>(n), outputReport_.end(),
              uint8_t(0));
    int const result = hid_api().write(device_, outputReport_.data(), outputReport_.size());
    if (result < 0) {
        notifier.error(notify::LAYER_ENDPOINT, notify::ENDPOINT_ERROR_IO);
        if (clearOnFailure_)
            tx.clear();
        dropDevice();
    } else if (result > 0) {
        // Consumes n, not result, because the written report also includes the ID byte and
        // padding. When the result is 0, tx keeps its bytes for the next call.
        tx.consume(notifier, n);
    }
}

template <unsigned ReportSize, unsigned char ReportId>
void UsbHidEndpoint<ReportSize, ReportId>::receive(Notifier& notifier, Buffer& rx)
{
    if (!ensureDevice())
        return;
    // Reads only when a full report fits, so an arriving report is never cut short by lack of
    // room.
    if (rx.spaceLeft() < ReportSize)
        return;
    uint8_t* dst = rx.prepare(notifier, ReportSize);
    if (dst == nullptr)
        return;
    // The held report was read earlier than any the library still has, so it goes first to
    // preserve order.
    if (heldLength_ != 0) {
        std::memcpy(dst, heldReport_.data(), heldLength_);
        rx.commit(notifier, heldLength_);
        heldLength_ = 0;
        return;
    }
    int const result = hid_api().read(device_, dst, ReportSize);
    if (result < 0) {
        notifier.error(notify::LAYER_ENDPOINT, notify::ENDPOINT_ERROR_IO);
        dropDevice();
    } else if (result > 0) {
        // A misbehaving library must not make us claim bytes it did not write.
        rx.commit(notifier, std::min<std::size_t>(static_cast<std::size_t>(result), ReportSize));
    }
}

// The member bodies live in this file, so another report size or ID needs its own instantiation
// here.
template class UsbHidEndpoint<64, 0>;

} // namespace zimlet
} // namespace qorv
