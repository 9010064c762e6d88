// Reading the server's answers: unwrapping, member types and the strict Base64 decoder.
#include "fwup/server/server_answer.h"
#include "tools/update-server/testing/update_server_fixture.h"

#include <QRandomGenerator>
#include <gtest/gtest.h>

using fwup::decode_base64;

namespace {

TEST(ServerAnswer, UnwrapsTheCallbackAndRefusesTheBareObject)
{
    QJsonObject object;
    QString error;
    EXPECT_TRUE(fwup::unwrap_server_answer("x({\"a\":1})", object, error));
    EXPECT_EQ(object.value(QStringLiteral("a")).toInt(), 1);
    // The last character always goes, so the bare object loses its closing brace.
    EXPECT_FALSE(fwup::unwrap_server_answer("{\"a\":1}", object, error));
    EXPECT_FALSE(error.isEmpty());
    // Without the callback and its parentheses nothing is left to parse, so an empty call has to
    // fail just as the empty text below does.
    EXPECT_FALSE(fwup::unwrap_server_answer("x()", object, error));
    EXPECT_FALSE(fwup::unwrap_server_answer("", object, error));
    // Valid JSON alone is not enough: the wrapped value must be an object, and this one is an
    // array.
    EXPECT_FALSE(fwup::unwrap_server_answer("x([1,2])", object, error));
}

TEST(ServerAnswer, IntegersMustBeWholeAndFitAnInt)
{
    // 3e12 is whole but exceeds the largest int, 2147483647, so the range counts as well as
    // wholeness. A boolean must not pass as 1, nor a null value as 0.
    struct Case
    {
        QJsonValue value;
        bool ok;
        int result;
    } cases[] = {
        {QJsonValue(2000000), true, 2000000}, {QJsonValue(QStringLiteral("740000")), true, 740000},
        {QJsonValue(-5), true, -5},           {QJsonValue(1.5), false, 0},
        {QJsonValue(3e12), false, 0},         {QJsonValue(QStringLiteral("12abc")), false, 0},
        {QJsonValue(true), false, 0},         {QJsonValue(), false, 0},
    };
    for (const Case& c : cases) {
        int result = 0;
        EXPECT_EQ(fwup::read_answer_int(c.value, result), c.ok)
            << c.value.toVariant().toString().toStdString();
        if (c.ok) {
            EXPECT_EQ(result, c.result);
        }
    }
}

TEST(ServerAnswer, Base64DecodesWhatQtDecodes)
{
    QRandomGenerator random(7);
    // Sizes 0 to 5 cover every remainder of a division by 3, so the padded texts end in none, one
    // or two equals signs. 740000 bytes leave a remainder of 2 and give 986668 characters, the
    // last one a sign.
    for (int size : {0, 1, 2, 3, 4, 5, 57, 740000}) {
        const QByteArray bytes =
            uu_testing::UpdateServerFixture::patternBytes(size, random.generate());
        for (QByteArray::Base64Options option :
             {QByteArray::Base64Options(QByteArray::Base64Encoding),
              QByteArray::Base64Encoding | QByteArray::OmitTrailingEquals}) {
            // Old content shows whether the decoder replaces the output; for size 0 it must come
            // back empty.
            QByteArray decoded("stale");
            ASSERT_TRUE(decode_base64(QString::fromLatin1(bytes.toBase64(option)), decoded))
                << size;
            EXPECT_TRUE(decoded == bytes) << size;
        }
    }
}

TEST(ServerAnswer, Base64RefusesAnythingElse)
{
    const char* bad[] = {
        "QUJD*",     // outside the alphabet
        "QUJD RA==", // white space
        "QUJDR",     // a single character cannot end a group
        "QUJDRA=",   // padding that does not complete a group
        "QUJDR===",  // too much padding
        "QU=D",      // padding inside
        "QUJD-_==",  // the URL alphabet
        "=",
    };
    for (const char* text : bad) {
        QByteArray decoded;
        EXPECT_FALSE(decode_base64(QString::fromLatin1(text), decoded)) << text;
    }
    QByteArray decoded;
    // This text has eight characters and correct padding, so only the accented letter, which
    // Latin-1 holds but Base64 does not, can cause the refusal.
    EXPECT_FALSE(decode_base64(QStringLiteral("QUJD\u00e9A=="), decoded));
    EXPECT_TRUE(decode_base64(QStringLiteral("QUJDRA=="), decoded));
    EXPECT_EQ(decoded, QByteArray("ABCD"));
}

} // namespace
