// Finds detectors by listing the USB HID devices with one vendor and product
// id, and validates detector location strings.
#pragma once

#include <QString>
#include <QStringList>

#include "fwup/core/interfaces.h"

namespace fwup {

// Each device found is given as its DetectorLocation string.
class HidDetectorLocator : public DetectorLocator
{
public:
    HidDetectorLocator(unsigned short vendorId, unsigned short productId);
    QStringList getConnectedDetectors() override;
    QList<ListedDetector> listConnectedDetectors() override;

    unsigned short vendorId() const { return vendorId_; }
    unsigned short productId() const { return productId_; }

private:
    unsigned short vendorId_;
    unsigned short productId_;
};

namespace hid {
// The four parts of a valid HID location string, or an empty list.
QStringList split_and_validate_detector_location_string(QString const& location);
// The version of the HID library in use ("0.13.1").
QString library_version();
} // namespace hid

namespace msd {
// The three parts of a valid mass-storage (QXL) location string, or an empty list.
QStringList split_and_validate_detector_location_string(QString const& location);
} // namespace msd

} // namespace fwup
