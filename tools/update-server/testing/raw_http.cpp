/*
 * Sends a hand-written GET over a plain TCP socket and splits the reply into status, headers and
 * body.
 */
#include "tools/update-server/testing/raw_http.h"

#include <QList>
#include <QTcpSocket>

namespace uu_testing {

// The name must be given in lower case, as the keys are stored; an absent header gives an empty
// value.
QByteArray RawReply::header(const char* name) const
{
    const auto it = headers.find(name);
    return it == headers.end() ? QByteArray() : it->second;
}

RawReply raw_http_get(const QUrl& server, const QByteArray& target, const QByteArray& extraHeaders)
{
    RawReply reply;
    QTcpSocket socket;
    socket.connectToHost(server.host(), static_cast<quint16>(server.port()));
    if (!socket.waitForConnected(5000))
        return reply;
    socket.write("GET " + target + " HTTP/1.1\r\nHost: " + server.host().toUtf8() +
                 "\r\nConnection: close\r\n" + extraHeaders + "\r\n");
    QByteArray data;
    // The server's close marks the end of the body; ten seconds of silence end the reading too.
    while (socket.state() == QAbstractSocket::ConnectedState && socket.waitForReadyRead(10000))
        data += socket.readAll();
    data += socket.readAll();
    const int end = data.indexOf("\r\n\r\n");
    if (end < 0)
        return reply;
    const QList<QByteArray> lines = data.left(end).split('\n');
    // "HTTP/1.1 200 OK" gives 200; value() makes a malformed line give 0.
    reply.status = lines.value(0).split(' ').value(1).toInt();
    for (int i = 1; i < lines.size(); ++i) {
        const int colon = lines[i].indexOf(':');
        // trimmed() also removes the "\r" left by splitting at "\n".
        if (colon > 0)
            reply.headers[lines[i].left(colon).trimmed().toLower()] =
                lines[i].mid(colon + 1).trimmed();
    }
    reply.body = data.mid(end + 4);
    return reply;
}

} // namespace uu_testing
