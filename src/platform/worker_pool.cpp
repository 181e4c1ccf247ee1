/*
 * Runs jobs on a fixed set of threads that share one mutex-guarded queue. Spawning appends a job
 * and wakes one worker, and destruction raises a stop flag, wakes all workers and joins them.
 */
#include "platform/worker_pool.h"

#include <algorithm>

namespace kv::platform {

WorkerPool::WorkerPool(unsigned threads)
{
    // At least four, so a few slow service calls never hold up the rest.
    if (threads == 0)
        threads = std::max(4u, std::thread::hardware_concurrency());
    m_threads.reserve(threads);
    for (unsigned i = 0; i < threads; ++i)
        m_threads.emplace_back([this] { work(); });
}

WorkerPool::~WorkerPool()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
    for (auto& thread : m_threads)
        thread.join();
}

void WorkerPool::spawn(std::function<void()> job)
{
    {
        std::lock_guard lock(m_mutex);
        m_jobs.push_back(std::move(job));
    }
    m_wake.notify_one();
}

void WorkerPool::work()
{
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [this] { return m_stopping || !m_jobs.empty(); });
            // Reached with an empty queue only when stopping, so queued jobs still run first.
            if (m_jobs.empty())
                return;
            job = std::move(m_jobs.front());
            m_jobs.pop_front();
        }
        // Runs after the lock is released, so other workers can take jobs meanwhile.
        job();
    }
}

} // namespace kv::platform
