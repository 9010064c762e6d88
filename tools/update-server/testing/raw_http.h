// One HTTP GET whose request target is sent exactly as given: Qt's URL classes would re-encode
// a query, and the tests ask in spellings the application never uses.
#pragma once

#include <QByteArray>
#include <QUrl>

#include <map>

namespace uu_testing {

struct RawReply
{
    int status = 0;                           // 0: no answer
    std::map<QByteArray, QByteArray> headers; // names in lower case
    QByteArray body;

    QByteArray header(const char* name) const;
};

// "Connection: close" is sent; `extraHeaders` are whole lines, each ending in "\r\n".
RawReply raw_http_get(const QUrl& server, const QByteArray& target,
                      const QByteArray& extraHeaders = {});

} // namespace uu_testing
