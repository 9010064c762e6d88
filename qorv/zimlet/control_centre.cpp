/*
 * Converts command headers to and from wire bytes, holds outgoing payloads in three queues and
 * dispatches received control frames. For output, the send template calls serialiseHeader, then
 * enqueue, and takeFrame later copies one payload into a Buffer. For input, handleFrame decodes
 * the three header bytes and runs the route stored for that group and id, which parses the
 * remaining fields. No lock guards queues_ or routes_, so callers must keep concurrent calls
 * apart.
 */
#include "qorv/zimlet/control_centre.h"

#include <cstring>
#include <functional>

#include "qorv/logging/logging.h"
#include "qorv/zimlet/buffer.h"

namespace qorv {
namespace zimlet {

namespace {

char const* const LOG_FILE = "qorv/zimlet++/control/impl/control_centre_impl";

// The do/while wrapper makes the macro one statement, so it can be the body of an unbraced if, as
// in enqueue. TEXT is evaluated only when the level is enabled, so it must have no needed side
// effects.
#define ZIMLET_CONTROL_LOG(LEVEL, TEXT)                                                            \
    do {                                                                                           \
        if (::qorv::logging::is_enabled(LEVEL, ::qorv::logging::GLOBAL_MODULE_ID, LOG_FILE)) {     \
            ::qorv::logging::MessageLogEntry entry_(LEVEL, ::qorv::logging::GLOBAL_MODULE_ID,      \
                                                    LOG_FILE, __LINE__, 0);                        \
            entry_ << TEXT;                                                                        \
        }                                                                                          \
    } while (false)

using ::qorv::logging::Level;

} // namespace

ControlCentre::ControlCentre() = default;
ControlCentre::~ControlCentre() = default;

// Runs before the command's own parse, because errorMode selects which fields follow. Fields
// missing from a short frame read as zero, so a frame ending after errorCode gives errorMode GET.
void ControlCentre::parseErrorHeader(control::CommandHeader& header, control::Extractor& in)
{
    header.errorCode = in.extract<uint8_t>();
    header.errorMode = static_cast<control::Mode>(in.extract<uint8_t>());
    in.extractBytes(header.errorData.data(), header.errorData.size());
}

void ControlCentre::serialiseHeader(control::CommandHeader const& header, control::Builder& out)
{
    // Mode takes the top two bits and group the low six: SET with group 2 gives (1 << 6) | 2 =
    // 0x42. handleFrame undoes exactly this packing.
    out.append(static_cast<uint8_t>(((static_cast<unsigned>(header.mode) & 0x3) << 6) |
                                    (header.group & 0x3F)));
    out.append(header.id);
    // These six bytes must keep the order that parseErrorHeader reads.
    if (header.mode == control::Mode::ERR) {
        out.append(header.errorCode);
        out.append(header.errorMode);
        out.appendBytes(header.errorData.data(), header.errorData.size());
    }
}

// The group indexes routes_ unchecked; the static_assert in setHandler keeps it in range.
void ControlCentre::installRoute(uint8_t group, uint16_t id, Route route)
{
    auto& table = routes_[group];
    auto const existing = table.find(id);
    if (existing != table.end()) {
        ZIMLET_CONTROL_LOG(Level::Warning, "Handler for "
                                               << "GENERIC"
                                               << ":" << id << " overwritten");
        // A map's emplace leaves an existing entry untouched, so without the erase the new route
        // would be lost.
        table.erase(existing);
    }
    table.emplace(id, std::move(route));
}

void ControlCentre::enqueue(std::vector<uint8_t>&& payload, int priority, bool overflowed)
{
    if (overflowed)
        ZIMLET_CONTROL_LOG(Level::Failure, "ASSERTION FAILURE("
                                               << "!builder.hasOverflowed()"
                                               << ") ");
    // Any priority other than 0 or 2, negative ones included, lands in queue 1.
    std::size_t const queue = priority == 0 ? 0 : priority == 2 ? 2 : 1;
    queues_[queue].push_back(std::move(payload));
}

std::size_t ControlCentre::queuedFrameCount() const
{
    return queues_[0].size() + queues_[1].size() + queues_[2].size();
}

void ControlCentre::discardQueuedFrames()
{
    for (auto& queue : queues_)
        queue.clear();
}

bool ControlCentre::takeFrame(Notifier& notifier, uint8_t& type, Buffer& out)
{
    // The test runs before the decrement, so the unsigned index visits 2, 1, 0 without wrapping.
    for (std::size_t q = queues_.size(); q-- > 0;) {
        auto& queue = queues_[q];
        if (queue.empty())
            continue;
        std::vector<uint8_t> const payload = std::move(queue.front());
        // The payload leaves the queue before room is known, so one that doesn't fit is dropped
        // instead of blocking those behind it. A false result therefore doesn't prove the queues
        // are empty.
        queue.pop_front();
        uint8_t* dst = out.prepare(notifier, payload.size());
        if (dst == nullptr) {
            ZIMLET_CONTROL_LOG(Level::Failure, "Frame of size "
                                                   << payload.size()
                                                   << "dropped!. Buffer was not large enough to "
                                                      "store it");
            return false;
        }
        // An empty vector may return a null data pointer, which memcpy must not be given.
        if (!payload.empty())
            std::memcpy(dst, payload.data(), payload.size());
        out.commit(notifier, payload.size());
        type = CONTROL_FRAME_TYPE;
        return true;
    }
    return false;
}

void ControlCentre::handleFrame(uint8_t const* data, std::size_t size)
{
    // Three bytes is the smallest frame accepted: a header alone, leaving the extractor an empty
    // range.
    if (data == nullptr || size <= 2) {
        ZIMLET_CONTROL_LOG(Level::Error, "Received CONTROL frame with no header data");
        return;
    }
    unsigned const group = data[0] & 0x3F;
    // Six bits can hold 0 to 63 but routes_ has GROUP_COUNT entries, so this check protects the
    // lookup below.
    if (group >= control::GROUP_COUNT) {
        ZIMLET_CONTROL_LOG(Level::Error, "Invalid control command group received: " << group);
        return;
    }
    auto const mode = static_cast<control::Mode>(data[0] >> 6);
    uint16_t const id = static_cast<uint16_t>((data[1] << 8) | data[2]);
    control::Extractor in(data + 3, size - 3);

    auto const& table = routes_[group];
    auto const routerIter = table.find(id);
    // A command without a registered handler is ignored without a log entry.
    if (routerIter == table.end())
        return;
    if (!routerIter->second) {
        ZIMLET_CONTROL_LOG(Level::Failure, "ASSERTION FAILURE("
                                               << "routerIter->second"
                                               << ") ");
        throw std::bad_function_call();
    }
    // A handler may register a new handler for this very command; run a copy
    // so the entry being replaced is not destroyed while it runs.
    Route const route = routerIter->second;
    if (route(in, mode) == RouteResult::FIELDS_MISSING)
        ZIMLET_CONTROL_LOG(Level::Error, "Received CONTROL frame with no header data");
}

} // namespace zimlet
} // namespace qorv
