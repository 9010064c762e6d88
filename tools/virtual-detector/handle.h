// One client connection of the hidapi shim: an enumeration, an open device
// or a control session, in the shim's line protocol.
#pragma once

#include "tools/virtual-detector/peer/protocol.h"

#include <QByteArray>
#include <QObject>
#include <QString>

class QLocalSocket;

namespace vdet {

class Server;

// One client connection: an enumeration, an open device or a control session.
class Handle : public QObject
{
    Q_OBJECT
public:
    Handle(Server& server, QLocalSocket* socket, int number);
    ~Handle() override;

    QString name() const { return QStringLiteral("h%1").arg(number_); }
    bool closed() const { return closed_; }
    void sendLine(const QByteArray& line);
    void sendReport(const Bytes& report);
    // The device vanished: say so and drop the connection.
    void gone();

private:
    void readLines();
    void handleLine(const QByteArray& line);
    void disconnected();

    Server& server_;
    QLocalSocket* socket_;
    int number_;
    bool device_ = false;
    bool closed_ = false;
    QString unitId_;
};

} // namespace vdet
