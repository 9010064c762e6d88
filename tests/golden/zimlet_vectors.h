// Golden ZIMLET byte vectors: control payloads of every catalogue command in
// every mode, the edge cases of short and malformed payloads, and whole frames
// as one sender puts them on the wire. Both the host's command declarations
// (tests/zimlet) and the virtual detector's own field table
// (tests/virtual_detector) are checked against this one list, so the two stay
// independent yet agree. Field names are the host's; the detector side goes
// by position.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace golden {

using Bytes = std::vector<uint8_t>;

// "02 00 14" -> {0x02, 0x00, 0x14}
inline Bytes hex(const char* text)
{
    Bytes out;
    std::string digits;
    for (const char* c = text; *c; ++c)
        if (*c != ' ')
            digits += *c;
    for (std::size_t i = 0; i + 1 < digits.size(); i += 2)
        out.push_back(static_cast<uint8_t>(std::strtoul(digits.substr(i, 2).c_str(), nullptr, 16)));
    return out;
}

// {0x02, 0x00, 0x14} -> "02 00 14", for readable failures.
inline std::string text(const Bytes& bytes)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (uint8_t b : bytes) {
        if (!out.empty())
            out += ' ';
        out += digits[b >> 4];
        out += digits[b & 0x0F];
    }
    return out;
}

// One field in wire order: a number, or bytes (raw or length-prefixed).
struct FieldValue
{
    const char* name;
    uint32_t number;
    Bytes bytes;
    bool isBytes;
};
inline FieldValue num(const char* name, uint32_t value)
{
    return {name, value, {}, false};
}
inline FieldValue raw(const char* name, const char* bytes)
{
    return {name, 0, hex(bytes), true};
}
// "major=2", "data=DE AD BE EF"
inline std::string text(const FieldValue& field)
{
    return std::string(field.name) + "=" +
           (field.isBytes ? text(field.bytes) : std::to_string(field.number));
}
inline std::vector<std::string> texts(const std::vector<FieldValue>& fields)
{
    std::vector<std::string> out;
    for (const FieldValue& field : fields)
        out.push_back(text(field));
    return out;
}

enum class Outcome
{
    ROUND_TRIP, // the fields serialise to the payload and the payload parses into them
    PARSE_ONLY, // the payload parses into the fields (they serialise to other bytes)
    HOST_READS, // the host reads the payload as the fields; the detector keeps the raw bytes
    CUT_SHORT,  // fewer bytes than the mode's fields need; fields as read, missing ones zero
    BAD_GROUP,  // group above 6
};

struct CommandVector
{
    const char* what;
    const char* command; // type name, also the debug name
    uint16_t id;
    uint8_t mode; // 0 GET, 1 SET, 2 INF, 3 ERR
    Outcome outcome;
    std::vector<FieldValue> fields; // those of the effective mode, in wire order
    Bytes payload;
    // ERR only.
    uint8_t errorCode = 0;
    uint8_t errorMode = 3;
    Bytes errorData = Bytes(4, 0);

    CommandVector(const char* what, const char* command, uint16_t id, uint8_t mode, Outcome outcome,
                  std::vector<FieldValue> fields, const char* payload, uint8_t errorCode = 0,
                  uint8_t errorMode = 3, const char* errorData = "00 00 00 00")
        : what(what), command(command), id(id), mode(mode), outcome(outcome),
          fields(std::move(fields)), payload(hex(payload)), errorCode(errorCode),
          errorMode(errorMode), errorData(hex(errorData))
    {}
};

constexpr uint8_t GET = 0, SET = 1, INF = 2, ERR = 3;

inline const std::vector<CommandVector>& command_vectors()
{
    using O = Outcome;
    // what, command, id, mode, outcome, fields, payload [, error code, error mode, error data]
    // clang-format off
    static const std::vector<CommandVector> vectors = {
        // Every command in every mode.
        {"GET", "SoftwareVersionCommand", 3, GET, O::ROUND_TRIP, {}, "02 00 03"},
        {"SET", "SoftwareVersionCommand", 3, SET, O::ROUND_TRIP, {}, "42 00 03"},
        {"INF 2.5.9 build 258", "SoftwareVersionCommand", 3, INF, O::ROUND_TRIP,
         {num("major", 2), num("minor", 5), num("patch", 9), num("build", 0x0102)},
         "82 00 03 02 05 09 01 02"},
        {"GET", "SoftwareResetCommand", 5, GET, O::ROUND_TRIP, {}, "02 00 05"},
        {"SET", "SoftwareResetCommand", 5, SET, O::ROUND_TRIP, {}, "42 00 05"},
        {"INF", "SoftwareResetCommand", 5, INF, O::ROUND_TRIP, {}, "82 00 05"},
        {"GET", "SerialNumberCommand", 17, GET, O::ROUND_TRIP, {}, "02 00 11"},
        {"SET", "SerialNumberCommand", 17, SET, O::ROUND_TRIP, {}, "42 00 11"},
        {"INF", "SerialNumberCommand", 17, INF, O::ROUND_TRIP,
         {raw("serialNumber", "F0 F1 F2 F3 F4 F5 F6 F7 F8 F9 FA FB FC FD FE FF")},
         "82 00 11 F0 F1 F2 F3 F4 F5 F6 F7 F8 F9 FA FB FC FD FE FF"},
        {"GET", "SoftwareResetToBootloaderCommand", 19, GET, O::ROUND_TRIP, {}, "02 00 13"},
        {"SET", "SoftwareResetToBootloaderCommand", 19, SET, O::ROUND_TRIP, {}, "42 00 13"},
        {"INF", "SoftwareResetToBootloaderCommand", 19, INF, O::ROUND_TRIP, {}, "82 00 13"},
        {"GET", "ProductTypeCommand", 20, GET, O::ROUND_TRIP, {}, "02 00 14"},
        {"SET", "ProductTypeCommand", 20, SET, O::ROUND_TRIP, {}, "42 00 14"},
        {"INF bootloader", "ProductTypeCommand", 20, INF, O::ROUND_TRIP,
         {num("productType", 36), num("secondValue", 1), num("thirdValue", 0x0102)},
         "82 00 14 00 24 00 01 01 02"},
        {"GET", "HardwareVersionCommand", 35, GET, O::ROUND_TRIP, {}, "02 00 23"},
        {"SET", "HardwareVersionCommand", 35, SET, O::ROUND_TRIP, {}, "42 00 23"},
        {"INF", "HardwareVersionCommand", 35, INF, O::ROUND_TRIP,
         {num("hardwareVersion", 7)},
         "82 00 23 07"},
        {"GET", "UserVerificationCodeCommand", 56, GET, O::ROUND_TRIP, {}, "02 00 38"},
        {"SET", "UserVerificationCodeCommand", 56, SET, O::ROUND_TRIP, {}, "42 00 38"},
        {"INF", "UserVerificationCodeCommand", 56, INF, O::ROUND_TRIP,
         {num("userVerificationCode", 123456)},
         "82 00 38 00 01 E2 40"},
        {"GET", "FeatureUnlocksCommand", 75, GET, O::ROUND_TRIP, {}, "02 00 4B"},
        {"SET", "FeatureUnlocksCommand", 75, SET, O::ROUND_TRIP, {}, "42 00 4B"},
        {"INF", "FeatureUnlocksCommand", 75, INF, O::ROUND_TRIP,
         {num("featureUnlocks", 0x00000C20), num("featureMask", 0x80000460)},
         "82 00 4B 00 00 0C 20 80 00 04 60"},
        {"GET", "FilePutLpdCommand", 78, GET, O::ROUND_TRIP,
         {num("fileId", 11000)},
         "02 00 4E 2A F8"},
        {"SET file 11000, offset 0, a 4-byte chunk", "FilePutLpdCommand", 78, SET, O::ROUND_TRIP,
         {num("fileId", 11000), num("offset", 0), raw("data", "DE AD BE EF")},
         "42 00 4E 2A F8 00 00 00 00 00 04 DE AD BE EF"},
        {"INF next offset 1024", "FilePutLpdCommand", 78, INF, O::ROUND_TRIP,
         {num("fileId", 11000), num("offset", 1024), raw("data", "")},
         "82 00 4E 2A F8 00 00 04 00 00 00"},
        {"GET", "UserLoginCommand", 80, GET, O::ROUND_TRIP, {}, "02 00 50"},
        {"SET", "UserLoginCommand", 80, SET, O::ROUND_TRIP,
         {num("user", 3), num("hashAlgorithm", 1), raw("response", "AA BB")},
         "42 00 50 03 01 02 AA BB"},
        {"INF", "UserLoginCommand", 80, INF, O::ROUND_TRIP,
         {num("user", 3), num("hashAlgorithm", 1), raw("response", "")},
         "82 00 50 03 01 00"},
        {"GET", "UserLoginSessionCommand", 81, GET, O::ROUND_TRIP,
         {num("hashAlgorithm", 1)},
         "02 00 51 01"},
        {"SET", "UserLoginSessionCommand", 81, SET, O::ROUND_TRIP, {}, "42 00 51"},
        {"INF", "UserLoginSessionCommand", 81, INF, O::ROUND_TRIP,
         {num("hashAlgorithm", 1), num("user", 3), raw("challenge", "AA BB CC")},
         "82 00 51 01 03 03 AA BB CC"},
        {"GET", "UserLoginStatusCommand", 82, GET, O::ROUND_TRIP, {}, "02 00 52"},
        {"SET", "UserLoginStatusCommand", 82, SET, O::ROUND_TRIP, {}, "42 00 52"},
        {"INF", "UserLoginStatusCommand", 82, INF, O::ROUND_TRIP,
         {num("hashAlgorithm", 1), num("secondByte", 8), num("thirdByte", 9)},
         "82 00 52 01 08 09"},
        {"GET", "UserLogoutCommand", 83, GET, O::ROUND_TRIP, {}, "02 00 53"},
        {"SET", "UserLogoutCommand", 83, SET, O::ROUND_TRIP, {num("user", 5)}, "42 00 53 05"},
        {"INF", "UserLogoutCommand", 83, INF, O::ROUND_TRIP,
         {num("user", 5), num("secondByte", 6)},
         "82 00 53 05 06"},
        {"GET version 1.2.3", "StoreUserSettingsRecordCommand", 105, GET, O::ROUND_TRIP,
         {num("major", 1), num("minor", 2), num("patch", 3)},
         "02 00 69 01 02 03"},
        {"SET version 4.5.6", "StoreUserSettingsRecordCommand", 105, SET, O::ROUND_TRIP,
         {num("major", 4), num("minor", 5), num("patch", 6)},
         "42 00 69 04 05 06"},
        {"INF supported, written", "StoreUserSettingsRecordCommand", 105, INF, O::ROUND_TRIP,
         {num("major", 1), num("minor", 2), num("patch", 3),
          num("isSupported", 1), num("status", 2)},
         "82 00 69 01 02 03 01 02"},
        // Error answers: error code, error mode, error data, then the fields of the error mode.
        {"ERR carrying INF fields", "ProductTypeCommand", 20, ERR, O::ROUND_TRIP,
         {num("productType", 35), num("secondValue", 1), num("thirdValue", 2)},
         "C2 00 14 07 02 01 02 03 04 00 23 00 01 00 02", 7, INF, "01 02 03 04"},
        {"ERR with error mode ERR: no fields", "SoftwareVersionCommand", 3, ERR, O::ROUND_TRIP,
         {}, "C2 00 03 00 03 00 00 00 00"},
        // Lenient reading.
        {"isSupported 0x07 is true", "StoreUserSettingsRecordCommand", 105, INF, O::HOST_READS,
         {num("major", 1), num("minor", 2), num("patch", 3),
          num("isSupported", 1), num("status", 2)},
         "82 00 69 01 02 03 07 02"},
        {"bytes after the last field are ignored", "HardwareVersionCommand", 35, INF, O::PARSE_ONLY,
         {num("hardwareVersion", 9)},
         "82 00 23 09 EE EE"},
        // Short and malformed payloads.
        {"INF one byte short", "ProductTypeCommand", 20, INF, O::CUT_SHORT,
         {num("productType", 35), num("secondValue", 1), num("thirdValue", 0)},
         "82 00 14 00 23 00 01 00"},
        {"challenge length beyond the frame", "UserLoginSessionCommand", 81, INF, O::CUT_SHORT,
         {num("hashAlgorithm", 1), num("user", 3), raw("challenge", "")},
         "82 00 51 01 03 05 AA BB"},
        {"file chunk announcing 65535 bytes", "FilePutLpdCommand", 78, INF, O::CUT_SHORT,
         {num("fileId", 11000), num("offset", 0), raw("data", "")},
         "82 00 4E 2A F8 00 00 00 00 FF FF 01 02"},
        {"ERR one byte short of its INF fields", "ProductTypeCommand", 20, ERR, O::CUT_SHORT,
         {num("productType", 35), num("secondValue", 1), num("thirdValue", 0)},
         "C2 00 14 07 02 01 02 03 04 00 23 00 01 00", 7, INF, "01 02 03 04"},
        {"ERR cut short inside the error data", "ProductTypeCommand", 20, ERR, O::CUT_SHORT,
         {num("productType", 0), num("secondValue", 0), num("thirdValue", 0)},
         "C2 00 14 07 02 01 02", 7, INF, "00 00 00 00"},
        {"group 7 is not a command group", "ProductTypeCommand", 20, INF, O::BAD_GROUP,
         {}, "87 00 14 00 23 00 00 00 00"},
    };
    // clang-format on
    return vectors;
}

struct FrameVector
{
    const char* what;
    uint8_t type;
    Bytes payload;
    Bytes frame; // flag, sequence, CRC-8/MAXIM, type, big-endian length, payload
};

// Frames in the order one sender encodes them: sequence numbers 0, 1, 2, ...
inline const std::vector<FrameVector>& frame_vectors()
{
    static const std::vector<FrameVector> vectors = {
        {"GET product type", 0xFF, hex("02 00 14"), hex("7E 00 B3 FF 00 03 02 00 14")},
        {"empty payload: CRC 0; the type is carried as given", 0x01, {}, hex("7E 01 00 01 00 00")},
        {"CRC-8/MAXIM check value 0xA1 over 123456789", 0xFF, hex("31 32 33 34 35 36 37 38 39"),
         hex("7E 02 A1 FF 00 09 31 32 33 34 35 36 37 38 39")},
        {"0x7E inside the payload is not escaped", 0xFF, hex("42 00 4E 2A F8 01 02 03 04 00 01 7E"),
         hex("7E 03 66 FF 00 0C 42 00 4E 2A F8 01 02 03 04 00 01 7E")},
        {"59-byte payload: a 65-byte frame", 0xFF,
         hex("00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 10 11 12 13 14 15 16 17 18 19 1A 1B "
             "1C 1D 1E 1F 20 21 22 23 24 25 26 27 28 29 2A 2B 2C 2D 2E 2F 30 31 32 33 34 35 36 37 "
             "38 39 3A"),
         hex("7E 04 D5 FF 00 3B 00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 10 11 12 13 14 15 "
             "16 17 18 19 1A 1B 1C 1D 1E 1F 20 21 22 23 24 25 26 27 28 29 2A 2B 2C 2D 2E 2F 30 31 "
             "32 33 34 35 36 37 38 39 3A")},
    };
    return vectors;
}

} // namespace golden
