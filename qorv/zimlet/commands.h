// The control command catalogue (all group GENERIC). Each command is a plain
// structure: the common header, then its fields in wire order. A field absent
// from a mode is neither written nor read and stays zero or empty.
#pragma once

#include <array>
#include <cstdint>

#include "qorv/zimlet/control.h"

namespace qorv {
namespace zimlet {

// Product identifier reported by ProductTypeCommand; any other value is a
// different product. Converts to and from the 16-bit field implicitly.
enum ProductTypeId : uint16_t
{
    ZenthraApplication = 35,
    ZenthraBootloader = 36,
};

namespace control {

// 3. GET, SET: none. INF: major, minor, patch, build (16-bit).
struct SoftwareVersionCommand : GenericCommand<3>
{
    explicit SoftwareVersionCommand(Mode m = Mode::GET) : GenericCommand(m) {}
    void parse(Mode m, Extractor& in);
    void serialise(Mode m, Builder& out) const;

    uint8_t major = 0;
    uint8_t minor = 0;
    uint8_t patch = 0;
    uint16_t build = 0;
};

// 5. No fields; SET restarts the detector into its application.
struct SoftwareResetCommand : GenericCommand<5>
{
    explicit SoftwareResetCommand(Mode m = Mode::SET) : GenericCommand(m) {}
    void parse(Mode, Extractor&) {}
    void serialise(Mode, Builder&) const {}
};

// 17. GET, SET: none. INF: 16 raw bytes.
struct SerialNumberCommand : GenericCommand<17>
{
    explicit SerialNumberCommand(Mode m = Mode::GET) : GenericCommand(m) {}
    void parse(Mode m, Extractor& in);
    void serialise(Mode m, Builder& out) const;

    std::array<uint8_t, 16> serialNumber{};
};

// 19. No fields; SET restarts the detector into its bootloader.
struct SoftwareResetToBootloaderCommand : GenericCommand<19>
{
    explicit SoftwareResetToBootloaderCommand(Mode m = Mode::SET) : GenericCommand(m) {}
    void parse(Mode, Extractor&) {}
    void serialise(Mode, Builder&) const {}
};

// 20. GET, SET: none. INF: product type (a ProductTypeId), two carried values.
struct ProductTypeCommand : GenericCommand<20>
{
    explicit ProductTypeCommand(Mode m = Mode::GET) : GenericCommand(m) {}
    void parse(Mode m, Extractor& in);
    void serialise(Mode m, Builder& out) const;

    uint16_t productType = 0;
    uint16_t secondValue = 0;
    uint16_t thirdValue = 0;
};

// 35. GET, SET: none. INF: hardware version.
struct HardwareVersionCommand : GenericCommand<35>
{
    explicit HardwareVersionCommand(Mode m = Mode::GET) : GenericCommand(m) {}
    void parse(Mode m, Extractor& in);
    void serialise(Mode m, Builder& out) const;

    uint8_t hardwareVersion = 0;
};

// 56. GET, SET: none. INF: user verification code (32-bit).
struct UserVerificationCodeCommand : GenericCommand<56>
{
    explicit UserVerificationCodeCommand(Mode m = Mode::GET) : GenericCommand(m) {}
    void parse(Mode m, Extractor& in);
    void serialise(Mode m, Builder& out) const;

    uint32_t userVerificationCode = 0;
};

// 75. GET, SET: none. INF: feature unlocks, feature mask (32-bit each).
struct FeatureUnlocksCommand : GenericCommand<75>
{
    explicit FeatureUnlocksCommand(Mode m = Mode::GET) : GenericCommand(m) {}
    void parse(Mode m, Extractor& in);
    void serialise(Mode m, Builder& out) const;

    uint32_t featureUnlocks = 0;
    uint32_t featureMask = 0;
};

// 78. GET: file id. SET, INF: file id, offset (32-bit), data.
template <typename Data> struct FilePutLpdCommand : GenericCommand<78>
{
    static constexpr uint16_t FIRMWARE_IMAGE_FILE_ID = 11000;

    explicit FilePutLpdCommand(Mode m = Mode::SET) : GenericCommand(m) {}
    void parse(Mode m, Extractor& in)
    {
        if (m == Mode::GET || m == Mode::SET || m == Mode::INF)
            fileId = in.extract<uint16_t>();
        if (m == Mode::SET || m == Mode::INF) {
            offset = in.extract<uint32_t>();
            data.parse(in);
        }
    }
    void serialise(Mode m, Builder& out) const
    {
        if (m == Mode::GET || m == Mode::SET || m == Mode::INF)
            out.append(fileId);
        if (m == Mode::SET || m == Mode::INF) {
            out.append(offset);
            data.serialise(out);
        }
    }

    uint16_t fileId = 0;
    uint32_t offset = 0;
    Data data;
};

// 80. GET: none. SET, INF: user, hash algorithm (1 = SHA2-256), response.
template <typename Data> struct UserLoginCommand : GenericCommand<80>
{
    explicit UserLoginCommand(Mode m = Mode::SET) : GenericCommand(m) {}
    void parse(Mode m, Extractor& in)
    {
        if (m == Mode::SET || m == Mode::INF) {
            user = in.extract<uint8_t>();
            hashAlgorithm = in.extract<uint8_t>();
            response.parse(in);
        }
    }
    void serialise(Mode m, Builder& out) const
    {
        if (m == Mode::SET || m == Mode::INF) {
            out.append(user).append(hashAlgorithm);
            response.serialise(out);
        }
    }

    uint8_t user = 0;
    uint8_t hashAlgorithm = 0;
    Data response;
};

// 81. GET: hash algorithm. SET: none. INF: hash algorithm, user, challenge.
template <typename Data> struct UserLoginSessionCommand : GenericCommand<81>
{
    explicit UserLoginSessionCommand(Mode m = Mode::GET) : GenericCommand(m) {}
    void parse(Mode m, Extractor& in)
    {
        if (m == Mode::GET || m == Mode::INF)
            hashAlgorithm = in.extract<uint8_t>();
        if (m == Mode::INF) {
            user = in.extract<uint8_t>();
            challenge.parse(in);
        }
    }
    void serialise(Mode m, Builder& out) const
    {
        if (m == Mode::GET || m == Mode::INF)
            out.append(hashAlgorithm);
        if (m == Mode::INF) {
            out.append(user);
            challenge.serialise(out);
        }
    }

    uint8_t hashAlgorithm = 0;
    uint8_t user = 0;
    Data challenge;
};

// 82. GET, SET: none. INF: hash algorithm, two carried bytes.
struct UserLoginStatusCommand : GenericCommand<82>
{
    explicit UserLoginStatusCommand(Mode m = Mode::GET) : GenericCommand(m) {}
    void parse(Mode m, Extractor& in);
    void serialise(Mode m, Builder& out) const;

    uint8_t hashAlgorithm = 0;
    uint8_t secondByte = 0;
    uint8_t thirdByte = 0;
};

// 83. GET: none. SET: user. INF: user, one carried byte.
struct UserLogoutCommand : GenericCommand<83>
{
    explicit UserLogoutCommand(Mode m = Mode::SET) : GenericCommand(m) {}
    void parse(Mode m, Extractor& in);
    void serialise(Mode m, Builder& out) const;

    uint8_t user = 0;
    uint8_t secondByte = 0;
};

// 105. GET, SET: version. INF: version, isSupported, status.
struct StoreUserSettingsRecordCommand : GenericCommand<105>
{
    enum Status : uint8_t
    {
        WRITTEN = 2,
        FAILED = 3,
        SERIALISE_ERROR = 4,
        BLOCK_WRITE_ERROR = 5,
    };

    explicit StoreUserSettingsRecordCommand(Mode m = Mode::GET) : GenericCommand(m) {}
    void parse(Mode m, Extractor& in);
    void serialise(Mode m, Builder& out) const;

    uint8_t major = 0;
    uint8_t minor = 0;
    uint8_t patch = 0;
    bool isSupported = false;
    uint8_t status = 0;
};

} // namespace control
} // namespace zimlet
} // namespace qorv
