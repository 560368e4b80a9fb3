// SPDX-License-Identifier: MIT
// The host's allocator itself (src/pc/host/host_memory.cpp), which every
// other test replaces: the unit tests link the fake machine's, and under
// AddressSanitizer the file serves from malloc. This executable is built
// without ASan so the size-class pool is what runs.
#include <gtest/gtest.h>
#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "pc/machine.h"

namespace {

constexpr size_t kLargestPooled = 64 * 1024;

bool Aligned(const void* p) {
    return reinterpret_cast<uintptr_t>(p) % 8 == 0;
}

void Fill(void* p, size_t bytes, uint8_t seed) {
    auto* b = static_cast<uint8_t*>(p);
    for (size_t i = 0; i < bytes; i++) b[i] = uint8_t(seed + i * 13);
}

bool Holds(const void* p, size_t bytes, uint8_t seed) {
    auto* b = static_cast<const uint8_t*>(p);
    for (size_t i = 0; i < bytes; i++)
        if (b[i] != uint8_t(seed + i * 13)) return false;
    return true;
}

struct Taken {
    void* block;
    size_t bytes;
};

// Every size class and its edges, live at once: each block is aligned,
// holds all its bytes, and no block overlaps another (each keeps what was
// written into it until the end).
TEST(HostMemory, EverySizeGivesItsOwnAlignedBytes) {
    std::vector<size_t> sizes = {0, 1, 7, 8, 9, 15, 16, 17, 24, 100, 255, 256, 268, 1024, 4096,
                                 kLargestPooled - 8, kLargestPooled - 1, kLargestPooled,
                                 kLargestPooled + 1, kLargestPooled + 8, 1 << 20};
    for (size_t s = 1; s < 2048; s += 7) sizes.push_back(s);
    std::vector<Taken> taken;
    for (int round = 0; round < 3; round++) {
        for (size_t bytes : sizes) {
            void* block = AllocateBlock(bytes);
            ASSERT_NE(block, nullptr) << bytes;
            EXPECT_TRUE(Aligned(block)) << bytes << " bytes at " << block;
            Fill(block, bytes, uint8_t(taken.size()));
            taken.push_back({block, bytes});
        }
    }
    for (size_t i = 0; i < taken.size(); i++)
        EXPECT_TRUE(Holds(taken[i].block, taken[i].bytes, uint8_t(i))) << taken[i].bytes << " bytes";
    std::sort(taken.begin(), taken.end(), [](const Taken& a, const Taken& b) { return a.block < b.block; });
    for (size_t i = 1; i < taken.size(); i++) {
        auto end = static_cast<uint8_t*>(taken[i - 1].block) + std::max<size_t>(taken[i - 1].bytes, 1);
        EXPECT_LE(end, taken[i].block) << "blocks of " << taken[i - 1].bytes << " and " << taken[i].bytes;
    }
    for (const Taken& t : taken) ReleaseBlock(t.block);
}

// A released block serves the next request of its size class (sizes in
// steps of 8 bytes), and only of its class.
TEST(HostMemory, ReleasedBlocksAreReusedWithinTheirSizeClass) {
    struct {
        size_t first, second;
        bool same;
    } cases[] = {
        {100, 100, true}, {100, 97, true}, {100, 104, true}, {100, 105, false}, {100, 96, false},
        {1, 8, true}, {0, 8, true}, {8, 9, false}, {268, 270, true},
        {kLargestPooled, kLargestPooled - 7, true}, {kLargestPooled - 8, kLargestPooled, false},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.first) + " then " + std::to_string(c.second) + " bytes");
        void* first = AllocateBlock(c.first);
        ASSERT_NE(first, nullptr);
        ReleaseBlock(first);
        void* second = AllocateBlock(c.second);
        ASSERT_NE(second, nullptr);
        EXPECT_EQ(second == first, c.same);
        Fill(second, c.second, 1);
        EXPECT_TRUE(Holds(second, c.second, 1));
        ReleaseBlock(second);
        if (!c.same) {
            void* again = AllocateBlock(c.first);  // the first block was still waiting
            EXPECT_EQ(again, first);
            ReleaseBlock(again);
        }
    }
}

// A listing takes a DirNode per entry and gives them all back: the next
// listing of the same size reuses the same blocks instead of new memory.
TEST(HostMemory, ADirListsWorthOfBlocksComesBack) {
    constexpr size_t kNode = 268, kEntries = 100000;
    std::vector<void*> nodes;
    for (size_t i = 0; i < kEntries; i++) {
        nodes.push_back(AllocateBlock(kNode));
        ASSERT_NE(nodes.back(), nullptr);
        Fill(nodes.back(), kNode, uint8_t(i));
    }
    for (size_t i = 0; i < kEntries; i++) ASSERT_TRUE(Holds(nodes[i], kNode, uint8_t(i))) << i;
    std::vector<void*> before = nodes;
    for (void* node : nodes) ReleaseBlock(node);
    nodes.clear();
    for (size_t i = 0; i < kEntries; i++) nodes.push_back(AllocateBlock(kNode));
    std::sort(before.begin(), before.end());
    std::sort(nodes.begin(), nodes.end());
    EXPECT_EQ(nodes, before);
    for (void* node : nodes) ReleaseBlock(node);
}

// The bytes the C library has handed out, in its heap or mapped.
size_t CLibraryInUse() {
    struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

// Blocks past 64 KiB come from the C library and go back to it.
TEST(HostMemory, LargeBlocksGoBackToTheCLibrary) {
    for (size_t bytes : {kLargestPooled + 1, size_t(1) << 20, size_t(64) << 20}) {
        SCOPED_TRACE(bytes);
        size_t before = CLibraryInUse();
        void* block = AllocateBlock(bytes);
        ASSERT_NE(block, nullptr);
        EXPECT_TRUE(Aligned(block));
        EXPECT_GE(CLibraryInUse(), before + bytes);
        Fill(block, bytes, 3);
        EXPECT_TRUE(Holds(block, bytes, 3));
        ReleaseBlock(block);
        EXPECT_EQ(CLibraryInUse(), before);
    }
    ReleaseBlock(nullptr);  // as free(nullptr)
}

// Pooled blocks do not: the pool's own region holds them.
TEST(HostMemory, PooledBlocksLeaveTheCLibraryAlone) {
    std::vector<void*> blocks(1000);  // allocated before the count is taken
    size_t before = CLibraryInUse();
    for (void*& block : blocks) block = AllocateBlock(kLargestPooled);
    EXPECT_EQ(CLibraryInUse(), before);
    for (void* block : blocks) ReleaseBlock(block);
}

TEST(HostMemory, ARequestNoMemoryCanMeetGivesNull) {
    EXPECT_EQ(AllocateBlock(size_t(1) << 62), nullptr);
    EXPECT_EQ(AllocateBlock(SIZE_MAX / 2), nullptr);
}

// Rounding (bytes + 7) / 8 up once wrapped to size class 0, and a 0-byte
// block of the pool came back, which ReleaseBlock then handed to free().
TEST(HostMemory, TheLargestRequestsGiveNullRatherThanWrapping) {
    for (size_t bytes : {SIZE_MAX, SIZE_MAX - 6, SIZE_MAX - 7}) EXPECT_EQ(AllocateBlock(bytes), nullptr) << bytes;
}

// With the address space capped, the pool's region cannot be reserved:
// everything then comes from the C library, and when that runs out the
// answer is nullptr, not a crash, and released memory serves again. In a
// process of its own (re-executed: the pool's state is fresh there).
TEST(HostMemory, ExhaustedAddressSpaceGivesNullAndRecovers) {
    auto capped = [] {
        long pages = 0;
        FILE* statm = fopen("/proc/self/statm", "r");
        if (!statm || fscanf(statm, "%ld", &pages) != 1) _exit(10);
        fclose(statm);
        rlim_t cap = rlim_t(pages) * sysconf(_SC_PAGESIZE) + (rlim_t(256) << 20);
        rlimit limit = {cap, cap};
        if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(11);
        std::vector<void*> taken;
        taken.reserve(16384);
        void* small = AllocateBlock(100);  // the region's reservation fails here
        if (!small || !Aligned(small)) _exit(12);
        for (;;) {  // pooled and large sizes in turn, until memory runs out
            size_t bytes = taken.size() % 2 ? size_t(1) << 20 : 48 * 1024;
            void* block = AllocateBlock(bytes);
            if (!block) break;
            if (!Aligned(block)) _exit(13);
            Fill(block, 4096, 5);  // its first page, so the memory is really there
            taken.push_back(block);
            if (taken.size() == 16384) _exit(14);  // 8 GiB within a 256 MiB cap
        }
        if (taken.size() < 64) _exit(15);
        for (void* block : taken) ReleaseBlock(block);
        for (size_t bytes : {size_t(48) * 1024, size_t(1) << 20}) {
            void* again = AllocateBlock(bytes);
            if (!again) _exit(16);
            ReleaseBlock(again);
        }
        ReleaseBlock(small);
        _exit(0);
    };
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(capped(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
