/*
 * Runs a tiny HTTP server on a background thread so that tests can post to it and then inspect
 * what arrived. The constructor binds, listens and starts serve(), which takes one connection at a
 * time and hands it to answer(). That records a complete POST under the mutex that requests() also
 * takes, then sends the fixed reply. Destruction stops the loop and joins the thread.
 */
#include "loopback_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

namespace tessellor::dialogs::testing {

namespace {

// Closes the accepted descriptor at the end of each pass of the serve loop, whichever way answer()
// returns.
class Socket {
public:
    explicit Socket(int fd) : m_fd(fd) {}
    ~Socket() {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    int get() const { return m_fd; }

private:
    int m_fd;
};

void writeAll(int fd, const std::string& data) {
    std::size_t sent = 0;
    while (sent < data.size()) {
        // send may take only part of the data, so the loop resumes at the offset. MSG_NOSIGNAL
        // turns a peer's hang-up into an error return instead of a SIGPIPE that would end the test
        // process.
        const ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            return;
        sent += static_cast<std::size_t>(n);
    }
}

}  // namespace

LoopbackServer::LoopbackServer(std::string replyBody) : m_reply(std::move(replyBody)) {
    m_listener = ::socket(AF_INET, SOCK_STREAM, 0);
    if (m_listener < 0)
        throw std::runtime_error("socket");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel pick a free port; getsockname then reads back the one chosen for
    // port().
    address.sin_port = 0;
    socklen_t length = sizeof address;
    if (::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(m_listener, 8) != 0 ||
        ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(m_listener);
        throw std::runtime_error("bind");
    }
    m_port = ntohs(address.sin_port);
    // Started last: serve() needs the listening socket, and a throw before this point leaves no
    // running thread behind.
    m_thread = std::thread([this] { serve(); });
}

LoopbackServer::~LoopbackServer() {
    // Shutting the listener down wakes the blocked accept.
    ::shutdown(m_listener, SHUT_RDWR);
    // Join before closing, so that the descriptor number cannot be reused while the thread still
    // uses it.
    m_thread.join();
    ::close(m_listener);
}

std::vector<LoopbackServer::Request> LoopbackServer::requests() const {
    const std::lock_guard lock(m_mutex);
    return m_requests;
}

void LoopbackServer::serve() {
    for (;;) {
        const int fd = ::accept(m_listener, nullptr, nullptr);
        if (fd < 0)
            return;
        const Socket connection(fd);
        // Each recv waits at most two seconds, so a silent client cannot block the loop and the
        // join for good.
        timeval timeout{2, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        answer(fd);
    }
}

void LoopbackServer::answer(int connection) {
    std::string received;
    char buffer[4096];
    std::size_t headerEnd = std::string::npos;
    std::size_t bodyLength = 0;
    for (;;) {
        const ssize_t n = ::recv(connection, buffer, sizeof buffer, 0);
        if (n <= 0)
            return;
        received.append(buffer, static_cast<std::size_t>(n));
        if (received.size() >= 5 && received.compare(0, 5, "POST ") != 0)
            return;  // not plain HTTP
        if (headerEnd == std::string::npos) {
            headerEnd = received.find("\r\n\r\n");
            if (headerEnd == std::string::npos)
                continue;
            const std::size_t field = received.find("Content-Length:");
            // 15 is the length of "Content-Length:"; strtoul skips the space after it. Without the
            // field the body length stays 0.
            if (field != std::string::npos && field < headerEnd)
                bodyLength = std::strtoul(received.c_str() + field + 15, nullptr, 10);
            // A client that sends this header may hold its body back until the interim reply
            // arrives.
            const std::size_t expect = received.find("Expect: 100-continue");
            if (expect != std::string::npos && expect < headerEnd)
                writeAll(connection, "HTTP/1.1 100 Continue\r\n\r\n");
        }
        // With headerEnd 80 and a 12-byte body, reading stops once 96 bytes are in.
        if (received.size() >= headerEnd + 4 + bodyLength)
            break;
    }
    // The target starts after the five characters of "POST " and runs to the next space.
    const std::size_t targetEnd = received.find(' ', 5);
    {
        // Recorded before the reply goes out, so a client that has its answer will find its
        // request in requests().
        const std::lock_guard lock(m_mutex);
        m_requests.push_back(
            {received.substr(5, targetEnd - 5), received.substr(headerEnd + 4, bodyLength)});
    }
    writeAll(connection,
             "HTTP/1.1 200 OK\r\nContent-Type: text/plain; charset=utf-8\r\n"
             "Content-Length: " +
                 std::to_string(m_reply.size()) + "\r\nConnection: close\r\n\r\n" + m_reply);
}

}  // namespace tessellor::dialogs::testing
