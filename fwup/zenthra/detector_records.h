// The detector records file: per serial number, the model a detector was
// identified as and its user verification code.
#pragma once

#include <QString>

namespace fwup {

// The "detectorType" of the first record for serialNumber (exact comparison);
// empty when there is none or the file cannot be used.
QString find_detector_name_by_serial_number(const QString& filePath, const QString& serialNumber);

// Creates or updates the record of serialNumber and rewrites the file
// atomically (a record that already says the same is left as it is), so a failed write never loses
// the records already kept; in a folder that takes no new files a writable file is rewritten in
// place. Temporary files of earlier saves killed before their rename are removed.
void update_detector_serial_number_and_name(const QString& filePath, const QString& serialNumber,
                                            const QString& userVerificationCode,
                                            const QString& detectorName);

} // namespace fwup
