// SPDX-License-Identifier: MIT
// The DOS heap, built for the host: blocks stay apart and inside the heap,
// exhaustion is a null answer, and released blocks merge back so a
// directory's worth of nodes can be loaded again after a cd.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "pc/dos/dos_heap.h"
#include "pc/machine.h"

namespace {

constexpr size_t kHeapBytes = 64 * 1024;
alignas(16) uint8_t arena[kHeapBytes + 3];

struct Block {
    uint8_t* at;
    size_t bytes;
};

// Fills the heap with blocks of the sizes given in turn, until it says no.
std::vector<Block> FillHeap(const std::vector<size_t>& sizes) {
    std::vector<Block> blocks;
    for (size_t i = 0;; i++) {
        size_t bytes = sizes[i % sizes.size()];
        auto* at = static_cast<uint8_t*>(AllocateBlock(bytes));
        if (!at) break;
        memset(at, int(blocks.size() & 0xFF), bytes);
        blocks.push_back({at, bytes});
    }
    return blocks;
}

void ExpectApartAndInside(std::vector<Block> blocks) {
    std::sort(blocks.begin(), blocks.end(), [](const Block& a, const Block& b) { return a.at < b.at; });
    for (size_t i = 0; i < blocks.size(); i++) {
        EXPECT_GE(blocks[i].at, arena + 1);
        EXPECT_LE(blocks[i].at + blocks[i].bytes, arena + 1 + kHeapBytes);
        if (i > 0) {
            EXPECT_LE(blocks[i - 1].at + blocks[i - 1].bytes, blocks[i].at);
        }
    }
}

struct ReleaseOrder {
    const char* what;
    bool reversed;
    size_t stride;  // every stride-th block first, then the next residue class
};

TEST(DosHeap, FillsReleasesAndMergesBack) {
    const std::vector<std::vector<size_t>> patterns = {
        {272},                 // DirNodes
        {1024, 272, 512, 16},  // blocks, nodes and scratch sectors mixed
        {1, 2, 3, 5, 7, 4096},
    };
    constexpr ReleaseOrder kOrders[] = {
        {"in list order", false, 1},
        {"newest first", true, 1},
        {"every third, then the rest", false, 3},
    };
    for (const auto& sizes : patterns) {
        for (const ReleaseOrder& order : kOrders) {
            SCOPED_TRACE(order.what);
            StartHeap(arena + 1, arena + 1 + kHeapBytes);  // an odd start is aligned up
            uint32_t total = HeapBytes();
            ASSERT_GT(total, kHeapBytes - 16);

            std::vector<Block> blocks = FillHeap(sizes);
            ASSERT_GT(blocks.size(), 8u);
            ExpectApartAndInside(blocks);
            for (size_t i = 0; i < blocks.size(); i++)  // no block wrote over another
                ASSERT_EQ(blocks[i].at[blocks[i].bytes - 1], uint8_t(i & 0xFF));

            if (order.reversed) std::reverse(blocks.begin(), blocks.end());
            for (size_t start = 0; start < order.stride; start++)
                for (size_t i = start; i < blocks.size(); i += order.stride) ReleaseBlock(blocks[i].at);

            // One hole again: the largest block fits, the same count of nodes too.
            void* whole = AllocateBlock(total - 16);
            ASSERT_NE(whole, nullptr);
            ReleaseBlock(whole);
            EXPECT_EQ(FillHeap(sizes).size(), blocks.size());
        }
    }
}

TEST(DosHeap, SaysNoInsteadOfOverrunning) {
    StartHeap(arena, arena + 1024);
    EXPECT_EQ(AllocateBlock(1024), nullptr);
    EXPECT_EQ(AllocateBlock(SIZE_MAX), nullptr);
    EXPECT_EQ(AllocateBlock(0xFFFFFFFFu), nullptr);
    void* most = AllocateBlock(1000);
    ASSERT_NE(most, nullptr);
    EXPECT_EQ(AllocateBlock(64), nullptr);
    ReleaseBlock(nullptr);
    ReleaseBlock(most);
    EXPECT_NE(AllocateBlock(1000), nullptr);

    StartHeap(arena, arena + 4);  // too small for anything
    EXPECT_EQ(HeapBytes(), 0u);
    EXPECT_EQ(AllocateBlock(1), nullptr);
}

// Conventional and extended memory: two ranges with a gap between them,
// added in either order; or two that touch, which then act as one.
TEST(DosHeap, SeveralRanges) {
    struct Range {
        size_t from, to;  // offsets into the arena
    };
    struct Layout {
        const char* what;
        Range first, second;
        bool touching;
    };
    constexpr size_t kPart = 16 * 1024;
    constexpr Layout kLayouts[] = {
        {"low range first", {0, kPart}, {3 * kPart, 4 * kPart}, false},
        {"high range first", {3 * kPart, 4 * kPart}, {0, kPart}, false},
        {"uneven, apart", {8, kPart + 100}, {2 * kPart, 2 * kPart + 5000}, false},
        {"touching", {0, kPart}, {kPart, 2 * kPart}, true},
    };
    for (const Layout& layout : kLayouts) {
        SCOPED_TRACE(layout.what);
        StartHeap(arena + layout.first.from, arena + layout.first.to);
        AddToHeap(arena + layout.second.from, arena + layout.second.to);
        size_t firstBytes = layout.first.to - layout.first.from;
        size_t secondBytes = layout.second.to - layout.second.from;
        ASSERT_LE(HeapBytes(), firstBytes + secondBytes);  // less what alignment trims
        ASSERT_GT(HeapBytes(), firstBytes + secondBytes - 16);

        auto inside = [&](const Block& b, const Range& r) {
            return b.at >= arena + r.from && b.at + b.bytes <= arena + r.to;
        };
        std::vector<Block> blocks = FillHeap({272, 1000});
        size_t used = 0;
        for (const Block& b : blocks) {
            bool straddles = layout.touching && inside(b, {layout.first.from, layout.second.to});
            EXPECT_TRUE(inside(b, layout.first) || inside(b, layout.second) || straddles)
                << "a block in the gap";
            used += b.bytes;
        }
        EXPECT_GT(used, (firstBytes + secondBytes) * 9 / 10);  // both ranges were used
        for (const Block& b : blocks) ReleaseBlock(b.at);

        // Each range is one hole again; only touching ones make one block.
        size_t larger = firstBytes > secondBytes ? firstBytes : secondBytes;
        void* whole = AllocateBlock(larger - 16);
        EXPECT_NE(whole, nullptr);
        ReleaseBlock(whole);
        void* across = AllocateBlock(firstBytes + secondBytes - 16);
        EXPECT_EQ(across != nullptr, layout.touching);
        ReleaseBlock(across);
        EXPECT_EQ(FillHeap({272, 1000}).size(), blocks.size());
    }
}

}  // namespace
