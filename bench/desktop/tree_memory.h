/* Memory of a process and all its descendants (a program with the engine's web and network
 * processes).
 *   pss_kib:    the sum of each process's proportional set size; a page shared with processes
 *               outside the tree counts in part, so it moves with whatever else runs.
 *   unique_kib: every physical page mapped by some process of the tree, counted once however
 *               many of them map it (page frames from /proc/<pid>/pagemap; swapped-out pages by
 *               their swap slot). Needs root: without it the kernel hides the frame numbers and
 *               the figure is -1.
 */
#pragma once
#include <sys/types.h>

struct tree_memory {
    int processes;
    long pss_kib;
    long unique_kib;
};

/* Fills `out` for `root` and its descendants; 0 on success, -1 when `root` is gone. */
int tree_memory_of(pid_t root, struct tree_memory* out);
