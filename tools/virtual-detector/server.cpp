/*
 * Keeps the simulated detectors and carries out text commands on them. Detectors come in as JSON,
 * from a scenario or a PLUG command, and plug turns each into a Unit owned by units_; the other
 * commands find theirs again by id. Each connection accepted on the local socket gets a Handle,
 * which works on the same units. Events go to an optional trace file, timed from the construction
 * of the server, so the file has to be open before the events it should record.
 */
#include "tools/virtual-detector/server.h"

#include "tools/virtual-detector/handle.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QLocalServer>
#include <QLocalSocket>
#include <QTimer>

#include <cmath>

namespace vdet {

Server::Server(Family family, double timeScale, QObject* parent)
    : QObject(parent), family_(std::move(family)), timeScale_(timeScale)
{
    clock_.start();
}

// QObject deletes its children only after the members of Server, units_ among them, are gone, so
// the handles have to be deleted by hand here.
Server::~Server()
{
    // Handles go first: they look units up while closing.
    qDeleteAll(findChildren<Handle*>());
    units_.clear();
}

// Times a scale of 0.1, 250 ms becomes 25 ms and 4 ms rounds to 0. Zero and negative times give 0
// whatever the scale.
int Server::scaled(int ms) const
{
    if (ms <= 0)
        return 0;
    return static_cast<int>(std::lround(ms * timeScale_));
}

bool Server::listen(const QString& socketPath, QString* error)
{
    localServer_ = new QLocalServer(this);
    // A socket file left by a process that ended abruptly would make listen fail with the address
    // in use.
    QLocalServer::removeServer(socketPath);
    if (!localServer_->listen(socketPath)) {
        *error = localServer_->errorString();
        return false;
    }
    connect(localServer_, &QLocalServer::newConnection, this, &Server::newConnection);
    return true;
}

bool Server::openTrace(const QString& path, QString* error)
{
    traceFile_.setFileName(path);
    if (!traceFile_.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text)) {
        *error = traceFile_.errorString();
        return false;
    }
    return true;
}

void Server::trace(const QString& unit, const char* direction, const char* mode,
                   const QString& text)
{
    if (!traceFile_.isOpen())
        return;
    const double ms = static_cast<double>(clock_.nsecsElapsed()) / 1e6;
    // The four texts go in through one arg call, so a percent sign and digit inside a text are not
    // taken for a placeholder. A line reads like "12.345 - EVT - mark start".
    const QString line = QStringLiteral("%1 %2 %3 %4 %5\n")
                             .arg(ms, 0, 'f', 3)
                             .arg(unit, QLatin1String(direction), QLatin1String(mode), text);
    traceFile_.write(line.toUtf8());
    // Flushed per line, so the file can be followed while running and keeps its last lines if the
    // process is killed.
    traceFile_.flush();
}

Unit* Server::unit(const QString& id)
{
    for (auto& unit : units_)
        if (unit->id() == id)
            return unit.get();
    return nullptr;
}

// The pointers are borrowed from units_ and dangle once REMOVE or REPLACE erases the unit.
QList<Unit*> Server::units()
{
    QList<Unit*> list;
    for (auto& unit : units_)
        list.append(unit.get());
    return list;
}

// On true idOrError holds the id of the new detector, on false the error text, and then no unit
// was added.
bool Server::plug(const QJsonObject& json, QString* idOrError)
{
    DetectorConfig config;
    if (!apply_detector_json(config, json, idOrError))
        return false;
    // The counter skips ids that were given explicitly: with d1 taken, the first unnamed detector
    // becomes d2. It never goes back, so a number it has used is not handed out again.
    if (config.id.isEmpty()) {
        do
            config.id = QStringLiteral("d%1").arg(nextUnit_++);
        while (unit(config.id));
    }
    if (unit(config.id)) {
        *idOrError = QStringLiteral("detector %1 exists").arg(config.id);
        return false;
    }
    units_.push_back(std::make_unique<Unit>(*this, config));
    // Attached only once it is in units_, so a look-up by id during attach finds it.
    units_.back()->attach(QStringLiteral("plug"));
    *idOrError = config.id;
    return true;
}

// An empty scenario adds nothing and succeeds. Loading stops at the first detector refused, and
// those plugged before it stay.
bool Server::loadScenario(const QJsonDocument& scenario, QString* error)
{
    QJsonArray detectors;
    if (scenario.isArray()) {
        detectors = scenario.array();
    } else if (scenario.object().contains(QStringLiteral("detectors"))) {
        detectors = scenario.object().value(QStringLiteral("detectors")).toArray();
    } else if (!scenario.object().isEmpty()) {
        detectors.append(scenario.object());
    }
    for (const QJsonValue& detector : detectors) {
        QString result;
        if (!plug(detector.toObject(), &result)) {
            *error = result;
            return false;
        }
    }
    return true;
}

QByteArray Server::control(const QByteArray& command)
{
    // "REPLUG d1 bootloader" splits into verb REPLUG, id d1 and tail bootloader. PLUG and MARK
    // take the whole rest instead, since their argument is not an id.
    const int space = command.indexOf(' ');
    const QByteArray verb = space < 0 ? command : command.left(space);
    const QByteArray rest = space < 0 ? QByteArray() : command.mid(space + 1).trimmed();
    const int space2 = rest.indexOf(' ');
    const QString id = QString::fromUtf8(space2 < 0 ? rest : rest.left(space2));
    const QByteArray tail = space2 < 0 ? QByteArray() : rest.mid(space2 + 1).trimmed();
    auto json = [](const QByteArray& text, QJsonObject& out) {
        const QJsonDocument doc = QJsonDocument::fromJson(text);
        out = doc.object();
        return doc.isObject();
    };
    if (verb == "PING")
        return "OK";
    if (verb == "QUIT") {
        // Quitting through the event loop lets this call return its reply first.
        QTimer::singleShot(0, qApp, &QCoreApplication::quit);
        return "OK";
    }
    if (verb == "LIST") {
        QJsonArray list;
        for (Unit* u : units())
            list.append(u->state());
        return "OK " + QJsonDocument(list).toJson(QJsonDocument::Compact);
    }
    if (verb == "PLUG") {
        QJsonObject object;
        if (!json(rest, object))
            return "ERR bad JSON";
        QString result;
        if (!plug(object, &result))
            return "ERR " + result.toUtf8();
        return "OK " + result.toUtf8();
    }
    if (verb == "MARK") {
        trace(QStringLiteral("-"), "EVT", "-",
              QStringLiteral("mark %1").arg(QString::fromUtf8(rest)));
        return "OK";
    }
    // Commands from here on act on one detector, so a missing one is reported before the verb is
    // even checked.
    Unit* target = unit(id);
    if (!target)
        return "ERR no detector " + id.toUtf8();
    if (verb == "IMAGE") {
        const Bytes& image = target->installedImage();
        return "OK " + QByteArray(reinterpret_cast<const char*>(image.data()),
                                  static_cast<int>(image.size()))
                           .toHex();
    }
    if (verb == "STATE")
        return "OK " + QJsonDocument(target->state()).toJson(QJsonDocument::Compact);
    if (verb == "UNPLUG") {
        target->detach(QStringLiteral("unplug"));
        return "OK";
    }
    if (verb == "REPLUG") {
        // Without a tail the mode is -1, which names neither of the two; any other word is
        // refused.
        const int mode = tail == "bootloader" ? 1 : tail == "application" ? 0 : -1;
        if (!tail.isEmpty() && mode < 0)
            return "ERR mode must be application or bootloader";
        target->replug(mode);
        return "OK";
    }
    if (verb == "CONFIGURE") {
        QJsonObject object;
        if (!json(tail, object))
            return "ERR bad JSON";
        // Units are looked up by id, so a changed one could break the look-up or collide with
        // another detector.
        if (object.contains(QStringLiteral("id")))
            return "ERR id cannot change";
        QString error;
        if (!apply_detector_json(target->config(), object, &error))
            return "ERR " + error.toUtf8();
        return "OK";
    }
    if (verb == "REMOVE" || verb == "REPLACE") {
        QJsonObject object;
        // The JSON is parsed before the old detector is touched, so malformed text leaves it in
        // place.
        if (verb == "REPLACE" && !json(tail, object))
            return "ERR bad JSON";
        target->detach(QStringLiteral("unplug"));
        for (auto it = units_.begin(); it != units_.end(); ++it) {
            if (it->get() == target) {
                // Erasing destroys the unit and invalidates both target and the iterator, hence
                // the break; nothing below may use target.
                units_.erase(it);
                break;
            }
        }
        if (verb == "REMOVE")
            return "OK";
        // The replacement inherits the old id unless its JSON names one. The id is free again
        // because the old unit is already erased.
        if (!object.contains(QStringLiteral("id")))
            object[QStringLiteral("id")] = id;
        QString result;
        if (!plug(object, &result))
            return "ERR " + result.toUtf8();
        return "OK " + result.toUtf8();
    }
    return "ERR unknown command";
}

void Server::newConnection()
{
    // One signal may stand for several waiting connections, so the queue is emptied.
    while (QLocalSocket* socket = localServer_->nextPendingConnection())
        new Handle(*this, socket, nextHandle_++);
}

} // namespace vdet
