// The update history the window and detector-tool share: attempts written
// through as they change, the last ten kept, the former detector-tool file
// taken over once, and no attempt lost to a second writer.
#include "fwup/history/history_file.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

using fwup::AttemptRecorder;
using fwup::HistoryFile;

// Drives AttemptRecorder on a temporary directory and reads the result back with
// HistoryFile::load, so each check sees what reached the disk and not what the recorder holds in
// memory. The id returned by begin ties the later step, firmware and end calls to their attempt,
// and end closes it. This helper supplies UTC times that differ in their seconds alone, which
// makes step durations exact; second must stay within 0 to 59 for the time to be valid.
QDateTime at(int second)
{
    return QDateTime(QDate(2026, 3, 1), QTime(10, 0, second), Qt::UTC);
}

TEST(HistoryFile, AnAttemptIsWrittenAsItGoesAndKeepsItsPlace)
{
    QTemporaryDir dir;
    AttemptRecorder recorder(dir.path(), QStringLiteral("update-utility"));
    int second = 0;
    // The clock captures second by reference, so assigning to it moves the time for the calls that
    // follow.
    recorder.setClock([&second] { return at(second); });

    const QString id = recorder.begin(QStringLiteral("HID::0x3a7c::0x5a01::/dev/a"));
    second = 2;
    recorder.step(id, QStringLiteral("INSTALLING_FIRMWARE"));
    // A crash here leaves the attempt running, with its open step.
    HistoryFile history = HistoryFile::load(dir.path());
    ASSERT_EQ(history.attempts.size(), 1);
    EXPECT_EQ(history.attempts[0].outcome, QStringLiteral("running"));
    EXPECT_EQ(history.attempts[0].program, QStringLiteral("update-utility"));
    ASSERT_EQ(history.attempts[0].steps.size(), 1);
    // -1 marks a step that has not ended yet.
    EXPECT_EQ(history.attempts[0].steps[0].durationMs, -1);

    // Another program's attempt in between stays, in its order.
    AttemptRecorder other(dir.path(), QStringLiteral("detector-tool"));
    // This attempt begins after the first one but ends before it, which tells order of beginning
    // apart from order of ending.
    const QString otherId = other.begin();
    other.end(otherId, QStringLiteral("succeeded"));

    second = 7;
    recorder.end(id, QStringLiteral("failed"), QStringLiteral("Error while updating"),
                 fwup::FailureCause::make(fwup::FailureCause::DISCONNECTED, QString()));
    history = HistoryFile::load(dir.path());
    ASSERT_EQ(history.attempts.size(), 2);
    // Attempts stay in the order they began: the first keeps index 0 although it was closed last.
    EXPECT_EQ(history.attempts[0].id, id);
    EXPECT_EQ(history.attempts[0].outcome, QStringLiteral("failed"));
    EXPECT_EQ(history.attempts[0].reason, QStringLiteral("Error while updating"));
    EXPECT_EQ(history.attempts[0].cause.kind, fwup::FailureCause::DISCONNECTED);
    // The step opened at second 2 and was closed by end at second 7, giving 5000 ms; the two
    // seconds between begin and step are not counted.
    EXPECT_EQ(history.attempts[0].steps[0].durationMs, 5000);
    EXPECT_EQ(history.attempts[1].program, QStringLiteral("detector-tool"));
    // Closed attempts take no more changes.
    recorder.step(id, QStringLiteral("late"));
    EXPECT_EQ(HistoryFile::load(dir.path()).attempts[0].steps.size(), 1);

    // The owner alone reads it.
    EXPECT_EQ(QFile::permissions(QDir(dir.path()).filePath(HistoryFile::fileName())) &
                  (QFileDevice::ReadGroup | QFileDevice::ReadOther),
              QFileDevice::Permissions());
}

TEST(HistoryFile, KeepsTheLastTenAttemptsAndDetectors)
{
    QTemporaryDir dir;
    AttemptRecorder recorder(dir.path(), QStringLiteral("detector-tool"));
    // Thirteen attempts get versions 2.0.0 to 2.12.0; dropping the oldest three leaves 2.3.0 as
    // the first.
    for (int i = 0; i < 13; ++i) {
        const QString id = recorder.begin();
        recorder.firmware(id, QStringLiteral("2.%1.0").arg(i));
        recorder.end(id, QStringLiteral("succeeded"));
        fwup::DetectorIdentity identity;
        // The remainder makes the last round, i = 12, report SN0 at loc-0 again after SN11. The
        // ten detectors left are then SN3 to SN11 followed by SN0.
        identity.serialNumber = QStringLiteral("SN%1").arg(i % 12);
        recorder.seen(QStringLiteral("loc-%1").arg(i % 12), identity);
    }
    const HistoryFile history = HistoryFile::load(dir.path());
    ASSERT_EQ(history.attempts.size(), HistoryFile::kKeptAttempts);
    EXPECT_EQ(history.attempts.first().firmwareVersion, QStringLiteral("2.3.0"));
    EXPECT_EQ(history.attempts.last().firmwareVersion, QStringLiteral("2.12.0"));
    // A detector seen again moves to the end instead of counting twice.
    ASSERT_EQ(history.detectors.size(), HistoryFile::kKeptDetectors);
    EXPECT_EQ(history.detectors.last().identity.serialNumber, QStringLiteral("SN0"));
    EXPECT_EQ(history.detectors.first().identity.serialNumber, QStringLiteral("SN3"));
}

TEST(HistoryFile, TheFormerDetectorToolFileIsTakenOverOnce)
{
    QTemporaryDir dir;
    // The former layout nests the failure kind under "error" and has no program or steps here; the
    // kind "no-answer" has to arrive as NO_ANSWER.
    const QJsonObject attempt{{"start", "2026-02-01T09:00:00.000Z"},
                              {"location", "HID::0x3a7c::0x5a01::/dev/old"},
                              {"firmware_version", "2.1.0"},
                              {"outcome", "failed"},
                              {"reason", "the detector stopped answering"},
                              {"error", QJsonObject{{"kind", "no-answer"}}}};
    const QJsonObject former{
        {"attempts", QJsonArray{attempt}},
        {"server", QJsonObject{{"address", "https://old.example"}, {"answered", "no"}}},
        {"log", QJsonArray{"a log line"}}};
    QFile file(QDir(dir.path()).filePath(HistoryFile::formerFileName()));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QJsonDocument(former).toJson());
    // Closing flushes the buffered JSON, so the recorder finds a complete file.
    file.close();

    AttemptRecorder recorder(dir.path(), QStringLiteral("update-utility"));
    // begin and end both write to the history, so reading the former attempt in a second time
    // would push the count past two.
    recorder.end(recorder.begin(), QStringLiteral("succeeded"));

    EXPECT_FALSE(QFile::exists(file.fileName()));
    const HistoryFile history = HistoryFile::load(dir.path());
    ASSERT_EQ(history.attempts.size(), 2);
    // The former attempt is placed ahead of the new one, keeping the oldest first.
    EXPECT_EQ(history.attempts[0].firmwareVersion, QStringLiteral("2.1.0"));
    EXPECT_EQ(history.attempts[0].cause.kind, fwup::FailureCause::NO_ANSWER);
    EXPECT_EQ(history.server, QStringLiteral("https://old.example"));
    EXPECT_EQ(history.logLines, QStringList{QStringLiteral("a log line")});
}

// Units on their own threads and a second program write at once; every
// attempt arrives.
TEST(HistoryFile, ConcurrentWritersLoseNoAttempt)
{
    QTemporaryDir dir;
    AttemptRecorder first(dir.path(), QStringLiteral("detector-tool"));
    AttemptRecorder second(dir.path(), QStringLiteral("update-utility"));
    std::vector<std::thread> threads;
    // first appears twice on purpose: two threads share one recorder while the third uses a
    // separate recorder on the same directory, so both kinds of contention are covered.
    for (AttemptRecorder* recorder : {&first, &first, &second}) {
        threads.emplace_back([recorder] {
            // Three threads with three attempts each make nine, which stays under the ten kept.
            // With more rounds, trimming would remove attempts and the count could no longer show
            // a lost write.
            for (int i = 0; i < 3; ++i) {
                const QString id = recorder->begin();
                recorder->step(id, QStringLiteral("install"));
                recorder->end(id, QStringLiteral("succeeded"));
            }
        });
    }
    // Joining comes before the load so that all writes are done, and a std::thread destroyed while
    // still joinable would terminate the program.
    for (auto& thread : threads)
        thread.join();
    const HistoryFile history = HistoryFile::load(dir.path());
    ASSERT_EQ(history.attempts.size(), 9);
    // Checks the outcome as well as the count: a writer saving a stale copy over another's end
    // would leave an attempt running.
    for (const fwup::UpdateAttempt& attempt : history.attempts)
        EXPECT_EQ(attempt.outcome, QStringLiteral("succeeded"));
}

} // namespace
