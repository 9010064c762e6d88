// The generated tables must give back exactly what the family file holds, and
// the run-time reader must refuse malformed files without echoing secrets.
#include "keys/family_file.h"
#include "keys/zenthra_family.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

using namespace zenthra_family;

// Reads the default family file at run time and compares it with the compiled-in lookup functions,
// then damages copies of the same file one member at a time and expects the loader to name the
// culprit. If loading fails, this helper records the failure with the loader's message and returns
// an empty FamilyFile, so callers go on to fail their comparisons instead of dereferencing an
// empty optional.
FamilyFile load_build_family()
{
    QString error;
    auto family = load_family_file(default_family_file_path(), &error);
    EXPECT_TRUE(family.has_value()) << qPrintable(error);
    return family.value_or(FamilyFile{});
}

TEST(ZenthraFamily, GeneratedTablesMatchFamilyFile)
{
    const FamilyFile family = load_build_family();
    EXPECT_EQ(vendor_id(), family.vendorId);
    EXPECT_EQ(discovery_product_ids(), family.productIds);
    EXPECT_EQ(other_product_ids(), family.otherProductIds);
    for (const auto& [productId, credential] : family.loginCredentials) {
        EXPECT_TRUE(has_login_credential(productId));
        // Compared as a whole: a mismatch must not print the credential.
        EXPECT_TRUE(login_credential(productId) == credential) << "product id " << productId;
    }
    // Credentials differ in length, so padding or cutting them to a common size would show here.
    EXPECT_EQ(login_credential(discovery_product_ids()[0]).size(), 20u);
    EXPECT_EQ(login_credential(discovery_product_ids()[1]).size(), 24u);
    EXPECT_EQ(login_credential(other_product_ids()[3]).size(), 16u);
    // Labels and key identifiers are also compared inside EXPECT_TRUE, which keeps their values
    // out of the failure output.
    EXPECT_TRUE(responder_label(Responder::TarselControlBox) == family.tarselControlBox.label);
    EXPECT_TRUE(responder_key_identifier(Responder::TarselControlBox) ==
                family.tarselControlBox.keyIdentifier);
    EXPECT_TRUE(responder_label(Responder::BrlControlBox) == family.brlControlBox.label);
    EXPECT_TRUE(responder_key_identifier(Responder::BrlPod) == family.brlPod.keyIdentifier);
}

TEST(ZenthraFamily, UnknownProductIdHasNoCredential)
{
    // Flipping all 16 bits gives a value that differs from the vendor id, for example 0x1234
    // becomes 0xEDCB. That alone does not rule out a known product id, so the next line asserts it
    // first.
    const uint16_t unknown = static_cast<uint16_t>(vendor_id() ^ 0xFFFF);
    ASSERT_FALSE(has_login_credential(unknown));
    EXPECT_TRUE(login_credential(unknown).empty());
}

// One way to spoil the file. name becomes part of the test's name, so it must be unique and
// alphanumeric; reported is a substring looked for in the error.
struct BadFileCase
{
    const char* name;
    const char* member; // JSON member replaced
    const char* value;  // its new JSON text
    const char* reported;
};

class FamilyFileRejects : public ::testing::TestWithParam<BadFileCase>
{
};

TEST_P(FamilyFileRejects, NamesTheMember)
{
    QFile source(default_family_file_path());
    ASSERT_TRUE(source.open(QIODevice::ReadOnly));
    QJsonObject root = QJsonDocument::fromJson(source.readAll()).object();
    const BadFileCase& c = GetParam();
    // The brackets let a bare string or number be parsed as an array element, which is then taken
    // out again. The whole top-level member is replaced, including entries the case does not
    // mention.
    root[QString::fromLatin1(c.member)] =
        QJsonDocument::fromJson(QByteArray("[") + c.value + "]").array().at(0);

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("family.json"));
    QFile out(path);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(QJsonDocument(root).toJson());
    out.close();

    QString error;
    EXPECT_FALSE(load_family_file(path, &error).has_value());
    EXPECT_TRUE(error.contains(QString::fromLatin1(c.reported))) << qPrintable(error);
}

// 4660 would fit 16 bits but is refused because it is a JSON number, not a hex string.
INSTANTIATE_TEST_SUITE_P(
    Cases, FamilyFileRejects,
    ::testing::Values(
        BadFileCase{"VendorIdTooShort", "vendorId", "\"0x12\"", "vendorId"},
        BadFileCase{"VendorIdNumber", "vendorId", "4660", "vendorId"},
        BadFileCase{"ThreeProductIds", "productIds", "[\"0x0001\",\"0x0002\",\"0x0003\"]",
                    "productIds"},
        BadFileCase{"CredentialsMissing", "loginCredentials", "{}", "loginCredentials lacks"},
        BadFileCase{"KeyTooShort", "firmwareKeys", "{\"2\":\"00\",\"3\":\"00\"}", "firmwareKeys.2"},
        BadFileCase{"DerivedKeyGiven", "firmwareKeys",
                    "{\"10\":\"0000000000000000000000000000000000000000000000000000000000000000\"}",
                    "firmwareKeys.10"},
        BadFileCase{"ShortLabel", "responders",
                    "{\"tarselControlBox\":{\"label\":\"short\",\"keyIdentifier\":"
                    "\"12345678_ABCDEFGHIJKL\"}}",
                    "tarselControlBox.label"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
