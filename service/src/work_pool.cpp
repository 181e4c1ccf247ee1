/*
 * Worker threads share one deque under one mutex and sleep on a condition variable until a task or
 * the stop flag appears. Submit feeds the deque; stop empties it, wakes the threads and joins
 * them, and later submits are refused. Tasks run with the mutex released, so with several threads
 * they may overlap and finish in any order.
 */
#include "work_pool.h"

#include <algorithm>

namespace kv::service {

WorkPool::WorkPool(int threads, size_t max_queued) : m_max_queued(max_queued) {
    for (int i = 0; i < std::max(1, threads); ++i)
        m_threads.emplace_back([this] { run(); });
}

WorkPool::~WorkPool() {
    stop();
}

bool WorkPool::submit(std::function<void()> task) {
    {
        std::lock_guard lock(m_mutex);
        if (m_stopping || m_queue.size() >= m_max_queued)
            return false;
        m_queue.push_back(std::move(task));
    }
    m_cv.notify_one();
    return true;
}

void WorkPool::stop() {
    std::deque<std::function<void()>> dropped;
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
        dropped.swap(m_queue);
    }
    m_cv.notify_all();
    for (auto& t : m_threads)
        if (t.joinable())
            t.join();
    m_threads.clear();
    // Dropped outside the lock: a task may own things whose destructors take a while.
    dropped.clear();
}

void WorkPool::run() {
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock lock(m_mutex);
            m_cv.wait(lock, [&] { return m_stopping || !m_queue.empty(); });
            // Checked before the queue, so a task still queued at a stop is not started.
            if (m_stopping)
                return;
            task = std::move(m_queue.front());
            m_queue.pop_front();
        }
        task();
    }
}

} // namespace kv::service
