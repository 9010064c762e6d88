// What a fleet run shows: on a terminal a table of the units redrawn in
// place; otherwise one line per unit and step (download and install also at
// 25, 50, 75 and 100 %); with --json one object per event line and a summary
// object at the end. Failures also go to stderr, one line per unit.
#pragma once

#include "fleet.h"

#include <QElapsedTimer>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>
#include <QTextStream>
#include <QTimer>

namespace detector_tool {

class FleetOutput : public FleetObserver
{
public:
    enum Mode
    {
        TABLE, // a terminal
        LINES,
        JSON,
    };

    FleetOutput(Mode mode, bool quiet, const QString& commandName);

    void unitChanged(int index, const FleetUnit& unit) override;
    void note(const QString& text) override;

    // The closing lines (or the summary object) for the units as they ended.
    void finish(const QList<FleetUnit>& units, bool success);

    // The summary entry of one unit.
    static QJsonObject unitObject(const FleetUnit& unit);

private:
    struct Shown
    {
        FleetUnit unit;
        bool identityShown = false;
        int progressStep = -1; // the last quarter printed (LINES)
        bool known = false;
    };

    void line(int index, const FleetUnit& unit);
    void event(const QJsonObject& object);
    void drawTable();
    // The table cells of a unit; shrink 1 to 3 shortens them for a narrow
    // terminal.
    static QStringList cells(const FleetUnit& unit, int shrink);

    Mode mode_;
    bool quiet_;
    QString name_;
    QTextStream out_;
    QList<Shown> shown_;
    int drawnRows_ = 0;
    QElapsedTimer lastDraw_;
    QTimer redraw_;
};

} // namespace detector_tool
