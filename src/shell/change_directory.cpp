#include "disk/bytes.h"
#include "ext2/ext2.h"
#include "shell/fatal.h"
#include "shell/navigation.h"
#include "shell/output.h"

namespace {

// Linux's own limit, so every path that resolves there resolves here.
constexpr int kMaxLinksPerCommand = 40;
constexpr uint32_t kMaxLinkSize = 126;
constexpr size_t kInlineLinkOffset = 40;  // the i_block area

enum class Step { Entered, Stopped, Link };

bool AtRoot() {
    return CurrentPath.length == 1 && CurrentPath.text[0] == '/';
}

// Looks `name` up in the current directory. Entered: CurrentInode names
// that directory now (or the name was "."). Link: `link` holds the link's
// inode. Stopped: nothing entered, any answer already printed.
Step EnterComponent(const ShortText& name, Inode& link) {
    if (name == ".") return Step::Entered;
    if (name == ".." && AtRoot()) return Step::Stopped;
    if (DirCount == 0) LoadDirectory();
    DirNode* node = DirHead;
    for (uint32_t i = 0; i < DirCount; i++, node = node->Next) {
        if (!(node->Name == name)) continue;
        Inode inode;
        ReadInode(TheVolume, node->InodeNumber, inode);
        if (inode.Type() == kTypeDirectory) {
            CurrentInode = node->InodeNumber;
            return Step::Entered;
        }
        if (inode.Type() == kTypeSymlink) {
            link = inode;
            return Step::Link;
        }
    }
    WriteLine("path not found");
    return Step::Stopped;
}

// Linux's test for a link whose text sits in i_block: no data block of
// its own, an extended-attribute block aside.
bool IsFastLink(const Inode& link) {
    uint32_t attributeSectors = link.i_file_acl != 0 ? TheVolume.BlockSize / 512 : 0;
    return link.i_blocks == attributeSectors;
}

// The link's text, up to i_size bytes or the first zero byte. False when a
// block-held text has no readable block.
bool ReadLinkText(const Inode& link, ShortText& target) {
    if (link.i_size > kMaxLinkSize) Fatal("Link to long");
    uint8_t slowText[kMaxLinkSize];
    const uint8_t* text;
    uint32_t available;
    if (IsFastLink(link)) {
        text = link.raw + kInlineLinkOffset;
        available = kInodeBytesRead - kInlineLinkOffset;  // never past the bytes read
    } else {
        BlockMap map(TheVolume, link);
        MappedBlock first = map.Map(0);
        if (first.where == Where::Nowhere) return false;
        for (uint32_t i = 0; i < link.i_size; i++) slowText[i] = 0;  // a hole reads as zeros
        if (first.where == Where::Block)
            ReadPartition(TheVolume, first.block * TheVolume.BlockSize, slowText, link.i_size);
        text = slowText;
        available = link.i_size;
    }
    uint32_t length = link.i_size < available ? link.i_size : available;
    target.Clear();
    for (uint32_t i = 0; i < length && text[i] != 0; i++) {
        if (target.length == ShortText::kCapacity) Fatal("Link to long");
        target.Append(char(text[i]));
    }
    return true;
}

void GoToRoot() {
    CurrentPath = "/";
    CurrentInode = kRootInode;
    FreeDirList();
}

// "/usr/lib/" -> "/usr/": drops the trailing "/" and then the last name.
void DropLastName() {
    do CurrentPath.length--;
    while (CurrentPath.length > 1 && CurrentPath.Last() != '/');
}

}  // namespace

uint32_t CurrentInode = kRootInode;
ShortText CurrentPath = "/";

// Walks the path one component at a time. A link ends the walk of its own
// path (what follows it is ignored) and its text is walked instead, so the
// walk is a loop rather than a recursion and link cycles are counted.
void ChangeDirectory(const ShortText& argument) {
    ShortText path = argument;
    int linksFollowed = 0;
    for (;;) {
        if (path.Empty()) {
            WriteLine(CurrentPath);
            return;
        }
        if (path == "." || (path == ".." && AtRoot())) return;

        bool followLink = false;
        while (!path.Empty() && !followLink) {
            ShortText rest;
            SplitAt(path, '/', rest);
            if (path.Empty()) {
                GoToRoot();  // a leading or doubled "/" starts again at the root
            } else {
                Inode link;
                Step step = EnterComponent(path, link);
                if (step == Step::Stopped) return;
                if (step == Step::Link) {
                    if (++linksFollowed > kMaxLinksPerCommand) {
                        WriteLine("Too many links");
                        return;
                    }
                    ShortText target;
                    if (!ReadLinkText(link, target)) {
                        WriteLine("path not found");
                        return;
                    }
                    Write("->", 2);
                    WriteLine(target);
                    FreeDirList();
                    rest = target;
                    followLink = true;
                } else {
                    if (path == "..") DropLastName();
                    else if (!(path == ".")) {
                        CurrentPath.Append(path);
                        CurrentPath.Append('/');
                    }
                    FreeDirList();
                }
            }
            path = rest;
        }
        if (!followLink) return;
    }
}
