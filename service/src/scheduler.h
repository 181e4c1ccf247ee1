#pragma once
// One background thread running timed tasks (the built-in responder's steps, expiry sweeps).
// Route files use it instead of Asio timers so they stay free of Asio headers.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <queue>
#include <thread>
#include <vector>

namespace kv::service {

class Scheduler {
  public:
    Scheduler();
    ~Scheduler(); // runs no further tasks; waits for the running one

    void after(std::chrono::milliseconds delay, std::function<void()> task);
    void stop();

  private:
    struct Item {
        std::chrono::steady_clock::time_point when;
        uint64_t order;
        std::function<void()> task;
        bool operator>(const Item& o) const { return when != o.when ? when > o.when : order > o.order; }
    };
    void run();

    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::priority_queue<Item, std::vector<Item>, std::greater<>> m_queue;
    uint64_t m_order = 0;
    bool m_stopping = false;
    std::thread m_thread;
};

} // namespace kv::service
