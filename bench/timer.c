// SPDX-License-Identifier: MIT
/* Times one run of a command: its wall time from spawn to exit, in
 * nanoseconds, on stdout. Its stdin comes from a file, its output goes to
 * /dev/null. Spawned from this small program rather than from the Python
 * driver, so start-up costs of a few hundred microseconds are measured
 * without the driver's own overhead.
 *
 *   timer [-o OUT_FILE] STDIN_FILE PROGRAM [ARGS...]
 */
#define _GNU_SOURCE
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char **environ;

int main(int argc, char **argv) {
    const char *out = "/dev/null";
    if (argc > 2 && strcmp(argv[1], "-o") == 0) {
        out = argv[2];
        argv += 2;
        argc -= 2;
    }
    if (argc < 3) {
        fprintf(stderr, "usage: timer [-o OUT_FILE] STDIN_FILE PROGRAM [ARGS...]\n");
        return 2;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, argv[1], O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out, O_WRONLY | O_CREAT | O_TRUNC, 0666);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    struct timespec start, end;
    pid_t child;
    clock_gettime(CLOCK_MONOTONIC, &start);
    if (posix_spawnp(&child, argv[2], &actions, NULL, argv + 2, environ) != 0) {
        perror(argv[2]);
        return 2;
    }
    int status;
    if (waitpid(child, &status, 0) < 0) return 2;
    clock_gettime(CLOCK_MONOTONIC, &end);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        fprintf(stderr, "%s ended with status %d\n", argv[2], status);
        return 1;
    }
    printf("%lld\n", (long long)(end.tv_sec - start.tv_sec) * 1000000000LL + (end.tv_nsec - start.tv_nsec));
    return 0;
}
