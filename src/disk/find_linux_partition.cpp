// SPDX-License-Identifier: MIT
#include "base/bytes.h"
#include "base/fatal.h"
#include "base/output.h"
#include "disk/volume.h"

namespace {

constexpr uint8_t kFirstHardDisk = 0x80;
constexpr uint8_t kLinuxType = 0x83;
constexpr uint8_t kGptProtectiveType = 0xEE;
constexpr size_t kTableOffset = 446;
constexpr size_t kEntrySize = 16;
constexpr uint32_t kFirstLogical = 5;
// Linux's own limit on a disk's partitions: a chain no longer than this
// can be read to its end, and a hostile one no further.
constexpr uint32_t kMostLogical = 256;

bool Extended(uint8_t type) {
    return type == 0x05 || type == 0x0F || type == 0x85;
}

// The first Linux partition of the extended partition `extended` (an MBR
// entry): a chain of extended boot records, each holding a logical
// partition (entry 1, its start from that record) and the link to the
// next record (entry 2, its start from the extended partition's). Numbered
// from 5 in chain order, an empty entry taking no number. The chain ends
// at a record read before, a link outside the extended partition, a
// record that cannot be read or lacks its signature; what came before
// stays. False when it holds no Linux partition.
bool FindLogicalLinux(Volume& volume, Bytes extended) {
    uint32_t base = Le32(extended, 8);
    uint32_t size = Le32(extended, 12);
    // The records are read as bytes of a "partition" of everything up to
    // the extended one's end: a read past it or past the BIOS answers.
    volume.PartitionStart = 0;
    volume.PartitionSectors = uint64_t(base) + size;
    uint32_t seen[kMostLogical];  // each record's link, from the extended partition's start
    uint32_t records = 0;
    uint32_t number = kFirstLogical;
    for (uint32_t link = 0; link < size && records < kMostLogical;) {
        for (uint32_t i = 0; i < records; i++)
            if (seen[i] == link) return false;
        seen[records++] = link;
        uint64_t at = uint64_t(base) + link;
        uint8_t sector[kSectorSize];
        if (TryReadPartition(volume, at * kSectorSize, sector, kSectorSize)) return false;
        Bytes record(sector);
        if (Le16(record, 510) != 0xAA55) return false;
        Bytes logical = record.subspan(kTableOffset, kEntrySize);
        if (logical[4] != 0 && Le32(logical, 12) != 0) {
            if (logical[4] == kLinuxType) {
                volume.PartitionStart = at + uint64_t(Le32(logical, 8));
                volume.PartitionSectors = Le32(logical, 12);
                NameDevice(volume, number);
                return true;
            }
            number++;
        }
        Bytes next = record.subspan(kTableOffset + kEntrySize, kEntrySize);
        if (!Extended(next[4])) return false;
        link = Le32(next, 8);
    }
    return false;
}

}  // namespace

void NameDevice(Volume& volume, uint32_t number) {
    volume.DeviceName = "/dev/hd";
    volume.DeviceName.Append(char('a' + (volume.Drive - kFirstHardDisk)));
    char digits[10];
    volume.DeviceName.Append(digits, size_t(PutUnsigned(digits, number, 0) - digits));
}

// The size in megabytes as printf("%2.2f") shows sectors * 512 / 1048576,
// without floating point: hundredths = sectors * 25 / 512, and an exact tie
// rounds to even as the C library does.
void FormatMegabytes(uint64_t sectors, ShortText& out) {
    // sectors = high * 512 + low keeps the products within 64 bits.
    uint64_t hundredths = (sectors >> 9) * 25;
    uint32_t lowScaled = uint32_t(sectors & 511) * 25;
    hundredths += lowScaled >> 9;
    uint32_t remainder = lowScaled & 511;
    if (remainder > 256 || (remainder == 256 && (hundredths & 1))) hundredths++;

    char digits[24];
    int count = 0;
    uint32_t cents = DivideSmall(hundredths, 100);
    do digits[count++] = char('0' + DivideSmall(hundredths, 10));
    while (hundredths);
    while (count) out.Append(digits[--count]);
    out.Append('.');
    out.Append(char('0' + cents / 10));
    out.Append(char('0' + cents % 10));
}

void FindLinuxPartition(Volume& volume) {
    uint8_t mbr[kSectorSize];
    if (DiskReadSectors(kFirstHardDisk, 0, 0, 1, 1, mbr) > 0xFF) Fatal("Error while reading MBR");
    Bytes record(mbr);
    if (Le16(record, 510) != 0xAA55) Fatal("Invalide MBR or Read Error");

    // The first primary Linux entry; without one, a GPT where an entry
    // protects one, else the first logical Linux partition.
    auto typeOf = [&](int slot) { return record[kTableOffset + slot * kEntrySize + 4]; };
    int slot = 0;
    while (slot < 4 && typeOf(slot) != kLinuxType) slot++;
    bool gpt = false;
    int extended = 4;
    if (slot == 4) {
        for (int other = 0; other < 4; other++) {
            gpt = gpt || typeOf(other) == kGptProtectiveType;
            if (extended == 4 && Extended(typeOf(other))) extended = other;
        }
        if (!gpt && extended == 4) Fatal("No Linux partition on first Hard drive");
    }

    volume.Drive = kFirstHardDisk;
    DiskGeometry geometry = DiskGetGeometry(volume.Drive);
    // Zero heads (DH = 0xFF) would divide by zero in every CHS read. Zero
    // sectors is how 08h shows 64 (small USB disks): no CHS then, but the
    // extended read needs no geometry.
    if (!geometry.ok || geometry.heads == 0 ||
        (geometry.sectorsPerTrack == 0 && !ExtendedReadAvailable(volume.Drive)))
        Fatal("Error while reading Disk info");
    volume.Heads = geometry.heads;
    volume.SectorsPerTrack = geometry.sectorsPerTrack;
    volume.ChsSectors = uint32_t(geometry.cylinders) * geometry.heads * geometry.sectorsPerTrack;

    if (gpt) {
        FindGptPartition(volume);
    } else if (slot == 4) {
        if (!FindLogicalLinux(volume, record.subspan(kTableOffset + extended * kEntrySize, kEntrySize)))
            Fatal("No Linux partition on first Hard drive");
    } else {
        Bytes entry = record.subspan(kTableOffset + slot * kEntrySize, kEntrySize);
        volume.PartitionStart = Le32(entry, 8);
        volume.PartitionSectors = Le32(entry, 12);
        NameDevice(volume, uint32_t(slot) + 1);
    }

    ShortText line = "\xFE Linux partition found ";
    line.Append(volume.DeviceName);
    line.Append(" - ", 3);
    FormatMegabytes(volume.PartitionSectors, line);
    line.Append(" Mo", 3);
    WriteLine(line);
}
