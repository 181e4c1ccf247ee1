#pragma once
// A few threads apart from the server's I/O threads for work that takes long enough to hold up
// other clients (password hashing). The queue is bounded: when it is full, submit refuses and the
// caller answers "busy" instead of piling up work.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace kv::service {

class WorkPool {
  public:
    WorkPool(int threads, size_t max_queued);
    ~WorkPool(); // stop()

    // Queues `task`; false when the queue is full or the pool has stopped.
    bool submit(std::function<void()> task);
    // Lets running tasks finish, drops the queued ones and joins the threads.
    void stop();

  private:
    void run();

    const size_t m_max_queued;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::deque<std::function<void()>> m_queue;
    bool m_stopping = false;
    std::vector<std::thread> m_threads;
};

} // namespace kv::service
