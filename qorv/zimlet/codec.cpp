/*
 * Turns payloads into checksummed frames and a byte stream back into payloads. encode() builds
 * header and payload in one stretch of the output buffer. decode() steps through receiveState_ a
 * header byte at a time, then copies the payload in blocks into the frame buffer, and
 * completeFrame() checks it and passes it to the portal. The codec's members and the frame buffer
 * together hold a partly received frame, so the caller must pass the same frame buffer, untouched,
 * until the frame ends.
 */
#include "qorv/zimlet/codec.h"

#include <algorithm>
#include <cstring>

#include "qorv/zimlet/buffer.h"
#include "qorv/zimlet/frame_portal.h"
#include "qorv/zimlet/notifier.h"

namespace qorv {
namespace zimlet {

namespace {

std::array<uint8_t, 256> build_crc8_table()
{
    std::array<uint8_t, 256> table{};
    for (unsigned i = 0; i < 256; ++i) {
        uint8_t crc = static_cast<uint8_t>(i);
        // Bits are taken lowest first, so the polynomial appears reversed: 0x31 becomes 0x8C. For
        // i = 1 the eight steps give 8C, 46, 23, 9D, C2, 61, BC and 5E, so table[1] is 0x5E.
        for (int bit = 0; bit < 8; ++bit)
            crc = static_cast<uint8_t>((crc & 1) ? (crc >> 1) ^ 0x8C : crc >> 1);
        table[i] = crc;
    }
    return table;
}

} // namespace

std::array<uint8_t, 256> const& Crc8Checksum::lookup_table()
{
    // Built on the first call; the language makes this initialisation happen once even with
    // concurrent callers.
    static std::array<uint8_t, 256> const table = build_crc8_table();
    return table;
}

// Passing the result for one piece as crc for the next gives the checksum of both pieces joined.
uint8_t Crc8Checksum::compute(uint8_t const* data, std::size_t size, uint8_t crc)
{
    auto const& table = lookup_table();
    for (std::size_t i = 0; i < size; ++i)
        crc = table[crc ^ data[i]];
    return crc;
}

void SevenEDemarcatedCodec::encode(Notifier& notifier, uint8_t type, Buffer& payload,
                                   Buffer& output)
{
    std::size_t const n = payload.size();
    // The limit covers header and payload together, so the largest payload is 65529 bytes. A
    // refused payload leaves output and the transmit sequence unchanged.
    if (n + HEADER_SIZE > 0xFFFF) {
        notifier.error(notify::LAYER_CODEC, notify::CODEC_ERROR_NO_ROOM);
        notifier.event(notify::LAYER_CODEC, notify::CODEC_EVENT_NOT_ENCODED, 1);
        return;
    }
    uint8_t* out = output.prepare(notifier, n + HEADER_SIZE);
    if (out == nullptr) {
        notifier.error(notify::LAYER_CODEC, notify::CODEC_ERROR_NO_ROOM);
        notifier.event(notify::LAYER_CODEC, notify::CODEC_EVENT_NOT_ENCODED, 1);
        return;
    }
    out[0] = FLAG;
    out[1] = transmitSequence_;
    out[2] = Crc8Checksum::compute(payload.data(), n);
    out[3] = type;
    // A payload of 300 bytes gives 0x01 and then 0x2C.
    out[4] = static_cast<uint8_t>(n >> 8);
    out[5] = static_cast<uint8_t>(n & 0xFF);
    if (n > 0)
        std::memcpy(out + HEADER_SIZE, payload.data(), n);
    output.commit(notifier, n + HEADER_SIZE);
    // Advances only after a complete frame and wraps from 255 to 0.
    ++transmitSequence_;
}

void SevenEDemarcatedCodec::decode(Notifier& notifier, Buffer& input, Buffer& frame,
                                   FramePortal& portal)
{
    // Pointer and count are taken once, so the portal must not alter input while it handles a
    // frame.
    uint8_t const* const bytes = input.data();
    std::size_t const count = input.size();
    std::size_t i = 0;
    while (i < count) {
        uint8_t const b = bytes[i];
        switch (receiveState_) {
        case HUNTING_FLAG:
            ++i;
            // Bytes left over from a frame dropped for lack of room are passed over here, so a
            // 0x7E among them is not taken for a flag.
            if (skipCount_ != 0) {
                --skipCount_;
            } else if (b == FLAG) {
                frame.clear();
                notifier.event(notify::LAYER_CODEC, notify::CODEC_EVENT_FRAME_START, 1);
                receiveState_ = EXPECTING_SEQUENCE;
            }
            break;
        case EXPECTING_SEQUENCE:
            ++i;
            sequence_ = b;
            // A previous value of 0 disables the check, as before the first frame. The cast makes
            // 0 the successor of 255. A gap is only reported; the frame is still decoded.
            if (previousSequence_ != 0 && b != static_cast<uint8_t>(previousSequence_ + 1))
                notifier.event(notify::LAYER_CODEC, notify::CODEC_EVENT_SEQUENCE_GAP, 1);
            receiveState_ = EXPECTING_CRC;
            break;
        case EXPECTING_CRC:
            ++i;
            crc_ = b;
            receiveState_ = EXPECTING_TYPE;
            break;
        case EXPECTING_TYPE:
            ++i;
            type_ = b;
            receiveState_ = EXPECTING_LENGTH_HIGH;
            break;
        case EXPECTING_LENGTH_HIGH:
            ++i;
            length_ = static_cast<uint16_t>(b << 8);
            receiveState_ = EXPECTING_LENGTH_LOW;
            break;
        case EXPECTING_LENGTH_LOW:
            ++i;
            length_ = static_cast<uint16_t>(length_ | b);
            // An oversized frame leaves previousSequence_ alone: after 4, a dropped 5 and then a 6
            // reports a gap.
            if (length_ > maximumPayloadLength_) {
                notifier.event(notify::LAYER_CODEC, notify::CODEC_EVENT_FRAME_DROPPED, 1);
                receiveState_ = HUNTING_FLAG;
                break;
            }
            previousSequence_ = sequence_;
            // An empty payload must complete here, since the loop would otherwise wait for another
            // input byte.
            if (length_ == 0) {
                completeFrame(notifier, frame, portal);
            } else {
                receiveState_ = COLLECTING_PAYLOAD;
            }
            break;
        case COLLECTING_PAYLOAD: {
            // Guard against a frame buffer that already holds more than the
            // header announced (it is shared only with this codec, but be safe).
            std::size_t const have = std::min<std::size_t>(frame.size(), length_);
            // With length 10 and 4 bytes already held, 6 are wanted; if input has 3 left, n is 3
            // and a later call supplies the rest.
            std::size_t const wanted = length_ - have;
            std::size_t const n = std::min(wanted, count - i);
            uint8_t* dst = frame.prepare(notifier, n);
            if (dst == nullptr) {
                notifier.error(notify::LAYER_CODEC, notify::CODEC_ERROR_NO_ROOM);
                notifier.event(notify::LAYER_CODEC, notify::CODEC_EVENT_FRAME_DROPPED, 1);
                // No byte of this block has been consumed yet, so everything still wanted has to
                // be skipped.
                skipCount_ = static_cast<uint16_t>(wanted);
                receiveState_ = HUNTING_FLAG;
                break;
            }
            std::memcpy(dst, bytes + i, n);
            frame.commit(notifier, n);
            i += n;
            if (n == wanted)
                completeFrame(notifier, frame, portal);
            break;
        }
        default:
            // Unreachable: states 7 and above are left within the same step.
            receiveState_ = HUNTING_FLAG;
            break;
        }
    }
}

void SevenEDemarcatedCodec::completeFrame(Notifier& notifier, Buffer& frame, FramePortal& portal)
{
    receiveState_ = FRAME_COMPLETE;
    std::size_t const size = std::min<std::size_t>(frame.size(), length_);
    uint8_t const crc = Crc8Checksum::compute(frame.data(), size);
    // Reset before the portal is called, so the codec is already hunting for the next flag during
    // the callback.
    receiveState_ = HUNTING_FLAG;
    if (crc != crc_) {
        notifier.error(notify::LAYER_CODEC, notify::CODEC_ERROR_CRC);
        notifier.event(notify::LAYER_CODEC, notify::CODEC_EVENT_FRAME_DROPPED, 1);
        notifier.event(notify::LAYER_CODEC, notify::CODEC_EVENT_CRC_ERROR, 1);
        return;
    }
    notifier.event(notify::LAYER_CODEC, notify::CODEC_EVENT_FRAME_GOOD, 1);
    // The pointer refers to the frame buffer, which the next flag clears for reuse, so the portal
    // must copy what it wants to keep.
    portal.frameReceived(notifier, type_, frame.data(), size);
}

} // namespace zimlet
} // namespace qorv
