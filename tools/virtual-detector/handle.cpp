/*
 * Speaks the shim's line protocol on one local socket, one request per line. A connection starts
 * without a device, and handleLine then answers ENUM, CTL and the two open verbs. A successful
 * open sets device_ and registers the handle with the unit; until CLOSE, W and CLOSE are the only
 * verbs acted on. The unit is kept by id and looked up for each request, so a unit that has been
 * removed is found missing. Once closed_ is set, by gone() or by the socket, nothing more is read
 * or sent.
 */
#include "tools/virtual-detector/handle.h"

#include "tools/virtual-detector/server.h"
#include "tools/virtual-detector/unit.h"

#include <QLocalSocket>

namespace vdet {

namespace {

// The prefix brings its own space: "R " with the bytes 01 ff gives "R 01ff" and a newline.
QByteArray hex_line(const char* prefix, const Bytes& bytes)
{
    QByteArray line(prefix);
    line += QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<int>(bytes.size()))
                .toHex();
    line += '\n';
    return line;
}

// The device record of an ENUM or OPEN answer: vendor and product id,
// release, path and serial number.
QByteArray device_record(const char* prefix, uint16_t vendorId, const Unit& unit)
{
    return QStringLiteral("%1 %2 %3 0100 %4 %5\n")
        .arg(QLatin1String(prefix))
        .arg(vendorId, 4, 16, QLatin1Char('0'))
        .arg(unit.productId(), 4, 16, QLatin1Char('0'))
        .arg(unit.path(), unit.serialHex())
        .toLatin1();
}

} // namespace

Handle::Handle(Server& server, QLocalSocket* socket, int number)
    : QObject(&server), server_(server), socket_(socket), number_(number)
{
    // As a child of the handle the socket is deleted with it.
    socket_->setParent(this);
    connect(socket_, &QLocalSocket::readyRead, this, &Handle::readLines);
    connect(socket_, &QLocalSocket::disconnected, this, &Handle::disconnected);
}

Handle::~Handle()
{
    // The socket is deleted later, by the QObject base; a disconnected signal at that point would
    // call into a handle already half destroyed.
    socket_->disconnect(this);
}

void Handle::sendLine(const QByteArray& line)
{
    if (closed_)
        return;
    socket_->write(line);
    socket_->flush();
}

void Handle::sendReport(const Bytes& report)
{
    sendLine(hex_line("R ", report));
}

void Handle::gone()
{
    if (closed_)
        return;
    // Has to come before closed_ is set, since sendLine drops everything afterwards. Clearing
    // device_ keeps disconnected() from reporting the close to the unit.
    sendLine("GONE\n");
    closed_ = true;
    device_ = false;
    socket_->disconnectFromServer();
}

void Handle::readLines()
{
    // An incomplete line waits in the socket for the next readyRead. closed_ is tested again for
    // each line, so requests buffered behind a gone() are not handled.
    while (!closed_ && socket_->canReadLine())
        handleLine(socket_->readLine().trimmed());
}

void Handle::disconnected()
{
    // Still true when the client left without CLOSE.
    if (device_) {
        device_ = false;
        if (Unit* unit = server_.unit(unitId_))
            unit->handleClosed(this);
    }
    closed_ = true;
    deleteLater();
}

void Handle::handleLine(const QByteArray& line)
{
    // Only the first space splits: OPENPATH and CTL get the rest of the line with its own spaces
    // intact.
    const int space = line.indexOf(' ');
    const QByteArray verb = space < 0 ? line : line.left(space);
    const QByteArray rest = space < 0 ? QByteArray() : line.mid(space + 1);
    if (device_) {
        Unit* unit = server_.unit(unitId_);
        if (verb == "W" && unit) {
            const QByteArray report = QByteArray::fromHex(rest);
            unit->hostBytes(this, reinterpret_cast<const uint8_t*>(report.constData()),
                            static_cast<std::size_t>(report.size()));
        } else if (verb == "CLOSE") {
            // Cleared first so that a later disconnect does not report the close twice. The
            // connection stays up and may enumerate or open again.
            device_ = false;
            if (unit)
                unit->handleClosed(this);
            sendLine("BYE\n");
        }
        // The report is handled and what is answered at once is sent: the
        // shim's hid_write returns on this, so an answer never races the
        // host's clock.
        if (verb == "W")
            sendLine("WACK\n");
        return;
    }
    if (verb == "ENUM") {
        const QList<QByteArray> args = rest.split(' ');
        // Zero matches any id; a bare ENUM has fewer than two arguments and leaves both at zero.
        uint16_t vid = 0;
        uint16_t pid = 0;
        if (args.size() >= 2) {
            parse_hex_u16(QString::fromLatin1(args[0]), vid);
            parse_hex_u16(QString::fromLatin1(args[1]), pid);
        }
        QByteArray out;
        for (Unit* unit : server_.units()) {
            if (!unit->attached() || (vid != 0 && vid != server_.family().vendorId) ||
                (pid != 0 && pid != unit->productId()))
                continue;
            out += device_record("DEV", server_.family().vendorId, *unit);
        }
        out += "END\n";
        sendLine(out);
    } else if (verb == "OPEN" || verb == "OPENPATH") {
        const QList<QByteArray> args = rest.split(' ');
        Unit* chosen = nullptr;
        for (Unit* unit : server_.units()) {
            if (!unit->attached())
                continue;
            if (verb == "OPENPATH") {
                if (QString::fromLatin1(rest) == unit->path())
                    chosen = unit;
            } else {
                uint16_t vid = 0;
                uint16_t pid = 0;
                if (args.size() < 2 || !parse_hex_u16(QString::fromLatin1(args[0]), vid) ||
                    !parse_hex_u16(QString::fromLatin1(args[1]), pid))
                    break;
                // Without a serial number the first attached unit with matching ids is taken.
                if (vid == server_.family().vendorId && pid == unit->productId() &&
                    (args.size() < 3 || QString::fromLatin1(args[2]) == unit->serialHex()))
                    chosen = unit;
            }
            if (chosen)
                break;
        }
        if (!chosen) {
            sendLine("FAIL ENOENT\n");
            return;
        }
        // A node without access for this user, or held by another program.
        const QString refusal = chosen->config().openError;
        if (!refusal.isEmpty()) {
            server_.trace(chosen->id(), "EVT", chosen->inBootloader() ? "boot" : "app",
                          QStringLiteral("open-refused error=%1").arg(refusal));
            sendLine(QStringLiteral("FAIL %1 %2\n").arg(refusal, chosen->path()).toLatin1());
            return;
        }
        // From here on lines are device requests; a refused open returns earlier and leaves the
        // connection free to try again.
        device_ = true;
        unitId_ = chosen->id();
        chosen->addHandle(this);
        server_.trace(chosen->id(), "EVT", chosen->inBootloader() ? "boot" : "app",
                      QStringLiteral("open handle=%1").arg(name()));
        sendLine(device_record("OK", server_.family().vendorId, *chosen));
    } else if (verb == "CTL") {
        sendLine(server_.control(rest) + '\n');
    } else {
        sendLine("ERR unknown request\n");
    }
}
} // namespace vdet
