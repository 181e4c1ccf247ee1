/* Memory of a running program and its descendants (see tree_memory.h), for a program that
 * another tool started.
 *
 *   memory_of <pid>
 * prints: pss_kib=<n> unique_kib=<n> processes=<n>
 *   memory_of --check
 * checks the count on a known tree (a parent and a child sharing one 64 MiB region and each
 * holding 16 MiB of its own): the shared pages must count once, the private ones each. run.sh
 * runs it before measuring.
 */
#define _GNU_SOURCE
#include "tree_memory.h"

#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

static char* touched(size_t bytes, int flags)
{
    char* region = mmap(NULL, bytes, PROT_READ | PROT_WRITE, flags | MAP_ANONYMOUS, -1, 0);
    if (region == MAP_FAILED) return NULL;
    for (size_t i = 0; i < bytes; i += 4096) region[i] = (char)(1 + i / 4096 % 200);
    return region;
}

static int check(void)
{
    const size_t mib = 1024 * 1024, shared_size = 64 * mib, own_size = 16 * mib;
    struct tree_memory before, after;
    int ready[2];
    if (pipe(ready) || tree_memory_of(getpid(), &before)) return 1;
    char* shared = touched(shared_size, MAP_SHARED);
    char* own = touched(own_size, MAP_PRIVATE);
    if (!shared || !own) return 1;
    pid_t child = fork();
    if (child == 0) {
        volatile char sum = 0;
        for (size_t i = 0; i < shared_size; i += 4096) sum += shared[i]; /* maps the same pages */
        touched(own_size, MAP_PRIVATE);
        if (write(ready[1], "x", 1) != 1) _exit(1);
        pause();
        _exit(0);
    }
    char byte;
    if (child < 0 || read(ready[0], &byte, 1) != 1) return 1;
    int failed = tree_memory_of(getpid(), &after);
    kill(child, SIGKILL);
    waitpid(child, NULL, 0);
    if (failed) return 1;
    /* The child also brings its own copies of the parent's written pages, stack and libraries'
     * data: a few MiB at most. */
    long grown = after.unique_kib - before.unique_kib, expected = (long)((shared_size + 2 * own_size) / 1024);
    int ok = before.unique_kib > 0 && grown >= expected && grown < expected + 8 * 1024 && after.processes == 2;
    printf("memory_of check: %s (unique grew by %ld KiB for %ld KiB of distinct pages, %d processes)\n",
        ok ? "ok" : "FAILED", grown, expected, after.processes);
    return !ok;
}

int main(int argc, char** argv)
{
    if (argc == 2 && !strcmp(argv[1], "--check")) return check();
    if (argc != 2 || atoi(argv[1]) <= 0) {
        fprintf(stderr, "usage: memory_of <pid> | memory_of --check\n");
        return 2;
    }
    struct tree_memory memory;
    if (tree_memory_of(atoi(argv[1]), &memory)) {
        fprintf(stderr, "memory_of: no process %s\n", argv[1]);
        return 1;
    }
    printf("pss_kib=%ld unique_kib=%ld processes=%d\n", memory.pss_kib, memory.unique_kib, memory.processes);
    return 0;
}
