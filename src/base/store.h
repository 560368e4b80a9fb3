// SPDX-License-Identifier: MIT
// StoreBytes: a byte array in the machine's store chunks, grown at its
// end. What grows with the disk lives here, reached by copying in and out,
// so the machine may keep it where no pointer of the system reaches.
#pragma once

#include <cstdint>

#include "base/bytes.h"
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
        for (uint32_t i = 0; i < kInlineSlots; i++) inlineChunks[i] = other.inlineChunks[i];
        index = other.index;
        chunkCount = other.chunkCount;
        other.index = 0;
        other.chunkCount = 0;
        return *this;
    }

    // Room for `bytes` in all; false, with the room as it was, when the
    // machine has no more (or past kMostBytes).
    bool Reserve(uint64_t bytes);
    uint64_t Capacity() const { return uint64_t(chunkCount) * kStoreChunkBytes; }
    // The chunks it holds, the index among them.
    uint32_t ChunksHeld() const { return chunkCount + (index ? 1 : 0); }

    // Within Capacity(); may cross chunks.
    void Read(uint32_t offset, void* to, uint32_t count) const;
    void Write(uint32_t offset, const void* from, uint32_t count);
    // The little-endian field of 4 bytes at `offset`.
    uint32_t Le32At(uint32_t offset) const {
        uint8_t field[4];
        Read(offset, field, 4);
        return Le32(Bytes(field), 0);
    }

    // Gives every chunk back.
    void Free();

    // The most one array holds: the numbers one index chunk keeps.
    static constexpr uint64_t kMostBytes = uint64_t(kStoreChunkBytes / 4) * kStoreChunkBytes;
    static_assert(kMostBytes <= 0xFFFFFFFFu, "offsets into an array are 32-bit");

  private:
    // Up to this many chunks (a block of 64 KiB and less) keep their
    // numbers here; past them, all are in the index chunk.
    static constexpr uint32_t kInlineSlots = 4;

    uint32_t Chunk(uint32_t slot) const;

    uint32_t inlineChunks[kInlineSlots] = {};
    uint32_t index = 0;  // the chunk of numbers, once there are more
    uint32_t chunkCount = 0;
};
