// The control centre's routing and queues, and the wire form of every command.
#include <gtest/gtest.h>

#include <stdexcept>

#include "qorv/zimlet/buffer.h"
#include "qorv/zimlet/commands.h"
#include "qorv/zimlet/control_centre.h"
#include "zimlet_test_support.h"

using namespace qorv::zimlet;
using namespace qorv::zimlet::control;
using namespace zimlet_test;
using qorv::logging::Level;

using FilePut = FilePutLpdCommand<LpdVector<uint16_t>>;
using Login = UserLoginCommand<LpdVector<uint8_t>>;
using LoginSession = UserLoginSessionCommand<LpdVector<uint8_t>>;

namespace {

// Sends the command through a throwaway centre and takes the payload straight back, so the bytes
// pass through the same queue that live sends use. The result holds no framing: it begins with the
// byte that packs mode and group, then the two-byte id, then the fields. The frame type travels
// separately and has to be 0xFF for a control frame. Both expectations are non-fatal, so after a
// failed take the caller still gets whatever the buffer holds.
template <class C> Bytes serialise(std::unique_ptr<C> const& command)
{
    ControlCentre centre;
    centre.send(command, 1);
    BasicStdVectorBuffer out;
    RecordingNotifier notifier;
    uint8_t type = 0;
    EXPECT_TRUE(centre.takeFrame(notifier, type, out));
    EXPECT_EQ(0xFF, type);
    return contents(out);
}

// Builds the command in its mode, then lets the optional callback fill in fields. Callers have to
// name C, because it cannot be deduced from a lambda; once it is named, the lambda converts to the
// std::function parameter.
template <class C> std::unique_ptr<C> make(Mode mode, std::function<void(C&)> const& set = {})
{
    auto c = std::make_unique<C>(mode);
    // An empty std::function throws when called, so without a callback the command keeps its
    // default field values.
    if (set)
        set(*c);
    return c;
}

// The command a frame parses into, or null when the centre discards it.
template <class C> std::unique_ptr<C> receive(Bytes const& frame)
{
    ControlCentre centre;
    std::unique_ptr<C> got;
    // The handler writes to a local by reference, which works because the centre calls it inside
    // handleFrame, before this function returns. A discarded frame never reaches it, and the
    // pointer stays null.
    centre.setHandler<C>([&](std::unique_ptr<C>&& c) { got = std::move(c); });
    centre.handleFrame(frame.data(), frame.size());
    return got;
}

// A buffer that is permanently empty and full at once. It refuses room in both ways a writer could
// ask: spaceLeft gives 0 and prepare gives null, so a payload of one byte or more cannot be stored
// whichever is consulted.
struct NoRoomBuffer : Buffer
{
    std::size_t size() const override { return 0; }
    uint8_t const* data() const override { return nullptr; }
    void consume(Notifier&, std::size_t) override {}
    void clear() override {}
    std::size_t spaceLeft() const override { return 0; }
    uint8_t* prepare(Notifier&, std::size_t) override { return nullptr; }
    void commit(Notifier&, std::size_t) override {}
};

} // namespace

// Pins the wire layout byte for byte. The first byte holds the mode in its top two bits and the
// group in the low six: with group 2, GET gives 0x02, SET 0x42, INF 0x82 and ERR 0xC2. The id
// follows as two bytes, high byte first, so id 20 is 00 14.
TEST(CommandSerialisationTest, CommandsSerialiseToTheirWireBytes)
{
    struct Case
    {
        char const* name;
        Bytes actual;
        Bytes expected;
    };
    // The commands are serialised while this table is being initialised. An expectation that fails
    // inside serialise is therefore reported before the loop below starts, without the case's
    // name.
    Case const cases[] = {
        {"GET product type", serialise(make<ProductTypeCommand>(Mode::GET)), {0x02, 0x00, 0x14}},
        {"SET reset to bootloader",
         serialise(make<SoftwareResetToBootloaderCommand>(Mode::SET)),
         {0x42, 0x00, 0x13}},
        {"SET reset", serialise(make<SoftwareResetCommand>(Mode::SET)), {0x42, 0x00, 0x05}},
        {"SET file put",
         serialise(make<FilePut>(Mode::SET,
                                 [](FilePut& c) {
                                     // 11000 is 0x2AF8 and goes out as 2A F8. The offset takes
                                     // four bytes, and the data is preceded by a 16-bit length,
                                     // here 00 04, because FilePut uses LpdVector<uint16_t>.
                                     c.fileId = 11000;
                                     c.offset = 0;
                                     c.data = {0xDE, 0xAD, 0xBE, 0xEF};
                                 })),
         {0x42, 0x00, 0x4E, 0x2A, 0xF8, 0x00, 0x00, 0x00, 0x00, 0x00, 0x04, 0xDE, 0xAD, 0xBE,
          0xEF}},
        {"SET file put at offset 0x01020304",
         serialise(make<FilePut>(Mode::SET,
                                 [](FilePut& c) {
                                     c.fileId = 11000;
                                     // Four different bytes make the byte order visible: 01 02 03
                                     // 04 on the wire shows the high byte first, which an offset
                                     // of 0 could not.
                                     c.offset = 0x01020304;
                                     c.data = {0x7E};
                                 })),
         {0x42, 0x00, 0x4E, 0x2A, 0xF8, 0x01, 0x02, 0x03, 0x04, 0x00, 0x01, 0x7E}},
        {"GET store user settings 1.2.3",
         serialise(make<StoreUserSettingsRecordCommand>(
             Mode::GET,
             [](StoreUserSettingsRecordCommand& c) { c.major = 1, c.minor = 2, c.patch = 3; })),
         {0x02, 0x00, 0x69, 0x01, 0x02, 0x03}},
        {"SET store user settings 4.5.6",
         serialise(make<StoreUserSettingsRecordCommand>(
             Mode::SET,
             [](StoreUserSettingsRecordCommand& c) { c.major = 4, c.minor = 5, c.patch = 6; })),
         {0x42, 0x00, 0x69, 0x04, 0x05, 0x06}},
        {"GET software version",
         serialise(make<SoftwareVersionCommand>(Mode::GET)),
         {0x02, 0x00, 0x03}},
        {"GET serial number", serialise(make<SerialNumberCommand>(Mode::GET)), {0x02, 0x00, 0x11}},
        {"GET hardware version",
         serialise(make<HardwareVersionCommand>(Mode::GET)),
         {0x02, 0x00, 0x23}},
        {"GET user verification code",
         serialise(make<UserVerificationCodeCommand>(Mode::GET)),
         {0x02, 0x00, 0x38}},
        {"GET feature unlocks",
         serialise(make<FeatureUnlocksCommand>(Mode::GET)),
         {0x02, 0x00, 0x4B}},
        {"GET login status",
         serialise(make<UserLoginStatusCommand>(Mode::GET)),
         {0x02, 0x00, 0x52}},
        {"GET login session",
         serialise(make<LoginSession>(Mode::GET, [](LoginSession& c) { c.hashAlgorithm = 1; })),
         {0x02, 0x00, 0x51, 0x01}},
        {"SET login",
         serialise(make<Login>(Mode::SET,
                               [](Login& c) {
                                   c.user = 3;
                                   c.hashAlgorithm = 1;
                                   // Login prefixes its data with a single length byte, so these
                                   // two bytes go out as 02 AA BB, after the user 03 and the hash
                                   // algorithm 01.
                                   c.response = {0xAA, 0xBB};
                               })),
         {0x42, 0x00, 0x50, 0x03, 0x01, 0x02, 0xAA, 0xBB}},
        {"SET logout",
         serialise(make<UserLogoutCommand>(Mode::SET, [](UserLogoutCommand& c) { c.user = 5; })),
         {0x42, 0x00, 0x53, 0x05}},
        {"ERR product type carrying INF fields",
         serialise(make<ProductTypeCommand>(Mode::ERR,
                                            [](ProductTypeCommand& c) {
                                                c.errorCode = 7;
                                                // An error answer carries the fields that belong to
                                                // its error mode, not to ERR itself. After the
                                                // header come the code 07, the mode 02 for INF and
                                                // the four data bytes, then the INF fields: 35 as 00
                                                // 23 and two 16-bit values left at zero. The last
                                                // case in the table keeps the default error mode,
                                                // written as 03, and ends after the four data bytes.
                                                c.errorMode = Mode::INF;
                                                c.errorData = {1, 2, 3, 4};
                                                c.productType = uint16_t(35);
                                            })),
         {0xC2, 0x00, 0x14, 0x07, 0x02, 0x01, 0x02, 0x03, 0x04, 0x00, 0x23, 0x00, 0x00, 0x00,
          0x00}},
        {"ERR with default error mode carries no fields",
         serialise(make<SoftwareVersionCommand>(Mode::ERR)),
         {0xC2, 0x00, 0x03, 0x00, 0x03, 0x00, 0x00, 0x00, 0x00}},
    };
    for (auto const& c : cases)
        EXPECT_EQ(c.expected, c.actual) << c.name;
}

// Feeds hand-written INF frames through the centre and reads the fields back. Multi-byte values
// use unequal bytes in several frames, so that a swapped byte order or a shifted field shows up as
// a wrong number.
TEST(CommandParsingTest, InfAnswersParseIntoTheirFields)
{
    // Three 16-bit fields follow the header: 00 24 is 36, 00 01 is 1 and 01 02 is 0x0102. The
    // header's 0x82 splits into mode INF and group 2, and 00 14 is id 20.
    auto product =
        receive<ProductTypeCommand>({0x82, 0x00, 0x14, 0x00, 0x24, 0x00, 0x01, 0x01, 0x02});
    ASSERT_TRUE(product);
    EXPECT_EQ(Mode::INF, product->mode);
    EXPECT_EQ(GENERIC, product->group);
    EXPECT_EQ(20, product->id);
    EXPECT_EQ(uint16_t(36), product->productType);
    EXPECT_EQ(1, product->secondValue);
    EXPECT_EQ(0x0102, product->thirdValue);

    auto version = receive<SoftwareVersionCommand>({0x82, 0x00, 0x03, 2, 5, 9, 0x01, 0x02});
    ASSERT_TRUE(version);
    EXPECT_EQ(2, version->major);
    EXPECT_EQ(5, version->minor);
    EXPECT_EQ(9, version->patch);
    EXPECT_EQ(0x0102, version->build);

    // Sixteen consecutive values, 0xF0 to 0xFF, fill the whole array. Checking just the first and
    // last element is then enough to catch a shifted or shortened copy.
    Bytes serialFrame{0x82, 0x00, 0x11};
    for (int i = 0; i < 16; ++i)
        serialFrame.push_back(static_cast<uint8_t>(0xF0 + i));
    auto serial = receive<SerialNumberCommand>(serialFrame);
    ASSERT_TRUE(serial);
    EXPECT_EQ(0xF0, serial->serialNumber[0]);
    EXPECT_EQ(0xFF, serial->serialNumber[15]);

    auto hardware = receive<HardwareVersionCommand>({0x82, 0x00, 0x23, 0x07});
    ASSERT_TRUE(hardware);
    EXPECT_EQ(7, hardware->hardwareVersion);

    // 00 01 E2 40 is 0x0001E240, which is 123456 in decimal.
    auto uvc = receive<UserVerificationCodeCommand>({0x82, 0x00, 0x38, 0x00, 0x01, 0xE2, 0x40});
    ASSERT_TRUE(uvc);
    EXPECT_EQ(123456u, uvc->userVerificationCode);

    // Two 32-bit words with different contents, so exchanging the unlocks and the mask would be
    // noticed.
    auto features = receive<FeatureUnlocksCommand>(
        {0x82, 0x00, 0x4B, 0x00, 0x00, 0x0C, 0x20, 0x80, 0x00, 0x04, 0x60});
    ASSERT_TRUE(features);
    EXPECT_EQ(0x00000C20u, features->featureUnlocks);
    EXPECT_EQ(0x80000460u, features->featureMask);

    // The INF form has two bytes more than the GET and SET forms serialised above: 07 for the
    // supported flag and 2 for the status.
    auto settings = receive<StoreUserSettingsRecordCommand>({0x82, 0x00, 0x69, 1, 2, 3, 0x07, 2});
    ASSERT_TRUE(settings);
    EXPECT_EQ(3, settings->patch);
    EXPECT_TRUE(settings->isSupported) << "any non-zero byte is true";
    EXPECT_EQ(StoreUserSettingsRecordCommand::WRITTEN, settings->status);

    // The third 03 is the challenge's length, not part of the challenge. The GET form carries the
    // hash algorithm alone, while INF adds the user and the challenge.
    auto session = receive<LoginSession>({0x82, 0x00, 0x51, 0x01, 0x03, 0x03, 0xAA, 0xBB, 0xCC});
    ASSERT_TRUE(session);
    EXPECT_EQ(1, session->hashAlgorithm);
    EXPECT_EQ(3, session->user);
    EXPECT_EQ((Bytes{0xAA, 0xBB, 0xCC}),
              Bytes(session->challenge.begin(), session->challenge.end()));

    // A length of 00 00 is valid and leaves the data empty, so a frame may end right after its
    // length prefix. The offset 00 00 04 00 is 1024.
    auto put = receive<FilePut>({0x82, 0x00, 0x4E, 0x2A, 0xF8, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00});
    ASSERT_TRUE(put);
    EXPECT_EQ(11000, put->fileId);
    EXPECT_EQ(1024u, put->offset);
    EXPECT_TRUE(put->data.empty());

    auto status = receive<UserLoginStatusCommand>({0x82, 0x00, 0x52, 0x02, 0x08, 0x09});
    ASSERT_TRUE(status);
    EXPECT_EQ(2, status->hashAlgorithm);
    EXPECT_EQ(9, status->thirdByte);

    auto logout = receive<UserLogoutCommand>({0x82, 0x00, 0x53, 0x05, 0x06});
    ASSERT_TRUE(logout);
    EXPECT_EQ(5, logout->user);
}

// Truncation is treated differently by mode. An INF that ends early is thrown away, since its
// missing values would look like real ones, whereas an ERR is still delivered so that the error
// code gets through.
TEST(CommandParsingTest, ShortFieldsDiscardInfButDeliverErrWithZeros)
{
    LogRecords log;
    // INF one byte short.
    EXPECT_FALSE(receive<ProductTypeCommand>({0x82, 0x00, 0x14, 0x00, 0x23, 0x00, 0x01, 0x00}));
    // Challenge length announcing more bytes than the frame holds.
    EXPECT_FALSE(receive<LoginSession>({0x82, 0x00, 0x51, 0x01, 0x03, 0x05, 0xAA, 0xBB}));
    // File chunk announcing 65535 bytes.
    EXPECT_FALSE(receive<FilePut>({0x82, 0x00, 0x4E, 0x2A, 0xF8, 0, 0, 0, 0, 0xFF, 0xFF, 1, 2}));
    // Fields that run out give the same log text as a missing header, so the three frames above,
    // whose headers are complete, add up to three records.
    EXPECT_EQ(3, log.count("Received CONTROL frame with no header data"));

    // Cut in the middle of the four error data bytes. The code and the error mode lie before the
    // cut and keep their values, and the product type beyond it reads as zero.
    auto err = receive<ProductTypeCommand>({0xC2, 0x00, 0x14, 0x07, 0x02, 0x01, 0x02});
    ASSERT_TRUE(err);
    EXPECT_EQ(Mode::ERR, err->mode);
    EXPECT_EQ(7, err->errorCode);
    EXPECT_EQ(Mode::INF, err->errorMode);
    EXPECT_EQ(0, err->productType);

    // The complete counterpart: with error mode INF the product fields follow the error data and
    // are parsed as in a plain INF, giving 35, 1 and 2.
    auto errInf = receive<ProductTypeCommand>(
        {0xC2, 0x00, 0x14, 0x07, 0x02, 0x01, 0x02, 0x03, 0x04, 0x00, 0x23, 0x00, 0x01, 0x00, 0x02});
    ASSERT_TRUE(errInf);
    EXPECT_EQ((std::array<uint8_t, 4>{1, 2, 3, 4}), errInf->errorData);
    EXPECT_EQ(35, errInf->productType);
    EXPECT_EQ(2, errInf->thirdValue);

    // The hardware version needs one byte. The two bytes after it are ignored, so a longer answer
    // still parses.
    auto trailing = receive<HardwareVersionCommand>({0x82, 0x00, 0x23, 0x09, 0xEE, 0xEE});
    ASSERT_TRUE(trailing);
    EXPECT_EQ(9, trailing->hardwareVersion);

    auto headerOnly = receive<ProductTypeCommand>({0x02, 0x00, 0x14});
    ASSERT_TRUE(headerOnly) << "a GET without fields needs only the header";
    EXPECT_EQ(Mode::GET, headerOnly->mode);
}

TEST(ControlCentreTest, RejectsHeaderlessFramesAndInvalidGroupsAndIgnoresUnknownIds)
{
    LogRecords log;
    ControlCentre centre;
    int calls = 0;
    centre.setHandler<ProductTypeCommand>([&](std::unique_ptr<ProductTypeCommand>&&) { ++calls; });
    // Zero, one and two bytes all fall short of the three-byte header. Bytes{} also covers a frame
    // of size zero.
    for (Bytes const& frame : {Bytes{}, Bytes{0x02}, Bytes{0x02, 0x00}})
        centre.handleFrame(frame.data(), frame.size());
    EXPECT_EQ(3, log.count("Received CONTROL frame with no header data"));

    // 0x87 is mode INF with group 7. The id is one that has a handler, so the group alone causes
    // the rejection.
    Bytes const badGroup{0x87, 0x00, 0x14, 0x00, 0x23, 0, 0, 0, 0};
    centre.handleFrame(badGroup.data(), badGroup.size());
    ASSERT_EQ(1, log.count("Invalid control command group received: 7"));
    auto const& record = log.records.back();
    EXPECT_EQ(Level::Error, record.level);
    EXPECT_EQ(0, record.module);
    EXPECT_EQ("qorv/zimlet++/control/impl/control_centre_impl", record.file);

    // Three frames that are well formed but have no handler: id 21 in group 2, id 20 in group 0,
    // and id 0xFFFF in group 6. The middle one shares its id with the registered command, so the
    // call count staying at 0 shows that lookup uses the group as well as the id.
    std::size_t const before = log.records.size();
    for (Bytes const& frame :
         {Bytes{0x82, 0x00, 0x15, 0x00}, Bytes{0x80, 0x00, 0x14, 0, 0x23, 0, 0, 0, 0},
          Bytes{0x86, 0xFF, 0xFF}})
        centre.handleFrame(frame.data(), frame.size());
    EXPECT_EQ(before, log.records.size()) << "unknown ids and other groups pass silently";
    EXPECT_EQ(0, calls);
}

TEST(ControlCentreTest, TakesHighestPriorityFirstAndEqualPrioritiesInOrder)
{
    ControlCentre centre;
    // The hardware version serves as a label. It is the first field byte of an INF frame, so it
    // can be read back at index 3, right behind the header.
    auto tagged = [](uint8_t hw) {
        auto c = std::make_unique<HardwareVersionCommand>(Mode::INF);
        c->hardwareVersion = hw;
        return c;
    };
    centre.send(tagged(0), 0);
    centre.send(tagged(1), 1);
    centre.send(tagged(2), 2);
    centre.send(tagged(3), 1);
    // Priorities 7 and -1 lie outside 0 to 2 and are queued as priority 1. Labels 4 and 5
    // therefore come out after 1 and 3, in the order they were sent, and ahead of label 0.
    centre.send(tagged(4), 7);
    centre.send(tagged(5), -1);
    // A null command is ignored and not queued, which is why the count below is six after seven
    // sends.
    centre.send(std::unique_ptr<HardwareVersionCommand>(), 2);
    EXPECT_EQ(6u, centre.queuedFrameCount());

    std::vector<int> order;
    RecordingNotifier notifier;
    BasicStdVectorBuffer out;
    uint8_t type = 0;
    while (centre.takeFrame(notifier, type, out)) {
        ASSERT_EQ(4u, out.size());
        order.push_back(out.data()[3]);
        // Emptied after each frame, so the size check at the top of the loop measures one frame by
        // itself.
        out.clear();
    }
    EXPECT_EQ((std::vector<int>{2, 1, 3, 4, 5, 0}), order);
}

TEST(ControlCentreTest, DiscardEmptiesEveryQueueAndLaterSendsGoOut)
{
    ControlCentre centre;
    // One frame at each of the three priorities, so a discard that missed a queue would leave a
    // count above zero.
    for (int priority : {0, 1, 2})
        centre.send(std::make_unique<SoftwareResetCommand>(Mode::SET), priority);
    centre.discardQueuedFrames();
    EXPECT_EQ(0u, centre.queuedFrameCount());

    RecordingNotifier notifier;
    BasicStdVectorBuffer out;
    uint8_t type = 0;
    EXPECT_FALSE(centre.takeFrame(notifier, type, out));
    // Discarding drops what is waiting but does not shut the centre: a later send is queued and
    // taken as usual.
    centre.send(std::make_unique<HardwareVersionCommand>(Mode::GET), 1);
    EXPECT_TRUE(centre.takeFrame(notifier, type, out));
}

TEST(ControlCentreTest, PayloadWithoutRoomIsDroppedAndLogged)
{
    LogRecords log;
    ControlCentre centre;
    // A GET without fields is only its header, hence the size 3 in the expected log text.
    centre.send(make<ProductTypeCommand>(Mode::GET), 1);
    NoRoomBuffer out;
    RecordingNotifier notifier;
    uint8_t type = 0;
    EXPECT_FALSE(centre.takeFrame(notifier, type, out));
    EXPECT_EQ(1, log.count("Frame of size 3dropped!. Buffer was not large enough to store it"));
    // The frame leaves the queue even though it could not be stored. A retry with a larger buffer
    // would not find it.
    EXPECT_EQ(0u, centre.queuedFrameCount());
}

TEST(ControlCentreTest, OverlongLengthPrefixedDataIsLoggedAndClipped)
{
    LogRecords log;
    // A one-byte length prefix can announce 255 bytes at most, so 300 cannot be represented.
    auto login = make<Login>(Mode::SET, [](Login& c) { c.response.assign(300, 0x5A); });
    Bytes const payload = serialise(login);
    EXPECT_EQ(1, log.count("ASSERTION FAILURE(!builder.hasOverflowed()) "));
    // Header 3, user and hash algorithm 2, length prefix 1, clipped data 255: 261 bytes. The
    // prefix at index 5 matches the clipped length, so a receiver can still parse the frame.
    ASSERT_EQ(3u + 2u + 1u + 255u, payload.size());
    EXPECT_EQ(0xFF, payload[5]);
}

TEST(ControlCentreTest, SecondHandlerReplacesTheFirstWithOneWarning)
{
    LogRecords log;
    ControlCentre centre;
    int first = 0, second = 0;
    centre.setHandler<ProductTypeCommand>([&](std::unique_ptr<ProductTypeCommand>&&) { ++first; });
    centre.setHandler<ProductTypeCommand>([&](std::unique_ptr<ProductTypeCommand>&&) { ++second; });
    // The bare header of a GET is enough to reach a handler, because product type has no fields in
    // that mode.
    Bytes const frame{0x02, 0x00, 0x14};
    centre.handleFrame(frame.data(), frame.size());
    EXPECT_EQ(0, first);
    EXPECT_EQ(1, second);
    ASSERT_EQ(1, log.count("Handler for GENERIC:20 overwritten"));
    EXPECT_EQ(Level::Warning, log.records.back().level);

    // EXPECT_THROW checks only the exception's type. The inner catch looks at the message and then
    // rethrows, without which the macro would see no exception.
    EXPECT_THROW(
        {
            try {
                // The braces make an empty std::function, which is refused at registration instead
                // of failing later when a frame arrives.
                centre.setHandler<ProductTypeCommand>({});
            } catch (std::invalid_argument const& e) {
                EXPECT_STREQ("Handler functor can not be null", e.what());
                throw;
            }
        },
        std::invalid_argument);
}

// Guards re-entrancy. A running handler may register its own successor and queue a frame, so the
// centre must keep the running functor alive until it returns.
TEST(ControlCentreTest, HandlerMayReplaceItselfAndSendWhileRunning)
{
    ControlCentre centre;
    int replaced = 0;
    std::string capturedText = "kept alive while running";
    // The text is captured by copy and so lives inside the functor. If replacing the handler
    // destroyed that functor at once, the comparison after the replacement would read a destroyed
    // string.
    centre.setHandler<ProductTypeCommand>(
        [&, capturedText](std::unique_ptr<ProductTypeCommand>&& c) {
            centre.setHandler<ProductTypeCommand>(
                [&](std::unique_ptr<ProductTypeCommand>&&) { ++replaced; });
            // Touches the captured state after the replacement.
            EXPECT_EQ("kept alive while running", capturedText);
            centre.send(c, 1);
        });
    Bytes const frame{0x02, 0x00, 0x14};
    // The first frame runs the original handler, which installs the replacement and sends one
    // command. The second frame reaches the replacement, which only counts. That gives one
    // replaced call and one queued frame.
    centre.handleFrame(frame.data(), frame.size());
    centre.handleFrame(frame.data(), frame.size());
    EXPECT_EQ(1, replaced);
    EXPECT_EQ(1u, centre.queuedFrameCount());
}
