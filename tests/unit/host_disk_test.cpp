// SPDX-License-Identifier: MIT
// The host's BIOS (src/pc/host/host_disk.cpp) refuses what a real BIOS
// refuses and reports cylinders as one does, so that a CHS read a real PC
// would fail fails here too; and an image file reads the same whichever
// way a read is served (as it is, or from the window or page kept).
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "pc/host/host_disk.h"
#include "pc/machine.h"

namespace {

struct Disk {
    std::vector<uint8_t> bytes;
    Disk(uint64_t sectors, uint32_t heads, uint32_t sectorsPerTrack) : bytes(sectors * 512) {
        for (size_t i = 0; i < bytes.size(); i++) bytes[i] = uint8_t(i / 512 * 7 + i);
        HostDiskConfig config;
        config.heads = heads;
        config.sectorsPerTrack = sectorsPerTrack;
        UseMemoryDisk(bytes.data(), bytes.size(), config);
    }
};

struct ChsCase {
    const char* what;
    uint64_t diskSectors;
    uint32_t heads, sectorsPerTrack;
    uint32_t cylinder, head, sector, count;
    uint8_t status;  // 0: read; 01h: refused as a bad request; 04h: no such sector
    uint64_t lba;    // where a read lands
};

constexpr ChsCase kChsCases[] = {
    {"count 0", 6144, 16, 63, 0, 0, 1, 0, 0x01, 0},
    {"count 128", 6144, 16, 63, 0, 0, 1, 128, 0x00, 0},
    {"count 129", 6144, 16, 63, 0, 0, 1, 129, 0x01, 0},
    {"sector 0", 6144, 16, 63, 0, 0, 0, 1, 0x01, 0},
    {"sector past the track", 6144, 16, 8, 0, 0, 9, 1, 0x01, 0},
    {"head past the geometry", 6144, 16, 63, 0, 16, 1, 1, 0x01, 0},
    {"the last whole cylinder", 6144, 16, 63, 5, 15, 63, 1, 0x00, 6047},
    {"a partial last cylinder is not read", 6144, 16, 63, 6, 0, 1, 1, 0x01, 0},
    {"a disk smaller than one cylinder is one", 6144, 255, 63, 0, 97, 33, 1, 0x00, 6143},
    {"... and past its end there is no sector", 6144, 255, 63, 0, 97, 34, 1, 0x04, 0},
    {"1024 cylinders of 6 sectors: cylinder 1023", 6144, 2, 3, 1023, 1, 3, 1, 0x00, 6143},
    {"64 sectors per track (shown as 0): sector 63 of head 1", 6144, 16, 0, 0, 1, 63, 1, 0x00, 126},
    {"64 sectors per track: the partial 7th cylinder", 7000, 16, 0, 6, 0, 1, 1, 0x01, 0},
};

TEST(HostBios, ReadSectorsRefusesWhatARealBiosRefuses) {
    for (const ChsCase& c : kChsCases) {
        SCOPED_TRACE(c.what);
        Disk disk(c.diskSectors, c.heads, c.sectorsPerTrack);
        std::vector<uint8_t> out(c.count ? c.count * 512 : 512);
        Int13Registers r{};
        r.ah = 0x02;
        r.al = uint8_t(c.count);
        r.ch = uint8_t(c.cylinder);
        r.cl = uint8_t(c.sector | (c.cylinder >> 2 & 0xC0));
        r.dh = uint8_t(c.head);
        r.dl = 0x80;
        r.buffer = out.data();
        Int13(r);
        EXPECT_EQ(r.carry, c.status != 0);
        EXPECT_EQ(r.ah, c.status);
        if (c.status == 0) {
            EXPECT_TRUE(std::equal(out.begin(), out.end(), disk.bytes.begin() + long(c.lba * 512)));
        }
    }
}

struct ParametersCase {
    const char* what;
    uint64_t diskSectors;
    uint32_t heads, sectorsPerTrack;
    uint32_t maxCylinder;  // CH and CL's top bits
    uint8_t sectorField, maxHead;
};

constexpr ParametersCase kParametersCases[] = {
    {"6 whole cylinders and a partial one: 5 reported", 6144, 16, 63, 4, 63, 15},
    {"2 whole cylinders: 1 reported", 2 * 1008 + 5, 16, 63, 0, 63, 15},
    {"less than a cylinder: 1 reported", 6144, 255, 63, 0, 63, 254},
    {"1024 cylinders: 1023 reported", 6144, 2, 3, 1022, 3, 1},
    {"more than 1024 cylinders: 1023 reported", 7000, 1, 5, 1022, 5, 0},
    {"64 sectors per track: the field shows 0", 6144, 16, 0, 4, 0, 15},
    {"256 heads: DH = 0xFF", 6144, 256, 63, 0, 63, 255},
};

TEST(HostBios, GetParametersKeepsTheLastCylinder) {
    for (const ParametersCase& c : kParametersCases) {
        SCOPED_TRACE(c.what);
        Disk disk(c.diskSectors, c.heads, c.sectorsPerTrack);
        Int13Registers r{};
        r.ah = 0x08;
        r.dl = 0x80;
        Int13(r);
        ASSERT_FALSE(r.carry);
        EXPECT_EQ(uint32_t(r.ch | (r.cl & 0xC0) << 2), c.maxCylinder);
        EXPECT_EQ(r.cl & 0x3F, c.sectorField);
        EXPECT_EQ(r.dh, c.maxHead);
    }
}

// Reads of an image file in the order a folder of small files is copied
// (an inode, a file's first sector, the next inode, far apart), reads in
// order across a window, reads across a page, and the file's last
// sectors, where its last window and page are short.
TEST(HostBios, AnImageFileReadsTheSameWhateverServesTheRead) {
    char path[] = "/tmp/host_disk_test-XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    std::vector<uint8_t> bytes(3 * 1024 * 1024 + 1536);
    for (size_t i = 0; i < bytes.size(); i++) bytes[i] = uint8_t(uint32_t(i * 2654435761u) >> 24);  // no period
    ASSERT_EQ(write(fd, bytes.data(), bytes.size()), ssize_t(bytes.size()));
    close(fd);
    std::vector<uint8_t> memory(512);
    UseMemoryDisk(memory.data(), memory.size(), HostDiskConfig{});  // the image is drive 81h
    ASSERT_TRUE(OpenHostDisk(path, HostDiskConfig{}));
    unlink(path);
    struct Read {
        uint64_t lba;
        uint32_t count;
    };
    std::vector<Read> reads;
    for (uint64_t n = 0; n < 40; n++) reads.push_back({16 + n / 2, 1}), reads.push_back({4096 + n * 8, 1});
    for (Read r : {Read{7, 2}, Read{8 * 40 + 6, 3}, Read{100, 8}, Read{101, 8}, Read{126, 1}, Read{127, 2},
                   Read{128, 1}, Read{200, 1}, Read{255, 1}, Read{256, 1}, Read{6144, 3}, Read{6145, 2},
                   Read{6146, 1}, Read{6143, 4}})
        reads.push_back(r);
    for (const Read& read : reads) {
        SCOPED_TRACE(testing::Message() << "LBA " << read.lba << ", " << read.count << " sectors");
        std::vector<uint8_t> out(read.count * 512);
        uint8_t packet[16] = {16, 0, uint8_t(read.count)};
        for (int i = 0; i < 8; i++) packet[8 + i] = uint8_t(read.lba >> (8 * i));
        Int13Registers r{};
        r.ah = 0x42;
        r.dl = 0x81;
        r.buffer = out.data();
        r.packet = packet;
        Int13(r);
        ASSERT_FALSE(r.carry);
        EXPECT_TRUE(std::equal(out.begin(), out.end(), bytes.begin() + long(read.lba * 512)));
    }
}

}  // namespace
