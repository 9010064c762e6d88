// The simulator: the detectors, the Unix socket the shim talks to, the trace
// and the control commands.
#pragma once

#include "tools/virtual-detector/detector_config.h"
#include "tools/virtual-detector/unit.h"

#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QList>
#include <QObject>
#include <QString>

#include <memory>
#include <vector>

class QLocalServer;

namespace vdet {

class Handle;

class Server : public QObject
{
    Q_OBJECT
public:
    Server(Family family, double timeScale, QObject* parent = nullptr);
    ~Server() override;

    bool listen(const QString& socketPath, QString* error);
    bool openTrace(const QString& path, QString* error);
    // Adds the detectors of a scenario (object with "detectors", an array, or
    // one detector object).
    bool loadScenario(const QJsonDocument& scenario, QString* error);

    const Family& family() const { return family_; }
    int scaled(int ms) const;
    void trace(const QString& unit, const char* direction, const char* mode, const QString& text);

    Unit* unit(const QString& id);
    QList<Unit*> units();
    bool plug(const QJsonObject& json, QString* idOrError);
    QByteArray control(const QByteArray& command);

    double timeScale() const { return timeScale_; }

private:
    void newConnection();

    Family family_;
    double timeScale_;
    QLocalServer* localServer_ = nullptr;
    QFile traceFile_;
    QElapsedTimer clock_;
    std::vector<std::unique_ptr<Unit>> units_;
    int nextHandle_ = 1;
    int nextUnit_ = 1;
    friend class Handle;
};

} // namespace vdet