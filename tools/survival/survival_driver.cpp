// Kills survival-worker (SIGKILL) at random moments while it adds firmware to
// a catalog and saves detector records, and checks after every kill that the
// manifest and the records file hold the contents before or after the step
// that was under way, and that every copy in the catalog matches its name.
#include "tools/survival/survival_plan.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QRegularExpression>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// The worker and at least one firmware file must be given. An empty work means a temporary folder,
// an empty preload means no preloaded library.
struct Options
{
    QString worker;
    QStringList firmware;
    int kills = 300;
    int killsPerFolder = 50;
    int maxDelayMs = 300;
    unsigned seed = 1;
    QString work;
    QString preload;
    bool verbose = false;
};

// Exit code 2 stands for a run that could not begin; 1 is for problems found or a folder run that
// broke off.
int usage()
{
    std::fputs(
        "Usage: survival-driver --worker PATH [OPTION]... FIRMWARE...\n"
        "  --kills N             kills in all (default 300)\n"
        "  --kills-per-folder N  kills before a fresh data folder (default 50)\n"
        "  --max-delay-ms MS     a kill comes 0..MS ms after the worker begins its steps\n"
        "                        (one in ten: after it starts; default 300)\n"
        "  --seed S              seed of the random delays (default 1)\n"
        "  --work DIR            keep the data folders there instead of a temporary folder\n"
        "  --preload LIB         preload LIB into the worker (survival-no-tmpfile: named temporary "
        "files)\n"
        "  --verbose             one line per kill\n",
        stderr);
    return 2;
}

// Unchanged: the step under way does not write that file.
enum class Outcome
{
    // Accepted only while no earlier step has written the file.
    Absent,
    Old,
    New,
    Unchanged,
    // Missing after an earlier write, unreadable, not valid JSON, or with contents that fit
    // neither side of the step.
    Damaged
};

// Counts outcomes for one of the two watched files over all folders. The counter for New is called
// fresh because new is a keyword.
struct Tally
{
    int absent = 0, old = 0, fresh = 0, unchanged = 0, damaged = 0;
    void add(Outcome o)
    {
        switch (o) {
        case Outcome::Absent:
            ++absent;
            break;
        case Outcome::Old:
            ++old;
            break;
        case Outcome::New:
            ++fresh;
            break;
        case Outcome::Unchanged:
            ++unchanged;
            break;
        case Outcome::Damaged:
            ++damaged;
            break;
        }
    }
};

// Judges one data folder on disk against the expected contents. Use one instance for all kills in
// a folder, since it remembers which copies it has hashed, and a new one for the next folder. It
// keeps a reference to the expected contents, which must outlive it.
class Checker
{
public:
    Checker(const QDir& data, survival::ExpectedContents& expected)
        : m_data(data), m_expected(expected)
    {}

    // The file must be absent (only before its first write), or valid JSON
    // equal to the contents after step n - 1 or after step n.
    template <typename Json>
    Outcome check(const QString& path, int n, bool writtenBefore, Json before, Json after,
                  QString* problem) const
    {
        // Writes to problem only when the outcome is Damaged, so a caller that reuses the string
        // must clear it in between.
        QFile file(path);
        if (!file.exists()) {
            if (writtenBefore)
                *problem = QStringLiteral("%1 is missing").arg(path);
            return writtenBefore ? Outcome::Damaged : Outcome::Absent;
        }
        if (!file.open(QIODevice::ReadOnly)) {
            *problem = QStringLiteral("%1 cannot be read").arg(path);
            return Outcome::Damaged;
        }
        QJsonParseError error;
        const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
        if (error.error != QJsonParseError::NoError) {
            *problem = QStringLiteral("%1 is not valid JSON: %2").arg(path, error.errorString());
            return Outcome::Damaged;
        }
        const Json found = read(document, Json());
        // The later contents are compared first. If the step does not write this file, before and
        // after are equal and the match counts as Unchanged; testing before first would count it
        // as Old.
        if (found == after)
            return before == after ? Outcome::Unchanged : Outcome::New;
        if (found == before)
            return Outcome::Old;
        *problem = QStringLiteral("%1 holds neither the contents before nor after step %2")
                       .arg(path)
                       .arg(n);
        return Outcome::Damaged;
    }

    // With n = 5 the contents after step 4 or step 5 pass. Whether the file must exist is asked of
    // step 4, because step 5 may have been killed before it wrote. With n = 0, no step yet, both
    // sides are the contents for step 0.
    Outcome checkManifest(int n, QString* problem)
    {
        const int previous = n > 0 ? n - 1 : 0;
        return check(catalogDir().filePath(QStringLiteral("firmware_file_catalog.json")), n,
                     m_expected.manifestWrittenBy(previous), m_expected.manifestAfter(previous),
                     m_expected.manifestAfter(n), problem);
    }

    // Follows the same rule as checkManifest, but the records file lies in the data folder itself,
    // not in the catalog.
    Outcome checkRecords(int n, QString* problem)
    {
        const int previous = n > 0 ? n - 1 : 0;
        return check(m_data.filePath(QStringLiteral("zenthra_index.json")), n,
                     m_expected.recordsWrittenBy(previous), m_expected.recordsAfter(previous),
                     m_expected.recordsAfter(n), problem);
    }

    // Files under MD5 names must hold content with that digest; everything
    // else in the folder but the manifest is a leftover.
    int checkCopies(QStringList* leftovers, QStringList* problems)
    {
        // Lowercase digits only, as toHex() writes them, and the anchors demand the whole name: a
        // digest with a suffix counts as a leftover.
        static const QRegularExpression md5Name(QStringLiteral("^[0-9a-f]{32}$"));
        int checked = 0;
        const QDir dir = catalogDir();
        // Hidden and System are needed to see names that begin with a dot, as temporary files may
        // have, and dangling links, which Files alone leaves out.
        for (const QString& name : dir.entryList(QDir::Files | QDir::Hidden | QDir::System)) {
            if (name == QLatin1String("firmware_file_catalog.json"))
                continue;
            // A leftover is not a problem in itself, since a kill may well leave one. The caller
            // treats it as one only after the closing run.
            if (!md5Name.match(name).hasMatch()) {
                leftovers->append(name);
                continue;
            }
            // A copy takes its name complete and is never rewritten: one look is enough.
            if (m_verified.contains(name))
                continue;
            // Remembered before the check, so a copy that fails is reported once and not again
            // after each later kill.
            m_verified.insert(name);
            QFile file(dir.filePath(name));
            QCryptographicHash hash(QCryptographicHash::Md5);
            if (!file.open(QIODevice::ReadOnly) || !hash.addData(&file) ||
                QString::fromLatin1(hash.result().toHex()) != name)
                problems->append(QStringLiteral("%1 does not match its name").arg(name));
            ++checked;
        }
        // The data folder may hold these three files besides the catalog, which does not show up
        // here because only files are listed.
        for (const QString& name : m_data.entryList(QDir::Files | QDir::Hidden | QDir::System)) {
            if (name != QLatin1String("zenthra_index.json") && name != QLatin1String("journal") &&
                name != QLatin1String("firmware-to-add"))
                leftovers->append(name);
        }
        return checked;
    }

    // Every entry of the manifest on disk names a copy that exists.
    void checkEntries(QStringList* problems) const
    {
        // A manifest that is absent or cannot be opened is passed over here, as checkManifest
        // judges that case. One that is not valid JSON parses to an empty object, so the loops
        // find nothing to check.
        QFile file(catalogDir().filePath(QStringLiteral("firmware_file_catalog.json")));
        if (!file.open(QIODevice::ReadOnly))
            return;
        const QJsonObject manifest = QJsonDocument::fromJson(file.readAll()).object();
        for (const QJsonValue& entries : manifest) {
            for (const QJsonValue& entry : entries.toArray()) {
                const QString name =
                    entry.toObject().value(QStringLiteral("firmwareMd5Checksum")).toString();
                if (!catalogDir().exists(name))
                    problems->append(
                        QStringLiteral("the manifest names %1, which is missing").arg(name));
            }
        }
    }

private:
    // The unnamed second argument only selects the overload, which lets the template check read an
    // object for the manifest or an array for the records.
    static QJsonObject read(const QJsonDocument& d, QJsonObject) { return d.object(); }
    static QJsonArray read(const QJsonDocument& d, QJsonArray) { return d.array(); }
    QDir catalogDir() const { return QDir(m_data.filePath(QStringLiteral("catalog"))); }

    QDir m_data;
    survival::ExpectedContents& m_expected;
    // Names of copies already hashed in this folder.
    QSet<QString> m_verified;
};

// Waits until the journal grows past size: the worker has opened the catalog
// and begun its steps. Gives up after ten seconds.
void wait_for_journal(const QDir& data, qint64 size)
{
    // The journal outlives each worker in a folder, so its mere existence proves nothing and
    // growth past the earlier size is what counts. A timeout is not reported; the caller compares
    // the sizes again after the kill.
    const QByteArray path = QFile::encodeName(data.filePath(QStringLiteral("journal")));
    for (int i = 0; i < 10000; ++i) {
        struct stat status;
        if (::stat(path.constData(), &status) == 0 && status.st_size > size)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// The last step number in the journal; 0 before the first.
int last_journal_step(const QDir& data)
{
    QFile file(data.filePath(QStringLiteral("journal")));
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    // A final newline leaves an empty last element, so the search runs backwards past empty lines:
    // "1\n2\n3\n" gives 3.
    const QList<QByteArray> lines = file.readAll().split('\n');
    for (int i = lines.size() - 1; i >= 0; --i) {
        if (!lines.at(i).isEmpty())
            return lines.at(i).toInt();
    }
    return 0;
}

// Returns the child's process id, which the caller must wait for, or a negative value if fork
// fails. With steps at 0 no --steps is passed.
pid_t start_worker(const Options& options, const QDir& data, int from, int steps)
{
    // args owns the bytes that argv points into, so it must not change once argv is filled, and
    // both must last until execv.
    std::vector<QByteArray> args{QFile::encodeName(options.worker), "--data",
                                 QFile::encodeName(data.path()), "--from",
                                 QByteArray::number(from)};
    if (steps > 0) {
        args.push_back("--steps");
        args.push_back(QByteArray::number(steps));
    }
    for (const QString& f : options.firmware)
        args.push_back(QFile::encodeName(f));
    std::vector<char*> argv;
    for (QByteArray& a : args)
        argv.push_back(a.data());
    // execv finds the end of the list by this null pointer.
    argv.push_back(nullptr);
    const QByteArray preload = QFile::encodeName(options.preload);
    // Options are separated by colons, so an existing "detect_leaks=0" becomes
    // "detect_leaks=0:verify_asan_link_order=0" instead of being lost. The string is built before
    // fork, which leaves the child little to do.
    QByteArray asanOptions = qgetenv("ASAN_OPTIONS");
    asanOptions += asanOptions.isEmpty() ? "" : ":";
    asanOptions += "verify_asan_link_order=0";
    const pid_t pid = fork();
    if (pid == 0) {
        // Set in the child only, so the library is loaded into the worker and not into the driver.
        if (!preload.isEmpty()) {
            setenv("LD_PRELOAD", preload.constData(), 1);
            // A sanitizer runtime takes a preloaded library only with this.
            setenv("ASAN_OPTIONS", asanOptions.constData(), 1);
        }
        execv(argv[0], argv.data());
        // Reached only if execv fails. _exit skips the exit handlers and the stdio buffers
        // inherited from the parent, whose pending output would otherwise be printed twice.
        _exit(127);
    }
    return pid;
}

} // namespace

// Spreads the kills over fresh data folders, sums up the results and prints a verdict. Problems in
// the data are counted and the run goes on; a worker that does not behave as planned ends it at
// once.
int main(int argc, char** argv)
{
    Options options;
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        // An option that lacks its value matches no branch for options with values, falls through
        // to the test for a leading dash and ends in the usage text.
        const bool hasValue = i + 1 < argc;
        if (!std::strcmp(arg, "--worker") && hasValue)
            options.worker = QString::fromLocal8Bit(argv[++i]);
        else if (!std::strcmp(arg, "--kills") && hasValue)
            options.kills = std::atoi(argv[++i]);
        else if (!std::strcmp(arg, "--kills-per-folder") && hasValue)
            options.killsPerFolder = std::atoi(argv[++i]);
        else if (!std::strcmp(arg, "--max-delay-ms") && hasValue)
            options.maxDelayMs = std::atoi(argv[++i]);
        else if (!std::strcmp(arg, "--seed") && hasValue)
            options.seed = static_cast<unsigned>(std::strtoul(argv[++i], nullptr, 10));
        else if (!std::strcmp(arg, "--work") && hasValue)
            options.work = QString::fromLocal8Bit(argv[++i]);
        else if (!std::strcmp(arg, "--preload") && hasValue)
            options.preload = QString::fromLocal8Bit(argv[++i]);
        else if (!std::strcmp(arg, "--verbose"))
            options.verbose = true;
        else if (arg[0] == '-')
            return usage();
        else
            options.firmware.append(QString::fromLocal8Bit(arg));
    }
    // atoi gives 0 for text that is not a number, so the lower bounds reject that as well.
    if (options.worker.isEmpty() || options.firmware.isEmpty() || options.kills < 1 ||
        options.killsPerFolder < 1 || options.maxDelayMs < 1)
        return usage();

    // The contents are needed, not just the paths, because the expected manifest is worked out
    // from them.
    QList<QByteArray> firmware;
    for (const QString& path : options.firmware) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            std::fprintf(stderr, "survival-driver: cannot read %s\n", qPrintable(path));
            return 2;
        }
        firmware.append(file.readAll());
    }

    QTemporaryDir temporary;
    const QDir root(options.work.isEmpty() ? temporary.path() : options.work);
    if (!root.mkpath(QStringLiteral("."))) {
        std::fprintf(stderr, "survival-driver: cannot create %s\n", qPrintable(root.path()));
        return 2;
    }

    // The same seed repeats the drawn delays, but not the exact point a worker has reached when it
    // is killed, which depends on scheduling.
    std::mt19937 random(options.seed);
    // Drawn in microseconds, both ends included: the default of 300 ms gives 0 to 300000.
    std::uniform_int_distribution<int> delayUs(0, options.maxDelayMs * 1000);
    std::uniform_int_distribution<int> startChance(0, 9);

    Tally manifestTally, recordsTally;
    int inFlight[3] = {0, 0, 0}; // start and catalog open, catalog add, records save
    int copiesChecked = 0, problemCount = 0, leftoversSeen = 0, leftoversLeft = 0,
        mostLeftovers = 0, folders = 0;

    // One folder: kills, then a clean run, then the checks once more.
    auto runFolder = [&](const QDir& data, int kills) {
        // Expected contents, checker and seen names start afresh with the folder, as its files do.
        // False means that a worker could not be run as planned, not that a check failed.
        survival::ExpectedContents expected(firmware);
        Checker checker(data, expected);
        // A leftover that survives several kills is counted once by its name.
        QSet<QString> seen;
        auto checkAll = [&](int n, const char* when, bool closing) {
            QStringList problems, leftovers;
            QString problem;
            const Outcome m = checker.checkManifest(n, &problem);
            if (!problem.isEmpty())
                problems.append(problem);
            // check leaves the string alone on success, so without this a manifest problem would
            // be reported a second time for the records.
            problem.clear();
            const Outcome r = checker.checkRecords(n, &problem);
            if (!problem.isEmpty())
                problems.append(problem);
            manifestTally.add(m);
            recordsTally.add(r);
            copiesChecked += checker.checkCopies(&leftovers, &problems);
            checker.checkEntries(&problems);
            for (const QString& name : leftovers) {
                if (!seen.contains(name))
                    ++leftoversSeen;
                seen.insert(name);
            }
            mostLeftovers = std::max(mostLeftovers, static_cast<int>(leftovers.size()));
            // The run that ends by itself has opened the catalog and saved the
            // records: what earlier kills left must be gone.
            if (closing && !leftovers.isEmpty()) {
                leftoversLeft += leftovers.size();
                problems.append(QStringLiteral("leftovers remain: %1").arg(leftovers.join(u' ')));
            }
            if (options.verbose)
                std::printf("%s step %d: leftovers %d\n", when, n,
                            static_cast<int>(leftovers.size()));
            for (const QString& p : problems)
                std::printf("PROBLEM %s (%s, step %d): %s\n", qPrintable(data.path()), when, n,
                            qPrintable(p));
            problemCount += problems.size();
        };

        int from = 1;
        for (int k = 0; k < kills; ++k) {
            // Taken before the worker starts, so that any growth is its own doing. A journal that
            // does not exist yet has size 0.
            const qint64 journalSize = QFileInfo(data.filePath(QStringLiteral("journal"))).size();
            const pid_t pid = start_worker(options, data, from, 0);
            if (pid < 0) {
                std::perror("survival-driver: fork");
                return false;
            }
            // Most kills come while steps run, however long the start takes;
            // one in ten comes while the worker starts and opens the catalog.
            if (startChance(random) != 0)
                wait_for_journal(data, journalSize);
            std::this_thread::sleep_for(std::chrono::microseconds(delayUs(random)));
            ::kill(pid, SIGKILL);
            // Waiting also makes sure that the worker is gone before its files are read and the
            // next one starts.
            int status = 0;
            ::waitpid(pid, &status, 0);
            // Without --steps the worker is expected to be still running when the signal comes. An
            // exit of its own, such as 127 after a failed execv, ends the whole run.
            if (!WIFSIGNALED(status)) {
                std::fprintf(stderr, "survival-driver: the worker ended by itself (status %d)\n",
                             WEXITSTATUS(status));
                return false;
            }
            const int n = last_journal_step(data);
            // If the journal has not grown, n is still the last step of an earlier worker, or 0,
            // and the kill is counted under start and catalog open whatever kind that step has.
            const bool begun =
                QFileInfo(data.filePath(QStringLiteral("journal"))).size() > journalSize;
            // Steps count from 1, so 0 from an empty journal is raised before the lookup.
            const bool adding = survival::step_at(std::max(n, 1), firmware.size()).kind ==
                                survival::StepKind::CatalogAdd;
            ++inFlight[!begun ? 0 : adding ? 1 : 2];
            checkAll(n, "after a kill", false);
            // Step n may or may not have been done: it is done again.
            from = std::max(n, 1);
        }
        // A run that ends by itself saves once more on the way out.
        const pid_t pid = start_worker(options, data, from, 4);
        int status = 0;
        ::waitpid(pid, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            std::fprintf(stderr, "survival-driver: the closing run failed\n");
            return false;
        }
        // Four steps from from end at from + 3: starting at 7, the run does 7, 8, 9 and 10.
        checkAll(from + 3, "after the closing run", true);
        return true;
    };

    int done = 0;
    while (done < options.kills) {
        // The last folder takes the rest: 120 kills at 50 per folder make 50, 50 and 20.
        const int kills = std::min(options.killsPerFolder, options.kills - done);
        const QDir data(root.filePath(QStringLiteral("data-%1").arg(++folders)));
        data.mkpath(QStringLiteral("."));
        if (!runFolder(data, kills))
            return 1;
        done += kills;
        // Keeps only one temporary folder on disk at a time; folders under --work stay for
        // inspection.
        if (options.work.isEmpty())
            QDir(data.path()).removeRecursively();
    }

    std::printf("kills: %d in %d folders (under way: start and catalog open %d, catalog add %d, "
                "records save %d)\n",
                done, folders, inFlight[0], inFlight[1], inFlight[2]);
    // Copies the tallies, so this must come after the last folder.
    const std::pair<const char*, Tally> tallies[] = {{"manifest", manifestTally},
                                                     {"records file", recordsTally}};
    for (const auto& [name, t] : tallies)
        std::printf("%s: as before the step %d, as after it %d, not written by the step %d, "
                    "not yet written %d, damaged %d\n",
                    name, t.old, t.fresh, t.unchanged, t.absent, t.damaged);
    std::printf("catalog copies checked: %d\n", copiesChecked);
    std::printf("leftover files: %d appeared after kills, %d remained after the closing runs, at "
                "most %d at once\n",
                leftoversSeen, leftoversLeft, mostLeftovers);
    std::printf("%s\n",
                problemCount ? "verdict: PROBLEMS FOUND" : "verdict: no damaged file, no leftover");
    // Old, New, Unchanged and Absent are all legal after a kill, so the result hangs on the
    // problem count alone; a Damaged outcome adds to it through its message.
    return problemCount ? 1 : 0;
}
