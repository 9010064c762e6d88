/*
 * Simulates the life of one detector's connection: plugging in, unplugging, restarting between
 * application and bootloader, and getting answers to the host. An answer passes through answer(),
 * which sends, delays or holds it, and then sendNow(), which encodes it once, traces it and gives
 * its reports to every handle in handles_. Nothing goes out before attach(). Attaching, detaching
 * and restarting each raise generation_, and most timers compare it with the value they captured,
 * so work queued for an ended connection does nothing.
 */
#include "tools/virtual-detector/unit.h"

#include "tools/virtual-detector/handle.h"
#include "tools/virtual-detector/server.h"

#include <QCryptographicHash>
#include <QTimer>

namespace vdet {

// The unit starts detached. A serial that is not 16 bytes long is replaced by the MD5 digest of
// the id, which is exactly 16 bytes, so the same id gets the same serial in each run.
Unit::Unit(Server& server, DetectorConfig config) : server_(server), config_(std::move(config))
{
    if (config_.serial.size() != 16) {
        const QByteArray digest =
            QCryptographicHash::hash(config_.id.toUtf8(), QCryptographicHash::Md5);
        config_.serial = Bytes(digest.begin(), digest.begin() + 16);
    }
    bootloader_ = config_.startInBootloader;
}

// A configured id of 0 or more applies in both modes. Otherwise the family supplies entry 0 for
// the application and entry 1 for the bootloader, so a restart can change the id. login() also
// looks up its credential by this value.
uint16_t Unit::productId() const
{
    if (config_.productId >= 0)
        return static_cast<uint16_t>(config_.productId);
    return server_.family().productIds[bootloader_ ? 1 : 0];
}

QString Unit::path() const
{
    return QStringLiteral("/dev/vhidraw-%1").arg(config_.id);
}

QString Unit::serialHex() const
{
    // Reads 16 bytes whatever the vector's size, so it relies on the length the constructor
    // settles.
    return QString::fromLatin1(
        QByteArray(reinterpret_cast<const char*>(config_.serial.data()), 16).toHex());
}

QJsonObject Unit::state() const
{
    QJsonObject o;
    o[QStringLiteral("id")] = config_.id;
    o[QStringLiteral("attached")] = attached_;
    o[QStringLiteral("mode")] =
        bootloader_ ? QStringLiteral("bootloader") : QStringLiteral("application");
    o[QStringLiteral("productId")] =
        QStringLiteral("0x%1").arg(productId(), 4, 16, QLatin1Char('0'));
    o[QStringLiteral("path")] = path();
    o[QStringLiteral("serial")] = serialHex();
    o[QStringLiteral("softwareVersion")] = version_text(config_.softwareVersion);
    o[QStringLiteral("build")] = config_.build;
    o[QStringLiteral("hardwareVersion")] = config_.hardwareVersion;
    o[QStringLiteral("userVerificationCode")] = static_cast<double>(config_.userVerificationCode);
    o[QStringLiteral("model")] = config_.model;
    o[QStringLiteral("loggedIn")] = loggedIn_;
    o[QStringLiteral("imageBytes")] = static_cast<double>(imageEnd_);
    o[QStringLiteral("resets")] = resetCount_;
    o[QStringLiteral("handles")] = handles_.size();
    o[QStringLiteral("openError")] = config_.openError;
    o[QStringLiteral("pendingFrameBytes")] = static_cast<double>(decoder_.pendingBytes());
    o[QStringLiteral("installedImageBytes")] = static_cast<double>(installedImage_.size());
    return o;
}

// Does nothing when already attached. The encoder and decoder are reset here, so a frame half
// received on the previous connection cannot join the first bytes of the new one.
void Unit::attach(const QString& reason)
{
    if (attached_)
        return;
    attached_ = true;
    ++generation_;
    encoder_.reset();
    decoder_.reset();
    loggedIn_ = false;
    server_.trace(config_.id, "EVT", modeText(),
                  QStringLiteral("attach reason=%1 productId=0x%2 path=%3")
                      .arg(reason)
                      .arg(productId(), 4, 16, QLatin1Char('0'))
                      .arg(path()));
}

void Unit::detach(const QString& reason)
{
    if (!attached_)
        return;
    attached_ = false;
    ++generation_;
    held_.clear();
    loggedIn_ = false;
    challenge_.clear();
    pendingReset_ = PendingReset();
    // Power is gone: a partly written image does not survive.
    image_.clear();
    imageEnd_ = 0;
    // Work on a copy with handles_ already empty: a handleClosed() that arrives during gone() then
    // finds nothing to remove and cannot disturb the loop.
    const QList<Handle*> handles = handles_;
    handles_.clear();
    server_.trace(config_.id, "EVT", modeText(), QStringLiteral("detach reason=%1").arg(reason));
    for (Handle* handle : handles)
        handle->gone();
}

void Unit::replug(int mode)
{
    if (attached_)
        return;
    // The mode can change only while detached, hence the check above; -1 leaves bootloader_ as it
    // was.
    if (mode >= 0)
        bootloader_ = mode == 1;
    attach(QStringLiteral("plug"));
}

void Unit::addHandle(Handle* handle)
{
    handles_.append(handle);
}

void Unit::handleClosed(Handle* handle)
{
    // Handles already dropped by detach() or restart() are ignored here and leave no close line in
    // the trace.
    if (!handles_.removeOne(handle))
        return;
    server_.trace(config_.id, "EVT", modeText(),
                  QStringLiteral("close handle=%1").arg(handle->name()));
    // Closing the handle that asked for the reset brings the restart forward. With an effect time
    // of 500 ms and a close after 10 ms, the unit restarts at the close; restart() raises
    // generation_, so the timer later finds nothing to do. Closing another handle does not have
    // this effect.
    if (pendingReset_.active && pendingReset_.handle == handle &&
        pendingReset_.generation == generation_)
        restart(pendingReset_.toBootloader, QStringLiteral("reset-on-close"));
    if (pendingReset_.handle == handle)
        pendingReset_.handle = nullptr;
}

void Unit::handleReset(Handle* handle, const Command& request, bool toBootloader,
                       const AnswerOptions& options)
{
    Q_UNUSED(request);
    // With resetWithoutAnswer at 2, the first two resets restart the unit with no answer and the
    // third is answered; a negative value leaves all of them unanswered.
    if (config_.resetWithoutAnswer < 0 || unansweredResets_ < config_.resetWithoutAnswer) {
        ++unansweredResets_;
        const uint64_t generation = generation_;
        std::weak_ptr<int> alive = alive_;
        // Deferred so that the frame being handled finishes before the
        // connection goes away.
        QTimer::singleShot(0, &server_, [this, alive, generation, toBootloader] {
            // The order of the tests matters: alive_ dies with the unit, so generation_ may be
            // read only once the weak pointer is known to be live.
            if (!alive.expired() && generation == generation_)
                restart(toBootloader, QStringLiteral("reset-unanswered"));
        });
        return;
    }
    Command reply;
    reply.mode = Mode::INF;
    reply.id = request.id;
    answer(reply, options);
    pendingReset_.active = true;
    pendingReset_.toBootloader = toBootloader;
    pendingReset_.handle = handle;
    pendingReset_.generation = generation_;
    const uint64_t generation = generation_;
    std::weak_ptr<int> alive = alive_;
    // The answer's own delay is added so that the restart does not overtake it. With 50 ms effect,
    // 20 ms answer delay and 100 ms extra, the answer is due at 120 and the restart at 170, before
    // scaling; an earlier restart would make the delayed answer stale.
    QTimer::singleShot(
        server_.scaled(config_.resetEffectMs + config_.answerDelayMs + options.extraDelayMs),
        &server_, [this, alive, generation] {
            if (alive.expired() || generation != generation_ || !pendingReset_.active)
                return;
            restart(pendingReset_.toBootloader, QStringLiteral("reset-after-delay"));
        });
}

// Picks the next mode, drops all state of the connection, applies the changes due at this restart
// and then attaches again. A bootloader told to start the application stays a bootloader unless
// the written image is accepted.
void Unit::restart(bool toBootloader, const QString& reason)
{
    const char* from = modeText();
    QString installed;
    if (toBootloader) {
        bootloader_ = true;
    } else if (bootloader_) {
        // The marker takes bytes 0 to 7 and the version bytes 8 to 10, so 11 bytes is the least
        // that can be read here.
        const bool marked = image_.size() >= 11 &&
                            std::equal(kImageMarker.begin(), kImageMarker.end(), image_.begin());
        // A bootloader that knows the image's length does not start one
        // that ends short (or runs on).
        const bool whole =
            config_.expectedImageBytes < 0 || imageEnd_ == config_.expectedImageBytes;
        if (marked && whole) {
            bootloader_ = false;
            if (config_.versionAfterInstallOverride)
                config_.softwareVersion = config_.versionAfterInstall;
            else
                config_.softwareVersion = {{image_[8], image_[9], image_[10]}};
            installed = QStringLiteral(" installed=%1").arg(version_text(config_.softwareVersion));
            installedImage_ = Bytes(image_.begin(), image_.begin() + imageEnd_);
        } else if (imageEnd_ > 0) {
            installed = QStringLiteral(" installed=none");
        }
    } else {
        bootloader_ = false;
    }
    image_.clear();
    imageEnd_ = 0;
    ++resetCount_;
    pendingReset_ = PendingReset();
    const bool wasAttached = attached_;
    // Detach under the old identity, so handles see the old unit vanish.
    attached_ = false;
    ++generation_;
    held_.clear();
    loggedIn_ = false;
    challenge_.clear();
    const QList<Handle*> handles = handles_;
    handles_.clear();
    server_.trace(
        config_.id, "EVT", modeText(),
        QStringLiteral("restart from=%1 reason=%2%3").arg(QLatin1String(from), reason, installed));
    for (Handle* handle : handles)
        handle->gone();
    // resetCount_ counts restarts of every cause, and the equality makes this happen at one of
    // them only. It runs before attach(), so the unit comes back with the changed configuration.
    if (resetCount_ == config_.afterResetNumber) {
        QString error;
        if (!config_.afterReset.isEmpty() &&
            !apply_detector_json(config_, config_.afterReset, &error))
            server_.trace(config_.id, "EVT", modeText(),
                          QStringLiteral("error afterReset %1").arg(error));
        for (const QJsonValue& extra : config_.plugOnReset) {
            QString result;
            server_.plug(extra.toObject(), &result);
        }
    }
    if (!wasAttached)
        return;
    if (config_.reenumerateDelayMs <= 0) {
        attach(QStringLiteral("restart"));
        return;
    }
    std::weak_ptr<int> alive = alive_;
    const uint64_t generation = generation_;
    QTimer::singleShot(server_.scaled(config_.reenumerateDelayMs), &server_,
                       [this, alive, generation] {
                           if (!alive.expired() && generation == generation_)
                               attach(QStringLiteral("restart"));
                       });
}

// A replugMode below -1 leaves the unit unplugged. The timer checks no generation, because
// replug() itself returns when something else has attached the unit meanwhile. The mode is copied,
// so the timer does not depend on the fault's lifetime.
void Unit::unplugByFault(const Fault& fault)
{
    detach(QStringLiteral("unplug-by-fault"));
    if (fault.replugMode < -1)
        return;
    const int mode = fault.replugMode;
    std::weak_ptr<int> alive = alive_;
    QTimer::singleShot(server_.scaled(fault.replugAfterMs), &server_, [this, alive, mode] {
        if (!alive.expired())
            replug(mode);
    });
}

void Unit::restartByFault()
{
    const uint64_t generation = generation_;
    std::weak_ptr<int> alive = alive_;
    // Deferred so that the frame being handled finishes before the
    // connection goes away.
    QTimer::singleShot(0, &server_, [this, alive, generation] {
        if (!alive.expired() && generation == generation_)
            restart(bootloader_, QStringLiteral("spontaneous"));
    });
}

// Builds the refusal from a copy of the request, so the host can match it by command id, by the
// original mode in errorMode and by the echoed fields.
void Unit::answerErr(const Command& request, uint8_t code, const AnswerOptions& options)
{
    Command reply = request;
    reply.mode = Mode::ERR;
    reply.errorCode = code;
    reply.errorMode = request.mode;
    // Echo the fields of the request, without the bulk of any data.
    for (Field& field : reply.fields) {
        if (field.kind == FieldKind::LPD8 || field.kind == FieldKind::LPD16) {
            field.bytes.clear();
            field.value = 0;
        }
    }
    answer(reply, options);
}

void Unit::answer(const Command& reply, const AnswerOptions& options)
{
    // Holding comes before any delay: a held answer keeps its corrupt flag but loses extraDelayMs
    // and repeat.
    if (options.hold) {
        held_.emplace_back(reply, options.corrupt);
        return;
    }
    const int delay = config_.answerDelayMs + options.extraDelayMs;
    // Without a delay the answer goes out inside this call, before the caller continues.
    if (delay <= 0) {
        sendNow(reply, options.corrupt, options.repeat);
        return;
    }
    std::weak_ptr<int> alive = alive_;
    const uint64_t generation = generation_;
    const bool corrupt = options.corrupt;
    const bool repeat = options.repeat;
    QTimer::singleShot(server_.scaled(delay), &server_,
                       [this, alive, generation, reply, corrupt, repeat] {
                           if (!alive.expired() && generation == generation_)
                               sendNow(reply, corrupt, repeat);
                       });
}

void Unit::sendNow(const Command& reply, bool corrupt, bool repeat)
{
    if (!attached_)
        return;
    const std::string name = command_name(reply.id);
    QString text =
        (name.empty() ? QStringLiteral("Command#%1").arg(reply.id) : QString::fromStdString(name)) +
        QLatin1Char(' ') + QLatin1String(mode_name(reply.mode));
    const std::string fields = describe_fields(reply);
    if (!fields.empty())
        text += QLatin1Char(' ') + QString::fromStdString(fields);
    const Bytes payload = serialise_command(reply);
    // Encoded once for all handles and copies, so they share one sequence number, which the trace
    // reads from byte 1 of the frame.
    const Bytes frame = encoder_.encode(kControlFrameType, payload, corrupt);
    text += QStringLiteral(" seq=%1").arg(frame[1]);
    if (corrupt)
        text += QStringLiteral(" fault=corrupt");
    if (repeat)
        text += QStringLiteral(" fault=repeat");
    server_.trace(config_.id, "D>H", modeText(), text);
    const std::vector<Bytes> reports = split_into_reports(frame);
    // A repeating link delivers the same reports again, frame sequence number included.
    for (int copy = 0; copy < (repeat ? 2 : 1); ++copy)
        for (Handle* handle : handles_)
            for (const Bytes& report : reports)
                handle->sendReport(report);
    // Answers held back follow this one, which overtook them.
    const auto held = std::move(held_);
    // held_ must be empty before the loop, since each sendNow() below comes through here again.
    // With A and B held and C answered, the host sees C, A, B.
    held_.clear();
    for (const auto& h : held)
        sendNow(h.first, h.second);
}

} // namespace vdet
