// SPDX-License-Identifier: MIT
// What a single copy and a tree copy share: the copy's file, the room it
// takes, the transfer of one file's bytes.
#pragma once

#include <cstdint>

#include "base/bytes.h"
#include "base/short_text.h"
#include "ext2/ext2.h"
#include "pc/machine.h"

// A local path as the machine takes it: NUL-terminated.
struct LocalPath {
    char text[kLocalPathBytes];
    void Set(const ShortText& from) {
        CopyBytes(text, from.text, from.length);
        text[from.length] = '\0';
    }
};

enum class Outcome { Copied, Stopped, Damaged, Full, CannotCreate };


// The copy's file, made before any question so that a place where nothing
// can be written says so at once; dropped unless it is kept.
struct Temporary {
    int file;
    explicit Temporary(const char* target) : file(LocalCreateTemporary(target)) {}
    Temporary(const Temporary&) = delete;
    ~Temporary() {
        if (file >= 0) LocalFinish(file, nullptr, LocalEnd::Drop);
    }
};

// Whether the copy fits beside the file it replaces, only once that file
// is gone (the user has agreed to its going), or in no way. Judged in the
// machine's units, and "in no way" only when its figures clearly say so:
// a last part of a unit may share a block or sit inline, and no file
// system with odd accounting may have a copy refused that would fit.
enum class Room : uint8_t { Beside, OnceOldIsGone, None };

Room RoomFor(uint64_t size, const char* target, bool replacing);

// The room the copy takes: the file's size, or where the machine keeps
// holes what the inode has allocated.
uint64_t RoomTaken(const Inode& file);

// The file's bytes into the temporary file, which takes the place of
// `target` only once they are all there, with the inode's time.
Outcome Transfer(const Inode& file, Temporary& copy, const char* target, bool replacing, uint64_t& copied);

// "Cannot create PATH" and the like: `first`, then a local path.
void SayPath(const ShortText& first, const char* path);

// copy of a directory (or of a link to one): the tree under it.
void CopyTree(const Inode& directory, uint32_t number, const ShortText& name, const ShortText& destination);
