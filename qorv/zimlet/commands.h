// The control command catalogue (all group GENERIC). Each command is a plain
// structure: the common header, then its fields, and fields() declaring their
// wire order and the modes that carry them (see command_layout.h). A field
// absent from a mode is neither written nor read and stays zero or empty.
#pragma once

#include <array>
#include <cstdint>
#include <tuple>

#include "qorv/zimlet/command_layout.h"
#include "qorv/zimlet/control.h"

namespace qorv {
namespace zimlet {

namespace control {

// GET has no fields; INF carries five bytes. Version 2.7.1 build 300 travels as 02 07 01 01 2C.
struct SoftwareVersionCommand : DeclaredCommand<3, SoftwareVersionCommand>
{
    // command_name() returns this pointer for id 3. It refers to a string literal, so it stays
    // valid for the whole run.
    static constexpr char const* NAME = "SoftwareVersionCommand";
    // The default suits a request. It does not select the fields: parse() and serialise() go by
    // the mode passed to them.
    explicit SoftwareVersionCommand(Mode m = Mode::GET) : DeclaredCommand(m) {}

    uint8_t major = 0;
    uint8_t minor = 0;
    uint8_t patch = 0;
    // The member type fixes the wire width, so changing it would change the format of the answer.
    uint16_t build = 0;

    static constexpr auto fields()
    {
        using C = SoftwareVersionCommand;
        return std::make_tuple(field("major", &C::major, IN_INF), field("minor", &C::minor, IN_INF),
                               field("patch", &C::patch, IN_INF),
                               field("build", &C::build, IN_INF));
    }
};

// SET restarts the detector into its application.
struct SoftwareResetCommand : DeclaredCommand<5, SoftwareResetCommand>
{
    static constexpr char const* NAME = "SoftwareResetCommand";
    explicit SoftwareResetCommand(Mode m = Mode::SET) : DeclaredCommand(m) {}

    // With an empty list, parse() reads nothing and serialise() writes nothing, whatever the mode.
    static constexpr auto fields() { return std::make_tuple(); }
};

struct SerialNumberCommand : DeclaredCommand<17, SerialNumberCommand>
{
    static constexpr char const* NAME = "SerialNumberCommand";
    explicit SerialNumberCommand(Mode m = Mode::GET) : DeclaredCommand(m) {}

    // Sent as 16 raw bytes with no count before them and no terminator after them, so code that
    // prints them must supply the length itself.
    std::array<uint8_t, 16> serialNumber{};

    static constexpr auto fields()
    {
        return std::make_tuple(field("serialNumber", &SerialNumberCommand::serialNumber, IN_INF));
    }
};

// SET restarts the detector into its bootloader.
struct SoftwareResetToBootloaderCommand : DeclaredCommand<19, SoftwareResetToBootloaderCommand>
{
    static constexpr char const* NAME = "SoftwareResetToBootloaderCommand";
    // Apart from the name, only the id, 19 instead of 5, tells this command from
    // SoftwareResetCommand; neither carries a field that could reveal a mix-up.
    explicit SoftwareResetToBootloaderCommand(Mode m = Mode::SET) : DeclaredCommand(m) {}

    static constexpr auto fields() { return std::make_tuple(); }
};

struct ProductTypeCommand : DeclaredCommand<20, ProductTypeCommand>
{
    static constexpr char const* NAME = "ProductTypeCommand";
    explicit ProductTypeCommand(Mode m = Mode::GET) : DeclaredCommand(m) {}

    uint16_t productType = 0; // names the product and what runs on it
    // This and thirdValue must stay in the list so that the whole six-byte answer is read and can
    // be written again unchanged.
    uint16_t secondValue = 0; // carried, not interpreted
    uint16_t thirdValue = 0;  // carried, not interpreted

    static constexpr auto fields()
    {
        using C = ProductTypeCommand;
        return std::make_tuple(field("productType", &C::productType, IN_INF),
                               field("secondValue", &C::secondValue, IN_INF),
                               field("thirdValue", &C::thirdValue, IN_INF));
    }
};

struct HardwareVersionCommand : DeclaredCommand<35, HardwareVersionCommand>
{
    static constexpr char const* NAME = "HardwareVersionCommand";
    explicit HardwareVersionCommand(Mode m = Mode::GET) : DeclaredCommand(m) {}

    // Zero is also the value before an INF has been parsed, so it does not prove that the detector
    // answered.
    uint8_t hardwareVersion = 0;

    static constexpr auto fields()
    {
        return std::make_tuple(
            field("hardwareVersion", &HardwareVersionCommand::hardwareVersion, IN_INF));
    }
};

struct UserVerificationCodeCommand : DeclaredCommand<56, UserVerificationCodeCommand>
{
    static constexpr char const* NAME = "UserVerificationCodeCommand";
    explicit UserVerificationCodeCommand(Mode m = Mode::GET) : DeclaredCommand(m) {}

    // Four bytes on the wire, highest first: a code of 258 arrives as 00 00 01 02.
    uint32_t userVerificationCode = 0;

    static constexpr auto fields()
    {
        return std::make_tuple(field("userVerificationCode",
                                     &UserVerificationCodeCommand::userVerificationCode, IN_INF));
    }
};

// Only featureUnlocks & featureMask is used.
struct FeatureUnlocksCommand : DeclaredCommand<75, FeatureUnlocksCommand>
{
    static constexpr char const* NAME = "FeatureUnlocksCommand";
    explicit FeatureUnlocksCommand(Mode m = Mode::GET) : DeclaredCommand(m) {}

    uint32_t featureUnlocks = 0;
    uint32_t featureMask = 0;

    static constexpr auto fields()
    {
        using C = FeatureUnlocksCommand;
        // The two words have the same type, so swapping these entries would still compile but
        // exchange their values on the wire.
        return std::make_tuple(field("featureUnlocks", &C::featureUnlocks, IN_INF),
                               field("featureMask", &C::featureMask, IN_INF));
    }
};

// SET writes a chunk at the offset; the INF answer's offset is the next one
// the detector wants.
template <typename Data> struct FilePutLpdCommand : DeclaredCommand<78, FilePutLpdCommand<Data>>
{
    // A value for fileId; on the wire it is 2A F8.
    static constexpr uint16_t FIRMWARE_IMAGE_FILE_ID = 11000;
    static constexpr char const* NAME = "FilePutLpdCommand";
    // The base is written with its arguments because, inside a template, the plain name
    // DeclaredCommand is not looked up in a base that depends on Data.
    explicit FilePutLpdCommand(Mode m = Mode::SET) : DeclaredCommand<78, FilePutLpdCommand>(m) {}

    uint16_t fileId = 0;
    uint32_t offset = 0;
    // Data sets the width of the count. The catalogue uses LpdVector<uint16_t>, so a chunk has a
    // two-byte count, which the one-byte form would limit to 255 bytes.
    Data data;

    static constexpr auto fields()
    {
        using C = FilePutLpdCommand;
        // GET carries the file id alone. A SET for file 11000 at offset 256 with three data bytes
        // is 2A F8, 00 00 01 00, 00 03 and the bytes, 11 in all.
        return std::make_tuple(field("fileId", &C::fileId, IN_GET | IN_SET | IN_INF),
                               field("offset", &C::offset, IN_SET | IN_INF),
                               field("data", &C::data, IN_SET | IN_INF));
    }
};

// hashAlgorithm 1 is SHA2-256; response is the login answer to the challenge.
template <typename Data> struct UserLoginCommand : DeclaredCommand<80, UserLoginCommand<Data>>
{
    static constexpr char const* NAME = "UserLoginCommand";
    explicit UserLoginCommand(Mode m = Mode::SET) : DeclaredCommand<80, UserLoginCommand>(m) {}

    uint8_t user = 0;
    uint8_t hashAlgorithm = 0;
    // The catalogue's LpdVector<uint8_t> puts a one-byte count in front. A 32-byte SHA2-256
    // response is sent as 0x20 and the digest, making the whole SET 35 bytes.
    Data response;

    static constexpr auto fields()
    {
        using C = UserLoginCommand;
        // The user comes before the algorithm here, while UserLoginSessionCommand has them the
        // other way round. Both are single bytes, so a mistaken order would parse without an
        // error.
        return std::make_tuple(field("user", &C::user, IN_SET | IN_INF),
                               field("hashAlgorithm", &C::hashAlgorithm, IN_SET | IN_INF),
                               field("response", &C::response, IN_SET | IN_INF));
    }
};

// First half of a login: GET names the hash algorithm, and the INF answer brings the challenge
// that the response in UserLoginCommand answers.
template <typename Data>
struct UserLoginSessionCommand : DeclaredCommand<81, UserLoginSessionCommand<Data>>
{
    static constexpr char const* NAME = "UserLoginSessionCommand";
    explicit UserLoginSessionCommand(Mode m = Mode::GET)
        : DeclaredCommand<81, UserLoginSessionCommand>(m)
    {}

    uint8_t hashAlgorithm = 0;
    uint8_t user = 0;
    Data challenge;

    static constexpr auto fields()
    {
        using C = UserLoginSessionCommand;
        // Only the algorithm travels in a GET, so a user or challenge set on a request is silently
        // left out.
        return std::make_tuple(field("hashAlgorithm", &C::hashAlgorithm, IN_GET | IN_INF),
                               field("user", &C::user, IN_INF),
                               field("challenge", &C::challenge, IN_INF));
    }
};

struct UserLoginStatusCommand : DeclaredCommand<82, UserLoginStatusCommand>
{
    static constexpr char const* NAME = "UserLoginStatusCommand";
    explicit UserLoginStatusCommand(Mode m = Mode::GET) : DeclaredCommand(m) {}

    uint8_t hashAlgorithm = 0;
    uint8_t secondByte = 0; // carried, not interpreted
    uint8_t thirdByte = 0;  // carried, not interpreted

    // INF is always three bytes; a GET is empty, so the algorithm cannot be chosen in the request.
    static constexpr auto fields()
    {
        using C = UserLoginStatusCommand;
        return std::make_tuple(field("hashAlgorithm", &C::hashAlgorithm, IN_INF),
                               field("secondByte", &C::secondByte, IN_INF),
                               field("thirdByte", &C::thirdByte, IN_INF));
    }
};

struct UserLogoutCommand : DeclaredCommand<83, UserLogoutCommand>
{
    static constexpr char const* NAME = "UserLogoutCommand";
    explicit UserLogoutCommand(Mode m = Mode::SET) : DeclaredCommand(m) {}

    uint8_t user = 0;
    uint8_t secondByte = 0; // carried, not interpreted

    static constexpr auto fields()
    {
        using C = UserLogoutCommand;
        // SET is one byte and INF two, so secondByte is lost when the command is serialised as a
        // SET.
        return std::make_tuple(field("user", &C::user, IN_SET | IN_INF),
                               field("secondByte", &C::secondByte, IN_INF));
    }
};

// GET and SET name a version; the INF answer says whether the detector
// supports storing its settings in that version's form and how far it got.
struct StoreUserSettingsRecordCommand : DeclaredCommand<105, StoreUserSettingsRecordCommand>
{
    // These are values of the status byte. Zero and one have no name here, so code that switches
    // on the status needs a branch for other values.
    enum Status : uint8_t
    {
        WRITTEN = 2,
        FAILED = 3,
        SERIALISE_ERROR = 4,
        BLOCK_WRITE_ERROR = 5,
    };

    static constexpr char const* NAME = "StoreUserSettingsRecordCommand";
    explicit StoreUserSettingsRecordCommand(Mode m = Mode::GET) : DeclaredCommand(m) {}

    uint8_t major = 0;
    uint8_t minor = 0;
    uint8_t patch = 0;
    // Any non-zero byte reads as true and true is written as 1, so a received 5 would be sent on
    // as 1.
    bool isSupported = false;
    // Kept as a plain byte rather than a Status, so a value outside the enumeration survives
    // parsing and serialising unchanged.
    uint8_t status = 0;

    static constexpr auto fields()
    {
        using C = StoreUserSettingsRecordCommand;
        // A mask of modes, not a version number: it puts the three version bytes in requests and
        // answers alike. For 1.4.0 a GET is 01 04 00, and an INF that reports it supported and
        // written is 01 04 00 01 02.
        constexpr uint8_t version = IN_GET | IN_SET | IN_INF;
        return std::make_tuple(
            field("major", &C::major, version), field("minor", &C::minor, version),
            field("patch", &C::patch, version), field("isSupported", &C::isSupported, IN_INF),
            field("status", &C::status, IN_INF));
    }
};

// Every command type of the catalogue, in id order.
using Catalogue =
    std::tuple<SoftwareVersionCommand, SoftwareResetCommand, SerialNumberCommand,
               SoftwareResetToBootloaderCommand, ProductTypeCommand, HardwareVersionCommand,
               UserVerificationCodeCommand, FeatureUnlocksCommand,
               FilePutLpdCommand<LpdVector<uint16_t>>, UserLoginCommand<LpdVector<uint8_t>>,
               UserLoginSessionCommand<LpdVector<uint8_t>>, UserLoginStatusCommand,
               UserLogoutCommand, StoreUserSettingsRecordCommand>;

// Name of the catalogue command with this id ("ProductTypeCommand"), or null.
char const* command_name(uint16_t id);

} // namespace control
} // namespace zimlet
} // namespace qorv
