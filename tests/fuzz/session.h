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
    // What this machine can allocate: a PC whose XMS driver lends the
    // program a few MiB (about 15,000 DirNodes). Past it AllocateBlock
    // fails, and a run stays short however many entries a disk claims.
    size_t memoryLimit = 4u << 20;
};

// Runs RunArdentine once on `disk` and checks what it leaves behind:
// after a normal end only the descriptor table, after a fatal end nothing
// but the descriptor table, the DirList and the blocks one read in flight
// can hold. A failed check aborts, which the fuzzer reports. The harness
// then reclaims whatever is left, as the end of a DOS program does.
SessionResult RunSession(const uint8_t* disk, size_t size, const LineSource& lines,
                         const SessionOptions& options);
