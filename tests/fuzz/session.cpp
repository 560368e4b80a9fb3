// SPDX-License-Identifier: MIT
#include "session.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <unordered_map>
#include <unordered_set>

#include "ext2/ext2.h"
#include "memory_local.h"
#include "pc/machine.h"
#include "shell/navigation.h"

namespace {

// A directory scan holds its data buffer and one buffer per level of its
// block map (five for the deepest extent tree), and the read under it one
// scratch buffer: what a fatal line may strand.
constexpr size_t kMaxBlocksInFlight = 1 + 5 + 1;

struct Machine {
    const LineSource* lines = nullptr;
    const SessionOptions* options = nullptr;
    SessionResult* result = nullptr;
    std::jmp_buf exitJump;
    std::unordered_map<void*, size_t> blocks;  // live, with their sizes
    size_t liveBytes = 0;
    MemoryLocal localSide;  // a fresh local side for every session
} machine;

[[noreturn]] void Fail(const char* what, size_t count) {
    fprintf(stderr, "session check failed: %s (%zu)\n", what, count);
    abort();
}

void ReclaimAll() {
    for (auto& [block, bytes] : machine.blocks) free(block);
    machine.blocks.clear();
    machine.liveBytes = 0;
}

void CheckWhatIsLeft(int status) {
    std::unordered_set<void*> expected;
    if (TheVolume.GroupTable) expected.insert(TheVolume.GroupTable);
    if (status == 0) {
        // exit and end of input release the DirList on the way out.
        if (DirCount != 0) Fail("DirList kept after a normal end", DirCount);
        for (auto& [block, bytes] : machine.blocks)
            if (!expected.count(block)) Fail("block leaked after a normal end", bytes);
        return;
    }
    DirNode* node = DirHead;
    for (uint32_t i = 0; i < DirCount; i++, node = node->Next) expected.insert(node);
    size_t stranded = 0;
    for (auto& [block, bytes] : machine.blocks)
        if (!expected.count(block)) stranded++;
    if (stranded > kMaxBlocksInFlight) Fail("blocks leaked before a fatal end", stranded);
}

}  // namespace

SessionResult RunSession(const uint8_t* disk, size_t size, const LineSource& lines,
                         const SessionOptions& options) {
    SessionResult result;
    machine.lines = &lines;
    machine.options = &options;
    machine.result = &result;
    machine.localSide = MemoryLocal{};
    local = &machine.localSide;
    UseMemoryDisk(disk, size, options.geometry);
    if (setjmp(machine.exitJump) == 0) RunArdentine();
    CheckWhatIsLeft(result.status);
    ReclaimAll();
    machine.result = nullptr;
    return result;
}

void ConsoleWrite(const char* bytes, size_t count) {
    if (machine.options->keepOutput) machine.result->output.append(bytes, count);
}

void ConsoleFlush() {}

bool ConsoleReadLine(char* line, size_t capacity, size_t& length) {
    machine.result->prompts++;
    return (*machine.lines)(line, capacity, length);
}

void ExitProgram(int status) {
    machine.result->status = status;
    std::longjmp(machine.exitJump, 1);
}

void* AllocateBlock(size_t bytes) {
    if (bytes > machine.options->memoryLimit - machine.liveBytes) return nullptr;
    void* block = malloc(bytes);
    if (!block) return nullptr;
    machine.blocks.emplace(block, bytes);
    machine.liveBytes += bytes;
    SessionResult& r = *machine.result;
    if (machine.blocks.size() > r.peakBlocks) r.peakBlocks = machine.blocks.size();
    if (machine.liveBytes > r.peakBytes) r.peakBytes = machine.liveBytes;
    return block;
}

void ReleaseBlock(void* block) {
    auto found = machine.blocks.find(block);
    if (found == machine.blocks.end()) Fail("release of a block not allocated", 0);
    machine.liveBytes -= found->second;
    machine.blocks.erase(found);
    free(block);
}
