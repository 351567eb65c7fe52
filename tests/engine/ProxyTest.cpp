// Stations through a real web proxy: tinyproxy on a free loopback port, started by this
// program, whose log shows what went through it. A program of its own, since the engine
// reads the proxy variables once, at its first connection: http_proxy and https_proxy
// name the proxy, and no_proxy sends "localhost" (the same fault server) around it.
#include "tests/support/EngineTest.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <netinet/in.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kestrova::enginetest {
namespace {

// A free port on loopback: bound by the kernel's choice, then let go for tinyproxy.
int freePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    ::close(fd);
    return ntohs(address.sin_port);
}

bool accepts(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return ok;
}

class ThroughAProxy : public TEngineTest {
protected:
    int device() const override { return BASS_DEVICE_NOSOUND; }

    static void SetUpTestSuite() {
        const TTestServers& servers = TTestServers::get();
        FLog = servers.workDir() + "/tinyproxy.log";
        const std::string config = servers.workDir() + "/tinyproxy.conf";
        FPort = freePort();
        std::ofstream(config) << "Port " << FPort << "\nListen 127.0.0.1\nTimeout 30\n"
                              << "LogFile \"" << FLog << "\"\nLogLevel Info\nMaxClients 20\n"
                              << "Allow 127.0.0.1\n"
                              // CONNECT only to the fault server's https port
                              << "ConnectPort " << servers.faultTlsUrl("").substr(18) << "\n";
        FPid = ::fork();
        if (FPid == 0) {
            ::execlp("tinyproxy", "tinyproxy", "-d", "-c", config.c_str(), nullptr);
            std::_Exit(127);
        }
        ASSERT_GT(FPid, 0);
        ASSERT_TRUE(waitFor([] { return accepts(FPort); }, std::chrono::seconds(10)))
            << "tinyproxy did not listen on " << FPort;
        const std::string proxy = "http://127.0.0.1:" + std::to_string(FPort);
        ::setenv("http_proxy", proxy.c_str(), 1);
        ::setenv("https_proxy", proxy.c_str(), 1);
        ::setenv("no_proxy", "localhost", 1);
    }

    static void TearDownTestSuite() {
        if (FPid > 0) {
            ::kill(FPid, SIGTERM);
            ::waitpid(FPid, nullptr, 0);
        }
    }

    static std::string proxyLog() {
        std::ifstream in(FLog);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    static inline std::string FLog;
    static inline int FPort = 0;
    static inline pid_t FPid = -1;
};

// http stations, a playlist and an HLS stream's playlist and segments go through the
// proxy and play; a host in no_proxy is reached directly.
TEST_F(ThroughAProxy, HttpStationsGoThroughItAndNoProxyHostsAround) {
    const int port = servers().faultPort();
    const std::string key = "k=" + TTestServers::uniqueKey();
    const struct {
        const char* what;
        std::string url;
        std::vector<std::string> proxied; // what the proxy's log must name
    } cases[] = {
        {"a plain stream",
         servers().faultUrl("/plain.mp3?" + key),
         {"GET " + servers().faultUrl("/plain.mp3?" + key)}},
        {"an HLS stream",
         servers().faultUrl("/hls/ts/live.m3u8"),
         {"GET " + servers().faultUrl("/hls/ts/live.m3u8"),
          "GET " + servers().faultUrl("/hls/ts/")}},
        {"a host in no_proxy",
         "http://localhost:" + std::to_string(port) + "/plain.mp3?" + key + "-direct",
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const TOpen open = openBounded(c.url, std::chrono::seconds(20));
        ASSERT_NE(open.handle, 0u) << c.url;
        EXPECT_TRUE(BASS_StreamPlay(open.handle, -1, 0));
        sleepSeconds(1.0);
        EXPECT_GT(BASS_ChannelGetPosition(open.handle), 0u) << "nothing played";
        BASS_StreamFree(open.handle);
        const std::string log = proxyLog();
        for (const std::string& request : c.proxied) {
            EXPECT_NE(log.find(request), std::string::npos) << "the proxy saw no " << request;
        }
    }
    EXPECT_EQ(proxyLog().find(key + "-direct"), std::string::npos)
        << "the no_proxy host went through the proxy";
    EXPECT_EQ(proxyLog().find("localhost"), std::string::npos);
}

// An https station is tunnelled with CONNECT to its host and port. (The fault server's
// certificate is its own, so the stream itself is refused after the tunnel: it is the
// proxy's side that this shows.)
TEST_F(ThroughAProxy, HttpsStationsGoThroughItsConnect) {
    const std::string url = servers().faultTlsUrl("/plain.mp3");
    const TOpen open = openBounded(url, std::chrono::seconds(20));
    EXPECT_EQ(open.handle, 0u) << "a certificate of no authority was accepted";
    const std::string connect = "CONNECT " + url.substr(8, url.find('/', 8) - 8);
    EXPECT_NE(proxyLog().find(connect), std::string::npos)
        << "the proxy saw no " << connect << "; its log:\n"
        << proxyLog();
}

} // namespace
} // namespace kestrova::enginetest

int main(int argc, char** argv) {
    using kestrova::enginetest::TTestServers;
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new TTestServers(TTestServers::TScope::tsFaultServerOnly));
    return RUN_ALL_TESTS();
}
