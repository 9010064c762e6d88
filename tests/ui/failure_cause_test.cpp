// Every failure says why: each cause kind, as a component reports it, through
// the state machine to the log, the failed page, the sentence detector-tool
// prints, the --json "error" object and the support report. The components
// are fakes here; tests/tools/detector_tool_cause_test.cpp runs the program
// against the virtual detector and the stand-in server.
#include "window_rig.h"

#include "fwup/core/support_report.h"
#include "support/message_capture.h"

#include <QAction>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

using fwup::FailureCause;
using fwup::FirmwareUpdateStateMachine;
using uitest::WindowRig;

namespace {

// The point at which the fakes are made to fail. The test uses it to choose how far to drive the
// rig and which states the report must name.
enum class Step
{
    DOWNLOAD,
    EXTRACT,
    INSTALL,
};

// Builds a cause in a single expression, so that tables can hold it. Without `fill` the other
// fields keep their defaults, which the texts treat as not known.
FailureCause cause_of(FailureCause::Kind kind, std::function<void(FailureCause&)> fill = {})
{
    FailureCause cause;
    cause.kind = kind;
    if (fill)
        fill(cause);
    return cause;
}

// One failure and the words expected for it in each place. The same cause must produce both a
// short line for the window and a more exact sentence for the command line, so the two texts
// differ in the fields they show.
struct CauseCase
{
    // The kind's spelling in the log, the JSON and the report; kindFromName() must turn it back
    // into cause.kind.
    const char* kind;
    Step step;
    FailureCause cause;
    const char* headline; // the reason of FAILED, unchanged
    const char* page;     // the failed page's cause line
    const char* sentence; // detector-tool's last line after "detector-tool install: "
};

// The kind "file" stands here twice, once for reading and once for writing, so the kind alone does
// not identify a row.
const CauseCase kCases[] = {
    {"login-refused", Step::INSTALL,
     cause_of(FailureCause::LOGIN_REFUSED, [](FailureCause& c) { c.code = 32; }),
     "Error while updating", "The detector refused the login (error 32).",
     "the detector refused the login (error 32)"},
    {"no-answer", Step::INSTALL,
     cause_of(FailureCause::NO_ANSWER,
              [](FailureCause& c) {
                  // The fields are split between the two texts: the page shows the percentage,
                  // while the sentence shows command, offset and attempts.
                  c.command = QStringLiteral("FilePutLpdCommand");
                  c.offset = 5120;
                  c.attempts = 4;
                  c.percent = 25;
              }),
     "Error while updating",
     "The detector stopped answering while receiving the firmware (at 25%).",
     "the detector stopped answering at offset 5120 (FilePutLpdCommand, 4 attempts)"},
    {"device-error", Step::INSTALL,
     cause_of(FailureCause::DEVICE_ERROR,
              [](FailureCause& c) {
                  // The page turns this command into "while restarting"; only the sentence keeps
                  // the command's name.
                  c.command = QStringLiteral("SoftwareResetCommand");
                  c.code = 7;
              }),
     "Error while updating", "The detector reported error 7 while restarting.",
     "the detector reported error 7 for SoftwareResetCommand"},
    {"transport", Step::INSTALL,
     cause_of(FailureCause::TRANSPORT,
              [](FailureCause& c) {
                  // The device path belongs in the sentence only; the page shows just the detail.
                  c.path = QStringLiteral("/dev/hidraw3");
                  c.detail = QStringLiteral("Broken pipe");
              }),
     "Error while updating", "The connection to the detector failed: Broken pipe",
     "the detector at /dev/hidraw3 could not be read or written: Broken pipe"},
    {"not-found", Step::INSTALL, cause_of(FailureCause::NOT_FOUND), "Error while updating",
     "The detector could not be found.", "no detector found"},
    {"cannot-open", Step::INSTALL,
     cause_of(FailureCause::CANNOT_OPEN,
              [](FailureCause& c) {
                  c.path = QStringLiteral("/dev/hidraw3");
                  c.detail = QStringLiteral("Permission denied");
              }),
     "Error while updating", "The detector could not be opened: Permission denied",
     "cannot open the detector at /dev/hidraw3: Permission denied"},
    {"server-unreachable", Step::DOWNLOAD,
     cause_of(FailureCause::SERVER_UNREACHABLE,
              [](FailureCause& c) { c.detail = QStringLiteral("Connection refused"); }),
     "Download of firmware failed", "The update server could not be reached: Connection refused",
     "the update server could not be reached: Connection refused"},
    {"server-answer", Step::DOWNLOAD,
     cause_of(FailureCause::SERVER_ANSWER,
              [](FailureCause& c) { c.detail = QStringLiteral("segment 2 could not be read"); }),
     "Download of firmware failed",
     "The update server's answer could not be used: segment 2 could not be read",
     "the update server's answer could not be used: segment 2 could not be read"},
    {"file", Step::EXTRACT,
     cause_of(FailureCause::FILE,
              [](FailureCause& c) {
                  // As with the device path, the file's path appears in the sentence while the
                  // page keeps to the detail.
                  c.path = QStringLiteral("/catalog/0a1b");
                  c.detail = QStringLiteral("Permission denied");
              }),
     "Invalid Firmware File", "The firmware file could not be read: Permission denied",
     "the firmware file could not be read: /catalog/0a1b: Permission denied"},
    // A full disk is never worded as an unreadable file.
    {"file", Step::DOWNLOAD,
     cause_of(FailureCause::FILE,
              [](FailureCause& c) {
                  c.path = QStringLiteral("/tmp/download");
                  c.detail = QStringLiteral("No space left on device");
                  // This flag alone turns "could not be read" into "could not be written" in both
                  // texts; the kind stays the same.
                  c.writing = true;
              }),
     "Download of firmware failed",
     "The firmware could not be written to this computer: No space left on device",
     "the firmware could not be written: /tmp/download: No space left on device"},
    {"disconnected", Step::INSTALL, cause_of(FailureCause::DISCONNECTED), "Error while updating",
     "The detector was disconnected.", "the detector was disconnected"},
    {"wrong-version", Step::INSTALL,
     cause_of(FailureCause::WRONG_VERSION,
              [](FailureCause& c) { c.detail = QStringLiteral("2.1.0"); }),
     "Error while updating", "After the installation the detector reports another version.",
     "the detector reports another version after the installation: 2.1.0"},
};

// GoogleTest finds this overload by the argument's type and uses it when it names a parameter.
// Without it the parameter would be printed as raw bytes.
void PrintTo(const CauseCase& c, std::ostream* os)
{
    *os << c.kind;
}

// Has no state of its own: it only carries the parameter, and each test body builds its own rig.
class EveryCause : public ::testing::TestWithParam<CauseCase>
{
};

// Drives a fresh rig to the row's step, lets the fake component fail with the row's cause, then
// follows that one cause outwards: state machine, log, page, sentence, JSON and report. It ends by
// pressing the retry button, so the cause is also seen to go away again.
TEST_P(EveryCause, ReachesTheLogThePageTheCommandLineAndTheReport)
{
    const CauseCase& c = GetParam();
    WindowRig rig;
    // Has to exist before the failure is driven, because the warning is logged on the way to
    // FAILED.
    uutest::MessageCapture messages;
    switch (c.step) {
    case Step::DOWNLOAD:
        uitest::to_downloading(rig);
        // The downloader is reached through `lastDownloader`, so it can be given a cause only
        // after the rig has started a download. The cause must be in place before complete(false)
        // reports the failure.
        rig.components.remote->lastDownloader->cause = c.cause;
        rig.components.remote->lastDownloader->complete(false);
        break;
    case Step::EXTRACT:
        // Here the fake is prepared first, unlike in the other two cases: driving towards the
        // installation passes through extraction, so the refusal happens inside to_installing().
        rig.components.extractor->accept = false;
        rig.components.extractor->cause = c.cause;
        uitest::to_installing(rig);
        break;
    case Step::INSTALL:
        uitest::to_installing(rig);
        // Makes sure the run really got past extraction; otherwise the calls to the updater below
        // would test nothing.
        ASSERT_EQ(rig.state(), FirmwareUpdateStateMachine::INSTALLING_FIRMWARE);
        rig.components.updater->progress(true, 25);
        rig.components.updater->cause = c.cause;
        rig.components.updater->complete(false);
        break;
    }

    // The state machine: the headline stays, the cause comes along.
    ASSERT_EQ(rig.state(), FirmwareUpdateStateMachine::FAILED);
    // Only the kind is compared here; the other fields are covered by the texts checked further
    // down.
    EXPECT_EQ(rig.machine->failureCause().kind, c.cause.kind);
    // One warning with the whole context.
    int warnings = 0;
    // Other messages may be logged during the run, so only warnings with this prefix are counted.
    // Exactly one is expected: none would lose the reason, and two would report one failure twice.
    for (const auto& m : messages.messages()) {
        if (m.type != QtWarningMsg || !m.text.startsWith(QLatin1String("Update failed:")))
            continue;
        ++warnings;
        EXPECT_TRUE(m.text.contains(QLatin1String(c.headline))) << m.text.toStdString();
        // The cause is in the log as compact JSON, without a space after the colon, so the match
        // depends on that form.
        EXPECT_TRUE(m.text.contains(QStringLiteral("\"kind\":\"%1\"").arg(c.kind)))
            << m.text.toStdString();
        EXPECT_TRUE(m.text.contains(QLatin1String("location: loc-1"))) << m.text.toStdString();
        // A negative offset means that none is known. The number is written out here, so a new row
        // with another offset needs this check changed as well.
        if (c.cause.offset >= 0) {
            EXPECT_TRUE(m.text.contains(QLatin1String("\"offset\":5120"))) << m.text.toStdString();
        }
    }
    EXPECT_EQ(warnings, 1) << messages.joined().toStdString();

    // The window: one minor line under the failure.
    EXPECT_EQ(rig.page(), 11);
    QLabel* line = rig.label("installFailedCauseLabel");
    ASSERT_NE(line, nullptr);
    // isHidden() tells whether the label itself was hidden, whatever the state of its window,
    // whereas isVisible() is false as long as a parent is not shown.
    EXPECT_FALSE(line->isHidden());
    EXPECT_EQ(line->text(), QLatin1String(c.page));
    // A dynamic property set on the label, which marks the line as secondary text.
    EXPECT_TRUE(line->property("qorvMinorText").toBool());

    // The command line and --json.
    EXPECT_EQ(c.cause.sentence(), QLatin1String(c.sentence));
    const QJsonObject json = c.cause.toJson();
    EXPECT_EQ(json.value("kind").toString(), QLatin1String(c.kind));
    // The name must also lead back to the kind, so that a cause written as JSON can be read again.
    EXPECT_EQ(fwup::FailureCause::kindFromName(QLatin1String(c.kind)), c.cause.kind);

    // The report: the attempt with its steps, the outcome and the cause.
    const QString report = rig.window->supportReportText();
    EXPECT_TRUE(report.contains(QStringLiteral("Outcome: failed (%1)").arg(c.headline)))
        << report.toStdString();
    // Passing both texts to one arg() call fills both places at once, so a percent sign followed
    // by a digit in the first text could not be mistaken for a placeholder.
    EXPECT_TRUE(report.contains(QStringLiteral("Cause: %1: %2").arg(c.kind, c.sentence)))
        << report.toStdString();
    // The report names the states the attempt went through. A failed installation has passed
    // extraction too, so only the download rows look for the download state.
    EXPECT_TRUE(report.contains(
        QLatin1String(c.step == Step::DOWNLOAD ? "DOWNLOADING_FIRMWARE" : "EXTRACTING_FIRMWARE")));
    if (c.step == Step::INSTALL) {
        EXPECT_TRUE(report.contains(QLatin1String("INSTALLING_FIRMWARE")));
    }

    // Trying again clears the line's cause.
    rig.window->findChild<QPushButton*>("installFailedTryAgainButton")->click();
    // The button starts a new attempt, and a cause left over from the old one would then be shown
    // for the wrong attempt.
    EXPECT_FALSE(rig.machine->failureCause().isSet());
}

// Test names may hold only letters and digits and must be unique, so "no-answer" becomes
// "noanswer".
INSTANTIATE_TEST_SUITE_P(Kinds, EveryCause, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<CauseCase>& info) {
                             QString name = QLatin1String(info.param.kind);
                             name.remove(QLatin1Char('-'));
                             // Sets the two "file" rows apart: the one for writing becomes
                             // "fileWriting".
                             if (info.param.cause.writing)
                                 name += QStringLiteral("Writing");
                             return name.toStdString();
                         });

// The updater fails here without having been given a cause. The cause line must then be hidden,
// not left empty, while the advice about the service centre still shows.
TEST(FailureCauseWindow, AFailureWithoutACauseShowsNoLine)
{
    WindowRig rig;
    uitest::to_installing(rig);
    rig.components.updater->complete(false);
    ASSERT_EQ(rig.state(), FirmwareUpdateStateMachine::FAILED);
    EXPECT_TRUE(rig.label("installFailedCauseLabel")->isHidden());
    EXPECT_FALSE(rig.label("labelnstallFailedContactServiceCentre")->isHidden());
}

// An error answer is told by the step the detector was taking, never by the
// protocol's command name (the report and the log keep that).
TEST(FailureCauseWindow, DeviceErrorsNameTheStepNotTheCommand)
{
    // Several commands share one step: both reset commands read "while restarting". An empty or
    // unknown command gives the sentence without a step, so a new command yields a usable line
    // before it has wording of its own.
    const struct
    {
        const char* command;
        // Zero counts as a real code: the row with 0 reads "reported error 0", while -1 reads
        // "answered unexpectedly".
        int code; // -1: an answer of the wrong kind, without a code
        const char* line;
    } cases[] = {
        {"SoftwareResetToBootloaderCommand", 3, "The detector reported error 3 while restarting."},
        {"SoftwareResetCommand", -1, "The detector answered unexpectedly while restarting."},
        {"FilePutLpdCommand", 1, "The detector reported error 1 while receiving the firmware."},
        {"FilePutLpdCommand", -1,
         "The detector answered unexpectedly while receiving the firmware."},
        {"SerialNumberCommand", 5, "The detector reported error 5 while it was being identified."},
        {"UserLoginSessionCommand", -1,
         "The detector answered unexpectedly while it was being identified."},
        {"SoftwareVersionCommand", 0,
         "The detector reported error 0 while reporting its software version."},
        {"StoreUserSettingsRecordCommand", 2,
         "The detector reported error 2 while saving its user settings."},
        {"", 4, "The detector reported error 4."},
        {"SomeFutureCommand", -1, "The detector answered unexpectedly."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        FailureCause cause = cause_of(FailureCause::DEVICE_ERROR);
        cause.command = QLatin1String(c.command);
        cause.code = c.code;
        // Called on the class, so the wording can be checked without building a window.
        const QString line = fwup::MainWindow::failureCauseText(cause);
        EXPECT_EQ(line, QLatin1String(c.line));
        // Guards the rule for all rows at once: no part of a command name may slip into the line.
        EXPECT_FALSE(line.contains(QLatin1String("Command")));
    }
}

// Every kind the core names has a line in the window, and the fields that
// change the English sentence change the line where the owner needs them.
TEST(FailureCauseWindow, EveryKindHasALineShapedByItsFields)
{
    // Walks the kinds from 1 until one has no name, so the named kinds must be numbered without
    // gaps; a kind after a gap would not be checked. A newly named kind without a line in the
    // window fails here.
    for (int k = 1; !FailureCause::kindName(FailureCause::Kind(k)).isEmpty(); ++k) {
        SCOPED_TRACE(FailureCause::kindName(FailureCause::Kind(k)).toStdString());
        EXPECT_FALSE(fwup::MainWindow::failureCauseText(cause_of(FailureCause::Kind(k))).isEmpty());
    }
    // A cause that was never set gives an empty text, the counterpart of the hidden line on the
    // failed page.
    EXPECT_TRUE(fwup::MainWindow::failureCauseText(FailureCause()).isEmpty());

    // These rows pin down the borders between set and unset fields. Code 0 and 0% are values and
    // are shown; left unset, they drop out of the sentence. A file failure without a detail falls
    // back to its path.
    const struct
    {
        FailureCause cause;
        const char* line;
    } cases[] = {
        {cause_of(FailureCause::LOGIN_REFUSED, [](FailureCause& c) { c.code = 0; }),
         "The detector refused the login (error 0)."},
        {cause_of(FailureCause::LOGIN_REFUSED), "The detector refused the login."},
        {cause_of(FailureCause::NO_ANSWER, [](FailureCause& c) { c.percent = 0; }),
         "The detector stopped answering while receiving the firmware (at 0%)."},
        {cause_of(FailureCause::NO_ANSWER,
                  [](FailureCause& c) { c.command = "ProductTypeCommand"; }),
         "The detector stopped answering."},
        {cause_of(FailureCause::FILE, [](FailureCause& c) { c.path = "/tmp/fw.qxb"; }),
         "The firmware file could not be read: /tmp/fw.qxb"},
        // Without a detail or a path the line ends with the English sentence.
        {cause_of(FailureCause::TRANSPORT),
         "The connection to the detector failed: the detector could not be read or written"},
    };
    // Causes are compared by their text only, since two causes may well share a line.
    for (const auto& c : cases)
        EXPECT_EQ(fwup::MainWindow::failureCauseText(c.cause), QLatin1String(c.line));
}

// ---- A search that could not ask the server --------------------------------

struct SearchCase
{
    const char* name;
    bool serverFails;
    // Decides the page: with a newer catalog entry an installation is offered, without one the
    // detector counts as up to date.
    bool catalogued; // the catalog holds newer firmware
    int page;
    // Expected for all three labels alike, not just for the one on the page being shown.
    bool lineShown;
};

void PrintTo(const SearchCase& c, std::ostream* os)
{
    *os << c.name;
}

// Carries the parameter only; the rig is built in the test because the fakes depend on the row.
class ServerNotAsked : public ::testing::TestWithParam<SearchCase>
{
};

// A failed search must not look like a clean "up to date". The page still follows from the local
// catalog, but a line tells the user that only this computer's firmware was looked at, and the
// report gives the reason.
TEST_P(ServerNotAsked, NeverUpToDateAloneAfterAFailedSearch)
{
    const SearchCase& c = GetParam();
    WindowRig rig;
    // Catalog and search failure are put into the fakes before the detector is identified, because
    // the search draws on both.
    if (c.catalogued)
        rig.catalog.entries.append(fake::firmware(fwup::ZENTHRAPRO, 2, {1, 2, 0}, {}, "/c/a"));
    if (c.serverFails) {
        rig.components.remote->searchFailure.kind = FailureCause::SERVER_UNREACHABLE;
        rig.components.remote->searchFailure.detail = QStringLiteral("Host not found");
    }
    rig.identify();
    // The fake holds the search open until this call, so the page and the labels are read only
    // after it.
    rig.components.remote->finishSearch();
    EXPECT_EQ(rig.page(), c.page);
    EXPECT_EQ(rig.machine->updateServerAnswered(), !c.serverFails);
    // Each page that can follow a search has its own copy of the line. All three are checked in
    // each row, so they have to be switched together.
    const char* lines[] = {"upToDatePageServerNotAskedLabel", "updatesAvailPageServerNotAskedLabel",
                           "dlAvailPageServerNotAskedLabel"};
    for (const char* name : lines) {
        QLabel* label = rig.label(name);
        ASSERT_NE(label, nullptr) << name;
        EXPECT_EQ(label->isHidden(), !c.lineShown) << name;
        // The text is checked even where the label is hidden, so it must be set from the start and
        // not only when shown.
        EXPECT_EQ(label->text(),
                  QStringLiteral("The update server could not be reached, so only the firmware "
                                 "on this computer was checked."));
    }
    const QString report = rig.window->supportReportText();
    EXPECT_TRUE(report.contains(c.serverFails ? QLatin1String("Answered: no")
                                              : QLatin1String("Answered: yes")))
        << report.toStdString();
    if (c.serverFails) {
        EXPECT_TRUE(report.contains(
            QLatin1String("Cause: server-unreachable: the update server could not be reached: "
                          "Host not found")));
    }
}

// The rows are the four combinations of two flags: the catalog alone moves the page from 3 to 4,
// and the failed search alone brings up the line.
INSTANTIATE_TEST_SUITE_P(
    Search, ServerNotAsked,
    ::testing::Values(SearchCase{"UpToDateAfterAnAnswer", false, false, 3, false},
                      SearchCase{"UpToDateWithoutAnswer", true, false, 3, true},
                      SearchCase{"CatalogUpdateWithoutAnswer", true, true, 4, true},
                      SearchCase{"CatalogUpdateAfterAnAnswer", false, true, 4, false}),
    [](const ::testing::TestParamInfo<SearchCase>& info) { return std::string(info.param.name); });

// ---- A detector that answers but cannot be identified ----------------------

TEST(FailureCauseWindow, ConnectPageNamesADetectorThatCannotBeIdentified)
{
    WindowRig rig;
    // The location is still reported, but no identity is known for it. Together with the cause
    // inserted below, this is a detector that is plugged in and refuses to be identified.
    rig.components.identifier->detectors.clear();
    FailureCause refused;
    refused.kind = FailureCause::LOGIN_REFUSED;
    refused.code = 32;
    rig.components.identifier->causes.insert(QStringLiteral("loc-1"), refused);
    uutest::MessageCapture messages;
    // Built only after the fakes are arranged, so that the first poll already meets the refusal.
    rig.build();
    rig.machine->poll();
    const auto shown = [&rig](const QByteArray& name) { return !rig.label(name)->isHidden(); };
    // The machine keeps searching and does not fail: an unidentified detector is a condition to
    // wait out, not the end of an attempt.
    ASSERT_EQ(rig.state(), FirmwareUpdateStateMachine::SEARCHING_FOR_DETECTOR);
    EXPECT_EQ(rig.page(), 0);
    // The plain request to connect a detector must give way, since one is connected.
    EXPECT_FALSE(shown("labelConnectADetectorToCheckForUpdates"));
    EXPECT_TRUE(shown("labelDetectorNotIdentified"));
    EXPECT_EQ(rig.label("labelDetectorNotIdentified")->text(),
              QStringLiteral("A detector was found but cannot be identified."));
    EXPECT_EQ(rig.label("labelDetectorNotIdentifiedCause")->text(),
              QStringLiteral("The detector refused the login (error 32). The update continues "
                             "by itself as soon as the detector answers."));
    EXPECT_FALSE(shown("labelDetectorCannotBeOpened"));
    // Said once in the log, not at every poll.
    rig.machine->poll();
    // Two polls have met the same refusal by now, yet the warning count must still be 1.
    EXPECT_EQ(messages.count(QtWarningMsg, QStringLiteral("not identified")), 1)
        << messages.joined().toStdString();

    // A refused open keeps its own lines.
    rig.components.identifier->unopenable.insert(
        QStringLiteral("loc-1"), {QStringLiteral("/dev/hidraw3"), "Permission denied", 13});
    // The login refusal is still in the fake, so this also shows that a refused open takes
    // precedence over it.
    rig.machine->poll();
    EXPECT_TRUE(shown("labelDetectorCannotBeOpened"));
    EXPECT_FALSE(shown("labelDetectorNotIdentified"));
    rig.components.identifier->unopenable.clear();

    // Once it answers, the update goes on by itself.
    rig.components.identifier->detectors.insert(QStringLiteral("loc-1"),
                                                fake::identity(fwup::ZENTHRAPRO, 2, {1, 0, 0}));
    // The entry in `causes` is never removed; a known identity is enough for the machine to go on
    // and drop the old problem.
    rig.machine->poll();
    EXPECT_EQ(rig.state(), FirmwareUpdateStateMachine::SEARCHING_FOR_UPDATES);
    EXPECT_FALSE(shown("labelDetectorNotIdentified"));
    EXPECT_FALSE(rig.machine->detectorProblem().isSet());
}

// ---- Save report… -----------------------------------------------------------

TEST(SaveReport, ButtonsAndActionWriteTheReportWhereTheUserChooses)
{
    WindowRig rig;
    uitest::to_installing(rig);
    rig.components.updater->cause.kind = FailureCause::DISCONNECTED;
    rig.components.updater->complete(false);
    QTemporaryDir dir;
    // Captured by reference in the chooser below, so changing it later changes what the next
    // request for a file returns.
    QString chosen = dir.filePath(QStringLiteral("report.txt"));
    int asked = 0;
    // Takes the place of the file dialog, which would otherwise wait for a user; the counter shows
    // how often the window asked.
    rig.window->setReportFileChooser([&](QWidget*) {
        ++asked;
        return chosen;
    });
    // Fills in what the window does not know itself; its values must turn up in the written file.
    rig.window->setReportCompleter([](fwup::SupportReport& report) {
        report.hidapiVersion = QStringLiteral("9.9.9");
        report.logLines = QStringList{QStringLiteral("D - the last debug line é")};
    });

    auto* button = rig.window->findChild<QPushButton*>("installFailedSaveReportButton");
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->text(), QStringLiteral("Save report…"));
    // The button must be reachable with the Tab key and carry a description for screen readers.
    EXPECT_TRUE(button->focusPolicy() & Qt::TabFocus);
    EXPECT_FALSE(button->accessibleDescription().isEmpty());
    button->click();
    ASSERT_EQ(asked, 1);
    QFile file(chosen);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // The é in the log line checks that the file is written as UTF-8; any other encoding would
    // garble it here.
    const QString text = QString::fromUtf8(file.readAll());
    EXPECT_TRUE(text.contains(QLatin1String("hidapi: 9.9.9")));
    EXPECT_TRUE(text.contains(QStringLiteral("D - the last debug line é")));
    EXPECT_TRUE(text.contains(QLatin1String("Cause: disconnected: the detector was disconnected")));
    EXPECT_TRUE(text.contains(QLatin1String("SN-0001")));
    // The report contains the serial number checked above, so neither the group nor other users
    // may read the file.
    EXPECT_EQ(QFileInfo(chosen).permissions() & (QFile::ReadOther | QFile::ReadGroup), 0);

    // The More options page has it too, and so has the keyboard.
    EXPECT_NE(rig.window->findChild<QPushButton*>("restorePageSaveReportButton"), nullptr);
    auto* action = rig.window->findChild<QAction*>("saveReportAction");
    ASSERT_NE(action, nullptr);
    EXPECT_EQ(action->shortcut(), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_S));
    // An empty name stands for a cancelled dialog. The count of 2 shows that the shortcut's action
    // asks in the same way as the button.
    chosen.clear(); // the user cancels
    action->trigger();
    EXPECT_EQ(asked, 2);
}

TEST(SaveReport, TheLogKeepsOnlyTheLastLines)
{
    fwup::SupportReport report;
    for (int i = 0; i < 400; ++i)
        report.logLines.append(QStringLiteral("line %1").arg(i));
    const QString text = report.toText();
    EXPECT_FALSE(text.contains(QLatin1String("line 99\n")));
    EXPECT_TRUE(text.contains(QLatin1String("\nline 100\n")));
    EXPECT_TRUE(text.contains(QLatin1String("\nline 399\n")));
}

TEST(SaveReport, AnAttemptSurvivesItsJsonForm)
{
    fwup::UpdateAttempt attempt;
    // The 5 milliseconds matter: a time format cut to whole seconds would change the start on the
    // way through JSON.
    attempt.start = QDateTime(QDate(2026, 12, 17), QTime(10, 0, 0, 5));
    attempt.detectorLocation = QStringLiteral("HID::0x3a7c::0x5a01::/dev/hidraw3");
    attempt.detector = fake::identity(fwup::ZENTHRAMAX, 1, {2, 1, 0});
    attempt.firmwareVersion = QStringLiteral("2.2.0");
    attempt.beginStep(QStringLiteral("extract"), attempt.start);
    // Beginning a step also ends the one before it: extract runs from 0 to 40 ms, and install from
    // 40 to 1040 ms, which makes 1000.
    attempt.beginStep(QStringLiteral("install"), attempt.start.addMSecs(40));
    attempt.endStep(attempt.start.addMSecs(1040));
    attempt.outcome = QStringLiteral("failed");
    attempt.cause.kind = FailureCause::NO_ANSWER;
    attempt.cause.offset = 5120;
    const fwup::UpdateAttempt back = fwup::UpdateAttempt::fromJson(attempt.toJson());
    // Comparing the two JSON forms shows that nothing written is lost in reading, but not whether
    // something was never written; the checks below look at the values themselves.
    EXPECT_EQ(back.toJson(), attempt.toJson());
    // Must stop the test when it fails, since the next lines index both steps.
    ASSERT_EQ(back.steps.size(), 2);
    EXPECT_EQ(back.steps[0].durationMs, 40);
    EXPECT_EQ(back.steps[1].durationMs, 1000);
    EXPECT_EQ(back.cause.offset, 5120);
}

} // namespace
