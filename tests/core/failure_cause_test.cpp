// The names of failure kinds are part of detector-tool's JSON output and the
// support report, so they must round-trip and stay as documented.
#include "fwup/core/failure_cause.h"

#include <gtest/gtest.h>

using fwup::FailureCause;

TEST(FailureCauseTest, KindNamesRoundTripAndUnknownNamesAreNone)
{
    const struct
    {
        FailureCause::Kind kind;
        const char* name;
    } cases[] = {
        {FailureCause::LOGIN_REFUSED, "login-refused"},
        {FailureCause::NO_ANSWER, "no-answer"},
        {FailureCause::DEVICE_ERROR, "device-error"},
        {FailureCause::TRANSPORT, "transport"},
        {FailureCause::NOT_FOUND, "not-found"},
        {FailureCause::CANNOT_OPEN, "cannot-open"},
        {FailureCause::SERVER_UNREACHABLE, "server-unreachable"},
        {FailureCause::SERVER_ANSWER, "server-answer"},
        {FailureCause::FILE, "file"},
        {FailureCause::DISCONNECTED, "disconnected"},
        {FailureCause::WRONG_VERSION, "wrong-version"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(FailureCause::kindName(c.kind), QString::fromLatin1(c.name));
        EXPECT_EQ(FailureCause::kindFromName(QString::fromLatin1(c.name)), c.kind);
    }
    EXPECT_TRUE(FailureCause::kindName(FailureCause::NONE).isEmpty());
    EXPECT_EQ(FailureCause::kindFromName("Login-Refused"), FailureCause::NONE);
    EXPECT_EQ(FailureCause::kindFromName(""), FailureCause::NONE);
}

TEST(FailureCauseTest, JsonCarriesOnlyTheFieldsThatAreSet)
{
    FailureCause cause = FailureCause::make(FailureCause::NO_ANSWER, "no answer");
    cause.command = "FilePutLpdCommand";
    cause.offset = 0; // offset 0 is a real offset, not "unset"
    cause.attempts = 4;
    const QJsonObject json = cause.toJson();
    EXPECT_EQ(json["kind"].toString(), "no-answer");
    EXPECT_EQ(json["message"].toString(), "no answer");
    EXPECT_EQ(json["command"].toString(), "FilePutLpdCommand");
    EXPECT_EQ(json["offset"].toInt(-1), 0);
    EXPECT_EQ(json["attempts"].toInt(), 4);
    for (const char* absent : {"code", "percent", "path", "detail"})
        EXPECT_FALSE(json.contains(absent)) << absent;
}
