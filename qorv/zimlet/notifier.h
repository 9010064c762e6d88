// Error and statistics sink shared by every piece of the ZIMLET transport.
#pragma once

namespace qorv {
namespace zimlet {

// Layers and codes reported through Notifier.
namespace notify {
constexpr int LAYER_BUFFER = 0;
constexpr int LAYER_ENDPOINT = 1;
constexpr int LAYER_CODEC = 2;

constexpr int BUFFER_ERROR_COMMIT_PAST_PREPARED = 0;
constexpr int BUFFER_ERROR_CONSUME_PAST_STORED = 2;

constexpr int ENDPOINT_ERROR_IO = 5;

constexpr int CODEC_ERROR_NO_ROOM = 1;
constexpr int CODEC_ERROR_CRC = 3;

constexpr int CODEC_EVENT_FRAME_START = 0;
constexpr int CODEC_EVENT_FRAME_DROPPED = 1;
constexpr int CODEC_EVENT_FRAME_GOOD = 2;
constexpr int CODEC_EVENT_SEQUENCE_GAP = 3;
constexpr int CODEC_EVENT_CRC_ERROR = 4;
constexpr int CODEC_EVENT_NOT_ENCODED = 5;
} // namespace notify

// The transport never throws: every failure and statistic goes here.
class Notifier
{
public:
    virtual void error(int layer, int code) = 0;
    virtual void event(int layer, int code, int count) = 0;

protected:
    ~Notifier() = default;
};

} // namespace zimlet
} // namespace qorv
