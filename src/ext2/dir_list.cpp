// SPDX-License-Identifier: MIT
#include "base/blocks.h"
#include "ext2/ext2.h"

void DirList::Use(uint32_t directoryInode) {
    if (directoryInode == directory) return;
    Free();
    directory = directoryInode;
}

void DirList::Free() {
    DirNode* node = head;
    for (uint32_t i = 0; i < count; i++) {
        DirNode* next = node->Next;
        FreeBlock(node);
        node = next;
    }
    head = tail = nullptr;
    count = 0;
    loaded = false;
    resumeIndex = 0;
    resumeNode = nullptr;
}

inline void DirList::Append(const DirEntry& entry) {
    auto* node = static_cast<DirNode*>(NewBlock(sizeof(DirNode)));
    node->Name.Assign(entry.name, entry.nameLength);
    node->InodeNumber = entry.inodeNumber;
    node->Next = nullptr;
    if (count == 0) head = node;
    else tail->Next = node;
    tail = node;
    count++;
}

void DirList::Load(Volume& volume) {
    if (loaded) return;
    Free();
    loaded = true;
    DirCursor cursor(volume, directory);
    DirEntry entry;
    while (cursor.Next(entry)) Append(entry);
}

uint32_t DirList::Find(Volume& volume, const ShortText& name, Inode& inode, bool (*wanted)(const Inode&)) {
    Load(volume);
    if (count == 0) return 0;
    uint32_t index = resumeNode ? resumeIndex : 0;
    DirNode* node = resumeNode ? resumeNode : head;
    for (uint32_t seen = 0; seen < count; seen++) {
        bool named = node->Name == name;
        uint32_t number = node->InodeNumber;
        // The next node, wrapping round after the last.
        if (++index == count) {
            index = 0;
            node = head;
        } else {
            node = node->Next;
        }
        if (!named) continue;
        ReadInode(volume, number, inode);
        if (!wanted(inode)) continue;
        resumeIndex = index;
        resumeNode = node;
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
    DirCursor cursor(volume, directoryInode);
    DirEntry entry;
    while (cursor.Next(entry)) {
        if (!entry.Named(name)) continue;
        ReadInode(volume, entry.inodeNumber, inode);
        if (wanted(inode)) return entry.inodeNumber;
    }
    return 0;
}
