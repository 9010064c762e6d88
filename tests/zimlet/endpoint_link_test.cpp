// The HID endpoint (through a fake HID library) and the link pump.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "qorv/zimlet/buffer.h"
#include "qorv/zimlet/codec.h"
#include "qorv/zimlet/endpoint.h"
#include "qorv/zimlet/link.h"
#include "zimlet_test_support.h"

using namespace qorv::zimlet;
using namespace zimlet_test;
namespace n = qorv::zimlet::notify;

// Each test starts with a device that SetUp has already opened, so the fake's open count is 1
// before the test body runs and a reopen shows up as 2.
class EndpointTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        endpoint.setIds(0x1234, 0x5678);
        endpoint.setClearOnFailure(true);
        // The interval is counted in calls, not in time: after a loss, 50 calls pass without an
        // attempt and the 51st tries to open again.
        endpoint.setReopenInterval(50);
        // A fatal failure in SetUp keeps the test body from running against a closed device.
        ASSERT_TRUE(endpoint.open());
    }

    // Declared ahead of the endpoint so that it is destroyed after it. The endpoint closes its
    // device on destruction, and the fake has to be there to receive that close.
    FakeHid hid;
    UsbHidEndpoint<64, 0> endpoint;
    RecordingNotifier notifier;
    BasicStdVectorBuffer tx;
    BasicStdVectorBuffer rx;
};

TEST_F(EndpointTest, OpensNonBlockingByVendorAndProductId)
{
    EXPECT_EQ(1, hid.openCalls);
    EXPECT_EQ(1, hid.nonblockingCalls);
    EXPECT_EQ(0x1234, hid.openedVendorId);
    EXPECT_EQ(0x5678, hid.openedProductId);
}

TEST_F(EndpointTest, SendsOneZeroPaddedReportPerCallBehindReportIdZero)
{
    // 70 bytes need two reports, 64 and then 6. The values run from 1 to 70, so no data byte can
    // be mistaken for zero padding.
    Bytes data(70);
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<uint8_t>(i + 1);
    fill(tx, data);
    endpoint.transmit(notifier, tx);
    ASSERT_EQ(1u, hid.written.size());
    // What the library is handed is 65 bytes long: the report id 0, then 64 bytes of data.
    Bytes first{0x00};
    first.insert(first.end(), data.begin(), data.begin() + 64);
    EXPECT_EQ(first, hid.written[0]);
    EXPECT_EQ(6u, tx.size());

    endpoint.transmit(notifier, tx);
    ASSERT_EQ(2u, hid.written.size());
    Bytes second{0x00};
    second.insert(second.end(), data.begin() + 64, data.end());
    // One id byte and six data bytes leave 58 zeros to reach the fixed report length.
    second.resize(65, 0x00);
    EXPECT_EQ(second, hid.written[1]);
    EXPECT_EQ(0u, tx.size());

    endpoint.transmit(notifier, tx); // nothing to send
    EXPECT_EQ(2u, hid.written.size());
}

TEST_F(EndpointTest, ZeroWriteResultResendsTheSameBytes)
{
    fill(tx, {1, 2, 3});
    // The script holds a single result, so the first write reports 0 and the next one succeeds. A
    // result of 0 is no error, but the bytes must stay in the buffer until a write takes them.
    hid.writeResults = {0};
    endpoint.transmit(notifier, tx);
    EXPECT_EQ(3u, tx.size());
    endpoint.transmit(notifier, tx);
    ASSERT_EQ(2u, hid.written.size());
    EXPECT_EQ(hid.written[0], hid.written[1]);
    EXPECT_EQ(0u, tx.size());
}

TEST_F(EndpointTest, FailedWriteClosesClearsAndReopensOnThe51stCall)
{
    fill(tx, {1, 2, 3});
    hid.writeResults = {-1};
    endpoint.transmit(notifier, tx);
    // The failure is reported once, the device is closed and the buffer emptied, all within the
    // same call.
    EXPECT_EQ(1, notifier.errorCount(n::LAYER_ENDPOINT, n::ENDPOINT_ERROR_IO));
    EXPECT_EQ(1, hid.closeCalls);
    EXPECT_FALSE(endpoint.isOpen());
    EXPECT_EQ(0u, tx.size()) << "a half-sent frame is not resumed";

    // Odd calls transmit and even calls receive, which shows that both count towards the one
    // interval. The buffer is refilled each time because transmitting without a device throws the
    // bytes away.
    for (int call = 1; call <= 50; ++call) {
        if (call % 2) {
            fill(tx, {9});
            endpoint.transmit(notifier, tx);
        } else {
            endpoint.receive(notifier, rx);
        }
        ASSERT_EQ(1, hid.openCalls) << "call " << call;
    }
    EXPECT_EQ(0u, tx.size()) << "bytes are discarded while the device is missing";
    endpoint.receive(notifier, rx);
    EXPECT_EQ(2, hid.openCalls);
    // Non-blocking mode belongs to the opened device and has to be set again after each open,
    // otherwise a later receive could block.
    EXPECT_EQ(2, hid.nonblockingCalls);
    EXPECT_TRUE(endpoint.isOpen());
}

TEST_F(EndpointTest, FailedReopenTriesAgainAfterAnotherInterval)
{
    hid.readResults = {-1};
    endpoint.receive(notifier, rx);
    EXPECT_FALSE(endpoint.isOpen());
    hid.openSucceeds = false;
    // 50 silent calls and then the attempt on the 51st, which fails. The open count of 2 includes
    // this failed attempt.
    for (int call = 0; call < 51; ++call)
        endpoint.receive(notifier, rx);
    EXPECT_EQ(2, hid.openCalls);
    hid.openSucceeds = true;
    // A failed attempt starts the count afresh: another 50 calls stay silent, and the one after
    // them opens the device.
    for (int call = 0; call < 50; ++call)
        endpoint.receive(notifier, rx);
    EXPECT_EQ(2, hid.openCalls);
    endpoint.receive(notifier, rx);
    EXPECT_EQ(3, hid.openCalls);
    EXPECT_TRUE(endpoint.isOpen());
}

TEST_F(EndpointTest, WithoutReopenIntervalTheDeviceStaysLost)
{
    // An interval of 0 turns reopening off, so 200 calls leave the open count at 1.
    endpoint.setReopenInterval(0);
    hid.readResults = {-1};
    endpoint.receive(notifier, rx);
    for (int call = 0; call < 200; ++call)
        endpoint.receive(notifier, rx);
    EXPECT_EQ(1, hid.openCalls);
}

TEST_F(EndpointTest, ReceiveAppendsOneReportAndFailedReadCloses)
{
    // Only two bytes are scripted, yet a whole 64-byte report is appended, since a report has a
    // fixed length.
    hid.inputReports = {Bytes{0x7E, 0x01}};
    endpoint.receive(notifier, rx);
    ASSERT_EQ(64u, rx.size());
    EXPECT_EQ(0x7E, rx.data()[0]);
    endpoint.receive(notifier, rx); // nothing waiting
    EXPECT_EQ(64u, rx.size());
    hid.readResults = {-1};
    endpoint.receive(notifier, rx);
    EXPECT_EQ(1, hid.closeCalls);
    EXPECT_EQ(1, notifier.errorCount(n::LAYER_ENDPOINT, n::ENDPOINT_ERROR_IO));
}

TEST_F(EndpointTest, WaitKeepsTheReportThatEndedItForTheNextReceive)
{
    hid.inputReports = {Bytes{0x7E, 0x02}};
    // Waiting is a read with a timeout, so it takes the report away from the library. The endpoint
    // has to hold on to it, or the bytes that ended the wait would be lost.
    endpoint.wait(notifier, 1);
    EXPECT_EQ(std::vector<int>{1}, hid.readTimeouts);
    EXPECT_TRUE(hid.inputReports.empty());
    endpoint.wait(notifier, 1);
    EXPECT_EQ(1u, hid.readTimeouts.size()) << "a kept report ends the next wait at once";
    endpoint.receive(notifier, rx);
    ASSERT_EQ(64u, rx.size());
    EXPECT_EQ(0x02, rx.data()[1]);

    rx.clear();
    // The kept report was handed out once already. A wait that ends with nothing leaves nothing to
    // deliver, so the old report is not repeated.
    endpoint.wait(notifier, 1); // nothing comes
    endpoint.receive(notifier, rx);
    EXPECT_EQ(0u, rx.size());
}

TEST_F(EndpointTest, DeviceVanishingDuringAWaitIsClosedAndItsReportLost)
{
    hid.readResults = {-1};
    // A read failing inside wait has the same effect as one failing in receive: the device is
    // closed and one I/O error is reported.
    endpoint.wait(notifier, 1);
    EXPECT_FALSE(endpoint.isOpen());
    EXPECT_EQ(1, notifier.errorCount(n::LAYER_ENDPOINT, n::ENDPOINT_ERROR_IO));
    endpoint.wait(notifier, 1);
    EXPECT_EQ(1u, hid.readTimeouts.size()) << "without a device there is nothing to read";
}

TEST(UsbHidEndpointOpenTest, FailedOpenKeepsTheLibrarysReasonAndErrno)
{
    struct Case
    {
        std::wstring libraryText;
        std::wstring expected;
    } const cases[] = {
        {L"Failed to open a device with path '/dev/hidraw3': Permission denied",
         L"Failed to open a device with path '/dev/hidraw3': Permission denied"},
        {L"", L""},
        {L"Success", L""}, // what the library says when it has nothing to say
    };
    for (Case const& c : cases) {
        FakeHid hid;
        hid.openSucceeds = false;
        hid.openFailureErrno = EACCES;
        hid.openFailureText = c.libraryText;
        UsbHidEndpoint<64, 0> endpoint;
        endpoint.setPath("/dev/hidraw3");
        EXPECT_FALSE(endpoint.open());
        EXPECT_EQ("/dev/hidraw3", hid.openedPath);
        EXPECT_EQ(EACCES, endpoint.openErrorNumber());
        EXPECT_EQ(c.expected, endpoint.openErrorText());

        // A successful open wipes the number and text of the earlier failure, so callers never see
        // a stale reason.
        hid.openSucceeds = true;
        EXPECT_TRUE(endpoint.open());
        EXPECT_EQ(0, endpoint.openErrorNumber());
        EXPECT_TRUE(endpoint.openErrorText().empty());
    }
}

// Two units with the same ids: the endpoint opens the node it was given and,
// once that device vanished, asks for the same unit again.
TEST(UsbHidEndpointOpenTest, ReopenAsksForTheSameUnit)
{
    struct Case
    {
        char const* name;
        std::wstring serial;     // what enumeration reports for the node
        std::string reopenPath;  // a reopen by node, or
        std::wstring reopenAsks; // a reopen by ids and serial number
    } const cases[] = {
        {"with a serial number", L"SN-B", "", L"SN-B"},
        {"without one", L"", "/dev/hidraw5", L""},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        FakeHid hid;
        // Both units share their ids, so opening by ids alone could pick the wrong one. The serial
        // number tells them apart, and where there is none the path has to do.
        hid.devices = {{0x1234, 0x5678, "/dev/hidraw4"}, {0x1234, 0x5678, "/dev/hidraw5"}};
        hid.serialNumbers = {{"/dev/hidraw4", L"SN-A"}};
        if (!c.serial.empty())
            hid.serialNumbers["/dev/hidraw5"] = c.serial;
        UsbHidEndpoint<64, 0> endpoint;
        RecordingNotifier notifier;
        BasicStdVectorBuffer rx;
        endpoint.setIds(0x1234, 0x5678);
        endpoint.setReopenInterval(50);
        endpoint.setPath("/dev/hidraw5");
        ASSERT_TRUE(endpoint.open());
        EXPECT_EQ("/dev/hidraw5", hid.openedPath);
        EXPECT_EQ(c.serial, endpoint.serialNumber());

        hid.readResults = {-1};
        // One call loses the device, 50 stay silent and the next one reopens: 52 in all.
        for (int call = 0; call < 52; ++call)
            endpoint.receive(notifier, rx);
        ASSERT_EQ(2, hid.openCalls);
        EXPECT_EQ(c.reopenPath, hid.openedPath);
        EXPECT_EQ(c.reopenAsks, hid.openedSerial);
        // Ids are passed only when reopening by serial number. An open by path has none to check.
        if (!c.reopenAsks.empty()) {
            EXPECT_EQ(0x5678, hid.openedProductId);
        }
    }
}

TEST(UsbHidEndpointLifetimeTest, DestructionClosesTheDevice)
{
    // The fake lives outside the inner scope, so its state can still be inspected after the
    // endpoint is gone.
    FakeHid hid;
    {
        UsbHidEndpoint<64, 0> endpoint;
        endpoint.open();
        EXPECT_TRUE(hid.isOpen());
    }
    EXPECT_FALSE(hid.isOpen());
    EXPECT_EQ(1, hid.closeCalls);
}

// Adds a codec, a portal and a link on top of the open endpoint, sharing its buffers and notifier.
// The link comes last because it is built from the members before it.
class LinkTest : public EndpointTest
{
protected:
    BasicStdVectorBuffer receiveFrame;
    SevenEDemarcatedCodec codec;
    RecordingPortal portal;
    Link link{receiveFrame, tx, rx, codec, endpoint, notifier, portal};
};

TEST_F(LinkTest, A59BytePayloadTakesTwoReports)
{
    // With this filler the frame adds six bytes to the payload: 59 become 65, one more than a
    // report holds. It is the smallest overflow into a second report.
    Bytes const payload(59, 0x5A);
    portal.queue(payload);
    link.poll(5);
    Bytes const wire = wire_frame(payload, 0);
    ASSERT_EQ(65u, wire.size());
    ASSERT_EQ(2u, hid.written.size());
    // The second report carries the one remaining byte behind the report id, and zeros fill the
    // rest.
    Bytes first{0x00}, second{0x00, wire[64]};
    first.insert(first.end(), wire.begin(), wire.begin() + 64);
    second.resize(65, 0x00);
    EXPECT_EQ(first, hid.written[0]);
    EXPECT_EQ(second, hid.written[1]);
}

TEST_F(LinkTest, EveryFrameStartsAReportAndPassesStopWhenIdle)
{
    portal.queue(Bytes(59, 0x01));
    portal.queue(Bytes(3, 0x02));
    // The return value is the number of passes made. Two passes put out one report here, so the
    // first frame is still unfinished when the limit stops the loop.
    EXPECT_EQ(2u, link.poll(2)) << "bounded by maxPasses";
    EXPECT_EQ(1u, hid.written.size());
    link.poll(5);
    ASSERT_EQ(3u, hid.written.size());
    EXPECT_EQ(0x7E, hid.written[0][1]);
    // Index 1 is the first byte after the report id. The first frame's leftover byte goes out
    // padded in a report of its own instead of being joined by the start of the next frame.
    EXPECT_EQ(0x7E, hid.written[2][1]) << "the second frame starts its own report";
    EXPECT_EQ(1u, link.poll(5)) << "an idle link stops after one pass";
}

TEST_F(LinkTest, FramesBackToBackInOneReportAreDecodedInOnePass)
{
    Bytes report = wire_frame({0x0A}, 1);
    Bytes const second = wire_frame({0x0B}, 2);
    report.insert(report.end(), second.begin(), second.end());
    hid.inputReports = {report};
    // One pass decodes both frames, and the second finds nothing to do and ends the loop.
    EXPECT_EQ(2u, link.poll(5));
    ASSERT_EQ(2u, portal.frames.size());
    EXPECT_EQ(Bytes{0x0B}, portal.frames[1].second);
    EXPECT_EQ(0u, rx.size()) << "raw bytes are emptied after each decode";
}
