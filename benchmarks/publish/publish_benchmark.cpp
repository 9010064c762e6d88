// A published release under nginx against the stand-in server: N clients at once each make
// whole downloads of a 3 MB firmware (the "/update" query, then every segment, one after
// another on one connection, as the application does), on loopback. Per server and N: the
// wall time, throughput, each download's time and the server's CPU time per download.
//
// Usage: publish_benchmark [--clients 1,10,50] [--downloads N] [--seconds S]
//   --downloads N  downloads per run, at least one per client (default 100)
//   --seconds S    a run stops starting downloads after S seconds (default 30)
#include "tools/update-server/testing/nginx_fixture.h"
#include "tools/update-server/testing/update_server_fixture.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QThread>

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <sys/resource.h>
#include <unistd.h>

using uu_testing::NginxFixture;
using uu_testing::StandInFirmware;
using uu_testing::UpdateServerFixture;

namespace {

// Sizes that fix the number of segments requested: main rounds 3000000 / 740000 up to 5, four
// segments of 740000 bytes and a last one of 40000.
constexpr int kSize = 3000000;
constexpr int kSegmentSize = 740000;
const QString kName = QStringLiteral("ZENTHRA PRO");

using Clock = std::chrono::steady_clock;

// The request targets of one whole download, spelled as the application spells them.
std::vector<std::string> download_targets(int segments)
{
    // The query comes first and the segments follow, numbered from 1. The position matters: run()
    // compares the answer to targets[i] with expected[i], so both lists must keep this order.
    std::vector<std::string> targets{"/update?callback=x&action=getdetver&detectorname=ZENTHRA%"
                                     "20PRO&detsoftver=0.0.0&podsoftver=0.0.0"};
    for (int n = 1; n <= segments; ++n)
        targets.push_back("/detcode?callback=x&detectorname=ZENTHRA%20PRO&detsoftver=2.2.0&"
                          "podsoftver=0.0.0&segnum=" +
                          std::to_string(n));
    return targets;
}

// CPU seconds (user + system) of a process and, optionally, of its child processes (nginx's
// workers), read from /proc.
double cpu_seconds(qint64 pid, bool withChildren)
{
    // The kernel counts CPU time in clock ticks, so readings move in whole ticks. At 100 ticks per
    // second, 150 user and 50 system ticks give 2.0 s.
    const double tick = static_cast<double>(::sysconf(_SC_CLK_TCK));
    const auto one = [tick](qint64 p) {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(p));
        // A process that has already gone counts as 0 instead of failing the sum.
        if (!stat.open(QIODevice::ReadOnly))
            return 0.0;
        // The cut is made at the last ')' because the command name may itself hold spaces or
        // parentheses, which would shift the fields.
        const QByteArray text = stat.readAll();
        // Fields after the command's closing parenthesis; utime and stime are the 12th and 13th.
        const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
        return (fields.value(11).toDouble() + fields.value(12).toDouble()) / tick;
    };
    double total = one(pid);
    if (withChildren) {
        // Lists the direct children started by the main thread of the process, not their
        // descendants. If the list cannot be read, the total is that of the process alone.
        QFile children(QStringLiteral("/proc/%1/task/%1/children").arg(pid));
        if (children.open(QIODevice::ReadOnly)) {
            for (const QByteArray& child : children.readAll().split(' ')) {
                // The list is separated by spaces and also ends with one, so the split yields an
                // empty last item that must not be looked up as a process.
                if (!child.trimmed().isEmpty())
                    total += one(child.trimmed().toLongLong());
            }
        }
    }
    return total;
}

// Covers the threads of this process, including those already joined, but not child processes.
// run() takes the difference of two readings, which makes it the cost of the client side.
double own_cpu_seconds()
{
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec +
           usage.ru_stime.tv_usec / 1e6;
}

// Result of one run, filled by the client threads under the mutex in run() and completed after
// they are joined.
struct RunResult
{
    // Number of downloads finished, failed ones included, so failures is a part of it and not an
    // addition.
    int downloads = 0;
    int failures = 0;
    double seconds = 0;
    double serverCpu = 0;
    double clientCpu = 0;
    // One entry per download, failed ones too. run() leaves it in ascending order, and main relies
    // on that for the median and the maximum.
    std::vector<double> downloadSeconds;
    double bytes = 0; // answer bytes received
};

// `clients` threads, each with its own kept-alive connection, make whole downloads until
// `downloads` have been started or `limitSeconds` have passed. Every answer is compared with the
// expected bytes.
RunResult run(int port, int clients, int downloads, double limitSeconds,
              const std::vector<std::string>& targets, const std::vector<std::string>& expected,
              const std::function<double()>& serverCpu)
{
    RunResult result;
    // Shared by the threads: each value drawn below the limit permits one download. With 100
    // downloads and 10 clients, the values 0 to 99 are work and each thread stops at a later one,
    // so the counter ends above the limit and is no measure of downloads made.
    std::atomic<int> tickets{0};
    std::mutex mutex;
    const auto deadline = Clock::now() + std::chrono::duration<double>(limitSeconds);
    // CPU counters are cumulative, so a reading before the threads start is subtracted from one
    // after they end. This keeps start-up and earlier runs out of the figure.
    const double cpuBefore = serverCpu();
    const double ownBefore = own_cpu_seconds();
    const auto start = Clock::now();
    std::vector<std::thread> threads;
    for (int c = 0; c < clients; ++c) {
        // The thread uses the locals of run() by reference, which holds because run() joins it
        // before returning.
        threads.emplace_back([&] {
            httplib::Client client("127.0.0.1", port);
            client.set_keep_alive(true);
            // The targets already carry %20 and must go out exactly as spelled.
            client.set_url_encode(false);
            client.set_read_timeout(std::chrono::seconds(60));
            client.set_connection_timeout(std::chrono::seconds(10));
            std::vector<double> mine;
            int failures = 0;
            double bytes = 0;
            // The deadline is checked between downloads, not within one. A download under way is
            // finished, so a run can last longer than the limit.
            while (tickets.fetch_add(1) < downloads && Clock::now() < deadline) {
                const auto began = Clock::now();
                bool ok = true;
                // The first bad answer ends the download, and the time up to that point is still
                // recorded.
                for (size_t i = 0; i < targets.size() && ok; ++i) {
                    // Compared as it arrives, never held: the client should cost little.
                    const std::string& want = expected[i];
                    size_t offset = 0;
                    bool same = true;
                    const auto reply =
                        client.Get(targets[i].c_str(), [&](const char* data, size_t length) {
                            // Once false, it stays false. The length is tested before the
                            // comparison so that a long answer never reads past the expected
                            // bytes: with 100 expected, 90 received and a piece of 20, 110 > 100
                            // and memcmp is skipped.
                            same = same && offset + length <= want.size() &&
                                   std::memcmp(want.data() + offset, data, length) == 0;
                            offset += length;
                            // Reading goes on after a mismatch, so the rest of the answer is still
                            // taken off the connection and counted.
                            return true;
                        });
                    // The length test is needed as well: an answer cut short matches as far as it
                    // goes and leaves same true.
                    ok = reply && reply->status == 200 && same && offset == want.size();
                    bytes += static_cast<double>(offset);
                }
                if (!ok)
                    ++failures;
                mine.push_back(std::chrono::duration<double>(Clock::now() - began).count());
            }
            // Each thread collects in its own variables and merges once at its end, so the lock is
            // not taken during downloads.
            std::lock_guard<std::mutex> lock(mutex);
            result.downloadSeconds.insert(result.downloadSeconds.end(), mine.begin(), mine.end());
            result.failures += failures;
            result.bytes += bytes;
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    // Read after the joins, so the time runs until the slowest client has finished.
    result.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    result.serverCpu = serverCpu() - cpuBefore;
    result.clientCpu = own_cpu_seconds() - ownBefore;
    result.downloads = static_cast<int>(result.downloadSeconds.size());
    std::sort(result.downloadSeconds.begin(), result.downloadSeconds.end());
    return result;
}

std::vector<int> parse_list(const char* text)
{
    std::vector<int> values;
    for (const QByteArray& item : QByteArray(text).split(',')) {
        // Zero, negative and non-numeric items give no entry: "1,x,0,50" becomes 1 and 50.
        if (item.toInt() > 0)
            values.push_back(item.toInt());
    }
    return values;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    std::vector<int> clientCounts{1, 10, 50};
    int downloads = 100;
    double limitSeconds = 30;
    // Options are read in pairs. An unknown name is skipped with its value, and a last name
    // without a value is ignored.
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--clients") == 0)
            clientCounts = parse_list(argv[i + 1]);
        else if (std::strcmp(argv[i], "--downloads") == 0)
            downloads = std::max(1, std::atoi(argv[i + 1]));
        else if (std::strcmp(argv[i], "--seconds") == 0)
            limitSeconds = std::max(1.0, std::atof(argv[i + 1]));
    }
    if (NginxFixture::nginxPath().isEmpty()) {
        std::fprintf(stderr, "nginx is not installed (scripts/setup installs it)\n");
        return 1;
    }

    // Both servers get this same release, so one list of expected answers serves for both.
    const QList<StandInFirmware> release{{kName, QStringLiteral("2.2.0"), QStringLiteral("0.0.0"),
                                          UpdateServerFixture::patternBytes(kSize)}};
    UpdateServerFixture standIn;
    if (!standIn.start(release)) {
        std::fprintf(stderr, "cannot start the stand-in: %s\n",
                     qUtf8Printable(standIn.errorText()));
        return 1;
    }
    NginxFixture nginx;
    NginxFixture::Options options;
    options.workerProcesses = std::max(1, QThread::idealThreadCount());
    if (!nginx.start(release, options)) {
        std::fprintf(stderr, "cannot start nginx: %s\n", qUtf8Printable(nginx.errorText()));
        return 1;
    }

    // The expected answers are the published files, which the test suite holds equal to the
    // stand-in's.
    const int segments = (kSize + kSegmentSize - 1) / kSegmentSize;
    const std::vector<std::string> targets = download_targets(segments);
    std::vector<std::string> expected;
    {
        // Fetched one by one before any measurement, in the order of the targets. The answers of
        // nginx are later held against these bytes, so a difference between the servers shows as
        // failed downloads.
        httplib::Client client("127.0.0.1", standIn.url().port());
        client.set_url_encode(false);
        for (const std::string& target : targets) {
            const auto reply = client.Get(target.c_str());
            if (!reply || reply->status != 200) {
                std::fprintf(stderr, "the stand-in does not answer %s\n", target.c_str());
                return 1;
            }
            expected.push_back(reply->body);
        }
    }
    double answerBytes = 0;
    for (const std::string& body : expected)
        answerBytes += static_cast<double>(body.size());

    struct Server
    {
        const char* name;
        int port;
        std::function<double()> cpu;
    };
    const qint64 standInPid = standIn.processId();
    const qint64 nginxPid = nginx.processId();
    const Server servers[] = {
        {"stand-in", standIn.url().port(), [standInPid] { return cpu_seconds(standInPid, false); }},
        {"nginx", nginx.url().port(), [nginxPid] { return cpu_seconds(nginxPid, true); }},
    };

    std::printf("firmware %d bytes in %d segments; one download = /update + %d segments = %.0f "
                "bytes of answers\n",
                kSize, segments, segments, answerBytes);
    std::printf("nginx: %d worker processes; stand-in: one process, a pool of HTTP threads; "
                "%d CPUs; up to %d downloads or %.0f s per run\n\n",
                options.workerProcesses, QThread::idealThreadCount(), downloads, limitSeconds);
    std::printf("| server | clients | downloads | failed | wall s | downloads/s | MB/s | "
                "download ms (median / max) | server CPU ms per download | client CPU s |\n");
    std::printf("|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n");
    int failures = 0;
    for (const int clients : clientCounts) {
        for (const Server& server : servers) {
            // Warm-up: page cache, connections, the stand-in's cached answers.
            run(server.port, clients, clients, limitSeconds, targets, expected, server.cpu);
            // At least one download per client, so that the stated number of clients has work:
            // --downloads 20 with 50 clients makes 50. The warm-up result above is dropped, its
            // failures included.
            const RunResult r = run(server.port, clients, std::max(downloads, clients),
                                    limitSeconds, targets, expected, server.cpu);
            failures += r.failures;
            // With an even number this takes the upper of the two middle values: for 100
            // downloads, index 50, the 51st shortest.
            const double median =
                r.downloadSeconds.empty() ? 0 : r.downloadSeconds[r.downloadSeconds.size() / 2];
            const double slowest = r.downloadSeconds.empty() ? 0 : r.downloadSeconds.back();
            std::printf("| %s | %d | %d | %d | %.2f | %.1f | %.0f | %.0f / %.0f | %.1f | %.2f |\n",
                        server.name, clients, r.downloads, r.failures, r.seconds,
                        r.downloads / r.seconds, r.bytes / 1e6 / r.seconds, median * 1e3,
                        slowest * 1e3, r.downloads ? r.serverCpu * 1e3 / r.downloads : 0.0,
                        r.clientCpu);
            // Shows each row as soon as its run ends, also when the output goes to a file or pipe.
            std::fflush(stdout);
        }
    }
    // One failed download in a measured run is enough for a non-zero exit.
    return failures == 0 ? 0 : 1;
}
