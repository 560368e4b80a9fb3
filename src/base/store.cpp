// SPDX-License-Identifier: MIT
#include "base/store.h"

// Spreads a growing byte array over numbered store chunks, with 0 meaning no chunk. Reserve must
// make room first, since Read and Write don't check their range against Capacity. They cut it at
// chunk borders and find each piece's chunk through Chunk, from the object itself or, past four
// chunks, from the index chunk.
bool StoreBytes::Reserve(uint64_t bytes) {
    if (bytes > kMostBytes) return false;
    while (Capacity() < bytes) {
        if (chunkCount == kInlineSlots && index == 0) {
            index = StoreTake();
            if (index == 0) return false;
            // Chunk looks only in the index once it is nonzero, so the four inline numbers move
            // there at once; slots 0 to 3 still resolve if the next StoreTake fails.
            StoreWrite(index, 0, inlineChunks, sizeof inlineChunks);
        }
        uint32_t chunk = StoreTake();
        if (chunk == 0) return false;
        if (index) StoreWrite(index, chunkCount * 4, &chunk, 4);
        else inlineChunks[chunkCount] = chunk;
        chunkCount++;
    }
    return true;
}

uint32_t StoreBytes::Chunk(uint32_t slot) const {
    if (!index) return inlineChunks[slot];
    uint32_t chunk;
    StoreRead(index, slot * 4, &chunk, 4);
    return chunk;
}

namespace {

// Calls `move(slot, within, done, take)` for each piece of the `count`
// bytes from `offset` that lies in one chunk; `done` bytes came before it.
template <typename Move>
void EachPiece(uint32_t offset, uint32_t count, Move move) {
    for (uint32_t done = 0; done < count;) {
        uint32_t within = (offset + done) % kStoreChunkBytes;
        // Ten bytes starting 4 before a chunk's end go as 4, then 6 from the start of the next
        // slot.
        uint32_t take = kStoreChunkBytes - within < count - done ? kStoreChunkBytes - within : count - done;
        move((offset + done) / kStoreChunkBytes, within, done, take);
        done += take;
    }
}

}  // namespace

void StoreBytes::Read(uint32_t offset, void* to, uint32_t count) const {
    auto* out = static_cast<uint8_t*>(to);
    EachPiece(offset, count, [this, out](uint32_t slot, uint32_t within, uint32_t done, uint32_t take) {
        StoreRead(Chunk(slot), within, out + done, take);
    });
}

void StoreBytes::Write(uint32_t offset, const void* from, uint32_t count) {
    auto* in = static_cast<const uint8_t*>(from);
    EachPiece(offset, count, [this, in](uint32_t slot, uint32_t within, uint32_t done, uint32_t take) {
        StoreWrite(Chunk(slot), within, in + done, take);
    });
}

void StoreBytes::Free() {
    for (uint32_t i = 0; i < chunkCount; i++) StoreGiveBack(Chunk(i));
    // Last, because Chunk reads the other numbers out of the index.
    if (index) StoreGiveBack(index);
    index = 0;
    chunkCount = 0;
}
