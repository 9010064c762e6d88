/*
 * Stores the update history as one JSON document and records running attempts into it.
 * AttemptRecorder keeps the open attempts in memory under its own mutex; after a change it copies
 * the attempt and passes it to change_history(), which loads the file, applies the change and
 * saves the whole document again. A process-wide mutex and a lock file surround that cycle, so
 * concurrent writers build on each other's result. An attempt leaves memory only after its final
 * form has been passed on for writing.
 */
#include "fwup/history/history_file.h"

#include "fwup/core/stored_files.h"

#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLockFile>
#include <QUuid>

namespace fwup {

namespace {

// Long enough for a slow disk to finish another writer's save; a lock left by
// a program that died is taken over at once (QLockFile checks its process).
constexpr int kLockWaitMs = 5000;
// QLockFile treats a lock older than this as stale. It is twice the wait above, so a writer
// normally stops waiting before a fresh lock can go stale.
constexpr int kStaleLockMs = 10000;

// Borrows the serialisation of UpdateAttempt, so a detector has the same JSON form here as inside
// an attempt and load() can read it back with UpdateAttempt::fromJson().
QJsonObject detector_object(const SeenDetector& seen)
{
    UpdateAttempt holder;
    holder.detectorLocation = seen.location;
    holder.detector = seen.identity;
    QJsonObject object = holder.toJson();
    // Only the detector's members: the attempt's others mean nothing here.
    QJsonObject detector;
    detector.insert(QStringLiteral("location"), object.value(QStringLiteral("location")));
    detector.insert(QStringLiteral("detector"), object.value(QStringLiteral("detector")));
    return detector;
}

// One writer at a time in this process; the lock file keeps other programs out.
std::mutex& history_mutex()
{
    static std::mutex mutex;
    return mutex;
}

} // namespace

HistoryFile HistoryFile::load(const QString& dataDirectory)
{
    HistoryFile history;
    const QDir dir(dataDirectory);
    // A link in its place is moved aside, never followed.
    bool exists = false;
    // The former file is consulted only when the shared one is reported absent. A shared file that
    // exists but yields no content gives an empty history, not the old one.
    QByteArray bytes = read_stored_file(dir.filePath(fileName()), &exists);
    if (!exists)
        bytes = read_stored_file(dir.filePath(formerFileName()));
    // Empty or damaged bytes parse to a null document whose object is empty, so the loops below
    // run zero times and the fields keep empty values.
    const QJsonObject root = QJsonDocument::fromJson(bytes).object();
    for (const QJsonValue& value : root.value(QStringLiteral("detectors")).toArray()) {
        const UpdateAttempt holder = UpdateAttempt::fromJson(value.toObject());
        history.detectors.append({holder.detectorLocation, holder.detector});
    }
    for (const QJsonValue& value : root.value(QStringLiteral("attempts")).toArray())
        history.attempts.append(UpdateAttempt::fromJson(value.toObject()));
    const QJsonObject server = root.value(QStringLiteral("server")).toObject();
    history.server = server.value(QStringLiteral("address")).toString();
    history.serverAnswered = server.value(QStringLiteral("answered")).toString();
    // save() writes this member only for a set failure; without it serverFailure stays unset.
    // Wrapping the value as an attempt's error lets the attempt parser read it.
    if (server.contains(QStringLiteral("error"))) {
        const UpdateAttempt holder = UpdateAttempt::fromJson(
            QJsonObject{{QStringLiteral("error"), server.value(QStringLiteral("error"))}});
        history.serverFailure = holder.cause;
    }
    for (const QJsonValue& value : root.value(QStringLiteral("log")).toArray())
        history.logLines.append(value.toString());
    return history;
}

bool HistoryFile::save(const QString& dataDirectory, QString* reason) const
{
    QJsonArray detectorArray;
    for (const SeenDetector& seen : detectors)
        detectorArray.append(detector_object(seen));
    QJsonArray attemptArray;
    for (const UpdateAttempt& attempt : attempts)
        attemptArray.append(attempt.toJson());
    QJsonObject serverObject{{QStringLiteral("address"), server},
                             {QStringLiteral("answered"), serverAnswered}};
    if (serverFailure.isSet())
        serverObject.insert(QStringLiteral("error"), serverFailure.toJson());
    const QJsonObject root{{QStringLiteral("detectors"), detectorArray},
                           {QStringLiteral("attempts"), attemptArray},
                           {QStringLiteral("server"), serverObject},
                           {QStringLiteral("log"), QJsonArray::fromStringList(logLines)}};
    const QDir dir(dataDirectory);
    // Whole or not at all: the previous history stays when the disk is full.
    // Compact: it is rewritten at every step of every unit.
    if (!save_file(dir.filePath(fileName()), QJsonDocument(root).toJson(QJsonDocument::Compact),
                   reason))
        return false;
    // Its content now lives in the shared file.
    QFile::remove(dir.filePath(formerFileName()));
    return true;
}

// A known attempt is replaced where it stands, so updates do not change the order. An attempt with
// an empty id matches nothing and is appended. With ten attempts kept, an eleventh id pushes out
// the first in the list.
void HistoryFile::putAttempt(const UpdateAttempt& attempt)
{
    for (UpdateAttempt& kept : attempts) {
        if (!attempt.id.isEmpty() && kept.id == attempt.id) {
            kept = attempt;
            return;
        }
    }
    attempts.append(attempt);
    while (attempts.size() > kKeptAttempts)
        attempts.removeFirst();
}

void HistoryFile::putDetector(const SeenDetector& detector)
{
    // Walking backwards keeps the indices still to visit valid after a removal. Location and
    // serial number must both match, so another unit seen at the same location keeps its own
    // entry.
    for (int i = detectors.size() - 1; i >= 0; --i) {
        if (detectors[i].location == detector.location &&
            detectors[i].identity.serialNumber == detector.identity.serialNumber)
            detectors.removeAt(i);
    }
    detectors.append(detector);
    while (detectors.size() > kKeptDetectors)
        detectors.removeFirst();
}

void HistoryFile::appendLogLines(const QStringList& lines)
{
    logLines += lines;
    while (logLines.size() > SupportReport::kLogLines)
        logLines.removeFirst();
}

bool change_history(const QString& dataDirectory, const std::function<void(HistoryFile&)>& change,
                    QString* reason)
{
    if (dataDirectory.isEmpty())
        return false;
    // Both locks are held until the function returns, which makes load, change and save one step
    // for other writers. Loading before taking them would let a save overwrite an attempt added in
    // between.
    const std::lock_guard<std::mutex> threads(history_mutex());
    QLockFile programs(
        QDir(dataDirectory).filePath(HistoryFile::fileName() + QStringLiteral(".lock")));
    programs.setStaleLockTime(kStaleLockMs);
    // Without the lock an attempt may race another program's; losing it
    // altogether would be worse.
    if (!programs.tryLock(kLockWaitMs))
        qWarning() << "The update history is locked by another program; writing it anyway";
    HistoryFile history = HistoryFile::load(dataDirectory);
    change(history);
    return history.save(dataDirectory, reason);
}

AttemptRecorder::AttemptRecorder(const QString& dataDirectory, const QString& program)
    : m_dataDirectory(dataDirectory), m_program(program),
      m_clock([] { return QDateTime::currentDateTime(); })
{}

void AttemptRecorder::setClock(Clock clock)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    m_clock = std::move(clock);
}

// The id is returned whether or not the history could be written, so recording trouble does not
// hold up the caller.
QString AttemptRecorder::begin(const QString& location, const DetectorIdentity& identity)
{
    UpdateAttempt attempt;
    attempt.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    attempt.program = m_program;
    attempt.detectorLocation = location;
    attempt.detector = identity;
    attempt.outcome = QStringLiteral("running");
    {
        // The block releases m_mutex before write(), which locks it again. The mutex is not
        // recursive, so calling write() inside the block would deadlock. The methods below follow
        // the same pattern.
        std::unique_lock<std::mutex> lock(m_mutex);
        attempt.start = m_clock();
        m_open.insert(attempt.id, attempt);
    }
    write(attempt.id);
    return attempt.id;
}

void AttemptRecorder::detector(const QString& id, const QString& location,
                               const DetectorIdentity& identity)
{
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        auto it = m_open.find(id);
        // An id that was never opened, or has already ended, is ignored and causes no file access.
        if (it == m_open.end())
            return;
        it->detectorLocation = location;
        it->detector = identity;
    }
    write(id);
}

void AttemptRecorder::firmware(const QString& id, const QString& version)
{
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        auto it = m_open.find(id);
        if (it == m_open.end() || it->firmwareVersion == version)
            return;
        it->firmwareVersion = version;
    }
    write(id);
}

void AttemptRecorder::step(const QString& id, const QString& name, const QDateTime& at)
{
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        auto it = m_open.find(id);
        if (it == m_open.end())
            return;
        // A negative duration marks a step that is still open. Reporting its name again changes
        // nothing, so a caller may repeat the report; the same name after a different step opens a
        // new one.
        if (!it->steps.isEmpty() && it->steps.last().durationMs < 0 &&
            it->steps.last().name == name)
            return;
        const QDateTime when = at.isValid() ? at : m_clock();
        // A step that began before the attempt moves its start back.
        if (when < it->start)
            it->start = when;
        it->beginStep(name, when);
    }
    write(id);
}

void AttemptRecorder::end(const QString& id, const QString& outcome, const QString& reason,
                          const FailureCause& cause)
{
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        auto it = m_open.find(id);
        if (it == m_open.end())
            return;
        it->endStep(m_clock());
        it->outcome = outcome;
        it->reason = reason;
        it->cause = cause;
    }
    write(id);
    // Removal has to follow write(), which takes the attempt from m_open. Removed first, the
    // attempt would not be found and the history would keep it as "running".
    std::unique_lock<std::mutex> lock(m_mutex);
    m_open.remove(id);
}

bool AttemptRecorder::isOpen(const QString& id) const
{
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_open.contains(id);
}

UpdateAttempt AttemptRecorder::attempt(const QString& id) const
{
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_open.value(id);
}

void AttemptRecorder::seen(const QString& location, const DetectorIdentity& identity)
{
    change_history(m_dataDirectory, [&](HistoryFile& history) {
        history.putDetector({location, identity});
    });
}

void AttemptRecorder::server(const QString& address, const FailureCause& failure)
{
    change_history(m_dataDirectory, [&](HistoryFile& history) {
        history.server = address;
        // An unset failure means that the server answered. The cause is overwritten either way, so
        // a success clears the one left by an earlier failure.
        history.serverAnswered = failure.isSet() ? QStringLiteral("no") : QStringLiteral("yes");
        history.serverFailure = failure;
    });
}

// Works on a copy, so m_mutex is free during the file access. Other threads can go on using the
// recorder while this one waits, perhaps for seconds, for the lock file.
void AttemptRecorder::write(const QString& id)
{
    UpdateAttempt attempt;
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        attempt = m_open.value(id);
    }
    // m_open.value() gives a default attempt for an unknown id, and its empty id shows that there
    // is nothing to write.
    if (attempt.id.isEmpty())
        return;
    QString reason;
    // change_history() also returns false for an empty data directory. That is the way to switch
    // recording off, so it earns no warning.
    if (!change_history(
            m_dataDirectory, [&](HistoryFile& history) { history.putAttempt(attempt); }, &reason) &&
        !m_dataDirectory.isEmpty())
        qWarning() << "The update history could not be written to"
                   << QDir(m_dataDirectory).filePath(HistoryFile::fileName()) << "-" << reason;
}

} // namespace fwup
