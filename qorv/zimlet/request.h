// One ZIMLET request: a command sent, and the wait for its own answer (INF,
// or ERR of the same command) under a declared time-out and number of
// attempts, ending in a typed outcome. Components keep one per exchange in
// flight; their handlers show every answer of the command to it, and their
// poll asks it whether the time is up. Like the rest of the transport it
// never throws and never logs.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "qorv/zimlet/control.h"
#include "qorv/zimlet/control_centre.h"

namespace qorv {
namespace zimlet {

// How long an answer is awaited and how often the command goes out in all.
struct RequestPolicy
{
    int64_t timeoutMs = 0; // 0: no time-out, the wait lasts until an answer
    int attempts = 1;
    // An ERR answer ends the request at once; otherwise it is noted and the
    // time-out sends the command again.
    bool errorEndsRequest = true;
};

struct RequestOutcome
{
    enum Kind
    {
        PENDING,
        OK,
        DEVICE_ERROR,  // ERR of the command (mode, errorCode)
        NO_ANSWER,     // no answer after `attempts` sends
        TRANSPORT,     // the device could not be read or written (transportText, devicePath)
        LOGIN_REFUSED, // the login was answered ERR (errorCode)
    };

    Kind kind = PENDING;
    uint16_t commandId = 0;
    std::string command;                     // the catalogue name ("FilePutLpdCommand")
    control::Mode mode = control::Mode::GET; // the mode sent; for ERR the error mode
    int errorCode = -1;
    int attempts = 0;
    int64_t offset = -1; // the file offset of a chunk write
    std::string transportText;
    std::string devicePath;

    bool ended() const { return kind != PENDING; }
    // "ok", "device-error", "no-answer", "transport", "login-refused"; "pending".
    static char const* kindName(Kind kind);
};

class Request
{
public:
    // Monotonic milliseconds.
    using Clock = std::function<int64_t()>;

    enum class Answer
    {
        NOT_OURS, // another command, or nothing is awaited
        INF,      // the request ended ok
        ERR,      // an error answer; ended() tells whether it ended the request
    };

    enum class Wait
    {
        IDLE,       // nothing awaited
        WAITING,    // the time-out has not passed
        SENT_AGAIN, // it passed and the command went out once more
        GAVE_UP,    // it passed after the last attempt: the outcome is set
    };

    Request(RequestPolicy policy, Clock clock);

    // Sends the command as a new request (the attempt count starts at 1).
    // The command is kept to be sent again on a time-out.
    template <class Command>
    void send(ControlCentre& centre, std::unique_ptr<Command> const& command, int priority,
              int64_t offset = -1);
    // The same, under another policy (a component whose commands differ).
    template <class Command>
    void send(RequestPolicy policy, ControlCentre& centre, std::unique_ptr<Command> const& command,
              int priority, int64_t offset = -1)
    {
        setPolicy(policy);
        send(centre, command, priority, offset);
    }
    void setPolicy(RequestPolicy policy);

    // Shown every received command of the type last sent (handlers call it
    // first): whether the command answers this request.
    template <class Command> Answer take(Command const& answer)
    {
        return takeAnswer(Command::ID, answer.mode, answer.errorMode, answer.errorCode);
    }
    Answer takeAnswer(uint16_t id, control::Mode mode, control::Mode errorMode, uint8_t errorCode);

    // Judges the time-out; sends again while attempts are left.
    Wait poll();

    // Ends the request with a transport failure (the device went away).
    void failTransport(std::string text, std::string path);
    // Ends the request as refused by the login (the code of its ERR).
    void failLogin(int code);
    // Stops waiting without an outcome (the component moved on).
    void cancel();
    // Drops the copy kept for sending again (a command never repeated, or
    // one that holds a secret); the answer is still awaited.
    void forgetCommand() { resend_ = nullptr; }

    // A command is out and its answer awaited.
    bool pending() const { return active_ && !outcome_.ended(); }
    // The answer of this command is awaited.
    bool awaits(uint16_t id) const { return pending() && outcome_.commandId == id; }
    bool ended() const { return outcome_.ended(); }
    RequestOutcome const& outcome() const { return outcome_; }
    RequestPolicy const& policy() const { return policy_; }
    // When the last attempt went out.
    int64_t sentAt() const { return sentAt_; }
    // An ERR came for an attempt of this request (its code), or -1.
    int lastErrorCode() const { return lastErrorCode_; }

private:
    void start(uint16_t id, char const* name, control::Mode mode, int64_t offset);

    RequestPolicy policy_;
    Clock clock_;
    RequestOutcome outcome_;
    std::function<void()> resend_;
    bool active_ = false;
    int64_t sentAt_ = 0;
    int lastErrorCode_ = -1;
    control::Mode lastErrorMode_ = control::Mode::ERR;
};

template <class Command>
void Request::send(ControlCentre& centre, std::unique_ptr<Command> const& command, int priority,
                   int64_t offset)
{
    if (!command)
        return;
    start(Command::ID, Command::NAME, command->mode, offset);
    // A copy goes out again on a time-out: the same frame, as the detector
    // has to see the same request.
    resend_ = [&centre, copy = *command, priority] {
        centre.send(std::make_unique<Command>(copy), priority);
    };
    centre.send(command, priority);
}

} // namespace zimlet
} // namespace qorv
