// The virtual detector's own field table and frame codec against the golden
// vectors that the host's command declarations are checked against too.
#include "golden/zimlet_vectors.h"
#include "tools/virtual-detector/peer/protocol.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

using golden::FieldValue;
using golden::Outcome;

namespace {

// Checks the detector's command serialiser, command parser and frame codec against fixed vectors,
// comparing bytes and fields as text. A ROUND_TRIP command is first built from the vector's fields
// and serialised; then its payload, like that of the other outcomes except HOST_READS, is parsed
// and compared. The field kind decides whether a field's bytes or its number is compared. Frames
// pass through one encoder, are joined into one stream and must come out of one decoder unchanged
// and in order.
bool carries_bytes(vdet::FieldKind kind)
{
    return kind == vdet::FieldKind::RAW16 || kind == vdet::FieldKind::LPD8 ||
           kind == vdet::FieldKind::LPD16;
}

// The detector's fields under the vector's names (the detector names some of
// them differently; position and value are what must agree).
std::vector<std::string> texts(const std::vector<vdet::Field>& fields,
                               const std::vector<FieldValue>& names)
{
    std::vector<std::string> out;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        // A parsed command may have more fields than the vector; the surplus keeps the detector's
        // own name, so it shows up in the text comparison instead of reading past the end of
        // names.
        const char* name = i < names.size() ? names[i].name : fields[i].name.c_str();
        out.push_back(golden::text(carries_bytes(fields[i].kind)
                                       ? FieldValue{name, 0, fields[i].bytes, true}
                                       : golden::num(name, fields[i].value)));
    }
    return out;
}

// Anything that is not one of the two failures must parse as OK, which here means ROUND_TRIP;
// HOST_READS vectors are skipped before this is called.
vdet::ParseResult expected_result(Outcome outcome)
{
    switch (outcome) {
    case Outcome::CUT_SHORT:
        return vdet::ParseResult::MISSING_BYTES;
    case Outcome::BAD_GROUP:
        return vdet::ParseResult::BAD_GROUP;
    default:
        return vdet::ParseResult::OK;
    }
}

} // namespace

TEST(GoldenVectorsTest, DetectorFieldTableMatchesEveryCommandVector)
{
    for (const golden::CommandVector& v : golden::command_vectors()) {
        SCOPED_TRACE(std::string(v.command) + " " + v.what);
        EXPECT_EQ(v.command, vdet::command_name(v.id));
        if (v.outcome == Outcome::HOST_READS)
            continue;
        const auto mode = static_cast<vdet::Mode>(v.mode);
        // An error carries the fields of the mode named in errorMode, so the layout is looked up
        // by that mode and not by ERR itself.
        const auto fieldMode =
            mode == vdet::Mode::ERR ? static_cast<vdet::Mode>(v.errorMode) : mode;

        if (v.outcome == Outcome::ROUND_TRIP) {
            vdet::Command command;
            command.mode = mode;
            command.id = v.id;
            command.errorCode = v.errorCode;
            command.errorMode = static_cast<vdet::Mode>(v.errorMode);
            // The copy has no bound of its own: errorData of the vector must fit the command's
            // array, of which four bytes are compared below.
            std::copy(v.errorData.begin(), v.errorData.end(), command.errorData);
            // The layout creates the fields with their kinds; the loop then fills in the values.
            // Both asserts have to hold before the two lists are indexed together.
            ASSERT_TRUE(vdet::field_layout(v.id, fieldMode, command.fields));
            ASSERT_EQ(v.fields.size(), command.fields.size());
            for (std::size_t i = 0; i < v.fields.size(); ++i) {
                ASSERT_EQ(v.fields[i].isBytes, carries_bytes(command.fields[i].kind))
                    << v.fields[i].name;
                command.fields[i].value = v.fields[i].number;
                command.fields[i].bytes = v.fields[i].bytes;
            }
            EXPECT_EQ(golden::text(v.payload), golden::text(vdet::serialise_command(command)));
        }

        vdet::Command parsed;
        ASSERT_EQ(expected_result(v.outcome), vdet::parse_command(v.payload, parsed));
        // Only a bad group ends the check here. A payload cut short must still give its mode, its
        // id and the fields the vector lists, although the parser reports missing bytes.
        if (v.outcome == Outcome::BAD_GROUP)
            continue;
        EXPECT_EQ(mode, parsed.mode);
        EXPECT_EQ(v.id, parsed.id);
        if (mode == vdet::Mode::ERR) {
            EXPECT_EQ(v.errorCode, parsed.errorCode);
            EXPECT_EQ(fieldMode, parsed.errorMode);
            EXPECT_EQ(golden::text(v.errorData),
                      golden::text(golden::Bytes(parsed.errorData, parsed.errorData + 4)));
        }
        EXPECT_EQ(golden::texts(v.fields), texts(parsed.fields, v.fields));
    }
}

TEST(GoldenVectorsTest, DetectorCodecEncodesAndDecodesTheGoldenFrames)
{
    // One encoder serves all vectors because it numbers the frames: the sequence expected below is
    // the index in the list, so the order of the vectors matters.
    vdet::FrameEncoder encoder;
    golden::Bytes stream;
    for (const golden::FrameVector& f : golden::frame_vectors()) {
        EXPECT_EQ(golden::text(f.frame), golden::text(encoder.encode(f.type, f.payload))) << f.what;
        stream.insert(stream.end(), f.frame.begin(), f.frame.end());
    }

    std::vector<vdet::FrameDecoder::Frame> frames;
    int problems = 0;
    vdet::FrameDecoder decoder;
    decoder.feed(
        stream.data(), stream.size(),
        [&](const vdet::FrameDecoder::Frame& frame) { frames.push_back(frame); },
        [&](vdet::FrameDecoder::Problem, const vdet::FrameDecoder::Frame&) { ++problems; });
    EXPECT_EQ(0, problems);
    const auto& vectors = golden::frame_vectors();
    // A decoder that lost or invented a frame stops the test here, before frames is indexed by the
    // vectors' positions.
    ASSERT_EQ(vectors.size(), frames.size());
    for (std::size_t i = 0; i < vectors.size(); ++i) {
        EXPECT_EQ(i, frames[i].sequence) << vectors[i].what;
        EXPECT_EQ(vectors[i].type, frames[i].type) << vectors[i].what;
        EXPECT_EQ(golden::text(vectors[i].payload), golden::text(frames[i].payload))
            << vectors[i].what;
    }
}
