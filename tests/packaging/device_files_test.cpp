// The udev rule and the metainfo's hardware list are generated from the
// device-family file. The rule must give the seat's user access to the
// detector's hidraw nodes, in application and bootloader mode, and to nothing
// else: no other device, no MODE or GROUP that opens it to everyone.
#include "keys/zenthra_family.h"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QString>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <ostream>

namespace {

// A file that cannot be opened reads as empty, which gives an empty list of pairs, so the
// comparison with the expected ids fails.
QByteArray read_all(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Four lower-case hex digits each, padded with zeros: 0x1234 and 0x1 give "1234:0001". The two
// parsers below return the same form, so the lists can be compared as text.
QString usb_pair(uint16_t vendor, uint16_t product)
{
    return QStringLiteral("%1:%2")
        .arg(vendor, 4, 16, QLatin1Char('0'))
        .arg(product, 4, 16, QLatin1Char('0'));
}

// The vendor:product pairs of a rules file. A line that is not exactly a
// hidraw uaccess rule for one vendor and product id is reported as "bad: ...".
QStringList udev_pairs(const QByteArray& rules)
{
    // Anchored at both ends, so a rule with anything added, such as a MODE or GROUP, does not
    // match. Upper-case hex digits do not match either.
    static const QRegularExpression rule(
        QStringLiteral(R"re(^SUBSYSTEM=="hidraw", ATTRS\{idVendor\}=="([0-9a-f]{4})", )re"
                       R"re(ATTRS\{idProduct\}=="([0-9a-f]{4})", TAG\+="uaccess"$)re"));
    QStringList pairs;
    for (const QString& line : QString::fromUtf8(rules).split(QLatin1Char('\n'))) {
        if (line.trimmed().isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        const auto match = rule.match(line);
        // A line that does not fit stays in the list, so the comparison fails and its message
        // shows the offending line.
        pairs << (match.hasMatch() ? match.captured(1) + QLatin1Char(':') + match.captured(2)
                                   : QStringLiteral("bad: ") + line);
    }
    return pairs;
}

// The same pairs from the metainfo's modalias lines ("usb:v3A7Cp5A01d*").
QStringList modalias_pairs(const QByteArray& metainfo)
{
    // Hex digits must be upper case here, unlike in the udev rule. Text that does not fit is
    // passed over without a report, so a malformed modalias shows only as a missing pair.
    static const QRegularExpression modalias(
        QStringLiteral("<modalias>usb:v([0-9A-F]{4})p([0-9A-F]{4})d\\*</modalias>"));
    QStringList pairs;
    auto it = modalias.globalMatch(QString::fromUtf8(metainfo));
    while (it.hasNext()) {
        const auto match = it.next();
        // Lowered to the form of usb_pair: "3A7C:5A01" becomes "3a7c:5a01".
        pairs << (match.captured(1) + QLatin1Char(':') + match.captured(2)).toLower();
    }
    return pairs;
}

TEST(DeviceFiles, BuiltRuleAndMetainfoNameExactlyTheIdsTheApplicationSearches)
{
    QStringList expected;
    for (uint16_t product : zenthra_family::discovery_product_ids())
        expected << usb_pair(zenthra_family::vendor_id(), product);
    // One id may serve both modes. Only the expected list is reduced, so a rule or modalias
    // written twice still fails the comparison.
    expected.removeDuplicates();
    expected.sort();

    QStringList rules = udev_pairs(read_all(QStringLiteral(UU_BUILT_UDEV_RULE)));
    rules.sort();
    EXPECT_EQ(rules, expected);
    QStringList modaliases = modalias_pairs(read_all(QStringLiteral(UU_BUILT_METAINFO)));
    modaliases.sort();
    EXPECT_EQ(modaliases, expected);
}

// One family file and what the generator must make of it, for the udev rule and the metainfo
// alike.
struct GeneratorCase
{
    const char* name;
    const char* family;   // JSON
    const char* expected; // sorted vendor:product pairs joined by spaces; null: refused
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name instead of the
// bytes of its pointers.
void PrintTo(const GeneratorCase& c, std::ostream* os)
{
    *os << c.name;
}

// GoogleTest builds a new fixture for each case, so outputs go to a new temporary directory and a
// file found there comes from this case.
class DeviceIdsGeneratorTest : public ::testing::TestWithParam<GeneratorCase>
{
protected:
    // Runs the generator; true when it succeeded.
    bool generate(const QString& kind, const QString& output)
    {
        const QString family = dir.filePath(QStringLiteral("family.json"));
        QFile file(family);
        if (!file.open(QIODevice::WriteOnly))
            return false;
        // The family text is written again on each call, and the file is closed before cmake
        // starts so that it reads the complete text.
        file.write(GetParam().family);
        file.close();
        QProcess cmake;
        // In script mode cmake handles its arguments in order, so the -D definitions have to stand
        // before -P for the script to see them.
        cmake.start(QStringLiteral(UU_CMAKE_COMMAND),
                    {QStringLiteral("-DFAMILY=") + family, QStringLiteral("-DKIND=") + kind,
                     QStringLiteral("-DTEMPLATE=" UU_METAINFO_TEMPLATE),
                     QStringLiteral("-DUU_HOMEPAGE=https://example.invalid"),
                     QStringLiteral("-DOUTPUT=") + output, QStringLiteral("-P"),
                     QStringLiteral(UU_DEVICE_IDS_SCRIPT)});
        // waitForFinished is also false when cmake did not start or ran over 60 seconds. The exit
        // code means something only after a normal exit, so that is tested first.
        return cmake.waitForFinished(60000) && cmake.exitStatus() == QProcess::NormalExit &&
               cmake.exitCode() == 0;
    }

    QTemporaryDir dir;
};

TEST_P(DeviceIdsGeneratorTest, WritesOneRuleAndModaliasPerIdOrRefusesTheFile)
{
    const GeneratorCase& c = GetParam();
    const QString rules = dir.filePath(QStringLiteral("70-update-utility.rules"));
    const QString metainfo = dir.filePath(QStringLiteral("metainfo.xml"));
    // Both kinds are generated before either is judged, so a refused file is shown to be refused
    // for the rule and for the metainfo.
    const bool madeRules = generate(QStringLiteral("udev"), rules);
    const bool madeMetainfo = generate(QStringLiteral("metainfo"), metainfo);
    // Refusal means a failed run and also no output file, so that no partly written rule is left
    // behind.
    if (!c.expected) {
        EXPECT_FALSE(madeRules);
        EXPECT_FALSE(madeMetainfo);
        EXPECT_FALSE(QFile::exists(rules));
        EXPECT_FALSE(QFile::exists(metainfo));
        return;
    }
    ASSERT_TRUE(madeRules);
    ASSERT_TRUE(madeMetainfo);
    // Sorted because the family file's order is free: the first case lists 0x5a02 before 0x5a01.
    QStringList fromRules = udev_pairs(read_all(rules));
    fromRules.sort();
    EXPECT_EQ(fromRules.join(QLatin1Char(' ')), QString::fromLatin1(c.expected));
    QStringList fromMetainfo = modalias_pairs(read_all(metainfo));
    fromMetainfo.sort();
    EXPECT_EQ(fromMetainfo.join(QLatin1Char(' ')), QString::fromLatin1(c.expected));
}

// The first case also shows that otherProductIds are left out, and the equal ids of
// one_id_for_both_modes must give a single pair. In number_instead_of_text, 14972 is 0x3a7c in
// decimal, so only its JSON type is wrong. The names become test names and so must be unique and
// consist of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    FamilyFiles, DeviceIdsGeneratorTest,
    ::testing::Values(
        GeneratorCase{"application_and_bootloader_ids",
                      R"({"vendorId": "0x3a7c", "productIds": ["0x5a02", "0x5a01"],
                          "otherProductIds": ["0x5a10", "0x5a11", "0x5a12", "0x5a13"]})",
                      "3a7c:5a01 3a7c:5a02"},
        GeneratorCase{"upper_case_ids",
                      R"({"vendorId": "0X1D6B", "productIds": ["0x0A0B", "0xFFFF"]})",
                      "1d6b:0a0b 1d6b:ffff"},
        GeneratorCase{"one_id_for_both_modes",
                      R"({"vendorId": "0x1234", "productIds": ["0x0001", "0x0001"]})", "1234:0001"},
        GeneratorCase{"five_digit_id",
                      R"({"vendorId": "0x12345", "productIds": ["0x0001", "0x0002"]})", nullptr},
        GeneratorCase{"id_without_prefix",
                      R"({"vendorId": "3a7c", "productIds": ["0x0001", "0x0002"]})", nullptr},
        GeneratorCase{"pattern_in_an_id",
                      R"({"vendorId": "0x3a7c", "productIds": ["0x5a0*", "0x0002"]})", nullptr},
        GeneratorCase{"number_instead_of_text",
                      R"({"vendorId": 14972, "productIds": ["0x0001", "0x0002"]})", nullptr},
        GeneratorCase{"one_product_id", R"({"vendorId": "0x3a7c", "productIds": ["0x5a01"]})",
                      nullptr},
        GeneratorCase{"no_vendor_id", R"({"productIds": ["0x5a01", "0x5a02"]})", nullptr},
        GeneratorCase{"not_json", "vendorId=0x3a7c", nullptr}),
    [](const ::testing::TestParamInfo<GeneratorCase>& info) { return info.param.name; });

} // namespace
