// Connection establishment and device login, against a fake detector peer
// behind the fake HID library.
#include <gtest/gtest.h>

#include <QString>
#include <cerrno>
#include <cstring>

#include "fwup/hid/open_failure_log.h"
#include "fwup/zimlet_connection/zimlet_connection.h"
#include "keys/zenthra_family.h"
#include "qorv/zimlet/commands.h"
#include "qorv/zimlet/control_centre.h"
#include "support/message_capture.h"
#include "zimlet_test_support.h"

using namespace qorv::zimlet;
using namespace qorv::zimlet::control;
using namespace zimlet_test;

namespace {

// Builds a location with ids as four lower-case hex digits, padded with zeros: an id of 0x12
// becomes "0x0012". The default path is the one connect() gives the fake device.
QString location(uint16_t vendorId, uint16_t productId, QString const& path = "1-2:1.0")
{
    return QStringLiteral("HID::0x%1::0x%2::%3")
        .arg(vendorId, 4, 16, QLatin1Char('0'))
        .arg(productId, 4, 16, QLatin1Char('0'))
        .arg(path);
}

// Gives expectations the same pair type that the peer records. Being a function call, it also
// keeps its comma inside parentheses, so it can stand directly in the GoogleTest macros.
std::pair<uint16_t, Mode> request(uint16_t id, Mode mode)
{
    return {id, mode};
}

} // namespace

// The connection and the test share `centre`: commands a test sends there go out through the
// connection, and answers come back to handlers set on it. On the other side, `peer` plays the
// detector and records what it receives, while `hid` records how the device was opened.
class ConnectionTest : public ::testing::Test
{
protected:
    std::shared_ptr<fwup::ZimletConnection> connect(uint16_t productId)
    {
        // The peer's credential and the device list must be in place before the connection is
        // made, since establishing it already tries to open the device. The credential belongs to
        // the given product id, so a login with another one would not be accepted.
        peer.credential = zenthra_family::login_credential(productId);
        hid.devices = {{zenthra_family::vendor_id(), productId, "1-2:1.0"}};
        return fwup::ZimletConnection::establishControlFrameConnection(
            location(zenthra_family::vendor_id(), productId), centre);
    }
    // Drives the connection by a fixed number of polls and does not wait for a result. Tests that
    // need a reopen or a long exchange pass a larger number.
    void pump(fwup::ZimletConnection& connection, int polls = 20)
    {
        for (int i = 0; i < polls; ++i)
            connection.poll();
    }

    // `hid` has to stay ahead of `peer`, which is constructed with it. Members are destroyed in
    // reverse order, so the peer goes before the library it refers to.
    FakeHid hid;
    FakePeer peer{hid};
    ControlCentre centre;
    uutest::MessageCapture messages;
};

TEST_F(ConnectionTest, MalformedLocationsGiveNoConnectionAndNoMessage)
{
    uint16_t const vid = zenthra_family::vendor_id();
    uint16_t const pid = zenthra_family::discovery_product_ids()[0];
    QString const good = location(vid, pid);
    // The bad locations are one without a path, one with a lower-case prefix, one with an extra
    // field and an empty one. They differ from a foreign id, which is refused with a message.
    for (QString const& bad : {QStringLiteral("HID::0x%1::0x%2")
                                   .arg(vid, 4, 16, QLatin1Char('0'))
                                   .arg(pid, 4, 16, QLatin1Char('0')),
                               QString(good).replace(0, 3, "hid"), good + "::extra", QString()}) {
        EXPECT_FALSE(fwup::ZimletConnection::establishControlFrameConnection(bad, centre))
            << bad.toStdString();
    }
    EXPECT_TRUE(messages.texts().isEmpty());
    EXPECT_EQ(0, hid.openCalls);
}

TEST_F(ConnectionTest, ForeignVendorOrProductIdIsRefusedWithItsDecimalValue)
{
    uint16_t const vid = zenthra_family::vendor_id();
    // Flipping one bit in each byte guarantees an id different from the family's, whatever value
    // that has.
    uint16_t const otherVendor = static_cast<uint16_t>(vid ^ 0x0101);
    EXPECT_FALSE(fwup::ZimletConnection::establishControlFrameConnection(
        location(otherVendor, zenthra_family::discovery_product_ids()[0]), centre));
    EXPECT_TRUE(messages.texts().contains(QStringLiteral("Unexpected VID: %1").arg(otherVendor)));

    uint16_t unknownProduct = 0x0001;
    // Looks for the first product id without a credential, so the test does not depend on which
    // ids the family contains.
    while (zenthra_family::has_login_credential(unknownProduct))
        ++unknownProduct;
    EXPECT_FALSE(fwup::ZimletConnection::establishControlFrameConnection(
        location(vid, unknownProduct), centre));
    EXPECT_TRUE(
        messages.texts().contains(QStringLiteral("Unexpected PID: %1").arg(unknownProduct)));
    // Both ids are judged before any device is touched.
    EXPECT_EQ(0, hid.openCalls);
}

TEST_F(ConnectionTest, IdThatIsNoSixteenBitNumberIsLoggedAsRead)
{
    QString const vid = QString::number(zenthra_family::vendor_id(), 16);
    QString const pid = QString::number(zenthra_family::discovery_product_ids()[0], 16);
    QString const foreign = QString::number(zenthra_family::vendor_id() ^ 0x0101, 16);
    struct Case
    {
        QString location;
        QString message; // the one line logged
    };
    // An id that is no hex number is logged as 0, and so is 0x100000000, which exceeds 32 bits.
    // One that merely exceeds 16 bits is logged in full: 0x10000 gives 65536. Cutting the second
    // case down to 16 bits would leave exactly the family's vendor id and let the location pass.
    Case const cases[] = {
        {"HID::0xzz::0x" + pid + "::p", "Unexpected VID: 0"},
        {"HID::0x1" + vid.rightJustified(4, '0') + "::0x" + pid + "::p",
         QStringLiteral("Unexpected VID: %1").arg(0x10000 + zenthra_family::vendor_id())},
        {"HID::0x" + vid + "::0x10000::p", "Unexpected PID: 65536"},
        {"HID::0x" + vid + "::0x100000000::p", "Unexpected PID: 0"},
        // The vendor id is judged first.
        {"HID::0xzz::0xqq::p", "Unexpected VID: 0"},
        {"HID::0x" + foreign + "::0xqq::p",
         QStringLiteral("Unexpected VID: %1").arg(zenthra_family::vendor_id() ^ 0x0101)},
    };
    for (auto const& c : cases) {
        messages.clear();
        EXPECT_FALSE(fwup::ZimletConnection::establishControlFrameConnection(c.location, centre))
            << c.location.toStdString();
        // Comparing the whole list shows that a refused vendor id ends the check, with no second
        // line about the product id.
        EXPECT_EQ(QStringList{c.message}, messages.texts()) << c.location.toStdString();
    }
    EXPECT_EQ(0, hid.openCalls);

    // Ids written otherwise than the locator writes them are still accepted.
    hid.devices = {{zenthra_family::vendor_id(), zenthra_family::discovery_product_ids()[0], "p"}};
    // Here the vendor id has upper-case digits and no 0x, and the product id has an extra leading
    // zero. The ids are compared as numbers, not as text.
    EXPECT_TRUE(fwup::ZimletConnection::establishControlFrameConnection(
        "HID::" + vid.toUpper() + "::0x0" + pid + "::p", centre));
    EXPECT_EQ("p", hid.openedPath);
}

TEST_F(ConnectionTest, LogsInWithEachDiscoveryProductIdsCredential)
{
    for (uint16_t pid : zenthra_family::discovery_product_ids()) {
        SCOPED_TRACE(pid);
        // The peer and the message capture live as long as the test, so their records are cleared
        // to let the exact counts below hold for every product id.
        peer.received.clear();
        peer.responsesAccepted = 0;
        messages.clear();
        auto connection = connect(pid);
        ASSERT_TRUE(connection);
        EXPECT_EQ("1-2:1.0", hid.openedPath) << "opened at the location's device path";
        EXPECT_EQ(pid, hid.openedProductId);
        EXPECT_EQ(zenthra_family::vendor_id(), hid.openedVendorId);
        pump(*connection);
        EXPECT_EQ(1, peer.responsesAccepted);
        // Login takes three requests in a fixed order: 82 asks for the status, 81 for a session
        // with its challenge, and 80 sends the response. The messages below mark the answers in
        // between.
        EXPECT_EQ((std::vector<std::pair<uint16_t, Mode>>{
                      request(82, Mode::GET), request(81, Mode::GET), request(80, Mode::SET)}),
                  peer.received);
        EXPECT_TRUE(messages.texts().contains("Got Status, Awaiting Session..."));
        EXPECT_TRUE(messages.texts().contains("Got Session, Awaiting Result..."));
        EXPECT_TRUE(messages.texts().contains("Got Login for user: 1"));
        EXPECT_EQ(1, messages.countExact("Log in complete"));
        // The test holds the only owner, so this destroys the connection. The next round then
        // opens the device anew.
        connection.reset();
        EXPECT_FALSE(hid.isOpen()) << "releasing the connection closes the device";
    }
}

TEST_F(ConnectionTest, OtherAcceptedProductIdsUseTheirOwnCredential)
{
    // These ids are accepted in a location although they are not among the discovery ids, and each
    // needs its own credential.
    for (uint16_t pid : zenthra_family::other_product_ids()) {
        SCOPED_TRACE(pid);
        peer.responsesAccepted = 0;
        auto connection = connect(pid);
        ASSERT_TRUE(connection);
        pump(*connection);
        EXPECT_EQ(1, peer.responsesAccepted);
    }
}

TEST_F(ConnectionTest, EmptyChallengeIsAnsweredWithTheHashOfTheCredentialAlone)
{
    // A challenge of no bytes is still a valid one. The login must go on and send a response
    // instead of treating it as a failure.
    peer.challenge.clear();
    auto connection = connect(zenthra_family::discovery_product_ids()[0]);
    ASSERT_TRUE(connection);
    pump(*connection);
    EXPECT_EQ(1, peer.responsesAccepted);
    EXPECT_EQ(1, messages.countExact("Log in complete"));
}

TEST_F(ConnectionTest, UnsolicitedSessionAnswersDoNotQueueLogins)
{
    using SessionCommand = UserLoginSessionCommand<LpdVector<uint8_t>>;
    auto connection = connect(zenthra_family::discovery_product_ids()[0]);
    ASSERT_TRUE(connection);
    pump(*connection);
    ASSERT_EQ(1, messages.countExact("Log in complete"));
    // Taken after the login has finished, so whatever the peer receives beyond this count was
    // caused by the flood.
    std::size_t const sent = peer.received.size();
    for (int i = 0; i < 100; ++i) {
        // INF marks an answer. These 100 look like the reply to a session request, but none is
        // outstanding any more.
        auto flood = std::make_unique<SessionCommand>(Mode::INF);
        flood->hashAlgorithm = 1;
        flood->challenge = {1, 2, 3};
        peer.centre().send(flood, 1);
    }
    peer.flush();
    // Twice as many polls as messages, leaving room for all of them and for any reply that would
    // wrongly follow.
    pump(*connection, 200);
    EXPECT_EQ(sent, peer.received.size());
    EXPECT_EQ(100, messages.countExact("Received unexpected user login session"));
}

TEST_F(ConnectionTest, FirstFrameIsTheStatusRequestEvenWhenTheComponentQueuedFirst)
{
    // Both commands are queued before a connection exists. They have to wait in the centre until
    // the status request has gone out.
    centre.send(std::make_unique<ProductTypeCommand>(Mode::GET), 1);
    centre.send(std::make_unique<SerialNumberCommand>(Mode::GET), 1);
    auto connection = connect(zenthra_family::discovery_product_ids()[0]);
    ASSERT_TRUE(connection);
    pump(*connection);
    // Five is the three login requests and the two queued commands. The assertion also protects
    // the index access that follows.
    ASSERT_GE(peer.received.size(), 5u);
    EXPECT_EQ(request(82, Mode::GET), peer.received[0]);
    EXPECT_EQ(1, peer.responsesAccepted);
    // The queued command with id 20 must go out exactly once, neither lost nor repeated by the
    // login.
    EXPECT_EQ(1, std::count(peer.received.begin(), peer.received.end(), request(20, Mode::GET)));
}

TEST_F(ConnectionTest, UnsupportedHashAlgorithmTriesEachCredentialOnceThenGivesUp)
{
    peer.statusHashAlgorithm = 2;
    auto connection = connect(zenthra_family::discovery_product_ids()[1]);
    ASSERT_TRUE(connection);
    pump(*connection, 50);
    // The status answer already rules the credential out, so neither a session request nor a
    // response follows. The 50 polls give a wrong extra request time to appear.
    EXPECT_EQ((std::vector<std::pair<uint16_t, Mode>>{request(82, Mode::GET)}), peer.received)
        << "one status request per credential, nothing more";
    EXPECT_EQ(1, messages.countExact("Device does not use SHA2 256 for hash alg"));
    // The message about the next credential comes even though there is just one. The attempt to
    // move on is what finds the list exhausted.
    EXPECT_EQ(1, messages.countExact("Failed to log in. Trying next credential."));
    EXPECT_EQ(1, messages.countExact("All login credentials tried. Login failed."));
    EXPECT_EQ(0, messages.countExact("Log in complete"));
}

TEST_F(ConnectionTest, ErrLoginAnswerMovesToTheNextCredential)
{
    // This time the failure comes at the last step: the response is sent and the peer answers it
    // with ERR. It ends in the same two messages as an unsupported hash algorithm.
    peer.loginAnswerMode = Mode::ERR;
    auto connection = connect(zenthra_family::discovery_product_ids()[0]);
    ASSERT_TRUE(connection);
    pump(*connection, 50);
    EXPECT_EQ(1, messages.countExact("Received non-INF login response"));
    EXPECT_EQ(1, messages.countExact("Failed to log in. Trying next credential."));
    EXPECT_EQ(1, messages.countExact("All login credentials tried. Login failed."));
    EXPECT_EQ(0, messages.countExact("Log in complete"));
}

TEST_F(ConnectionTest, ComponentReceivesAnswersAndTheConnectionStaysUsableAfterFailedLogin)
{
    // Makes the login fail, so the exchange below shows that ordinary commands do not depend on
    // it.
    peer.statusHashAlgorithm = 2;
    int productTypes = 0;
    // The handler refers to a local counter but stays in `centre`, which outlives the test body.
    // Nothing may poll once the body has ended.
    centre.setHandler<ProductTypeCommand>([&](std::unique_ptr<ProductTypeCommand>&& c) {
        EXPECT_EQ(uint16_t(35), c->productType);
        ++productTypes;
    });
    peer.centre().setHandler<ProductTypeCommand>([&](std::unique_ptr<ProductTypeCommand>&& c) {
        // The peer replies to the query alone, not to other modes of the same command.
        if (c->mode != Mode::GET)
            return;
        auto answer = std::make_unique<ProductTypeCommand>(Mode::INF);
        answer->productType = uint16_t(35);
        peer.centre().send(answer, 1);
    });
    auto connection = connect(zenthra_family::discovery_product_ids()[0]);
    ASSERT_TRUE(connection);
    pump(*connection);
    centre.send(std::make_unique<ProductTypeCommand>(Mode::GET), 1);
    pump(*connection);
    EXPECT_EQ(1, productTypes);
}

TEST_F(ConnectionTest, DeviceThatCannotBeOpenedIsRetriedLater)
{
    hid.openSucceeds = false;
    auto connection = connect(zenthra_family::discovery_product_ids()[0]);
    ASSERT_TRUE(connection) << "a missing device is not an error";
    EXPECT_EQ(1, hid.openCalls);
    hid.openSucceeds = true;
    pump(*connection, 60);
    EXPECT_TRUE(hid.isOpen());
    // One attempt when the connection is made and one retry during the polls. After the retry
    // succeeds, the remaining polls must not open the device again.
    EXPECT_EQ(2, hid.openCalls);
}

TEST_F(ConnectionTest, DeviceThatCannotBeOpenedSaysWhyOnceUntilItLeavesOrOpens)
{
    uint16_t const vid = zenthra_family::vendor_id();
    uint16_t const pid = zenthra_family::discovery_product_ids()[0];
    QString const where = location(vid, pid, "/dev/hidraw9");
    QString const text = "Failed to open a device with path '/dev/hidraw9': Permission denied";
    // Each attempt makes a new connection, as a repeated search would. What was already logged
    // must therefore be remembered outside the connection. When the result is not kept, the
    // connection is released at once.
    auto const attempt = [&] {
        messages.clear();
        auto connection = fwup::ZimletConnection::establishControlFrameConnection(where, centre);
        EXPECT_TRUE(connection);
        return connection;
    };
    auto const logged = [&] {
        return messages.countExact(QStringLiteral("Cannot open the detector at "
                                                  "\"/dev/hidraw9\" - \"%1\"")
                                       .arg(text));
    };
    // The record of failures is reached through free functions and may hold entries from earlier
    // tests. Listing no device for these ids gives a known start.
    fwup::hid::note_listed(vid, pid, {});
    hid.openSucceeds = false;
    hid.openFailureErrno = EACCES;
    hid.openFailureText = text.toStdWString();

    auto connection = attempt();
    auto failure = connection->openFailure();
    ASSERT_TRUE(failure.has_value());
    EXPECT_EQ(QStringLiteral("/dev/hidraw9"), failure->path);
    EXPECT_EQ(text, failure->reason);
    EXPECT_EQ(EACCES, failure->errorNumber);
    EXPECT_EQ(1, logged());
    pump(*connection, 10);
    EXPECT_TRUE(hid.written.empty()) << "nothing goes to a device that is not open";

    // The next search polls keep quiet about it.
    attempt();
    attempt();
    EXPECT_EQ(0, logged());

    // Unplugged and plugged again: news again.
    fwup::hid::note_listed(vid, pid, {});
    attempt();
    EXPECT_EQ(1, logged());
    // The location is in the list this time, so the failure counts as known and stays quiet. The
    // empty list above made it news again.
    fwup::hid::note_listed(vid, pid, {where});
    attempt();
    EXPECT_EQ(0, logged());

    // Accessible for a while, then refused again: news again.
    hid.openSucceeds = true;
    // A successful open forgets the earlier failure, so the next refusal is logged although the
    // device never left the list.
    EXPECT_FALSE(attempt()->openFailure().has_value());
    hid.openSucceeds = false;
    attempt();
    EXPECT_EQ(1, logged());

    // Without the library's text the system's text for errno names the cause.
    hid.openFailureText.clear();
    // The errno set above is still EACCES; only the library's text is gone.
    failure = attempt()->openFailure();
    ASSERT_TRUE(failure.has_value());
    EXPECT_EQ(QString::fromLocal8Bit(std::strerror(EACCES)), failure->reason);
}

TEST_F(ConnectionTest, ReopenedDeviceReportsNoFailure)
{
    hid.openSucceeds = false;
    auto connection = connect(zenthra_family::discovery_product_ids()[0]);
    ASSERT_TRUE(connection->openFailure().has_value());
    hid.openSucceeds = true;
    // The same connection reopens the device during these polls and must then drop the failure it
    // had stored.
    pump(*connection, 60);
    EXPECT_FALSE(connection->openFailure().has_value());
}
