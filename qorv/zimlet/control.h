// Parts common to every control command: mode, group, header, the
// length-prefixed vector and the reader/writer used by parsers and serialisers.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "qorv/zimlet/endian.h"

namespace qorv {
namespace zimlet {

// Frame type of control frames.
constexpr uint8_t CONTROL_FRAME_TYPE = 0xFF;

namespace control {

enum class Mode : uint8_t
{
    GET = 0,
    SET = 1,
    INF = 2,
    ERR = 3,
};

// Valid command groups are 0..GROUP_COUNT-1; every command here is GENERIC.
constexpr uint8_t GROUP_COUNT = 7;
constexpr uint8_t GENERIC = 2;

using Extractor = EndianExtractor<uint8_t const*, BigEndianExtract, NoopOnExhaustion>;
using Builder = EndianBuilder;

struct CommandHeader
{
    CommandHeader(Mode m, uint8_t g, uint16_t i) : mode(m), group(g), id(i) {}

    // The mode whose fields the command carries.
    Mode effectiveMode() const { return mode == Mode::ERR ? errorMode : mode; }

    Mode mode;
    uint8_t group;
    uint16_t id;
    uint8_t errorCode = 0;
    Mode errorMode = Mode::ERR;
    std::array<uint8_t, 4> errorData{};
};

// Base of every command of group GENERIC with a fixed id.
template <uint16_t Id> struct GenericCommand : CommandHeader
{
    static constexpr uint8_t GROUP = GENERIC;
    static constexpr uint16_t ID = Id;
    explicit GenericCommand(Mode m) : CommandHeader(m, GROUP, ID) {}
};

// Length-prefixed data: a LengthT count then that many bytes on the wire; a
// byte vector in memory, no longer than LengthT can count.
template <typename LengthT> class LpdVector : public std::vector<uint8_t>
{
public:
    using std::vector<uint8_t>::vector;
    LpdVector() = default;

    void parse(Extractor& in) { in.template extractLengthPrefixed<LengthT>(*this); }
    void serialise(Builder& out) const { out.template appendLengthPrefixed<LengthT>(*this); }
};

} // namespace control
} // namespace zimlet
} // namespace qorv
