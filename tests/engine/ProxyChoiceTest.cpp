// Which proxy an address goes through, for the variables a desktop sets.
#include "engine/Proxy.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace kestrova::engine {
namespace {

TEST(ProxyChoice, FollowsTheVariablesOfEachScheme) {
    using TEnv = std::map<std::string, std::string>;
    const struct {
        const char* what;
        TEnv env;
        const char* url;
        const char* proxy; // "" for a direct connection
    } cases[] = {
        {"none set", {}, "http://radio.example.org/live", ""},
        {"http_proxy for http",
         {{"http_proxy", "http://p:3128"}},
         "http://radio.example.org/",
         "http://p:3128"},
        {"a scheme's case",
         {{"http_proxy", "HTTP://p:3128"}},
         "HTTP://radio.example.org/",
         "http://p:3128"},
        {"no scheme is http",
         {{"http_proxy", "p:3128"}},
         "http://radio.example.org/",
         "http://p:3128"},
        {"http_proxy is not https's",
         {{"http_proxy", "http://p:3128"}},
         "https://radio.example.org/",
         ""},
        {"https_proxy for https",
         {{"https_proxy", "http://s:3128"}, {"http_proxy", "http://p:3128"}},
         "https://radio.example.org/",
         "http://s:3128"},
        {"HTTPS_PROXY too",
         {{"HTTPS_PROXY", "http://S:1"}},
         "https://radio.example.org/",
         "http://S:1"},
        {"https_proxy before HTTPS_PROXY",
         {{"https_proxy", "http://s:1"}, {"HTTPS_PROXY", "http://S:1"}},
         "https://radio.example.org/",
         "http://s:1"},
        {"never HTTP_PROXY (httpoxy)",
         {{"HTTP_PROXY", "http://evil:80"}},
         "http://radio.example.org/",
         ""},
        {"HLS keys and segments behind crypto",
         {{"https_proxy", "http://s:1"}},
         "crypto+https://radio.example.org/seg.ts",
         "http://s:1"},
        {"a proxy FFmpeg cannot speak",
         {{"http_proxy", "socks5://p:1080"}},
         "http://radio.example.org/",
         ""},
        {"no_proxy: the host",
         {{"http_proxy", "p:1"}, {"no_proxy", "radio.example.org"}},
         "http://radio.example.org:8000/",
         ""},
        {"no_proxy: a domain",
         {{"http_proxy", "p:1"}, {"no_proxy", "other.net, .example.org"}},
         "http://radio.example.org/",
         ""},
        {"no_proxy: not a name that only ends alike",
         {{"http_proxy", "p:1"}, {"no_proxy", "example.org"}},
         "http://badexample.org/",
         "http://p:1"},
        {"no_proxy: every host",
         {{"http_proxy", "p:1"}, {"no_proxy", "*"}},
         "http://radio.example.org/",
         ""},
        {"no_proxy: any case, a user and IPv6",
         {{"http_proxy", "p:1"}, {"NO_PROXY", "::1,Radio.Example.org"}},
         "http://me@[::1]:8000/",
         ""},
        {"NO_PROXY when no_proxy is unset",
         {{"https_proxy", "p:1"}, {"NO_PROXY", "RADIO.example.org"}},
         "https://radio.example.ORG/",
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        static const TEnv* current = nullptr;
        current = &c.env;
        const TProxySettings settings = proxySettings([](const char* name) -> const char* {
            const auto it = current->find(name);
            return it == current->end() ? nullptr : it->second.c_str();
        });
        EXPECT_EQ(proxyFor(settings, c.url), c.proxy);
    }
}

} // namespace
} // namespace kestrova::engine
