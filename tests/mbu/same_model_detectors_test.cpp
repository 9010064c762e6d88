// Two detectors of the same model connected at once, through the hidapi shim
// and the virtual-detector program: a location names one unit, and
// identification and installation talk to that unit and no other.
#include "fwup/core/registries.h"
#include "fwup/hid/hid_detector_locator.h"
#include "fwup/mbu/zimlet_mbu_detector_updater.h"
#include "fwup/zenthra/zenthra_detector_identifier.h"
#include "fwup/zenthra/zenthra_family_description.h"
#include "keys/zenthra_family.h"
#include "support/stall_tolerant_clock.h"
#include "tools/virtual-detector/testing/virtual_detector_fixture.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <ostream>

// Readable QString values in test failure messages.
inline void PrintTo(const QString& text, std::ostream* os)
{
    *os << '"' << text.toStdString() << '"';
}

using fwup::DetectorIdentity;
using fwup::Version;
using vdet::TraceEntry;
using vdet::VirtualDetectorFixture;

namespace {

// Both scales are only handed to the clocks below.
constexpr qint64 kUpdaterScale = 10;
constexpr qint64 kIdentifierScale = 5;

// Each entry is used twice: SetUp configures a virtual unit from it, and the test compares what
// identification reads back against the same values.
struct Unit
{
    // Also the key for vd.state() and for trace entries, and the tail of the device node: "d2" is
    // found at /dev/vhidraw-d2.
    const char* id;
    const char* serial;
    const char* version;
};

const Unit kUnits[] = {
    {"d1", "5a3e11c0de0000000000000000000001", "2.0.3"},
    {"d2", "5a3e11c0de0000000000000000000002", "2.1.12"},
};

// The detectors the HID locators list, of which only those at one device
// node count: the update flow as it runs with just that unit connected,
// while the other stays plugged in.
class OneNodeLocator : public fwup::DetectorLocator
{
public:
    explicit OneNodeLocator(QString node) : m_node(std::move(node)) {}
    QStringList getConnectedDetectors() override
    {
        QStringList found;
        // All discovery ids are asked, not just the first, so the unit would still be found if it
        // turned up under another of them during the update. The "::" in the comparison makes the
        // whole node part match, not just the end of a longer path.
        for (uint16_t productId : zenthra_family::discovery_product_ids())
            for (const QString& location :
                 fwup::HidDetectorLocator(zenthra_family::vendor_id(), productId)
                     .getConnectedDetectors())
                if (location.endsWith("::" + m_node))
                    found.append(location);
        return found;
    }

private:
    QString m_node;
};

class SameModelDetectorsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Asserted before anything else: without the shim the HID calls of this process would not
        // reach the virtual detectors.
        ASSERT_TRUE(VirtualDetectorFixture::shimActiveInProcess());
        QJsonArray detectors;
        for (const Unit& u : kUnits)
            detectors.append(QJsonObject{{"id", u.id},
                                         {"model", "pro"},
                                         {"serial", u.serial},
                                         {"softwareVersion", u.version}});
        ASSERT_TRUE(vd.start(QJsonObject{{"detectors", detectors}}))
            << vd.errorText().toStdString();
        // The registries are global to the process, so entries left by another test would take
        // part in this one.
        fwup::clear_all_registries();
    }
    // Runs before the fixture's members are destroyed, so the registered identifier is dropped
    // while the clock and directory it was built with still exist.
    void TearDown() override { fwup::clear_all_registries(); }

    // Declared ahead of the identifier, whose initialiser uses both this directory and
    // identifierClock. Members are initialised in declaration order, so moving them would break
    // that.
    QTemporaryDir dir;
    VirtualDetectorFixture vd;
    // Neither clock counts the time the test process stood still.
    uutest::StallTolerantClock updaterClock{kUpdaterScale};
    uutest::StallTolerantClock identifierClock{kIdentifierScale, 10};
    std::shared_ptr<fwup::ZenthraDetectorIdentifier> identifier =
        std::make_shared<fwup::ZenthraDetectorIdentifier>(dir.filePath("zenthra_index.json"),
                                                          identifierClock, nullptr);
};

TEST_F(SameModelDetectorsTest, EachLocationIsIdentifiedAsItsOwnUnitAndOnlyOneIsInstalled)
{
    // Units of one model share a product id, so a single locator must list both. The size is
    // asserted because the code below indexes both entries.
    const QStringList locations =
        fwup::HidDetectorLocator(zenthra_family::vendor_id(),
                                 zenthra_family::discovery_product_ids()[0])
            .getConnectedDetectors();
    ASSERT_EQ(locations.size(), 2);
    DetectorIdentity identities[2];
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(kUnits[i].id);
        ASSERT_TRUE(locations[i].endsWith(QStringLiteral("/dev/vhidraw-%1").arg(kUnits[i].id)));
        // Each location is identified on its own, and the serial and version must be those of the
        // unit at that node. This also talks to d1, which is why the trace is marked only later.
        ASSERT_TRUE(identifier->identifyDetector(locations[i], identities[i]));
        EXPECT_EQ(identities[i].serialNumber, kUnits[i].serial);
        EXPECT_EQ(identities[i].detectorSoftwareVersion.toString(), kUnits[i].version);
        EXPECT_EQ(identities[i].detectorType, fwup::ZENTHRAPRO);
    }

    // Install 2.2.0 on the second unit.
    fwup::register_component(fwup::global_detector_locator_registry(),
                             std::make_shared<OneNodeLocator>("/dev/vhidraw-d2"));
    fwup::register_component(fwup::global_detector_identifier_registry(), identifier);
    // The image is the 8-byte tag, the version bytes 2, 2, 0 and then 2989 bytes of 0x5A, 3000 in
    // all. The version bytes agree with firmware.detectorVersion below. The zero is appended as a
    // char because a string literal would end at it.
    QByteArray image("ZSIMIMG1");
    image.append(char(2)).append(char(2)).append(char(0));
    image.append(QByteArray(3000 - image.size(), char(0x5A)));
    QFile file(dir.filePath("image.bin"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(image);
    // Closing flushes the buffered bytes, so the updater finds the whole image under this path.
    file.close();
    fwup::FirmwareInfo firmware;
    firmware.filePath = file.fileName();
    firmware.detectorType = fwup::ZENTHRAPRO;
    firmware.detectorVersion = Version(2, 2, 0);
    firmware.hardwareVersion = 1;

    fwup::ZimletMbuDetectorUpdater updater(
        fwup::ZENTHRAPRO, fwup::zenthra::product_type(fwup::zenthra::Mode::Bootloader),
        fwup::zenthra::product_type(fwup::zenthra::Mode::Application), updaterClock, nullptr);
    updater.keepUserSettings(fwup::zenthra::settings_generations());
    QSignalSpy finished(&updater, &fwup::DetectorUpdater::finished);
    // Leaves the identification traffic out of the trace, so the check at the end sees only what
    // happened from the start of the update.
    vd.mark();
    ASSERT_TRUE(updater.startUpdate(identities[1], locations[1], firmware));
    // Runs the event loop for at most 60 seconds. It counts only emissions made during the wait,
    // so the test relies on startUpdate returning before finished is emitted.
    ASSERT_TRUE(finished.wait(60000));
    EXPECT_TRUE(finished.first().first().toBool());

    EXPECT_EQ(vd.state("d2").value("softwareVersion").toString(), "2.2.0");
    const QJsonObject other = vd.state("d1");
    EXPECT_EQ(other.value("softwareVersion").toString(), "2.0.3");
    // A version that stayed the same would not reveal a needless restart, so the reset count and
    // the mode are checked too.
    EXPECT_EQ(other.value("resets").toInt(), 0);
    EXPECT_EQ(other.value("mode").toString(), "application");
    // The first unit may neither be opened nor receive anything from the host. Other trace entries
    // for d1 are let through.
    for (const TraceEntry& e : vd.traceSinceMark())
        EXPECT_FALSE(e.detector == "d1" && (e.fromHost() || e.command == "open"))
            << e.line.toStdString();
}

} // namespace
