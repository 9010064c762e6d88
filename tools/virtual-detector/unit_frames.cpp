// Frames from the host: parsed, traced, and hit by the configured faults
// before the detector answers them.
#include "tools/virtual-detector/unit.h"

#include "tools/virtual-detector/handle.h"
#include "tools/virtual-detector/server.h"

namespace vdet {

// Turns raw host bytes into frames and takes each one from trace line to answer. The decoder calls
// back for good and bad frames; a bad one is only traced, a good one goes to hostFrame. There a
// control frame is parsed into a command, matched against the configured faults and traced. It
// then ends in silence, in an error answer, in an unplug or restart, or in dispatch. The fault
// counters live in config_ and carry over from one request to the next.
void Unit::hostBytes(Handle* handle, const uint8_t* data, std::size_t size)
{
    decoder_.feed(
        data, size,
        [this, handle](const FrameDecoder::Frame& frame) {
            // Tested for each frame, since one call can deliver several and handling an earlier
            // one may have closed or removed the handle.
            if (!handle->closed() && handles_.contains(handle))
                hostFrame(handle, frame);
        },
        [this, handle](FrameDecoder::Problem problem, const FrameDecoder::Frame&) {
            if (!handle->closed() && handles_.contains(handle))
                badFrame(handle, problem);
        });
}

void Unit::badFrame(Handle* handle, FrameDecoder::Problem problem)
{
    server_.trace(config_.id, "H>D", modeText(),
                  QStringLiteral("BadFrame reason=%1 handle=%2")
                      .arg(problem == FrameDecoder::Problem::CRC_MISMATCH
                               ? QStringLiteral("crc")
                               : QStringLiteral("too-long"))
                      .arg(handle->name()));
}

Fault* Unit::matchFault(const Command& request)
{
    // Every fault counts every request it matches; the first one active hits.
    Fault* hit = nullptr;
    for (Fault& fault : config_.faults) {
        // A negative command or mode in the fault matches any request.
        if ((fault.command >= 0 && fault.command != request.id) ||
            (fault.mode >= 0 && fault.mode != static_cast<int>(request.mode)))
            continue;
        // Counted before the test, so with skip=2 the first two matches pass and the third (seen 3
        // > 2) is hit. A negative times never runs out.
        ++fault.seen;
        if (!hit && fault.seen > fault.skip && (fault.times < 0 || fault.applied < fault.times))
            hit = &fault;
    }
    // Only the fault that hits uses up one of its times; the others that matched have just their
    // seen count raised.
    if (hit)
        ++hit->applied;
    return hit;
}

void Unit::hostFrame(Handle* handle, const FrameDecoder::Frame& frame)
{
    if (frame.type != kControlFrameType) {
        server_.trace(config_.id, "H>D", modeText(),
                      QStringLiteral("Frame type=%1 length=%2 handle=%3")
                          .arg(frame.type)
                          .arg(frame.payload.size())
                          .arg(handle->name()));
        return;
    }
    Command request;
    const ParseResult parsed = parse_command(frame.payload, request);
    const std::string name = command_name(request.id);
    QString head =
        name.empty() ? QStringLiteral("Command#%1").arg(request.id) : QString::fromStdString(name);
    // These two results are traced and get no answer, unlike MISSING_BYTES, which goes on to an
    // error answer below.
    if (parsed == ParseResult::TOO_SHORT || parsed == ParseResult::BAD_GROUP) {
        server_.trace(config_.id, "H>D", modeText(),
                      QStringLiteral("BadCommand reason=%1 length=%2 handle=%3")
                          .arg(parsed == ParseResult::TOO_SHORT ? QStringLiteral("short")
                                                                : QStringLiteral("group"))
                          .arg(frame.payload.size())
                          .arg(handle->name()));
        return;
    }
    if (request.group != 2)
        head += QStringLiteral(" group=%1").arg(request.group);
    QString text = head + QLatin1Char(' ') + QLatin1String(mode_name(request.mode));
    const std::string fields = describe_fields(request);
    if (!fields.empty())
        text += QLatin1Char(' ') + QString::fromStdString(fields);
    if (parsed == ParseResult::MISSING_BYTES)
        text += QStringLiteral(" missing=1");
    text += QStringLiteral(" seq=%1 handle=%2").arg(frame.sequence).arg(handle->name());

    // A request that did not parse cleanly leaves the fault counters alone.
    Fault* fault = parsed == ParseResult::OK ? matchFault(request) : nullptr;
    if (fault)
        text += QStringLiteral(" fault=%1").arg(QLatin1String(fault_action_name(fault->action)));
    // Traced before any return below, so a request that a fault swallows still shows in the trace.
    server_.trace(config_.id, "H>D", modeText(), text);

    // These modes get no answer, but they have already counted towards the faults above.
    if (request.mode == Mode::INF || request.mode == Mode::ERR)
        return;
    AnswerOptions options;
    options.extraDelayMs = 0;
    if (parsed != ParseResult::OK) {
        answerErr(request, 2, options);
        return;
    }
    if (fault) {
        // Cases that break only adjust the options and still go through the login check, so a
        // CORRUPT or DELAY fault also applies to a login refusal. Cases that return end the
        // request here.
        switch (fault->action) {
        case Fault::SILENT:
        case Fault::DROP:
            return;
        case Fault::ERR:
            answerErr(request, 1, options);
            return;
        case Fault::CORRUPT:
            options.corrupt = true;
            break;
        case Fault::DELAY:
            options.extraDelayMs = fault->delayMs;
            break;
        case Fault::HOLD:
            options.hold = true;
            break;
        case Fault::REPEAT:
            options.repeat = true;
            break;
        case Fault::UNPLUG:
            unplugByFault(*fault);
            return;
        case Fault::RESTART:
            restartByFault();
            return;
        }
    }
    // Exempt from the check below, or a host could never log in.
    const bool loginCommand = request.id == USER_LOGIN || request.id == USER_LOGIN_SESSION ||
                              request.id == USER_LOGIN_STATUS || request.id == USER_LOGOUT;
    if (config_.requireLogin && !loggedIn_ && !loginCommand) {
        answerErr(request, 0x20, options);
        return;
    }
    dispatch(handle, request, options);
}

} // namespace vdet
