// Build-time defaults of the update service and how its address is read.
#pragma once

#include "fwup/core/failure_cause.h"

#include <QString>
#include <QUrl>

class QNetworkReply;
class QNetworkRequest;

namespace fwup {

// A request to the update server that receives no byte for this long is given up: long
// enough for a slow connection, short enough that a silent server does not hold the window.
constexpr int kUpdateServerTransferTimeoutMs = 30000;

// The base address the "update_server" setting falls back to (CMake: UU_DEFAULT_UPDATE_SERVER).
QString default_update_server_address();

// An update-server address as a user or the build gives it, parsed tolerantly; an address
// without a scheme ("update.example.org", "/srv/mirror") means https.
QUrl update_server_url(const QString& address);

// Applies the transfer time-out (milliseconds; 0 or less: none) to a request.
void set_update_server_transfer_timeout(QNetworkRequest& request, int milliseconds);

// The reply's error text; a request given up for want of data says so.
QString update_server_error_text(const QNetworkReply& reply, int transferTimeoutMs);
// The cause of a failed reply: the server not reached (network, proxy, time-out) or its answer
// refused (an HTTP error), with the text above as detail.
FailureCause update_server_failure(const QNetworkReply& reply, int transferTimeoutMs);

} // namespace fwup
