// Login through the hidapi shim against the virtual-detector program, which
// checks the response with the family's credentials on its own.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonObject>

#include "fwup/hid/hid_detector_locator.h"
#include "fwup/zimlet_connection/zimlet_connection.h"
#include "keys/zenthra_family.h"
#include "qorv/zimlet/commands.h"
#include "qorv/zimlet/control_centre.h"
#include "support/message_capture.h"
#include "tools/virtual-detector/testing/virtual_detector_fixture.h"
#include "zimlet_test_support.h"

using namespace qorv::zimlet;
using vdet::TraceEntry;
using vdet::VirtualDetectorFixture;

// The connection runs in the test process while the detector answers from its own program, so
// progress is read from the detector's trace. Tests poll until the trace shows what they wait for,
// then look at the trace and the captured messages.
class VirtualLoginTest : public ::testing::Test
{
protected:
    // A failed assertion in SetUp keeps the test body from running, so no test goes on without the
    // shim in place.
    void SetUp() override { ASSERT_TRUE(VirtualDetectorFixture::shimActiveInProcess()); }

    // Starts one detector and opens a connection to the only one found.
    std::shared_ptr<fwup::ZimletConnection> connect(QJsonObject knobs, int productIndex)
    {
        // `knobs` is a copy, and the fixed values are added to whatever the test has set. The id
        // "d1" is the one hostCommands() asks for.
        knobs.insert("id", "d1");
        knobs.insert("serial", "00112233445566778899aabbccddeeff");
        // The mode has to match the product id chosen below: index 0 is the application, index 1
        // the bootloader. Otherwise the locator would not find the detector.
        knobs.insert("mode", productIndex == 0 ? "application" : "bootloader");
        EXPECT_TRUE(vd.start(QJsonObject{{"detectors", QJsonArray{knobs}}}))
            << vd.errorText().toStdString();
        fwup::HidDetectorLocator locator(zenthra_family::vendor_id(),
                                         zenthra_family::discovery_product_ids()[productIndex]);
        QStringList const found = locator.getConnectedDetectors();
        EXPECT_EQ(1, found.size());
        // EXPECT_EQ does not stop the function, and first() must not be called on an empty list.
        // Callers check the returned pointer with ASSERT_TRUE.
        if (found.size() != 1)
            return nullptr;
        return fwup::ZimletConnection::establishControlFrameConnection(found.first(), centre);
    }

    // Polls until the detector has sent an answer of the given command; the
    // limit only ends a test that fails.
    bool pollUntilAnswer(fwup::ZimletConnection& connection, QString const& command)
    {
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < 30000) {
            connection.poll();
            // The trace is searched from its start, so an answer sent earlier counts as well. A
            // true result means the detector has sent it, not that the connection has read it.
            for (TraceEntry const& e : vd.trace())
                if (e.toHost() && e.command == command)
                    return true;
        }
        return false;
    }

    // Gives the requests of detector d1 in the order of the trace, as texts such as
    // "UserLoginCommand SET".
    QStringList hostCommands() const
    {
        QStringList result;
        for (TraceEntry const& e : vd.hostCommands("d1"))
            result << e.command + " " + e.verb;
        return result;
    }

    VirtualDetectorFixture vd;
    ControlCentre centre;
    uutest::MessageCapture messages;
};

TEST_F(VirtualLoginTest, LogsInWithBothDiscoveryProductIds)
{
    for (int productIndex : {0, 1}) {
        SCOPED_TRACE(productIndex);
        messages.clear();
        auto connection = connect({}, productIndex);
        ASSERT_TRUE(connection);
        ASSERT_TRUE(pollUntilAnswer(*connection, "UserLoginCommand"));
        // The answer is on its way at this point but may still be unread, so a few more polls let
        // the connection finish the login.
        for (int i = 0; i < 20 && !messages.texts().contains("Log in complete"); ++i)
            connection->poll();
        EXPECT_EQ(1, messages.countExact("Log in complete"));
        EXPECT_EQ((QStringList{"UserLoginStatusCommand GET", "UserLoginSessionCommand GET",
                               "UserLoginCommand SET"}),
                  hostCommands());
        // The connection is released before its detector stops. The next round starts a new one
        // with the other product id.
        connection.reset();
        vd.stop();
    }
}

TEST_F(VirtualLoginTest, StatusRequestGoesFirstEvenWhenTheComponentQueuedFirst)
{
    centre.send(std::make_unique<control::ProductTypeCommand>(control::Mode::GET), 1);
    auto connection = connect({}, 0);
    ASSERT_TRUE(connection);
    // Waiting for the answer to the queued command ensures that both it and the login's first
    // request are in the trace.
    ASSERT_TRUE(pollUntilAnswer(*connection, "ProductTypeCommand"));
    QStringList const sent = hostCommands();
    ASSERT_FALSE(sent.isEmpty());
    EXPECT_EQ("UserLoginStatusCommand GET", sent.first());
    EXPECT_TRUE(sent.contains("ProductTypeCommand GET"));
}

TEST_F(VirtualLoginTest, HashAlgorithmTwoGivesOneStatusRequestPerCredential)
{
    auto connection = connect({{"login", QJsonObject{{"hashAlgorithm", 2}}}}, 1);
    ASSERT_TRUE(connection);
    ASSERT_TRUE(pollUntilAnswer(*connection, "UserLoginStatusCommand"));
    // Polls on after the status answer, so that a session request sent by mistake would show up in
    // the exact comparison below.
    for (int i = 0; i < 50; ++i)
        connection->poll();
    EXPECT_EQ(QStringList{"UserLoginStatusCommand GET"}, hostCommands());
    EXPECT_EQ(1, messages.countExact("All login credentials tried. Login failed."));
}

TEST_F(VirtualLoginTest, ErrLoginAnswerMovesToTheNextCredential)
{
    // The detector goes through status and session as usual and turns down the response, so the
    // failure appears at the last request.
    auto connection = connect({{"login", QJsonObject{{"reject", true}}}}, 0);
    ASSERT_TRUE(connection);
    ASSERT_TRUE(pollUntilAnswer(*connection, "UserLoginCommand"));
    for (int i = 0;
         i < 20 && !messages.texts().contains("All login credentials tried. Login failed."); ++i)
        connection->poll();
    EXPECT_EQ(1, messages.countExact("Received non-INF login response"));
    EXPECT_EQ(1, messages.countExact("Failed to log in. Trying next credential."));
    EXPECT_EQ(1, messages.countExact("All login credentials tried. Login failed."));
    EXPECT_EQ(0, messages.countExact("Log in complete"));
}

// Two detectors of the same model: a connection talks to the one its location
// names, also after that one vanished and came back.
TEST_F(VirtualLoginTest, ConnectionStaysWithTheUnitItsLocationNames)
{
    // Started directly because connect() sets up one detector and expects to find exactly one.
    ASSERT_TRUE(vd.start(QJsonObject{
        {"detectors",
         QJsonArray{QJsonObject{{"id", "d1"}, {"serial", "11111111111111111111111111111111"}},
                    QJsonObject{{"id", "d2"}, {"serial", "22222222222222222222222222222222"}}}}}))
        << vd.errorText().toStdString();
    fwup::HidDetectorLocator locator(zenthra_family::vendor_id(),
                                     zenthra_family::discovery_product_ids()[0]);
    QStringList const found = locator.getConnectedDetectors();
    ASSERT_EQ(2, found.size());
    // Confirms that the second entry is d2 before the test relies on it. Picking the second one
    // matters: a connection that took the first matching device would end up at d1.
    ASSERT_TRUE(found[1].endsWith("::/dev/vhidraw-d2"));
    auto connection = fwup::ZimletConnection::establishControlFrameConnection(found[1], centre);
    ASSERT_TRUE(connection);
    ASSERT_TRUE(pollUntilAnswer(*connection, "UserLoginCommand"));

    // Gone and back (as after a restart): the reopen asks for this unit again.
    ASSERT_TRUE(vd.unplug("d2"));
    ASSERT_TRUE(vd.replug("d2"));
    // Counts how often d2 was opened. The first open belongs to establishing the connection, the
    // second to the reopen, hence the wait for two.
    auto opens = [this] {
        int n = 0;
        for (TraceEntry const& e : vd.trace())
            if (e.isEvent() && e.detector == "d2" && e.command == "open")
                ++n;
        return n;
    };
    QElapsedTimer timer;
    timer.start();
    while (opens() < 2 && timer.elapsed() < 30000)
        connection->poll();
    ASSERT_EQ(2, opens());
    // This command was not sent before, so its answer can come only after the reopen and proves
    // that the new link works.
    centre.send(std::make_unique<control::ProductTypeCommand>(control::Mode::GET), 1);
    ASSERT_TRUE(pollUntilAnswer(*connection, "ProductTypeCommand"));

    EXPECT_TRUE(vd.hostCommands("d1").isEmpty()) << "the other unit was never talked to";
    // The check goes further than commands: d1 must not even have been opened while the connection
    // looked for its unit.
    for (TraceEntry const& e : vd.trace())
        EXPECT_FALSE(e.isEvent() && e.detector == "d1" && e.command == "open");
}
