// The detector's own side of the ZIMLET wire format: frame codec, CRC-8 and
// the command catalogue. Written independently of qorv/zimlet so that the
// simulator cross-checks the host implementation instead of mirroring it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace vdet {

using Bytes = std::vector<uint8_t>;

// CRC-8/MAXIM: reflected polynomial 0x31, initial 0, no final XOR.
uint8_t crc8_maxim(const uint8_t* data, std::size_t size);
// CRC-32 (zlib flavour), used in traces to fingerprint large chunks.
uint32_t crc32_ieee(const uint8_t* data, std::size_t size);

constexpr uint8_t kFrameFlag = 0x7E;
constexpr uint8_t kControlFrameType = 0xFF;
constexpr std::size_t kReportSize = 64;

// Frame encoder of one detector: the sequence number runs per sender.
class FrameEncoder
{
public:
    // Header plus payload; a corrupt frame carries a CRC that does not match.
    Bytes encode(uint8_t type, const Bytes& payload, bool corruptCrc = false);
    void reset() { sequence_ = 0; }

private:
    uint8_t sequence_ = 0;
};

// Byte-stream decoder: hunts for 0x7E, reads the six-byte header, collects the
// payload and checks the CRC. Reports carry zero padding after each frame,
// which the hunt skips.
class FrameDecoder
{
public:
    struct Frame
    {
        uint8_t sequence = 0;
        uint8_t type = 0;
        Bytes payload;
    };
    enum class Problem
    {
        CRC_MISMATCH,
        TOO_LONG,
    };
    using FrameHandler = std::function<void(const Frame&)>;
    using ProblemHandler = std::function<void(Problem, const Frame&)>;

    explicit FrameDecoder(std::size_t maxPayload = 2048) : maxPayload_(maxPayload) {}
    void feed(const uint8_t* data, std::size_t size, const FrameHandler& onFrame,
              const ProblemHandler& onProblem);
    void reset();
    // Bytes of a frame begun but not complete (header and payload so far).
    std::size_t pendingBytes() const;

private:
    void finish(const FrameHandler& onFrame, const ProblemHandler& onProblem);

    std::size_t maxPayload_;
    int state_ = 0;
    uint8_t crc_ = 0;
    uint16_t length_ = 0;
    Frame frame_;
};

// Splits encoded bytes into 64-byte reports, the last one zero-padded.
std::vector<Bytes> split_into_reports(const Bytes& bytes);

enum class Mode : uint8_t
{
    GET = 0,
    SET = 1,
    INF = 2,
    ERR = 3,
};
const char* mode_name(Mode mode);

// Command identifiers of group 2.
enum CommandId : uint16_t
{
    SOFTWARE_VERSION = 3,
    SOFTWARE_RESET = 5,
    SERIAL_NUMBER = 17,
    SOFTWARE_RESET_TO_BOOTLOADER = 19,
    PRODUCT_TYPE = 20,
    HARDWARE_VERSION = 35,
    USER_VERIFICATION_CODE = 56,
    FEATURE_UNLOCKS = 75,
    FILE_PUT_LPD = 78,
    USER_LOGIN = 80,
    USER_LOGIN_SESSION = 81,
    USER_LOGIN_STATUS = 82,
    USER_LOGOUT = 83,
    STORE_USER_SETTINGS_RECORD = 105,
};

enum class FieldKind
{
    U8,
    U16,
    U32,
    RAW16, // 16 raw bytes
    LPD8,  // 8-bit length, then bytes
    LPD16, // 16-bit big-endian length, then bytes
};

struct Field
{
    std::string name;
    FieldKind kind = FieldKind::U8;
    uint32_t value = 0;
    Bytes bytes;
    bool secret = false; // never written to a trace in full
};

// Name of a known command ("ProductTypeCommand"), or empty.
std::string command_name(uint16_t id);
// Command id by its name or its decimal number; false when unknown.
bool command_id_from_text(const std::string& text, uint16_t& id);

// A parsed control payload.
struct Command
{
    Mode mode = Mode::GET;
    uint8_t group = 2;
    uint16_t id = 0;
    uint8_t errorCode = 0;
    Mode errorMode = Mode::ERR;
    uint8_t errorData[4] = {0, 0, 0, 0};
    std::vector<Field> fields;

    // The mode whose fields follow the header.
    Mode fieldMode() const { return mode == Mode::ERR ? errorMode : mode; }
    const Field* field(const std::string& name) const;
    uint32_t value(const std::string& name) const;
    Bytes bytes(const std::string& name) const;
};

// The field layout of a command in a mode; false for an unknown command.
bool field_layout(uint16_t id, Mode mode, std::vector<Field>& layout);

enum class ParseResult
{
    OK,
    TOO_SHORT,     // fewer than 3 bytes
    BAD_GROUP,     // group above 6
    UNKNOWN,       // not a command of the catalogue
    MISSING_BYTES, // fields cut short
};
ParseResult parse_command(const Bytes& payload, Command& command);
Bytes serialise_command(const Command& command);

// One line of "name=value" items describing the fields, for the trace.
std::string describe_fields(const Command& command);

} // namespace vdet
