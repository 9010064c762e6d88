#include "fwup/server/server_defaults.h"

#include "fwup_server_config.h"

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

FailureCause update_server_failure(const QNetworkReply& reply, int transferTimeoutMs)
{
    FailureCause cause;
    // Qt numbers network and proxy errors below 200, content, protocol and server errors above.
    cause.kind = reply.error() < QNetworkReply::ContentAccessDenied
                     ? FailureCause::SERVER_UNREACHABLE
                     : FailureCause::SERVER_ANSWER;
    cause.detail = update_server_error_text(reply, transferTimeoutMs);
    return cause;
}

} // namespace fwup
