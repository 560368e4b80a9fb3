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

// How a walk goes: from which directory a relative path starts, whether
// it may end on a directory, and whether it says why it fails.
struct WalkRules {
    uint32_t start;
    bool directories;
    bool quiet;
};

void Say(const WalkRules& rules, const ShortText& line) {
    if (!rules.quiet) WriteLine(line);
}

bool Walk(const ShortText& path, Inode& file, uint32_t& found, const WalkRules& rules) {
    PathQueue queue;
    queue.Prepend(path);
    uint32_t directory = rules.start;
    int linksFollowed = 0;
    for (;;) {
        ShortText name;
        bool fromRoot;
        if (!queue.Next(name, fromRoot)) break;
        if (fromRoot) directory = kRootInode;
        bool last = queue.Empty();
        if (name.Empty()) {  // the path ended in "/": what it named is a directory
            if (rules.directories) {
                ReadInode(TheVolume, directory, file);
                found = directory;
                return true;
            }
            Say(rules, "Not a file");
            return false;
        }
        uint32_t number = FindEntry(TheVolume, CurrentList, directory, name, file);
        if (number == 0) break;
        if (file.Encrypted()) {  // a file, a directory on the way or a link: nothing in it is readable
            Say(rules, "Encrypted");
            return false;
        }
        if (file.Type() == kTypeSymlink) {
            // The rest of the path goes on from the link's text, from the
            // link's own directory unless the text begins with "/".
            if (rules.quiet ? ++linksFollowed > 40 : !CountLink(linksFollowed)) return false;
            ShortText target;
            LinkText read = ReadLinkText(TheVolume, file, target);
            if (read == LinkText::TooLong) {
                Say(rules, "Link to long");  // not fatal here: the session goes on
                return false;
            }
            if (read == LinkText::Missing || target.Empty() || !queue.Prepend(target)) break;
            continue;
        }
        if (last) {
            found = number;
            if (file.Type() == kTypeRegular || (rules.directories && file.Type() == kTypeDirectory)) return true;
            Say(rules, "Not a file");
            return false;
        }
        if (file.Type() != kTypeDirectory) break;
        directory = number;
    }
    Say(rules, "path not found");
    return false;
}

}  // namespace

bool FindFileOrSay(const ShortText& path, Inode& file) {
    uint32_t number;
    return FindEntryOrSay(path, file, number, false);
}

bool FindEntryOrSay(const ShortText& path, Inode& found, uint32_t& number, bool directories) {
    if (path.Empty()) {
        WriteLine("Required parameter missing");
        return false;
    }
    return Walk(path, found, number, {CurrentInode, directories, false});
}

bool FollowLink(uint32_t directory, const ShortText& text, Inode& found, uint32_t& number) {
    return !text.Empty() && Walk(text, found, number, {directory, true, true});
}

ShortText LastName(const ShortText& path) {
    size_t end = path.length;
    while (end > 0 && path.text[end - 1] == '/') end--;
    size_t from = end;
    while (from > 0 && path.text[from - 1] != '/') from--;
    ShortText name;
    name.Assign(path.text + from, end - from);
    return name;
}
