// What several detector-tool commands share: finding connected detectors with
// the application's HID locators and choosing the data directory.
#pragma once

#include "fwup/core/interfaces.h"

#include <QString>
#include <QStringList>

class QCommandLineParser;

namespace detector_tool {

// Location strings of the connected Zenthra detectors, application mode first.
QStringList connected_detector_locations();

// Adds --data-dir DIR to the parser.
void add_data_dir_option(QCommandLineParser& parser);
// The chosen (or default) data directory, created when missing; empty with a
// message on stderr when it cannot be created.
QString data_directory(const QCommandLineParser& parser);

// Hides the components' debug messages unless verbose is true.
void set_verbose(bool verbose);

// One line naming the device node, the cause and the fix, for a detector that
// is connected but cannot be opened.
QString cannot_open_message(const fwup::DeviceOpenFailure& failure);

} // namespace detector_tool
