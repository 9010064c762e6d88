/*
 * Tracks one command from sending to its outcome as a small state machine driven from outside.
 * start() opens the wait, takeAnswer() matches received answers against it, and poll() compares
 * the clock with the last send to repeat the command or give up. The request waits while active_
 * is set and outcome_ is still PENDING; after that, answers and polls leave it untouched.
 */
#include "qorv/zimlet/request.h"

#include <utility>

namespace qorv {
namespace zimlet {

char const* RequestOutcome::kindName(Kind kind)
{
    switch (kind) {
    case PENDING:
        return "pending";
    case OK:
        return "ok";
    case DEVICE_ERROR:
        return "device-error";
    case NO_ANSWER:
        return "no-answer";
    case TRANSPORT:
        return "transport";
    case LOGIN_REFUSED:
        return "login-refused";
    }
    return "pending";
}

Request::Request(RequestPolicy policy, Clock clock) : clock_(std::move(clock))
{
    setPolicy(policy);
}

void Request::setPolicy(RequestPolicy policy)
{
    policy_ = policy;
    // Zero or negative counts become 1, as start() already counts the first send.
    if (policy_.attempts < 1)
        policy_.attempts = 1;
}

void Request::start(uint16_t id, char const* name, control::Mode mode, int64_t offset)
{
    outcome_ = RequestOutcome();
    outcome_.commandId = id;
    outcome_.command = name;
    outcome_.mode = mode;
    outcome_.offset = offset;
    outcome_.attempts = 1;
    // -1 means no error seen; answer codes are unsigned bytes, so 0 remains a real code.
    lastErrorCode_ = -1;
    lastErrorMode_ = control::Mode::ERR;
    active_ = true;
    sentAt_ = clock_();
}

Request::Answer Request::takeAnswer(uint16_t id, control::Mode mode, control::Mode errorMode,
                                    uint8_t errorCode)
{
    // Late answers, after the outcome is set or the request cancelled, stop here too.
    if (!pending() || id != outcome_.commandId)
        return Answer::NOT_OURS;
    switch (mode) {
    case control::Mode::INF:
        outcome_.kind = RequestOutcome::OK;
        return Answer::INF;
    case control::Mode::ERR:
        lastErrorCode_ = errorCode;
        lastErrorMode_ = errorMode;
        if (policy_.errorEndsRequest) {
            outcome_.kind = RequestOutcome::DEVICE_ERROR;
            outcome_.mode = errorMode;
            outcome_.errorCode = errorCode;
        }
        return Answer::ERR;
    case control::Mode::GET:
    case control::Mode::SET:
        break;
    }
    // A detector does not send requests: not an answer.
    return Answer::NOT_OURS;
}

Request::Wait Request::poll()
{
    if (!pending())
        return Wait::IDLE;
    // With timeoutMs 1000, attempts 3 and a first send at 0, punctual polls send again at 1000 and
    // 2000 and give up at 3000.
    if (policy_.timeoutMs <= 0 || clock_() - sentAt_ < policy_.timeoutMs)
        return Wait::WAITING;
    if (outcome_.attempts < policy_.attempts) {
        ++outcome_.attempts;
        sentAt_ = clock_();
        if (resend_)
            resend_();
        return Wait::SENT_AGAIN;
    }
    // An error answer to one of the attempts says more than the silence
    // after the last one.
    if (lastErrorCode_ >= 0) {
        outcome_.kind = RequestOutcome::DEVICE_ERROR;
        outcome_.mode = lastErrorMode_;
        outcome_.errorCode = lastErrorCode_;
    } else {
        outcome_.kind = RequestOutcome::NO_ANSWER;
    }
    return Wait::GAVE_UP;
}

void Request::failTransport(std::string text, std::string path)
{
    outcome_.kind = RequestOutcome::TRANSPORT;
    outcome_.transportText = std::move(text);
    outcome_.devicePath = std::move(path);
}

void Request::failLogin(int code)
{
    outcome_.kind = RequestOutcome::LOGIN_REFUSED;
    outcome_.errorCode = code;
}

void Request::cancel()
{
    // outcome_ is left alone, so a request cancelled while waiting still reads PENDING although
    // pending() is false. Clearing resend_ releases the command copy.
    active_ = false;
    resend_ = nullptr;
}

} // namespace zimlet
} // namespace qorv
