// Talks to a detector in commands: serialises outgoing commands into three
// priority queues and routes each received control frame, parsed into a new
// command object, to the handler registered for its group and id.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <utility>
#include <vector>

#include "qorv/zimlet/commands.h"
#include "qorv/zimlet/control.h"

namespace qorv {
namespace zimlet {

class Buffer;
class Notifier;

class ControlCentre
{
public:
    ControlCentre();
    ~ControlCentre();
    ControlCentre(ControlCentre const&) = delete;
    ControlCentre& operator=(ControlCentre const&) = delete;

    // Registers the handler for Command's group and id, replacing an earlier one.
    template <class Command>
    void setHandler(std::function<void(std::unique_ptr<Command>&&)> const& handler);

    // Serialises the command into the queue of the priority (0, 2, else 1).
    // A null command is ignored; the caller keeps ownership.
    template <class Command> void send(std::unique_ptr<Command> const& command, int priority);

    // One received control frame (payload of a frame of type 0xFF).
    void handleFrame(uint8_t const* data, std::size_t size);

    // Moves the next queued payload, highest priority first, into out.
    bool takeFrame(Notifier& notifier, uint8_t& type, Buffer& out);

    // Payloads waiting in all queues.
    std::size_t queuedFrameCount() const;
    // Drops every queued payload unsent (a connection ended: stale commands,
    // such as a reset order, must not reach the next detector).
    void discardQueuedFrames();

private:
    enum class RouteResult
    {
        DELIVERED,
        FIELDS_MISSING,
    };
    using Route = std::function<RouteResult(control::Extractor&, control::Mode)>;

    static void parseErrorHeader(control::CommandHeader& header, control::Extractor& in);
    static void serialiseHeader(control::CommandHeader const& header, control::Builder& out);
    void installRoute(uint8_t group, uint16_t id, Route route);
    void enqueue(std::vector<uint8_t>&& payload, int priority, bool overflowed);

    std::array<std::deque<std::vector<uint8_t>>, 3> queues_;
    std::array<std::map<uint16_t, Route>, control::GROUP_COUNT> routes_;
};

template <class Command>
void ControlCentre::setHandler(std::function<void(std::unique_ptr<Command>&&)> const& handler)
{
    static_assert(Command::GROUP < control::GROUP_COUNT, "command group out of range");
    if (!handler)
        throw std::invalid_argument("Handler functor can not be null");
    installRoute(Command::GROUP, Command::ID,
                 [handler](control::Extractor& in, control::Mode mode) {
                     auto command = std::make_unique<Command>(mode);
                     if (mode == control::Mode::ERR) {
                         // An error answer is delivered even when short.
                         parseErrorHeader(*command, in);
                         command->parse(command->errorMode, in);
                         handler(std::move(command));
                         return RouteResult::DELIVERED;
                     }
                     command->parse(mode, in);
                     if (in.exhausted())
                         return RouteResult::FIELDS_MISSING;
                     handler(std::move(command));
                     return RouteResult::DELIVERED;
                 });
}

template <class Command>
void ControlCentre::send(std::unique_ptr<Command> const& command, int priority)
{
    if (!command)
        return;
    std::vector<uint8_t> payload;
    control::Builder builder(payload);
    serialiseHeader(*command, builder);
    command->serialise(command->effectiveMode(), builder);
    enqueue(std::move(payload), priority, builder.hasOverflowed());
}

} // namespace zimlet
} // namespace qorv
