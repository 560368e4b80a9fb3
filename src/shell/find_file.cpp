// SPDX-License-Identifier: MIT
#include "base/output.h"
#include "ext2/ext2.h"
#include "shell/navigation.h"

namespace {

// The path still to walk: a link's text goes in front of what is left,
// so it can outgrow one ShortText.
struct PathQueue {
    static constexpr size_t kCapacity = 2 * ShortText::kCapacity + 2;
    char text[kCapacity];
    size_t start = 0;
    size_t end = 0;

    bool Empty() const { return start == end; }

    // Puts `front` and a "/" before what is left; false when it cannot fit.
    bool Prepend(const ShortText& front) {
        size_t left = end - start;
        size_t gap = left ? 1 : 0;
        if (front.length + gap + left > kCapacity) return false;
        __builtin_memmove(text + front.length + gap, text + start, left);
        __builtin_memcpy(text, front.text, front.length);
        if (gap) text[front.length] = '/';
        start = 0;
        end = front.length + gap + left;
        return true;
    }

    // The next name; a leading "/" sets `fromRoot`. Empty names (doubled
    // or trailing slashes) are passed over.
    bool Next(ShortText& name, bool& fromRoot) {
        fromRoot = false;
        while (start < end && text[start] == '/') {
            fromRoot = fromRoot || start == 0;
            start++;
        }
        size_t from = start;
        while (start < end && text[start] != '/') start++;
        if (start - from > ShortText::kCapacity) return false;
        name.Assign(text + from, start - from);
        return true;
    }
};

// Where the last name was found in which DirList: the next search starts
// just after it and wraps round, so a session copying a directory's files
// in their order finds each at once instead of scanning from the head
// (10,000 copies were quadratic). Only a damaged directory holds a name
// twice; there either entry may be found.
struct {
    uint32_t loads = 0;
    uint32_t index = 0;
    DirNode* node = nullptr;
} resume;

// The inode number of `name` in directory `directory`, 0 when it has none.
// The current directory's DirList is used as it is; another's is loaded.
uint32_t LookUp(uint32_t directory, const ShortText& name) {
    if (DirCount == 0 || DirListInode != directory) LoadDirectory(TheVolume, directory);
    if (DirCount == 0) return 0;
    bool resumable = resume.loads == DirListLoads && resume.index < DirCount;
    uint32_t index = resumable ? resume.index : 0;
    DirNode* node = resumable ? resume.node : DirHead;
    for (uint32_t seen = 0; seen < DirCount; seen++) {
        bool found = node->Name == name;
        uint32_t number = node->InodeNumber;
        // The next node: Next is meaningful only before the last one.
        if (++index == DirCount) {
            index = 0;
            node = DirHead;
        } else {
            node = node->Next;
        }
        if (found) {
            resume = {DirListLoads, index, node};
            return number;
        }
    }
    return 0;
}

bool Walk(const ShortText& path, Inode& file) {
    PathQueue queue;
    queue.Prepend(path);
    uint32_t directory = CurrentInode;
    int linksFollowed = 0;
    for (;;) {
        ShortText name;
        bool fromRoot;
        if (!queue.Next(name, fromRoot)) break;
        if (fromRoot) directory = kRootInode;
        bool last = queue.Empty();
        if (name.Empty()) {  // the path ended in "/": what it named is a directory
            WriteLine("Not a file");
            return false;
        }
        uint32_t number = LookUp(directory, name);
        if (number == 0) break;
        ReadInode(TheVolume, number, file);
        if (file.Type() == kTypeSymlink) {
            // The rest of the path goes on from the link's text, from the
            // link's own directory unless the text begins with "/".
            if (!CountLink(linksFollowed)) return false;
            ShortText target;
            LinkText read = ReadLinkText(TheVolume, file, target);
            if (read == LinkText::TooLong) {
                WriteLine("Link to long");  // not fatal here: the session goes on
                return false;
            }
            if (read == LinkText::Missing || target.Empty() || !queue.Prepend(target)) break;
            continue;
        }
        if (last) {
            if (file.Type() == kTypeRegular) return true;
            WriteLine("Not a file");
            return false;
        }
        if (file.Type() != kTypeDirectory) break;
        directory = number;
    }
    WriteLine("path not found");
    return false;
}

}  // namespace

bool FindFile(const ShortText& path, Inode& file, ShortText& name) {
    if (path.Empty()) {
        WriteLine("Required parameter missing");
        return false;
    }
    // The last name as typed: a copy is named after it, not after a link's target.
    name.Clear();
    size_t end = path.length;
    while (end > 0 && path.text[end - 1] == '/') end--;
    size_t from = end;
    while (from > 0 && path.text[from - 1] != '/') from--;
    name.Assign(path.text + from, end - from);

    bool found = Walk(path, file);
    // The next ls or cd must find the current directory's entries, or none.
    if (DirListInode != CurrentInode) FreeDirList();
    return found;
}
