// Frames on the wire: 0x7E, sequence, CRC-8/MAXIM of the payload, type,
// 16-bit big-endian length, payload. No byte stuffing, no trailer.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace qorv {
namespace zimlet {

class Buffer;
class FramePortal;
class Notifier;

class Codec
{
public:
    // Consumes every byte of input (the caller clears it afterwards); state
    // carries over, so a frame may arrive in any number of pieces.
    virtual void decode(Notifier& notifier, Buffer& input, Buffer& frame, FramePortal& portal) = 0;
    // Appends one complete frame to output.
    virtual void encode(Notifier& notifier, uint8_t type, Buffer& payload, Buffer& output) = 0;

protected:
    ~Codec() = default;
};

// CRC-8/MAXIM: reflected polynomial 0x31, initial 0, no final XOR.
class Crc8Checksum
{
public:
    static std::array<uint8_t, 256> const& lookup_table();
    static uint8_t compute(uint8_t const* data, std::size_t size, uint8_t crc = 0);
};

class SevenEDemarcatedCodec final : public Codec
{
public:
    static constexpr uint8_t FLAG = 0x7E;
    static constexpr std::size_t HEADER_SIZE = 6;
    static constexpr uint16_t DEFAULT_MAXIMUM_PAYLOAD_LENGTH = 4096;

    enum ReceiveState : uint32_t
    {
        HUNTING_FLAG = 0,
        EXPECTING_SEQUENCE = 1,
        EXPECTING_CRC = 2,
        EXPECTING_TYPE = 3,
        EXPECTING_LENGTH_HIGH = 4,
        EXPECTING_LENGTH_LOW = 5,
        COLLECTING_PAYLOAD = 6,
        FRAME_COMPLETE = 7,
    };

    void decode(Notifier& notifier, Buffer& input, Buffer& frame, FramePortal& portal) override;
    void encode(Notifier& notifier, uint8_t type, Buffer& payload, Buffer& output) override;

    void setMaximumPayloadLength(uint16_t length) { maximumPayloadLength_ = length; }
    uint8_t transmitSequence() const { return transmitSequence_; }
    uint32_t receiveState() const { return receiveState_; }

private:
    void completeFrame(Notifier& notifier, Buffer& frame, FramePortal& portal);

    uint32_t receiveState_ = HUNTING_FLAG;
    uint16_t skipCount_ = 0;
    uint8_t previousSequence_ = 0;
    uint8_t sequence_ = 0;
    uint8_t crc_ = 0;
    uint8_t type_ = 0;
    uint16_t length_ = 0;
    uint8_t transmitSequence_ = 0;
    uint16_t maximumPayloadLength_ = DEFAULT_MAXIMUM_PAYLOAD_LENGTH;
};

} // namespace zimlet
} // namespace qorv
