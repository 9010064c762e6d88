// The update server is reached through the proxy the system names, as curl
// and apt do: http_proxy, https_proxy, no_proxy in the environment.
#pragma once

namespace fwup {

// Makes every network request of the process ask the system's proxy
// settings (a Qt built with its default "system-proxies" feature, as
// Debian's is, does so already; this keeps it so for any build of Qt).
// Qt 5 on Linux reads the lower-case variables only: http_proxy
// (also used for https when https_proxy is unset) and https_proxy, a
// comma-separated no_proxy of host-name suffixes; requests to loopback
// addresses and "localhost" never go through a proxy. Besides, this takes
// HTTPS_PROXY and NO_PROXY when the lower-case ones are unset (HTTP_PROXY
// stays ignored, as curl ignores it: a CGI program receives it from a
// request's "Proxy:" header), and no_proxy "*" turns the proxy off.
// Call once at start-up, before any thread starts.
void use_system_proxy_settings();

} // namespace fwup
