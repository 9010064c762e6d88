// Bounds on one update-server reply: what it may be (plain bytes from an allowed address), how
// large and how long.
#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QUrl>

#include "fwup/core/failure_cause.h"

class QNetworkReply;
class QNetworkRequest;

namespace fwup {

// Watches a reply and aborts it as soon as its announced length or the bytes received pass
// the cap, when it comes encoded (compressed), when it redirects to an address the update server
// may not have or from https to http, or when the whole request outlasts the deadline (the
// transfer time-out only fires when nothing arrives, so a server sending a byte now and then
// would hold the request). The answer is read as it arrives into a buffer of its own and Qt's
// read buffer is kept small, so memory stays within the cap plus a constant whatever the framing
// (length, chunked, none). Lives as a child of the reply.
class ReplyLimits : public QObject
{
    Q_OBJECT
public:
    // What every update-server request carries: it asks for the answer as it is (no
    // compression: Qt would inflate a compressed answer on its own, past any cap), and each
    // redirect waits for the watch's judgement.
    static void prepareRequest(QNetworkRequest& request);

    // deadlineMs 0 or less: no deadline.
    static void watch(QNetworkReply* reply, qint64 maximumBytes, int deadlineMs);

    // Why the limits aborted the reply ("answer too large", a compressed answer, a refused
    // redirect, or that it came too late); empty when they did not.
    static QString abortReason(const QNetworkReply& reply);

    // The whole answer of a finished, watched reply (what was read as it came and the rest).
    static QByteArray body(QNetworkReply& reply);

    // Whether the server took the request (a TLS session with it, a loopback connection, or
    // any part of an answer): a reply that then fails answered, however badly; it was not a
    // server out of reach. Qt shows nothing of an answer before its header block is complete,
    // so one that never ends looks like silence without this.
    static bool serverTookRequest(const QNetworkReply& reply);

    // Qt's own buffer of a reply, beside the answer read so far.
    static constexpr qint64 kReadBufferSize = 64 * 1024;

private:
    ReplyLimits(QNetworkReply* reply, qint64 maximumBytes, int deadlineMs);
    void check(qint64 bytes);
    void checkEncoding();
    void judgeRedirect(const QUrl& target);
    void take();
    void stop(const QString& reason);

    QNetworkReply* m_reply;
    qint64 m_maximumBytes;
    QString m_reason;
    QByteArray m_body;
    QUrl m_hop; // the address asked last
    bool m_contact = false;
};

// The kind of a failed reply that the limits did not stop: a server that took the request and
// then fell silent (the transfer time-out) answered unusably; anything else is a server that
// could not be reached.
FailureCause::Kind update_server_failure_kind(const QNetworkReply& reply);

} // namespace fwup
