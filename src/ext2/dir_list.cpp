// SPDX-License-Identifier: MIT
#include "base/blocks.h"
#include "base/fatal.h"
#include "ext2/ext2.h"

namespace {

constexpr uint32_t kRecordHeaderBytes = 5;  // the inode number, the name's length
constexpr uint32_t kLargestRecord = kRecordHeaderBytes + ShortText::kCapacity;

}  // namespace

// The window must hold a whole record before its length byte can be trusted, so the largest size
// is assumed, clipped to what is left. With `used` 600 and a window over bytes 0 to 511, offset
// 500 wants 100 bytes, passes 512 and refills from 500. An offset before `start` comes from a
// search wrapping to the head. Callers keep `offset` below `used`.
uint32_t DirList::Window::Record(const StoreBytes& records, uint32_t used, uint32_t& offset, ShortText& name) {
    uint32_t wanted = used - offset < kLargestRecord ? used - offset : kLargestRecord;
    if (offset < start || offset + wanted > start + filled) {
        filled = used - offset < kBytes ? used - offset : kBytes;
        start = offset;
        records.Read(start, bytes, filled);
    }
    const uint8_t* record = bytes + (offset - start);
    uint32_t number = Le32(Bytes(record, kRecordHeaderBytes), 0);
    name.Assign(reinterpret_cast<const char*>(record + kRecordHeaderBytes), record[4]);
    offset += kRecordHeaderBytes + record[4];
    return number;
}

void DirList::Use(uint32_t directoryInode) {
    if (directoryInode == directory) return;
    Free();
    directory = directoryInode;
}

void DirList::Free() {
    records.Free();
    // `directory` stays set, so a later Load knows what to read again.
    used = count = 0;
    loaded = false;
    resumeOffset = resumeIndex = 0;
}

inline void DirList::Append(const DirEntry& entry) {
    // The clamp keeps the length within its single header byte and within the record size that
    // Window::Record allows for.
    uint32_t length = entry.nameLength < ShortText::kCapacity ? entry.nameLength : ShortText::kCapacity;
    uint32_t size = kRecordHeaderBytes + length;
    if (!records.Reserve(uint64_t(used) + size)) OutOfMemory();
    uint8_t header[kRecordHeaderBytes] = {uint8_t(entry.inodeNumber), uint8_t(entry.inodeNumber >> 8),
                                          uint8_t(entry.inodeNumber >> 16), uint8_t(entry.inodeNumber >> 24),
                                          uint8_t(length)};
    records.Write(used, header, kRecordHeaderBytes);
    records.Write(used + kRecordHeaderBytes, entry.name, length);
    used += size;
    count++;
}

void DirList::Load(Volume& volume) {
    if (loaded) return;
    Free();
    // Set after Free, which clears it. An empty directory counts as loaded too, so it is not read
    // at each lookup.
    loaded = true;
    DirCursor cursor(volume, directory);
    DirEntry entry;
    while (cursor.Next(entry)) Append(entry);
}

uint32_t DirList::Find(Volume& volume, const ShortText& name, Inode& inode, bool (*wanted)(const Inode&)) {
    Load(volume);
    if (count == 0) return 0;
    Window window;
    ShortText seen;
    uint32_t offset = resumeOffset;
    uint32_t index = resumeIndex;
    // Each record is looked at once at most, from the resume point round to it: with 3 entries and
    // `resumeIndex` 2, the order is 2, 0, 1.
    for (uint32_t looked = 0; looked < count; looked++) {
        uint32_t number = window.Record(records, used, offset, seen);
        // The next record, wrapping round after the last.
        if (++index == count) {
            index = 0;
            offset = 0;
        }
        if (!(seen == name)) continue;
        // A refused candidate still overwrites `inode`, so its contents mean nothing when 0 is
        // returned.
        ReadInode(volume, number, inode);
        if (!wanted(inode)) continue;
        // Both already point past the match, or to the head after the last record. A failed search
        // leaves them unchanged.
        resumeOffset = offset;
        resumeIndex = index;
        return number;
    }
    return 0;
}

bool AnyEntry(const Inode&) {
    return true;
}

uint32_t FindEntry(Volume& volume, DirList& current, uint32_t directoryInode, const ShortText& name,
                   Inode& inode, bool (*wanted)(const Inode&)) {
    if (directoryInode == current.Directory()) return current.Find(volume, name, inode, wanted);
    // This walk starts at the head each time and stops at the first accepted match.
    DirCursor cursor(volume, directoryInode);
    DirEntry entry;
    while (cursor.Next(entry)) {
        if (!entry.Named(name)) continue;
        ReadInode(volume, entry.inodeNumber, inode);
        if (wanted(inode)) return entry.inodeNumber;
    }
    return 0;
}
