// CRC-8/MAXIM, the 0x7E-demarcated codec and the byte buffer.
#include <gtest/gtest.h>

#include <string>

#include "qorv/zimlet/buffer.h"
#include "qorv/zimlet/codec.h"
#include "zimlet_test_support.h"

using namespace qorv::zimlet;
using namespace zimlet_test;
namespace n = qorv::zimlet::notify;

// The expected numbers pin the bit order as well as the polynomial. Bits go through lowest first,
// so index 0x80 shifts down to 0x01 in seven steps and the eighth leaves the bare polynomial 0x8C.
TEST(Crc8ChecksumTest, MatchesMaximCheckValueAndTable)
{
    std::string const check = "123456789";
    EXPECT_EQ(0xA1,
              Crc8Checksum::compute(reinterpret_cast<uint8_t const*>(check.data()), check.size()));
    auto const& table = Crc8Checksum::lookup_table();
    EXPECT_EQ(0x00, table[0x00]);
    EXPECT_EQ(0x5E, table[0x01]);
    EXPECT_EQ(0x8C, table[0x80]);
    EXPECT_EQ(0x35, table[0xFF]);
    // A null pointer is acceptable when the size is 0. The result is the start value 0, which is
    // why a frame without payload carries CRC 0.
    EXPECT_EQ(0x00, Crc8Checksum::compute(nullptr, 0));
}

// The codec under test keeps two independent states, the transmit sequence used by encode() and
// the receive state used by decode(). GoogleTest builds a new fixture for each test, so both start
// afresh.
class CodecTest : public ::testing::Test
{
protected:
    // Decodes the pieces one after another, as successive reports would arrive.
    void decode(std::vector<Bytes> const& pieces)
    {
        // Only the input buffer is emptied between pieces. The codec and `frame` carry over, and
        // that is what lets a frame cut at any byte be completed by a later piece.
        for (auto const& piece : pieces) {
            input.clear();
            fill(input, piece);
            codec.decode(notifier, input, frame, portal);
        }
    }
    void decode(Bytes const& bytes) { decode(std::vector<Bytes>{bytes}); }
    // Each successful call uses up one transmit sequence number, so the order of calls within a
    // test decides the second byte of the expected frames. A refused payload gives an empty
    // result.
    Bytes encode(Bytes const& payload, uint8_t type = 0xFF)
    {
        BasicStdVectorBuffer in, out;
        fill(in, payload);
        codec.encode(notifier, type, in, out);
        return contents(out);
    }
    static Bytes concat(std::vector<Bytes> const& parts)
    {
        Bytes all;
        for (auto const& p : parts)
            all.insert(all.end(), p.begin(), p.end());
        return all;
    }

    SevenEDemarcatedCodec codec;
    RecordingNotifier notifier;
    RecordingPortal portal;
    BasicStdVectorBuffer input;
    BasicStdVectorBuffer frame;
};

TEST_F(CodecTest, EncodesHeaderCrcAndPayloadWithRunningSequence)
{
    // Layout: flag 0x7E, sequence, CRC, type, payload length in two bytes with the high byte
    // first, then the payload. The CRC covers the payload alone: 02 00 14 gives 0xB3, whatever the
    // header holds.
    EXPECT_EQ((Bytes{0x7E, 0x00, 0xB3, 0xFF, 0x00, 0x03, 0x02, 0x00, 0x14}),
              encode({0x02, 0x00, 0x14}));
    EXPECT_EQ((Bytes{0x7E, 0x01, 0x01, 0xFF, 0x00, 0x03, 0x42, 0x00, 0x13}),
              encode({0x42, 0x00, 0x13}));
    // With no payload the frame is just its six header bytes. The CRC stays 0 although type and
    // sequence are not.
    EXPECT_EQ((Bytes{0x7E, 0x02, 0x00, 0x05, 0x00, 0x00}), encode({}, 0x05));
    // Numbers 0, 1 and 2 are used above, so these 253 calls take 3 to 255 and the next number must
    // be 0 again.
    for (int i = 3; i < 256; ++i)
        encode({});
    EXPECT_EQ(0, codec.transmitSequence()) << "the sequence wraps after 255";
    // The limit on received payloads does not apply to encoding.
    codec.setMaximumPayloadLength(4);
    EXPECT_EQ(6u + 59u, encode(Bytes(59, 0xAA)).size());
}

TEST_F(CodecTest, RefusesToEncodeAFrameLongerThan65535Bytes)
{
    // The limit counts the whole frame: 65529 payload bytes and 6 header bytes make 65535. One
    // byte more is refused although its length would still fit the 16-bit field.
    EXPECT_EQ(65535u, encode(Bytes(65529, 1)).size());
    uint8_t const sequence = codec.transmitSequence();
    EXPECT_TRUE(encode(Bytes(65530, 1)).empty());
    EXPECT_EQ(1, notifier.errorCount(n::LAYER_CODEC, n::CODEC_ERROR_NO_ROOM));
    EXPECT_EQ(1, notifier.eventCount(n::LAYER_CODEC, n::CODEC_EVENT_NOT_ENCODED));
    // A refused frame must not use up a number, or the receiver would count a gap for a frame that
    // was never sent.
    EXPECT_EQ(sequence, codec.transmitSequence());
}

TEST_F(CodecTest, DecodesWhatItEncodesWhateverThePieces)
{
    Bytes payload(200);
    // Multiplying by 7 gives 200 different byte values, so a lost, doubled or swapped byte shows
    // up in the comparison. Index 18 yields 126, which is 0x7E, so a flag value sits inside the
    // payload too.
    for (std::size_t i = 0; i < payload.size(); ++i)
        payload[i] = static_cast<uint8_t>(i * 7);
    Bytes const wire = encode(payload, 0x33);
    ASSERT_EQ(wire, wire_frame(payload, 0, 0x33));
    // The frame has 206 bytes. Pieces of 1 and 5 cut through the six-byte header, pieces of 64 cut
    // the payload and leave a last piece of 14, and the last size passes everything at once.
    for (std::size_t piece : {std::size_t(1), std::size_t(5), std::size_t(64), wire.size()}) {
        std::vector<Bytes> pieces;
        for (std::size_t at = 0; at < wire.size(); at += piece)
            pieces.emplace_back(wire.begin() + at,
                                wire.begin() + std::min(at + piece, wire.size()));
        portal.frames.clear();
        decode(pieces);
        ASSERT_EQ(1u, portal.frames.size()) << "piece size " << piece;
        EXPECT_EQ(0x33, portal.frames[0].first);
        EXPECT_EQ(payload, portal.frames[0].second);
    }
}

TEST_F(CodecTest, AcceptsTheMaximumPayloadAndResynchronisesAfterALongerOne)
{
    codec.setMaximumPayloadLength(256);
    // 256 equals the limit and must pass, 257 is the first length to be dropped. The filler 0x22
    // contains no flag, so the search after the drop runs on to the start of `next`.
    Bytes const ok(256, 0x11), tooLong(257, 0x22), next{0x01, 0x02};
    decode(concat({wire_frame(ok, 1), wire_frame(tooLong, 2), wire_frame(next, 3)}));
    ASSERT_EQ(2u, portal.frames.size());
    EXPECT_EQ(ok, portal.frames[0].second);
    EXPECT_EQ(next, portal.frames[1].second);
    EXPECT_EQ(1, notifier.eventCount(n::LAYER_CODEC, n::CODEC_EVENT_FRAME_DROPPED));
    EXPECT_EQ(2, notifier.eventCount(n::LAYER_CODEC, n::CODEC_EVENT_FRAME_GOOD));
    // The frame buffer must not have grown for the dropped payload, so its size stays within the
    // limit.
    EXPECT_LE(frame.size(), 256u);
}

TEST_F(CodecTest, DefaultLimitIs4096AndLengthsUpTo65535AreDroppedWithoutGrowth)
{
    decode(wire_frame(Bytes(4096, 0x01), 1));
    ASSERT_EQ(1u, portal.frames.size());
    // Header announcing 65535 bytes, followed by a few payload bytes only.
    decode(Bytes{0x7E, 0x02, 0x00, 0xFF, 0xFF, 0xFF, 0x00, 0x00});
    EXPECT_EQ(1, notifier.eventCount(n::LAYER_CODEC, n::CODEC_EVENT_FRAME_DROPPED));
    // The length is judged as soon as the header is complete. Waiting for the announced 65535
    // bytes would swallow the good frame that follows.
    EXPECT_EQ(SevenEDemarcatedCodec::HUNTING_FLAG, codec.receiveState());
    decode(wire_frame({0x09}, 3));
    ASSERT_EQ(2u, portal.frames.size());
    EXPECT_EQ(Bytes{0x09}, portal.frames[1].second);
}

TEST_F(CodecTest, FlagByteInsideAPayloadIsData)
{
    // There is no escaping: once a header is accepted, the payload is taken by its length, and
    // flags inside it have no meaning.
    Bytes const payload{0x7E, 0x7E, 0x00, 0x7E};
    decode(wire_frame(payload, 1));
    ASSERT_EQ(1u, portal.frames.size());
    EXPECT_EQ(payload, portal.frames[0].second);
}

TEST_F(CodecTest, FlagInsideADroppedFramesPayloadStartsANewFrame)
{
    codec.setMaximumPayloadLength(16);
    Bytes const inner = wire_frame({0xAB}, 7);
    Bytes outerPayload(4, 0x00);
    outerPayload.insert(outerPayload.end(), inner.begin(), inner.end());
    // Four zeros and the 7-byte inner frame make 11 bytes, which would fit the limit of 16 and
    // arrive as one payload. Filling up to 20 forces the drop. The search then resumes right after
    // the outer header and finds the inner flag.
    outerPayload.resize(20, 0x00);
    decode(wire_frame(outerPayload, 6));
    ASSERT_EQ(1u, portal.frames.size());
    EXPECT_EQ(Bytes{0xAB}, portal.frames[0].second);
}

TEST_F(CodecTest, TwoFramesInOneReportArriveInOrderAfterPadding)
{
    Bytes report = concat({wire_frame({0x01}, 1), wire_frame({0x02, 0x03}, 2)});
    // The two frames take 7 and 8 bytes, and the 49 zeros behind them must not produce a third
    // frame.
    report.resize(64, 0x00);
    decode(report);
    ASSERT_EQ(2u, portal.frames.size());
    EXPECT_EQ(Bytes{0x01}, portal.frames[0].second);
    EXPECT_EQ((Bytes{0x02, 0x03}), portal.frames[1].second);
}

TEST_F(CodecTest, CrcMismatchDropsTheFrameAndKeepsDecoding)
{
    Bytes bad = wire_frame({0x05, 0x06}, 1);
    // Index 2 is the CRC byte. Flipping one bit there leaves length and payload intact, so the
    // decoder still knows where the next frame begins.
    bad[2] ^= 0x01;
    decode(concat({bad, wire_frame({0x07}, 2)}));
    ASSERT_EQ(1u, portal.frames.size());
    EXPECT_EQ(Bytes{0x07}, portal.frames[0].second);
    // One bad frame is counted three times: as an error, as a dropped frame and as a CRC event.
    EXPECT_EQ(1, notifier.errorCount(n::LAYER_CODEC, n::CODEC_ERROR_CRC));
    EXPECT_EQ(1, notifier.eventCount(n::LAYER_CODEC, n::CODEC_EVENT_FRAME_DROPPED));
    EXPECT_EQ(1, notifier.eventCount(n::LAYER_CODEC, n::CODEC_EVENT_CRC_ERROR));
}

TEST_F(CodecTest, EmptyPayloadNeedsCrcZeroAndTheNextByteMayBeAFlag)
{
    struct Case
    {
        uint8_t crc;
        std::size_t delivered;
    };
    // 0x00 is the right CRC for no data, so both frames arrive. 0x5E is wrong, so the empty one is
    // dropped and the flag after it must still be recognised.
    for (Case c : {Case{0x00, 2}, Case{0x5E, 1}}) {
        SCOPED_TRACE(c.crc);
        portal.frames.clear();
        // The empty frame completes at its header; the byte right after is a flag.
        decode(concat({Bytes{0x7E, 0x01, c.crc, 0x10, 0x00, 0x00}, wire_frame({0x44}, 2)}));
        ASSERT_EQ(c.delivered, portal.frames.size());
        EXPECT_EQ(Bytes{0x44}, portal.frames.back().second);
        if (c.delivered == 2) {
            EXPECT_EQ(0x10, portal.frames[0].first);
            EXPECT_TRUE(portal.frames[0].second.empty());
        }
    }
}

TEST_F(CodecTest, SequenceGapIsCountedButTheFrameDelivered)
{
    // After 0 (meaning none yet) nothing is checked; 255 -> 0 is no gap.
    decode(concat({wire_frame({1}, 0), wire_frame({2}, 9), wire_frame({3}, 10), wire_frame({4}, 12),
                   wire_frame({5}, 255), wire_frame({6}, 0)}));
    EXPECT_EQ(6u, portal.frames.size());
    // The two gaps are 10 to 12 and 12 to 255. The step from 0 to 9 is not checked.
    EXPECT_EQ(2, notifier.eventCount(n::LAYER_CODEC, n::CODEC_EVENT_SEQUENCE_GAP));
}

TEST_F(CodecTest, GarbageBeforeAFrameIsSkipped)
{
    Bytes bytes;
    // The remainder lies between 0 and 0x7D, so the garbage cannot contain a flag and start a
    // frame by chance.
    for (int i = 0; i < 500; ++i)
        bytes.push_back(static_cast<uint8_t>((i * 37) % 0x7E));
    Bytes const good = wire_frame({0xC0, 0xDE}, 1);
    bytes.insert(bytes.end(), good.begin(), good.end());
    decode(bytes);
    ASSERT_EQ(1u, portal.frames.size());
    EXPECT_EQ((Bytes{0xC0, 0xDE}), portal.frames[0].second);
}

TEST(BasicStdVectorBufferTest, PrepareCommitConsumeAndTheirOverruns)
{
    BasicStdVectorBuffer buffer;
    RecordingNotifier notifier;
    EXPECT_EQ(static_cast<std::size_t>(INT64_MAX), buffer.spaceLeft());
    uint8_t* p = buffer.prepare(notifier, 4);
    ASSERT_NE(nullptr, p);
    p[0] = 1, p[1] = 2, p[2] = 3;
    buffer.commit(notifier, 3);
    EXPECT_EQ((Bytes{1, 2, 3}), contents(buffer));
    // The commit is cut down to the one byte left of the four prepared, so the size becomes 4, and
    // the excess is reported as an error.
    buffer.commit(notifier, 5); // only one prepared byte is left
    EXPECT_EQ(4u, buffer.size());
    EXPECT_EQ(1, notifier.errorCount(n::LAYER_BUFFER, n::BUFFER_ERROR_COMMIT_PAST_PREPARED));
    buffer.consume(notifier, 1);
    // Consuming takes bytes from the front. The last 0 is the fourth prepared byte, which was
    // committed without being written here.
    EXPECT_EQ(Bytes({2, 3, 0}), contents(buffer));
    // Asking for more than the three stored bytes empties the buffer and reports an error.
    buffer.consume(notifier, 10);
    EXPECT_EQ(0u, buffer.size());
    EXPECT_EQ(1, notifier.errorCount(n::LAYER_BUFFER, n::BUFFER_ERROR_CONSUME_PAST_STORED));
}
