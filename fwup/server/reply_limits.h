// Bounds on one update-server reply: how large its answer may be and how long it may take.
#pragma once

#include <QObject>
#include <QString>

class QNetworkReply;
class QTimer;

namespace fwup {

// Watches a reply and aborts it as soon as its announced length or the bytes received pass
// the cap, or when the whole request outlasts the deadline (the transfer time-out only fires
// when nothing arrives, so a server sending a byte now and then would hold the request).
// Lives as a child of the reply.
class ReplyLimits : public QObject
{
    Q_OBJECT
public:
    // deadlineMs 0 or less: no deadline.
    static void watch(QNetworkReply* reply, qint64 maximumBytes, int deadlineMs);

    // Why the limits aborted the reply ("answer too large", or that it came too late);
    // empty when they did not.
    static QString abortReason(const QNetworkReply& reply);

private:
    ReplyLimits(QNetworkReply* reply, qint64 maximumBytes, int deadlineMs);
    void check(qint64 bytes);
    void stop(const QString& reason);

    QNetworkReply* m_reply;
    qint64 m_maximumBytes;
    QString m_reason;
};

} // namespace fwup
