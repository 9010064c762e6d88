#include "qorv/zimlet/commands.h"

namespace qorv {
namespace zimlet {
namespace control {

void SoftwareVersionCommand::parse(Mode m, Extractor& in)
{
    if (m != Mode::INF)
        return;
    major = in.extract<uint8_t>();
    minor = in.extract<uint8_t>();
    patch = in.extract<uint8_t>();
    build = in.extract<uint16_t>();
}

void SoftwareVersionCommand::serialise(Mode m, Builder& out) const
{
    if (m == Mode::INF)
        out.append(major).append(minor).append(patch).append(build);
}

void SerialNumberCommand::parse(Mode m, Extractor& in)
{
    if (m == Mode::INF)
        in.extractBytes(serialNumber.data(), serialNumber.size());
}

void SerialNumberCommand::serialise(Mode m, Builder& out) const
{
    if (m == Mode::INF)
        out.appendBytes(serialNumber.data(), serialNumber.size());
}

void ProductTypeCommand::parse(Mode m, Extractor& in)
{
    if (m != Mode::INF)
        return;
    productType = in.extract<uint16_t>();
    secondValue = in.extract<uint16_t>();
    thirdValue = in.extract<uint16_t>();
}

void ProductTypeCommand::serialise(Mode m, Builder& out) const
{
    if (m == Mode::INF)
        out.append(productType).append(secondValue).append(thirdValue);
}

void HardwareVersionCommand::parse(Mode m, Extractor& in)
{
    if (m == Mode::INF)
        hardwareVersion = in.extract<uint8_t>();
}

void HardwareVersionCommand::serialise(Mode m, Builder& out) const
{
    if (m == Mode::INF)
        out.append(hardwareVersion);
}

void UserVerificationCodeCommand::parse(Mode m, Extractor& in)
{
    if (m == Mode::INF)
        userVerificationCode = in.extract<uint32_t>();
}

void UserVerificationCodeCommand::serialise(Mode m, Builder& out) const
{
    if (m == Mode::INF)
        out.append(userVerificationCode);
}

void FeatureUnlocksCommand::parse(Mode m, Extractor& in)
{
    if (m != Mode::INF)
        return;
    featureUnlocks = in.extract<uint32_t>();
    featureMask = in.extract<uint32_t>();
}

void FeatureUnlocksCommand::serialise(Mode m, Builder& out) const
{
    if (m == Mode::INF)
        out.append(featureUnlocks).append(featureMask);
}

void UserLoginStatusCommand::parse(Mode m, Extractor& in)
{
    if (m != Mode::INF)
        return;
    hashAlgorithm = in.extract<uint8_t>();
    secondByte = in.extract<uint8_t>();
    thirdByte = in.extract<uint8_t>();
}

void UserLoginStatusCommand::serialise(Mode m, Builder& out) const
{
    if (m == Mode::INF)
        out.append(hashAlgorithm).append(secondByte).append(thirdByte);
}

void UserLogoutCommand::parse(Mode m, Extractor& in)
{
    if (m == Mode::SET || m == Mode::INF)
        user = in.extract<uint8_t>();
    if (m == Mode::INF)
        secondByte = in.extract<uint8_t>();
}

void UserLogoutCommand::serialise(Mode m, Builder& out) const
{
    if (m == Mode::SET || m == Mode::INF)
        out.append(user);
    if (m == Mode::INF)
        out.append(secondByte);
}

void StoreUserSettingsRecordCommand::parse(Mode m, Extractor& in)
{
    if (m != Mode::GET && m != Mode::SET && m != Mode::INF)
        return;
    major = in.extract<uint8_t>();
    minor = in.extract<uint8_t>();
    patch = in.extract<uint8_t>();
    if (m == Mode::INF) {
        isSupported = in.extract<uint8_t>() != 0;
        status = in.extract<uint8_t>();
    }
}

void StoreUserSettingsRecordCommand::serialise(Mode m, Builder& out) const
{
    if (m != Mode::GET && m != Mode::SET && m != Mode::INF)
        return;
    out.append(major).append(minor).append(patch);
    if (m == Mode::INF)
        out.append(static_cast<uint8_t>(isSupported ? 1 : 0)).append(status);
}

} // namespace control
} // namespace zimlet
} // namespace qorv
