// SPDX-License-Identifier: MIT
/* The file benchmarks' floor: a plain program that serves one file's own
 * data requests (its contiguous runs of blocks, each cut into requests of
 * at most 32 KiB, as the BIOS takes them) as copies out of a read-only
 * mapping of the disk, and writes the bytes out with write(2), nothing
 * cleverer: no file system code, no map lookups, no temporary file.
 *
 *   copy_floor WRITE_KIB DISK RUNS OUT
 *
 * WRITE_KIB: bytes per write(2), in KiB (32: one write per request; 128:
 * four requests gathered per write). RUNS: a text file, the file's size in
 * bytes on its first line, then one line per run, "DISK_OFFSET BYTES", in
 * the file's order (made from debugfs's block list). OUT: the file to
 * create, or "-" for stdout (the type comparison: /dev/null).
 * With ARDENTINE_COUNT_READS set it prints "BIOS reads: N" on stderr.
 */
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

enum { kRequest = 32 * 1024 };

static void Die(const char *what) {
    fprintf(stderr, "copy_floor: %s\n", what);
    exit(2);
}

static void WriteAll(int fd, const uint8_t *bytes, size_t count) {
    while (count > 0) {
        ssize_t done = write(fd, bytes, count);
        if (done <= 0) Die("write");
        bytes += done;
        count -= (size_t)done;
    }
}

int main(int argc, char **argv) {
    if (argc != 5) Die("usage: copy_floor WRITE_KIB DISK RUNS OUT");
    size_t gather = (size_t)atoi(argv[1]) * 1024;
    if (gather < kRequest || gather % kRequest) Die("WRITE_KIB: a multiple of 32");

    FILE *runs = fopen(argv[3], "r");
    unsigned long long size, offset, bytes;
    if (!runs || fscanf(runs, "%llu", &size) != 1) Die("cannot read the runs");

    int disk = open(argv[2], O_RDONLY);
    struct stat info;
    if (disk < 0 || fstat(disk, &info) != 0) Die("cannot open the disk");
    const uint8_t *map = mmap(NULL, (size_t)info.st_size, PROT_READ, MAP_SHARED, disk, 0);
    if (map == MAP_FAILED) Die("cannot map the disk");
    int out = strcmp(argv[4], "-") == 0 ? STDOUT_FILENO : open(argv[4], O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (out < 0) Die("cannot create the copy");

    uint8_t *buffer = malloc(gather);
    if (!buffer) Die("out of memory");
    size_t used = 0;
    unsigned long requests = 0;
    unsigned long long total = 0;
    while (fscanf(runs, "%llu %llu", &offset, &bytes) == 2) {
        if (offset + bytes > (unsigned long long)info.st_size) Die("a run past the disk");
        while (bytes > 0) {
            // One request; its bytes fill the write buffer, which goes out
            // whenever it is full.
            size_t take = bytes < kRequest ? (size_t)bytes : kRequest;
            requests++;
            for (size_t done = 0; done < take;) {
                size_t part = take - done < gather - used ? take - done : gather - used;
                memcpy(buffer + used, map + offset + done, part);
                used += part;
                done += part;
                if (used == gather) WriteAll(out, buffer, used), used = 0;
            }
            offset += take;
            bytes -= take;
            total += take;
        }
    }
    if (used) WriteAll(out, buffer, used);
    if (total != size) Die("the runs do not add up to the size");
    if (out != STDOUT_FILENO && close(out) != 0) Die("close");
    if (getenv("ARDENTINE_COUNT_READS")) fprintf(stderr, "BIOS reads: %lu\n", requests);
    return 0;
}
