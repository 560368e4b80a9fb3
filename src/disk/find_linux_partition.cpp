// SPDX-License-Identifier: MIT
#include "base/bytes.h"
#include "base/fatal.h"
#include "base/output.h"
#include "disk/volume.h"

namespace {

constexpr uint8_t kLinuxType = 0x83;
constexpr uint8_t kGptProtectiveType = 0xEE;
constexpr size_t kTableOffset = 446;
constexpr size_t kEntrySize = 16;
constexpr uint32_t kFirstLogical = 5;
// Linux's own limit on a disk's partitions: a chain no longer than this
// can be read to its end, and a hostile one no further.
constexpr uint32_t kMostLogical = 256;

ShortText Text(const char* text) {
    ShortText made;
    made.AppendText(text);
    return made;
}

bool Extended(uint8_t type) {
    return type == 0x05 || type == 0x0F || type == 0x85;
}

// The boot record of `drive`, checked by its signature: null, or why not.
const char* ReadBootRecord(uint8_t drive, uint8_t* mbr) {
    if (DiskReadSectors(drive, 0, 0, 1, 1, mbr) > 0xFF) return "Error while reading MBR";
    if (Le16(Bytes(mbr, kSectorSize), 510) != 0xAA55) return "Invalide MBR or Read Error";
    return nullptr;
}

// The disk half of `volume` from function 08h: null, or why it cannot be had.
const char* TakeGeometry(Volume& volume, uint8_t drive) {
    volume.Drive = drive;
    DiskGeometry geometry = DiskGetGeometry(drive);
    // Zero heads (DH = 0xFF) would divide by zero in every CHS read. Zero
    // sectors is how 08h shows 64 (small USB disks): no CHS then, but the
    // extended read needs no geometry.
    if (!geometry.ok || geometry.heads == 0 ||
        (geometry.sectorsPerTrack == 0 && !ExtendedReadAvailable(drive)))
        return "Error while reading Disk info";
    volume.Heads = geometry.heads;
    volume.SectorsPerTrack = geometry.sectorsPerTrack;
    volume.ChsSectors = uint32_t(geometry.cylinders) * geometry.heads * geometry.sectorsPerTrack;
    return nullptr;
}

// The logical partitions of the extended partition `extended` (a boot
// record entry): a chain of extended boot records, each holding a logical
// partition (entry 1, its start from that record) and the link to the
// next record (entry 2, its start from the extended partition's). Numbered
// from 5 in chain order, an empty entry taking no number. The chain ends
// at a record read before, a link outside the extended partition, a
// record that cannot be read or lacks its signature; what came before
// stays. True when a visit stopped it.
bool WalkLogical(Volume& volume, Bytes extended, PartitionVisit visit, void* context) {
    uint32_t base = Le32(extended, 8);
    uint32_t size = Le32(extended, 12);
    uint32_t seen[kMostLogical];  // each record's link, from the extended partition's start
    uint32_t records = 0;
    uint32_t number = kFirstLogical;
    for (uint32_t link = 0; link < size && records < kMostLogical;) {
        for (uint32_t i = 0; i < records; i++)
            if (seen[i] == link) return false;
        seen[records++] = link;
        uint64_t at = uint64_t(base) + link;
        // The records are read as bytes of a "partition" of everything up
        // to the extended one's end: a read past it or past the BIOS
        // answers. Set afresh each time: a visit may have read elsewhere.
        volume.PartitionStart = 0;
        volume.PartitionSectors = uint64_t(base) + size;
        uint8_t sector[kSectorSize];
        if (TryReadPartition(volume, at * kSectorSize, sector, kSectorSize)) return false;
        Bytes record(sector);
        if (Le16(record, 510) != 0xAA55) return false;
        Bytes logical = record.subspan(kTableOffset, kEntrySize);
        if (logical[4] != 0 && Le32(logical, 12) != 0) {
            PartitionEntry entry{number++, logical[4], logical[4] == kLinuxType, at + uint64_t(Le32(logical, 8)),
                                 Le32(logical, 12)};
            if (visit(context, volume, entry)) return true;
        }
        Bytes next = record.subspan(kTableOffset + kEntrySize, kEntrySize);
        if (!Extended(next[4])) return false;
        link = Le32(next, 8);
    }
    return false;
}

// Takes the entry the walk meets into the volume's partition fields.
void Take(Volume& volume, const PartitionEntry& entry) {
    volume.PartitionStart = entry.start;
    volume.PartitionSectors = entry.sectors;
    NameDevice(volume, entry.number);
}

bool TakeFirstLinux(void* found, Volume& volume, const PartitionEntry& entry) {
    if (!entry.linuxType) return false;
    Take(volume, entry);
    *static_cast<bool*>(found) = true;
    return true;
}

struct Numbered {
    uint32_t number;
    bool found;
};

bool TakeNumbered(void* context, Volume& volume, const PartitionEntry& entry) {
    auto& wanted = *static_cast<Numbered*>(context);
    if (entry.number != wanted.number) return false;
    Take(volume, entry);
    wanted.found = true;
    return true;
}

// The disk's default partition: the first primary Linux entry; without
// one, a GPT where an entry protects one, else the first logical Linux
// partition. The refusals come in the order they always have: the table,
// then whether it has Linux at all, then the geometry.
ShortText FindDefault(Volume& volume, const DeviceChoice& choice) {
    ShortText noLinux = "No Linux partition on ";
    if (choice.named) noLinux.Append(choice.name);
    else noLinux.AppendText("first Hard drive");

    uint8_t mbr[kSectorSize];
    if (const char* failure = ReadBootRecord(choice.drive, mbr)) return Text(failure);
    Bytes record(mbr);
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
        if (!gpt && extended == 4) return noLinux;
    }
    if (const char* failure = TakeGeometry(volume, choice.drive)) return Text(failure);

    if (gpt) {
        bool found = false;
        if (const char* failure = FindGptPartition(volume, found)) return Text(failure);
        if (!found) return noLinux;
    } else if (slot == 4) {
        bool found = false;
        WalkLogical(volume, record.subspan(kTableOffset + extended * kEntrySize, kEntrySize), TakeFirstLinux,
                    &found);
        if (!found) return noLinux;
    } else {
        Bytes entry = record.subspan(kTableOffset + slot * kEntrySize, kEntrySize);
        volume.PartitionStart = Le32(entry, 8);
        volume.PartitionSectors = Le32(entry, 12);
        NameDevice(volume, uint32_t(slot) + 1);
    }
    return {};
}

char Lower(char c) {
    return c >= 'A' && c <= 'Z' ? char(c + ('a' - 'A')) : c;
}

}  // namespace

uint32_t DiskCount() {
    DiskGeometry first = DiskGetGeometry(kFirstHardDisk);
    if (!first.ok || first.drives == 0) return 1;
    return first.drives > kMostDisks ? kMostDisks : first.drives;
}

const char* WalkPartitions(Volume& volume, uint8_t drive, PartitionVisit visit, void* context) {
    uint8_t mbr[kSectorSize];
    if (const char* failure = ReadBootRecord(drive, mbr)) return failure;
    if (const char* failure = TakeGeometry(volume, drive)) return failure;
    Bytes record(mbr);
    int extended = 4;
    for (int slot = 0; slot < 4; slot++) {
        uint8_t type = record[kTableOffset + slot * kEntrySize + 4];
        if (type == kGptProtectiveType) return WalkGptPartitions(volume, visit, context);
        if (extended == 4 && Extended(type)) extended = slot;
    }
    for (uint32_t slot = 0; slot < 4; slot++) {
        Bytes entry = record.subspan(kTableOffset + slot * kEntrySize, kEntrySize);
        if (entry[4] == 0 || Extended(entry[4]) || Le32(entry, 12) == 0) continue;
        if (visit(context, volume, {slot + 1, entry[4], entry[4] == kLinuxType, Le32(entry, 8), Le32(entry, 12)}))
            return nullptr;
    }
    if (extended < 4) WalkLogical(volume, record.subspan(kTableOffset + extended * kEntrySize, kEntrySize), visit, context);
    return nullptr;
}

void NameDisk(uint8_t drive, ShortText& out, uint32_t number) {
    out.AppendText("/dev/hd");
    out.Append(char('a' + (drive - kFirstHardDisk)));
    char digits[10];
    if (number) out.Append(digits, size_t(PutUnsigned(digits, number, 0) - digits));
}

void NameDevice(Volume& volume, uint32_t number) {
    volume.DeviceName.Clear();
    NameDisk(volume.Drive, volume.DeviceName, number);
}

DeviceChoice ParseDevice(const ShortText& text) {
    DeviceChoice choice{};
    choice.named = true;
    // Lowercased, then matched from the front: "/dev/" or not, "hd", a
    // disk letter, up to 9 digits of a number other than 0.
    char typed[ShortText::kCapacity + 1];
    for (size_t i = 0; i < text.length; i++) typed[i] = Lower(text.text[i]);
    typed[text.length] = '\0';
    const char* at = typed;
    const char* prefix = "/dev/";
    while (*prefix && *at == *prefix) at++, prefix++;
    if (*prefix) at = typed;
    const char* name = at;
    bool valid = at[0] == 'h' && at[1] == 'd' && at[2] >= 'a' && at[2] <= 'z';
    if (valid) {
        choice.drive = uint8_t(kFirstHardDisk + (at[2] - 'a'));
        at += 3;
        const char* digits = at;
        while (*at >= '0' && *at <= '9' && at - digits < 9) choice.number = choice.number * 10 + uint32_t(*at++ - '0');
        valid = *at == '\0' && (at == digits || choice.number > 0);
    }
    choice.valid = valid;
    if (valid) {
        NameDisk(choice.drive, choice.name, choice.number);
        return choice;
    }
    // Shown in refusals as typed, but never a control byte: it may end a
    // program on a terminal.
    choice.name = "/dev/";
    for (size_t i = size_t(name - typed); i < text.length; i++) {
        char c = text.text[i];
        choice.name.Append(uint8_t(c) < 0x20 || c == 0x7F ? '?' : c);
    }
    return choice;
}

ShortText FindPartition(Volume& volume, const DeviceChoice& choice) {
    ShortText noPartition = "No partition ";
    noPartition.Append(choice.name);
    // The start-up default asks nothing of disks it does not read.
    if (choice.named && (!choice.valid || choice.drive - kFirstHardDisk >= int(DiskCount()))) return noPartition;
    if (choice.number == 0) return FindDefault(volume, choice);
    Numbered wanted{choice.number, false};
    if (const char* failure = WalkPartitions(volume, choice.drive, TakeNumbered, &wanted)) return Text(failure);
    if (!wanted.found) return noPartition;
    return {};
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

void ReportPartition(const Volume& volume) {
    ShortText line = "\xFE Linux partition found ";
    line.Append(volume.DeviceName);
    line.Append(" - ", 3);
    FormatMegabytes(volume.PartitionSectors, line);
    line.Append(" Mo", 3);
    WriteLine(line);
}

void FindLinuxPartition(Volume& volume) {
    DeviceChoice first{};
    first.valid = true;
    first.drive = kFirstHardDisk;
    ShortText refusal = FindPartition(volume, first);
    if (!refusal.Empty()) Fatal(refusal);
    ReportPartition(volume);
}
