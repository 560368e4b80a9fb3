// SPDX-License-Identifier: MIT
// copy of a directory: every regular file, directory and link under it,
// depth first in on-disk order, with one directory block open at a time.
#include "base/blocks.h"
#include "base/output.h"
#include "base/stop.h"
#include "base/store.h"
#include "ext2/ext2.h"
#include "shell/commands.h"
#include "shell/copy.h"
#include "shell/navigation.h"

namespace {

// Files from this size on are measured against the disk's free room
// before they are written.
constexpr uint64_t kMeasuredFrom = 64 * 1024;

// The helpers of the walk below that hold a path or a link's text are
// never inlined: their buffers are on the stack only while they run, not
// under the file copy and the link walks as well (DOS has 14 KiB of it).

// One open directory of the walk: where its walk stands, and how long the
// local and the shown path are for it. The levels lie in the store, so
// depth costs no stack.
struct Level {
    uint32_t inode;
    uint32_t position;
    uint32_t localLength;
    uint32_t shownLength;
    uint32_t fresh;  // made by this copy: nothing was in its way before
};

// The files of more than one name copied so far, by inode: where the
// first name's copy went, for the others to be linked to. A table of
// slots (inode, offset of the path, its length) in the store, open
// addressing, doubled when half full; the paths after one another.
class FirstNames {
  public:
    ~FirstNames() {
        slots.Free();
        paths.Free();
    }

    bool Find(uint32_t inode, char* path) const {
        if (!capacity) return false;
        for (uint32_t at = Start(inode);; at = (at + 1) & (capacity - 1)) {
            Slot slot = Read(at);
            if (slot.inode == 0) return false;
            if (slot.inode != inode) continue;
            paths.Read(slot.offset, path, slot.length);
            path[slot.length] = '\0';
            return true;
        }
    }

    // Out of memory, a name is only not remembered: the next one is
    // copied again.
    void Add(uint32_t inode, const char* path) {
        uint32_t length = uint32_t(PathLength(path));
        if ((used + 1) * 2 > capacity && !Grow()) return;
        if (!paths.Reserve(uint64_t(pathsEnd) + length)) return;
        paths.Write(pathsEnd, path, length);
        Place({inode, pathsEnd, length});
        pathsEnd += length;
        used++;
    }

  private:
    struct Slot {
        uint32_t inode, offset, length;
    };
    StoreBytes slots, paths;
    uint32_t capacity = 0, used = 0, pathsEnd = 0;

    uint32_t Start(uint32_t inode) const { return (inode * 2654435761u) & (capacity - 1); }
    Slot Read(uint32_t at) const {
        Slot slot;
        slots.Read(at * sizeof(Slot), &slot, sizeof slot);
        return slot;
    }
    void Place(const Slot& slot) {
        uint32_t at = Start(slot.inode);
        while (Read(at).inode != 0) at = (at + 1) & (capacity - 1);
        slots.Write(at * sizeof(Slot), &slot, sizeof slot);
    }
    bool Grow() {
        uint32_t larger = capacity ? capacity * 2 : 64;
        StoreBytes old = static_cast<StoreBytes&&>(slots);
        uint32_t oldCapacity = capacity;
        if (larger > StoreBytes::kMostBytes / sizeof(Slot) || !slots.Reserve(uint64_t(larger) * sizeof(Slot))) {
            slots = static_cast<StoreBytes&&>(old);
            return false;
        }
        capacity = larger;
        Slot empty{0, 0, 0};
        for (uint32_t at = 0; at < capacity; at++) slots.Write(at * sizeof(Slot), &empty, sizeof empty);
        for (uint32_t at = 0; at < oldCapacity; at++) {
            Slot slot;
            old.Read(at * sizeof(Slot), &slot, sizeof slot);
            if (slot.inode) Place(slot);
        }
        old.Free();
        return true;
    }
};

struct Tree {
    LocalPath local;              // the local path of the entry in hand
    // Its path from SRC, with "/", for what is said: room for the name
    // whose local path is one too long.
    char shown[kLocalPathBytes + ShortText::kCapacity + 1];
    size_t shownLength = 0;
    StoreBytes levels;
    uint32_t depth = 0;
    TreeCount count;
    FirstNames firstNames;
    bool fresh = false;   // the directory in hand was made by this copy
    bool all = false;     // "a": every later one replaced unasked
    bool none = false;    // the end of input: every later one kept unasked
    bool ended = false;   // Disk full or Ctrl-C: the command goes no further
    bool silent = false;  // Ctrl-C: no summary

    ~Tree() { levels.Free(); }

    // "Skipped PATH" and the like: a whole line, of any length.
    void Say(const char* first) {
        count.progress.Clear();
        Write(first, PathLength(first));
        WriteDiskBytes(shown, shownLength);
        WriteLineEnd();
    }
    void Full() {
        count.progress.Clear();
        WriteLine("Disk full");
        ended = true;
    }
    void Stop() { ended = silent = true; }

    void Push(const Level& level) {
        if (!levels.Reserve(uint64_t(depth + 1) * sizeof(Level))) OutOfMemory();
        levels.Write(depth * sizeof(Level), &level, sizeof level);
        depth++;
    }
    Level Top() const {
        Level level;
        levels.Read((depth - 1) * sizeof(Level), &level, sizeof level);
        return level;
    }
    void SetTop(const Level& level) { levels.Write((depth - 1) * sizeof(Level), &level, sizeof level); }
};

// The question for what is in the way; true: replace it.
[[gnu::noinline]] bool Replace(Tree& tree) {
    if (tree.all) return true;
    if (tree.none) return false;
    tree.count.progress.Clear();
    Write("Overwrite ", 10);
    WriteDiskBytes(tree.shown, tree.shownLength);
    Write(" (y/n/a)? ", 10);
    ConsoleFlush();
    char answer[16];  // its first letter is all that counts
    size_t length = 0;
    LineRead read = ConsoleReadLine(answer, sizeof answer, length, LineUse::Answer);
    if (read == LineRead::Cancelled) {
        tree.Stop();  // ^C is all it shows
        return false;
    }
    if (read == LineRead::End) {
        WriteLineEnd();
        tree.none = true;
        return false;
    }
    if (length && (answer[0] == 'a' || answer[0] == 'A')) tree.all = true;
    return length && (tree.all || answer[0] == 'y' || answer[0] == 'Y');
}

// Another name of a file copied before, linked to its copy; false where
// the bytes are to be copied after all (no link could be made).
[[gnu::noinline]] bool LinkToFirst(Tree& tree, uint32_t number, const Inode& file, bool replacing) {
    char first[kLocalPathBytes];
    if (!tree.firstNames.Find(number, first)) return false;
    if (replacing && !Replace(tree)) return true;
    if (!LocalMakeHardLink(first, tree.local.text, replacing)) return false;
    tree.count.files++;
    tree.count.bytes += FileSize(TheVolume, file);
    return true;
}

// One regular file to tree.local, by the single copy's rules; `number`
// its inode, for its other names.
[[gnu::noinline]] void CopyRegular(Tree& tree, const Inode& file, uint32_t number) {
    if (FileSize(TheVolume, file) > Limits().largestLocalFile) return tree.Say("Skipped ");
    // A link in the way is replaced itself: the copy never goes where it
    // leads. In a directory this copy made nothing is in the way, unless a
    // crafted disk names an entry twice: then the name is found taken at
    // the end and the file skipped. (Not asking saves a look per file.)
    LocalKind kind = tree.fresh ? LocalKind::Missing : LocalEntryKind(tree.local.text);
    if (kind == LocalKind::Link) {
        if (!Replace(tree)) return;
        if (!LocalRemoveLink(tree.local.text)) return tree.Say("Skipped ");
        kind = LocalKind::Missing;
    }
    if (kind == LocalKind::Directory || kind == LocalKind::Other) return tree.Say("Skipped ");
    bool replacing = kind == LocalKind::File;
    bool named = Limits().keepsLinks && file.i_links_count > 1;
    if (named && LinkToFirst(tree, number, file, replacing)) return;
    LocalSetMode(file.i_mode);
    Temporary copy(tree.local.text, true);
    if (copy.file < 0) return tree.Say("Skipped ");
    // A small new file is only tried: a full disk fails its write, and it
    // goes whole or not at all. Asking the disk for each of thousands of
    // small files would cost more than their copies.
    uint64_t taken = RoomTaken(file);
    Room room = replacing || taken >= kMeasuredFrom ? RoomFor(taken, tree.local.text, replacing) : Room::Beside;
    if (room == Room::None) return tree.Full();
    if (replacing && !Replace(tree)) return;
    if (Stopped()) return tree.Stop();
    if (room == Room::OnceOldIsGone) {
        LocalRemove(tree.local.text);
        replacing = false;
    }
    uint64_t copied = 0;
    switch (Transfer(file, copy, tree.local.text, replacing, copied, &tree.count)) {
    case Outcome::Copied:
        tree.count.files++;
        tree.count.bytes += copied;
        if (named) tree.firstNames.Add(number, tree.local.text);
        break;
    case Outcome::Stopped: tree.Stop(); break;
    case Outcome::Damaged: tree.Say("Damaged file "); break;
    case Outcome::Full: tree.Full(); break;
    case Outcome::CannotCreate: tree.Say("Skipped "); break;
    }
}

// Where the local side has no links: the regular file a link leads to (a
// file reader's walk from the link's directory), which is copied in its
// place with that file's time; false for anything else.
[[gnu::noinline]] bool LinkedFile(const Inode& link, uint32_t directory, Inode& file, uint32_t& number) {
    ShortText text;
    return ReadLinkText(TheVolume, link, text) == LinkText::Read && FollowLink(directory, text, file, number) &&
           file.Type() == kTypeRegular && !file.Encrypted();
}

// A link made again, what is in the way asked about as a file is.
[[gnu::noinline]] void CopyLink(Tree& tree, const Inode& link) {
    char text[kLocalPathBytes];
    uint32_t length;
    if (ReadWholeLinkText(TheVolume, link, text, sizeof text, length) != LinkText::Read || length == 0 ||
        length != link.i_size)  // a NUL in it: no text a link can hold
        return tree.Say("Skipped ");
    if (!LocalMakeLink(tree.local.text, text, length, false)) {
        if (LocalEntryKind(tree.local.text) == LocalKind::Directory) return tree.Say("Skipped ");
        if (!Replace(tree)) return;
        if (!LocalMakeLink(tree.local.text, text, length, true)) return tree.Say("Skipped ");
    }
    LocalSetPathTime(tree.local.text, CopyTime(link));
}

// The local name of `name` joined to the local path of its directory
// (`localLength` bytes of tree.local); false, said, where it cannot be.
[[gnu::noinline]] bool LocalName(Tree& tree, const ShortText& name, uint32_t localLength) {
    char directory[kLocalPathBytes];
    CopyBytes(directory, tree.local.text, localLength);
    directory[localLength] = '\0';
    bool nul = __builtin_memchr(name.text, '\0', name.length) != nullptr;
    if (Limits().shortNames) {
        char made[kLocalPathBytes];
        if (nul || !MakeShortName(name, directory, made, tree.local.text)) {
            tree.Say("Skipped ");
            return false;
        }
        if (!IsShortName(name)) {  // "PATH as NAME"
            tree.count.progress.Clear();
            WriteDiskBytes(tree.shown, tree.shownLength);
            Write(" as ", 4);
            Write(made, PathLength(made));
            WriteLineEnd();
        }
        return true;
    }
    LocalPath own;
    own.Set(name);
    if (nul || !LocalNameAllowed(own.text) || !LocalJoin(directory, own.text, tree.local.text)) {
        tree.Say("Skipped ");
        return false;
    }
    return true;
}

// The walk, from the directory at the top of the levels.
void Walk(Tree& tree) {
    while (tree.depth > 0 && !tree.ended) {
        Level top = tree.Top();
        tree.fresh = top.fresh != 0;
        DirCursor cursor(TheVolume, top.inode);
        cursor.Resume(top.position);
        bool descended = false;
        bool made;
        DirEntry entry;
        while (!tree.ended && cursor.Next(entry)) {
            if (Stopped()) {
                tree.Stop();
                break;
            }
            ShortText name;
            name.Assign(entry.name, entry.nameLength);
            if (name == "." || name == "..") continue;
            uint32_t number = entry.inodeNumber;
            // The shown path: the directory's, "/", the name (cut where a
            // DOS path of long names outgrows it).
            tree.shownLength = top.shownLength;
            if (tree.shownLength && tree.shownLength < sizeof tree.shown) tree.shown[tree.shownLength++] = '/';
            for (size_t i = 0; i < name.length && tree.shownLength < sizeof tree.shown; i++)
                tree.shown[tree.shownLength++] = name.text[i];
            Inode inode;
            ReadInode(TheVolume, number, inode);
            uint16_t type = inode.Type();
            if (type == kTypeSymlink && !Limits().keepsLinks && !inode.Encrypted()) {
                type = LinkedFile(inode, top.inode, inode, number) ? kTypeRegular : 0;
            }
            if (inode.Encrypted() || (type != kTypeDirectory && type != kTypeRegular && type != kTypeSymlink)) {
                tree.Say("Skipped ");
                continue;
            }
            if (!LocalName(tree, name, top.localLength)) continue;
            if (type == kTypeRegular) CopyRegular(tree, inode, number);
            else if (type == kTypeSymlink) CopyLink(tree, inode);
            else if (!LocalMakeDirectory(tree.local.text, made)) tree.Say("Skipped ");
            else {
                top.position = cursor.Position();
                tree.SetTop(top);
                tree.Push({number, 0, uint32_t(PathLength(tree.local.text)), uint32_t(tree.shownLength), made});
                descended = true;
                break;
            }
        }
        if (descended || tree.ended) continue;
        // The directory is whole: its time, then back to its parent.
        tree.local.text[top.localLength] = '\0';
        Inode directory;
        ReadInode(TheVolume, top.inode, directory);
        LocalSetDirectoryMode(tree.local.text, directory.i_mode);
        LocalSetPathTime(tree.local.text, CopyTime(directory));
        tree.depth--;
    }
}

// The folder the tree goes to, made: named after SRC in the working
// directory, or in DEST where DEST is a directory, or DEST itself; false,
// said, where it cannot be.
[[gnu::noinline]] bool Begin(Tree& tree, uint32_t number, const ShortText& name, const ShortText& destination) {
    LocalPath typed;
    typed.Set(destination);
    ShortText folder = name;
    if (folder.Empty()) {  // the root: named after the partition
        folder.Assign(TheVolume.DeviceName.text + 5, TheVolume.DeviceName.length - 5);
    }
    if (!destination.Empty() && LocalPathKind(typed.text) != LocalKind::Directory) {
        if (LocalPathKind(typed.text) != LocalKind::Missing) {
            SayPath("Cannot create ", typed.text);
            return false;
        }
        tree.local = typed;
    } else if (name == "." || name == "..") {
        // What it holds goes into DEST, or the working directory, itself.
        tree.local.text[0] = '.';
        tree.local.text[1] = '\0';
        if (!destination.Empty()) tree.local = typed;
    } else {
        tree.local.text[0] = '\0';
        if (!destination.Empty()) tree.local = typed;
        uint32_t length = uint32_t(PathLength(tree.local.text));
        // Named in what is said by its own name, as the tree's entries are.
        CopyBytes(tree.shown, folder.text, folder.length);
        tree.shownLength = folder.length;
        if (!LocalName(tree, folder, length)) return false;
    }
    bool made;
    if (!LocalMakeDirectory(tree.local.text, made)) {
        SayPath("Cannot create ", tree.local.text);
        return false;
    }
    tree.shownLength = 0;
    tree.Push({number, 0, uint32_t(PathLength(tree.local.text)), 0, made});
    return true;
}

}  // namespace

// Never inlined into a single copy: their paths would add up on the stack.
[[gnu::noinline]] void CopyTree(const Inode& directory, uint32_t number, const ShortText& name,
                                const ShortText& destination) {
    if (directory.Encrypted()) return WriteLine("Encrypted");
    Tree tree;
    if (!Begin(tree, number, name, destination)) return;
    Walk(tree);
    tree.count.progress.Clear();
    if (tree.silent) return;
    char line[24];  // 10 digits and " files, "
    char* at = PutUnsigned(line, tree.count.files, 0);
    for (const char* p = " files, "; *p; p++) *at++ = *p;
    Write(line, size_t(at - line));
    SayCopied(tree.count.bytes);
}
