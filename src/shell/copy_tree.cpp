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

size_t Length(const char* text) {
    size_t length = 0;
    while (text[length]) length++;
    return length;
}

// One open directory of the walk: where its walk stands, and how long the
// local and the shown path are for it. The levels lie in the store, so
// depth costs no stack.
struct Level {
    uint32_t inode;
    uint32_t position;
    uint32_t localLength;
    uint32_t shownLength;
};

struct Tree {
    LocalPath local;            // the local path of the entry in hand
    char shown[kLocalPathBytes];  // its path from SRC, with "/", for what is said
    size_t shownLength = 0;
    StoreBytes levels;
    uint32_t depth = 0;
    uint32_t files = 0;
    uint64_t bytes = 0;
    bool all = false;     // "a": every later one replaced unasked
    bool none = false;    // the end of input: every later one kept unasked
    bool ended = false;   // Disk full or Ctrl-C: the command goes no further
    bool silent = false;  // Ctrl-C: no summary

    ~Tree() { levels.Free(); }

    void Say(const char* first) {
        ShortText line;
        line.AppendText(first);
        line.Append(shown, shownLength);
        WriteDiskText(line);
        WriteLineEnd();
    }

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
bool Replace(Tree& tree) {
    if (tree.all) return true;
    if (tree.none) return false;
    ShortText question("Overwrite ");
    question.Append(tree.shown, tree.shownLength);
    question.AppendText(" (y/n/a)? ");
    WriteDiskText(question);
    ConsoleFlush();
    char answer[16];
    size_t length = 0;
    LineRead read = ConsoleReadLine(answer, sizeof answer, length, LineUse::Answer);
    if (read == LineRead::Cancelled) {
        tree.ended = tree.silent = true;  // ^C is all it shows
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

// One regular file to tree.local, by the single copy's rules.
void CopyRegular(Tree& tree, const Inode& file) {
    if (FileSize(TheVolume, file) > Limits().largestLocalFile) return tree.Say("Skipped ");
    LocalKind kind = LocalPathKind(tree.local.text);
    if (kind == LocalKind::Directory || kind == LocalKind::Other) return tree.Say("Skipped ");
    bool replacing = kind == LocalKind::File;
    Temporary copy(tree.local.text);
    if (copy.file < 0) return tree.Say("Skipped ");
    Room room = RoomFor(RoomTaken(file), tree.local.text, replacing);
    if (room == Room::None) {
        WriteLine("Disk full");
        tree.ended = true;
        return;
    }
    if (replacing && !Replace(tree)) return;
    if (Stopped()) {
        tree.ended = tree.silent = true;
        return;
    }
    if (room == Room::OnceOldIsGone) {
        LocalRemove(tree.local.text);
        replacing = false;
    }
    LocalSetMode(copy.file, file.i_mode);
    uint64_t copied = 0;
    switch (Transfer(file, copy, tree.local.text, replacing, copied)) {
    case Outcome::Copied:
        tree.files++;
        tree.bytes += copied;
        break;
    case Outcome::Stopped: tree.ended = tree.silent = true; break;
    case Outcome::Damaged: tree.Say("Damaged file "); break;
    case Outcome::Full:
        WriteLine("Disk full");
        tree.ended = true;
        break;
    case Outcome::CannotCreate: tree.Say("Skipped "); break;
    }
}

// A link: made again where the local side has links (what is in the way
// asked about as a file is); else the file it leads to copied in its
// place, with that file's time, and a directory, a dangling link or a
// loop skipped.
void CopyLink(Tree& tree, const Inode& link, uint32_t directory) {
    ShortText text;
    LinkText read = ReadLinkText(TheVolume, link, text);
    if (read != LinkText::Read || text.Empty() || __builtin_memchr(text.text, '\0', text.length))
        return tree.Say("Skipped ");
    if (Limits().shortNames) {
        Inode target;
        uint32_t number;
        if (FollowLink(directory, text, target, number) && target.Type() == kTypeRegular) return CopyRegular(tree, target);
        return tree.Say("Skipped ");
    }
    if (!LocalMakeLink(tree.local.text, text.text, text.length, false)) {
        if (LocalPathKind(tree.local.text) == LocalKind::Directory) return tree.Say("Skipped ");
        if (!Replace(tree)) return;
        if (!LocalMakeLink(tree.local.text, text.text, text.length, true)) return tree.Say("Skipped ");
    }
    LocalSetPathTime(tree.local.text, CopyTime(link));
}

// The local name of `name` joined to the local path of its directory
// (`localLength` bytes of tree.local); false, said, where it cannot be.
bool LocalName(Tree& tree, const ShortText& name, uint32_t localLength) {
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
        if (!IsShortName(name)) {
            ShortText line;
            line.Append(tree.shown, tree.shownLength);
            line.AppendText(" as ");
            line.AppendText(made);
            WriteDiskText(line);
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
        DirCursor cursor(TheVolume, top.inode);
        cursor.Resume(top.position);
        bool descended = false;
        DirEntry entry;
        while (!tree.ended && cursor.Next(entry)) {
            if (Stopped()) {
                tree.ended = tree.silent = true;
                break;
            }
            ShortText name;
            name.Assign(entry.name, entry.nameLength);
            if (name == "." || name == "..") continue;
            uint32_t number = entry.inodeNumber;
            // The shown path: the directory's, "/", the name.
            tree.shownLength = top.shownLength;
            if (tree.shownLength && tree.shownLength < sizeof tree.shown) tree.shown[tree.shownLength++] = '/';
            for (size_t i = 0; i < name.length && tree.shownLength < sizeof tree.shown; i++)
                tree.shown[tree.shownLength++] = name.text[i];
            Inode inode;
            ReadInode(TheVolume, number, inode);
            uint16_t type = inode.Type();
            if (inode.Encrypted() || (type != kTypeDirectory && type != kTypeRegular && type != kTypeSymlink)) {
                tree.Say("Skipped ");
                continue;
            }
            if (!LocalName(tree, name, top.localLength)) continue;
            if (type == kTypeRegular) CopyRegular(tree, inode);
            else if (type == kTypeSymlink) CopyLink(tree, inode, top.inode);
            else if (!LocalMakeDirectory(tree.local.text)) tree.Say("Skipped ");
            else {
                top.position = cursor.Position();
                tree.SetTop(top);
                tree.Push({number, 0, uint32_t(Length(tree.local.text)), uint32_t(tree.shownLength)});
                descended = true;
                break;
            }
        }
        if (descended || tree.ended) continue;
        // The directory is whole: its time, then back to its parent.
        tree.local.text[top.localLength] = '\0';
        Inode directory;
        ReadInode(TheVolume, top.inode, directory);
        LocalSetPathTime(tree.local.text, CopyTime(directory));
        tree.depth--;
    }
}

}  // namespace

void CopyTree(const Inode& directory, uint32_t number, const ShortText& name, const ShortText& destination) {
    if (directory.Encrypted()) return WriteLine("Encrypted");
    // The folder the tree goes to: named after SRC in the working
    // directory, or in DEST where DEST is a directory, or DEST itself.
    Tree tree;
    LocalPath typed;
    typed.Set(destination);
    ShortText folder = name;
    if (folder.Empty()) {  // the root: named after the partition
        folder.Assign(TheVolume.DeviceName.text + 5, TheVolume.DeviceName.length - 5);
    }
    if (!destination.Empty() && LocalPathKind(typed.text) != LocalKind::Directory) {
        if (LocalPathKind(typed.text) != LocalKind::Missing) return SayPath("Cannot create ", typed.text);
        tree.local = typed;
    } else {
        tree.local.text[0] = '\0';
        if (!destination.Empty()) tree.local = typed;
        uint32_t length = uint32_t(Length(tree.local.text));
        // Named in what is said by its own name, as the tree's entries are.
        CopyBytes(tree.shown, folder.text, folder.length);
        tree.shownLength = folder.length;
        if (!LocalName(tree, folder, length)) return;
    }
    if (!LocalMakeDirectory(tree.local.text)) return SayPath("Cannot create ", tree.local.text);
    tree.shownLength = 0;
    tree.Push({number, 0, uint32_t(Length(tree.local.text)), 0});
    Walk(tree);
    if (tree.silent) return;
    char line[48];
    char* at = PutUnsigned(line, tree.files, 0);
    for (const char* p = " files, "; *p; p++) *at++ = *p;
    at = PutUnsigned64(at, tree.bytes);
    for (const char* p = " bytes copied\r\n"; *p; p++) *at++ = *p;
    Write(line, size_t(at - line));
}
