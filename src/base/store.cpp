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

void StoreBytes::Read(uint32_t offset, void* to, uint32_t count) const {
    auto* out = static_cast<uint8_t*>(to);
    while (count > 0) {
        uint32_t index = offset / kStoreChunkBytes;
        uint32_t within = offset % kStoreChunkBytes;
        uint32_t take = kStoreChunkBytes - within < count ? kStoreChunkBytes - within : count;
        StoreRead(chunks[index], within, out, take);
        out += take;
        offset += take;
        count -= take;
    }
}

void StoreBytes::Write(uint32_t offset, const void* from, uint32_t count) {
    auto* in = static_cast<const uint8_t*>(from);
    while (count > 0) {
        uint32_t index = offset / kStoreChunkBytes;
        uint32_t within = offset % kStoreChunkBytes;
        uint32_t take = kStoreChunkBytes - within < count ? kStoreChunkBytes - within : count;
        StoreWrite(chunks[index], within, in, take);
        in += take;
        offset += take;
        count -= take;
    }
}

void StoreBytes::Free() {
    for (uint32_t i = 0; i < chunkCount; i++) StoreGiveBack(chunks[i]);
    if (chunks) ReleaseBlock(chunks);
    chunks = nullptr;
    chunkCount = tableSlots = 0;
}
