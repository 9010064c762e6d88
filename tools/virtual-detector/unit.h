// One simulated detector: its modes, its answers to the host's commands, the
// image written to its bootloader and the faults it is told to show.
#pragma once

#include "tools/virtual-detector/detector_config.h"
#include "tools/virtual-detector/peer/protocol.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <memory>
#include <utility>
#include <vector>

namespace vdet {

constexpr uint16_t kImageFileId = 11000;
constexpr uint16_t kApplicationProductType = 35;
constexpr uint16_t kBootloaderProductType = 36;
// An image starting with this marker and three version bytes starts as an
// application at the next reset.
inline const QByteArray kImageMarker("ZSIMIMG1");

class Server;
class Handle;

class Unit
{
public:
    Unit(Server& server, DetectorConfig config);

    const QString& id() const { return config_.id; }
    bool attached() const { return attached_; }
    bool inBootloader() const { return bootloader_; }
    uint16_t productId() const;
    QString path() const;
    QString serialHex() const;
    QJsonObject state() const;
    // The image of the last install that started an application.
    const Bytes& installedImage() const { return installedImage_; }
    DetectorConfig& config() { return config_; }

    void attach(const QString& reason);
    void detach(const QString& reason);
    void replug(int mode); // -1 keep, 0 application, 1 bootloader
    void addHandle(Handle* handle);
    void handleClosed(Handle* handle);
    // Bytes of a report from the host. The detector has one decoder: a frame
    // half received when its sender closes or dies stays pending for the next
    // one, until a restart or an unplug.
    void hostBytes(Handle* handle, const uint8_t* data, std::size_t size);
    void hostFrame(Handle* handle, const FrameDecoder::Frame& frame);
    void badFrame(Handle* handle, FrameDecoder::Problem problem);

private:
    struct AnswerOptions
    {
        bool corrupt = false;
        int extraDelayMs = 0;
        bool hold = false;
        bool repeat = false; // the reports go out twice, as a link that repeats them
    };
    const char* modeText() const { return bootloader_ ? "boot" : "app"; }
    Fault* matchFault(const Command& request);
    void dispatch(Handle* handle, const Command& request, const AnswerOptions& options);
    void answer(const Command& reply, const AnswerOptions& options);
    void answerErr(const Command& request, uint8_t code, const AnswerOptions& options);
    void sendNow(const Command& reply, bool corrupt, bool repeat = false);
    void handleReset(Handle* handle, const Command& request, bool toBootloader,
                     const AnswerOptions& options);
    void restart(bool toBootloader, const QString& reason);
    void unplugByFault(const Fault& fault);
    void restartByFault();
    void filePut(const Command& request, const AnswerOptions& options);
    void storeUserSettings(const Command& request, const AnswerOptions& options);
    void login(const Command& request, const AnswerOptions& options);
    void featureWords(uint32_t& unlocks, uint32_t& mask) const;

    Server& server_;
    DetectorConfig config_;
    bool attached_ = false;
    bool bootloader_ = false;
    uint64_t generation_ = 0;
    FrameEncoder encoder_;
    FrameDecoder decoder_;
    QList<Handle*> handles_;
    bool loggedIn_ = false;
    Bytes challenge_;
    int loginRejections_ = 0;
    int unansweredResets_ = 0;
    Bytes image_;
    Bytes installedImage_;
    qint64 imageEnd_ = 0;
    bool unplugDone_ = false;
    bool ackSmallerDone_ = false;
    int askedAgain_ = 0;
    int resetCount_ = 0;
    int settingsAnswers_ = 0;
    int settingsVersionAnswers_ = 0;
    bool settingsSetSeen_ = false;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0); // guards deferred work
    // Answers of HOLD faults (with their corrupt flag), sent after the next answer.
    std::vector<std::pair<Command, bool>> held_;
    struct PendingReset
    {
        bool active = false;
        bool toBootloader = false;
        Handle* handle = nullptr;
        uint64_t generation = 0;
    } pendingReset_;
};

} // namespace vdet
