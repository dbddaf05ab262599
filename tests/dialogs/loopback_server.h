#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tessellor::dialogs::testing {

// A one-thread HTTP server on 127.0.0.1 that answers every POST with a fixed body and
// records what it was sent. Anything that is not plain HTTP (a TLS hello) is hung up on.
class LoopbackServer {
public:
    struct Request {
        std::string target;  // "/php/feedback.php"
        std::string body;
    };

    explicit LoopbackServer(std::string replyBody);
    ~LoopbackServer();
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    int port() const { return m_port; }
    std::vector<Request> requests() const;

private:
    void serve();
    void answer(int connection);

    std::string m_reply;
    int m_listener = -1;
    int m_port = 0;
    mutable std::mutex m_mutex;
    std::vector<Request> m_requests;
    std::thread m_thread;
};

}  // namespace tessellor::dialogs::testing
