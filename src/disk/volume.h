// SPDX-License-Identifier: MIT
// The Volume: everything known about the opened partition, and the one
// path by which file-system bytes are read from it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/short_text.h"
#include "base/store.h"

constexpr uint32_t kSectorSize = 512;
constexpr size_t kSuperblockBytes = 319;

struct Volume {
    // Filled by FindLinuxPartition.
    uint8_t Drive;
    uint8_t Heads;
    uint8_t SectorsPerTrack;  // 0: every read is extended
    // Sectors below this are read by CHS: the cylinders function 08h
    // reports times heads times sectors (below 2^24); the extended read
    // takes the rest.
    uint32_t ChsSectors;
    uint64_t PartitionSectors;  // 64-bit: a GPT partition can pass 2 TiB
    uint64_t PartitionStart;
    ShortText DeviceName;

    // Filled by MountExt2: the superblock's fields as decoded.
    uint32_t BlockSize;
    uint32_t BlockShift;  // log2(BlockSize): shifts where the DOS build has no 64-bit division
    uint32_t GroupCount;
    StoreBytes GroupTable;  // GroupCount descriptors, never released
    uint32_t DescriptorSize;
    uint32_t InodeSize;
    uint32_t s_inodes_count;
    uint32_t s_blocks_count;
    uint32_t s_first_data_block;
    uint32_t s_inodes_per_group;
    uint32_t BlocksPerGroup;
    bool FileTypeInEntries;  // directory entries carry an 8-bit name_len
    bool Extents;            // inodes may map their blocks through extent trees
    bool LargeFiles;         // revision 1 or later: i_size_high counts
};

extern Volume TheVolume;  // the one opened partition, for the whole run

// One int 13h function 02h request; the AX the BIOS leaves (> 0xFF = failure).
uint16_t DiskReadSectors(uint8_t drive, uint8_t head, uint16_t cylinder,
                         uint8_t sector, uint8_t count, void* buffer);

struct DiskGeometry {
    bool ok;
    uint8_t heads;
    uint8_t sectorsPerTrack;
    uint16_t cylinders;  // 1 to 1024: the highest cylinder reported, plus one
    uint8_t drives;      // the hard disks the BIOS has (DL)
};
DiskGeometry DiskGetGeometry(uint8_t drive);

// The partition's size in bytes; saturates rather than wraps for a table
// that claims an absurd size.
inline uint64_t PartitionBytes(const Volume& volume) {
    return volume.PartitionSectors >> 55 ? ~0ull : volume.PartitionSectors * kSectorSize;
}

// Copies `count` bytes found `offset` bytes into the partition, or ends the
// program with "Read error" (or "Sector out of BIOS range", "Out of memory").
void ReadPartition(Volume& volume, uint64_t offset, void* destination, uint32_t count);
// The same, answering instead: null when read, else the text that
// ReadPartition would end the program with.
const char* TryReadPartition(Volume& volume, uint64_t offset, void* destination, uint32_t count);

// Whose memory a destination is: the system's own, or the machine's
// OutsideBuffer, which is written only through the BIOS and OutsideWrite.
// A stop leaves outside bytes as they were, not zeros: the one reader of
// them, copy, throws them away then.
enum class Memory : uint8_t { Own, Outside };
void ReadPartition(Volume& volume, uint64_t offset, void* destination, uint32_t count, Memory memory);

// The same into `store` from `at` on, which has room for them: through a
// buffer of the system's own of up to 64 sectors, as large as memory
// allows, so it costs the BIOS requests of one ReadPartition where
// memory is plenty.
const char* TryReadPartitionToStore(Volume& volume, uint64_t offset, StoreBytes& store, uint32_t at, uint32_t count);
void ReadPartitionToStore(Volume& volume, uint64_t offset, StoreBytes& store, uint32_t at, uint32_t count);

// Reads `count` (at most 64) whole sectors at absolute `lba` of the disk
// in one BIOS request, by CHS within the cylinders the BIOS reports and by
// the extended read past them; false when the BIOS reports a failure.
bool ReadLba(Volume& volume, uint64_t lba, uint32_t count, void* buffer);

// The report line's size: printf("%2.2f") of sectors * 512 / 1048576,
// appended to `out`.
void FormatMegabytes(uint64_t sectors, ShortText& out);

constexpr uint8_t kFirstHardDisk = 0x80;
constexpr uint32_t kMostDisks = 8;

// The BIOS's hard disks, 80h up: as many as function 08h on the first
// reports, 1 to 8.
uint32_t DiskCount();

// One partition as its disk's table describes it: numbered 1 to 4 for the
// boot record's entries, 5 up for the logical ones in chain order, or by
// entry for a GPT.
struct PartitionEntry {
    uint32_t number;
    uint8_t type;  // the boot record's type byte; 0 for a GPT entry
    bool linuxType;  // 83h, or one of the Linux GPT types
    uint64_t start;
    uint64_t sectors;
};

// Met by WalkPartitions for each partition in number order; true stops
// the walk there. `volume` is the walk's own: its disk half stands, its
// partition fields are the walk's unless the visit stops it.
using PartitionVisit = bool (*)(void* context, Volume& volume, const PartitionEntry& entry);

// Fills the disk half of `volume` for `drive` and visits its partitions:
// the boot record's entries (none extended), then the extended chain's
// logical partitions; a GPT's entries instead where the boot record
// protects one. Null, or why the disk has no table to walk: "Error while
// reading MBR", "Invalide MBR or Read Error", "Error while reading Disk
// info".
const char* WalkPartitions(Volume& volume, uint8_t drive, PartitionVisit visit, void* context);

// The GPT half of the walk, once the disk half stands: null, or the
// refusal of a table that is not there or fails its checks.
const char* WalkGptPartitions(Volume& volume, PartitionVisit visit, void* context);

// Looks for the Linux partition in the GPT of a disk whose boot record
// holds a protective entry. Fills the partition fields and DeviceName
// where `found`; null, or the refusal of the table.
const char* FindGptPartition(Volume& volume, bool& found);

// A partition as the user names it ("hda5", "/dev/hda5", "HDB1", or a
// disk alone, "hdb": number 0, that disk's default partition). `name` is
// what refusals call it ("/dev/hdb5"); where the text names no device
// (`valid` false) it is the text as typed, after "/dev/".
struct DeviceChoice {
    bool valid;
    bool named;  // false: the start-up default, disk 80h without a name
    uint8_t drive;
    uint32_t number;
    ShortText name;
};
DeviceChoice ParseDevice(const ShortText& text);

// Fills the disk half of the Volume for `choice`: the named partition of
// whatever type (none for an extended container), or the disk's default
// one (the first primary Linux entry, else the GPT's first Linux entry,
// else the first logical Linux partition). Empty, or the refusal.
ShortText FindPartition(Volume& volume, const DeviceChoice& choice);

// The report line: "\xFE Linux partition found /dev/hda5 - 512.00 Mo".
void ReportPartition(const Volume& volume);

// The start-up default: disk 80h's default partition, then the report
// line; a refusal ends the program.
void FindLinuxPartition(Volume& volume);

// DeviceName for partition `number` of the volume's drive: "/dev/hda12".
void NameDevice(Volume& volume, uint32_t number);
// "/dev/hdb" for drive 81h, appended to `out`; with a partition
// `number`, "/dev/hdb5".
void NameDisk(uint8_t drive, ShortText& out, uint32_t number = 0);

// Extended read (int 13h 42h) of `count` sectors from absolute `lba`; the
// AX-style result as for DiskReadSectors.
uint16_t DiskExtendedRead(uint8_t drive, uint64_t lba, uint8_t count, void* buffer);
// Int 13h 41h installation check: the BIOS has the extended read.
bool DiskExtensionsPresent(uint8_t drive);
// Whether DiskExtendedRead can be used; the BIOS is asked once per run.
bool ExtendedReadAvailable(uint8_t drive);

// Forgets what an earlier run learned about the BIOS (for repeated runs in
// one process).
void ResetDiskAccess();
