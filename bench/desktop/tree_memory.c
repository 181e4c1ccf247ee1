#define _GNU_SOURCE
#include "tree_memory.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

/* ---- the process tree ---- */

static pid_t parent_of(pid_t pid)
{
    char path[64], buffer[512];
    snprintf(path, sizeof path, "/proc/%d/stat", pid);
    FILE* file = fopen(path, "r");
    if (!file) return -1;
    size_t n = fread(buffer, 1, sizeof buffer - 1, file);
    fclose(file);
    buffer[n] = 0;
    char* end = strrchr(buffer, ')'); /* the command name may hold spaces and parentheses */
    if (!end) return -1;
    int ppid = -1;
    sscanf(end + 2, "%*c %d", &ppid);
    return ppid;
}

/* The pids of `root` and all its descendants into `tree` (root first); returns their count. */
static int descendants(pid_t root, pid_t* tree, int capacity)
{
    static pid_t pids[65536], parents[65536];
    int all = 0;
    DIR* proc = opendir("/proc");
    if (!proc) return 0;
    struct dirent* entry;
    while ((entry = readdir(proc)) && all < 65536) {
        pid_t pid = atoi(entry->d_name);
        if (pid <= 0) continue;
        pids[all] = pid;
        parents[all] = parent_of(pid);
        ++all;
    }
    closedir(proc);
    int count = 0;
    tree[count++] = root;
    for (int done = 0; done < count; ++done) /* breadth first: children of each member in turn */
        for (int i = 0; i < all && count < capacity; ++i)
            if (parents[i] == tree[done]) tree[count++] = pids[i];
    return count;
}

/* ---- a set of page keys ---- */

struct page_set {
    uint64_t* slots; /* 0 is empty; keys are stored plus one */
    size_t capacity, size;
};

static int page_set_add(struct page_set* set, uint64_t key);

static int page_set_grow(struct page_set* set)
{
    struct page_set bigger = { calloc(set->capacity * 2, sizeof(uint64_t)), set->capacity * 2, 0 };
    if (!bigger.slots) return -1;
    for (size_t i = 0; i < set->capacity; ++i)
        if (set->slots[i]) page_set_add(&bigger, set->slots[i] - 1);
    free(set->slots);
    *set = bigger;
    return 0;
}

static int page_set_add(struct page_set* set, uint64_t key)
{
    if ((set->size + 1) * 2 > set->capacity && page_set_grow(set)) return -1;
    uint64_t stored = key + 1;
    size_t mask = set->capacity - 1;
    for (size_t i = (size_t)((stored * 0x9E3779B97F4A7C15ull) >> 20) & mask;; i = (i + 1) & mask) {
        if (set->slots[i] == stored) return 0;
        if (!set->slots[i]) {
            set->slots[i] = stored;
            ++set->size;
            return 0;
        }
    }
}

/* ---- one process ---- */

#define PRESENT (1ull << 63)
#define SWAPPED (1ull << 62)
#define FRAME_BITS ((1ull << 55) - 1)

/* Adds the pages `pid` maps to `set` and returns its PSS in KiB, or -1 when it is gone. Sets
 * *hidden when the kernel reports present pages without their frame numbers. */
static long add_process(pid_t pid, struct page_set* set, int* hidden)
{
    char path[64], line[512];
    snprintf(path, sizeof path, "/proc/%d/smaps", pid);
    FILE* smaps = fopen(path, "r");
    if (!smaps) return -1;
    snprintf(path, sizeof path, "/proc/%d/pagemap", pid);
    int pagemap = open(path, O_RDONLY);
    long page = sysconf(_SC_PAGESIZE), pss = 0, value;
    unsigned long start = 0, end = 0;
    static uint64_t entries[4096];
    while (fgets(line, sizeof line, smaps)) {
        unsigned long a, b;
        if (sscanf(line, "%lx-%lx ", &a, &b) == 2 && strchr(line, '-') < strchr(line, ' ')) {
            start = a;
            end = b;
        } else if (sscanf(line, "Pss: %ld kB", &value) == 1) {
            pss += value;
        } else if (sscanf(line, "Rss: %ld kB", &value) == 1 && value > 0 && pagemap >= 0) {
            /* Only mappings with resident pages are read: the engine reserves many gigabytes of
             * address space that it never touches. */
            for (unsigned long at = start; at < end;) {
                size_t want = (end - at) / page;
                if (want > 4096) want = 4096;
                ssize_t got = pread(pagemap, entries, want * 8, (off_t)(at / page) * 8);
                if (got <= 0) break;
                for (ssize_t i = 0; i < got / 8; ++i) {
                    uint64_t e = entries[i];
                    if (e & PRESENT) {
                        if (!(e & FRAME_BITS)) *hidden = 1;
                        else page_set_add(set, e & FRAME_BITS);
                    } else if (e & SWAPPED) {
                        page_set_add(set, SWAPPED | (e & FRAME_BITS));
                    }
                }
                at += (unsigned long)(got / 8) * page;
            }
        }
        /* Lines longer than the buffer (long mapped paths) continue without a newline. */
        while (!strchr(line, '\n') && fgets(line, sizeof line, smaps)) { }
    }
    if (pagemap >= 0) close(pagemap);
    fclose(smaps);
    return pss;
}

int tree_memory_of(pid_t root, struct tree_memory* out)
{
    static pid_t tree[4096];
    int count = descendants(root, tree, 4096);
    struct page_set set = { calloc(1 << 16, sizeof(uint64_t)), 1 << 16, 0 };
    int hidden = 0;
    memset(out, 0, sizeof *out);
    for (int i = 0; i < count; ++i) {
        long pss = add_process(tree[i], &set, &hidden);
        if (pss < 0) {
            if (i == 0) {
                free(set.slots);
                return -1;
            }
            continue; /* a helper process that ended meanwhile */
        }
        out->pss_kib += pss;
        ++out->processes;
    }
    out->unique_kib = hidden || !set.slots ? -1 : (long)(set.size * (sysconf(_SC_PAGESIZE) / 1024));
    free(set.slots);
    return 0;
}
