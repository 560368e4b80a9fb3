// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <map>

#include "disk/volume.h"
#include "fake_bios.h"

namespace {

void ExpectDiskBytes(const uint8_t* got, uint64_t offset, size_t count) {
    for (size_t i = 0; i < count; i++) ASSERT_EQ(got[i], FakeByte(offset + i)) << "byte " << i;
}

struct DiskFixture : ::testing::Test {
    FakeMachine fake;
    Volume volume{};
    void SetUp() override { machine = &fake; ResetDiskAccess(); }

    void UsePartition(uint32_t heads, uint32_t sectors, uint32_t start, uint32_t length) {
        fake.heads = heads;
        fake.sectors = sectors;
        fake.disk.assign(512, 0);  // the boot record; the rest is a pattern
        fake.diskBytes = (uint64_t(start) + length) * 512;
        volume.Drive = 0x80;
        volume.Heads = uint8_t(heads);
        volume.SectorsPerTrack = uint8_t(sectors);
        volume.ChsSectors = (fake.cylinders - 1) * heads * sectors;  // as 08h reports them
        volume.PartitionStart = start;
        volume.PartitionSectors = length;
    }
};

struct ChsCase {
    const char* what;
    uint32_t heads, sectors, start;
    uint64_t offset;
    uint32_t count;
    uint32_t cylinder, head, sector, sectorCount;
};

constexpr ChsCase kChsCases[] = {
    {"partition start at LBA 63", 16, 63, 63, 0, 4, 0, 1, 1, 1},
    {"aligned 1 KiB block: 2 sectors in one request", 16, 63, 63, 4096, 1024, 0, 1, 9, 2},
    {"126-byte inode: 1 sector", 16, 63, 63, 1024, 126, 0, 1, 3, 1},
    {"offset 1408: the third sector", 16, 63, 63, 1408, 126, 0, 1, 3, 1},
    {"an unaligned read covers its last sector too", 255, 63, 2048, 1000, 100, 0, 32, 34, 2},
    {"next cylinder", 255, 63, 0, 255ull * 63 * 512, 1, 1, 0, 1, 1},
    {"cylinder bits 8-9", 16, 63, 0, 1000ull * 16 * 63 * 512, 1, 1000, 0, 1, 1},
};

TEST_F(DiskFixture, ReadPartitionAsksForTheRightSectors) {
    for (const ChsCase& c : kChsCases) {
        SCOPED_TRACE(c.what);
        fake.requests.clear();
        UsePartition(c.heads, c.sectors, c.start, 1100 * 16 * 63);
        std::vector<uint8_t> out(c.count);
        RunUntilExit([&] { ReadPartition(volume, c.offset, out.data(), c.count); });
        ASSERT_EQ(fake.exitStatus, -1) << fake.output;
        ASSERT_EQ(fake.requests.size(), 1u);
        const BiosRequest& r = fake.requests[0];
        EXPECT_EQ(r.function, 0x02);
        EXPECT_EQ(r.cylinder, c.cylinder);
        EXPECT_EQ(r.head, c.head);
        EXPECT_EQ(r.sector, c.sector);
        EXPECT_EQ(r.count, c.sectorCount);
        ExpectDiskBytes(out.data(), c.start * 512ull + c.offset, c.count);
    }
}

TEST_F(DiskFixture, LargeReadsAreSplitAt64Sectors) {
    UsePartition(255, 63, 2048, 4096);
    std::vector<uint8_t> out(100 * 512 + 10);
    RunUntilExit([&] { ReadPartition(volume, 512 * 3 + 5, out.data(), uint32_t(out.size())); });
    ASSERT_EQ(fake.exitStatus, -1);
    ASSERT_EQ(fake.requests.size(), 2u);
    EXPECT_EQ(fake.requests[0].count, 64u);
    EXPECT_EQ(fake.requests[0].lba, 2048u + 3);
    EXPECT_EQ(fake.requests[1].lba, 2048u + 3 + 64);
    EXPECT_EQ(fake.requests[1].count, 37u);  // 5 + 51210 bytes span 101 sectors
    ExpectDiskBytes(out.data(), 2048 * 512 + 512 * 3 + 5, out.size());
}

TEST_F(DiskFixture, PastCylinder1023UsesTheExtendedReadOrStops) {
    UsePartition(16, 63, 0, 1030 * 16 * 63);
    uint64_t offset = 1024ull * 16 * 63 * 512 + 512;
    uint8_t out[16];
    RunUntilExit([&] { ReadPartition(volume, offset, out, sizeof out); });
    ASSERT_EQ(fake.exitStatus, -1);
    ASSERT_EQ(fake.requests.size(), 1u);
    EXPECT_EQ(fake.requests[0].function, 0x42);
    EXPECT_EQ(fake.requests[0].lba, offset / 512);
    ExpectDiskBytes(out, offset, sizeof out);

    fake.extensions = false;
    ResetDiskAccess();
    fake.requests.clear();
    RunUntilExit([&] { ReadPartition(volume, offset, out, sizeof out); });
    EXPECT_EQ(fake.exitStatus, 1);
    EXPECT_EQ(fake.output, "\xFE Sector out of BIOS range\r\n");
    EXPECT_TRUE(fake.requests.empty());
}

TEST_F(DiskFixture, ReadsOutsideThePartitionOrFailedReadsEndTheProgram) {
    // A partition of 10 sectors at LBA 100; the table may claim more than
    // the disk holds, and then it is the BIOS that fails.
    struct {
        const char* what;
        uint64_t offset;
        uint32_t count;
        uint64_t claimedSectors;
        bool biosAsked;
    } cases[] = {
        {"last byte plus one", 10 * 512 - 4, 5, 10, false},
        {"far past the end", 1ull << 40, 1, 10, false},
        {"inside what the table claims, past the disk's end", 15 * 512, 8, 20, true},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        UsePartition(255, 63, 100, 10);
        volume.PartitionSectors = c.claimedSectors;
        fake.output.clear();
        fake.requests.clear();
        fake.exitStatus = -1;
        uint8_t out[8];
        RunUntilExit([&] { ReadPartition(volume, c.offset, out, c.count); });
        EXPECT_EQ(fake.exitStatus, 1);
        EXPECT_EQ(fake.output, "\xFE Read error\r\n");
        EXPECT_EQ(!fake.requests.empty(), c.biosAsked);
    }
}

// The size text must equal printf("%2.2f") for every sector count.
TEST(FormatMegabytes, MatchesPrintfIncludingTies) {
    auto check = [](uint64_t sectors) {
        char expected[64];
        snprintf(expected, sizeof expected, "%2.2f", sectors * 512.0 / 1024 / 1024);
        ShortText got;
        FormatMegabytes(sectors, got);
        ASSERT_EQ(std::string(got.text, got.length), expected) << sectors;
    };
    for (uint32_t s = 0; s < 200000; s++) check(s);
    for (uint32_t s = 0xFFFFFFFFu; s > 0xFFFFFFFFu - 100000; s--) check(s);
    for (uint64_t s = 1; s < 0xFFFFFFFFull; s = s * 3 + 1) check(uint32_t(s));
    // GPT partitions pass 2^32 sectors; doubles stay exact below 2^53.
    for (uint64_t s = 1ull << 32; s < 1ull << 53; s = s * 5 + 3) check(s);
    for (uint64_t s = (1ull << 40) - 3000; s < (1ull << 40) + 3000; s++) check(s);
    check(2097152);  // 1024.00
    check(8388608);  // 4096.00
    check(3);        // 0.00
    // Exact ties (sectors * 25 % 512 == 256) with even and odd hundredths.
    for (uint32_t s = 1024; s < 1024 * 64; s += 2048) check(s);
}

TEST(ParseDevice, NamesEachSpellingOnceAndKeepsWhatIsNoDevice) {
    struct Case {
        const char* typed;
        bool valid;
        uint8_t drive;
        uint32_t number;
        const char* name;
    };
    const Case cases[] = {
        {"hda5", true, 0x80, 5, "/dev/hda5"},
        {"/dev/hda5", true, 0x80, 5, "/dev/hda5"},
        {"/DEV/HDB12", true, 0x81, 12, "/dev/hdb12"},
        {"hdb", true, 0x81, 0, "/dev/hdb"},
        {"hda05", true, 0x80, 5, "/dev/hda5"},
        {"hdz999999999", true, 0x99, 999999999, "/dev/hdz999999999"},  // no such disk: FindPartition's to say
        {"hda0", false, 0, 0, "/dev/hda0"},
        {"hda1234567890", false, 0, 0, "/dev/hda1234567890"},
        {"hd", false, 0, 0, "/dev/hd"},
        {"sda1", false, 0, 0, "/dev/sda1"},
        {"/dev/", false, 0, 0, "/dev/"},
        {"hda1 ", false, 0, 0, "/dev/hda1 "},
        {"/dev/hd[2J", false, 0, 0, "/dev/hd?[2J"},
        {"", false, 0, 0, "/dev/"},
    };
    for (const Case& c : cases) {
        ShortText typed;
        typed.Assign(c.typed, strlen(c.typed));
        DeviceChoice choice = ParseDevice(typed);
        EXPECT_EQ(choice.valid, c.valid) << c.typed;
        EXPECT_TRUE(choice.named) << c.typed;
        if (c.valid) {
            EXPECT_EQ(choice.drive, c.drive) << c.typed;
            EXPECT_EQ(choice.number, c.number) << c.typed;
        }
        EXPECT_EQ(std::string(choice.name.text, choice.name.length), c.name) << c.typed;
    }
}

struct MbrCase {
    const char* what;
    uint8_t types[4];
    bool signature;
    const char* output;
    int exitStatus;
};

const MbrCase kMbrCases[] = {
    {"first Linux entry wins", {0x07, 0x83, 0x00, 0x83}, true,
     "\xFE Linux partition found /dev/hda2 - 2.00 Mo\r\n", -1},
    {"an extended partition whose record is no record", {0x05, 0x00, 0x00, 0x00}, true,
     "\xFE No Linux partition on first Hard drive\r\n", 1},
    {"bad signature, valid entries", {0x83, 0x83, 0x83, 0x83}, false,
     "\xFE Invalide MBR or Read Error\r\n", 1},
};

TEST_F(DiskFixture, FindLinuxPartitionTakesTheFirstLinuxEntry) {
    for (const MbrCase& c : kMbrCases) {
        SCOPED_TRACE(c.what);
        UsePartition(255, 63, 0, 8192);
        fake.output.clear();
        fake.exitStatus = -1;
        for (int slot = 0; slot < 4; slot++) {
            uint8_t* entry = fake.disk.data() + 446 + slot * 16;
            memset(entry, 0, 16);
            entry[4] = c.types[slot];
            entry[8] = uint8_t(slot + 1);  // start LBA
            entry[13] = uint8_t(8 * (slot + 1));  // 2048 * (slot + 1) sectors
        }
        fake.disk[510] = c.signature ? 0x55 : 0x54;
        fake.disk[511] = 0xAA;
        Volume found{};
        RunUntilExit([&] { FindLinuxPartition(found); });
        EXPECT_EQ(fake.output, c.output);
        EXPECT_EQ(fake.exitStatus, c.exitStatus);
        if (c.exitStatus == -1) {
            EXPECT_EQ(found.PartitionStart, 2u);
            EXPECT_EQ(found.PartitionSectors, 4096u);
            EXPECT_EQ(found.Heads, 255);
            EXPECT_EQ(found.SectorsPerTrack, 63);
        }
    }
}

// A chain of extended records, one every 64 sectors from LBA 2048, each
// holding a logical partition of type 7 or Linux and the link to the next:
// logical partitions are numbered from 5 in chain order, and each record
// is read once at most, however the chain ends.
TEST_F(DiskFixture, TheExtendedChainIsReadOnceAndNumberedInOrder) {
    constexpr uint32_t kStart = 2048, kStep = 64;
    struct {
        const char* what;
        int records;
        int linuxAt;  // the record holding Linux, or -1
        int lastLinksTo;  // the record the last one links back to, or -1
        const char* output;
        int readsOfRecords;
    } cases[] = {
        {"Linux in the 100th of 100 records", 100, 99, -1, "\xFE Linux partition found /dev/hda104 - 0.01 Mo\r\n", 100},
        {"Linux in the 3rd record", 5, 2, -1, "\xFE Linux partition found /dev/hda7 - 0.01 Mo\r\n", 3},
        {"a loop back to the first record", 4, -1, 0, "\xFE No Linux partition on first Hard drive\r\n", 4},
        {"a loop back to itself", 3, -1, 2, "\xFE No Linux partition on first Hard drive\r\n", 3},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        UsePartition(255, 63, 0, kStart + 128 * kStep);
        fake.disk.assign((kStart + 128 * kStep) * 512, 0);
        fake.output.clear();
        fake.exitStatus = -1;
        fake.requests.clear();
        auto put32 = [&](size_t at, uint32_t value) {
            for (int i = 0; i < 4; i++) fake.disk[at + i] = uint8_t(value >> (8 * i));
        };
        auto entry = [&](uint64_t sector, int slot, uint8_t type, uint32_t start, uint32_t size) {
            size_t at = sector * 512 + 446 + slot * 16;
            fake.disk[at + 4] = type;
            put32(at + 8, start);
            put32(at + 12, size);
            fake.disk[sector * 512 + 510] = 0x55;
            fake.disk[sector * 512 + 511] = 0xAA;
        };
        entry(0, 0, 0x07, 63, 1000);
        entry(0, 1, 0x0F, kStart, 128 * kStep);
        for (int r = 0; r < c.records; r++) {
            uint64_t at = kStart + uint64_t(r) * kStep;
            entry(at, 0, r == c.linuxAt ? 0x83 : 0x07, 32, 16);
            if (r + 1 < c.records) entry(at, 1, 0x05, uint32_t(r + 1) * kStep, kStep);
            else if (c.lastLinksTo >= 0) entry(at, 1, 0x05, uint32_t(c.lastLinksTo) * kStep, kStep);
        }
        Volume found{};
        RunUntilExit([&] { FindLinuxPartition(found); });
        EXPECT_EQ(fake.output, c.output);
        std::map<uint64_t, int> reads;
        for (const BiosRequest& r : fake.requests)
            if (r.function != 0x08 && r.function != 0x41 && r.lba >= kStart) reads[r.lba]++;
        EXPECT_EQ(int(reads.size()), c.readsOfRecords);
        for (auto& [lba, count] : reads) EXPECT_EQ(count, 1) << "record at " << lba;
        if (c.linuxAt >= 0) {
            EXPECT_EQ(found.PartitionStart, kStart + uint64_t(c.linuxAt) * kStep + 32);
        }
    }
}

TEST_F(DiskFixture, UnusableGeometryIsRefused) {
    struct { const char* what; uint32_t heads, sectors; bool fails; } cases[] = {
        {"call fails", 16, 63, true}, {"DH = 0xFF", 256, 63, false},
        {"64 sectors (08h shows 0) and no extensions", 16, 64, false}};
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        UsePartition(16, 63, 0, 100);
        fake.disk[446 + 4] = 0x83;
        fake.disk[510] = 0x55;
        fake.disk[511] = 0xAA;
        fake.heads = c.heads;
        fake.sectors = c.sectors;
        fake.geometryFails = c.fails;
        fake.extensions = false;
        fake.output.clear();
        Volume found{};
        RunUntilExit([&] { FindLinuxPartition(found); });
        EXPECT_EQ(fake.output, "\xFE Error while reading Disk info\r\n");
        EXPECT_EQ(fake.exitStatus, 1);
    }
}

// CHS reaches only the cylinders 08h reports. The BIOS reads one more than
// it reports (the last is kept), or fewer than the disk holds (a partial
// last cylinder, or a BIOS geometry smaller than the disk); past what it
// reports, the extended read, or the end when there is none.
struct ReachCase {
    const char* what;
    uint32_t heads, sectors, cylinders;  // what the fake BIOS reads by
    bool extensions;
    uint64_t lba;
    uint32_t sectorCount;
    uint8_t function;     // the request sent; 0 for none
    uint32_t cylinder;    // of a CHS request
    const char* fatal;    // the program's last line, if it stops
};

constexpr ReachCase kReachCases[] = {
    {"last sector of the last reported cylinder", 16, 63, 7, true, 6 * 1008 - 1, 1, 0x02, 5, nullptr},
    {"the kept cylinder: extended read", 16, 63, 7, true, 6 * 1008, 1, 0x42, 0, nullptr},
    {"a request across the reported end goes whole by 42h", 16, 63, 7, true, 6 * 1008 - 1, 2, 0x42, 0,
     nullptr},
    {"the kept cylinder without extensions", 16, 63, 7, false, 6 * 1008, 1, 0, 0,
     "\xFE Sector out of BIOS range\r\n"},
    {"a partial cylinder past the BIOS's whole ones", 16, 63, 6, true, 6 * 1008 + 10, 1, 0x42, 0, nullptr},
    {"reported cylinders above 255 take CL's top bits", 16, 63, 1024, true, 1000 * 1008, 1, 0x02, 1000,
     nullptr},
    {"1024 cylinders: 1022 is the last read by CHS", 16, 63, 1024, true, 1023 * 1008, 1, 0x42, 0, nullptr},
    {"1024 cylinders without extensions: 1023 is out of reach", 16, 63, 1024, false, 1023 * 1008, 1, 0, 0,
     "\xFE Sector out of BIOS range\r\n"},
    {"64 sectors per track (08h shows 0): every read is extended", 16, 64, 100, true, 0, 1, 0x42, 0,
     nullptr},
    {"64 sectors per track: the extended read past cylinder 0 too", 16, 64, 100, true, 50 * 1024, 1, 0x42,
     0, nullptr},
};

TEST_F(DiskFixture, ChsReachesOnlyTheCylindersTheBiosReports) {
    for (const ReachCase& c : kReachCases) {
        SCOPED_TRACE(c.what);
        fake = FakeMachine{};
        ResetDiskAccess();
        fake.heads = c.heads;
        fake.sectors = c.sectors;
        fake.cylinders = c.cylinders;
        fake.extensions = c.extensions;
        fake.diskBytes = (uint64_t(c.cylinders) * c.heads * c.sectors + 96) * 512;
        fake.disk.assign(512, 0);
        fake.disk[446 + 4] = 0x83;
        fake.disk[446 + 8] = 1;     // from LBA 1,
        fake.disk[446 + 12] = 100;  // 100 sectors
        fake.disk[510] = 0x55;
        fake.disk[511] = 0xAA;
        Volume found{};
        RunUntilExit([&] { FindLinuxPartition(found); });
        ASSERT_EQ(fake.exitStatus, -1) << fake.output;
        fake.requests.clear();
        fake.output.clear();

        std::vector<uint8_t> out(c.sectorCount * 512);
        bool ok = false;
        RunUntilExit([&] { ok = ReadLba(found, c.lba, c.sectorCount, out.data()); });
        if (c.fatal) {
            EXPECT_EQ(fake.output, c.fatal);
            EXPECT_EQ(fake.exitStatus, 1);
            EXPECT_TRUE(fake.requests.empty());
            continue;
        }
        ASSERT_EQ(fake.exitStatus, -1) << fake.output;
        EXPECT_TRUE(ok);
        ASSERT_EQ(fake.requests.size(), 1u);
        EXPECT_EQ(fake.requests[0].function, c.function);
        EXPECT_EQ(fake.requests[0].lba, c.lba);
        if (c.function == 0x02) {
            EXPECT_EQ(fake.requests[0].cylinder, c.cylinder);
        }
        if (ok) ExpectDiskBytes(out.data(), c.lba * 512, out.size());
    }
}

}  // namespace
