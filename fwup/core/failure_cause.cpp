#include "fwup/core/failure_cause.h"

#include <array>
#include <utility>

namespace fwup {

namespace {

const std::array<std::pair<FailureCause::Kind, const char*>, 11> kKindNames = {{
    {FailureCause::LOGIN_REFUSED, "login-refused"},
    {FailureCause::NO_ANSWER, "no-answer"},
    {FailureCause::DEVICE_ERROR, "device-error"},
    {FailureCause::TRANSPORT, "transport"},
    {FailureCause::NOT_FOUND, "not-found"},
    {FailureCause::CANNOT_OPEN, "cannot-open"},
    {FailureCause::SERVER_UNREACHABLE, "server-unreachable"},
    {FailureCause::SERVER_ANSWER, "server-answer"},
    {FailureCause::FILE, "file"},
    {FailureCause::DISCONNECTED, "disconnected"},
    {FailureCause::WRONG_VERSION, "wrong-version"},
}};

} // namespace

QString FailureCause::kindName(Kind kind)
{
    for (const auto& [k, name] : kKindNames)
        if (k == kind)
            return QString::fromLatin1(name);
    return {};
}

FailureCause::Kind FailureCause::kindFromName(const QString& name)
{
    for (const auto& [k, text] : kKindNames)
        if (name == QLatin1String(text))
            return k;
    return NONE;
}

QJsonObject FailureCause::toJson() const
{
    QJsonObject object{{"kind", kindName(kind)}, {"message", message}};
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
    if (writing)
        object["operation"] = QStringLiteral("write");
    return object;
}

} // namespace fwup
