// Updating several detectors at once (detector-tool update and install with
// LOCATION… or --all): each unit gets its own identifier, locator and
// updater, all driven by the one event loop, so a unit that fails ends on its
// own while the others go on. A firmware the units share is downloaded and
// extracted once.
#pragma once

#include "fwup/core/failure_cause.h"
#include "fwup/core/types.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

namespace detector_tool {

// What a unit is doing; the names are those of the output ("identify", …).
enum class UnitStep
{
    WAIT,     // not started, or waiting for a download another unit shares
    IDENTIFY, // asking the detector what it is
    SEARCH,   // asking the update server
    DOWNLOAD,
    EXTRACT,
    INSTALL, // writing the image (percent)
    VERIFY,  // image written; the detector restarts and reports its version
    END,
};

enum class UnitOutcome
{
    RUNNING,
    UPDATED,
    UP_TO_DATE,
    FAILED,
};

QString step_name(UnitStep step);
// "updated", "up-to-date", "failed"; "running" while it runs.
QString outcome_name(UnitOutcome outcome);

struct FleetUnit
{
    QString location;
    bool identified = false;
    fwup::DetectorIdentity identity;
    fwup::Version target;
    UnitStep step = UnitStep::WAIT;
    int percent = -1; // of the current step, -1 when it has none
    UnitOutcome outcome = UnitOutcome::RUNNING;
    fwup::FailureCause failure; // when FAILED
    // Why the update server was not asked successfully, when only the
    // firmware catalog was checked for this unit.
    QString onlyCatalogChecked;
};

struct FleetOptions
{
    QString dataDirectory;
    // update: the server, and the version wanted (else the newest known).
    QUrl server;
    std::optional<fwup::Version> to;
    // install: the container and, optionally, its block.
    QString file;
    int index = -1;
    bool allowOlder = false;
    bool allowReinstall = false;
};

// Receives every change of a unit and the notes of the run (a server that
// could not be asked). Called on the event loop's thread.
class FleetObserver
{
public:
    virtual ~FleetObserver() = default;
    virtual void unitChanged(int index, const FleetUnit& unit) = 0;
    virtual void note(const QString& text) = 0;
};

class Fleet
{
public:
    // update when options.file is empty, else install FILE. The images of
    // FILE must have been checked (firmware_images_in) before.
    Fleet(const FleetOptions& options, const QStringList& locations, FleetObserver& observer);
    ~Fleet();
    Fleet(const Fleet&) = delete;
    Fleet& operator=(const Fleet&) = delete;

    // Runs every unit to its end; true when every unit was updated or was up
    // to date already.
    bool run();

    const QList<FleetUnit>& units() const;

private:
    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace detector_tool
