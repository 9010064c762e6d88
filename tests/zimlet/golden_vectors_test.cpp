// The host's command declarations and frame codec against the golden vectors
// that the virtual detector's own table is checked against too.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "golden/zimlet_vectors.h"
#include "qorv/zimlet/buffer.h"
#include "qorv/zimlet/codec.h"
#include "qorv/zimlet/commands.h"
#include "qorv/zimlet/control_centre.h"
#include "zimlet_test_support.h"

using namespace qorv::zimlet;
using namespace qorv::zimlet::control;
using golden::FieldValue;
using golden::Outcome;

namespace {

// A member's value in the vectors' terms.
template <class T> FieldValue value_of(const char* name, T value)
{
    return golden::num(name, static_cast<uint32_t>(value));
}
template <std::size_t N> FieldValue value_of(const char* name, std::array<uint8_t, N> const& value)
{
    return {name, 0, golden::Bytes(value.begin(), value.end()), true};
}
template <class L> FieldValue value_of(const char* name, LpdVector<L> const& value)
{
    return {name, 0, golden::Bytes(value.begin(), value.end()), true};
}

// The reverse of value_of: the stored number is cast back to the member's own type, which also
// turns it into an enum or a flag where the member is one.
template <class T> void assign(T& member, FieldValue const& value)
{
    member = static_cast<T>(value.number);
}
template <std::size_t N> void assign(std::array<uint8_t, N>& member, FieldValue const& value)
{
    // Stops before the copy when the sizes differ, since a longer value would write past the end
    // of the fixed array. The ASSERT form needs a function returning void.
    ASSERT_EQ(N, value.bytes.size()) << value.name;
    std::copy(value.bytes.begin(), value.bytes.end(), member.begin());
}
// The member takes its length from the vector, so no size check is needed. The length prefix is
// not part of the stored bytes.
template <class L> void assign(LpdVector<L>& member, FieldValue const& value)
{
    member.assign(value.bytes.begin(), value.bytes.end());
}

// The fields the command carries in the mode, as the vectors write them.
template <class C> std::vector<FieldValue> carried_fields(C const& command, Mode mode)
{
    std::vector<FieldValue> out;
    // Skips fields that the mode does not carry, so one declaration serves the different layouts
    // of a command.
    auto take = [&](auto const& f) {
        if (carried_in(f.modes, mode))
            out.push_back(value_of(f.name, command.*f.member));
    };
    // The comma fold visits the fields from left to right, so the output keeps the order of the
    // declaration. The comparison in check depends on that order.
    std::apply([&](auto const&... f) { (take(f), ...); }, C::fields());
    return out;
}

// Sets the fields the mode carries from the vector, whose names must match
// the declaration's in order.
template <class C> void fill(C& command, Mode mode, std::vector<FieldValue> const& values)
{
    std::size_t next = 0;
    auto set = [&](auto const& f) {
        if (!carried_in(f.modes, mode))
            return;
        // Guards against a vector with too few values. Counting goes on regardless: with two
        // values and three declared fields, next ends at 3 and the final check reports 2 against
        // 3.
        if (next < values.size()) {
            EXPECT_STREQ(values[next].name, f.name);
            assign(command.*f.member, values[next]);
        }
        ++next;
    };
    std::apply([&](auto const&... f) { (set(f), ...); }, C::fields());
    EXPECT_EQ(values.size(), next) << "fields in the vector versus fields declared";
}

template <class C> golden::Bytes serialise(std::unique_ptr<C> const& command)
{
    ControlCentre centre;
    centre.send(command, 1);
    BasicStdVectorBuffer out;
    zimlet_test::RecordingNotifier notifier;
    uint8_t type = 0;
    EXPECT_TRUE(centre.takeFrame(notifier, type, out));
    return zimlet_test::contents(out);
}

// Runs one vector against its command type in both directions: encoding if the vector is a round
// trip, then decoding in every case. The expected log output is checked along with the result.
template <class C> void check(golden::CommandVector const& v)
{
    EXPECT_STREQ(v.command, C::NAME);
    EXPECT_STREQ(v.command, command_name(v.id));
    auto const mode = static_cast<Mode>(v.mode);
    // An error answer carries the fields of the mode it names, so an ERR with error mode INF is
    // filled and compared with the INF fields.
    auto const fieldMode = mode == Mode::ERR ? static_cast<Mode>(v.errorMode) : mode;

    // Other outcomes describe payloads that are only received, so there is nothing to encode for
    // them.
    if (v.outcome == Outcome::ROUND_TRIP) {
        auto command = std::make_unique<C>(mode);
        command->errorCode = v.errorCode;
        command->errorMode = static_cast<Mode>(v.errorMode);
        std::copy(v.errorData.begin(), v.errorData.end(), command->errorData.begin());
        fill(*command, fieldMode, v.fields);
        EXPECT_EQ(golden::text(v.payload), golden::text(serialise(command)));
    }

    ControlCentre centre;
    std::unique_ptr<C> got;
    centre.setHandler<C>([&](std::unique_ptr<C>&& c) { got = std::move(c); });
    // Set up after the encoding step, so what it collects during handleFrame comes from parsing
    // alone.
    zimlet_test::LogRecords log;
    centre.handleFrame(v.payload.data(), v.payload.size());
    // Short GET, SET and INF commands are discarded; short error answers are
    // delivered with zeros in what is missing.
    bool const delivered = v.outcome == Outcome::ROUND_TRIP || v.outcome == Outcome::PARSE_ONLY ||
                           v.outcome == Outcome::HOST_READS ||
                           (v.outcome == Outcome::CUT_SHORT && mode == Mode::ERR);
    ASSERT_EQ(delivered, got != nullptr);
    // Each way of refusing a frame has its own text. The group is the low six bits of the first
    // byte, so 0x87 is reported as 7. A delivered frame must log nothing, even an error answer
    // that was cut short.
    if (v.outcome == Outcome::BAD_GROUP)
        EXPECT_EQ(1, log.count("Invalid control command group received: " +
                               std::to_string(v.payload[0] & 0x3F)));
    else if (!delivered)
        EXPECT_EQ(1, log.count("Received CONTROL frame with no header data"));
    else
        EXPECT_TRUE(log.records.empty());
    if (!got)
        return;
    EXPECT_EQ(mode, got->mode);
    if (mode == Mode::ERR) {
        EXPECT_EQ(v.errorCode, got->errorCode);
        EXPECT_EQ(fieldMode, got->errorMode);
        EXPECT_EQ(golden::text(v.errorData),
                  golden::text(golden::Bytes(got->errorData.begin(), got->errorData.end())));
    }
    // Compares names and values together and in order, so a missing, extra or misplaced field
    // fails just as a wrong value does.
    EXPECT_EQ(golden::texts(v.fields), golden::texts(carried_fields(*got, fieldMode)));
}

// Finds the command type for an id known only at run time. The fold tests the types in turn and
// stops at the first match; the comma turns the void check into true. If no id matches, the result
// is false. The pointer only passes the list of types and is never dereferenced, which is why the
// caller can give null.
template <class... C> bool check_by_id(golden::CommandVector const& v, std::tuple<C...> const*)
{
    return ((C::ID == v.id ? (check<C>(v), true) : false) || ...);
}

} // namespace

TEST(GoldenVectorsTest, HostCommandDeclarationsMatchEveryCommandVector)
{
    for (golden::CommandVector const& v : golden::command_vectors()) {
        // Failures inside check point at shared lines, so the trace is what tells which vector was
        // being run.
        SCOPED_TRACE(std::string(v.command) + " " + v.what);
        EXPECT_TRUE(check_by_id(v, static_cast<Catalogue const*>(nullptr)))
            << "no host command with id " << v.id;
    }
    EXPECT_EQ(nullptr, command_name(4)) << "ids outside the catalogue have no name";
}

TEST(GoldenVectorsTest, HostCodecEncodesAndDecodesTheGoldenFrames)
{
    zimlet_test::RecordingNotifier notifier;
    // One encoder handles the frames in their listed order, so state it keeps from one frame to
    // the next is covered too. Reordering the vectors could change the expected bytes.
    SevenEDemarcatedCodec encoder;
    golden::Bytes stream;
    for (golden::FrameVector const& f : golden::frame_vectors()) {
        BasicStdVectorBuffer payload, out;
        zimlet_test::fill(payload, f.payload);
        encoder.encode(notifier, f.type, payload, out);
        EXPECT_EQ(golden::text(f.frame), golden::text(zimlet_test::contents(out))) << f.what;
        // The stream is built from the golden frames and not from the encoder's output, so a wrong
        // encoder cannot affect the decoding half.
        stream.insert(stream.end(), f.frame.begin(), f.frame.end());
    }

    SevenEDemarcatedCodec decoder;
    zimlet_test::RecordingPortal portal;
    BasicStdVectorBuffer input, frame;
    zimlet_test::fill(input, stream);
    // All frames are decoded from one buffer in a single call, so the decoder has to find the
    // boundaries between them itself.
    decoder.decode(notifier, input, frame, portal);
    auto const& vectors = golden::frame_vectors();
    // A fatal check, because the loop indexes both lists by the same position.
    ASSERT_EQ(vectors.size(), portal.frames.size());
    for (std::size_t i = 0; i < vectors.size(); ++i) {
        EXPECT_EQ(vectors[i].type, portal.frames[i].first) << vectors[i].what;
        EXPECT_EQ(golden::text(vectors[i].payload), golden::text(portal.frames[i].second))
            << vectors[i].what;
    }
    EXPECT_TRUE(notifier.errors.empty());
}
