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

}  // namespace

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

    // Primary entries only: extended partitions are not followed. A GPT is
    // read only when no primary entry is Linux and one protects a GPT.
    auto typeOf = [&](int slot) { return record[kTableOffset + slot * kEntrySize + 4]; };
    int slot = 0;
    while (slot < 4 && typeOf(slot) != kLinuxType) slot++;
    bool gpt = false;
    if (slot == 4) {
        for (int other = 0; other < 4; other++) gpt = gpt || typeOf(other) == kGptProtectiveType;
        if (!gpt) Fatal("No Linux partition on first Hard drive");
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
    } else {
        Bytes entry = record.subspan(kTableOffset + slot * kEntrySize, kEntrySize);
        volume.PartitionStart = Le32(entry, 8);
        volume.PartitionSectors = Le32(entry, 12);
        volume.DeviceName = "/dev/hd";
        volume.DeviceName.Append(char('a' + (volume.Drive - kFirstHardDisk)));
        volume.DeviceName.Append(char('1' + slot));
    }

    ShortText line = "\xFE Linux partition found ";
    line.Append(volume.DeviceName);
    line.Append(" - ", 3);
    FormatMegabytes(volume.PartitionSectors, line);
    line.Append(" Mo", 3);
    WriteLine(line);
}
