// SPDX-License-Identifier: MIT
#include "base/store.h"

bool StoreBytes::Reserve(uint64_t bytes) {
    while (Capacity() < bytes) {
        if (chunkCount == tableSlots) {
            // The numbers' table doubles, so a DirList of n entries copies
            // it some log n times.
            uint32_t slots = tableSlots ? tableSlots * 2 : 8;
            auto* table = static_cast<uint32_t*>(AllocateBlock(slots * sizeof(uint32_t)));
            if (!table) return false;
            for (uint32_t i = 0; i < chunkCount; i++) table[i] = chunks[i];
            if (chunks) ReleaseBlock(chunks);
            chunks = table;
            tableSlots = slots;
        }
        uint32_t chunk = StoreTake();
        if (chunk == 0) return false;
        chunks[chunkCount++] = chunk;
    }
    return true;
}

namespace {

// Calls `move(chunk, within, done, take)` for each piece of the `count`
// bytes from `offset` that lies in one chunk; `done` bytes came before it.
template <typename Move>
void EachPiece(const uint32_t* chunks, uint32_t offset, uint32_t count, Move move) {
    for (uint32_t done = 0; done < count;) {
        uint32_t within = (offset + done) % kStoreChunkBytes;
        uint32_t take = kStoreChunkBytes - within < count - done ? kStoreChunkBytes - within : count - done;
        move(chunks[(offset + done) / kStoreChunkBytes], within, done, take);
        done += take;
    }
}

}  // namespace

void StoreBytes::Read(uint32_t offset, void* to, uint32_t count) const {
    auto* out = static_cast<uint8_t*>(to);
    EachPiece(chunks, offset, count, [out](uint32_t chunk, uint32_t within, uint32_t done, uint32_t take) {
        StoreRead(chunk, within, out + done, take);
    });
}

void StoreBytes::Write(uint32_t offset, const void* from, uint32_t count) {
    auto* in = static_cast<const uint8_t*>(from);
    EachPiece(chunks, offset, count, [in](uint32_t chunk, uint32_t within, uint32_t done, uint32_t take) {
        StoreWrite(chunk, within, in + done, take);
    });
}

void StoreBytes::Free() {
    for (uint32_t i = 0; i < chunkCount; i++) StoreGiveBack(chunks[i]);
    if (chunks) ReleaseBlock(chunks);
    chunks = nullptr;
    chunkCount = tableSlots = 0;
}
