// Names, hardware-version helpers and version texts of the domain types.
#include "fwup/core/types.h"
#include "support/message_capture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using namespace fwup;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using uutest::MessageCapture;

namespace {

// Runs the domain types' conversions over small tables and compares the results: model numbers to
// names and back, a hardware-version word to its two bytes and back, and version texts to
// three-part versions that can be ordered. Where a conversion also logs, a MessageCapture made
// before the call collects the line, so the exact text is checked along with the value. The
// version-text test is one body fed by two lists of cases; the other tests hold their inputs
// themselves. No test leaves state for another, so their order does not matter.
struct TypeCase
{
    int value;
    const char* nameKey;
    const char* displayName;
    const char* upperCode;
    const char* catalogKey;
    bool catalogWarning;
};

TEST(DetectorTypeNames, FollowTheTableAndFallBackOutsideIt)
{
    // Values 1 to 6 are the models and 0 is the "none" entry. 7 and -1 lie just outside both ends
    // and 1000 far outside, and all three must give the same fallback texts. Row 2 is the odd one:
    // its name key "vantor" differs from its catalog key "kor5200".
    const TypeCase cases[] = {
        {0, "", "None", "NONE", "_", true},
        {1, "rvn4100", "RVN 4100", "RVN4100", "rvn4100", false},
        {2, "vantor", "KOR 5200", "KOR5200", "kor5200", false},
        {3, "zenthrapro", "ZENTHRA PRO", "ZENTHRAPRO", "zenthrapro", false},
        {4, "zenthramax", "ZENTHRA MAX", "ZENTHRAMAX", "zenthramax", false},
        {5, "rvn4100b", "RVN 4100 B", "RVN4100B", "rvn4100b", false},
        {6, "brl", "BRL", "BRL", "brl", false},
        {7, "", "Invalid Detector Type", "?INVALID?", "_", true},
        {-1, "", "Invalid Detector Type", "?INVALID?", "_", true},
        {1000, "", "Invalid Detector Type", "?INVALID?", "_", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        // Casting from int lets the numbers outside the table reach the name functions' fallback.
        const auto type = static_cast<DetectorType>(c.value);
        MessageCapture capture;
        EXPECT_EQ(detector_name_for_detector_type(type), QString(c.nameKey));
        EXPECT_EQ(detector_display_name(type), QString(c.displayName));
        EXPECT_EQ(detector_upper_case_code(type), QString(c.upperCode));
        // For value 0 the name lookup above logs a debug line of its own. Without this clear, that
        // line would be counted with the catalog-key warning expected below.
        capture.clear();
        EXPECT_EQ(detector_catalog_key(type), QString(c.catalogKey));
        if (c.catalogWarning) {
            EXPECT_THAT(capture.lines(),
                        ElementsAre("W: Handled request for JSON key for a sentinel / "
                                    "placeholder detector type"));
        } else {
            EXPECT_THAT(capture.lines(), IsEmpty());
        }
    }
}

TEST(DetectorTypeNames, NoneAnnouncesItselfAsDebugMessage)
{
    MessageCapture capture;
    EXPECT_TRUE(detector_name_for_detector_type(NONE).isEmpty());
    EXPECT_THAT(capture.lines(), ElementsAre("D: Detector type NONE selected"));
}

TEST(DetectorTypeNames, NameKeysAreMatchedExactly)
{
    struct Case
    {
        const char* name;
        DetectorType expected;
    };
    // After the six valid keys come near misses: other letter case, a catalog key in place of a
    // name key, a trailing space, a cut-off key and an empty text. Each must give NONE, not the
    // closest model.
    const Case cases[] = {
        {"rvn4100", RVN4100},
        {"rvn4100b", RVN4100B},
        {"vantor", KOR5200},
        {"zenthrapro", ZENTHRAPRO},
        {"zenthramax", ZENTHRAMAX},
        {"brl", BRL},
        {"ZenthraPro", NONE},
        {"kor5200", NONE},
        {"zenthrapro ", NONE},
        {"rvn410", NONE},
        {"", NONE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(detector_type_from_detector_name(QString(c.name)), c.expected);
    }
    // Every key names its own model (the catalog key of model 2 does not).
    for (int value = 1; value <= 6; ++value) {
        const auto type = static_cast<DetectorType>(value);
        // For example, 2 gives "vantor", which must lead back to KOR5200.
        EXPECT_EQ(detector_type_from_detector_name(detector_name_for_detector_type(type)), type);
    }
}

TEST(HardwareVersion, CombinesAndSeparatesControlBoxAndPodBytes)
{
    // The control-box byte is the high one: 0x12 and 0x34 give 0x12 * 256 + 0x34 = 0x1234.
    EXPECT_EQ(combine_cbx_pod_hw_version(0x12, 0x34), 0x1234);
    struct Case
    {
        uint16_t hw;
        uint8_t cbx;
        uint8_t pod;
    };
    const Case cases[] = {{0x1234, 0x12, 0x34},
                          {0x0000, 0, 0},
                          {0xFF00, 0xFF, 0},
                          {0x00FF, 0, 0xFF},
                          {0xFFFF, 0xFF, 0xFF}};
    for (const auto& c : cases) {
        // 0xAA is not an expected byte in any row, so an output that is never written fails the
        // check, even where 0 is expected.
        uint8_t cbx = 0xAA;
        uint8_t pod = 0xAA;
        separate_cbx_pod_hw_version(c.hw, cbx, pod);
        EXPECT_EQ(cbx, c.cbx) << std::hex << c.hw;
        EXPECT_EQ(pod, c.pod) << std::hex << c.hw;
        EXPECT_EQ(combine_cbx_pod_hw_version(c.cbx, c.pod), c.hw);
    }
}

struct VersionCase
{
    const char* text;
    // A default Version stands for rejected text. "0.0.0" parses to the same value, so the result
    // alone does not tell the two apart.
    Version expected;
    // True where a numeric part exceeds 255, as in "2.1.300". Text of the wrong shape, such as
    // "2x1.12", is rejected without a message.
    bool outOfRangeMessage;
};

class VersionFromString : public ::testing::TestWithParam<VersionCase>
{
};

TEST_P(VersionFromString, Parses)
{
    MessageCapture capture;
    const Version v = Version::fromString(QString::fromUtf8(GetParam().text));
    // Comparing the text forms makes a failure print both versions readably.
    EXPECT_EQ(v.toString(), GetParam().expected.toString());
    if (GetParam().outOfRangeMessage)
        EXPECT_THAT(capture.lines(), ElementsAre("D: Version out of range"));
    else
        EXPECT_THAT(capture.lines(), IsEmpty());
}

// A single "-" ends the version and the rest is dropped, even when empty, but a second "-" rejects
// the whole text. Signs and a wrong number of parts are rejected, while leading zeros are
// accepted. Cases are named by index because the texts hold characters that a test name may not
// contain.
INSTANTIATE_TEST_SUITE_P(
    Texts, VersionFromString,
    ::testing::Values(
        VersionCase{"", Version(), false}, VersionCase{"2.1.12", Version(2, 1, 12), false},
        VersionCase{"2.1.12-beta", Version(2, 1, 12), false},
        VersionCase{"2.1.12-", Version(2, 1, 12), false},
        VersionCase{"2.1.12-a-b", Version(), false}, VersionCase{"2.1.300", Version(), true},
        VersionCase{"2x1.12", Version(), false}, VersionCase{"2x1x12", Version(), false},
        VersionCase{"255.255.255", Version(255, 255, 255), false},
        VersionCase{"256.0.0", Version(), true}, VersionCase{"0.0.256", Version(), true},
        VersionCase{"99999999999.0.0", Version(), true},
        VersionCase{"02.01.012", Version(2, 1, 12), false}, VersionCase{"0.0.0", Version(), false},
        VersionCase{"2.1", Version(), false}, VersionCase{"1.2.3.4", Version(), false},
        VersionCase{"12345", Version(), false}, VersionCase{"a.b.c", Version(), false},
        VersionCase{"-2.1.12", Version(), false}, VersionCase{"2.-1.12", Version(), false},
        VersionCase{"2.+1.12", Version(), false}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

// Text around a version, as a server answer or a hand-edited catalog may carry it, is not part
// of it; whitespace inside still spoils it.
INSTANTIATE_TEST_SUITE_P(Whitespace, VersionFromString,
                         ::testing::Values(VersionCase{"2.1.12\n", Version(2, 1, 12), false},
                                           VersionCase{"2.1.12\r\n", Version(2, 1, 12), false},
                                           VersionCase{"2.1.12 ", Version(2, 1, 12), false},
                                           VersionCase{" 2.1.12", Version(2, 1, 12), false},
                                           VersionCase{"\t2.1.12  \n", Version(2, 1, 12), false},
                                           VersionCase{"2.1.12-beta\n", Version(2, 1, 12), false},
                                           VersionCase{"2.1.300\n", Version(), true},
                                           VersionCase{" \n ", Version(), false},
                                           VersionCase{"2. 1.12", Version(), false},
                                           VersionCase{"2.1.12 -beta", Version(), false},
                                           VersionCase{"2.1 .12", Version(), false}),
                         [](const auto& info) { return "case" + std::to_string(info.index); });

TEST(Version, TextFormHasNoLeadingZeros)
{
    EXPECT_EQ(Version(2, 1, 12).toString(), "2.1.12");
    EXPECT_EQ(Version().toString(), "0.0.0");
    EXPECT_EQ(Version(255, 0, 7).toString(), "255.0.7");
    EXPECT_EQ(Version::fromString(Version(255, 0, 7).toString()), Version(255, 0, 7));
    // Only 0.0.0 is null; one nonzero part is enough to make a version count as present.
    EXPECT_TRUE(Version().isNull());
    EXPECT_FALSE(Version(0, 0, 1).isNull());
}

TEST(Version, OrdersNumericallyByMajorMinorPatch)
{
    // Compared as text, "1.10.0" would sort before "1.9.9", because '1' comes before '9'.
    EXPECT_GT(Version::fromString("1.10.0"), Version::fromString("1.9.9"));
    const Version ascending[] = {Version(0, 0, 0),     Version(0, 0, 1), Version(0, 1, 0),
                                 Version(0, 255, 255), Version(1, 0, 0), Version(1, 9, 9),
                                 Version(1, 10, 0),    Version(2, 0, 0)};
    // Each entry is compared with its successor, so the array must stay strictly ascending. The i
    // + 1 bound stops at the last pair.
    for (size_t i = 0; i + 1 < std::size(ascending); ++i) {
        SCOPED_TRACE(ascending[i].toString().toStdString());
        EXPECT_LT(ascending[i], ascending[i + 1]);
        EXPECT_FALSE(ascending[i + 1] < ascending[i]);
        EXPECT_NE(ascending[i], ascending[i + 1]);
        EXPECT_LE(ascending[i], ascending[i]);
        EXPECT_GE(ascending[i], ascending[i]);
    }
    // The suffix is dropped while parsing, so it has no part in comparisons.
    EXPECT_EQ(Version(1, 2, 3), Version::fromString("1.2.3-rc"));
}

TEST(InstalledVersionText, AppendsThePodVersionOnlyWhenPresent)
{
    DetectorIdentity identity;
    identity.detectorSoftwareVersion = Version(2, 1, 12);
    // The pod version is still null here, so neither a hyphen nor "0.0.0" may appear.
    EXPECT_EQ(installed_version_text(identity), "2.1.12");
    identity.podSoftwareVersion = Version(1, 0, 3);
    EXPECT_EQ(installed_version_text(identity), "2.1.12-1.0.3");
}

} // namespace
