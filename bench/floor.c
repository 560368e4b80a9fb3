// SPDX-License-Identifier: MIT
/* The benchmark's floors: a plain program that makes exactly the disk reads
 * ardentine makes for the same input (the boot record, the superblock, the
 * descriptor table; per directory loaded its inode, each data block and
 * each indirect block as a cursor meets it; one inode read per listed or
 * matched entry), and nothing cleverer.
 *
 *   floor pread DISK    one pread per request; one line per entry by stdio
 *   floor mapped DISK   each request a copy out of a read-only mapping; the
 *                       same number of output bytes in 64 KiB writes
 *
 * Input on stdin as ardentine takes it: "cd A/B/C", "ls", "exit". Only
 * what the benchmark disks need: revision 0, names without links or "..".
 * With ARDENTINE_COUNT_READS set it prints "BIOS reads: N" on stderr, so
 * the benchmark can check that both make the same requests.
 */
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

enum { kSector = 512, kMaxSectorsPerRequest = 64, kOut = 64 * 1024 };

static int mapped;
static int fd;
static const uint8_t *map;
static uint64_t partitionStart;  /* bytes */
static uint32_t blockSize, inodesPerGroup, groupCount;
static uint8_t *groupTable;
static unsigned long requests;
static char out[kOut];
static size_t outUsed;

static uint32_t Le16(const uint8_t *p) { return p[0] | p[1] << 8; }
static uint32_t Le32(const uint8_t *p) { return p[0] | p[1] << 8 | p[2] << 16 | (uint32_t)p[3] << 24; }

static void Die(const char *what) {
    fprintf(stderr, "floor: %s\n", what);
    exit(2);
}

/* One request: whole sectors from absolute byte `at` (sector-aligned). */
static void Request(uint64_t at, void *buffer, uint32_t sectors) {
    requests++;
    size_t bytes = (size_t)sectors * kSector;
    if (mapped) {
        memcpy(buffer, map + at, bytes);
    } else if (pread(fd, buffer, bytes, (off_t)at) != (ssize_t)bytes) {
        Die("short read");
    }
}

/* `count` bytes at partition offset `at` (sector-aligned here), split into
 * requests of at most 64 sectors as ardentine splits them. */
static void Read(uint64_t at, void *destination, uint32_t count) {
    static uint8_t scratch[kMaxSectorsPerRequest * kSector];
    uint8_t *to = destination;
    while (count > 0) {
        uint32_t sectors = (count + kSector - 1) / kSector;
        if (sectors > kMaxSectorsPerRequest) sectors = kMaxSectorsPerRequest;
        uint32_t take = sectors * kSector < count ? sectors * kSector : count;
        Request(partitionStart + at, scratch, sectors);
        memcpy(to, scratch, take);
        to += take;
        at += take;
        count -= take;
    }
}

static void ReadInode(uint32_t number, uint8_t inode[128]) {
    uint32_t group = (number - 1) / inodesPerGroup, index = (number - 1) % inodesPerGroup;
    uint64_t table = Le32(groupTable + group * 32 + 8);
    Read(table * blockSize + (uint64_t)index * 128, inode, 126);
}

/* The loaded directory: inode numbers and names, in disk order. */
static uint32_t *entryInodes;
static uint32_t *entryNames;  /* offsets into `names`: length byte, then bytes */
static uint8_t *names;
static size_t entryCount, entryCapacity, namesUsed, namesCapacity;

static void AddEntry(uint32_t inode, const uint8_t *name, uint32_t length) {
    if (entryCount == entryCapacity) {
        entryCapacity = entryCapacity ? 2 * entryCapacity : 1024;
        entryInodes = realloc(entryInodes, entryCapacity * sizeof *entryInodes);
        entryNames = realloc(entryNames, entryCapacity * sizeof *entryNames);
    }
    if (namesUsed + 1 + length > namesCapacity) {
        namesCapacity = namesCapacity ? 2 * namesCapacity : 65536;
        names = realloc(names, namesCapacity);
    }
    if (!entryInodes || !entryNames || !names) Die("out of memory");
    entryInodes[entryCount] = inode;
    entryNames[entryCount++] = (uint32_t)namesUsed;
    names[namesUsed++] = (uint8_t)length;
    memcpy(names + namesUsed, name, length);
    namesUsed += length;
}

static void LoadDirectory(uint32_t number) {
    uint8_t inode[128];
    ReadInode(number, inode);
    uint32_t size = Le32(inode + 4);
    uint32_t perBlock = blockSize / 4;
    uint8_t *data = malloc(blockSize), *single = malloc(blockSize), *dbl = malloc(blockSize), *inner = malloc(blockSize);
    if (!data || !single || !dbl || !inner) Die("out of memory");
    int singleLoaded = 0, doubleLoaded = 0;
    uint32_t innerLoaded = UINT32_MAX;
    entryCount = namesUsed = 0;
    uint32_t blocks = (size + blockSize - 1) / blockSize;
    for (uint32_t logical = 0; logical < blocks; logical++) {
        uint32_t physical;
        if (logical < 12) {
            physical = Le32(inode + 40 + logical * 4);
        } else if (logical < 12 + perBlock) {
            if (!singleLoaded) Read((uint64_t)Le32(inode + 40 + 12 * 4) * blockSize, single, blockSize);
            singleLoaded = 1;
            physical = Le32(single + (logical - 12) * 4);
        } else {
            uint32_t rest = logical - 12 - perBlock;
            if (rest / perBlock >= perBlock) Die("directory needs the triple-indirect block");
            if (!doubleLoaded) Read((uint64_t)Le32(inode + 40 + 13 * 4) * blockSize, dbl, blockSize);
            doubleLoaded = 1;
            if (innerLoaded != rest / perBlock) {
                innerLoaded = rest / perBlock;
                Read((uint64_t)Le32(dbl + innerLoaded * 4) * blockSize, inner, blockSize);
            }
            physical = Le32(inner + (rest % perBlock) * 4);
        }
        Read((uint64_t)physical * blockSize, data, blockSize);
        for (uint32_t at = 0; at + 8 <= blockSize;) {
            uint32_t entryInode = Le32(data + at), recLen = Le16(data + at + 4), nameLen = Le16(data + at + 6);
            if (recLen < 8 + nameLen || at + recLen > blockSize) Die("bad entry");
            if (entryInode) AddEntry(entryInode, data + at + 8, nameLen);
            at += recLen;
        }
    }
    free(data), free(single), free(dbl), free(inner);
}

static void Emit(const char *bytes, size_t count) {
    if (outUsed + count > kOut) {
        if (write(STDOUT_FILENO, out, outUsed) < 0) Die("write");
        outUsed = 0;
    }
    memcpy(out + outUsed, bytes, count);
    outUsed += count;
}

/* The sector-read floor's line: ardentine's columns, through stdio. */
static void PrintLine(const uint8_t inode[128], const uint8_t *name) {
    static const char kDays[] = "SunMinTueWedThuFriSat", kMonths[] = "JanFebMarAprMayJunJulAugSepOctNovDec";
    uint32_t mode = Le16(inode);
    char modeText[11] = "?rwxrwxrwx";
    switch (mode >> 12) {
        case 4: modeText[0] = 'd'; break;
        case 8: modeText[0] = '-'; break;
        case 10: modeText[0] = 'l'; break;
    }
    for (int i = 0; i < 9; i++)
        if (!(mode & (0x100 >> i))) modeText[1 + i] = '-';
    time_t t = (time_t)(int32_t)Le32(inode + 12) + 7200;
    struct tm tm;
    gmtime_r(&t, &tm);
    printf("%s%5u%5u%10d %.3s %.3s %02d %02d:%02d:%02d %d %.*s\r\n", modeText, Le16(inode + 2), Le16(inode + 24),
           (int32_t)Le32(inode + 4), kDays + 3 * tm.tm_wday, kMonths + 3 * tm.tm_mon, tm.tm_mday, tm.tm_hour,
           tm.tm_min, tm.tm_sec, tm.tm_year + 1900, name[0], (const char *)name + 1);
}

/* The mapped floor's line: as many bytes, nothing formatted. */
static void CopyLine(const uint8_t *name) {
    static const char kTemplate[] = "-rw-r--r--    0    0         0 Sun Sep 09 03:54:41 2001 ";
    char line[sizeof kTemplate - 1 + 255 + 2];
    memcpy(line, kTemplate, sizeof kTemplate - 1);
    memcpy(line + sizeof kTemplate - 1, name + 1, name[0]);
    memcpy(line + sizeof kTemplate - 1 + name[0], "\r\n", 2);
    Emit(line, sizeof kTemplate - 1 + name[0] + 2);
}

static uint32_t current = 2;
static int loaded;

static void List(void) {
    if (!loaded) LoadDirectory(current), loaded = 1;
    for (size_t i = 0; i < entryCount; i++) {
        uint8_t inode[128];
        ReadInode(entryInodes[i], inode);
        if (mapped) CopyLine(names + entryNames[i]);
        else PrintLine(inode, names + entryNames[i]);
    }
}

static void ChangeDirectory(char *path) {
    for (char *name = strtok(path, "/"); name; name = strtok(NULL, "/")) {
        if (!loaded) LoadDirectory(current), loaded = 1;
        size_t length = strlen(name);
        int entered = 0;
        for (size_t i = 0; i < entryCount && !entered; i++) {
            const uint8_t *entry = names + entryNames[i];
            if (entry[0] != length || memcmp(entry + 1, name, length) != 0) continue;
            uint8_t inode[128];
            ReadInode(entryInodes[i], inode);
            if (Le16(inode) >> 12 == 4) current = entryInodes[i], entered = 1;
        }
        if (!entered) Die("path not found");
        loaded = 0;
    }
}

int main(int argc, char **argv) {
    if (argc != 3 || (strcmp(argv[1], "pread") != 0 && strcmp(argv[1], "mapped") != 0))
        Die("usage: floor pread|mapped DISK < commands");
    mapped = strcmp(argv[1], "mapped") == 0;
    fd = open(argv[2], O_RDONLY);
    struct stat info;
    if (fd < 0 || fstat(fd, &info) != 0) Die("cannot open the disk");
    if (mapped) {
        map = mmap(NULL, (size_t)info.st_size, PROT_READ, MAP_SHARED, fd, 0);
        if (map == MAP_FAILED) Die("cannot map the disk");
    }

    uint8_t sector[kSector];
    Request(0, sector, 1);
    const uint8_t *entry = sector + 446;
    while (entry[4] != 0x83) entry += 16;
    partitionStart = (uint64_t)Le32(entry + 8) * kSector;

    uint8_t superblock[319];
    Read(1024, superblock, sizeof superblock);
    uint32_t blocks = Le32(superblock + 4), firstData = Le32(superblock + 20);
    blockSize = 1024u << Le32(superblock + 24);
    inodesPerGroup = Le32(superblock + 40);
    uint32_t blocksPerGroup = Le32(superblock + 32);
    groupCount = (blocks - firstData - 1) / blocksPerGroup + 1;
    groupTable = malloc(groupCount * 32);
    if (!groupTable) Die("out of memory");
    Read((uint64_t)(firstData + 1) * blockSize, groupTable, groupCount * 32);

    char line[512];
    while (fgets(line, sizeof line, stdin)) {
        line[strcspn(line, "\r\n")] = 0;
        if (strncmp(line, "cd ", 3) == 0) ChangeDirectory(line + 3);
        else if (strcmp(line, "ls") == 0) List();
        else if (strcmp(line, "exit") == 0) break;
    }
    if (outUsed && write(STDOUT_FILENO, out, outUsed) < 0) Die("write");
    fflush(stdout);
    if (getenv("ARDENTINE_COUNT_READS")) fprintf(stderr, "BIOS reads: %lu\n", requests);
    return 0;
}
