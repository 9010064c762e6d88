// detector-tool install FILE with one detector: the update engine's one unit,
// shown as lines, a progress bar and one --json result object.
#include "command_output.h"
#include "commands.h"
#include "detectors.h"
#include "history.h"

#include "fwup/core/types.h"
#include "fwup/engine/update_engine.h"

#include <QDateTime>
#include <QFileInfo>
#include <QJsonArray>

#include <optional>

#include <unistd.h>

namespace detector_tool {

namespace {

// Installs a container's firmware on one detector and shows the engine's progress as it goes.
// install_one reads the file, lists its images, picks the first connected location and runs the
// engine with a SingleOutput as observer. The engine calls back with the unit's state, which
// SingleOutput turns into one-time messages, entries of the result object and calls to
// ProgressPrinter. That class either redraws a bar or prints occasional lines. The CommandOutput
// is shared by all of them and must outlive the observer, which keeps references to it and its
// stream.
constexpr int kBarWidth = 40;

// Gives the entries of "images" and the single "firmware" object the same keys.
QJsonObject image_object(const fwup::FirmwareInfo& image)
{
    return QJsonObject{
        {QStringLiteral("model"), fwup::detector_display_name(image.detectorType)},
        {QStringLiteral("software_version"), image.detectorVersion.toString()},
        {QStringLiteral("hardware_version"), image.hardwareVersion},
        {QStringLiteral("block"), block_number(image)},
    };
}

// Shows installation progress: a bar redrawn in place on a terminal, a few
// plain lines otherwise.
class ProgressPrinter
{
public:
    ProgressPrinter(QTextStream& out, const QString& label)
        : out_(out), label_(label), tty_(isatty(STDOUT_FILENO) == 1)
    {}

    void setLabel(const QString& label) { label_ = label; }

    // determinate is true while a percentage is known. False marks the change from writing to
    // restarting, and percent is then ignored.
    void show(bool determinate, int percent)
    {
        // An open bar is first redrawn at 100%, so it doesn't stop at the last percentage
        // received. Lines mode adds its 100% only if that step is still due.
        if (!determinate) {
            // The whole image is written.
            if (tty_ && barShown_)
                out_ << "\r" << bar(100) << "\n";
            else if (!tty_ && steps_.next(100) >= 0)
                out_ << label_ << ": 100%\n";
            out_ << "Image written; restarting the detector and checking its version...\n";
            // The bar's row has just been closed with a newline; clearing this keeps end() from
            // adding another.
            barShown_ = false;
        } else if (tty_) {
            out_ << "\r" << bar(percent);
            barShown_ = true;
        } else {
            const int step = steps_.next(percent);
            if (step >= 0)
                out_ << label_ << ": " << step << "%\n";
        }
        out_.flush();
    }

    // Closes a bar left open when the work ends midway, so the next message starts on its own row.
    void end()
    {
        if (tty_ && barShown_)
            out_ << "\n";
        out_.flush();
    }

private:
    static QString bar(int percent)
    {
        // Bounding the value keeps both lengths from going negative. 50 gives 20 marks and 20
        // blanks; 99 gives 99 * 40 / 100 = 39, so the bar is full only from 100 on.
        const int filled = qBound(0, percent, 100) * kBarWidth / 100;
        // Padding the number to three places keeps the row equally long from 0 to 100, so each
        // redraw covers the one before.
        return QStringLiteral("[%1%2] %3%")
            .arg(QString(filled, QLatin1Char('#')), QString(kBarWidth - filled, QLatin1Char(' ')))
            .arg(percent, 3);
    }

    QTextStream& out_;
    QString label_;
    bool tty_;
    bool barShown_ = false;
    ProgressSteps steps_;
};

// What the engine's one unit does, as the one-detector install shows it.
class SingleOutput : public fwup::UpdateObserver
{
public:
    SingleOutput(CommandOutput& report, const QString& file)
        : report_(report), out_(report.text()), file_(file),
          progress_(report.showProgress() ? out_ : nowhere_, QString())
    {}

    // Gets the unit's whole state each time, not what changed, so the three flags keep the
    // identity, the image and the install heading from being shown again.
    void unitChanged(int, const fwup::UpdateUnit& unit) override
    {
        if (unit.identified && !identityShown_) {
            identityShown_ = true;
            const fwup::DetectorIdentity& identity = unit.identity;
            out_ << "Detector: " << fwup::detector_display_name(identity.detectorType)
                 << ", hardware version " << identity.hardwareVersion << ", S/N "
                 << identity.serialNumber << ", software "
                 << identity.detectorSoftwareVersion.toString() << ", " << mode_text(unit.location)
                 << "\n";
            out_.flush();
            report_.result().insert(QStringLiteral("detector"),
                                    detector_object(unit.location, identity));
        }
        if (!unit.image.filePath.isEmpty() && !imageShown_) {
            imageShown_ = true;
            report_.result().insert(QStringLiteral("firmware"), image_object(unit.image));
        }
        // The label is set here, ahead of the INSTALL percentages that print it in lines mode.
        // Later calls at EXTRACT match none of the branches below and show nothing.
        if (unit.step == fwup::UnitStep::EXTRACT && !installShown_) {
            installShown_ = true;
            progress_.setLabel(QStringLiteral("installing %1").arg(unit.target.toString()));
            out_ << "Installing " << fwup::detector_display_name(unit.image.detectorType) << " "
                 << unit.target.toString() << " from block " << block_number(unit.image) << "\n";
            out_.flush();
        } else if (unit.step == fwup::UnitStep::INSTALL && unit.percent >= 0) {
            progress_.show(true, unit.percent);
        } else if (unit.step == fwup::UnitStep::VERIFY) {
            progress_.show(false, -1);
        } else if (unit.step == fwup::UnitStep::END) {
            progress_.end();
        }
    }

    void note(const QString& text) override { report_.error(text); }

private:
    CommandOutput& report_;
    QTextStream& out_;
    QString file_;
    // Takes the progress text when progress is not to be shown, so ProgressPrinter needs no quiet
    // case. It must stay declared before nowhere_, which writes into it, and both before
    // progress_, which may refer to nowhere_.
    QString discarded_;
    QTextStream nowhere_{&discarded_};
    ProgressPrinter progress_;
    bool identityShown_ = false;
    bool imageShown_ = false;
    bool installShown_ = false;
};

} // namespace

int install_one(const CommandLine& commandLine, const fwup::UpdateRequest& request)
{
    begin_history(request.dataDirectory);
    CommandOutput report(commandLine);
    QTextStream& out = report.text();
    report.result().insert(QStringLiteral("file"), QFileInfo(request.file).absoluteFilePath());

    fwup::FailureCause fileCause;
    // Taken before the read, so the recorded time is not later than the check itself.
    const QDateTime checked = QDateTime::currentDateTime();
    const QList<fwup::FirmwareInfo> images =
        fwup::read_container(request.file, request.block, fileCause);
    if (images.isEmpty()) {
        // Refused before any detector is looked for; the attempt still counts.
        begin_attempt();
        note_step(QStringLiteral("check file"));
        return report.fail(fileCause);
    }
    QJsonArray imageObjects;
    out << "Images in " << QFileInfo(request.file).fileName() << ":\n";
    for (const fwup::FirmwareInfo& image : images) {
        out << "  block " << block_number(image) << ": "
            << fwup::detector_display_name(image.detectorType) << " "
            << image.detectorVersion.toString() << " for hardware version " << image.hardwareVersion
            << "\n";
        imageObjects.append(image_object(image));
    }
    report.result().insert(QStringLiteral("images"), imageObjects);
    out.flush();

    // Listed afresh, because the caller's count may be out of date: a detector may have been
    // unplugged since. It also covers the caller's case of none connected.
    const QStringList locations = connected_locations();
    if (locations.isEmpty()) {
        begin_attempt();
        note_step(QStringLiteral("identify"));
        return report.fail(fwup::FailureCause::NOT_FOUND);
    }

    // A copy, since the request is const. It carries the images already read and the time of that
    // check to the engine.
    fwup::UpdateRequest install = request;
    install.images = images;
    install.fileChecked = checked;
    SingleOutput output(report, request.file);
    // One location goes in, even if a second detector has been connected meanwhile.
    fwup::UpdateEngine engine(install, locations.mid(0, 1), output);
    const bool success = engine.run();
    // first() relies on the engine having been given one location, which the empty check above
    // ensures.
    const fwup::UpdateUnit& unit = engine.units().first();
    if (!success)
        return report.fail(unit.failure);
    report.result().insert(QStringLiteral("installed_version"), unit.target.toString());
    out << "Installed " << unit.target.toString() << "; the detector reports "
        << unit.target.toString() << "\n";
    return report.finish(kExitOk);
}

} // namespace detector_tool
