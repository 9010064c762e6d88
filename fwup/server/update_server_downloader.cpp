/*
 * Downloads a firmware image segment by segment and writes it to the destination file.
 * startDownloadImpl opens the file, checks the announced sizes and asks for segment 1; each
 * finished reply is then checked, decoded and appended before the next segment is requested, so
 * one request is under way at a time. The segment in flight, the bytes written and the open file
 * carry the state from one reply to the next. Every run that is not restarted or destroyed ends in
 * finished(), and failureCause() is filled in before a failure is announced.
 */
#include "fwup/server/update_server_downloader.h"

#include "fwup/server/reply_limits.h"
#include "fwup/server/server_answer.h"
#include "fwup/server/server_defaults.h"

#include <QDebug>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QTimer>
#include <QUrlQuery>

#include <algorithm>
#include <cmath>
#include <limits>

namespace fwup {

namespace {

// Compared as a prefix, trailing space included, so whatever the server adds after it still counts
// as a refusal.
const QString kRefusalText = QStringLiteral("Segment number requested is not valid ");

// How readAnswer judges an answer; its output arguments are complete only for SEGMENT.
enum class AnswerKind
{
    SEGMENT,
    REFUSAL,
    UNUSABLE,
};

} // namespace

class ZorbUpdateServerDownloader::Impl
{
public:
    Impl(const Version& detectorVersion, const Version& podVersion, const QUrl& serverUrl,
         const QString& detectorName, int totalSegments, int applicationSize,
         ZorbUpdateServerDownloader* owner)
        : detectorVersion(detectorVersion), podVersion(podVersion), serverUrl(serverUrl),
          detectorName(detectorName), totalSegments(totalSegments),
          applicationSize(applicationSize), network(new QNetworkAccessManager(owner)), owner(owner)
    {
        // An HTTPS download must never be redirected to plain HTTP.
        network->setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
    }

    ~Impl()
    {
        // abort() emits finished() at once, so the owner is disconnected first; otherwise
        // onSegmentFinished would run on an object being destroyed. The reply goes before the
        // network manager, which is its parent.
        if (reply) {
            reply->disconnect(owner);
            reply->abort();
            delete reply;
        }
        // The manager is also a child of the owner. Deleting it here takes it off the owner's
        // child list, so it is not deleted twice.
        delete network;
    }

    bool announcedSizesConsistent() const;
    void downloadSegment(int segmentNumber);
    void onDownloadProgress(qint64 received, qint64 total);
    void onSegmentFinished(QNetworkReply* finishedReply);
    AnswerKind readAnswer(const QByteArray& body, int& segmentNumber, QString& name,
                          QByteArray& data);
    void fail(FailureCause::Kind kind, const QString& detail);

    Version detectorVersion;
    Version podVersion;
    QUrl serverUrl;
    QString detectorName;
    // Held in 64 bits, although passed in as int, so that the sums and products of sizes below do
    // not overflow.
    qint64 totalSegments;
    qint64 applicationSize;
    QFile file;
    QNetworkAccessManager* network;
    // Null whenever no segment is under way; onSegmentFinished clears it before the next request.
    QPointer<QNetworkReply> reply;
    // Counts from 1; 0 means that nothing has been requested yet.
    int currentSegment = 0;
    ZorbUpdateServerDownloader* owner;
    qint64 bytesWritten = 0;
    int transferTimeoutMs = kUpdateServerTransferTimeoutMs;
    int segmentDeadlineMs = kSegmentDeadlineMs;
    FailureCause cause;
};

bool ZorbUpdateServerDownloader::Impl::announcedSizesConsistent() const
{
    // The server splits the firmware into segments of a fixed size, so the two numbers of its
    // answer must agree; anything else would divide by zero, never end or overshoot 100 %.
    if (applicationSize <= 0 || totalSegments <= 0 || applicationSize > kLargestApplicationSize)
        return false;
    // Rounds up. With a segment size of 740000, 1000000 bytes give 1739999 / 740000 = 2 segments,
    // and exactly 740000 bytes give 1.
    const qint64 expectedSegments = (applicationSize + kSegmentSize - 1) / kSegmentSize;
    return totalSegments == expectedSegments;
}

// Records the cause, closes the file and announces the failure, in that order, since the receiver
// may read failureCause() from its slot. Callers must return at once without touching a member.
// The partly written file stays on disk; the next start truncates it.
void ZorbUpdateServerDownloader::Impl::fail(FailureCause::Kind kind, const QString& detail)
{
    cause = FailureCause::make(kind);
    if (kind == FailureCause::FILE) {
        cause.path = file.fileName();
        cause.writing = true;
    }
    cause.detail = detail;
    file.close();
    emit owner->finished(false); // the receiver may destroy the downloader
}

// Requests one segment and returns; the answer arrives in onSegmentFinished. The path and query of
// the server address are replaced, so only its scheme, host, port and user information carry over.
void ZorbUpdateServerDownloader::Impl::downloadSegment(int segmentNumber)
{
    QUrl url = serverUrl;
    url.setPath(QStringLiteral("/detcode"));
    QUrlQuery query;
    // Names the callback that wraps the JSON in the answer, which unwrap_server_answer strips
    // again.
    query.addQueryItem(QStringLiteral("callback"), QStringLiteral("x"));
    query.addQueryItem(QStringLiteral("detectorname"), detectorName);
    query.addQueryItem(QStringLiteral("detsoftver"), detectorVersion.toString());
    query.addQueryItem(QStringLiteral("podsoftver"), podVersion.toString());
    query.addQueryItem(QStringLiteral("segnum"), QString::number(segmentNumber));
    url.setQuery(query);

    // Not expected in the normal course, where the finished reply is cleared first. Disconnecting
    // keeps the old reply from reporting into the new segment.
    if (reply) {
        qWarning() << "Old network reply is still active before downloading next segment";
        reply->disconnect(owner);
        reply->deleteLater();
        reply = nullptr;
    }

    // Set before the request starts, because the progress and the checks of the answer refer to
    // it.
    currentSegment = segmentNumber;
    QNetworkRequest request(url);
    // A segment that stops arriving ends the download as a failure instead of holding it.
    set_update_server_transfer_timeout(request, transferTimeoutMs);
    // The redirect policy set on the request takes precedence over the manager's, so each redirect
    // waits for ReplyLimits to judge it.
    ReplyLimits::prepareRequest(request);
    reply = network->get(request);
    if (!reply) {
        qWarning() << "Failed to start get of segment" << segmentNumber;
        fail(FailureCause::SERVER_UNREACHABLE, QStringLiteral("no request could be made"));
        return;
    }
    // Attached before the connections below: Qt calls slots in the order they were connected, so
    // the limits see each signal first. The cap comes to 986666 bytes of Base64 plus 65536, or
    // 1052202.
    ReplyLimits::watch(reply, kSegmentAnswerLimit, segmentDeadlineMs);
    QObject::connect(
        reply, &QNetworkReply::downloadProgress, owner,
        [this](qint64 received, qint64 total) { onDownloadProgress(received, total); });
    // The lambda keeps the address of its own reply, which lets onSegmentFinished tell a replaced
    // reply from the current one.
    QObject::connect(reply, &QNetworkReply::finished, owner,
                     [this, started = reply.data()] { onSegmentFinished(started); });
}

// Turns the progress of one reply into a percentage of the whole firmware, weighting each segment
// by the firmware bytes it holds and not by the size of its answer.
void ZorbUpdateServerDownloader::Impl::onDownloadProgress(qint64 received, qint64 total)
{
    if (applicationSize <= 0)
        return;
    // The last segment holds what is left over, or a full segment when the size divides evenly:
    // 1000000 bytes at 740000 each leave 260000.
    const qint64 remainder = applicationSize % kSegmentSize;
    const qint64 last = remainder == 0 ? kSegmentSize : remainder;
    const bool lastSegment = currentSegment >= totalSegments;
    // Qt reports -1 when the length is unknown. The estimate is the Base64 size, 4 characters for
    // 3 bytes, and is at least 1, so the divisions below never see zero.
    if (total < 1)
        total = lastSegment ? last * 4 / 3 : kSegmentSize * 4 / 3;
    const qint64 share = lastSegment ? last : kSegmentSize;
    const qint64 done = static_cast<qint64>(currentSegment - 1) * kSegmentSize;

    // Exact integer form of (done + received / total * share) / size * 100, so that the
    // boundaries (74 %, 100 %) are not lost to rounding.
    using Wide = __int128;
    // For 1000000 bytes in segments of 740000, half of segment 2 gives (740000 + 260000 / 2) /
    // 1000000, which is 87 %. The wide type leaves room for whatever total the server announces.
    const Wide numerator =
        (static_cast<Wide>(done) * total + static_cast<Wide>(received) * share) * 100;
    const Wide denominator = static_cast<Wide>(applicationSize) * total;
    // The clamp matters when total is only an estimate: the JSON around the data can push received
    // past it.
    const int percent = static_cast<int>(std::clamp<Wide>(numerator / denominator, 0, 100));

    qDebug() << "Download" << percent << "% complete, on segment" << currentSegment << "which is"
             << received * 100 / total << "% complete";
    emit owner->downloadProgress(percent);
}

ZorbUpdateServerDownloader::ZorbUpdateServerDownloader(
    const Version& detectorVersion, const Version& podVersion, const QUrl& serverUrl,
    const QString& detectorName, int totalSegments, int applicationSize, QObject* parent)
    : FirmwareDownloader(parent),
      d(std::make_unique<Impl>(detectorVersion, podVersion, serverUrl, detectorName, totalSegments,
                               applicationSize, this))
{}

// Defaulted here, where Impl is complete, because unique_ptr needs the whole type to delete it.
ZorbUpdateServerDownloader::~ZorbUpdateServerDownloader() = default;

Version ZorbUpdateServerDownloader::detectorVersion() const
{
    return d->detectorVersion;
}

Version ZorbUpdateServerDownloader::podVersion() const
{
    return d->podVersion;
}

// Applies from the next segment requested; 0 or less turns the time-out off.
void ZorbUpdateServerDownloader::setTransferTimeout(int milliseconds)
{
    d->transferTimeoutMs = milliseconds;
}

// Covers one segment's whole request, not the download, and also applies from the next request; 0
// or less means no deadline.
void ZorbUpdateServerDownloader::setSegmentDeadline(int milliseconds)
{
    d->segmentDeadlineMs = milliseconds;
}

FailureCause ZorbUpdateServerDownloader::failureCause() const
{
    return d->cause;
}

// Estimates the bytes to be transferred, not the size of the file: Base64 text plus 1024 bytes and
// the detector name for each segment. A name of 10 characters, 2 segments and 1000000 bytes give
// 2068 + 1333333 = 1335401.
int ZorbUpdateServerDownloader::downloadSize() const
{
    const double size = (d->detectorName.size() + 1024.0) * static_cast<double>(d->totalSegments) +
                        static_cast<double>(d->applicationSize) * 4.0 / 3.0;
    // The inputs come from the server; keep the result inside int.
    if (!(size > 0))
        return 0;
    // Converting a double beyond the range of int is undefined, so it is capped before the cast.
    if (size >= static_cast<double>(std::numeric_limits<int>::max()))
        return std::numeric_limits<int>::max();
    return static_cast<int>(size);
}

// Can be called again: a running request is dropped silently, the file is closed and the counters
// start over. Disconnecting must come before abort(), which would otherwise report the old request
// as a failure of the new run.
void ZorbUpdateServerDownloader::startDownloadImpl()
{
    if (d->reply) {
        d->reply->disconnect(this);
        d->reply->abort();
        d->reply->deleteLater();
        d->reply = nullptr;
    }
    if (d->file.isOpen())
        d->file.close();
    d->file.setFileName(destinationPath());
    d->bytesWritten = 0;
    // Cleared so that the cause of an earlier run does not show after this one.
    d->cause = FailureCause();

    if (!d->file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        qWarning() << "Failed to open" << destinationPath()
                   << "for writing download to:" << d->file.errorString();
        d->cause = FailureCause::make(FailureCause::FILE);
        d->cause.path = destinationPath();
        d->cause.detail = d->file.errorString();
        d->cause.writing = true;
        // Announced from the event loop, so that finished() is never emitted while the caller is
        // still inside the start call. With this as context, the timer is dropped if the
        // downloader is destroyed first.
        QTimer::singleShot(10, this, [this] { emit finished(false); });
        return;
    }
    if (!d->announcedSizesConsistent()) {
        qWarning() << "The server announced" << d->applicationSize << "bytes in" << d->totalSegments
                   << "segments; not downloading";
        d->file.close();
        d->cause = FailureCause::make(FailureCause::SERVER_ANSWER);
        d->cause.detail = QStringLiteral("inconsistent firmware size");
        QTimer::singleShot(10, this, [this] { emit finished(false); });
        return;
    }
    // Segments are numbered from 1, which the progress calculation relies on when it subtracts
    // one.
    d->downloadSegment(1);
}

AnswerKind ZorbUpdateServerDownloader::Impl::readAnswer(const QByteArray& body, int& segmentNumber,
                                                        QString& name, QByteArray& data)
{
    QJsonObject object;
    QString parseError;
    if (!unwrap_server_answer(body, object, parseError)) {
        qDebug() << "Error parsing segment download response JSON:" << parseError;
        return AnswerKind::UNUSABLE;
    }

    // An object with this member is never read as a segment, even if the segment members are there
    // as well.
    if (object.contains(QStringLiteral("request"))) {
        const QJsonValue request = object.value(QStringLiteral("request"));
        if (request.isString() && request.toString().startsWith(kRefusalText))
            return AnswerKind::REFUSAL;
        qWarning() << "Unexpected response from the server";
        return AnswerKind::UNUSABLE;
    }

    // Logs whether a member is absent or malformed, which the single UNUSABLE result does not
    // tell.
    const auto readMember = [&object](const QString& memberName, auto&& reader) {
        if (!object.contains(memberName)) {
            qDebug() << "Download segment response does not contain" << memberName;
            return false;
        }
        if (!reader(object.value(memberName))) {
            qDebug() << "Download segment response's" << memberName << "malformed";
            return false;
        }
        return true;
    };
    bool ok = readMember(QStringLiteral("segmentNumber"),
                         [&](const QJsonValue& v) { return read_answer_int(v, segmentNumber); });
    // The read stands before "&& ok", so it runs even after an earlier failure and the log names
    // every bad member.
    ok = readMember(QStringLiteral("detectorName"),
                    [&](const QJsonValue& v) { return read_answer_string(v, name); }) &&
         ok;
    ok = readMember(QStringLiteral("segment"),
                    [&](const QJsonValue& v) {
                        if (!v.isString())
                            return false;
                        // Outside input: text that is not Base64 is refused, not half-decoded.
                        return decode_base64(v.toString(), data);
                    }) &&
         ok;
    return ok ? AnswerKind::SEGMENT : AnswerKind::UNUSABLE;
}

// Checks one answer from the outside in: transport, form, identity, size. The file is written only
// after all of these pass, and every failure leaves through fail().
void ZorbUpdateServerDownloader::Impl::onSegmentFinished(QNetworkReply* finishedReply)
{
    if (finishedReply != reply)
        return;
    // The reply is still emitting its signal, so it is deleted later and stays readable below.
    // Clearing the pointer now lets downloadSegment start the next request without finding an old
    // one.
    finishedReply->deleteLater();
    reply = nullptr;

    // Asked before error(): a reply stopped by the limits also carries OperationCanceledError and
    // would otherwise be reported as a transfer time-out.
    const QString limitReason = ReplyLimits::abortReason(*finishedReply);
    if (!limitReason.isEmpty()) {
        qWarning() << "Failed to download segment" << currentSegment << "-" << limitReason;
        fail(FailureCause::SERVER_ANSWER, limitReason);
        return;
    }
    if (finishedReply->error() != QNetworkReply::NoError) {
        const QString errorText = update_server_error_text(*finishedReply, transferTimeoutMs);
        qWarning() << "Failed to download segment" << currentSegment << "-" << errorText;
        fail(update_server_failure_kind(*finishedReply), errorText);
        return;
    }

    // The limits have been draining the reply into their own buffer, so reading the reply directly
    // would miss most or all of the answer.
    const QByteArray body = ReplyLimits::body(*finishedReply);
    int segmentNumber = 0;
    QString name;
    QByteArray data;
    switch (readAnswer(body, segmentNumber, name, data)) {
    case AnswerKind::UNUSABLE:
        qWarning() << "Unhandleable segment respose encountered";
        fail(FailureCause::SERVER_ANSWER, QStringLiteral("malformed segment answer"));
        return;
    case AnswerKind::REFUSAL:
        qWarning() << "Requested segment" << currentSegment << "of" << totalSegments
                   << "but server says it doesn't exist";
        fail(FailureCause::SERVER_ANSWER,
             QStringLiteral("the server refused segment %1").arg(currentSegment));
        return;
    case AnswerKind::SEGMENT:
        break;
    }

    // Segments are appended without an offset, so one out of turn would end up at the wrong place
    // in the file.
    if (segmentNumber != currentSegment) {
        qWarning() << "We requested segment" << currentSegment << "but the server gave us segment"
                   << segmentNumber;
        fail(FailureCause::SERVER_ANSWER, QStringLiteral("wrong segment number"));
        return;
    }
    if (name != detectorName) {
        qWarning() << "We requested a segment for" << detectorName << "but got a segment for"
                   << name;
        fail(FailureCause::SERVER_ANSWER, QStringLiteral("wrong detector name"));
        return;
    }

    qDebug() << "segment" << segmentNumber << "has" << body.size() << "bytes of response which is "
             << data.size() << "bytes of actual FW data";
    // The server cuts the firmware into segments of a fixed size: one that holds nothing or
    // more is no segment of it.
    if (data.isEmpty()) {
        qWarning() << "Segment" << segmentNumber << "holds no firmware";
        fail(FailureCause::SERVER_ANSWER, QStringLiteral("empty segment"));
        return;
    }
    // A shorter segment passes here, wherever it stands; the sum is compared once the last one is
    // written.
    if (data.size() > kSegmentSize) {
        qWarning() << "Segment" << segmentNumber << "holds" << data.size() << "bytes, more than"
                   << kSegmentSize;
        fail(FailureCause::SERVER_ANSWER,
             QStringLiteral("segment larger than %1 bytes").arg(kSegmentSize));
        return;
    }
    // Never let the file grow past what the server announced.
    if (bytesWritten + data.size() > applicationSize) {
        qWarning() << "Segment" << segmentNumber << "would take the download past the announced"
                   << applicationSize << "bytes";
        fail(FailureCause::SERVER_ANSWER, QStringLiteral("more bytes than announced"));
        return;
    }
    // QFile buffers its writes, so a full disk may show only at the flush or the close, which are
    // checked too.
    const qint64 written = file.write(data);
    if (written <= 0 || written != data.size()) {
        qWarning() << "Failed to write download segment to file:" << file.errorString();
        fail(FailureCause::FILE, file.errorString());
        return;
    }
    bytesWritten += written;

    if (currentSegment < totalSegments) {
        downloadSegment(currentSegment + 1);
        return;
    }
    if (!file.flush()) {
        qWarning() << "Failed to write download segment to file:" << file.errorString();
        fail(FailureCause::FILE, file.errorString());
        return;
    }
    // More than announced was refused before each write, so a difference here is a shortfall:
    // 740000 + 250000 bytes for an announced 1000000, for example.
    if (bytesWritten != applicationSize) {
        qWarning() << "Download ended with" << bytesWritten << "of" << applicationSize << "bytes";
        fail(FailureCause::SERVER_ANSWER, QStringLiteral("fewer bytes than announced"));
        return;
    }
    file.close();
    // close() returns nothing, so a failure while closing can only be seen in error() afterwards.
    if (file.error() != QFileDevice::NoError) {
        qWarning() << "Failed to write download segment to file:" << file.errorString();
        fail(FailureCause::FILE, file.errorString());
        return;
    }
    qInfo() << "Finished writing download to" << file.fileName();
    // Comes last, since the receiver may destroy the downloader here as well.
    emit owner->finished(true);
}

} // namespace fwup
