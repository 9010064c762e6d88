// The hidapi shim: exported ABI and the hidraw semantics the application
// relies on (write 65, non-blocking read 0/64, -1 after the device vanished,
// enumeration and open by vendor and product id).
#include "test_host.h"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

using namespace vdet_test;
using vdet::VirtualDetectorFixture;

namespace {

// Calls the shim's hidapi functions directly and checks return values, errno and error texts,
// after comparing its exported symbols with the installed header. The fixture starts the service
// from a list of detectors, each made from an id and a mode, and the test then uses plain hid_
// calls as an application would. Through the fixture it unplugs, replugs or reconfigures a
// detector while handles are open. Reports are built by hand here, so the byte positions of the
// frame matter.
QJsonObject detector(const QString& id, const QString& mode)
{
    return QJsonObject{{QStringLiteral("id"), id}, {QStringLiteral("mode"), mode}};
}

class ShimTest : public ::testing::Test
{
protected:
    void startWith(const QJsonArray& detectors, double timeScale = 1.0)
    {
        ASSERT_TRUE(fixture.start(QJsonObject{{QStringLiteral("detectors"), detectors}},
                                  family.options(timeScale)))
            << fixture.errorText().toStdString();
    }
    TestFamily family;
    VirtualDetectorFixture fixture;
};

} // namespace

TEST(ShimAbi, ExportsExactlyTheFunctionsOfTheHeader)
{
    QFile header(QStringLiteral("/usr/include/hidapi/hidapi.h"));
    ASSERT_TRUE(header.open(QIODevice::ReadOnly));
    QSet<QString> declared;
    // Matches both spellings of the calling macro, HID_API_CALL and HID_API_EXPORT_CALL, and
    // captures the function name that follows.
    const QRegularExpression declaration(
        QStringLiteral("HID_API_(?:EXPORT_)?CALL\\s+(hid_\\w+)\\s*\\("));
    auto it = declaration.globalMatch(QString::fromLatin1(header.readAll()));
    while (it.hasNext())
        declared.insert(it.next().captured(1));
    // Guards against a pattern that finds nothing: two empty sets would compare as equal below.
    ASSERT_GE(declared.size(), 22);

    QProcess nm;
    nm.start(QStringLiteral("nm"), {QStringLiteral("-D"), QStringLiteral("--defined-only"),
                                    VirtualDetectorFixture::shimPath()});
    ASSERT_TRUE(nm.waitForFinished(10000));
    QSet<QString> exported;
    for (const QString& line : QString::fromLatin1(nm.readAllStandardOutput()).split('\n')) {
        const QStringList parts = line.split(' ', Qt::SkipEmptyParts);
        // nm prints address, type and name. T marks a global function, so data symbols and lines
        // of another shape are left out.
        if (parts.size() == 3 && parts[1] == QLatin1String("T"))
            exported.insert(parts[2]);
    }
    // Comparing whole sets catches both a function missing from the shim and an extra symbol that
    // leaks out of it.
    EXPECT_EQ(exported, declared);
}

TEST(ShimAbi, WinsOverTheSystemLibraryWhenLinkedFirst)
{
    EXPECT_TRUE(VirtualDetectorFixture::shimActiveInProcess());
    // The version text is fetched through the normally linked symbol, so it also shows which
    // library the process resolved.
    EXPECT_STREQ(hid_version_str(), "0.13.1");
}

TEST_F(ShimTest, EnumeratesByVendorAndProductId)
{
    startWith({detector("d1", "application"), detector("d2", "bootloader"),
               detector("d3", "application")});
    // A zero works as a wildcard for either id, so vendor with 0 and 0 with 0 both list all three
    // detectors, while an unknown vendor or product gives none.
    struct Case
    {
        uint16_t vid;
        uint16_t pid;
        int count;
    } cases[] = {
        {family.vendorId, family.appPid, 2},
        {family.vendorId, family.bootPid, 1},
        {family.vendorId, 0, 3},
        {0, 0, 3},
        {0x1234, 0, 0},
        {family.vendorId, 0x7a03, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(count_devices(c.vid, c.pid), c.count) << std::hex << c.vid << ":" << c.pid;

    hid_device_info* list = hid_enumerate(family.vendorId, family.bootPid);
    ASSERT_NE(list, nullptr);
    // The path ends in the detector's id, which lets other tests open one by path.
    EXPECT_STREQ(list->path, "/dev/vhidraw-d2");
    EXPECT_EQ(list->vendor_id, family.vendorId);
    EXPECT_EQ(list->product_id, family.bootPid);
    EXPECT_EQ(list->bus_type, HID_API_BUS_USB);
    EXPECT_EQ(wcslen(list->serial_number), 32u);
    // Only d2 is in bootloader mode, so the list has exactly one entry.
    EXPECT_EQ(list->next, nullptr);
    hid_free_enumeration(list);
}

TEST_F(ShimTest, WriteTakesReportIdZeroPlus64BytesAndReadIsNonBlocking)
{
    startWith({detector("d1", "application")});
    hid_device* device = hid_open(family.vendorId, family.appPid, nullptr);
    ASSERT_NE(device, nullptr);
    ASSERT_EQ(hid_set_nonblocking(device, 1), 0);
    unsigned char buffer[64];
    EXPECT_EQ(hid_read(device, buffer, sizeof buffer), 0);

    // GET ProductTypeCommand: 7E seq crc FF 00 03 | 02 00 14
    const Bytes payload = {0x02, 0x00, 0x14};
    // Byte 0 is the report id and the frame starts behind it; bytes not listed are zero and pad
    // the report to its fixed size. The return value 65 counts the id as well.
    unsigned char report[65] = {0x00, 0x7E, 0x00, crc8(payload), 0xFF,
                                0x00, 0x03, 0x02, 0x00,          0x14};
    EXPECT_EQ(hid_write(device, report, sizeof report), 65);
    int n = 0;
    QElapsedTimer timer;
    timer.start();
    // A non-blocking read returns 0 until the answer is there, so the loop polls, for at most two
    // seconds.
    while ((n = hid_read(device, buffer, sizeof buffer)) == 0 && timer.elapsed() < 2000)
        QThread::usleep(100);
    ASSERT_EQ(n, 64);
    EXPECT_EQ(buffer[0], 0x7E);
    EXPECT_EQ(buffer[3], 0xFF);
    // INF ProductTypeCommand, product type 35.
    EXPECT_EQ(buffer[6], 0x82);
    // Reports are read without an id byte, so everything sits one position lower than in the
    // written report: the payload starts at 6 and its fields at 9, high byte first.
    EXPECT_EQ((buffer[9] << 8) | buffer[10], 35);
    EXPECT_EQ(hid_read(device, buffer, sizeof buffer), 0);

    unsigned char numbered[65] = {0x01};
    // The device uses no numbered reports, so an id other than 0 is refused even though the length
    // is right.
    EXPECT_EQ(hid_write(device, numbered, sizeof numbered), -1);

    ASSERT_TRUE(fixture.unplug(QStringLiteral("d1")));
    timer.restart();
    // After the unplug the read must turn from 0 to -1; a host that treats both as "nothing yet"
    // would never notice the loss.
    while ((n = hid_read(device, buffer, sizeof buffer)) == 0 && timer.elapsed() < 2000)
        QThread::usleep(100);
    EXPECT_EQ(n, -1);
    EXPECT_EQ(hid_write(device, report, sizeof report), -1);
    EXPECT_EQ(count_devices(family.vendorId, 0), 0);
    EXPECT_EQ(hid_open(family.vendorId, family.appPid, nullptr), nullptr);
    // The handle outlives its device and still has to be closed by its owner.
    hid_close(device);

    ASSERT_TRUE(fixture.replug(QStringLiteral("d1")));
    EXPECT_EQ(count_devices(family.vendorId, family.appPid), 1);
}

TEST_F(ShimTest, ReadTimeoutWaitsForADelayedAnswer)
{
    QJsonObject slow = detector("d1", "application");
    slow[QStringLiteral("answerDelayMs")] = 200;
    startWith({slow});
    hid_device* device = hid_open(family.vendorId, family.appPid, nullptr);
    ASSERT_NE(device, nullptr);
    const Bytes payload = {0x02, 0x00, 0x14};
    unsigned char report[65] = {0x00, 0x7E, 0x00, crc8(payload), 0xFF,
                                0x00, 0x03, 0x02, 0x00,          0x14};
    ASSERT_EQ(hid_write(device, report, sizeof report), 65);
    unsigned char buffer[64];
    // 10 ms are far less than the answer delay of 200 ms, so this read times out with 0. The
    // answer is not lost by that: the second read waits for it and gets the whole report.
    EXPECT_EQ(hid_read_timeout(device, buffer, sizeof buffer, 10), 0);
    EXPECT_EQ(hid_read_timeout(device, buffer, sizeof buffer, 3000), 64);
    hid_close(device);
}

TEST_F(ShimTest, NothingIsFoundWithoutTheService)
{
    startWith({detector("d1", "application")});
    fixture.stop(); // also clears VIRTUAL_DETECTOR_SOCKET
    // Without a service, enumeration gives an empty list and open a null handle, the same results
    // as with no device plugged in.
    EXPECT_EQ(hid_enumerate(0, 0), nullptr);
    EXPECT_EQ(hid_open(family.vendorId, family.appPid, nullptr), nullptr);
    EXPECT_NE(std::wstring(hid_error(nullptr)), L"Success");
}

TEST_F(ShimTest, OpenByPathAndDeviceStrings)
{
    // Both detectors share vendor and product id, so only the path can select d2; the handle count
    // and the serial number confirm that it was the one opened.
    startWith({detector("d1", "application"), detector("d2", "application")});
    hid_device* device = hid_open_path("/dev/vhidraw-d2");
    ASSERT_NE(device, nullptr);
    const QJsonObject state = fixture.state(QStringLiteral("d2"));
    EXPECT_EQ(state.value(QStringLiteral("handles")).toInt(), 1);
    wchar_t serial[64];
    // The length is in wide characters, not bytes; 64 leaves room for the 32 characters of the
    // serial number and the terminator.
    ASSERT_EQ(hid_get_serial_number_string(device, serial, 64), 0);
    EXPECT_EQ(QString::fromWCharArray(serial), state.value(QStringLiteral("serial")).toString());
    EXPECT_EQ(hid_get_device_info(device)->product_id, family.appPid);
    unsigned char feature[65] = {0};
    // Feature reports are not supported, and the call must say so with -1 instead of returning an
    // empty report.
    EXPECT_EQ(hid_get_feature_report(device, feature, sizeof feature), -1);
    hid_close(device);
    EXPECT_EQ(hid_open_path("/dev/vhidraw-none"), nullptr);
}

// A node this user may not open, or one another program holds: listed, but
// every open is refused as the hidraw backend refuses it, until access is
// granted at run time.
TEST_F(ShimTest, RefusedOpenSetsErrnoAndTheLibrarysTextUntilAccessIsGranted)
{
    const struct
    {
        const char* error;
        int errorNumber;
    } cases[] = {{"EACCES", EACCES}, {"EBUSY", EBUSY}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        QJsonObject refused = detector("d1", "application");
        refused.insert(QStringLiteral("openError"), QString::fromLatin1(c.error));
        startWith({refused});
        hid_device_info* listed = hid_enumerate(family.vendorId, family.appPid);
        ASSERT_NE(listed, nullptr) << "a refused node is still listed";
        hid_free_enumeration(listed);

        // The system's own text for the error number is used, so the expectation follows the C
        // library and its language.
        const std::wstring expected =
            L"Failed to open a device with path '/dev/vhidraw-d1': " +
            QString::fromLocal8Bit(std::strerror(c.errorNumber)).toStdWString();
        // errno is cleared before each open so that a value left by an earlier call cannot satisfy
        // the check.
        errno = 0;
        EXPECT_EQ(hid_open_path("/dev/vhidraw-d1"), nullptr);
        EXPECT_EQ(errno, c.errorNumber);
        EXPECT_EQ(std::wstring(hid_error(nullptr)), expected);
        errno = 0;
        EXPECT_EQ(hid_open(family.vendorId, family.appPid, nullptr), nullptr);
        EXPECT_EQ(errno, c.errorNumber);
        // Neither refused open may leave a handle counted at the detector.
        EXPECT_EQ(fixture.state(QStringLiteral("d1")).value(QStringLiteral("handles")).toInt(), 0);

        // A null value lifts the refusal on the running detector, so the same path opens at once
        // without a restart or replug.
        ASSERT_TRUE(fixture.configure(
            QStringLiteral("d1"), QJsonObject{{QStringLiteral("openError"), QJsonValue::Null}}));
        hid_device* device = hid_open_path("/dev/vhidraw-d1");
        ASSERT_NE(device, nullptr);
        hid_close(device);
        fixture.stop();
    }
}
