// An HTTP proxy on loopback for tests: it sends every request, whatever host
// it names, to one port on loopback and remembers the request lines it
// received. A CONNECT (for https) opens a tunnel to that port. It runs on a
// thread of its own, so a test may block in waitForFinished() or sleep while
// a program talks through it. Requests are GETs without a body, so a request
// ends at its empty line.
#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QMutex>
#include <QMutexLocker>
#include <QObject>
#include <QStringList>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

#include <memory>

namespace uutest {

class ForwardingProxy
{
public:
    explicit ForwardingProxy(quint16 upstreamPort) : worker_(new Worker(upstreamPort, *this))
    {
        worker_->moveToThread(&thread_);
        thread_.start();
        QMetaObject::invokeMethod(
            worker_, [this] { port_ = worker_->listen(); }, Qt::BlockingQueuedConnection);
    }
    ~ForwardingProxy()
    {
        QMetaObject::invokeMethod(
            worker_, [this] { delete worker_; }, Qt::BlockingQueuedConnection);
        thread_.quit();
        thread_.wait();
    }
    ForwardingProxy(const ForwardingProxy&) = delete;
    ForwardingProxy& operator=(const ForwardingProxy&) = delete;

    // "http://127.0.0.1:PORT", as http_proxy takes it.
    QByteArray address() const { return "http://127.0.0.1:" + QByteArray::number(port_); }

    QStringList requestLines() const
    {
        QMutexLocker lock(&mutex_);
        return requestLines_;
    }

private:
    class Worker : public QObject
    {
    public:
        Worker(quint16 upstreamPort, ForwardingProxy& owner)
            : upstreamPort_(upstreamPort), owner_(owner)
        {}

        quint16 listen()
        {
            QObject::connect(&server_, &QTcpServer::newConnection, this, &Worker::accept);
            return server_.listen(QHostAddress::LocalHost) ? server_.serverPort() : 0;
        }

    private:
        void accept()
        {
            while (QTcpSocket* client = server_.nextPendingConnection()) {
                auto* upstream = new QTcpSocket(client);
                upstream->connectToHost(QHostAddress::LocalHost, upstreamPort_);
                auto pending = std::make_shared<QByteArray>();
                auto tunnel = std::make_shared<bool>(false);
                QObject::connect(client, &QTcpSocket::readyRead, this,
                                 [this, client, upstream, pending, tunnel] {
                                     pending->append(client->readAll());
                                     forward(*pending, *client, *upstream, *tunnel);
                                 });
                QObject::connect(upstream, &QTcpSocket::readyRead, client,
                                 [client, upstream] { client->write(upstream->readAll()); });
                QObject::connect(upstream, &QTcpSocket::disconnected, client,
                                 &QTcpSocket::disconnectFromHost);
                QObject::connect(client, &QTcpSocket::disconnected, client, &QObject::deleteLater);
            }
        }

        // Each complete request, its line made origin-form:
        // "GET http://host:port/path HTTP/1.1" -> "GET /path HTTP/1.1"; after
        // a CONNECT, every byte as it comes.
        void forward(QByteArray& pending, QTcpSocket& client, QTcpSocket& upstream, bool& tunnel)
        {
            int end;
            while (!tunnel && (end = pending.indexOf("\r\n\r\n")) >= 0) {
                const QByteArray head = pending.left(end + 4);
                pending.remove(0, end + 4);
                const int lineEnd = head.indexOf("\r\n");
                const QByteArray line = head.left(lineEnd);
                {
                    QMutexLocker lock(&owner_.mutex_);
                    owner_.requestLines_.append(QString::fromLatin1(line));
                }
                const QList<QByteArray> parts = line.split(' ');
                if (parts.size() != 3)
                    continue;
                if (parts[0] == "CONNECT") {
                    client.write("HTTP/1.1 200 Connection established\r\n\r\n");
                    tunnel = true;
                    break;
                }
                const int hostStart = parts[1].indexOf("://");
                const int pathStart = hostStart < 0 ? 0 : parts[1].indexOf('/', hostStart + 3);
                const QByteArray origin = pathStart < 0 ? "/" : parts[1].mid(pathStart);
                upstream.write(parts[0] + ' ' + origin + ' ' + parts[2] + head.mid(lineEnd));
            }
            if (tunnel) {
                upstream.write(pending);
                pending.clear();
            }
        }

        QTcpServer server_{this};
        quint16 upstreamPort_;
        ForwardingProxy& owner_;
    };

    QThread thread_;
    Worker* worker_;
    quint16 port_ = 0;
    mutable QMutex mutex_;
    QStringList requestLines_;
};

} // namespace uutest
