#include "engine/Proxy.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

namespace kestrova::engine {

namespace {

std::string lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

bool startsWith(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && lower(text.substr(0, prefix.size())) == prefix;
}

const char* firstSet(const char* (*get)(const char*), const char* a, const char* b) {
    for (const char* name : {a, b}) {
        if (!name) {
            continue;
        }
        const char* value = get(name);
        if (value && *value) {
            return value;
        }
    }
    return nullptr;
}

// "host:port" as curl takes it, http:// as it is; any other scheme (socks5://, https://)
// is one FFmpeg cannot speak, and counts as none.
std::string proxyAddress(const char* value) {
    if (!value) {
        return {};
    }
    const std::string_view text(value);
    if (startsWith(text, "http://")) {
        return "http://" + std::string(text.substr(7));
    }
    if (text.find("://") != std::string_view::npos) {
        return {};
    }
    return "http://" + std::string(text);
}

// The host of an http:// or https:// address, lower case, without port or brackets.
std::string hostOf(std::string_view rest) {
    rest = rest.substr(0, rest.find_first_of("/?#"));
    if (const std::size_t at = rest.rfind('@'); at != std::string_view::npos) {
        rest = rest.substr(at + 1);
    }
    if (!rest.empty() && rest.front() == '[') {
        return lower(rest.substr(1, rest.find(']') - 1));
    }
    return lower(rest.substr(0, rest.find(':')));
}

bool bypassed(const std::vector<std::string>& noProxy, const std::string& host) {
    return std::any_of(noProxy.begin(), noProxy.end(), [&](const std::string& entry) {
        return entry == "*" || host == entry ||
               (host.size() > entry.size() && host.ends_with(entry) &&
                host[host.size() - entry.size() - 1] == '.');
    });
}

} // namespace

TProxySettings proxySettings(const char* (*get)(const char*)) {
    TProxySettings settings;
    settings.http = proxyAddress(firstSet(get, "http_proxy", nullptr));
    settings.https = proxyAddress(firstSet(get, "https_proxy", "HTTPS_PROXY"));
    if (const char* list = firstSet(get, "no_proxy", "NO_PROXY")) {
        std::string_view rest(list);
        while (!rest.empty()) {
            const std::size_t end = rest.find_first_of(", \t");
            std::string_view entry = rest.substr(0, end);
            rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
            while (!entry.empty() && entry.front() == '.') {
                entry.remove_prefix(1); // ".example.org" and "example.org" alike
            }
            if (!entry.empty()) {
                settings.noProxy.push_back(lower(entry));
            }
        }
    }
    return settings;
}

const TProxySettings& environmentProxy() {
    static const TProxySettings settings =
        proxySettings([](const char* name) -> const char* { return std::getenv(name); });
    return settings;
}

std::string proxyFor(const TProxySettings& settings, std::string_view url) {
    if (startsWith(url, "crypto+")) {
        url.remove_prefix(7);
    }
    const std::string* proxy = nullptr;
    if (startsWith(url, "http://")) {
        url.remove_prefix(7);
        proxy = &settings.http;
    } else if (startsWith(url, "https://")) {
        url.remove_prefix(8);
        proxy = &settings.https;
    }
    if (!proxy || proxy->empty() || bypassed(settings.noProxy, hostOf(url))) {
        return {};
    }
    return *proxy;
}

} // namespace kestrova::engine
