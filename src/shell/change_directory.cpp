// SPDX-License-Identifier: MIT
#include "base/fatal.h"
#include "base/output.h"
#include "ext2/ext2.h"
#include "shell/commands.h"
#include "shell/navigation.h"

namespace {

enum class Step { Entered, Ended, Link };

bool AtRoot() {
    return CurrentPath.length == 1 && CurrentPath.text[0] == '/';
}

bool Enterable(const Inode& inode) {
    return inode.Type() == kTypeDirectory || inode.Type() == kTypeSymlink;
}

// Looks `name` up in the current directory. Entered: CurrentInode names
// that directory now (or the name was "."). Link: `link` holds the link's
// inode. Ended: nothing entered, any answer already printed.
Step EnterComponent(const ShortText& name, Inode& link) {
    if (name == ".") return Step::Entered;
    if (name == ".." && AtRoot()) return Step::Ended;
    Inode inode;
    uint32_t number = FindEntry(TheVolume, CurrentList, CurrentInode, name, inode, Enterable);
    if (number == 0) {
        WriteLine("path not found");
        return Step::Ended;
    }
    if (inode.Encrypted()) {  // its names are ciphertext, a link's text too
        WriteLine("Encrypted");
        return Step::Ended;
    }
    if (inode.Type() == kTypeSymlink) {
        link = inode;
        return Step::Link;
    }
    EnterDirectory(number);
    return Step::Entered;
}

void GoToRoot() {
    CurrentPath = "/";
    EnterDirectory(kRootInode);
}

// CurrentPath after entering `name`: "/usr/lib/" and ".." give "/usr/"
// (the trailing "/" goes first, then the last name), "." changes nothing.
void MovePath(const ShortText& name) {
    if (name == "..") {
        do CurrentPath.length--;
        while (CurrentPath.length > 1 && CurrentPath.Last() != '/');
    } else if (!(name == ".")) {
        CurrentPath.Append(name);
        CurrentPath.Append('/');
    }
}

// Prints and takes the link's text as the path to walk next. False when
// the walk ends here instead, its answer printed.
bool FollowLink(const Inode& link, int& linksFollowed, ShortText& path) {
    if (!CountLink(linksFollowed)) return false;
    LinkText read = ReadLinkText(TheVolume, link, path);
    if (read == LinkText::TooLong) Fatal("Link to long");
    if (read == LinkText::Missing) {
        WriteLine("path not found");
        return false;
    }
    Write("->", 2);
    WriteDiskText(path);
    WriteLineEnd();
    return true;
}

// Walks `path` one component at a time. A link ends the walk of its own
// path (what follows it is ignored): true, with its text in `path`.
bool WalkUntilLink(ShortText& path, int& linksFollowed) {
    while (!path.Empty()) {
        ShortText rest;
        SplitAt(path, '/', rest);
        if (path.Empty()) {
            GoToRoot();  // a leading or doubled "/" starts again at the root
        } else {
            Inode link;
            Step step = EnterComponent(path, link);
            if (step == Step::Ended) return false;
            if (step == Step::Link) return FollowLink(link, linksFollowed, path);
            MovePath(path);
        }
        path = rest;
    }
    return false;
}

}  // namespace

// Each link's text is walked as a path of its own, from the directory
// that holds the link: a loop rather than a recursion, so cycles are counted.
void ChangeDirectory(const ShortText& argument) {
    ShortText path = argument;
    int linksFollowed = 0;
    do {
        if (path.Empty()) {
            WriteDiskText(CurrentPath);
            WriteLineEnd();
            return;
        }
        if (path == "." || (path == ".." && AtRoot())) return;
    } while (WalkUntilLink(path, linksFollowed));
}
