// Build-time defaults of the update service and how its address is read.
#pragma once

#include <QString>
#include <QUrl>

class QNetworkReply;
class QNetworkRequest;

namespace fwup {

// A request to the update server that receives no byte for this long is given up: long
// enough for a slow connection, short enough that a silent server does not hold the window.
constexpr int kUpdateServerTransferTimeoutMs = 30000;

// Whole-request deadlines: a server that sends a byte now and then never trips the transfer
// time-out, so each request also has an end.
constexpr int kUpdateQueryDeadlineMs = 60000;
constexpr int kSegmentDeadlineMs = 300000;

// Firmware bytes the server puts in one segment (the last one may be shorter).
constexpr qint64 kServerSegmentSize = 740000;
// Largest answers read: an "/update" answer is a few hundred bytes, a segment answer its
// Base64 text plus a little JSON.
constexpr qint64 kUpdateAnswerLimit = 64 * 1024;
constexpr qint64 kSegmentAnswerLimit = kServerSegmentSize * 4 / 3 + 64 * 1024;
// Largest firmware believed: containers are a few megabytes.
constexpr qint64 kLargestApplicationSize = 64 * 1024 * 1024;

// The base address the "update_server" setting falls back to (CMake: UU_DEFAULT_UPDATE_SERVER).
QString default_update_server_address();

// An update-server address as a user or the build gives it, parsed tolerantly; an address
// without a scheme ("update.example.org", "/srv/mirror") means https.
QUrl update_server_url(const QString& address);

// localhost or a loopback address.
bool is_loopback_host(const QString& host);

// Empty when the address may be used for the update server: https with a host, or http to a
// loopback host (the stand-in server). Otherwise why it is refused.
QString update_server_address_problem(const QUrl& url);

// Applies the transfer time-out (milliseconds; 0 or less: none) to a request.
void set_update_server_transfer_timeout(QNetworkRequest& request, int milliseconds);

// The reply's error text; a request given up for want of data says so.
QString update_server_error_text(const QNetworkReply& reply, int transferTimeoutMs);

} // namespace fwup
