// The names and sentences of failure kinds are part of detector-tool's output,
// its JSON, the history and the support report, so they must round-trip and
// stay as documented.
#include "fwup/core/failure_cause.h"

#include <gtest/gtest.h>

#include <functional>

using fwup::FailureCause;

namespace {

FailureCause with(FailureCause::Kind kind, const std::function<void(FailureCause&)>& fill)
{
    FailureCause cause = FailureCause::make(kind);
    fill(cause);
    return cause;
}

} // namespace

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

// One sentence per kind and the fields that change it: the command line, the
// JSON "message", the history and the support report all read this one.
TEST(FailureCauseTest, EachKindHasOneSentenceMadeFromItsFields)
{
    const struct
    {
        const char* name;
        FailureCause cause;
        const char* sentence;
    } cases[] = {
        {"login refused with a code",
         with(FailureCause::LOGIN_REFUSED, [](FailureCause& c) { c.code = 32; }),
         "the detector refused the login (error 32)"},
        {"login refused, code 0",
         with(FailureCause::LOGIN_REFUSED, [](FailureCause& c) { c.code = 0; }),
         "the detector refused the login (error 0)"},
        {"login refused without a code", FailureCause::make(FailureCause::LOGIN_REFUSED),
         "the detector refused the login"},
        {"a command never answered",
         with(FailureCause::NO_ANSWER,
              [](FailureCause& c) {
                  c.command = "ProductTypeCommand";
                  c.attempts = 4;
              }),
         "the detector did not answer ProductTypeCommand (4 attempts)"},
        {"sent once",
         with(FailureCause::NO_ANSWER,
              [](FailureCause& c) {
                  c.command = "SoftwareResetCommand";
                  c.attempts = 1;
              }),
         "the detector did not answer SoftwareResetCommand (1 attempt)"},
        {"a chunk write that stopped",
         with(FailureCause::NO_ANSWER,
              [](FailureCause& c) {
                  c.command = "FilePutLpdCommand";
                  c.offset = 5120;
                  c.attempts = 4;
                  c.percent = 25;
              }),
         "the detector stopped answering at offset 5120 (FilePutLpdCommand, 4 attempts)"},
        {"stopped at offset 0, nothing else known",
         with(FailureCause::NO_ANSWER, [](FailureCause& c) { c.offset = 0; }),
         "the detector stopped answering at offset 0"},
        {"no answer, nothing known", FailureCause::make(FailureCause::NO_ANSWER),
         "the detector stopped answering"},
        {"an error answer",
         with(FailureCause::DEVICE_ERROR,
              [](FailureCause& c) {
                  c.command = "SoftwareResetCommand";
                  c.code = 7;
              }),
         "the detector reported error 7 for SoftwareResetCommand"},
        {"an error answer to a chunk",
         with(FailureCause::DEVICE_ERROR,
              [](FailureCause& c) {
                  c.command = "FilePutLpdCommand";
                  c.code = 1;
                  c.offset = 5120;
              }),
         "the detector reported error 1 for FilePutLpdCommand at offset 5120"},
        {"an error answer to an unnamed command",
         with(FailureCause::DEVICE_ERROR, [](FailureCause& c) { c.code = 0; }),
         "the detector reported error 0 for a command"},
        {"an answer in the wrong mode",
         with(FailureCause::DEVICE_ERROR,
              [](FailureCause& c) { c.command = "SoftwareResetCommand"; }),
         "the detector answered SoftwareResetCommand unexpectedly"},
        {"transport with the library's text",
         with(FailureCause::TRANSPORT,
              [](FailureCause& c) {
                  c.path = "/dev/hidraw3";
                  c.detail = "Broken pipe";
              }),
         "the detector at /dev/hidraw3 could not be read or written: Broken pipe"},
        {"transport without a text",
         with(FailureCause::TRANSPORT, [](FailureCause& c) { c.path = "/dev/hidraw3"; }),
         "the detector at /dev/hidraw3 could not be read or written"},
        {"not found", FailureCause::make(FailureCause::NOT_FOUND), "no detector found"},
        {"cannot open",
         with(FailureCause::CANNOT_OPEN,
              [](FailureCause& c) {
                  c.path = "/dev/hidraw3";
                  c.detail = "Permission denied";
              }),
         "cannot open the detector at /dev/hidraw3: Permission denied"},
        {"cannot open, nothing known", FailureCause::make(FailureCause::CANNOT_OPEN),
         "cannot open the detector"},
        {"server unreachable",
         with(FailureCause::SERVER_UNREACHABLE,
              [](FailureCause& c) { c.detail = "Connection refused"; }),
         "the update server could not be reached: Connection refused"},
        {"server unreachable, no text", FailureCause::make(FailureCause::SERVER_UNREACHABLE),
         "the update server could not be reached"},
        {"server answer",
         with(FailureCause::SERVER_ANSWER,
              [](FailureCause& c) { c.detail = "segment 2 could not be read"; }),
         "the update server's answer could not be used: segment 2 could not be read"},
        {"a file that cannot be read",
         with(FailureCause::FILE,
              [](FailureCause& c) {
                  c.path = "/tmp/fw.qxb";
                  c.detail = "Permission denied";
              }),
         "the firmware file could not be read: /tmp/fw.qxb: Permission denied"},
        {"a full disk",
         with(FailureCause::FILE,
              [](FailureCause& c) {
                  c.path = "/tmp/download";
                  c.detail = "No space left on device";
                  c.writing = true;
              }),
         "the firmware could not be written: /tmp/download: No space left on device"},
        {"a file cause with only a text",
         with(FailureCause::FILE, [](FailureCause& c) { c.detail = "no image"; }),
         "the firmware file could not be read: no image"},
        {"disconnected", FailureCause::make(FailureCause::DISCONNECTED),
         "the detector was disconnected"},
        {"disconnected while the image was written",
         with(FailureCause::DISCONNECTED,
              [](FailureCause& c) {
                  c.percent = 40;
                  c.offset = 5120;
              }),
         "the detector was disconnected during the installation (at 40%)"},
        {"another version",
         with(FailureCause::WRONG_VERSION, [](FailureCause& c) { c.detail = "2.1.0"; }),
         "the detector reports another version after the installation: 2.1.0"},
        {"no failure", FailureCause(), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.cause.sentence(), QString::fromUtf8(c.sentence));
        // The JSON says the same as the line.
        EXPECT_EQ(c.cause.toJson().value("message").toString(), QString::fromUtf8(c.sentence));
    }
}

// Where the place of failure knows more than the fields tell, its own
// sentence stands, also for a failure whose kind nobody knows.
TEST(FailureCauseTest, AGivenMessageIsTheSentence)
{
    FailureCause refused =
        FailureCause::make(FailureCause::WRONG_VERSION, "the detector already runs 2.2.0");
    refused.detail = "2.2.0";
    EXPECT_EQ(refused.sentence(), "the detector already runs 2.2.0");
    EXPECT_EQ(FailureCause::make(FailureCause::NONE, "the download failed").sentence(),
              "the download failed");
}

TEST(FailureCauseTest, JsonReadsBackToTheSameCause)
{
    FailureCause cause = FailureCause::make(FailureCause::FILE);
    cause.path = "/tmp/download";
    cause.detail = "No space left on device";
    cause.writing = true;
    cause.offset = 0;
    cause.percent = 0;
    const FailureCause back = FailureCause::fromJson(cause.toJson());
    EXPECT_EQ(back.kind, FailureCause::FILE);
    EXPECT_TRUE(back.writing);
    EXPECT_EQ(back.offset, 0);
    EXPECT_EQ(back.percent, 0);
    EXPECT_EQ(back.sentence(), cause.sentence());
    EXPECT_EQ(back.toJson(), cause.toJson());

    const FailureCause none = FailureCause::fromJson(QJsonObject());
    EXPECT_FALSE(none.isSet());
    EXPECT_EQ(none.code, -1);
    EXPECT_EQ(none.offset, -1);
    EXPECT_EQ(none.percent, -1);
}

TEST(FailureCauseTest, TheLogContextNamesTheFieldsThatAreSet)
{
    FailureCause cause = FailureCause::make(FailureCause::NO_ANSWER);
    cause.command = "FilePutLpdCommand";
    cause.offset = 0;
    cause.percent = 0;
    cause.attempts = 4;
    cause.path = "/dev/hidraw4";
    cause.detail = "gone";
    EXPECT_EQ(fwup::failure_context("WAITING_INF_FILE_PUT_LPD", cause, "HID::loc"),
              "step=WAITING_INF_FILE_PUT_LPD kind=no-answer command=FilePutLpdCommand offset=0 "
              "percent=0 attempts=4 path=/dev/hidraw4 detail=\"gone\" location=HID::loc");
    FailureCause refused = FailureCause::make(FailureCause::LOGIN_REFUSED);
    refused.code = 0;
    EXPECT_EQ(fwup::failure_context(nullptr, refused, QString()), "kind=login-refused code=0");
}
