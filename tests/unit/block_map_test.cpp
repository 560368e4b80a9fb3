// SPDX-License-Identifier: MIT
// The block map on a small in-memory volume: where each logical block of a
// file lies through its indirect pointers or its extent tree, and which map
// blocks that takes from the BIOS.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "disk/volume.h"
#include "ext2/ext2.h"
#include "fake_bios.h"

namespace {

constexpr uint32_t kVolumeBlocks = 100000;  // s_blocks_count: the first block past the volume
constexpr uint32_t kUnwritten = 32768;      // added to ee_len: an extent not yet written

// The block number counts only where the map says Block; the run only
// where the lookup asks about it.
std::string Text(Where where, uint64_t block, uint32_t run = 0) {
    const char* names[] = {"Block", "Zeros", "Nowhere", "Hole"};
    static_assert(int(Where::Hole) == 3);
    return std::string(names[int(where)]) + (where == Where::Block ? " " + std::to_string(block) : "") +
           (run ? " x" + std::to_string(run) : "");
}

struct BlockMapFixture : ::testing::Test {
    FakeMachine fake;
    Volume volume{};
    Inode inode{};

    void SetUp() override { machine = &fake; ResetDiskAccess(); }

    void UseVolume(uint32_t blockSize, bool extents) {
        volume.Drive = 0x80;
        volume.Heads = 255;
        volume.SectorsPerTrack = 63;
        volume.ChsSectors = 1023 * 255 * 63;
        volume.PartitionStart = 0;
        volume.PartitionSectors = uint64_t(kVolumeBlocks) * blockSize / kSectorSize;
        volume.BlockSize = blockSize;
        volume.BlockShift = blockSize == 1024 ? 10 : 12;
        volume.s_blocks_count = kVolumeBlocks;
        volume.Extents = extents;
        fake.diskBytes = volume.PartitionSectors * kSectorSize;
        fake.disk.assign(size_t(100) * blockSize, 0);  // the map blocks live below block 100
        fake.requests.clear();
        inode = Inode{};
        inode.i_mode = 0x41ED;  // a directory
    }

    uint32_t Pointers() const { return volume.BlockSize / 4; }

    uint8_t* BlockAt(uint64_t block) { return fake.disk.data() + block * volume.BlockSize; }

    static void Put16(uint8_t* at, uint16_t v) { at[0] = uint8_t(v); at[1] = uint8_t(v >> 8); }
    static void Put32(uint8_t* at, uint32_t v) { Put16(at, uint16_t(v)); Put16(at + 2, uint16_t(v >> 16)); }

    void Pointer(uint64_t mapBlock, uint32_t index, uint32_t value) { Put32(BlockAt(mapBlock) + index * 4, value); }

    void Slot(int slot, uint32_t value) {
        inode.i_block[slot] = value;
        Put32(inode.raw + 40 + slot * 4, value);
    }

    // The indirect tree the pointer tests share: direct blocks 500 to 511;
    // map blocks 20 single-indirect, to 1000 and on; 21 double, whose first
    // pointer names 22 (to 2000 and on) and whose second and last name 23
    // (to 5000 and on); 24 triple, to 25, to 26, to 9000.
    void IndirectTree() {
        const uint32_t P = Pointers();
        for (int i = 0; i < 12; i++) Slot(i, 500 + i);
        Slot(12, 20);
        Slot(13, 21);
        Slot(14, 24);
        for (uint32_t i = 0; i < P; i++) {
            Pointer(20, i, 1000 + i);
            Pointer(22, i, 2000 + i);
            Pointer(23, i, 5000 + i);
        }
        Pointer(21, 0, 22);
        Pointer(21, 1, 23);
        Pointer(21, P - 1, 23);
        Pointer(24, 0, 25);
        Pointer(25, 0, 26);
        Pointer(26, 0, 9000);
    }

    // An extent node: its header, then `entries` entries of three fields
    // each (leaf: ee_block, ee_len, start; index: ei_block, leaf).
    struct Entry {
        uint32_t first;
        uint32_t length;  // leaf only
        uint64_t start;   // leaf: first physical block; index: the child node
    };
    static void Node(uint8_t* at, uint16_t depth, const std::vector<Entry>& entries,
                     uint16_t magic = 0xF30A, int claimedEntries = -1) {
        Put16(at, magic);
        Put16(at + 2, uint16_t(claimedEntries >= 0 ? claimedEntries : int(entries.size())));
        Put16(at + 4, 4);  // eh_max: never read
        Put16(at + 6, depth);
        for (size_t i = 0; i < entries.size(); i++) {
            uint8_t* e = at + 12 + i * 12;
            const Entry& x = entries[i];
            Put32(e, x.first);
            if (depth == 0) {
                Put16(e + 4, uint16_t(x.length));
                Put16(e + 6, uint16_t(x.start >> 32));  // ee_start_hi
                Put32(e + 8, uint32_t(x.start));        // ee_start_lo
            } else {
                Put32(e + 4, uint32_t(x.start));        // ei_leaf_lo
                Put16(e + 8, uint16_t(x.start >> 32));  // ei_leaf_hi
            }
        }
    }
    void Root(uint16_t depth, const std::vector<Entry>& entries, uint16_t magic = 0xF30A, int claimed = -1) {
        inode.i_flags |= 0x00080000u;
        Node(inode.raw + 40, depth, entries, magic, claimed);
    }

    // The lookups run on one BlockMap, in order, as a directory scan's do.
    struct Lookup {
        uint32_t logical;
        MappedBlock want;
        uint32_t run = 0;  // the run the map must say, when not 0
    };
    void Check(const std::vector<Lookup>& lookups) {
        RunUntilExit([&] {
            BlockMap map(volume, inode);
            for (const Lookup& l : lookups) {
                SCOPED_TRACE("logical block " + std::to_string(l.logical));
                MappedBlock got = map.Map(l.logical);
                EXPECT_EQ(Text(got.where, got.block, l.run ? got.run : 0), Text(l.want.where, l.want.block, l.run));
            }
        });
        EXPECT_EQ(fake.exitStatus, -1) << fake.output;
    }

    // The blocks the BIOS was asked for since the last UseVolume or clear.
    std::vector<uint64_t> BlocksRead() const {
        std::vector<uint64_t> blocks;
        for (const BiosRequest& r : fake.requests) {
            EXPECT_EQ(r.count * kSectorSize, volume.BlockSize) << "one request per map block";
            blocks.push_back(r.lba * kSectorSize / volume.BlockSize);
        }
        return blocks;
    }
};

// Indirect maps, for 1 KiB and 4 KiB blocks (P = 256 and 1,024 pointers
// to a block), on the shared indirect tree.
TEST_F(BlockMapFixture, IndirectBoundariesAtEachLevel) {
    for (uint32_t blockSize : {1024u, 4096u}) {
        UseVolume(blockSize, false);
        const uint32_t P = Pointers();
        IndirectTree();

        const uint32_t single = 12, doubly = single + P, triply = doubly + P * P;
        struct {
            const char* what;
            uint32_t logical;
            uint64_t block;
            std::vector<uint64_t> reads;  // each lookup on a map of its own
        } cases[] = {
            {"first direct", 0, 500, {}},
            {"last direct", 11, 511, {}},
            {"first single-indirect", single, 1000, {20}},
            {"last single-indirect", doubly - 1, 1000 + P - 1, {20}},
            {"first double-indirect", doubly, 2000, {21, 22}},
            {"second block of the double-indirect's first", doubly + 1, 2001, {21, 22}},
            {"last double-indirect", triply - 1, 5000 + P - 1, {21, 23}},
            {"first triple-indirect", triply, 9000, {24, 25, 26}},
        };
        for (auto& c : cases) {
            SCOPED_TRACE(std::string(c.what) + ", " + std::to_string(blockSize) + "-byte blocks");
            fake.requests.clear();
            Check({{c.logical, {Where::Block, c.block}}});
            EXPECT_EQ(BlocksRead(), c.reads);
        }
    }
}

// A pointer at s_blocks_count or beyond ends the map, wherever it is met;
// a pointer of 0 at any level is a hole of a sparse file (a directory's
// scan takes it as its end). Past the triple-indirect range there is no map.
TEST_F(BlockMapFixture, ZeroPointersAreHolesAndPointersOutsideTheVolumeMapNowhere) {
    for (uint32_t blockSize : {1024u, 4096u}) {
        const uint32_t P = blockSize / 4, doubly = 12 + P, triply = doubly + P * P;
        const uint64_t beyond = uint64_t(triply) + uint64_t(P) * P * P;  // the first block no map reaches
        struct {
            const char* what;
            int slot;        // the inode's pointer set to `value`, or -1
            uint64_t mapBlock;  // else the map block and index set to it
            uint32_t index, value;
            uint32_t logical;
            MappedBlock want;
        } cases[] = {
            {"direct pointer 0", 3, 0, 0, 0, 3, {Where::Hole, 0}},
            {"direct pointer at s_blocks_count", 3, 0, 0, kVolumeBlocks, 3, {Where::Nowhere, 0}},
            {"direct pointer at the last block", 3, 0, 0, kVolumeBlocks - 1, 3, {Where::Block, kVolumeBlocks - 1}},
            {"direct pointer far past the volume", 3, 0, 0, 0xFFFFFFFFu, 3, {Where::Nowhere, 0}},
            {"no single-indirect block", 12, 0, 0, 0, 12, {Where::Hole, 0}},
            {"single-indirect block past the volume", 12, 0, 0, kVolumeBlocks, 12, {Where::Nowhere, 0}},
            {"single-indirect entry 0", -1, 20, 5, 0, 12 + 5, {Where::Hole, 0}},
            {"single-indirect entry at s_blocks_count", -1, 20, 5, kVolumeBlocks, 12 + 5, {Where::Nowhere, 0}},
            {"no double-indirect block", 13, 0, 0, 0, doubly, {Where::Hole, 0}},
            {"double-indirect first-level entry 0", -1, 21, 0, 0, doubly, {Where::Hole, 0}},
            {"double-indirect second-level entry 0", -1, 22, 0, 0, doubly, {Where::Hole, 0}},
            {"double-indirect entry past the volume", -1, 21, 0, kVolumeBlocks + 7, doubly, {Where::Nowhere, 0}},
            {"no triple-indirect block", 14, 0, 0, 0, triply, {Where::Hole, 0}},
            {"triple-indirect first entry 0", -1, 24, 0, 0, triply, {Where::Hole, 0}},
            {"triple-indirect middle entry 0", -1, 25, 0, 0, triply, {Where::Hole, 0}},
            {"triple-indirect last entry 0", -1, 26, 0, 0, triply, {Where::Hole, 0}},
            {"triple-indirect middle entry past the volume", -1, 25, 0, kVolumeBlocks, triply, {Where::Nowhere, 0}},
            {"the last block the map reaches", -1, 0, 0, 0, uint32_t(beyond - 1), {Where::Hole, 0}},
            {"the first block past the map", -1, 0, 0, 0, uint32_t(beyond), {Where::Nowhere, 0}},
            {"the last logical block", -1, 0, 0, 0, 0xFFFFFFFFu, {Where::Nowhere, 0}},
        };
        for (auto& c : cases) {
            SCOPED_TRACE(std::string(c.what) + ", " + std::to_string(blockSize) + "-byte blocks");
            UseVolume(blockSize, false);
            IndirectTree();
            if (c.slot >= 0) Slot(c.slot, c.value);
            else Pointer(c.mapBlock, c.index, c.value);
            Check({{c.logical, c.want}});
            // A block number outside the volume is never read.
            for (uint64_t block : BlocksRead()) EXPECT_LT(block, 100u);
        }
    }
}

// A scan asks for its blocks in order: each map block comes from the BIOS
// once while the lookups stay under it, and again only once they have left.
TEST_F(BlockMapFixture, EachMapBlockIsReadOnceWhileLookupsStayUnderIt) {
    for (uint32_t blockSize : {1024u, 4096u}) {
        SCOPED_TRACE(std::to_string(blockSize) + "-byte blocks");
        UseVolume(blockSize, false);
        const uint32_t P = Pointers(), doubly = 12 + P;
        IndirectTree();

        std::vector<Lookup> scan;
        for (uint32_t l = 0; l < 12; l++) scan.push_back({l, {Where::Block, 500 + l}});
        for (uint32_t l = 12; l < doubly; l++) scan.push_back({l, {Where::Block, 1000 + l - 12}});
        for (uint32_t l = doubly; l < doubly + P; l++) scan.push_back({l, {Where::Block, 2000 + l - doubly}});
        for (uint32_t l = doubly + P; l < doubly + 2 * P; l++)
            scan.push_back({l, {Where::Block, 5000 + l - doubly - P}});
        // The same block twice reads nothing more. Going back to the
        // single-indirect range reads its block again, and coming back to
        // the double-indirect one reads both of its levels again: the first
        // level's buffer is shared, and reloading it drops the levels below.
        scan.push_back({doubly + 2 * P - 1, {Where::Block, 5000 + P - 1}});
        scan.push_back({12, {Where::Block, 1000}});
        scan.push_back({doubly + P, {Where::Block, 5000}});
        fake.requests.clear();
        Check(scan);
        EXPECT_EQ(BlocksRead(), (std::vector<uint64_t>{20, 21, 22, 23, 20, 21, 23}));
    }
}

// Extent trees. Leaves in the inode (depth 0), one index level (depth 1:
// leaves in blocks 50 and 51), two (depth 2: block 60 indexes leaf 61).
TEST_F(BlockMapFixture, ExtentsGapsAndUnwrittenExtentsReadAsZeros) {
    for (uint32_t blockSize : {1024u, 4096u}) {
        SCOPED_TRACE(std::to_string(blockSize) + "-byte blocks");
        UseVolume(blockSize, true);
        Root(0, {{0, 3, 700},
                 {5, 2, 800},
                 {10, kUnwritten + 2, 850},
                 {20, kUnwritten, 900}});  // 32,768 blocks: the longest written extent
        fake.requests.clear();
        Check({{0, {Where::Block, 700}},
               {2, {Where::Block, 702}},
               {3, {Where::Zeros, 0}},  // a gap between extents
               {4, {Where::Zeros, 0}},
               {5, {Where::Block, 800}},
               {6, {Where::Block, 801}},
               {7, {Where::Zeros, 0}},
               {10, {Where::Zeros, 0}},  // unwritten
               {11, {Where::Zeros, 0}},
               {12, {Where::Zeros, 0}},  // just past the unwritten extent
               {20, {Where::Block, 900}},
               {20 + kUnwritten - 1, {Where::Block, 900 + kUnwritten - 1}},
               {20 + kUnwritten, {Where::Zeros, 0}},  // past the last extent
               {0xFFFFFFFFu, {Where::Zeros, 0}}});
        EXPECT_TRUE(BlocksRead().empty()) << "a tree of depth 0 lies in the inode";
    }
}

TEST_F(BlockMapFixture, ExtentTreesOneAndTwoLevelsDeep) {
    for (uint32_t blockSize : {1024u, 4096u}) {
        SCOPED_TRACE(std::to_string(blockSize) + "-byte blocks");
        UseVolume(blockSize, true);
        Root(1, {{0, 0, 50}, {100, 0, 51}});
        Node(BlockAt(50), 0, {{0, 10, 900}});
        Node(BlockAt(51), 0, {{100, 5, 950}, {110, kUnwritten + 5, 990}});
        fake.requests.clear();
        Check({{0, {Where::Block, 900}},
               {9, {Where::Block, 909}},
               {50, {Where::Zeros, 0}},  // under leaf 50, in no extent of it
               {100, {Where::Block, 950}},
               {104, {Where::Block, 954}},
               {112, {Where::Zeros, 0}},
               {5000, {Where::Zeros, 0}}});
        EXPECT_EQ(BlocksRead(), (std::vector<uint64_t>{50, 51})) << "each leaf once";

        UseVolume(blockSize, true);
        Root(2, {{8, 0, 60}});
        Node(BlockAt(60), 1, {{8, 0, 61}, {40, 0, 62}});
        Node(BlockAt(61), 0, {{8, 4, 3000}});
        Node(BlockAt(62), 0, {{40, 1, 4000}});
        fake.requests.clear();
        Check({{3, {Where::Zeros, 0}},  // before the first index entry: nothing read
               {8, {Where::Block, 3000}},
               {11, {Where::Block, 3003}},
               {12, {Where::Zeros, 0}},
               {40, {Where::Block, 4000}},
               {9, {Where::Block, 3001}}});
        EXPECT_EQ(BlocksRead(), (std::vector<uint64_t>{60, 61, 62, 61}));
    }
}

// A run: how many logical blocks from the one asked for lie alike, so a
// file's reader takes them in one stretch. An extent's blocks run to its
// end, a gap to the next extent or to the end of the subtree it lies
// under, an unwritten extent to its end; the indirect map says one.
TEST_F(BlockMapFixture, RunsReachToTheEndOfWhatLiesAlike) {
    const uint64_t kPastLast = 1ull << 32;  // logical blocks are 32-bit
    UseVolume(4096, true);
    Root(0, {{0, 3, 700}, {5, 2, 800}, {10, kUnwritten + 2, 850}, {20, kUnwritten, 900}});
    Check({{0, {Where::Block, 700}, 3},
           {2, {Where::Block, 702}, 1},
           {3, {Where::Zeros, 0}, 2},  // the gap up to the next extent
           {7, {Where::Zeros, 0}, 3},
           {10, {Where::Zeros, 0}, 2},  // unwritten, to its end
           {11, {Where::Zeros, 0}, 1},
           {12, {Where::Zeros, 0}, 8},
           {21, {Where::Block, 901}, kUnwritten - 1},
           {20 + kUnwritten, {Where::Zeros, 0}, uint32_t(kPastLast - 20 - kUnwritten)},
           {0xFFFFFFFFu, {Where::Zeros, 0}, 1}});

    // Under an index: a gap ends where the next subtree starts, whatever
    // its own leaf says; before the first entry, at the first entry.
    UseVolume(4096, true);
    Root(1, {{8, 0, 50}, {100, 0, 51}});
    Node(BlockAt(50), 0, {{8, 10, 900}});
    Node(BlockAt(51), 0, {{120, 5, 950}});
    Check({{2, {Where::Zeros, 0}, 6},
           {10, {Where::Block, 902}, 8},
           {18, {Where::Zeros, 0}, 82},  // leaf 50 ends where leaf 51 begins
           {100, {Where::Zeros, 0}, 20},
           {124, {Where::Block, 954}, 1},
           {125, {Where::Zeros, 0}, uint32_t(kPastLast - 125)}});

    // An extent that runs off the volume's end: its run stops at the last block.
    UseVolume(4096, true);
    Root(0, {{0, 10, kVolumeBlocks - 4}});
    Check({{0, {Where::Block, kVolumeBlocks - 4}, 4}, {3, {Where::Block, kVolumeBlocks - 1}, 1}});

    UseVolume(1024, false);
    Slot(0, 500);
    Slot(1, 501);
    Check({{0, {Where::Block, 500}, 1}, {2, {Where::Hole, 0}, 1}});
}

// Damaged trees end the map instead of being read on trust.
TEST_F(BlockMapFixture, DamagedExtentTreesMapNowhere) {
    struct {
        const char* what;
        void (*build)(BlockMapFixture& f);
        MappedBlock want;
    } cases[] = {
        {"bad magic in the inode",
         [](BlockMapFixture& f) { f.Root(0, {{0, 4, 700}}, 0xF30B); }, {Where::Nowhere, 0}},
        {"bad magic in a leaf",
         [](BlockMapFixture& f) {
             f.Root(1, {{0, 0, 50}});
             Node(f.BlockAt(50), 0, {{0, 4, 700}}, 0x0AF3);
         },
         {Where::Nowhere, 0}},
        {"a child deeper than its parent says",
         [](BlockMapFixture& f) {
             f.Root(1, {{0, 0, 50}});
             Node(f.BlockAt(50), 1, {{0, 0, 51}});
             Node(f.BlockAt(51), 0, {{0, 4, 700}});
         },
         {Where::Nowhere, 0}},
        {"a leaf where an index node should be",
         [](BlockMapFixture& f) {
             f.Root(2, {{0, 0, 50}});
             Node(f.BlockAt(50), 0, {{0, 4, 700}});
         },
         {Where::Nowhere, 0}},
        {"a root deeper than the deepest tree",
         [](BlockMapFixture& f) { f.Root(6, {{0, 0, 50}}); }, {Where::Nowhere, 0}},
        {"more entries than the inode holds",
         [](BlockMapFixture& f) { f.Root(0, {{0, 4, 700}}, 0xF30A, 5); }, {Where::Nowhere, 0}},
        {"a child node past the volume",
         [](BlockMapFixture& f) { f.Root(1, {{0, 0, kVolumeBlocks}}); }, {Where::Nowhere, 0}},
        {"a child node 0",
         [](BlockMapFixture& f) { f.Root(1, {{0, 0, 0}}); }, {Where::Nowhere, 0}},
        {"ei_leaf_hi counts",
         [](BlockMapFixture& f) {
             f.Root(1, {{0, 0, (1ull << 32) | 50}});
             Node(f.BlockAt(50), 0, {{0, 4, 700}});  // what the low half alone names
         },
         {Where::Nowhere, 0}},
        {"an extent running past the volume",
         [](BlockMapFixture& f) { f.Root(0, {{0, 10, kVolumeBlocks - 2}}); }, {Where::Nowhere, 0}},
        {"ee_start_hi counts",
         [](BlockMapFixture& f) { f.Root(0, {{0, 10, (1ull << 32) | 700}}); }, {Where::Nowhere, 0}},
        {"the flag without the volume's extents feature: read as pointers",
         [](BlockMapFixture& f) {
             f.volume.Extents = false;
             f.Root(0, {{0, 4, 700}});
             f.Slot(3, 555);  // logical 3's direct pointer, over the root's first entry
         },
         {Where::Block, 555}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        UseVolume(1024, true);
        c.build(*this);
        fake.requests.clear();
        Check({{3, c.want}});
        for (uint64_t block : BlocksRead()) EXPECT_LT(block, 100u);
    }
}

}  // namespace

namespace {

// FileReader over the same volume: data blocks (100 and up) hold the fake
// disk's pattern, so a file's bytes are known without writing them.
struct FileReaderCase {
    const char* what;
    uint32_t blockSize;
    bool extents;
    void (*build)(BlockMapFixture& f);
    uint64_t size;
    uint32_t capacity;
    std::vector<uint64_t> layout;  // physical block of each logical block read; 0: zeros
    std::vector<std::pair<uint64_t, uint32_t>> requests;  // (LBA, sectors), in order
    bool damaged;
};

std::vector<uint8_t> Expected(const FileReaderCase& c) {
    std::vector<uint8_t> bytes;
    for (uint64_t block : c.layout)
        for (uint32_t i = 0; i < c.blockSize; i++) bytes.push_back(block ? FakeByte(block * c.blockSize + i) : 0);
    if (!c.damaged) bytes.resize(size_t(c.size));
    return bytes;
}

TEST_F(BlockMapFixture, FileReaderTakesEachStretchInOneRequest) {
    const FileReaderCase cases[] = {
        {"direct blocks, a hole, and a tail of less than a sector", 1024, false,
         [](BlockMapFixture& f) {
             for (int i = 0; i < 3; i++) f.Slot(i, 200 + i);
             f.Slot(4, 204);
             f.Slot(5, 300);
         },
         5 * 1024 + 100, 65536, {200, 201, 202, 0, 204, 300}, {{400, 6}, {408, 2}, {600, 1}}, false},
        {"a run across the single-indirect boundary, split at 64 sectors", 1024, false,
         [](BlockMapFixture& f) {
             for (int i = 0; i < 12; i++) f.Slot(i, 200 + i);
             f.Slot(12, 20);
             for (uint32_t i = 0; i < 28; i++) f.Pointer(20, i, 212 + i);
         },
         40 * 1024, 65536,
         {200, 201, 202, 203, 204, 205, 206, 207, 208, 209, 210, 211, 212, 213, 214, 215, 216, 217, 218, 219,
          220, 221, 222, 223, 224, 225, 226, 227, 228, 229, 230, 231, 232, 233, 234, 235, 236, 237, 238, 239},
         {{40, 2}, {400, 64}, {464, 16}}, false},
        {"one extent longer than the buffer", 4096, true,
         [](BlockMapFixture& f) { f.Root(0, {{0, 40, 1000}}); }, 40 * 4096, 65536, {},
         {{8000, 64}, {8064, 64}, {8128, 64}, {8192, 64}, {8256, 64}}, false},
        {"a gap, an unwritten extent and a sparse end", 4096, true,
         [](BlockMapFixture& f) { f.Root(0, {{0, 2, 1000}, {4, kUnwritten + 2, 1100}, {6, 1, 1200}}); },
         10 * 4096 - 5, 65536, {1000, 1001, 0, 0, 0, 0, 1200, 0, 0, 0}, {{8000, 16}, {9600, 8}}, false},
        {"a buffer of one sector", 1024, false,
         [](BlockMapFixture& f) { f.Slot(0, 200); f.Slot(1, 201); }, 1500, 512, {200, 201},
         {{400, 1}, {401, 1}, {402, 1}}, false},
        {"a pointer outside the volume mid-file: the bytes before it, then Damaged", 1024, false,
         [](BlockMapFixture& f) { f.Slot(0, 200); f.Slot(1, 201); f.Slot(2, kVolumeBlocks); f.Slot(3, 203); },
         4 * 1024, 65536, {200, 201}, {{400, 4}}, true},
        {"a damaged leaf mid-file, read once", 4096, true,
         [](BlockMapFixture& f) {
             f.Root(1, {{0, 0, 50}, {10, 0, 51}});
             Node(f.BlockAt(50), 0, {{0, 10, 1000}});
             Node(f.BlockAt(51), 0, {{10, 10, 2000}}, 0x0AF3);
         },
         20 * 4096, 65536, {1000, 1001, 1002, 1003, 1004, 1005, 1006, 1007, 1008, 1009},
         {{400, 8}, {408, 8}, {8000, 64}, {8064, 16}}, true},
        {"a size past what the indirect map reaches: Damaged before any read", 1024, false,
         [](BlockMapFixture& f) { f.Slot(0, 200); f.volume.LargeFiles = true; f.inode.i_size_high = 5; },
         0, 65536, {}, {}, true},
        {"i_size_high is no part of the size on revision 0", 1024, false,
         [](BlockMapFixture& f) { f.Slot(0, 200); f.volume.LargeFiles = false; f.inode.i_size_high = 5; },
         1024, 65536, {200}, {{400, 2}}, false},
    };
    for (const FileReaderCase& c : cases) {
        SCOPED_TRACE(c.what);
        UseVolume(c.blockSize, c.extents);
        inode.i_mode = 0x81A4;
        inode.i_size = uint32_t(c.size);
        c.build(*this);
        FileReaderCase want = c;
        if (want.layout.empty() && !want.damaged)
            for (uint64_t b = 0; b < (c.size + c.blockSize - 1) / c.blockSize; b++) want.layout.push_back(1000 + b);
        std::vector<uint8_t> got;
        bool damaged = false;
        RunUntilExit([&] {
            FileReader reader(volume, inode);
            std::vector<uint8_t> buffer(c.capacity);
            for (int calls = 0; calls < 1000; calls++) {
                uint32_t n = reader.Read(buffer.data(), c.capacity);
                if (n == 0) break;
                got.insert(got.end(), buffer.begin(), buffer.begin() + n);
            }
            damaged = reader.Damaged();
            EXPECT_EQ(reader.position, got.size());
        });
        ASSERT_EQ(fake.exitStatus, -1) << fake.output;
        EXPECT_EQ(damaged, c.damaged);
        EXPECT_EQ(got.size(), Expected(want).size());
        EXPECT_TRUE(got == Expected(want)) << "the bytes differ";
        std::vector<std::pair<uint64_t, uint32_t>> requests;
        for (const BiosRequest& r : fake.requests) requests.emplace_back(r.lba, r.count);
        EXPECT_EQ(requests, c.requests);
    }
}

// The size: i_size_high above i_size from revision 1 on, past 4 GiB; a
// sparse extent file of 2^44 bytes streams zeros through the buffer.
TEST_F(BlockMapFixture, FileReaderSizeAndAHugeSparseFile) {
    UseVolume(4096, true);
    inode.i_mode = 0x81A4;
    Root(0, {});
    inode.i_size = 0x1234;
    inode.i_size_high = 1;
    volume.LargeFiles = true;
    EXPECT_EQ(FileSize(volume, inode), 0x100001234ull);
    volume.LargeFiles = false;
    EXPECT_EQ(FileSize(volume, inode), 0x1234ull);

    volume.LargeFiles = true;
    inode.i_size = 0;
    inode.i_size_high = 1u << 12;  // 16 TiB: every logical block of a 4 KiB extent map
    RunUntilExit([&] {
        FileReader reader(volume, inode);
        EXPECT_EQ(reader.size, 1ull << 44);
        EXPECT_FALSE(reader.Damaged());
        std::vector<uint8_t> buffer(65536, 0xAA);
        EXPECT_EQ(reader.Read(buffer.data(), 65536), 65536u);
        EXPECT_EQ(std::count(buffer.begin(), buffer.end(), 0), 65536);
        inode.i_size_high = (1u << 12) + 1;  // one block more than the map holds
        FileReader past(volume, inode);
        EXPECT_TRUE(past.Damaged());
        EXPECT_EQ(past.Read(buffer.data(), 65536), 0u);
    });
    EXPECT_TRUE(fake.requests.empty());
}

}  // namespace
