// Why a step of the update flow failed, carried from the place it happened
// to every place a person reads it: the log, the window, detector-tool's
// last line and its --json "error" object, the support report.
#pragma once

#include <QJsonObject>
#include <QMetaType>
#include <QString>

namespace fwup {

struct FailureCause
{
    enum Kind
    {
        NONE = 0,
        LOGIN_REFUSED,      // the detector answered the login with an error (code)
        NO_ANSWER,          // a command went unanswered (command, attempts, offset)
        DEVICE_ERROR,       // the detector answered ERR (command, code)
        TRANSPORT,          // reading or writing the device failed (detail, path)
        NOT_FOUND,          // no detector where one was expected
        CANNOT_OPEN,        // the device is listed but cannot be opened (detail, path)
        SERVER_UNREACHABLE, // the update server could not be reached (detail)
        SERVER_ANSWER,      // the update server answered, but not usably (detail)
        FILE,               // a firmware file could not be read or written (detail, path)
        DISCONNECTED,       // the detector went away during the step
        WRONG_VERSION,      // after installing, the detector reports another version
    };

    Kind kind = NONE;
    QString message;      // one plain English sentence, for logs and the command line
    QString command;      // the protocol command concerned ("FilePutLpdCommand")
    int code = -1;        // the detector's error or login code
    qint64 offset = -1;   // the image offset of a chunk write
    int attempts = 0;     // how often the command was sent
    int percent = -1;     // how far the install was
    QString path;         // the device node or the file concerned
    QString detail;       // the underlying text (hidapi's, the network's, the file system's)
    bool writing = false; // FILE: writing on this computer failed (a full disk), not reading

    bool isSet() const { return kind != NONE; }

    // "login-refused", "no-answer", …; empty for NONE.
    static QString kindName(Kind kind);
    // Inverse of kindName; NONE for anything else.
    static Kind kindFromName(const QString& name);

    // {"kind": …, "message": …} plus the fields that are set
    // ("code", "command", "offset", "attempts", "percent", "path", "detail",
    // and "operation": "write" for a FILE cause that was writing).
    QJsonObject toJson() const;

    static FailureCause make(Kind kind, const QString& message)
    {
        FailureCause cause;
        cause.kind = kind;
        cause.message = message;
        return cause;
    }
};

} // namespace fwup

Q_DECLARE_METATYPE(fwup::FailureCause)
