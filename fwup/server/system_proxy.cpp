/*
 * Installs an application-wide proxy factory that defers to the system's settings, after filling
 * in missing lower-case environment variables.
 */
#include "fwup/server/system_proxy.h"

#include <QNetworkProxyFactory>
#include <QtGlobal>

namespace fwup {

namespace {

class SystemProxyFactory : public QNetworkProxyFactory
{
public:
    QList<QNetworkProxy> queryProxy(const QNetworkProxyQuery& query) override
    {
        // Read anew for each query, so it also sees a value copied from NO_PROXY.
        if (qgetenv("no_proxy").trimmed() == "*")
            return {QNetworkProxy(QNetworkProxy::NoProxy)};
        return systemProxyForQuery(query);
    }
};

void take_upper_case(const char* lower, const char* upper)
{
    // A lower-case variable that is set but empty counts as unset.
    if (qEnvironmentVariableIsEmpty(lower) && !qEnvironmentVariableIsEmpty(upper))
        qputenv(lower, qgetenv(upper));
}

} // namespace

void use_system_proxy_settings()
{
    take_upper_case("https_proxy", "HTTPS_PROXY");
    take_upper_case("no_proxy", "NO_PROXY");
    // The factory belongs to Qt from here on.
    QNetworkProxyFactory::setApplicationProxyFactory(new SystemProxyFactory);
}

} // namespace fwup
