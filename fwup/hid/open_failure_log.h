// Remembers which detectors could not be opened, so that the reason is
// logged once per detector rather than on every search poll: again only
// after the detector left the enumeration, opened in between, or failed for
// another reason.
#pragma once

#include <QString>
#include <QStringList>

namespace fwup {
namespace hid {

// True when this failure of the detector at location is news to the log.
bool note_open_failure(QString const& location, QString const& reason);
// The detector at location opened.
void note_opened(QString const& location);
// The detectors with these ids that enumeration lists now; the others are
// forgotten.
void note_listed(unsigned short vendorId, unsigned short productId, QStringList const& locations);

} // namespace hid
} // namespace fwup
