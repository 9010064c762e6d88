// Updating one detector or many at once through the registered components:
// each unit is identified, gets its firmware (from a container, or the
// newest the update server or the catalog knows, downloaded once per model
// into the catalog and extracted once per image), and has it installed, on a
// worker thread of its own, so every unit sees exactly the frames and pacing
// of a detector updated alone and a unit that fails ends on its own while
// the others go on. An observer hears every change on the calling thread,
// and every unit's attempt goes into the update history.
#pragma once

#include "fwup/core/failure_cause.h"
#include "fwup/core/interfaces.h"
#include "fwup/core/types.h"
#include "fwup/engine/target_choice.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <memory>
#include <optional>

namespace fwup {

// What a unit is doing; the names are those of the tools' output.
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

// "identify", …; "end".
QString unit_step_name(UnitStep step);
// "updated", "up-to-date", "failed"; "running" while it runs.
QString unit_outcome_name(UnitOutcome outcome);

struct UpdateUnit
{
    QString location;
    bool identified = false;
    DetectorIdentity identity;
    Version target;
    FirmwareInfo image; // the image chosen, once chosen (its container and block)
    UnitStep step = UnitStep::WAIT;
    int percent = -1; // of the current step, -1 when it has none
    UnitOutcome outcome = UnitOutcome::RUNNING;
    FailureCause failure; // when FAILED
    // Why the update server was not asked successfully, when only the
    // firmware catalog was checked for this unit.
    QString onlyCatalogChecked;
};

struct UpdateRequest
{
    QString dataDirectory; // the catalog, the detector records and the history
    QString program = QStringLiteral("detector-tool"); // named in the history
    // Install a container: its images (read before, see read_container())
    // and, optionally, the block. Without images: bring the units up to date
    // from the update server (the registered remote locators) and the catalog.
    QString file;
    QList<FirmwareInfo> images;
    std::optional<quint64> block;
    QDateTime fileChecked; // when the check of the container began: each attempt's first step
    // Update: the version wanted, else the newest known; the address the
    // registered remote locators ask, as the history names it.
    std::optional<Version> to;
    QUrl server;
    bool allowOlder = false;
    bool allowReinstall = false;
};

// Receives every change of a unit and the notes of the run (a server that
// could not be asked), on the thread that runs the engine.
class UpdateObserver
{
public:
    virtual ~UpdateObserver() = default;
    virtual void unitChanged(int index, const UpdateUnit& unit) = 0;
    virtual void note(const QString& text) = 0;
};

class UpdateEngine
{
public:
    UpdateEngine(const UpdateRequest& request, const QStringList& locations,
                 UpdateObserver& observer);
    ~UpdateEngine();
    UpdateEngine(const UpdateEngine&) = delete;
    UpdateEngine& operator=(const UpdateEngine&) = delete;

    // Runs every unit to its end in an event loop of the calling thread;
    // true when every unit was updated or was up to date already.
    bool run();

    const QList<UpdateUnit>& units() const;

private:
    struct Private;
    std::unique_ptr<Private> d;
};

// The images the registered parsers find in a container, checked before any
// detector is looked for; empty with the reason in cause (a "file" cause)
// when there is nothing to install, or no image in `block`. Only a regular
// file is opened: a FIFO would wait for a writer.
QList<FirmwareInfo> read_container(const QString& file, std::optional<quint64> block,
                                   FailureCause& cause);

// The cause for a detector that is connected but cannot be opened: its
// sentence names the device node, the reason and the fix.
FailureCause cannot_open_cause(const DeviceOpenFailure& failure);

} // namespace fwup
