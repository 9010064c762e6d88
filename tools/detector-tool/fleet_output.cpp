/*
 * Turns the engine's unit callbacks into output in one of three styles: JSON event lines, plain
 * text lines, or a table redrawn in place. unitChanged compares each report with the copy kept
 * from the last one to decide what is new, stores it, then prints. The table is drawn from those
 * stored copies alone, so a delayed redraw shows the latest state. finish comes last and takes its
 * closing results from the units handed to it.
 */
#include "fleet_output.h"

#include "command_output.h"

#include "fwup/hid/detector_location.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QVector>

#include <sys/ioctl.h>
#include <unistd.h>

namespace detector_tool {

namespace {

// A table redraw at most this often while only percentages move.
constexpr int kRedrawIntervalMs = 100;

// Asked again at each draw, so a resized terminal takes effect at the next one. The ioctl fails
// when stdout is no terminal, and it may report 0 columns; both cases give 80.
int terminal_width()
{
    winsize size{};
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0)
        return size.ws_col;
    return 80;
}

bool shows_percent(UnitStep step)
{
    return step == UnitStep::DOWNLOAD || step == UnitStep::INSTALL;
}

// Empty until the unit is identified, and a single version while no target is known or the target
// equals the installed one; otherwise for example "1.2.0 -> 1.3.0".
QString versions(const FleetUnit& unit)
{
    if (!unit.identified)
        return QString();
    const QString from = unit.identity.detectorSoftwareVersion.toString();
    if (unit.target.isNull() || unit.target == unit.identity.detectorSoftwareVersion)
        return from;
    return QStringLiteral("%1 -> %2").arg(from, unit.target.toString());
}

// Relies on the identity still holding the version from before the update, as UPDATED prints it
// left of the arrow. A unit still RUNNING yields an empty text.
QString outcome_text(const FleetUnit& unit)
{
    switch (unit.outcome) {
    case UnitOutcome::UPDATED:
        return QStringLiteral("updated %1 -> %2")
            .arg(unit.identity.detectorSoftwareVersion.toString(), unit.target.toString());
    case UnitOutcome::UP_TO_DATE:
        return QStringLiteral("up to date (%1%2)")
            .arg(unit.identity.detectorSoftwareVersion.toString(),
                 unit.onlyCatalogChecked.isEmpty()
                     ? QString()
                     : QStringLiteral("; only the catalog was checked"));
    case UnitOutcome::FAILED:
        return QStringLiteral("failed: %1").arg(unit.failure.sentence());
    case UnitOutcome::RUNNING:
        break;
    }
    return QString();
}

} // namespace

FleetOutput::FleetOutput(Mode mode, bool quiet, const QString& commandName)
    : mode_(mode), quiet_(quiet), name_(commandName), out_(stdout)
{
    // Single shot: a held-back percentage change gets one redraw, and drawTable cancels it if
    // something else draws first.
    redraw_.setSingleShot(true);
    QObject::connect(&redraw_, &QTimer::timeout, [this]() { drawTable(); });
}

// Serves both the end event and the summary. Optional keys are left out rather than sent empty, so
// a reader must test for them.
QJsonObject FleetOutput::unitObject(const FleetUnit& unit)
{
    QJsonObject object{
        {QStringLiteral("location"), unit.location},
        {QStringLiteral("status"), outcome_name(unit.outcome)},
    };
    if (unit.identified) {
        object.insert(QStringLiteral("model"),
                      fwup::detector_display_name(unit.identity.detectorType));
        object.insert(QStringLiteral("hardware_version"),
                      static_cast<int>(unit.identity.hardwareVersion));
        object.insert(QStringLiteral("serial_number"), unit.identity.serialNumber);
        object.insert(QStringLiteral("from"), unit.identity.detectorSoftwareVersion.toString());
        if (!unit.target.isNull())
            object.insert(QStringLiteral("to"), unit.target.toString());
    }
    if (unit.outcome == UnitOutcome::FAILED)
        object.insert(QStringLiteral("error"), error_object(unit.failure));
    if (!unit.onlyCatalogChecked.isEmpty())
        object.insert(QStringLiteral("server_error"), unit.onlyCatalogChecked);
    return object;
}

void FleetOutput::event(const QJsonObject& object)
{
    out_ << QJsonDocument(object).toJson(QJsonDocument::Compact) << '\n';
    out_.flush();
}

void FleetOutput::unitChanged(int index, const FleetUnit& unit)
{
    // Units may report out of order: index 2 on an empty list adds three entries, and the two not
    // yet reported still take a table row.
    while (shown_.size() <= index)
        shown_.append(Shown{});
    Shown& shown = shown_[index];
    // Must be worked out before shown.unit is overwritten below. A first report counts as a step
    // change even if its step equals the default one, and a percentage counts only within the same
    // step.
    const bool stepChanged = !shown.known || shown.unit.step != unit.step;
    const bool percentChanged = shown.known && !stepChanged && shown.unit.percent != unit.percent;
    const bool identityChanged = unit.identified && !shown.identityShown;
    shown.unit = unit;
    shown.known = true;
    // Back to -1 so that the new step can print its 0 % line, as only a quarter above the last one
    // is printed.
    if (stepChanged)
        shown.progressStep = -1;

    switch (mode_) {
    case JSON: {
        // Quiet drops progress events alone; step and end events are still sent.
        if (unit.step == UnitStep::END) {
            QJsonObject object = unitObject(unit);
            object.insert(QStringLiteral("event"), QStringLiteral("end"));
            event(object);
        } else if (stepChanged || (percentChanged && !quiet_)) {
            QJsonObject object{{QStringLiteral("event"),
                                stepChanged ? QStringLiteral("step") : QStringLiteral("progress")},
                               {QStringLiteral("location"), unit.location},
                               {QStringLiteral("step"), step_name(unit.step)}};
            if (unit.percent >= 0)
                object.insert(QStringLiteral("percent"), unit.percent);
            event(object);
        }
        break;
    }
    case LINES:
        if (quiet_)
            break;
        if (identityChanged) {
            shown.identityShown = true;
            out_ << unit.location << ": " << fwup::detector_display_name(unit.identity.detectorType)
                 << ", hardware version " << unit.identity.hardwareVersion << ", S/N "
                 << unit.identity.serialNumber << ", software "
                 << unit.identity.detectorSoftwareVersion.toString() << '\n';
        }
        if (unit.step == UnitStep::END)
            break; // the closing lines say it
        if (shows_percent(unit.step)) {
            // Integer division rounds down to a quarter: 60 / 25 * 25 is 50. A negative percentage
            // is clamped to 0. A jump from 20 to 80 prints 75 only, skipping 50.
            const int quarter = qBound(0, unit.percent, 100) / 25 * 25;
            if (quarter > shown.progressStep) {
                shown.progressStep = quarter;
                out_ << unit.location << ": " << step_name(unit.step);
                if (unit.step == UnitStep::INSTALL)
                    out_ << ' ' << versions(unit);
                out_ << ' ' << quarter << "%\n";
            }
        } else if (stepChanged) {
            out_ << unit.location << ": " << step_name(unit.step) << '\n';
        }
        out_.flush();
        break;
    // A percentage held back within the interval starts the timer only if it isn't running yet, so
    // a steady flow of updates cannot keep postponing the redraw.
    case TABLE:
        if (identityChanged)
            shown.identityShown = true;
        if (quiet_)
            break;
        // Steps show at once (identification blocks the loop); percentages
        // at a calm pace.
        if (stepChanged || identityChanged || !lastDraw_.isValid() ||
            lastDraw_.elapsed() >= kRedrawIntervalMs)
            drawTable();
        else if (!redraw_.isActive())
            redraw_.start(kRedrawIntervalMs);
        break;
    }
}

void FleetOutput::note(const QString& text)
{
    if (mode_ == JSON) {
        event(QJsonObject{{QStringLiteral("event"), QStringLiteral("note")},
                          {QStringLiteral("message"), text}});
        return;
    }
    // On stderr, so that it neither breaks the table nor mixes with results.
    out_.flush();
    QTextStream(stderr) << name_ << ": " << text << '\n';
    if (mode_ == TABLE)
        drawnRows_ = 0; // the next draw starts below the note
}

QStringList FleetOutput::cells(const FleetUnit& unit, int shrink)
{
    QString location = unit.location;
    QString serial = unit.identified ? unit.identity.serialNumber : QString();
    QString model =
        unit.identified ? fwup::detector_display_name(unit.identity.detectorType) : QString();
    // A narrow terminal gets the tail of the serial number, the device path
    // and the model's short name, before anything is cut.
    if (shrink >= 1 && serial.size() > 8)
        serial = QStringLiteral("...") + serial.right(8);
    if (shrink >= 2)
        location = fwup::DetectorLocation::parse(location).platformPath;
    if (shrink >= 3)
        model = model.section(QLatin1Char(' '), -1);
    return {
        location,
        serial,
        model,
        versions(unit),
        unit.step == UnitStep::END ? outcome_name(unit.outcome) : step_name(unit.step),
        unit.percent >= 0 ? QStringLiteral("%1%").arg(unit.percent) : QString(),
    };
}

void FleetOutput::drawTable()
{
    redraw_.stop();
    lastDraw_.restart();
    const int width = terminal_width();
    QList<QStringList> rows;
    // Stops at the first shrink level that fits. Each column counts its width plus 2 for the gap,
    // so widths 20, 12, 14, 14, 8 and 4 need 84 and fail at 80 columns. Level 3 is used even if it
    // is still too wide.
    for (int shrink = 0; shrink <= 3; ++shrink) {
        rows = {{QStringLiteral("LOCATION"), QStringLiteral("S/N"), QStringLiteral("MODEL"),
                 QStringLiteral("VERSION"), QStringLiteral("STEP"), QStringLiteral("%")}};
        for (const Shown& s : shown_)
            rows.append(cells(s.unit, shrink));
        QVector<int> widths(rows.first().size(), 0);
        for (const QStringList& r : rows)
            for (int c = 0; c < r.size(); ++c)
                widths[c] = qMax(widths[c], r[c].size());
        int total = 0;
        for (int w : widths)
            total += w + 2;
        for (QStringList& r : rows)
            for (int c = 0; c + 1 < r.size(); ++c)
                r[c] = r[c].leftJustified(widths[c]);
        if (total <= width)
            break;
    }
    // Lines longer than the terminal would wrap and break the redraw.
    if (drawnRows_ > 0)
        out_ << "\x1b[" << drawnRows_ << 'A';
    // Clearing each row first leaves nothing of a longer old one. Cutting to width - 1 keeps one
    // row per terminal line, which the cursor move above counts on. shown_ only grows, so no old
    // row remains below.
    for (const QStringList& r : rows)
        out_ << "\r\x1b[2K" << r.join(QStringLiteral("  ")).trimmed().left(width - 1) << '\n';
    drawnRows_ = rows.size();
    out_.flush();
}

void FleetOutput::finish(const QList<FleetUnit>& units, bool success)
{
    if (mode_ == JSON) {
        QJsonArray detectors;
        for (const FleetUnit& unit : units)
            detectors.append(unitObject(unit));
        event(QJsonObject{
            {QStringLiteral("status"), success ? QStringLiteral("ok") : QStringLiteral("failed")},
            {QStringLiteral("detectors"), detectors}});
    } else {
        // Draws at once what a waiting redraw still held back, so the table is current above the
        // closing lines.
        if (mode_ == TABLE && !quiet_)
            drawTable();
        for (const FleetUnit& unit : units) {
            out_ << unit.location;
            if (unit.identified)
                out_ << " (" << fwup::detector_display_name(unit.identity.detectorType) << ", S/N "
                     << unit.identity.serialNumber << ")";
            out_ << ": " << outcome_text(unit) << '\n';
        }
        out_.flush();
    }
    // Runs in every mode, quiet included, after stdout has been flushed.
    for (const FleetUnit& unit : units) {
        if (unit.outcome == UnitOutcome::FAILED)
            QTextStream(stderr) << name_ << ": " << unit.location << ": " << unit.failure.sentence()
                                << '\n';
    }
}

} // namespace detector_tool
