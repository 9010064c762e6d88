/*
 * Converts between report bytes, frames and commands in both directions. Incoming bytes go through
 * FrameDecoder::feed, which gathers a frame across calls and checks its CRC, and the payload then
 * goes to parse_command. Outgoing commands pass through serialise_command, FrameEncoder::encode
 * and split_into_reports. field_layout decides which fields a command has in each mode; parsing
 * fills that layout, while serialising writes whatever fields the command holds, in their order.
 * Multi-byte numbers are big-endian throughout. Between calls the encoder keeps its sequence
 * number and the decoder its partly received frame.
 */
#include "tools/virtual-detector/peer/protocol.h"

#include <array>
#include <cstdio>
#include <cstdlib>

namespace vdet {

namespace {

// Entry i is the CRC of the single byte i, worked out bit by bit from the low end, so the
// polynomial 0x31 appears reversed as 0x8C. Entry 1, for example, comes out as 0x5E.
std::array<uint8_t, 256> make_crc8_table()
{
    std::array<uint8_t, 256> table{};
    for (int i = 0; i < 256; ++i) {
        uint8_t crc = static_cast<uint8_t>(i);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) ? static_cast<uint8_t>((crc >> 1) ^ 0x8C)
                            : static_cast<uint8_t>(crc >> 1);
        table[i] = crc;
    }
    return table;
}

// Same scheme with the reversed CRC-32 polynomial; entry 1 is 0x77073096.
std::array<uint32_t, 256> make_crc32_table()
{
    std::array<uint32_t, 256> table{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t crc = i;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
        table[i] = crc;
    }
    return table;
}

std::string hex(const Bytes& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(bytes.size() * 2);
    for (uint8_t b : bytes) {
        text += digits[b >> 4];
        text += digits[b & 0x0F];
    }
    return text;
}

// Builds a layout entry without a value. A secret field is later described by its length alone.
Field f(const char* name, FieldKind kind, bool secret = false)
{
    Field field;
    field.name = name;
    field.kind = kind;
    field.secret = secret;
    return field;
}

struct CommandInfo
{
    uint16_t id;
    const char* name;
};

// Names accepted by command_id_from_text and returned by command_name. The fields of each command
// are listed separately, in field_layout.
const CommandInfo kCommands[] = {
    {SOFTWARE_VERSION, "SoftwareVersionCommand"},
    {SOFTWARE_RESET, "SoftwareResetCommand"},
    {SERIAL_NUMBER, "SerialNumberCommand"},
    {SOFTWARE_RESET_TO_BOOTLOADER, "SoftwareResetToBootloaderCommand"},
    {PRODUCT_TYPE, "ProductTypeCommand"},
    {HARDWARE_VERSION, "HardwareVersionCommand"},
    {USER_VERIFICATION_CODE, "UserVerificationCodeCommand"},
    {FEATURE_UNLOCKS, "FeatureUnlocksCommand"},
    {FILE_PUT_LPD, "FilePutLpdCommand"},
    {USER_LOGIN, "UserLoginCommand"},
    {USER_LOGIN_SESSION, "UserLoginSessionCommand"},
    {USER_LOGIN_STATUS, "UserLoginStatusCommand"},
    {USER_LOGOUT, "UserLogoutCommand"},
    {STORE_USER_SETTINGS_RECORD, "StoreUserSettingsRecordCommand"},
};

// Big-endian reader that reports running out of bytes instead of reading on.
class Reader
{
public:
    // Keeps a reference, so the data must outlive the reader. pos must not lie beyond the end,
    // because take() subtracts it from the size; parse_command checks for three bytes before it
    // starts at 3.
    Reader(const Bytes& data, std::size_t pos) : data_(data), pos_(pos) {}
    bool take(std::size_t n, const uint8_t*& out)
    {
        // Running out is permanent: every later read fails too, even one that would fit. Callers
        // can therefore read a whole series of fields and ask exhausted() once at the end.
        // Comparing with the remaining size avoids an overflow in pos_ + n.
        if (exhausted_ || data_.size() - pos_ < n) {
            exhausted_ = true;
            return false;
        }
        out = data_.data() + pos_;
        pos_ += n;
        return true;
    }
    uint32_t integer(std::size_t width)
    {
        const uint8_t* p = nullptr;
        if (!take(width, p))
            return 0;
        uint32_t value = 0;
        for (std::size_t i = 0; i < width; ++i)
            value = (value << 8) | p[i];
        return value;
    }
    Bytes raw(std::size_t n)
    {
        const uint8_t* p = nullptr;
        if (!take(n, p))
            return {};
        return Bytes(p, p + n);
    }
    bool exhausted() const { return exhausted_; }

private:
    const Bytes& data_;
    std::size_t pos_;
    bool exhausted_ = false;
};

// Writes the low width bytes, highest first: 0x1234 with width 2 gives 12 34.
void put(Bytes& out, uint32_t value, int width)
{
    for (int shift = (width - 1) * 8; shift >= 0; shift -= 8)
        out.push_back(static_cast<uint8_t>(value >> shift));
}

// Fills the fields in layout order, which is their order in the payload. After a shortage the
// remaining fields become zero or empty and the result is false. Bytes left over behind the last
// field are not an error.
bool read_fields(Reader& reader, std::vector<Field>& fields)
{
    for (Field& field : fields) {
        switch (field.kind) {
        case FieldKind::U8:
            field.value = reader.integer(1);
            break;
        case FieldKind::U16:
            field.value = reader.integer(2);
            break;
        case FieldKind::U32:
            field.value = reader.integer(4);
            break;
        case FieldKind::RAW16:
            field.bytes = reader.raw(16);
            break;
        case FieldKind::LPD8:
        case FieldKind::LPD16: {
            // The length prefix counts bytes. If fewer follow, raw() returns nothing, and value
            // records the 0 bytes obtained, not the length announced.
            const uint32_t n = reader.integer(field.kind == FieldKind::LPD8 ? 1 : 2);
            field.bytes = reader.raw(n);
            field.value = static_cast<uint32_t>(field.bytes.size());
            break;
        }
        }
    }
    return !reader.exhausted();
}

} // namespace

uint8_t crc8_maxim(const uint8_t* data, std::size_t size)
{
    // Built on the first call and shared by all later ones.
    static const std::array<uint8_t, 256> table = make_crc8_table();
    uint8_t crc = 0;
    for (std::size_t i = 0; i < size; ++i)
        crc = table[crc ^ data[i]];
    return crc;
}

uint32_t crc32_ieee(const uint8_t* data, std::size_t size)
{
    static const std::array<uint32_t, 256> table = make_crc32_table();
    // CRC-32 starts from all ones and is inverted at the end; the CRC-8 above starts from zero and
    // is not inverted, so an empty payload has CRC-8 0.
    uint32_t crc = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < size; ++i)
        crc = table[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
    return crc ^ 0xFFFFFFFFu;
}

// Puts six header bytes before the payload: flag, sequence, CRC, type and a two-byte length. The
// CRC covers the payload alone, so a damaged header byte does not show up in it.
Bytes FrameEncoder::encode(uint8_t type, const Bytes& payload, bool corruptCrc)
{
    Bytes out;
    out.reserve(payload.size() + 6);
    uint8_t crc = crc8_maxim(payload.data(), payload.size());
    // XOR with a non-zero constant changes the CRC whatever it was, so the frame is sure to fail
    // the check.
    if (corruptCrc)
        crc ^= 0x5A;
    out.push_back(kFrameFlag);
    out.push_back(sequence_++);
    out.push_back(crc);
    out.push_back(type);
    put(out, static_cast<uint32_t>(payload.size()), 2);
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

void FrameDecoder::reset()
{
    state_ = 0;
    frame_ = Frame();
}

// Counts the bytes of an unfinished frame received so far. Below state 6 the state number equals
// the header bytes seen: in state 3 these are flag, sequence and CRC. Zero means no frame is open.
std::size_t FrameDecoder::pendingBytes() const
{
    if (state_ == 0)
        return 0;
    return state_ < 6 ? static_cast<std::size_t>(state_) : 6 + frame_.payload.size();
}

// A state machine that takes one header byte per state, 0 to 5, and payload in state 6. All
// progress is held in members, so a frame may be spread over any number of calls, and one call may
// complete several frames.
void FrameDecoder::feed(const uint8_t* data, std::size_t size, const FrameHandler& onFrame,
                        const ProblemHandler& onProblem)
{
    for (std::size_t i = 0; i < size; ++i) {
        const uint8_t b = data[i];
        switch (state_) {
        case 0:
            // Between frames anything but the flag byte is skipped.
            if (b == kFrameFlag) {
                frame_ = Frame();
                state_ = 1;
            }
            break;
        case 1:
            frame_.sequence = b;
            state_ = 2;
            break;
        case 2:
            crc_ = b;
            state_ = 3;
            break;
        case 3:
            frame_.type = b;
            state_ = 4;
            break;
        case 4:
            length_ = static_cast<uint16_t>(b << 8);
            state_ = 5;
            break;
        case 5:
            length_ = static_cast<uint16_t>(length_ | b);
            // Tested before any payload is reserved. The frame is given up here, and the bytes
            // after it are searched for a flag like any others.
            if (length_ > maxPayload_) {
                onProblem(Problem::TOO_LONG, frame_);
                state_ = 0;
            } else if (length_ == 0) {
                // An empty payload is complete with its header; waiting in state 6 would swallow
                // the first byte of the next frame.
                finish(onFrame, onProblem);
            } else {
                frame_.payload.reserve(length_);
                state_ = 6;
            }
            break;
        default: {
            // Takes the payload in blocks. With length_ 10 and 4 bytes left in this call, 4 are
            // stored and the next call takes up to 6. State 6 is left as soon as the payload is
            // complete, so wanted and n are at least 1.
            const std::size_t wanted = length_ - frame_.payload.size();
            const std::size_t n = std::min(wanted, size - i);
            frame_.payload.insert(frame_.payload.end(), data + i, data + i + n);
            // One less than n, because the loop adds the last step itself.
            i += n - 1;
            if (frame_.payload.size() == length_)
                finish(onFrame, onProblem);
            break;
        }
        }
    }
}

void FrameDecoder::finish(const FrameHandler& onFrame, const ProblemHandler& onProblem)
{
    // Reset before the handler runs, so the decoder is already waiting for a new frame by then.
    // Handlers get a reference to frame_, which the next flag byte overwrites.
    state_ = 0;
    if (crc8_maxim(frame_.payload.data(), frame_.payload.size()) != crc_)
        onProblem(Problem::CRC_MISMATCH, frame_);
    else
        onFrame(frame_);
}

// Each report is created full of zeros, so a short last one is padded to kReportSize. Empty input
// gives no report, and an exact multiple of the size adds no extra one.
std::vector<Bytes> split_into_reports(const Bytes& bytes)
{
    std::vector<Bytes> reports;
    for (std::size_t pos = 0; pos < bytes.size(); pos += kReportSize) {
        Bytes report(kReportSize, 0);
        const std::size_t n = std::min(kReportSize, bytes.size() - pos);
        std::copy(bytes.begin() + pos, bytes.begin() + pos + n, report.begin());
        reports.push_back(std::move(report));
    }
    return reports;
}

const char* mode_name(Mode mode)
{
    switch (mode) {
    case Mode::GET:
        return "GET";
    case Mode::SET:
        return "SET";
    case Mode::INF:
        return "INF";
    case Mode::ERR:
        return "ERR";
    }
    return "?";
}

// Empty for an id that is not in the table.
std::string command_name(uint16_t id)
{
    for (const CommandInfo& info : kCommands)
        if (info.id == id)
            return info.name;
    return {};
}

// Accepts a name from the table or a decimal number. The number may be an id the table lacks. On
// false, id is left as it was.
bool command_id_from_text(const std::string& text, uint16_t& id)
{
    for (const CommandInfo& info : kCommands) {
        if (text == info.name) {
            id = info.id;
            return true;
        }
    }
    // At most five digits, which keeps strtoul far from overflowing: 65535 passes, 65536 fails the
    // range check below, and 000001 is refused for its length.
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos ||
        text.size() > 5)
        return false;
    const unsigned long number = std::strtoul(text.c_str(), nullptr, 10);
    if (number > 0xFFFF)
        return false;
    id = static_cast<uint16_t>(number);
    return true;
}

// True with an empty layout means the command is known but carries no fields in this mode, such as
// a GET of SOFTWARE_VERSION. False means the id is unknown. The order of the entries is the order
// of the bytes in the payload.
bool field_layout(uint16_t id, Mode mode, std::vector<Field>& layout)
{
    layout.clear();
    const bool inf = mode == Mode::INF;
    const bool set = mode == Mode::SET;
    const bool get = mode == Mode::GET;
    switch (id) {
    case SOFTWARE_VERSION:
        if (inf)
            layout = {f("major", FieldKind::U8), f("minor", FieldKind::U8),
                      f("patch", FieldKind::U8), f("build", FieldKind::U16)};
        return true;
    case SOFTWARE_RESET:
    case SOFTWARE_RESET_TO_BOOTLOADER:
        return true;
    case SERIAL_NUMBER:
        if (inf)
            layout = {f("serialNumber", FieldKind::RAW16)};
        return true;
    case PRODUCT_TYPE:
        if (inf)
            layout = {f("productType", FieldKind::U16), f("second", FieldKind::U16),
                      f("third", FieldKind::U16)};
        return true;
    case HARDWARE_VERSION:
        if (inf)
            layout = {f("hardwareVersion", FieldKind::U8)};
        return true;
    case USER_VERIFICATION_CODE:
        if (inf)
            layout = {f("userVerificationCode", FieldKind::U32)};
        return true;
    case FEATURE_UNLOCKS:
        if (inf)
            layout = {f("featureUnlocks", FieldKind::U32), f("featureMask", FieldKind::U32)};
        return true;
    case FILE_PUT_LPD:
        if (get)
            layout = {f("fileId", FieldKind::U16)};
        else if (set || inf)
            layout = {f("fileId", FieldKind::U16), f("offset", FieldKind::U32),
                      f("data", FieldKind::LPD16)};
        return true;
    case USER_LOGIN:
        if (set || inf)
            layout = {f("user", FieldKind::U8), f("hashAlgorithm", FieldKind::U8),
                      f("response", FieldKind::LPD8, true)};
        return true;
    case USER_LOGIN_SESSION:
        if (get)
            layout = {f("hashAlgorithm", FieldKind::U8)};
        else if (inf)
            layout = {f("hashAlgorithm", FieldKind::U8), f("user", FieldKind::U8),
                      f("challenge", FieldKind::LPD8, true)};
        return true;
    case USER_LOGIN_STATUS:
        if (inf)
            layout = {f("hashAlgorithm", FieldKind::U8), f("second", FieldKind::U8),
                      f("third", FieldKind::U8)};
        return true;
    case USER_LOGOUT:
        if (set)
            layout = {f("user", FieldKind::U8)};
        else if (inf)
            layout = {f("user", FieldKind::U8), f("second", FieldKind::U8)};
        return true;
    case STORE_USER_SETTINGS_RECORD:
        if (get || set)
            layout = {f("major", FieldKind::U8), f("minor", FieldKind::U8),
                      f("patch", FieldKind::U8)};
        else if (inf)
            layout = {f("major", FieldKind::U8), f("minor", FieldKind::U8),
                      f("patch", FieldKind::U8), f("isSupported", FieldKind::U8),
                      f("status", FieldKind::U8)};
        return true;
    default:
        return false;
    }
}

// The pointer leads into fields and is good only until that vector changes.
const Field* Command::field(const std::string& name) const
{
    for (const Field& candidate : fields)
        if (candidate.name == name)
            return &candidate;
    return nullptr;
}

// A missing field reads as 0, the same as a field that holds 0; use field() to tell them apart.
// For a parsed length-prefixed field this is its byte count.
uint32_t Command::value(const std::string& name) const
{
    const Field* found = field(name);
    return found ? found->value : 0;
}

Bytes Command::bytes(const std::string& name) const
{
    const Field* found = field(name);
    return found ? found->bytes : Bytes();
}

// Mode, group and id are filled in even when BAD_GROUP or UNKNOWN is returned, so the caller can
// still report them. Payloads under three bytes give an empty command.
ParseResult parse_command(const Bytes& payload, Command& command)
{
    command = Command();
    if (payload.size() < 3)
        return ParseResult::TOO_SHORT;
    // The first byte holds the mode in its top two bits and the group in the other six: 0x42 is
    // mode 1, group 2.
    command.group = payload[0] & 0x3F;
    command.mode = static_cast<Mode>(payload[0] >> 6);
    command.id = static_cast<uint16_t>((payload[1] << 8) | payload[2]);
    if (command.group > 6)
        return ParseResult::BAD_GROUP;
    Reader reader(payload, 3);
    // An ERR has six more bytes ahead of its fields: code, mode and four data bytes. If they are
    // cut short, the reader stays exhausted and read_fields below reports MISSING_BYTES, even for
    // a command without fields.
    if (command.mode == Mode::ERR) {
        command.errorCode = static_cast<uint8_t>(reader.integer(1));
        command.errorMode = static_cast<Mode>(reader.integer(1) & 0x03);
        const Bytes data = reader.raw(4);
        for (std::size_t i = 0; i < data.size(); ++i)
            command.errorData[i] = data[i];
    }
    // Groups 0 to 6 are accepted above, but fields are known for group 2 alone.
    if (command.group != 2 || !field_layout(command.id, command.fieldMode(), command.fields))
        return ParseResult::UNKNOWN;
    if (!read_fields(reader, command.fields))
        return ParseResult::MISSING_BYTES;
    return ParseResult::OK;
}

// The reverse of parse_command. It does not consult field_layout, so the caller must supply the
// right fields in the right order.
Bytes serialise_command(const Command& command)
{
    Bytes out;
    out.push_back(
        static_cast<uint8_t>((static_cast<uint8_t>(command.mode) << 6) | (command.group & 0x3F)));
    put(out, command.id, 2);
    if (command.mode == Mode::ERR) {
        out.push_back(command.errorCode);
        out.push_back(static_cast<uint8_t>(command.errorMode));
        out.insert(out.end(), command.errorData, command.errorData + 4);
    }
    for (const Field& field : command.fields) {
        switch (field.kind) {
        case FieldKind::U8:
            put(out, field.value, 1);
            break;
        case FieldKind::U16:
            put(out, field.value, 2);
            break;
        case FieldKind::U32:
            put(out, field.value, 4);
            break;
        case FieldKind::RAW16: {
            Bytes raw = field.bytes;
            // Shorter data is padded with zeros and longer data cut, as this field has no length
            // prefix.
            raw.resize(16, 0);
            out.insert(out.end(), raw.begin(), raw.end());
            break;
        }
        case FieldKind::LPD8:
        case FieldKind::LPD16:
            // The prefix comes from the bytes themselves; the field's value is not used here.
            put(out, static_cast<uint32_t>(field.bytes.size()),
                field.kind == FieldKind::LPD8 ? 1 : 2);
            out.insert(out.end(), field.bytes.begin(), field.bytes.end());
            break;
        }
    }
    return out;
}

// Gives one line of name=value items separated by spaces. Variable-length data appears as a length
// and a CRC-32, not as content.
std::string describe_fields(const Command& command)
{
    std::string text;
    auto add = [&text](const std::string& item) {
        if (!text.empty())
            text += ' ';
        text += item;
    };
    if (command.mode == Mode::ERR) {
        add("errorCode=" + std::to_string(command.errorCode));
        add(std::string("errorMode=") + mode_name(command.errorMode));
    }
    for (const Field& field : command.fields) {
        switch (field.kind) {
        case FieldKind::U8:
        case FieldKind::U16:
        case FieldKind::U32:
            add(field.name + "=" + std::to_string(field.value));
            break;
        case FieldKind::RAW16:
            add(field.name + "=" + hex(field.bytes));
            break;
        case FieldKind::LPD8:
        case FieldKind::LPD16: {
            add(field.name + ".length=" + std::to_string(field.bytes.size()));
            // Even a checksum would say something about a login challenge or response, so secret
            // fields show their length only.
            if (!field.secret) {
                char sum[16];
                std::snprintf(sum, sizeof sum, "%08x",
                              crc32_ieee(field.bytes.data(), field.bytes.size()));
                add(field.name + ".crc32=" + sum);
            }
            break;
        }
        }
    }
    return text;
}

} // namespace vdet
