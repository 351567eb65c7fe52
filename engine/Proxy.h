#pragma once
// The web proxy a station's connections go through, as the desktop's environment names
// it: http_proxy for http stations, https_proxy (or HTTPS_PROXY) for https ones, which go
// through the proxy's CONNECT; no_proxy (or NO_PROXY) the hosts reached directly. The
// upper-case HTTP_PROXY is never read: a CGI program gets it from a request's "Proxy:"
// header (httpoxy), and curl ignores it for the same reason.
//
// A proxy must be http:// (or name no scheme at all): FFmpeg speaks to no other kind.

#include <string>
#include <string_view>
#include <vector>

namespace kestrova::engine {

struct TProxySettings {
    std::string http;                 // "" when none
    std::string https;                // "" when none
    std::vector<std::string> noProxy; // host suffixes, lower case, "*" for every host
};

// Reads the variables through `get` (getenv's form: null when unset).
TProxySettings proxySettings(const char* (*get)(const char*));

// The process's own, read once, at the first call.
const TProxySettings& environmentProxy();

// The proxy for `url` (http://, https://, also behind crypto+): a proxy address, or ""
// for a direct connection.
std::string proxyFor(const TProxySettings& settings, std::string_view url);

} // namespace kestrova::engine
