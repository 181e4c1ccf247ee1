// The toolkit-independent parts of the web-view layer: replies, the state registry and the
// worker pool.

#include "platform/command.h"
#include "platform/rendering.h"
#include "platform/state_registry.h"
#include "platform/worker_pool.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace {

using kv::platform::Reply;

TEST(Rendering, SoftwareRasterisersTurnCompositingOff)
{
    // The table covers near misses: the radeonsi string mentions LLVM just as llvmpipe does, yet
    // it must count as hardware, so matching on "LLVM" alone would fail here.
    const std::pair<const char*, bool> renderers[] = {
        { "llvmpipe (LLVM 15.0.6, 256 bits)", true },
        { "softpipe", true },
        { "Mesa X11 swrast", true },
        { "Microsoft Basic Render Driver Software Rasterizer", true },
        { "Gallium 0.4 on SWR", true },
        { "Mesa Intel(R) UHD Graphics 620 (KBL GT2)", false },
        { "AMD Radeon RX 6600 (radeonsi, navi23, LLVM 15.0.6, DRM 3.49)", false },
        { "NVIDIA GeForce RTX 3060/PCIe/SSE2", false },
        { "virgl (Intel(R) Iris(R) Xe Graphics)", false },
    };
    for (auto [name, software] : renderers)
        EXPECT_EQ(kv::platform::software_renderer(name), software) << name;
}

TEST(Reply, FirstAnswerWinsAndADroppedReplyFails)
{
    // Declared outside both blocks because the callbacks capture it by reference and the second
    // one runs only when its Reply is destroyed.
    std::vector<std::pair<bool, std::string>> answers;
    {
        Reply reply([&](bool ok, std::string payload) { answers.emplace_back(ok, std::move(payload)); });
        // The copy shares one pending answer with the original, so resolving through the copy
        // makes the later reject on the original a no-op.
        Reply copy = reply;
        copy.resolve(kv::platform::Json { { "data", nullptr }, { "status", 204 } });
        reply.reject("late");
    }
    {
        // Nothing answers this one; leaving the block drops its last handle, which must deliver
        // the "Command failed." rejection.
        Reply forgotten([&](bool ok, std::string payload) { answers.emplace_back(ok, std::move(payload)); });
    }
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[0], std::make_pair(true, std::string(R"({"data":null,"status":204})")));
    EXPECT_EQ(answers[1], std::make_pair(false, std::string("Command failed.")));
}

struct Declared; // registered and fetched while only declared, as host code does with library types

TEST(StateRegistry, OneValuePerType)
{
    kv::platform::StateRegistry registry;
    EXPECT_EQ(registry.try_get<int>(), nullptr);
    EXPECT_TRUE(registry.manage(std::make_shared<int>(7)));
    // A second value of the same type is refused and the first is kept, hence 7 and not 8 below.
    EXPECT_FALSE(registry.manage(std::make_shared<int>(8)));
    EXPECT_EQ(registry.get<int>(), 7);
    EXPECT_EQ(registry.try_get<Declared>(), nullptr);
}

TEST(WorkerPool, RunsSeveralJobsAtOnceAndFinishesQueuedOnes)
{
    // The pool gets exactly this many workers. With fewer, the waiting jobs would hold every
    // worker, started could not reach 4, and all_met would turn false after the timeout.
    constexpr int jobs = 4;
    std::mutex mutex;
    std::condition_variable changed;
    int started = 0;
    int finished = 0;
    bool all_met = true;
    {
        kv::platform::WorkerPool pool(jobs);
        for (int i = 0; i < jobs; ++i) {
            pool.spawn([&] {
                // The wait below releases this mutex while blocked, which lets the other jobs get
                // in and raise started.
                std::unique_lock lock(mutex);
                ++started;
                changed.notify_all();
                // Each job waits for all the others: only concurrent workers get past this.
                if (!changed.wait_for(lock, std::chrono::seconds(10), [&] { return started == jobs; }))
                    all_met = false;
                ++finished;
            });
        }
        // These can still be queued when the block ends, so the total of 4 + 20 = 24 shows that
        // destruction drops no job.
        for (int i = 0; i < 20; ++i)
            pool.spawn([&] { std::lock_guard lock(mutex); ++finished; });
    } // the destructor drains the queue
    // Read without the lock, which is fine because the pool's destructor has already joined the
    // workers.
    EXPECT_TRUE(all_met);
    EXPECT_EQ(finished, jobs + 20);
}

} // namespace
