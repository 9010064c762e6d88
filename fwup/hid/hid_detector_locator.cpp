/*
 * Lists the connected HID devices that match a vendor and product id as location strings, and
 * checks location strings handed in. Listing walks the HID library's enumeration once, copies what
 * it needs, frees it and notes the result. The two validators, one for HID and one for QXL files,
 * return the parts of a string, or an empty list after a debug message at the first check that
 * fails.
 */
#include "fwup/hid/hid_detector_locator.h"

#include <QDebug>
#include <QRegularExpression>

#include "fwup/hid/detector_location.h"
#include "fwup/hid/open_failure_log.h"
#include "qorv/zimlet/hid_api.h"

#include <hidapi/hidapi.h>

namespace fwup {

namespace {

QString const SEPARATOR = QStringLiteral("::");

// Finds the pattern anywhere in the text, so callers anchor it with ^ and $. Case is ignored,
// which lets [0-9A-F] accept "04b4" too.
bool matches(QString const& pattern, QString const& text)
{
    return QRegularExpression(pattern, QRegularExpression::CaseInsensitiveOption)
        .match(text)
        .hasMatch();
}

} // namespace

HidDetectorLocator::HidDetectorLocator(unsigned short vendorId, unsigned short productId)
    : vendorId_(vendorId), productId_(productId)
{}

QStringList HidDetectorLocator::getConnectedDetectors()
{
    QStringList result;
    // Each call enumerates afresh and is noted like a full listing; serial numbers are dropped.
    for (ListedDetector const& listed : listConnectedDetectors())
        result << listed.location;
    return result;
}

QList<ListedDetector> HidDetectorLocator::listConnectedDetectors()
{
    auto const& api = qorv::zimlet::hid_api();
    QList<ListedDetector> listed;
    QStringList locations;
    hid_device_info* const devices = api.enumerate(vendorId_, productId_);
    for (hid_device_info const* d = devices; d != nullptr; d = d->next) {
        ListedDetector detector;
        // The ids come from the device entry, not from the filter. A null path becomes an empty
        // one, which still forms a location of four parts.
        detector.location = DetectorLocation(d->vendor_id, d->product_id,
                                             QString::fromLatin1(d->path != nullptr ? d->path : ""))
                                .toString();
        if (d->serial_number != nullptr)
            detector.usbSerialNumber = QString::fromWCharArray(d->serial_number);
        locations << detector.location;
        listed.append(detector);
    }
    // Freed only after the loop, because d points into this list; the entries in listed hold their
    // own copies of the text.
    api.freeEnumeration(devices);
    // Reached with an empty list too, when nothing was enumerated.
    hid::note_listed(vendorId_, productId_, locations);
    return listed;
}

namespace hid {

QStringList split_and_validate_detector_location_string(QString const& location)
{
    ParsedDetectorLocation const parsed = DetectorLocation::parse(location);
    if (parsed.problem == ParsedDetectorLocation::PART_COUNT) {
        qDebug() << "HID detector location information is Invalid";
        return {};
    }
    if (parsed.problem == ParsedDetectorLocation::NOT_HID) {
        qDebug() << "This is not a valid HID detector!";
        return {};
    }
    // Stricter than the parse: exactly the form the locator writes, in either case.
    QString const idPattern = QStringLiteral("^0x[0-9A-F]{4}$");
    // An id such as "4b4" passes parse() but stops here. Four digits cannot exceed 0xFFFF, so the
    // parse's own id problems need no branch.
    if (!matches(idPattern, parsed.vendorId.text)) {
        qDebug() << "VID is not valid for this detector";
        return {};
    }
    if (!matches(idPattern, parsed.productId.text)) {
        qDebug() << "PID is not valid for this detector";
        return {};
    }
    // A path of another form, such as "/dev/hidraw0", is refused here although parse() takes it.
    if (!matches(QStringLiteral("^USB_[0-9A-F]{4}_[0-9A-F]{4}_[0-9A-F]{8}$"),
                 parsed.platformPath)) {
        qDebug() << "Platform-specific device path is not valid!";
        return {};
    }
    // The ids are returned as written, with their case unchanged.
    return {QStringLiteral("HID"), parsed.vendorId.text, parsed.productId.text,
            parsed.platformPath};
}

} // namespace hid

namespace msd {

QStringList split_and_validate_detector_location_string(QString const& location)
{
    // Three parts are expected, as in "QXL::/data::run.QXL": the marker, the directory and the
    // file name.
    QStringList const parts = location.split(SEPARATOR, Qt::KeepEmptyParts, Qt::CaseSensitive);
    if (parts.size() != 3) {
        qDebug() << "Detector information not valid";
        return {};
    }
    if (parts[0] != QLatin1String("QXL")) {
        qDebug() << "This is not a valid QXL detector!";
        return {};
    }
#ifdef Q_OS_WIN
    // The class excludes the slash but not the backslash, so "C:\data\run" passes and "C:/data"
    // does not.
    if (!matches(QStringLiteral("^[a-z]:\\\\[^<>:\"\\/|?*]*$"), parts[1])) {
        qDebug() << "Dir of QXL file is not valid:" << parts[1];
        return {};
    }
#else
    // An absolute path without a single colon.
    if (!matches(QStringLiteral("^/[^:]*$"), parts[1])) {
        qDebug() << "Path to QXL file is not valid:" << parts[1];
        return {};
    }
#endif
    if (!parts[2].endsWith(QLatin1String(".QXL"), Qt::CaseSensitive)) {
        qDebug() << "File is not a '.QXL' file:" << parts[2];
        return {};
    }
    return parts;
}

} // namespace msd

QString hid::library_version()
{
    return QString::fromLatin1(hid_version_str());
}

} // namespace fwup
