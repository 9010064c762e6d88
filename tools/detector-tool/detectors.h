// How detector-tool finds detectors: the application's Zenthra components,
// registered as the application registers them, and the shared lookup.
#pragma once

#include "fwup/core/detector_lookup.h"

#include <QString>
#include <QStringList>
#include <QUrl>

#include <memory>
#include <optional>

namespace detector_tool {

// The key set the application deciphers firmware with.
constexpr bool kUseSecondKeySet = true;

// Registers the family's components, as the application does; identification
// records detectors in the file "zenthra_index.json" of dataDirectory, and the
// remote locators ask server (none: empty).
void register_components(const QString& dataDirectory, const QUrl& server = QUrl());

// Whether text names a detector the way every command takes one: a HID
// location string with a device path. A usage error otherwise, the same
// for identify, install and update.
bool is_detector_location(const QString& text);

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
// else the identifier's cause (not-found when it gave none).
fwup::FailureCause identification_failure(const QString& location);

// The block an image lies in, as reports and messages show it; -1 when its
// internal path names none.
int block_number(const fwup::FirmwareInfo& image);
} // namespace detector_tool
