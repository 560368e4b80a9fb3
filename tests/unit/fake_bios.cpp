// SPDX-License-Identifier: MIT
#include "fake_bios.h"

#include <cstdlib>
#include <cstring>

#include "disk/volume.h"
#include "ext2/ext2.h"
#include "memory_local.h"
#include "pc/machine.h"
#include "shell/navigation.h"

// Plays the PC for unit tests: disk reads, console, memory blocks and store chunks are served from
// the one FakeMachine that `machine` points to. Int13 logs each read request, then copies sectors
// from a disk held partly as bytes, partly as a pattern. ConsoleReadLine notes what is still
// allocated at each prompt, and ExitProgram takes a last count, reclaims the rest and jumps back
// into RunUntilExit. A test sets `machine` first; only AllocateBlock and ReleaseBlock check for
// null.
FakeMachine* machine = nullptr;

// A sector advances the first term by 512 * 7 = 3584, which is 0 modulo 256, so alone it would
// make all sectors equal. The sector number tells neighbours apart: byte 0 is 0 in sector 0 and 1
// in sector 1.
uint8_t PatternByte(uint64_t offset) {
    return uint8_t(offset * 7 + offset / 512);
}

uint8_t FakeByte(uint64_t offset) {
    if (offset < machine->disk.size()) return machine->disk[offset];
    return PatternByte(offset);
}

namespace {

bool CopyOut(void* buffer, uint64_t lba, uint32_t count) {
    if ((lba + count) * 512 > machine->diskBytes) return false;
    OutsideOpen open;  // the BIOS reaches the machine's buffer
    auto* out = static_cast<uint8_t*>(buffer);
    for (uint64_t i = 0; i < uint64_t(count) * 512; i++) out[i] = FakeByte(lba * 512 + i);
    return true;
}

}  // namespace

void Int13(Int13Registers& r) {
    FakeMachine& m = *machine;
    auto fail = [&] { r.ah = 0x04; r.carry = true; };
    if (r.dl != 0x80) return fail();
    switch (r.ah) {
        case 0x08: {
            if (m.geometryFails) return fail();
            // With 1024 cylinders this is 1022 (0x3FE): CH takes 0xFE, and bits 8 and 9 go to the
            // top of CL, which with 63 sectors becomes 0xFF.
            uint32_t maxCylinder = m.cylinders - 2;
            r.dh = uint8_t(m.heads - 1);
            r.ch = uint8_t(maxCylinder);
            r.cl = uint8_t((m.sectors & 0x3F) | (maxCylinder >> 2 & 0xC0));
            r.carry = false;
            return;
        }
        case 0x41:
            if (!m.extensions) return fail();
            r.bx = 0xAA55;
            r.carry = false;
            return;
        case 0x02: {
            uint32_t sector = r.cl & 0x3F, cylinder = r.ch | (uint32_t(r.cl & 0xC0) << 2);
            // Sectors count from 1: cylinder 1, head 2, sector 3 on the default geometry is (1 *
            // 255 + 2) * 63 + 3 - 1 = 16193.
            uint64_t lba = (uint64_t(cylinder) * m.heads + r.dh) * m.sectors + sector - 1;
            // Logged before the checks, so a test sees refused requests too.
            m.requests.push_back({0x02, cylinder, r.dh, sector, r.al, lba});
            // What a real BIOS refuses before it reads.
            if (r.al == 0 || r.al > 128 || sector == 0 || sector > m.sectors || r.dh >= m.heads ||
                cylinder >= m.cylinders || !CopyOut(r.buffer, lba, r.al))
                return fail();
            r.ah = 0;
            r.carry = false;
            return;
        }
        case 0x42: {
            if (!m.extensions) return fail();
            uint64_t lba = 0;
            // The packet holds the LBA little-endian in bytes 8 to 15, so the loop starts at the
            // highest byte.
            for (int i = 7; i >= 0; i--) lba = lba << 8 | r.packet[8 + i];
            uint32_t count = r.packet[2];
            m.requests.push_back({0x42, 0, 0, 0, count, lba});
            if (!CopyOut(r.buffer, lba, count)) return fail();
            r.ah = 0;
            r.carry = false;
            return;
        }
        default:
            return fail();
    }
}

void ConsoleWrite(const char* bytes, size_t count) {
    machine->output.append(bytes, count);
}

void ConsoleFlush() {}

namespace {

size_t StrayBlocks() {
    // The descriptor table and the DirList hold store chunks only.
    size_t chunks = TheVolume.GroupTable.ChunksHeld() + CurrentList.Chunks();
    return machine->liveBlocks.size() + (machine->chunks.Held() - chunks);
}

}  // namespace

// A line that is the one byte 03h plays Ctrl-C typed at a screen: the
// line is cancelled, and "^C" shown as a machine shows it.
LineRead ConsoleReadLine(char* line, size_t capacity, size_t& length, LineUse) {
    machine->prompts.push_back({StrayBlocks(), CurrentList.Count(), local->polls});
    auto read = [](uint8_t* buffer, size_t size) -> long {
        size_t n = std::min(size, machine->input.size() - machine->inputAt);
        memcpy(buffer, machine->input.data() + machine->inputAt, n);
        machine->inputAt += n;
        return long(n);
    };
    if (!machine->lines.ReadLine(read, line, capacity, length)) return LineRead::End;
    if (length == 1 && line[0] == '\x03') {
        machine->output += "^C\r\n";
        return LineRead::Cancelled;
    }
    return LineRead::Line;
}

void ReportProblem(const char* text, size_t count) {
    machine->problems.append(text, count).append("\n");
}

void ExitProgram(int status) {
    // Counted before anything is freed, or the leftovers would no longer show.
    machine->strayAtExit = StrayBlocks();
    for (void* block : machine->liveBlocks) free(block);
    machine->liveBlocks.clear();
    machine->chunks.Reclaim();
    machine->exitStatus = status;
    // The setjmp in RunUntilExit returns 1 this time, so the body is not run again. That call must
    // still be active.
    std::longjmp(machine->exitJump, 1);
}

void* AllocateBlock(size_t bytes) {
    void* block = malloc(bytes);
    if (machine && block) machine->liveBlocks.insert(block);
    return block;
}

void ReleaseBlock(void* block) {
    // Forgotten before it is freed, or ExitProgram would free it again. A block taken while no
    // machine was set is not in the set, and erasing it does nothing.
    if (machine) machine->liveBlocks.erase(block);
    free(block);
}

uint32_t StoreTake() {
    return machine->chunks.Take();
}

void StoreGiveBack(uint32_t chunk) {
    machine->chunks.GiveBack(chunk);
}

void StoreRead(uint32_t chunk, uint32_t offset, void* to, uint32_t count) {
    machine->chunks.Read(chunk, offset, to, count);
}

void StoreWrite(uint32_t chunk, uint32_t offset, const void* from, uint32_t count) {
    machine->chunks.Write(chunk, offset, from, count);
}
