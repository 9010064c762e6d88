// Downloads a 3 MB container from the stand-in update server on loopback with the application's
// segmented downloader, and has curl fetch the same segments one after another in the same run.
// Usage: update_server_download_benchmark [rounds]
#include "fwup/server/update_server_downloader.h"
#include "tools/update-server/testing/update_server_fixture.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QLoggingCategory>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUrlQuery>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// One size serves four purposes: the length of the content served, the size given to the
// downloader, the length the finished file must have, and the basis of the segment count and the
// rates.
constexpr int kSize = 3000000;
const QString kName = QStringLiteral("ZENTHRA PRO");

// Takes the vector by value, so sorting leaves the caller's order alone. With 15 rounds it returns
// index 7, the eighth smallest; an even count gives the upper of the two middle values, such as
// index 2 of 4. The vector must not be empty.
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Seconds for one download into `path`; negative on failure.
double download_once(const QUrl& server, int segments, const QString& path)
{
    fwup::ZorbUpdateServerDownloader downloader(fwup::Version(2, 2, 0), fwup::Version(), server,
                                                kName, segments, kSize, nullptr);
    QEventLoop loop;
    bool ok = false;
    // Connected before the download starts; the handler keeps the outcome and ends the local loop
    // that download_once() waits in.
    QObject::connect(&downloader, &fwup::FirmwareDownloader::finished, &loop, [&](bool success) {
        ok = success;
        loop.quit();
    });
    QElapsedTimer timer;
    timer.start();
    downloader.startDownload(path);
    loop.exec();
    const double seconds = timer.nsecsElapsed() / 1e9;
    // The clock has already been read, so this check costs no measured time. A reported success
    // with a file of another length still counts as a failure.
    return ok && QFile(path).size() == kSize ? seconds : -1;
}

// Seconds for one curl run fetching every segment in order over one connection; negative on
// failure.
double curl_once(const QString& curl, const QUrl& server, int segments)
{
    // With --fail, curl treats an HTTP error status as a failed transfer instead of delivering the
    // error page as data.
    QStringList arguments{QStringLiteral("--silent"), QStringLiteral("--fail")};
    // Segment numbers start at 1 in the request, hence the inclusive upper bound.
    for (int n = 1; n <= segments; ++n) {
        QUrl url = server;
        url.setPath(QStringLiteral("/detcode"));
        QUrlQuery query;
        query.addQueryItem(QStringLiteral("callback"), QStringLiteral("x"));
        query.addQueryItem(QStringLiteral("detectorname"), kName);
        query.addQueryItem(QStringLiteral("detsoftver"), QStringLiteral("2.2.0"));
        query.addQueryItem(QStringLiteral("podsoftver"), QStringLiteral("0.0.0"));
        query.addQueryItem(QStringLiteral("segnum"), QString::number(n));
        url.setQuery(query);
        // curl pairs each --output with one URL, so the option is repeated for every segment.
        arguments << QStringLiteral("--output") << QStringLiteral("/dev/null")
                  << url.toString(QUrl::FullyEncoded);
    }
    QProcess process;
    QElapsedTimer timer;
    // Started before the process, so curl's launch and exit are part of its time.
    timer.start();
    process.start(curl, arguments);
    // False also when curl could not be started or ran longer than 60 seconds.
    if (!process.waitForFinished(60000) || process.exitCode() != 0)
        return -1;
    return timer.nsecsElapsed() / 1e9;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("default.debug=false\ndefault.info=false"));
    // Text that is no number reads as 0 and is raised to 1, so the medians have at least one
    // value.
    const int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : 15;

    const QString curl = QStandardPaths::findExecutable(QStringLiteral("curl"));
    uu_testing::UpdateServerFixture server;
    if (!server.start({{kName, QStringLiteral("2.2.0"), QStringLiteral("0.0.0"),
                        uu_testing::UpdateServerFixture::patternBytes(kSize), true}})) {
        std::fprintf(stderr, "cannot start the stand-in: %s\n", qUtf8Printable(server.errorText()));
        return 1;
    }
    // Rounds up so that a partial last segment is counted: at 740000 bytes each, 3739999 / 740000
    // gives 5, the last holding 40000 bytes.
    const int segments = (kSize + fwup::ZorbUpdateServerDownloader::kSegmentSize - 1) /
                         fwup::ZorbUpdateServerDownloader::kSegmentSize;
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("download.qxb"));

    // Warm-up: page cache, connection set-up code paths, curl's binary.
    download_once(server.url(), segments, path);
    if (!curl.isEmpty())
        curl_once(curl, server.url(), segments);

    // Alternate the two so that both see the same machine load.
    std::vector<double> ours;
    std::vector<double> theirs;
    for (int i = 0; i < rounds; ++i) {
        const double a = download_once(server.url(), segments, path);
        if (a < 0) {
            std::fprintf(stderr, "download failed\n");
            return 1;
        }
        ours.push_back(a);
        if (!curl.isEmpty()) {
            const double b = curl_once(curl, server.url(), segments);
            if (b < 0) {
                std::fprintf(stderr, "curl failed\n");
                return 1;
            }
            theirs.push_back(b);
        }
    }

    const double megabytes = kSize / 1e6;
    const double oursMedian = median(ours);
    std::printf("container: %d bytes in %d segments of up to 740000 bytes, %d rounds\n", kSize,
                segments, rounds);
    std::printf("downloader: median %.1f ms, %.1f MB/s of firmware\n", oursMedian * 1e3,
                megabytes / oursMedian);
    // Stays empty only when curl was not found, since a failed curl round has already ended the
    // program.
    if (theirs.empty()) {
        std::printf("curl: not found, no comparison\n");
        return 0;
    }
    const double theirMedian = median(theirs);
    std::printf("curl (same segments, one after another, one connection): median %.1f ms, "
                "%.1f MB/s of firmware\n",
                theirMedian * 1e3, megabytes / theirMedian);
    // Both sides move the same bytes, so the rate ratio is the inverse ratio of the times: 20 ms
    // for curl against 25 ms here gives 0.80. The target is only printed; the exit code does not
    // depend on it.
    std::printf("ratio: %.2f x curl's rate (target >= 0.80)\n", theirMedian / oursMedian);
    return 0;
}
