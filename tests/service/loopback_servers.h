#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>

namespace tessellor::service::test {

// The loopback HTTP and HTTPS servers of loopback_server.py, with a self-signed certificate
// made for the run. Started by the constructor, killed by the destructor.
class LoopbackServers {
public:
    LoopbackServers();
    ~LoopbackServers();
    LoopbackServers(const LoopbackServers&) = delete;
    LoopbackServers& operator=(const LoopbackServers&) = delete;

    std::string httpAddress(const std::string& path) const;  // 127.0.0.1:<port><path>
    std::string httpsAddress(const std::string& path) const;
    std::string http(const std::string& path) const { return "http://" + httpAddress(path); }
    std::string https(const std::string& path) const { return "https://" + httpsAddress(path); }
    // The certificate the HTTPS server shows, to be trusted explicitly.
    std::string caFile() const { return (m_folder / "cert.pem").string(); }

private:
    std::filesystem::path m_folder;
    pid_t m_server = -1;
    int m_httpPort = 0;
    int m_httpsPort = 0;
};

// A port that accepts connections and never answers.
class SilentListener {
public:
    SilentListener();
    ~SilentListener();
    SilentListener(const SilentListener&) = delete;
    SilentListener& operator=(const SilentListener&) = delete;

    int port() const { return m_port; }

private:
    int m_socket = -1;
    int m_port = 0;
};

}  // namespace tessellor::service::test
