// SPDX-License-Identifier: MIT
// A machine for running the whole system many times in one process: the
// disk is served from memory by the host BIOS layer, the console reads
// lines from a source the caller supplies, ExitProgram returns here, and
// every block is tracked so that each run can be checked for leaks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "pc/host/host_disk.h"

// Hands the prompt its next line; false means end of input.
using LineSource = std::function<bool(char* line, size_t capacity, size_t& length)>;

struct SessionResult {
    int status = -1;        // 0: exit or end of input; 1: a fatal line
    size_t peakBlocks = 0;  // most blocks live at once
    size_t peakBytes = 0;
    size_t prompts = 0;     // lines asked for
    std::string output;     // what the console showed, when kept
};

struct SessionOptions {
    HostDiskConfig geometry;
    bool keepOutput = false;
    // What this machine can allocate, in blocks and again in store chunks:
    // a PC whose XMS driver lends the program a few MiB. Past it
    // AllocateBlock and StoreTake fail, and a run stays short however many
    // entries a disk claims.
    size_t memoryLimit = 4u << 20;
    // One Ctrl-C after this many polls from the first prompt on; -1: none.
    long stopAfterPolls = -1;
    // The local side: what its disk takes over the whole session (a copy
    // past it ends with "Disk full"), and the bytes type and copy read at
    // a time.
    uint64_t localRoom = 256 * 1024;
    size_t fileBufferBytes = 16 * 1024;
    // The machine's buffer outside the system's memory, for copy (0: none).
    uint32_t outsideBytes = 0;
    // A local side as DOS's: 8.3 names made, no links, no holes.
    bool dosLocal = false;
    // Ctrl-C once a command has been polled this often: a command with
    // nothing else to bound it (type of a sparse file of 2^44 bytes) ends.
    long patience = 1L << 16;
    // Past this much console output in one session, Ctrl-C is held down:
    // a volume of many huge sparse files cannot make a run take minutes.
    uint64_t outputBudget = 32u << 20;
    size_t outputLimit = 4u << 20;  // the most output kept
};

// Runs RunArdentine once on `disk` and checks what it leaves behind: at
// every prompt (after a stopped command too) only the descriptor table
// and the DirList are live and no local file is open or temporary; after
// a normal end only the descriptor table, after a fatal end nothing but
// the descriptor table, the DirList and the blocks one read in flight can
// hold. A failed check aborts, which the fuzzer reports. The harness then
// reclaims whatever is left, as the end of a DOS program does.
SessionResult RunSession(const uint8_t* disk, size_t size, const LineSource& lines,
                         const SessionOptions& options);
