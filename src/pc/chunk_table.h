// SPDX-License-Identifier: MIT
// Store chunks from the C library, numbered by their place in a table: on
// a 64-bit machine a pointer does not fit a chunk's number. For the
// machines where every byte is within reach (the host, and the test
// machines); each keeps its own table, apart from its blocks.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "pc/machine.h"

class ChunkTable {
  public:
    ChunkTable() = default;
    ChunkTable(const ChunkTable&) = delete;
    ChunkTable& operator=(const ChunkTable&) = delete;
    ChunkTable& operator=(ChunkTable&& other) {
        Reclaim();
        slots_.swap(other.slots_);
        free_.swap(other.free_);
        most = other.most;
        return *this;
    }
    ~ChunkTable() { Reclaim(); }

    uint32_t Take() {
        if (Held() >= most) return 0;
        void* block = malloc(kStoreChunkBytes);
        if (!block) return 0;
        if (free_.empty()) {
            slots_.push_back(block);
            return uint32_t(slots_.size());
        }
        uint32_t chunk = free_.back();
        free_.pop_back();
        slots_[chunk - 1] = block;
        return chunk;
    }

    void GiveBack(uint32_t chunk) {
        free(&At(chunk, 0, 0));
        slots_[chunk - 1] = nullptr;
        free_.push_back(chunk);
    }

    // The `count` bytes at `offset` of `chunk`; a request outside a chunk
    // the system holds is the system's fault, caught here at once.
    uint8_t& At(uint32_t chunk, uint32_t offset, uint32_t count) {
        if (chunk == 0 || chunk > slots_.size() || !slots_[chunk - 1] || offset > kStoreChunkBytes ||
            count > kStoreChunkBytes - offset)
            abort();
        return static_cast<uint8_t*>(slots_[chunk - 1])[offset];
    }

    void Read(uint32_t chunk, uint32_t offset, void* to, uint32_t count) {
        memcpy(to, &At(chunk, offset, count), count);
    }
    void Write(uint32_t chunk, uint32_t offset, const void* from, uint32_t count) {
        memcpy(&At(chunk, offset, count), from, count);
    }

    // How many chunks are held.
    size_t Held() const { return slots_.size() - free_.size(); }

    // Gives back every chunk the system left.
    void Reclaim() {
        for (void* block : slots_) free(block);
        slots_.clear();
        free_.clear();
    }

    size_t most = SIZE_MAX;  // the chunks the machine has room for

  private:
    std::vector<void*> slots_;
    std::vector<uint32_t> free_;
};
