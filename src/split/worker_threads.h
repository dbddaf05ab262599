#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "base/error.h"

namespace tessellor::split {

// Threads that each run a loop until told to stop. The loop waits on `wake` under `mutex` and
// returns once `stop` is set. Declared after the state the loop uses, so that the threads are
// joined before that state goes.
class WorkerThreads {
public:
    WorkerThreads(std::mutex& mutex, std::condition_variable& wake, bool& stop)
        : m_mutex(mutex), m_wake(wake), m_stop(stop) {}
    ~WorkerThreads() { stop(); }
    WorkerThreads(const WorkerThreads&) = delete;
    WorkerThreads& operator=(const WorkerThreads&) = delete;

    // Starts up to `count` threads running `loop` and returns how many started: fewer when the
    // system refuses more (a thread limit, an address-space limit), so a small machine still
    // works. Throws base::Error when not even one starts.
    unsigned start(unsigned count, const std::function<void()>& loop) {
        m_threads.reserve(count);
        for (unsigned i = 0; i < count; ++i) {
            try {
                m_threads.emplace_back(loop);
            } catch (const std::system_error& error) {
                if (m_threads.empty())
                    throw base::Error(std::string("Cannot start a thread to cut with: ") +
                                      error.what());
                break;
            }
        }
        return static_cast<unsigned>(m_threads.size());
    }

    // Sets the stop flag, wakes every thread and waits for them to end.
    void stop() {
        {
            std::lock_guard lock(m_mutex);
            m_stop = true;
        }
        m_wake.notify_all();
        for (std::thread& thread : m_threads) {
            thread.join();
        }
        m_threads.clear();
    }

private:
    std::mutex& m_mutex;
    std::condition_variable& m_wake;
    bool& m_stop;
    std::vector<std::thread> m_threads;
};

}  // namespace tessellor::split
