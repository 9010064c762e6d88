// Why a step of the update flow failed, carried from the place it happened
// to every place a person reads it: the log, the window, detector-tool's
// last line and its --json "error" object, the support report. Each kind has
// one English sentence made from its fields (sentence()); the window says
// the same in the user's language from the same kinds and fields.
#pragma once

#include <QJsonObject>
#include <QMetaType>
#include <QString>

namespace fwup {

struct FailureCause
{
    enum Kind
    {
        NONE = 0,           // no failure, or one whose cause nobody knows (message only)
        LOGIN_REFUSED,      // the detector answered the login with an error (code)
        NO_ANSWER,          // a command went unanswered (command, attempts, offset)
        DEVICE_ERROR,       // the detector answered ERR (command, code), or with the wrong mode
        TRANSPORT,          // reading or writing the device failed (detail, path)
        NOT_FOUND,          // no detector where one was expected, or not one that is known
        CANNOT_OPEN,        // the device is listed but cannot be opened (detail, path)
        SERVER_UNREACHABLE, // the update server could not be reached (detail)
        SERVER_ANSWER,      // the update server answered, but not usably (detail)
        FILE,               // a firmware file could not be read or written (detail, path)
        DISCONNECTED,       // the detector went away during the step (percent)
        WRONG_VERSION,      // the detector runs another version than the one wanted
    };

    Kind kind = NONE;
    // The sentence of this failure where the place it happened knows more
    // than the kind and its fields tell ("the detector already runs 2.2.0");
    // empty: the kind's sentence. Read it through sentence().
    QString message;
    QString command;      // the protocol command concerned ("FilePutLpdCommand")
    int code = -1;        // the detector's error or login code
    qint64 offset = -1;   // the image offset of a chunk write
    int attempts = 0;     // how often the command was sent
    int percent = -1;     // how far the install was
    QString path;         // the device node or the file concerned
    QString detail;       // the underlying text (hidapi's, the network's, the file system's)
    bool writing = false; // FILE: writing on this computer failed (a full disk), not reading

    bool isSet() const { return kind != NONE; }

    // One plain English sentence, for logs, the command line, --json and the
    // support report: message when given, else the kind's sentence from its
    // fields; empty for no failure.
    QString sentence() const;

    // "login-refused", "no-answer", …; empty for NONE.
    static QString kindName(Kind kind);
    // Inverse of kindName; NONE for anything else.
    static Kind kindFromName(const QString& name);

    // {"kind": …, "message": sentence()} plus the fields that are set
    // ("code", "command", "offset", "attempts", "percent", "path", "detail",
    // and "operation": "write" for a FILE cause that was writing).
    QJsonObject toJson() const;
    // Inverse of toJson; the message read becomes the cause's own.
    static FailureCause fromJson(const QJsonObject& object);

    static FailureCause make(Kind kind, const QString& message = QString())
    {
        FailureCause cause;
        cause.kind = kind;
        cause.message = message;
        return cause;
    }
};

// The context of a failure for a log line: "step=… kind=… command=… offset=…
// percent=… code=… attempts=… path=… detail="…" location=…", the fields
// that are set.
QString failure_context(const char* step, const FailureCause& cause, const QString& location);

} // namespace fwup

Q_DECLARE_METATYPE(fwup::FailureCause)
