#pragma once
// The asynchronous runtime of the host: a fixed set of worker threads taking jobs in order.

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace kv::platform {

class WorkerPool {
public:
    explicit WorkerPool(unsigned threads = 0);
    ~WorkerPool(); // finishes the queued jobs, then joins
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    void spawn(std::function<void()> job);
    unsigned size() const { return static_cast<unsigned>(m_threads.size()); }

private:
    void work();
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_jobs;
    bool m_stopping = false;
    std::vector<std::thread> m_threads;
};

} // namespace kv::platform
