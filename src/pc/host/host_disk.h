// SPDX-License-Identifier: MIT
// The PC's hard disks and their BIOS, played over disk images or block
// devices opened read-only: the first opened is drive 80h, the next 81h.
#pragma once

#include <cstdint>

struct HostDiskConfig {
    // What int 13h function 08h reports; its cylinders follow from the
    // disk's size. 0 sectors: a BIOS with 64 sectors per track, which 08h's
    // 6-bit field shows as 0.
    uint32_t heads = 255;
    uint32_t sectorsPerTrack = 63;
    bool chsOnly = false;  // an old BIOS (and DOSBox): no int 13h extensions
    // The file is a bare file system: the disk is a boot record with one
    // Linux entry at sector 2048, then the file.
    bool partitionImage = false;
};

// Opens `path` read-only as the next drive (at most 8); false with errno
// set when it cannot.
bool OpenHostDisk(const char* path, const HostDiskConfig& config);

// True when the opened disk `index` (0 for 80h) has no boot record
// signature but holds an ext2 superblock where a bare file system has it.
bool HostDiskLooksBare(uint32_t index);

// Serves one disk from memory instead, the only drive (the fuzzer's disks).
void UseMemoryDisk(const uint8_t* bytes, uint64_t size, const HostDiskConfig& config);

// BIOS read requests served so far (functions 02h and 42h), all drives.
uint32_t HostDiskReadRequests();
