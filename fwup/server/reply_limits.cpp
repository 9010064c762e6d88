#include "fwup/server/reply_limits.h"

#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

namespace fwup {

ReplyLimits::ReplyLimits(QNetworkReply* reply, qint64 maximumBytes, int deadlineMs)
    : QObject(reply), m_reply(reply), m_maximumBytes(maximumBytes)
{
    setObjectName(QStringLiteral("fwup_reply_limits"));
    connect(reply, &QNetworkReply::metaDataChanged, this, [this] {
        bool known = false;
        const qint64 announced =
            m_reply->header(QNetworkRequest::ContentLengthHeader).toLongLong(&known);
        if (known)
            check(announced);
    });
    connect(reply, &QNetworkReply::downloadProgress, this,
            [this](qint64 received, qint64 total) { check(std::max(received, total)); });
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
    const auto* limits = reply.findChild<ReplyLimits*>(QStringLiteral("fwup_reply_limits"),
                                                       Qt::FindDirectChildrenOnly);
    if (!limits)
        return QString();
    // A fast server can finish before the progress reports are seen.
    if (limits->m_reason.isEmpty() && limits->m_maximumBytes > 0 &&
        reply.bytesAvailable() > limits->m_maximumBytes)
        return QStringLiteral("answer too large");
    return limits->m_reason;
}

void ReplyLimits::check(qint64 bytes)
{
    if (m_maximumBytes > 0 && bytes > m_maximumBytes)
        stop(QStringLiteral("answer too large"));
}

void ReplyLimits::stop(const QString& reason)
{
    if (!m_reason.isEmpty())
        return;
    m_reason = reason;
    // Emits finished() with OperationCanceledError; what was buffered is dropped. A reply that
    // has finished already keeps the reason for its handler.
    if (!m_reply->isFinished())
        m_reply->abort();
}

} // namespace fwup
