// The names and sentences of failure kinds are part of detector-tool's output,
// its JSON, the history and the support report, so they must round-trip and
// stay as documented.
#include "fwup/core/failure_cause.h"

#include <gtest/gtest.h>

using fwup::FailureCause;

// The rows are written out by hand and not taken from the enum, so a kind added later is checked
// only once it gets a row here. Both directions are compared with the literal, so changing the
// name in kindName() and kindFromName() together still fails.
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
        // The trace names the row in a failure message; the EXPECTs go on after a failure, so one
        // run shows every row that is wrong.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(FailureCause::kindName(c.kind), QString::fromLatin1(c.name));
        EXPECT_EQ(FailureCause::kindFromName(QString::fromLatin1(c.name)), c.kind);
    }
    EXPECT_TRUE(FailureCause::kindName(FailureCause::NONE).isEmpty());
    // Names are matched with their case: a capitalised spelling of a valid name is simply unknown
    // and gives NONE.
    EXPECT_EQ(FailureCause::kindFromName("Login-Refused"), FailureCause::NONE);
    EXPECT_EQ(FailureCause::kindFromName(""), FailureCause::NONE);
}

TEST(FailureCauseTest, JsonCarriesOnlyTheFieldsThatAreSet)
{
    // Only command, offset and attempts are set below; code, percent, path and detail keep their
    // defaults and must leave no key behind.
    FailureCause cause = FailureCause::make(FailureCause::NO_ANSWER, "no answer");
    cause.command = "FilePutLpdCommand";
    cause.offset = 0; // offset 0 is a real offset, not "unset"
    cause.attempts = 4;
    const QJsonObject json = cause.toJson();
    EXPECT_EQ(json["kind"].toString(), "no-answer");
    EXPECT_EQ(json["message"].toString(), "no answer");
    EXPECT_EQ(json["command"].toString(), "FilePutLpdCommand");
    // The default of -1 tells a missing key from a stored 0. With plain toInt() a dropped offset
    // would also read as 0 and the check would pass.
    EXPECT_EQ(json["offset"].toInt(-1), 0);
    EXPECT_EQ(json["attempts"].toInt(), 4);
    for (const char* absent : {"code", "percent", "path", "detail"})
        EXPECT_FALSE(json.contains(absent)) << absent;
}

// One sentence per kind and the fields that change it: the command line, the
// JSON "message", the history and the support report all read this one.
TEST(FailureCauseTest, EachKindHasOneSentenceMadeFromItsFields)
{
    using K = FailureCause;
    // Each row spells out all fields, also those its kind does not mention. For code, offset and
    // percent -1 means unset, since 0 is a real value there; for attempts it is 0.
    const struct
    {
        FailureCause::Kind kind;
        // Without a command DEVICE_ERROR says "a command", while NO_ANSWER leaves the name out and
        // says only that the detector stopped answering.
        const char* command;
        // LOGIN_REFUSED with code 0 ends in "(error 0)", with -1 the bracket is gone. For
        // DEVICE_ERROR a missing code changes the whole sentence to "answered ... unexpectedly".
        int code;
        // For NO_ANSWER a set offset turns "did not answer" into "stopped answering at offset N";
        // 0 counts as set.
        qint64 offset;
        // NO_ANSWER prints 1 as "1 attempt" and 4 as "4 attempts", and drops the count at 0.
        // DEVICE_ERROR does not mention it, even when it is 4.
        int attempts;
        // Shown only by DISCONNECTED: 40 gives "(at 40%)", while the 25 in the NO_ANSWER and
        // DEVICE_ERROR rows does not reach the sentence.
        int percent;
        // TRANSPORT, CANNOT_OPEN and FILE name the path; DISCONNECTED leaves it out even when it
        // is set.
        const char* path;
        // Where a kind uses it, the detail follows a colon at the end, and an empty one takes the
        // colon away with it.
        const char* detail;
        // Tells the two directions of FILE apart: false gives "the firmware file could not be
        // read", true "the firmware could not be written".
        bool writing;
        const char* sentence;
    } cases[] = {
        {K::LOGIN_REFUSED, "", 32, -1, 0, -1, "", "", false,
         "the detector refused the login (error 32)"},
        {K::LOGIN_REFUSED, "", 0, -1, 0, -1, "", "", false,
         "the detector refused the login (error 0)"},
        {K::LOGIN_REFUSED, "", -1, -1, 0, -1, "", "", false, "the detector refused the login"},
        {K::NO_ANSWER, "ProductTypeCommand", -1, -1, 4, -1, "", "", false,
         "the detector did not answer ProductTypeCommand (4 attempts)"},
        {K::NO_ANSWER, "SoftwareResetCommand", -1, -1, 1, -1, "", "", false,
         "the detector did not answer SoftwareResetCommand (1 attempt)"},
        {K::NO_ANSWER, "FilePutLpdCommand", -1, 5120, 4, 25, "", "", false,
         "the detector stopped answering at offset 5120 (FilePutLpdCommand, 4 attempts)"},
        {K::NO_ANSWER, "", -1, 0, 0, -1, "", "", false,
         "the detector stopped answering at offset 0"},
        {K::NO_ANSWER, "", -1, -1, 0, -1, "", "", false, "the detector stopped answering"},
        {K::DEVICE_ERROR, "SoftwareResetCommand", 7, -1, 0, -1, "", "", false,
         "the detector reported error 7 for SoftwareResetCommand"},
        {K::DEVICE_ERROR, "FilePutLpdCommand", 1, 5120, 4, 25, "", "", false,
         "the detector reported error 1 for FilePutLpdCommand at offset 5120"},
        {K::DEVICE_ERROR, "", 0, -1, 0, -1, "", "", false,
         "the detector reported error 0 for a command"},
        // An answer in the wrong mode has no code.
        {K::DEVICE_ERROR, "SoftwareResetCommand", -1, -1, 0, -1, "", "", false,
         "the detector answered SoftwareResetCommand unexpectedly"},
        {K::TRANSPORT, "", -1, -1, 0, -1, "/dev/hidraw3", "Broken pipe", false,
         "the detector at /dev/hidraw3 could not be read or written: Broken pipe"},
        {K::TRANSPORT, "", -1, -1, 0, -1, "/dev/hidraw3", "", false,
         "the detector at /dev/hidraw3 could not be read or written"},
        {K::NOT_FOUND, "", -1, -1, 0, -1, "", "", false, "no detector found"},
        {K::CANNOT_OPEN, "", -1, -1, 0, -1, "/dev/hidraw3", "Permission denied", false,
         "cannot open the detector at /dev/hidraw3: Permission denied"},
        {K::CANNOT_OPEN, "", -1, -1, 0, -1, "", "", false, "cannot open the detector"},
        {K::SERVER_UNREACHABLE, "", -1, -1, 0, -1, "", "Connection refused", false,
         "the update server could not be reached: Connection refused"},
        {K::SERVER_UNREACHABLE, "", -1, -1, 0, -1, "", "", false,
         "the update server could not be reached"},
        {K::SERVER_ANSWER, "", -1, -1, 0, -1, "", "segment 2 could not be read", false,
         "the update server's answer could not be used: segment 2 could not be read"},
        {K::FILE, "", -1, -1, 0, -1, "/tmp/fw.qxb", "Permission denied", false,
         "the firmware file could not be read: /tmp/fw.qxb: Permission denied"},
        {K::FILE, "", -1, -1, 0, -1, "/tmp/download", "No space left on device", true,
         "the firmware could not be written: /tmp/download: No space left on device"},
        {K::FILE, "", -1, -1, 0, -1, "", "no image", false,
         "the firmware file could not be read: no image"},
        {K::DISCONNECTED, "", -1, -1, 0, -1, "/dev/hidraw3", "", false,
         "the detector was disconnected"},
        // The percentage is known only while the image is written.
        {K::DISCONNECTED, "FilePutLpdCommand", -1, 5120, 0, 40, "", "", false,
         "the detector was disconnected during the installation (at 40%)"},
        {K::WRONG_VERSION, "", -1, -1, 0, -1, "", "2.1.0", false,
         "the detector reports another version after the installation: 2.1.0"},
        {K::NONE, "", -1, -1, 0, -1, "", "", false, ""},
    };
    for (const auto& c : cases) {
        // No message is passed to make(), because a given message would replace the sentence that
        // is to be built from the fields.
        FailureCause cause = FailureCause::make(c.kind);
        cause.command = QString::fromLatin1(c.command);
        cause.code = c.code;
        cause.offset = c.offset;
        cause.attempts = c.attempts;
        cause.percent = c.percent;
        cause.path = QString::fromLatin1(c.path);
        cause.detail = QString::fromLatin1(c.detail);
        cause.writing = c.writing;
        SCOPED_TRACE(c.sentence);
        EXPECT_EQ(cause.sentence(), QString::fromLatin1(c.sentence));
        // The JSON says the same as the line.
        EXPECT_EQ(cause.toJson().value("message").toString(), QString::fromLatin1(c.sentence));
    }
}

// Where the place of failure knows more than the fields tell, its own
// sentence stands, also for a failure whose kind nobody knows.
TEST(FailureCauseTest, AGivenMessageIsTheSentence)
{
    FailureCause refused =
        FailureCause::make(FailureCause::WRONG_VERSION, "the detector already runs 2.2.0");
    // From the fields alone this cause would read "the detector reports another version after the
    // installation: 2.2.0". The detail must not bring that sentence back.
    refused.detail = "2.2.0";
    EXPECT_EQ(refused.sentence(), "the detector already runs 2.2.0");
    // NONE has an empty sentence of its own, so the text here can come only from the message.
    EXPECT_EQ(FailureCause::make(FailureCause::NONE, "the download failed").sentence(),
              "the download failed");
}

TEST(FailureCauseTest, JsonReadsBackToTheSameCause)
{
    // The offset and percent of 0 and the true flag are the values a careless reader loses, by
    // taking 0 for unset or by not reading the flag.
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
    // Comparing the whole JSON also covers the fields not checked one by one, such as path and
    // detail.
    EXPECT_EQ(back.toJson(), cause.toJson());

    // A missing number must become -1. QJsonValue::toInt() gives 0 for a missing key unless told
    // otherwise, and 0 would then pass for a real code, offset or percentage.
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
    // The order of the pairs is fixed, whatever order the fields were set in. The detail, which is
    // free text and may hold spaces, is the one value in quotes; the unset code has no pair.
    EXPECT_EQ(fwup::failure_context("WAITING_INF_FILE_PUT_LPD", cause, "HID::loc"),
              "step=WAITING_INF_FILE_PUT_LPD kind=no-answer command=FilePutLpdCommand offset=0 "
              "percent=0 attempts=4 path=/dev/hidraw4 detail=\"gone\" location=HID::loc");
    FailureCause refused = FailureCause::make(FailureCause::LOGIN_REFUSED);
    refused.code = 0;
    // A null step and an empty location drop their pairs instead of leaving "step=" or "location="
    // behind, while code 0 is set and is printed.
    EXPECT_EQ(fwup::failure_context(nullptr, refused, QString()), "kind=login-refused code=0");
}
