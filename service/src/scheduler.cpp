/*
 * Runs delayed tasks one at a time on a single thread, earliest first, with the mutex guarding the
 * queue and the stop flag.
 */
#include "scheduler.h"

#include <cstdio>
#include <exception>

namespace kv::service {

Scheduler::Scheduler() : m_thread([this] { run(); }) {}

Scheduler::~Scheduler() {
    stop();
}

void Scheduler::stop() {
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_cv.notify_all();
    if (m_thread.joinable())
        m_thread.join();
}

void Scheduler::after(std::chrono::milliseconds delay, std::function<void()> task) {
    {
        std::lock_guard lock(m_mutex);
        if (m_stopping)
            return;
        m_queue.push(Item{std::chrono::steady_clock::now() + delay, m_order++, std::move(task)});
    }
    m_cv.notify_all();
}

void Scheduler::run() {
    std::unique_lock lock(m_mutex);
    while (!m_stopping) {
        if (m_queue.empty()) {
            m_cv.wait(lock);
            continue;
        }
        auto when = m_queue.top().when;
        if (std::chrono::steady_clock::now() < when) {
            // A new task or stop wakes this early; looping then looks at the queue's top afresh.
            m_cv.wait_until(lock, when);
            continue;
        }
        // top() is const, hence the cast. Moving the task out leaves when and order, which the
        // heap compares, intact.
        auto task = std::move(const_cast<Item&>(m_queue.top()).task);
        m_queue.pop();
        // Unlocked so that a task can itself call after().
        lock.unlock();
        try {
            task();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "background task failed: %s\n", e.what());
        }
        lock.lock();
    }
}

} // namespace kv::service
