// SPDX-License-Identifier: MIT
// What a single copy and a tree copy share: the copy's file, the room it
// takes, the transfer of one file's bytes.
#pragma once

#include <cstdint>

#include "base/bytes.h"
#include "base/output.h"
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
    explicit Temporary(const char* target, bool itself = false) : file(LocalCreateTemporary(target, itself)) {}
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

// One line rewritten in place while a long copy runs, only on a screen:
// what goes to a file or pipe stays exactly the result lines.
class Progress {
  public:
    // A file's: "  5% 1234 bytes"; a tree's: "12 files, 34567 bytes".
    void Show(uint64_t done, uint64_t total);
    void ShowCount(uint32_t files, uint64_t bytes);
    // Gone from the screen, before any other line.
    void Clear();

  private:
    static constexpr uint32_t kQuietMs = 1000;  // a copy this quick shows none
    static constexpr uint32_t kEveryMs = 250;
    static constexpr size_t kWidest = 44;       // the longest line, 64-bit figures and all
    bool Due();
    void Draw(char* line, char* end);
    bool screen = ScreenConsole;
    uint32_t started = Milliseconds();
    uint32_t drawn = 0;
    size_t width = 0;  // of the line on the screen now
};

// What a tree copy has written so far, which its progress line counts.
struct TreeCount {
    uint32_t files = 0;
    uint64_t bytes = 0;
    Progress progress;
};

// The file's bytes into the temporary file, which takes the place of
// `target` only once they are all there, with the inode's time. In a tree
// copy, `tree`'s line shows the progress.
Outcome Transfer(const Inode& file, Temporary& copy, const char* target, bool replacing, uint64_t& copied,
                 TreeCount* tree = nullptr);

// "Cannot create PATH" and the like: `first`, then a local path.
void SayPath(const ShortText& first, const char* path);

// "M bytes copied", the line a copy ends with.
void SayCopied(uint64_t bytes);

// The length of a NUL-terminated local path.
inline size_t PathLength(const char* text) {
    size_t length = 0;
    while (text[length]) length++;
    return length;
}

// copy of a directory (or of a link to one): the tree under it.
void CopyTree(const Inode& directory, uint32_t number, const ShortText& name, const ShortText& destination);
