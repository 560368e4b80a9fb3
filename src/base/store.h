// SPDX-License-Identifier: MIT
// StoreBytes: a byte array in the machine's store chunks, grown at its
// end. What grows with the disk lives here, reached by copying in and out,
// so the machine may keep it where no pointer of the system reaches.
#pragma once

#include <cstdint>

#include "pc/machine.h"

class StoreBytes {
  public:
    StoreBytes() = default;
    StoreBytes(const StoreBytes&) = delete;
    StoreBytes& operator=(const StoreBytes&) = delete;
    StoreBytes(StoreBytes&& other) { *this = static_cast<StoreBytes&&>(other); }
    // Taken over whole, what this one held forgotten: only a fresh start
    // assigns, once the machine has reclaimed the last run's memory.
    StoreBytes& operator=(StoreBytes&& other) {
        chunks = other.chunks;
        chunkCount = other.chunkCount;
        tableSlots = other.tableSlots;
        other.chunks = nullptr;
        other.chunkCount = other.tableSlots = 0;
        return *this;
    }

    // Room for `bytes` in all; false, with the room as it was, when the
    // machine has no more.
    bool Reserve(uint64_t bytes);
    uint64_t Capacity() const { return uint64_t(chunkCount) * kStoreChunkBytes; }

    // Within Capacity(); may cross chunks.
    void Read(uint32_t offset, void* to, uint32_t count) const;
    void Write(uint32_t offset, const void* from, uint32_t count);

    // Gives every chunk back.
    void Free();

    // Whether a block of the system's own (the chunks' numbers) is held.
    bool HoldsTable() const { return chunks != nullptr; }

  private:
    uint32_t* chunks = nullptr;  // their numbers, a block of tableSlots
    uint32_t chunkCount = 0;
    uint32_t tableSlots = 0;
};
