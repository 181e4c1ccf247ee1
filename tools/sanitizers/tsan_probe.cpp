// Checks the ThreadSanitizer suppressions. "glib": two GLib threads count under a GMutex, which
// ThreadSanitizer cannot see, so without the suppressions it reports a race; with them it must
// stay silent. "own": two of our threads race on a counter, which must still be reported.
#include <glib.h>

#include <cstdio>
#include <cstring>
#include <thread>

namespace {

constexpr int k_rounds = 10000;

struct Counted {
    GMutex mutex;
    long count = 0;
};

gpointer count_under_gmutex(gpointer data) {
    auto* counted = static_cast<Counted*>(data);
    for (int i = 0; i < k_rounds; ++i) {
        g_mutex_lock(&counted->mutex);
        ++counted->count;
        g_mutex_unlock(&counted->mutex);
    }
    return nullptr;
}

long g_racy = 0;

void race_on_counter() {
    for (int i = 0; i < k_rounds; ++i)
        ++g_racy;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "glib") == 0) {
        Counted counted;
        g_mutex_init(&counted.mutex);
        GThread* a = g_thread_new("a", count_under_gmutex, &counted);
        GThread* b = g_thread_new("b", count_under_gmutex, &counted);
        g_thread_join(a);
        g_thread_join(b);
        g_mutex_clear(&counted.mutex);
        return counted.count == 2 * k_rounds ? 0 : 1;
    }
    if (argc == 2 && std::strcmp(argv[1], "own") == 0) {
        std::thread a(race_on_counter), b(race_on_counter);
        a.join();
        b.join();
        std::printf("%ld\n", g_racy);
        return 0;
    }
    std::fprintf(stderr, "usage: tsan_probe glib|own\n");
    return 2;
}
