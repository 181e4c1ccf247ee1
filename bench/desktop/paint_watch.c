/* Starts a program on the X display, waits for its first painted content and then reports its
 * memory. First paint: the first time the screen area of the window holds at least three
 * distinct colours (the root background and a plain window fill are two; page text adds more).
 * Memory: PSS and tree-unique memory of the program and all its descendants (the engine's web
 * and network processes) after a settle time; see tree_memory.h.
 *
 *   paint_watch <settle ms> <program> [args...]
 * prints: first_paint_ms=<n> pss_kib=<n> unique_kib=<n> processes=<n>
 */
#define _GNU_SOURCE
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include "tree_memory.h"
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static double now_ms(void)
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1000.0 + t.tv_nsec / 1e6;
}

static int distinct_colours(Display* display, int width, int height)
{
    XImage* image = XGetImage(display, DefaultRootWindow(display), 0, 0, width, height, AllPlanes, ZPixmap);
    if (!image) return 0;
    unsigned long seen[3];
    int count = 0;
    for (int y = 0; y < height && count < 3; y += 2) {
        for (int x = 0; x < width && count < 3; x += 2) {
            unsigned long pixel = XGetPixel(image, x, y);
            int known = 0;
            for (int i = 0; i < count; ++i) known |= seen[i] == pixel;
            if (!known) seen[count++] = pixel;
        }
    }
    XDestroyImage(image);
    return count;
}

int main(int argc, char** argv)
{
    if (argc < 3) {
        fprintf(stderr, "usage: paint_watch <settle ms> <program> [args...]\n");
        return 2;
    }
    int settle = atoi(argv[1]);
    /* xvfb-run may hand over before its server accepts clients. */
    Display* display = NULL;
    for (int i = 0; i < 100 && !(display = XOpenDisplay(NULL)); ++i)
        usleep(20000);
    if (!display) {
        fprintf(stderr, "paint_watch: no display\n");
        return 1;
    }
    int width = 1200, height = 820;
    double start = now_ms();
    pid_t child = fork();
    if (child == 0) {
        setpgid(0, 0);
        execvp(argv[2], argv + 2);
        _exit(127);
    }
    double painted = -1;
    while (now_ms() - start < 30000) {
        if (distinct_colours(display, width, height) >= 3) {
            painted = now_ms() - start;
            break;
        }
        if (waitpid(child, NULL, WNOHANG) == child) break;
        usleep(2000);
    }
    usleep(settle * 1000);
    struct tree_memory memory = { 0, 0, 0 };
    tree_memory_of(child, &memory);
    printf("first_paint_ms=%.0f pss_kib=%ld unique_kib=%ld processes=%d\n", painted, memory.pss_kib, memory.unique_kib,
        memory.processes);
    kill(-child, SIGTERM);
    waitpid(child, NULL, 0);
    XCloseDisplay(display);
    return painted < 0;
}
