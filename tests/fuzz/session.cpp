// SPDX-License-Identifier: MIT
#include "session.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <unordered_map>
#include <unordered_set>

#include "ext2/ext2.h"
#include "memory_local.h"
#include "pc/chunk_table.h"
#include "pc/machine.h"
#include "shell/navigation.h"

namespace {

// A directory scan holds its data buffer and one buffer per level of its
// block map (five for the deepest extent tree), and the read under it one
// scratch buffer: what a fatal line may strand. A file's reader holds as
// many: type's or copy's buffer, its map's levels, a read's scratch.
constexpr size_t kMaxBlocksInFlight = 1 + 5 + 1;

struct Machine {
    const LineSource* lines = nullptr;
    const SessionOptions* options = nullptr;
    SessionResult* result = nullptr;
    std::jmp_buf exitJump;
    std::unordered_map<void*, size_t> blocks;  // live, with their sizes
    size_t liveBytes = 0;
    ChunkTable chunks;      // the store, apart from the blocks
    MemoryLocal localSide;  // a fresh local side for every session
    uint64_t outputBytes = 0;
} machine;

[[noreturn]] void Fail(const char* what, size_t count) {
    fprintf(stderr, "session check failed: %s (%zu)\n", what, count);
    abort();
}

void ReclaimAll() {
    for (auto& [block, bytes] : machine.blocks) free(block);
    machine.blocks.clear();
    machine.liveBytes = 0;
    machine.chunks.Reclaim();
}

void CheckWhatIsLeft(int status) {
    if (status == 0) {
        if (!machine.localSide.temporaries.empty()) Fail("temporary file left", machine.localSide.temporaries.size());
        if (!machine.localSide.open.empty()) Fail("local file left open", machine.localSide.open.size());
        // exit and end of input release the DirList on the way out.
        if (CurrentList.Count() != 0 || CurrentList.Chunks() != 0) Fail("DirList kept after a normal end", CurrentList.Count());
        if (!machine.blocks.empty()) Fail("block leaked after a normal end", machine.blocks.size());
        if (machine.chunks.Held() != TheVolume.GroupTable.ChunksHeld())
            Fail("store chunk leaked after a normal end", machine.chunks.Held());
        return;
    }
    if (machine.blocks.size() > kMaxBlocksInFlight) Fail("blocks leaked before a fatal end", machine.blocks.size());
}

}  // namespace

SessionResult RunSession(const uint8_t* disk, size_t size, const LineSource& lines,
                         const SessionOptions& options) {
    SessionResult result;
    machine.lines = &lines;
    machine.options = &options;
    machine.result = &result;
    machine.localSide = MemoryLocal{};
    machine.outputBytes = 0;
    machine.localSide.room = options.localRoom;
    machine.chunks.most = options.memoryLimit / kStoreChunkBytes;
    machine.localSide.bufferBytes = options.fileBufferBytes;
    machine.localSide.outsideBytes = options.outsideBytes;
    machine.localSide.patience = options.patience;
    if (options.dosLocal) {
        machine.localSide.shortNames = true;
        machine.localSide.keepsLinks = false;
        machine.localSide.keepsHoles = false;
    }
    machine.localSide.directories.insert("TMP");
    local = &machine.localSide;
    UseMemoryDisk(disk, size, options.geometry);
    if (setjmp(machine.exitJump) == 0) RunArdentine({false, nullptr});
    CheckWhatIsLeft(result.status);
    ReclaimAll();
    machine.result = nullptr;
    return result;
}

void ConsoleWrite(const char* bytes, size_t count) {
    machine.outputBytes += count;
    if (machine.outputBytes > machine.options->outputBudget) machine.localSide.holdingCtrlC = true;
    std::string& output = machine.result->output;
    if (machine.options->keepOutput && output.size() < machine.options->outputLimit) output.append(bytes, count);
}

void ConsoleFlush() {}

LineRead ConsoleReadLine(char* line, size_t capacity, size_t& length, LineUse use) {
    // Between commands nothing is held but the descriptor table and the
    // DirList, whatever the last command was and however it ended.
    if (!machine.blocks.empty()) Fail("blocks live at the prompt", machine.blocks.size());
    // A tree copy's question comes while its walk keeps its levels in the
    // store: the store is checked at the prompt.
    size_t chunks = TheVolume.GroupTable.ChunksHeld() + CurrentList.Chunks();
    if (use == LineUse::Command && machine.chunks.Held() != chunks)
        Fail("store chunks live at the prompt besides the DirList's", machine.chunks.Held());
    MemoryLocal& side = machine.localSide;
    // A question's answer may be read while the copy's file waits for it.
    if (use == LineUse::Command && !side.temporaries.empty())
        Fail("temporary file left at the prompt", side.temporaries.size());
    if (use == LineUse::Command && !side.open.empty()) Fail("local file open at the prompt", side.open.size());
    if (machine.result->prompts++ == 0 && machine.options->stopAfterPolls >= 0) side.stopAfterPolls = machine.options->stopAfterPolls;
    side.commandPolls = 0;
    return (*machine.lines)(line, capacity, length) ? LineRead::Line : LineRead::End;
}

void ReportProblem(const char*, size_t) {}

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

uint32_t StoreTake() {
    return machine.chunks.Take();
}

void StoreGiveBack(uint32_t chunk) {
    machine.chunks.GiveBack(chunk);
}

void StoreRead(uint32_t chunk, uint32_t offset, void* to, uint32_t count) {
    machine.chunks.Read(chunk, offset, to, count);
}

void StoreWrite(uint32_t chunk, uint32_t offset, const void* from, uint32_t count) {
    machine.chunks.Write(chunk, offset, from, count);
}
