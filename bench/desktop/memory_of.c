/* Memory of a running program and its descendants (see tree_memory.h), for a program that
 * another tool started.
 *
 *   memory_of <pid>
 * prints: pss_kib=<n> unique_kib=<n> processes=<n>
 */
#include "tree_memory.h"

#include <stdio.h>
#include <stdlib.h>

int main(int argc, char** argv)
{
    if (argc != 2 || atoi(argv[1]) <= 0) {
        fprintf(stderr, "usage: memory_of <pid>\n");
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
