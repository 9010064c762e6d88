#include "fwup/server/server_defaults.h"

#include "fwup_server_config.h"

#include <QHostAddress>
#include <QNetworkReply>
#include <QNetworkRequest>

namespace fwup {

QString default_update_server_address()
{
    return QStringLiteral(UU_DEFAULT_UPDATE_SERVER);
}

QUrl update_server_url(const QString& address)
{
    QString text = address.trimmed();
    // "host:8443" would otherwise read as the scheme "host", and "/srv/mirror" as a path that
    // QUrl::fromUserInput would turn into a local file.
    if (!text.contains(QLatin1String("://")))
        text.prepend(text.startsWith(QLatin1String("//")) ? QStringLiteral("https:")
                                                          : QStringLiteral("https://"));
    return QUrl(text, QUrl::TolerantMode);
}

bool is_loopback_host(const QString& host)
{
    const QHostAddress address(host);
    return host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0 ||
           (!address.isNull() && address.isLoopback());
}

QString update_server_address_problem(const QUrl& url)
{
    if (!url.isValid())
        return QStringLiteral("not a valid address");
    const QString scheme = url.scheme().toLower();
    if (scheme != QLatin1String("https") && scheme != QLatin1String("http"))
        return QStringLiteral("not an https:// address");
    const QString host = url.host();
    if (host.isEmpty())
        return QStringLiteral("the address names no host");
    if (scheme == QLatin1String("http")) {
        // Plain http would let anyone on the way change the firmware offered.
        if (!is_loopback_host(host))
            return QStringLiteral("http:// is used only for a server on this computer");
    }
    return {};
}

void set_update_server_transfer_timeout(QNetworkRequest& request, int milliseconds)
{
    request.setTransferTimeout(milliseconds > 0 ? milliseconds : 0);
}

QString update_server_error_text(const QNetworkReply& reply, int transferTimeoutMs)
{
    // The replies are never aborted by their owners while connected, so a cancelled one is
    // one the transfer time-out gave up.
    if (reply.error() == QNetworkReply::OperationCanceledError && transferTimeoutMs > 0)
        return QStringLiteral("No data from the update server for %1 ms").arg(transferTimeoutMs);
    return reply.errorString();
}

} // namespace fwup
