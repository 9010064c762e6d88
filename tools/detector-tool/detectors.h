// How detector-tool finds detectors: the application's Zenthra components,
// registered as the application registers them, and the shared lookup.
#pragma once

#include "fwup/core/detector_lookup.h"

#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

namespace detector_tool {

class Report;

// The key set the application deciphers firmware with.
constexpr bool kUseSecondKeySet = true;

// Registers the family's components; identification records detectors in
// the file "zenthra_index.json" of dataDirectory.
void register_components(const QString& dataDirectory);

// Location strings of the connected detectors, application mode first.
QStringList connected_locations();

// The mode of the detector at location, from its product id: "application", or
// "bootloader" when it waits for an image.
QString detector_mode(const QString& location);
// The mode as the tools write it for people: "application" or "bootloader (an
// earlier update did not finish)".
QString mode_text(const QString& location);

// The detector at location, identified by the registered identifiers.
std::optional<fwup::IdentifiedDetector> identify_at(const QString& location);

// Why the detector at location was not identified, after the attempt: for a
// detector that cannot be opened, the device node, the cause and the fix;
// else the identifier's cause (unset kind when it gave none).
fwup::FailureCause identification_failure(const QString& location);

// One line naming the device node, the cause and the fix, for a detector that
// is connected but cannot be opened.
QString cannot_open_message(const fwup::DeviceOpenFailure& failure);

// The single connected detector, identified. Without one, the reason goes to
// the report (its fail()) and the result is empty.
std::optional<fwup::IdentifiedDetector> identify_single_detector(Report& report);

// The images the registered parsers find in FILE, checked before any
// detector is looked for; empty with the reason in cause (a FILE cause) when
// there is nothing to install, or no image in block wantedIndex (>= 0).
// Only a regular file is opened: a FIFO would wait for a writer.
QList<fwup::FirmwareInfo> firmware_images_in(const QString& file, int wantedIndex,
                                             fwup::FailureCause& cause);

// The block an image lies in, as reports and messages show it; -1 when its
// internal path names none.
int block_number(const fwup::FirmwareInfo& image);
// A block asked for on the command line (-1: none).
std::optional<quint64> wanted_block(int index);

} // namespace detector_tool
