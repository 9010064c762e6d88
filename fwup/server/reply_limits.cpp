#include "fwup/server/reply_limits.h"

#include "fwup/server/server_defaults.h"

#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <QUrl>

namespace fwup {

void ReplyLimits::prepareRequest(QNetworkRequest& request)
{
    // Set by hand, the header also keeps Qt from inflating what comes.
    request.setRawHeader("Accept-Encoding", "identity");
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::UserVerifiedRedirectPolicy);
}

ReplyLimits::ReplyLimits(QNetworkReply* reply, qint64 maximumBytes, int deadlineMs)
    : QObject(reply), m_reply(reply), m_maximumBytes(maximumBytes), m_hop(reply->url())
{
    setObjectName(QStringLiteral("fwup_reply_limits"));
    // Qt's HTTP thread reads no further ahead than this: what it has read waits here to be taken.
    reply->setReadBufferSize(kReadBufferSize);
    connect(reply, &QNetworkReply::metaDataChanged, this, [this] {
        m_contact = true;
        checkEncoding();
        bool known = false;
        const qint64 announced =
            m_reply->header(QNetworkRequest::ContentLengthHeader).toLongLong(&known);
        if (known)
            check(announced);
    });
    connect(reply, &QNetworkReply::readyRead, this, &ReplyLimits::take);
    connect(reply, &QNetworkReply::downloadProgress, this,
            [this](qint64 received, qint64 total) { check(std::max(received, total)); });
    connect(reply, &QNetworkReply::redirected, this, &ReplyLimits::judgeRedirect);
    connect(reply, &QNetworkReply::encrypted, this, [this] { m_contact = true; });
    if (deadlineMs > 0) {
        auto* timer = new QTimer(this);
        timer->setSingleShot(true);
        connect(timer, &QTimer::timeout, this, [this, deadlineMs] {
            stop(QStringLiteral("No complete answer from the update server within %1 ms")
                     .arg(deadlineMs));
        });
        connect(reply, &QNetworkReply::finished, timer, &QTimer::stop);
        timer->start(deadlineMs);
    }
}

void ReplyLimits::watch(QNetworkReply* reply, qint64 maximumBytes, int deadlineMs)
{
    if (reply)
        new ReplyLimits(reply, maximumBytes, deadlineMs);
}

QString ReplyLimits::abortReason(const QNetworkReply& reply)
{
    auto* limits = reply.findChild<ReplyLimits*>(QStringLiteral("fwup_reply_limits"),
                                                 Qt::FindDirectChildrenOnly);
    if (!limits)
        return QString();
    // A fast server can finish before the signals are seen.
    if (limits->m_reason.isEmpty()) {
        limits->checkEncoding();
        limits->take();
    }
    return limits->m_reason;
}

QByteArray ReplyLimits::body(QNetworkReply& reply)
{
    auto* limits = reply.findChild<ReplyLimits*>(QStringLiteral("fwup_reply_limits"),
                                                 Qt::FindDirectChildrenOnly);
    if (!limits)
        return reply.readAll();
    limits->take();
    return limits->m_reason.isEmpty() ? limits->m_body : QByteArray();
}

bool ReplyLimits::serverTookRequest(const QNetworkReply& reply)
{
    const auto* limits = reply.findChild<ReplyLimits*>(QStringLiteral("fwup_reply_limits"),
                                                       Qt::FindDirectChildrenOnly);
    // A connection on this computer is refused at once or taken: a time-out means taken.
    return (limits && limits->m_contact) || is_loopback_host(reply.url().host());
}

void ReplyLimits::check(qint64 bytes)
{
    if (m_maximumBytes > 0 && bytes > m_maximumBytes)
        stop(QStringLiteral("answer too large"));
}

void ReplyLimits::checkEncoding()
{
    // Asked for identity, a server that compresses anyway is refused: inflating is not bounded.
    const QByteArray encoding = m_reply->rawHeader("Content-Encoding").trimmed().toLower();
    if (!encoding.isEmpty() && encoding != "identity")
        stop(QStringLiteral("compressed answer (%1)").arg(QString::fromLatin1(encoding)));
}

void ReplyLimits::judgeRedirect(const QUrl& target)
{
    // The reply may name its new address already; the hop starts where the last one led.
    const QUrl from = m_hop;
    const QUrl to = from.resolved(target);
    // Every hop must be an address the update server may have; and never from https to http.
    QString problem = update_server_address_problem(to);
    if (problem.isEmpty() &&
        from.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0 &&
        to.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) != 0)
        problem = QStringLiteral("https is not given up for http");
    if (!problem.isEmpty()) {
        stop(QStringLiteral("redirected to %1: %2")
                 .arg(to.toString(QUrl::RemoveUserInfo | QUrl::RemoveQuery), problem));
        return;
    }
    m_hop = to;
    emit m_reply->redirectAllowed();
}

void ReplyLimits::take()
{
    if (!m_reason.isEmpty())
        return;
    // Read whole buffers as they come, never more than one past the cap.
    while (m_reply->bytesAvailable() > 0) {
        m_body += m_reply->read(kReadBufferSize);
        check(m_body.size());
        if (!m_reason.isEmpty()) {
            m_body.clear();
            return;
        }
    }
}

void ReplyLimits::stop(const QString& reason)
{
    if (!m_reason.isEmpty())
        return;
    m_reason = reason;
    m_body.clear();
    // Emits finished() with OperationCanceledError; what was buffered is dropped. A reply that
    // has finished already keeps the reason for its handler.
    if (!m_reply->isFinished())
        m_reply->abort();
}

FailureCause::Kind update_server_failure_kind(const QNetworkReply& reply)
{
    // The owners never abort their replies themselves: a cancelled one timed out.
    if (reply.error() == QNetworkReply::OperationCanceledError &&
        ReplyLimits::serverTookRequest(reply))
        return FailureCause::SERVER_ANSWER;
    return FailureCause::SERVER_UNREACHABLE;
}

} // namespace fwup
