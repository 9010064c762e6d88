// The update server's answers through the update-server client.
//
// The input is split at every line "%%". The first piece is the "/update"
// answer, handed to the locator's answer handler as a finished reply; when the
// locator then offers a downloader, that downloader fetches its segments
// through its own network access, whose cache serves piece n as the answer to
// segment n (an answer without JSON when the pieces run out). Nothing leaves the
// process: the server address is a closed loopback port that only the cache
// answers for.
#include "fuzz_support.h"
#include "fwup/server/server_answer.h"
#include "fwup/server/update_server_locator.h"

#include <QAbstractNetworkCache>
#include <QBuffer>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTimer>
#include <QUrlQuery>

#include <memory>
#include <vector>

namespace {

const QUrl kServer(QStringLiteral("http://127.0.0.1:1"));

// A reply that has already finished with the given body, as the network
// access manager hands it to its finished() receivers.
class FinishedReply : public QNetworkReply
{
public:
    explicit FinishedReply(const QByteArray& body, const QUrl& url)
    {
        m_body.setData(body);
        m_body.open(QIODevice::ReadOnly);
        setUrl(url);
        setOperation(QNetworkAccessManager::GetOperation);
        setAttribute(QNetworkRequest::HttpStatusCodeAttribute, 200);
        setOpenMode(QIODevice::ReadOnly);
        setFinished(true);
    }
    void abort() override {}
    bool isSequential() const override { return true; }
    qint64 bytesAvailable() const override
    {
        return m_body.bytesAvailable() + QIODevice::bytesAvailable();
    }

protected:
    qint64 readData(char* data, qint64 maxSize) override { return m_body.read(data, maxSize); }

private:
    QBuffer m_body;
};

// Answers every request from memory as a fresh cached response: the segment
// number of the query picks the piece.
class SegmentCache : public QAbstractNetworkCache
{
public:
    std::vector<QByteArray> answers; // answers[0] serves segment 1

    QNetworkCacheMetaData metaData(const QUrl& url) override
    {
        QNetworkCacheMetaData meta;
        meta.setUrl(url);
        meta.setSaveToDisk(true);
        meta.setExpirationDate(QDateTime::currentDateTimeUtc().addDays(1));
        meta.setAttributes({{QNetworkRequest::HttpStatusCodeAttribute, 200}});
        return meta;
    }
    QIODevice* data(const QUrl& url) override
    {
        const int segment = QUrlQuery(url).queryItemValue(QStringLiteral("segnum")).toInt();
        QByteArray body;
        if (segment >= 1 && static_cast<size_t>(segment) <= answers.size())
            body = answers[static_cast<size_t>(segment) - 1];
        // An empty cached body sends the request to the network; one space is
        // the same answer for the downloader (no JSON object).
        if (body.isEmpty())
            body = QByteArrayLiteral(" ");
        auto* buffer = new QBuffer;
        buffer->setData(body);
        buffer->open(QIODevice::ReadOnly);
        return buffer;
    }
    void updateMetaData(const QNetworkCacheMetaData&) override {}
    bool remove(const QUrl&) override { return false; }
    qint64 cacheSize() const override { return 0; }
    QIODevice* prepare(const QNetworkCacheMetaData&) override { return nullptr; }
    void insert(QIODevice*) override {}
    void clear() override {}
};

struct Environment
{
    Environment()
    {
        fuzzing::start_application<QCoreApplication>("server_answers_fuzzer");
        destination = QDir(fuzzing::scratch_folder()).filePath(QStringLiteral("download.qxb"));
        QObject::connect(&locator, &fwup::RemoteFirmwareLocator::searchFinished,
                         [this] { ++searches; });
    }
    QString destination;
    // One locator per model lives as long as the program; every answer resets
    // what it stored from the previous one.
    fwup::ZorbUpdateServerFirmwareLocator locator{fwup::ZENTHRAPRO, QStringLiteral("ZENTHRA PRO"),
                                                  kServer};
    int searches = 0;
};

// The firmware size the "/update" answer announced.
int announced_size(const QByteArray& answer)
{
    QJsonObject object;
    QString error;
    int size = -1;
    if (!fwup::unwrap_server_answer(answer, object, error) ||
        !fwup::read_answer_int(object.value(QStringLiteral("appsize")), size))
        fuzzing::fail("a downloader for an answer without a size");
    return size;
}

void run_download(fwup::FirmwareDownloader& downloader, int announcedSize,
                  std::vector<QByteArray> segments, const QString& destination)
{
    auto* network = downloader.findChild<QNetworkAccessManager*>();
    if (!network)
        fuzzing::fail("the downloader has no network access of its own");
    auto* cache = new SegmentCache; // owned by the network access manager
    cache->answers = std::move(segments);
    network->setCache(cache);
    QObject scope; // ends the connections below with this run
    QObject::connect(network, &QNetworkAccessManager::finished, &scope, [](QNetworkReply* reply) {
        if (!reply->attribute(QNetworkRequest::SourceIsFromCacheAttribute).toBool())
            fuzzing::fail("a segment request went past the cache", reply->url().toString());
    });

    int finishedCount = 0;
    bool success = false;
    QObject::connect(&downloader, &fwup::FirmwareDownloader::finished, &scope, [&](bool ok) {
        ++finishedCount;
        success = ok;
    });
    QObject::connect(&downloader, &fwup::FirmwareDownloader::downloadProgress, &scope,
                     [](int percent) {
                         if (percent < 0 || percent > 100)
                             fuzzing::fail("progress outside 0..100", QString::number(percent));
                     });

    const int expectedSize = downloader.downloadSize();
    if (expectedSize < 0)
        fuzzing::fail("negative download size", QString::number(expectedSize));

    downloader.startDownload(destination);
    // Every reply comes from memory; only a refused announcement waits, for
    // the downloader's 10 ms timer. The guard ends a download that hangs.
    bool hung = false;
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [&] { hung = true; });
    guard.start(10000);
    while (finishedCount == 0 && !hung)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    QCoreApplication::processEvents();
    if (finishedCount != 1)
        fuzzing::fail("the download did not end exactly once", QString::number(finishedCount));
    // A finished download holds exactly the announced firmware.
    if (success && QFileInfo(destination).size() != announcedSize)
        fuzzing::fail("the download's size differs from the announced size",
                      QString::number(QFileInfo(destination).size()));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Kept until exit: the locator must not outlive the application object.
    static Environment& environment = *new Environment;
    std::vector<QByteArray> pieces = fuzzing::split_pieces(data, size, QByteArrayLiteral("\n%%\n"));

    fwup::ZorbUpdateServerFirmwareLocator& locator = environment.locator;
    environment.searches = 0;
    locator.onRequestFinished(new FinishedReply(pieces.front(), kServer));
    if (environment.searches != 1)
        fuzzing::fail("the answer did not end the search exactly once",
                      QString::number(environment.searches));

    std::unique_ptr<fwup::FirmwareDownloader> downloader = locator.latestVersionDownloader();
    if (downloader) {
        if (!locator.lastAnswerValid())
            fuzzing::fail("a downloader from an answer that was not understood");
        const int size = announced_size(pieces.front());
        pieces.erase(pieces.begin());
        run_download(*downloader, size, std::move(pieces), environment.destination);
    }
    downloader.reset();
    // The replies the locator and the downloader scheduled for deletion.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return 0;
}
