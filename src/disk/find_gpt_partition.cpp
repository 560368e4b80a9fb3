// SPDX-License-Identifier: MIT
#include "base/blocks.h"
#include "base/bytes.h"
#include "base/output.h"
#include "disk/volume.h"

namespace {

constexpr uint32_t kMinHeaderSize = 92;
constexpr uint32_t kMinEntrySize = 128;
// Real tables hold 128 entries (16 KiB); a larger one is taken as damage
// rather than read for hours.
constexpr uint64_t kMaxArrayBytes = 1u << 20;
constexpr uint32_t kArraySectorsPerRead = 32;
constexpr size_t kEntryBytesUsed = 48;  // type GUID, unique GUID, first and last LBA

// Type GUIDs as they lie on disk (the first three fields little-endian):
// Linux file system data, then the root, /usr and /home types that Linux
// systems discover by type.
constexpr uint8_t kLinuxTypes[][16] = {
#define GUID(a, b, c, d, e)                                                                  \
    {uint8_t(a), uint8_t(a >> 8), uint8_t(a >> 16), uint8_t(a >> 24), uint8_t(b), uint8_t(b >> 8), \
     uint8_t(c), uint8_t(c >> 8), uint8_t(d >> 8), uint8_t(d), uint8_t(e >> 40), uint8_t(e >> 32),   \
     uint8_t(e >> 24), uint8_t(e >> 16), uint8_t(e >> 8), uint8_t(e)}
    GUID(0x0FC63DAFu, 0x8483, 0x4772, 0x8E79, 0x3D69D8477DE4ull),  // file system data
    GUID(0x933AC7E1u, 0x2EB4, 0x4F13, 0xB844, 0x0E14E2AEF915ull),  // /home
    // root: x86, x86-64, Alpha, ARC, ARM, ARM-64, IA-64, LoongArch-64,
    // MIPS-32 LE, MIPS-64 LE, PPC, PPC64, PPC64LE, RISC-V-32, RISC-V-64,
    // S390, S390X, TILE-Gx
    GUID(0x44479540u, 0xF297, 0x41B2, 0x9AF7, 0xD131D5F0458Aull),
    GUID(0x4F68BCE3u, 0xE8CD, 0x4DB1, 0x96E7, 0xFBCAF984B709ull),
    GUID(0x6523F8AEu, 0x3EB1, 0x4E2A, 0xA05A, 0x18B695AE656Full),
    GUID(0xD27F46EDu, 0x2919, 0x4CB8, 0xBD25, 0x9531F3C16534ull),
    GUID(0x69DAD710u, 0x2CE4, 0x4E3C, 0xB16C, 0x21A1D49ABED3ull),
    GUID(0xB921B045u, 0x1DF0, 0x41C3, 0xAF44, 0x4C6F280D3FAEull),
    GUID(0x993D8D3Du, 0xF80E, 0x4225, 0x855A, 0x9DAF8ED7EA97ull),
    GUID(0x77055800u, 0x792C, 0x4F94, 0xB39A, 0x98C91B762BB6ull),
    GUID(0x37C58C8Au, 0xD913, 0x4156, 0xA25F, 0x48B1B64E07F0ull),
    GUID(0x700BDA43u, 0x7A34, 0x4507, 0xB179, 0xEEB93D7A7CA3ull),
    GUID(0x1DE3F1EFu, 0xFA98, 0x47B5, 0x8DCD, 0x4A860A654D78ull),
    GUID(0x912ADE1Du, 0xA839, 0x4913, 0x8964, 0xA10EEE08FBD2ull),
    GUID(0xC31C45E6u, 0x3F39, 0x412E, 0x80FB, 0x4809C4980599ull),
    GUID(0x60D5A7FEu, 0x8E7D, 0x435C, 0xB714, 0x3DD8162144E1ull),
    GUID(0x72EC70A6u, 0xCF74, 0x40E6, 0xBD49, 0x4BDA08E8F224ull),
    GUID(0x08A7ACEAu, 0x624C, 0x4A20, 0x91E8, 0x6E0FA67D23F9ull),
    GUID(0x5EEAD9A9u, 0xFE09, 0x4A1E, 0xA1D7, 0x520D00531306ull),
    GUID(0xC50CDD70u, 0x3862, 0x4CC3, 0x90E1, 0x809A8C93EE2Cull),
    // /usr: the same architectures in the same order
    GUID(0x75250D76u, 0x8CC6, 0x458E, 0xBD66, 0xBD47CC81A812ull),
    GUID(0x8484680Cu, 0x9521, 0x48C6, 0x9C11, 0xB0720656F69Eull),
    GUID(0xE18CF08Cu, 0x33EC, 0x4C0D, 0x8246, 0xC6C6FB3DA024ull),
    GUID(0x7978A683u, 0x6316, 0x4922, 0xBBEE, 0x38BFF5A2FECCull),
    GUID(0x7D0359A3u, 0x02B3, 0x4F0A, 0x865C, 0x654403E70625ull),
    GUID(0xB0E01050u, 0xEE5F, 0x4390, 0x949A, 0x9101B17104E9ull),
    GUID(0x4301D2A6u, 0x4E3B, 0x4B2A, 0xBB94, 0x9E0B2C4225EAull),
    GUID(0xE611C702u, 0x575C, 0x4CBE, 0x9A46, 0x434FA0BF7E3Full),
    GUID(0x0F4868E9u, 0x9952, 0x4706, 0x979F, 0x3ED3A473E947ull),
    GUID(0xC97C1F32u, 0xBA06, 0x40B4, 0x9F22, 0x236061B08AA8ull),
    GUID(0x7D14FEC5u, 0xCC71, 0x415D, 0x9D6C, 0x06BF0B3C3EAFull),
    GUID(0x2C9739E2u, 0xF068, 0x46B3, 0x9FD0, 0x01C5A9AFBCCAull),
    GUID(0x15BB03AFu, 0x77E7, 0x4D4A, 0xB12B, 0xC0D084F7491Cull),
    GUID(0xB933FB22u, 0x5C3F, 0x4F91, 0xAF90, 0xE2BB0FA50702ull),
    GUID(0xBEAEC34Bu, 0x8442, 0x439B, 0xA40B, 0x984381ED097Dull),
    GUID(0xCD0F869Bu, 0xD0FB, 0x4CA0, 0xB141, 0x9EA87CC78D66ull),
    GUID(0x8A4F5770u, 0x50AA, 0x4ED3, 0x874A, 0x99B710DB6FEAull),
    GUID(0x55497029u, 0xC7C1, 0x44CC, 0xAA39, 0x815ED1558630ull),
#undef GUID
};

bool IsLinuxType(const uint8_t* guid) {
    for (const auto& type : kLinuxTypes) {
        size_t same = 0;
        while (same < 16 && guid[same] == type[same]) same++;
        if (same == 16) return true;
    }
    return false;
}

uint32_t Crc32(uint32_t crc, const uint8_t* bytes, size_t count) {
    while (count--) {
        crc ^= *bytes++;
        for (int bit = 0; bit < 8; bit++) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
    }
    return crc;
}

constexpr const char* kRefusal = "Invalide MBR or Read Error";

// The header fields the array is found and checked by.
struct GptHeader {
    uint64_t arrayLba;
    uint32_t entryCount;
    uint32_t entrySize;
    uint32_t arrayCrc;
};

// The header at LBA 1, checked by its signature, size and CRC.
bool ReadGptHeader(Volume& volume, GptHeader& fields) {
    uint8_t header[kSectorSize];
    if (!ReadLba(volume, 1, 1, header)) return false;
    Bytes h(header);
    const char signature[] = "EFI PART";
    for (size_t i = 0; i < 8; i++)
        if (header[i] != uint8_t(signature[i])) return false;
    uint32_t headerSize = Le32(h, 12);
    uint32_t headerCrc = Le32(h, 16);
    if (headerSize < kMinHeaderSize || headerSize > kSectorSize) return false;
    uint8_t zeros[4] = {};  // the CRC is taken with its own field zeroed
    uint32_t crc = Crc32(0xFFFFFFFFu, header, 16);
    crc = Crc32(crc, zeros, 4);
    crc = Crc32(crc, header + 20, headerSize - 20);
    if (~crc != headerCrc) return false;

    fields = {Le64(h, 72), Le32(h, 80), Le32(h, 84), Le32(h, 88)};
    return fields.entrySize >= kMinEntrySize && uint64_t(fields.entryCount) * fields.entrySize <= kMaxArrayBytes;
}

// What the array's entries are met by as their bytes stream past: the
// first Linux entry is kept, or (with `visit`) each used entry is visited
// until a visit stops the walk.
struct EntryChoice {
    PartitionVisit visit = nullptr;
    void* context = nullptr;
    Volume* volume = nullptr;
    bool stopped = false;
    uint8_t entry[kEntryBytesUsed];  // the entry being gathered
    uint32_t withinEntry = 0;
    uint32_t entryNumber = 1;
    uint8_t chosen[kEntryBytesUsed] = {};
    uint32_t chosenNumber = 0;  // 1-based; 0 while none

    void Met() {
        Bytes e(entry);
        bool used = false;
        for (size_t i = 0; i < 16; i++) used = used || entry[i];
        if (visit) {
            if (!used) return;
            uint64_t first = Le64(e, 32), last = Le64(e, 40);
            stopped = visit(context, *volume,
                            {entryNumber, 0, IsLinuxType(entry), first, last >= first ? last - first + 1 : 0});
        } else if (chosenNumber == 0 && IsLinuxType(entry)) {
            CopyBytes(chosen, entry, sizeof chosen);
            chosenNumber = entryNumber;
        }
    }

    void Take(const uint8_t* bytes, uint32_t count, uint32_t entrySize) {
        for (uint32_t i = 0; i < count && !stopped; i++) {
            if (withinEntry < kEntryBytesUsed) entry[withinEntry] = bytes[i];
            if (++withinEntry < entrySize) continue;
            Met();
            withinEntry = 0;
            entryNumber++;
        }
    }
};

// Reads the whole array, a chunk at a time: its CRC is checked before its
// first Linux entry is believed. A visit that stops the walk ends it.
bool ScanGptArray(Volume& volume, const GptHeader& header, EntryChoice& choice) {
    // As many sectors per read as memory allows: a DOS program whose heap
    // stays in its segment has room for few.
    uint32_t bytes;
    void* room = AllocateUpTo(kArraySectorsPerRead * kSectorSize, kSectorSize, bytes);
    auto* chunk = static_cast<uint8_t*>(room ? room : NewBlock(bytes = kSectorSize));
    uint32_t perRead = bytes / kSectorSize;
    uint32_t crc = 0xFFFFFFFFu;
    bool readOk = true;
    uint64_t left = uint64_t(header.entryCount) * header.entrySize;
    for (uint64_t lba = header.arrayLba; left > 0 && readOk && !choice.stopped; lba += perRead) {
        uint32_t sectors = uint32_t((left + kSectorSize - 1) / kSectorSize);
        if (sectors > perRead) sectors = perRead;
        readOk = ReadLba(volume, lba, sectors, chunk);
        if (!readOk) break;
        uint32_t bytes = left < sectors * kSectorSize ? uint32_t(left) : sectors * kSectorSize;
        choice.Take(chunk, bytes, header.entrySize);
        crc = Crc32(crc, chunk, bytes);
        left -= bytes;
    }
    FreeBlock(chunk);
    return choice.stopped || (readOk && ~crc == header.arrayCrc);
}

}  // namespace

const char* FindGptPartition(Volume& volume, bool& found) {
    GptHeader header;
    EntryChoice choice;
    if (!ReadGptHeader(volume, header) || !ScanGptArray(volume, header, choice)) return kRefusal;
    found = choice.chosenNumber != 0;
    if (!found) return nullptr;

    Bytes picked(choice.chosen);
    uint64_t first = Le64(picked, 32);
    uint64_t last = Le64(picked, 40);
    volume.PartitionStart = first;
    volume.PartitionSectors = last >= first ? last - first + 1 : 0;

    NameDevice(volume, choice.chosenNumber);
    return nullptr;
}

const char* WalkGptPartitions(Volume& volume, PartitionVisit visit, void* context) {
    GptHeader header;
    EntryChoice check;
    // Checked whole before one entry is visited.
    if (!ReadGptHeader(volume, header) || !ScanGptArray(volume, header, check)) return kRefusal;
    EntryChoice walk;
    walk.visit = visit;
    walk.context = context;
    walk.volume = &volume;
    return ScanGptArray(volume, header, walk) ? nullptr : kRefusal;
}
