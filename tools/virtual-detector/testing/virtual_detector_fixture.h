// Runs the virtual-detector program for a test: a private socket and trace in
// a temporary folder, the socket exported in VIRTUAL_DETECTOR_SOCKET for the
// hidapi shim (in-process or preloaded), control commands, and trace reading.
#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QProcessEnvironment>
#include <QString>

#include <functional>
#include <memory>

class QProcess;
class QTemporaryDir;

namespace vdet {

// One line of the trace: "<ms> <detector> <direction> <mode> <what> [<verb>] [key=value...]".
struct TraceEntry
{
    double timeMs = 0;
    QString detector;  // scenario id, e.g. "d1"
    QString direction; // "H>D" host to detector, "D>H" detector to host, "EVT" event
    QString mode;      // "app" or "boot": the detector's mode at that moment
    QString command;   // e.g. "ProductTypeCommand"; for events the event name
    QString verb;      // "GET", "SET", "INF", "ERR"; empty for events
    QMap<QString, QString> fields;
    QString line; // the raw line

    bool fromHost() const { return direction == QLatin1String("H>D"); }
    bool toHost() const { return direction == QLatin1String("D>H"); }
    bool isEvent() const { return direction == QLatin1String("EVT"); }
    QString field(const QString& key) const { return fields.value(key); }
    qint64 number(const QString& key) const { return fields.value(key).toLongLong(); }
};

TraceEntry parse_trace_line(const QString& line);
// CRC-32 as the trace prints it for data fields ("data.crc32").
QString trace_crc32(const QByteArray& data);

class VirtualDetectorFixture
{
public:
    struct Options
    {
        double timeScale = 1.0;
        QString familyFile;          // empty: the build's family file
        bool exportSocketEnv = true; // set VIRTUAL_DETECTOR_SOCKET in this process
        // How long each report write of a process using the shim blocks at
        // least (a real full-speed report: about 1000); in preloadEnvironment().
        int writeLatencyUs = 0;
    };

    VirtualDetectorFixture();
    ~VirtualDetectorFixture(); // stops the program, restores the environment
    VirtualDetectorFixture(const VirtualDetectorFixture&) = delete;
    VirtualDetectorFixture& operator=(const VirtualDetectorFixture&) = delete;

    // Starts the program with a scenario (see the README) and waits until it
    // serves; false (with errorText()) when it does not.
    bool start(const QJsonObject& scenario, const Options& options);
    bool start(const QJsonObject& scenario) { return start(scenario, Options()); }
    bool start(const QString& scenarioJson, const Options& options);
    void stop();
    bool isRunning() const;
    QString errorText() const { return error_; }

    QString socketPath() const;
    QString tracePath() const;
    QString directory() const;

    // Raw control command ("UNPLUG d1"); returns the answer line ("OK ...",
    // "ERR ...") or an empty string when the program does not answer.
    QString control(const QString& command);
    bool plug(const QJsonObject& detector, QString* id = nullptr);
    bool unplug(const QString& id);
    // mode: "" keeps the mode it had, else "application" or "bootloader".
    bool replug(const QString& id, const QString& mode = QString());
    bool replace(const QString& id, const QJsonObject& detector);
    bool remove(const QString& id);
    // Changes knobs of a running detector (same members as the scenario).
    bool configure(const QString& id, const QJsonObject& knobs);
    QJsonObject state(const QString& id);

    // Whole trace, or what came after the last mark().
    QList<TraceEntry> trace() const;
    QList<TraceEntry> traceSinceMark() const;
    void mark();
    // Commands the host sent ("H>D" command lines), optionally one detector's.
    QList<TraceEntry> hostCommands(const QString& detector = QString()) const;
    // Polls the trace (processing Qt events meanwhile) until pred holds.
    bool waitForTrace(const std::function<bool(const QList<TraceEntry>&)>& pred,
                      int timeoutMs = 5000) const;

    // Environment for a child process that should see the virtual detectors:
    // LD_PRELOAD of the shim, VIRTUAL_DETECTOR_SOCKET, and ASAN_OPTIONS that
    // tolerate the preload in sanitizer builds.
    QProcessEnvironment
    preloadEnvironment(QProcessEnvironment base = QProcessEnvironment::systemEnvironment()) const;

    static QString programPath();
    static QString shimPath();
    static QString defaultFamilyFile();
    // True when this process's hid_* functions are the shim's.
    static bool shimActiveInProcess();

private:
    std::unique_ptr<QTemporaryDir> dir_;
    std::unique_ptr<QProcess> process_;
    QString error_;
    qint64 markOffset_ = 0;
    bool exportedEnv_ = false;
    QByteArray previousSocketEnv_;
    bool hadSocketEnv_ = false;
    int writeLatencyUs_ = 0;
};

} // namespace vdet
