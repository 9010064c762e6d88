// Value types that travel between the components of the update flow.
#pragma once

#include <QByteArray>
#include <QMetaType>
#include <QString>

#include <cstdint>

namespace fwup {

enum DetectorType : int32_t
{
    NONE = 0,
    RVN4100 = 1,
    KOR5200 = 2,
    ZENTHRAPRO = 3,
    ZENTHRAMAX = 4,
    RVN4100B = 5,
    BRL = 6,
};

// Detector-name key ("zenthrapro"); empty for NONE and unknown values.
QString detector_name_for_detector_type(DetectorType type);
// Exact, case-sensitive inverse of detector_name_for_detector_type; NONE otherwise.
DetectorType detector_type_from_detector_name(const QString& name);
// "ZENTHRA PRO"; "Invalid Detector Type" outside the table.
QString detector_display_name(DetectorType type);
// "ZENTHRAPRO"; "?INVALID?" outside the table.
QString detector_upper_case_code(DetectorType type);
// Key under which the firmware catalog files a model; "_" with a warning for 0 and >6.
QString detector_catalog_key(DetectorType type);

uint16_t combine_cbx_pod_hw_version(uint8_t cbx, uint8_t pod);
void separate_cbx_pod_hw_version(uint16_t hw, uint8_t& cbx, uint8_t& pod);

struct Version
{
    uint8_t major = 0;
    uint8_t minor = 0;
    uint8_t patch = 0;

    constexpr Version() = default;
    constexpr Version(uint8_t ma, uint8_t mi, uint8_t pa) : major(ma), minor(mi), patch(pa) {}

    // 0.0.0 means absent or unknown.
    constexpr bool isNull() const { return major == 0 && minor == 0 && patch == 0; }
    QString toString() const;
    // "A.B.C" or "A.B.C-suffix", each part 0–255, whitespace around the text ignored;
    // anything else gives 0.0.0.
    static Version fromString(const QString& text);

    friend constexpr bool operator==(const Version& a, const Version& b)
    {
        return a.major == b.major && a.minor == b.minor && a.patch == b.patch;
    }
    friend constexpr bool operator!=(const Version& a, const Version& b) { return !(a == b); }
    friend constexpr bool operator<(const Version& a, const Version& b)
    {
        if (a.major != b.major)
            return a.major < b.major;
        if (a.minor != b.minor)
            return a.minor < b.minor;
        return a.patch < b.patch;
    }
    friend constexpr bool operator>(const Version& a, const Version& b) { return b < a; }
    friend constexpr bool operator<=(const Version& a, const Version& b) { return !(b < a); }
    friend constexpr bool operator>=(const Version& a, const Version& b) { return !(a < b); }
};

struct SwVersionRange
{
    Version from;
    Version to;
};

struct DetectorIdentity
{
    uint16_t hardwareVersion = 0;
    Version podSoftwareVersion;
    Version detectorSoftwareVersion;
    DetectorType detectorType = NONE;
    QString serialNumber;
    uint32_t userVerificationCode = 0;
    QString recordFilePath;
};

// What the user is shown as the installed version: "2.1.12" or "2.1.12-1.0.3".
QString installed_version_text(const DetectorIdentity& identity);

// Length and SHA-256 of a bare image as its container block gives them: what
// the extractor deciphered, against which the file the updater sends is checked.
struct ImageDigest
{
    qint64 size = -1; // -1: not known
    QByteArray sha256;

    bool isKnown() const { return size >= 0; }
};

struct FirmwareInfo
{
    QString filePath;
    DetectorType detectorType = NONE;
    Version podVersion;
    Version detectorVersion;
    uint16_t hardwareVersion = 0;
    QString internalPath;
    // Set once filePath names an extracted bare image; unknown otherwise.
    ImageDigest image;
};

} // namespace fwup

Q_DECLARE_METATYPE(fwup::Version)
Q_DECLARE_METATYPE(fwup::DetectorIdentity)
Q_DECLARE_METATYPE(fwup::FirmwareInfo)
