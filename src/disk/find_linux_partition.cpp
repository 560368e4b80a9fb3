#include "disk/bytes.h"
#include "disk/volume.h"
#include "shell/fatal.h"
#include "shell/output.h"

namespace {

constexpr uint8_t kFirstHardDisk = 0x80;
constexpr uint8_t kLinuxType = 0x83;
constexpr size_t kTableOffset = 446;
constexpr size_t kEntrySize = 16;

}  // namespace

// The size in megabytes as printf("%2.2f") shows sectors * 512 / 1048576,
// without floating point: hundredths = sectors * 25 / 512, and an exact tie
// rounds to even as the C library does.
void FormatMegabytes(uint32_t sectors, ShortText& out) {
    uint64_t scaled = uint64_t(sectors) * 25;
    uint32_t hundredths = uint32_t(scaled >> 9);
    uint32_t remainder = uint32_t(scaled & 511);
    if (remainder > 256 || (remainder == 256 && (hundredths & 1))) hundredths++;
    char digits[16];
    char* end = PutUnsigned(digits, hundredths / 100, 0);
    *end++ = '.';
    *end++ = char('0' + hundredths / 10 % 10);
    *end++ = char('0' + hundredths % 10);
    out.Append(digits, size_t(end - digits));
}

void FindLinuxPartition(Volume& volume) {
    uint8_t mbr[kSectorSize];
    if (DiskReadSectors(kFirstHardDisk, 0, 0, 1, 1, mbr) > 0xFF) Fatal("Error while reading MBR");
    Bytes record(mbr);
    if (Le16(record, 510) != 0xAA55) Fatal("Invalide MBR or Read Error");

    // Primary entries only: extended partitions are not followed.
    int slot = 0;
    while (slot < 4 && record[kTableOffset + slot * kEntrySize + 4] != kLinuxType) slot++;
    if (slot == 4) Fatal("No Linux partition on first Hard drive");
    Bytes entry = record.subspan(kTableOffset + slot * kEntrySize, kEntrySize);

    volume.Drive = kFirstHardDisk;
    DiskGeometry geometry = DiskGetGeometry(volume.Drive);
    // Zero heads (DH = 0xFF) or sectors would divide by zero in every read.
    if (!geometry.ok || geometry.heads == 0 || geometry.sectorsPerTrack == 0)
        Fatal("Error while reading Disk info");
    volume.Heads = geometry.heads;
    volume.SectorsPerTrack = geometry.sectorsPerTrack;

    volume.PartitionStart = Le32(entry, 8);
    volume.PartitionSectors = Le32(entry, 12);

    volume.DeviceName = "/dev/hd";
    volume.DeviceName.Append(char('a' + (volume.Drive - kFirstHardDisk)));
    volume.DeviceName.Append(char('1' + slot));

    ShortText line = "\xFE Linux partition found ";
    line.Append(volume.DeviceName);
    line.Append(" - ", 3);
    FormatMegabytes(volume.PartitionSectors, line);
    line.Append(" Mo", 3);
    WriteLine(line);
}
