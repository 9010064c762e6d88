/*
 * Puts a failure cause into words for people, into JSON and back, and into a line of key=value
 * pairs. One table ties each kind to its name and its sentence function, and the lookups by kind
 * or by name go through it. Unset fields are told by their value: negative for code, offset and
 * percent, zero for attempts, empty for strings. The writers leave such fields out, and reading
 * JSON restores the same values.
 */
#include "fwup/core/failure_cause.h"

#include <QStringList>

namespace fwup {

namespace {

// An empty detail leaves the text without a dangling colon.
QString with_detail(const QString& text, const QString& detail)
{
    return detail.isEmpty() ? text : text + QStringLiteral(": ") + detail;
}

QString attempts_text(int attempts)
{
    return attempts == 1 ? QStringLiteral("1 attempt")
                         : QStringLiteral("%1 attempts").arg(attempts);
}

// Zero counts as an error code; a negative one means that none was given.
QString login_refused(const FailureCause& c)
{
    return c.code >= 0 ? QStringLiteral("the detector refused the login (error %1)").arg(c.code)
                       : QStringLiteral("the detector refused the login");
}

// A detector that took chunks up to an offset stopped answering there; one
// that never answered a command did not answer it.
QString no_answer(const FailureCause& c)
{
    // Offset 0 belongs here too: the transfer had a position, even if nothing was accepted yet.
    if (c.offset >= 0) {
        QStringList context;
        if (!c.command.isEmpty())
            context << c.command;
        if (c.attempts > 0)
            context << attempts_text(c.attempts);
        const QString text =
            QStringLiteral("the detector stopped answering at offset %1").arg(c.offset);
        // Offset 4096, command "WRITE" and 3 attempts give "the detector stopped answering at
        // offset 4096 (WRITE, 3 attempts)".
        return context.isEmpty()
                   ? text
                   : QStringLiteral("%1 (%2)").arg(text, context.join(QStringLiteral(", ")));
    }
    QString text = c.command.isEmpty()
                       ? QStringLiteral("the detector stopped answering")
                       : QStringLiteral("the detector did not answer %1").arg(c.command);
    if (c.attempts > 0)
        text += QStringLiteral(" (%1)").arg(attempts_text(c.attempts));
    return text;
}

// With a code the detector said ERR; without one it answered in the wrong mode.
QString device_error(const FailureCause& c)
{
    const QString command = c.command.isEmpty() ? QStringLiteral("a command") : c.command;
    // The number is filled in before the command, so a percent sign within the command is not
    // taken for a place marker.
    QString text =
        c.code >= 0
            ? QStringLiteral("the detector reported error %1 for %2").arg(c.code).arg(command)
            : QStringLiteral("the detector answered %1 unexpectedly").arg(command);
    if (c.offset >= 0)
        text += QStringLiteral(" at offset %1").arg(c.offset);
    return text;
}

QString transport(const FailureCause& c)
{
    return with_detail(
        c.path.isEmpty()
            ? QStringLiteral("the detector could not be read or written")
            : QStringLiteral("the detector at %1 could not be read or written").arg(c.path),
        c.detail);
}

// Uses none of the fields; a caller with something more exact to say sets the message, which
// sentence() prefers.
QString not_found(const FailureCause&)
{
    return QStringLiteral("no detector found");
}

QString cannot_open(const FailureCause& c)
{
    return with_detail(c.path.isEmpty()
                           ? QStringLiteral("cannot open the detector")
                           : QStringLiteral("cannot open the detector at %1").arg(c.path),
                       c.detail);
}

QString server_unreachable(const FailureCause& c)
{
    return with_detail(QStringLiteral("the update server could not be reached"), c.detail);
}

QString server_answer(const FailureCause& c)
{
    return with_detail(QStringLiteral("the update server's answer could not be used"), c.detail);
}

// Path and detail are chained: writing "a.bin" with the detail "disk full" gives "the firmware
// could not be written: a.bin: disk full".
QString file(const FailureCause& c)
{
    return with_detail(c.writing ? QStringLiteral("the firmware could not be written")
                                 : QStringLiteral("the firmware file could not be read"),
                       c.path.isEmpty() ? c.detail : with_detail(c.path, c.detail));
}

// The percentage is only known while the image is written.
QString disconnected(const FailureCause& c)
{
    // Percent 0 is a known value. The last percent sign in the text is literal, so 42 reads "(at
    // 42%)".
    return c.percent >= 0
               ? QStringLiteral("the detector was disconnected during the installation (at %1%)")
                     .arg(c.percent)
               : QStringLiteral("the detector was disconnected");
}

QString wrong_version(const FailureCause& c)
{
    return with_detail(
        QStringLiteral("the detector reports another version after the installation"), c.detail);
}

// The name is also what kindFromName() matches, so renaming one makes JSON written earlier read
// back as NONE.
struct KindRow
{
    FailureCause::Kind kind;
    const char* name; // in --json and the support report
    QString (*sentence)(const FailureCause&);
};

// Rows are found by searching, so their order is free. NONE has no row, which gives it an empty
// name and an empty sentence; a new kind without a row would get the same.
const KindRow kKinds[] = {
    {FailureCause::LOGIN_REFUSED, "login-refused", login_refused},
    {FailureCause::NO_ANSWER, "no-answer", no_answer},
    {FailureCause::DEVICE_ERROR, "device-error", device_error},
    {FailureCause::TRANSPORT, "transport", transport},
    {FailureCause::NOT_FOUND, "not-found", not_found},
    {FailureCause::CANNOT_OPEN, "cannot-open", cannot_open},
    {FailureCause::SERVER_UNREACHABLE, "server-unreachable", server_unreachable},
    {FailureCause::SERVER_ANSWER, "server-answer", server_answer},
    {FailureCause::FILE, "file", file},
    {FailureCause::DISCONNECTED, "disconnected", disconnected},
    {FailureCause::WRONG_VERSION, "wrong-version", wrong_version},
};

// Null for a kind without a row; callers must check.
const KindRow* row_of(FailureCause::Kind kind)
{
    for (const KindRow& row : kKinds)
        if (row.kind == kind)
            return &row;
    return nullptr;
}

} // namespace

// A message already set wins over the sentence built from the fields, so text read from JSON or
// written by a caller is kept as it is.
QString FailureCause::sentence() const
{
    if (!message.isEmpty())
        return message;
    const KindRow* row = row_of(kind);
    return row ? row->sentence(*this) : QString();
}

QString FailureCause::kindName(Kind kind)
{
    const KindRow* row = row_of(kind);
    return row ? QString::fromLatin1(row->name) : QString();
}

// The match is exact, case included. An empty or unknown name gives NONE, so a cause of kind NONE
// survives the way through JSON.
FailureCause::Kind FailureCause::kindFromName(const QString& name)
{
    for (const KindRow& row : kKinds)
        if (name == QLatin1String(row.name))
            return row.kind;
    return NONE;
}

QJsonObject FailureCause::toJson() const
{
    // The finished sentence is stored, not the bare message field. After fromJson() it is the
    // message, so the wording stays the same even if the sentence functions change.
    QJsonObject object{{"kind", kindName(kind)}, {"message", sentence()}};
    if (!command.isEmpty())
        object["command"] = command;
    if (code >= 0)
        object["code"] = code;
    if (offset >= 0)
        object["offset"] = offset;
    if (attempts > 0)
        object["attempts"] = attempts;
    if (percent >= 0)
        object["percent"] = percent;
    if (!path.isEmpty())
        object["path"] = path;
    if (!detail.isEmpty())
        object["detail"] = detail;
    // The key is present for writing alone; its absence reads back as false.
    if (writing)
        object["operation"] = QStringLiteral("write");
    return object;
}

FailureCause FailureCause::fromJson(const QJsonObject& object)
{
    FailureCause cause;
    cause.kind = kindFromName(object.value(QStringLiteral("kind")).toString());
    cause.message = object.value(QStringLiteral("message")).toString();
    cause.command = object.value(QStringLiteral("command")).toString();
    // The defaults are the unset values, so a key that is missing or of the wrong type counts as
    // not given.
    cause.code = object.value(QStringLiteral("code")).toInt(-1);
    // Read as a double because toInt() would give its default for offsets beyond the int range; a
    // double is exact up to 2^53.
    cause.offset = static_cast<qint64>(object.value(QStringLiteral("offset")).toDouble(-1));
    cause.attempts = object.value(QStringLiteral("attempts")).toInt(0);
    cause.percent = object.value(QStringLiteral("percent")).toInt(-1);
    cause.path = object.value(QStringLiteral("path")).toString();
    cause.detail = object.value(QStringLiteral("detail")).toString();
    cause.writing = object.value(QStringLiteral("operation")).toString() == QLatin1String("write");
    return cause;
}

// Built from the fields alone; the message is not included. Step "write" with NO_ANSWER, offset
// 4096 and 3 attempts gives "step=write kind=no-answer offset=4096 attempts=3". A null or empty
// step is left out, while kind is written even when its name is empty.
QString failure_context(const char* step, const FailureCause& cause, const QString& location)
{
    QStringList parts;
    if (step && *step)
        parts << QStringLiteral("step=%1").arg(QLatin1String(step));
    parts << QStringLiteral("kind=%1").arg(FailureCause::kindName(cause.kind));
    if (!cause.command.isEmpty())
        parts << QStringLiteral("command=%1").arg(cause.command);
    if (cause.offset >= 0)
        parts << QStringLiteral("offset=%1").arg(cause.offset);
    if (cause.percent >= 0)
        parts << QStringLiteral("percent=%1").arg(cause.percent);
    if (cause.code >= 0)
        parts << QStringLiteral("code=%1").arg(cause.code);
    if (cause.attempts > 0)
        parts << QStringLiteral("attempts=%1").arg(cause.attempts);
    if (!cause.path.isEmpty())
        parts << QStringLiteral("path=%1").arg(cause.path);
    // Quoted because a detail is free text that may contain the spaces that separate the pairs.
    if (!cause.detail.isEmpty())
        parts << QStringLiteral("detail=\"%1\"").arg(cause.detail);
    if (!location.isEmpty())
        parts << QStringLiteral("location=%1").arg(location);
    return parts.join(QLatin1Char(' '));
}

} // namespace fwup
