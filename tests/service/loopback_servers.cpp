#include "loopback_servers.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <thread>
#include <vector>

extern char** environ;

namespace tessellor::service::test {

namespace {

void run(const std::string& command) {
    if (std::system(command.c_str()) != 0)
        throw std::runtime_error("failed: " + command);
}

}  // namespace

LoopbackServers::LoopbackServers() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "tessellor-svc-XXXXXX").string();
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("cannot make a temporary folder");
    m_folder = pattern;
    const std::string cert = (m_folder / "cert.pem").string();
    const std::string key = (m_folder / "key.pem").string();
    run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 "
        "-subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 -keyout '" +
        key + "' -out '" + cert + "' 2>/dev/null");

    const std::string portFile = (m_folder / "ports").string();
    const std::string script = std::string(TESSELLOR_SERVICE_TESTS) + "/loopback_server.py";
    std::vector<std::string> arguments = {"python3", script, portFile, cert, key};
    std::vector<char*> argv;
    for (std::string& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    if (posix_spawnp(&m_server, "python3", nullptr, nullptr, argv.data(), environ) != 0)
        throw std::runtime_error("cannot start python3");

    for (int attempt = 0; attempt < 1000; ++attempt) {
        std::ifstream ports(portFile);
        if (ports >> m_httpPort >> m_httpsPort)
            return;
        int status = 0;
        if (waitpid(m_server, &status, WNOHANG) == m_server) {
            m_server = -1;
            throw std::runtime_error("the loopback server ended at start");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    throw std::runtime_error("the loopback server did not start");
}

LoopbackServers::~LoopbackServers() {
    if (m_server > 0) {
        kill(m_server, SIGTERM);
        int status = 0;
        waitpid(m_server, &status, 0);
    }
    std::error_code ignored;
    std::filesystem::remove_all(m_folder, ignored);
}

std::string LoopbackServers::httpAddress(const std::string& path) const {
    return "127.0.0.1:" + std::to_string(m_httpPort) + path;
}

std::string LoopbackServers::httpsAddress(const std::string& path) const {
    return "127.0.0.1:" + std::to_string(m_httpsPort) + path;
}

SilentListener::SilentListener() {
    m_socket = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (m_socket < 0 || bind(m_socket, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        listen(m_socket, 16) != 0 ||
        getsockname(m_socket, reinterpret_cast<sockaddr*>(&address), &size) != 0)
        throw std::runtime_error("cannot listen on loopback");
    m_port = ntohs(address.sin_port);
}

SilentListener::~SilentListener() {
    if (m_socket >= 0)
        close(m_socket);
}

}  // namespace tessellor::service::test
