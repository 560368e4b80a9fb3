// SPDX-License-Identifier: MIT
// A machine for unit tests: a disk in memory behind a BIOS that records
// every request, a console captured as a string, and an exit that returns
// to the test.
#pragma once

#include <csetjmp>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "pc/chunk_table.h"
#include "pc/line_input.h"

struct BiosRequest {
    uint8_t function;
    uint32_t cylinder, head, sector, count;
    uint64_t lba;  // where the request landed
};

struct FakeMachine {
    std::vector<uint8_t> disk;  // the first bytes; a pattern after them
    uint64_t diskBytes = 0;     // how big the disk is
    // The geometry 02h reads by; 08h reports one cylinder fewer, as a real
    // BIOS does, and sectors as their low 6 bits (64 shows as 0).
    uint32_t heads = 255, sectors = 63, cylinders = 1024;
    bool extensions = true;
    bool geometryFails = false;
    std::vector<BiosRequest> requests;
    std::string output;
    std::string problems;  // the lines beside the output (stderr), each with LF
    std::string input;  // what stdin holds
    size_t inputAt = 0;
    LineInput lines;  // each machine's own: a new one may sit where an old one was
    int exitStatus = -1;
    std::set<void*> liveBlocks;  // reclaimed when the program ends, as DOS would
    ChunkTable chunks;           // the same
    // At each line the prompt reads: the blocks live besides the descriptor
    // table and the DirList, the DirList's length, the Ctrl-C polls so far.
    struct AtPrompt {
        size_t stray;
        uint32_t dirCount;
        long polls;
    };
    std::vector<AtPrompt> prompts;
    size_t strayAtExit = 0;  // the same count when the program ended
    std::jmp_buf exitJump;
};

extern FakeMachine* machine;

// The byte at `offset` of the fake disk, and what it is past `disk`.
uint8_t FakeByte(uint64_t offset);
uint8_t PatternByte(uint64_t offset);

// Runs `body` until it returns or the system ends; the exit status then
// sits in machine->exitStatus.
template <typename Body>
void RunUntilExit(Body body) {
    if (setjmp(machine->exitJump) == 0) body();
}
