#include "qorv/zimlet/endpoint.h"

#include <algorithm>
#include <cstring>

#include "qorv/zimlet/buffer.h"
#include "qorv/zimlet/notifier.h"

namespace qorv {
namespace zimlet {

template <unsigned ReportSize, unsigned char ReportId>
UsbHidEndpoint<ReportSize, ReportId>::~UsbHidEndpoint()
{
    close();
}

template <unsigned ReportSize, unsigned char ReportId>
bool UsbHidEndpoint<ReportSize, ReportId>::open()
{
    close();
    device_ = hid_api().open(vendorId_, productId_, nullptr);
    if (device_ != nullptr)
        hid_api().setNonblocking(device_, 1);
    return device_ != nullptr;
}

template <unsigned ReportSize, unsigned char ReportId>
void UsbHidEndpoint<ReportSize, ReportId>::close()
{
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
    if (reopenInterval_ == 0)
        return false;
    if (++reopenCounter_ > reopenInterval_) {
        reopenCounter_ = 0;
        device_ = hid_api().open(vendorId_, productId_, nullptr);
        if (device_ != nullptr)
            hid_api().setNonblocking(device_, 1);
    }
    return device_ != nullptr;
}

template <unsigned ReportSize, unsigned char ReportId>
void UsbHidEndpoint<ReportSize, ReportId>::dropDevice()
{
    hid_api().close(device_);
    device_ = nullptr;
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
    std::size_t const n = std::min<std::size_t>(tx.size(), ReportSize);
    outputReport_[0] = ReportId;
    std::memcpy(outputReport_.data() + 1, tx.data(), n);
    std::fill(outputReport_.begin() + 1 + static_cast<std::ptrdiff_t>(n), outputReport_.end(),
              uint8_t(0));
    int const result = hid_api().write(device_, outputReport_.data(), outputReport_.size());
    if (result < 0) {
        notifier.error(notify::LAYER_ENDPOINT, notify::ENDPOINT_ERROR_IO);
        if (clearOnFailure_)
            tx.clear();
        dropDevice();
    } else if (result > 0) {
        tx.consume(notifier, n);
    }
}

template <unsigned ReportSize, unsigned char ReportId>
void UsbHidEndpoint<ReportSize, ReportId>::receive(Notifier& notifier, Buffer& rx)
{
    if (!ensureDevice())
        return;
    if (rx.spaceLeft() < ReportSize)
        return;
    uint8_t* dst = rx.prepare(notifier, ReportSize);
    if (dst == nullptr)
        return;
    int const result = hid_api().read(device_, dst, ReportSize);
    if (result < 0) {
        notifier.error(notify::LAYER_ENDPOINT, notify::ENDPOINT_ERROR_IO);
        dropDevice();
    } else if (result > 0) {
        // A misbehaving library must not make us claim bytes it did not write.
        rx.commit(notifier, std::min<std::size_t>(static_cast<std::size_t>(result), ReportSize));
    }
}

template class UsbHidEndpoint<64, 0>;

} // namespace zimlet
} // namespace qorv
