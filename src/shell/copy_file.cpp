// SPDX-License-Identifier: MIT
#include "base/blocks.h"
#include "base/bytes.h"
#include "base/output.h"
#include "base/stop.h"
#include "ext2/ext2.h"
#include "shell/commands.h"
#include "shell/copy.h"
#include "shell/navigation.h"

void SayPath(const ShortText& first, const char* path) {
    ShortText line = first;
    line.Append(path, PathLength(path));
    WriteDiskText(line);
    WriteLineEnd();
}

void SayCopied(uint64_t bytes) {
    char line[40];
    char* at = PutUnsigned64(line, bytes);
    for (const char* p = " bytes copied\r\n"; *p; p++) *at++ = *p;
    Write(line, size_t(at - line));
}

// A line once a second has passed, then every quarter of a second.
bool Progress::Due() {
    if (!screen) return false;
    uint32_t now = Milliseconds();
    if (now - started < kQuietMs || (width && now - drawn < kEveryMs)) return false;
    drawn = now;
    return true;
}

void Progress::Draw(char* line, char* end) {
    line[0] = '\r';
    // A shorter line than the last leaves none of it behind.
    while (size_t(end - line) - 1 < width) *end++ = ' ';
    width = size_t(end - line) - 1;
    ConsoleWrite(line, size_t(end - line));
    ConsoleFlush();
}

void Progress::Show(uint64_t done, uint64_t total) {
    if (!Due()) return;
    // Percent in 32-bit arithmetic: both halved until the total fits.
    uint64_t part = done, whole = total;
    while (whole >> 24) part >>= 1, whole >>= 1;
    uint32_t percent = whole ? uint32_t(part) * 100 / uint32_t(whole) : 100;
    char line[kWidest + 2];
    char* at = PutUnsigned(line + 1, percent, 3);
    *at++ = '%';
    *at++ = ' ';
    at = PutUnsigned64(at, done);
    for (const char* p = " bytes"; *p; p++) *at++ = *p;
    Draw(line, at);
}

void Progress::ShowCount(uint32_t files, uint64_t bytes) {
    if (!Due()) return;
    char line[kWidest + 2];
    char* at = PutUnsigned(line + 1, files, 0);
    for (const char* p = " files, "; *p; p++) *at++ = *p;
    at = PutUnsigned64(at, bytes);
    for (const char* p = " bytes"; *p; p++) *at++ = *p;
    Draw(line, at);
}

void Progress::Clear() {
    if (!width) return;
    // After a stop, a terminal's "^C" may stand right after the line.
    if (Stopped()) {
        width += 2;
        StopEchoErased = true;
    }
    char blank[kWidest + 4];
    blank[0] = '\r';
    for (size_t i = 1; i <= width; i++) blank[i] = ' ';
    blank[width + 1] = '\r';
    ConsoleWrite(blank, width + 2);
    width = 0;
}

namespace {

// The whole units in `bytes`, and whether a part of one is left over; in
// steps the DOS build has (no 64-bit division). False for a unit it cannot
// divide by: one of 64 KiB or more that is no power of two.
bool WholeUnits(uint64_t bytes, uint64_t unit, uint64_t& whole, bool& part) {
    whole = bytes;
    if (unit < 65536) {
        part = DivideSmall(whole, uint32_t(unit)) != 0;
        return true;
    }
    if (unit & (unit - 1)) return false;
    int shift = 16;
    while ((uint64_t(1) << shift) < unit) shift++;
    whole = bytes >> shift;
    part = (bytes & (unit - 1)) != 0;
    return true;
}

}  // namespace

Room RoomFor(uint64_t size, const char* target, bool replacing) {
    LocalRoom room;
    uint64_t whole, free, freed;
    bool part, unused;
    if (!LocalRoomFor(target, room) || room.unitBytes == 0 || !WholeUnits(size, room.unitBytes, whole, part) ||
        !WholeUnits(room.freeBytes, room.unitBytes, free, unused) ||
        !WholeUnits(replacing ? room.freedBytes : 0, room.unitBytes, freed, unused))
        return Room::Beside;
    uint64_t need = whole + part;
    if (need <= free) return Room::Beside;
    if (need - free <= freed) return Room::OnceOldIsGone;
    return whole - free > freed ? Room::None : Room::Beside;
}

// The room the copy takes: the file's size, or where the machine keeps
// holes what the inode has allocated (i_blocks, in sectors or, with
// huge_file's flag, in blocks), if less. A disk that claims too little
// only has the copy tried: a full disk still ends it whole or not at all.
uint64_t RoomTaken(const Inode& file) {
    uint64_t size = FileSize(TheVolume, file);
    if (!Limits().keepsHoles) return size;
    uint64_t allocated = uint64_t(file.i_blocks) << (file.i_flags & 0x40000 ? TheVolume.BlockShift : 9);
    return allocated < size ? allocated : size;
}

// The file's bytes into the temporary file, which takes the place of
// `target` only once they are all there.
Outcome Transfer(const Inode& file, Temporary& copy, const char* target, bool replacing, uint64_t& copied,
                 TreeCount* tree) {
    // The machine's buffer outside the system's memory where it has one:
    // there a 512-byte block of its own would mean a BIOS request and a
    // write for every sector.
    uint32_t capacity;
    Memory memory = Memory::Outside;
    auto* buffer = static_cast<uint8_t*>(OutsideBuffer(capacity));
    if (!buffer) {
        memory = Memory::Own;
        buffer = TakeFileBuffer(capacity);
    }
    FileReader reader(TheVolume, file);
    Progress progress;
    Outcome outcome = Outcome::Copied;
    bool holes = Limits().keepsHoles;
    reader.stopAtHoles = holes;
    for (;;) {
        // Where the machine keeps holes, a hole or an unwritten extent is
        // passed over, not written: it takes no room and no time.
        if (uint64_t hole = holes ? reader.SkipHole() : 0) {
            if (!LocalSkip(copy.file, hole)) {
                outcome = Outcome::Full;
                break;
            }
            copied += hole;
            continue;
        }
        uint32_t got = reader.Read(buffer, capacity, memory);
        if (Stopped()) outcome = Outcome::Stopped;  // what was read is not the file
        else if (got == 0 && reader.Damaged()) outcome = Outcome::Damaged;
        if (got == 0 || outcome != Outcome::Copied) break;
        if (LocalWrite(copy.file, buffer, got) != got) {
            outcome = Outcome::Full;
            break;
        }
        copied += got;
        if (tree) tree->progress.ShowCount(tree->files, tree->bytes + copied);
        else progress.Show(copied, reader.size);
    }
    if (memory == Memory::Own) FreeBlock(buffer);
    progress.Clear();
    if (outcome != Outcome::Copied) return outcome;
    LocalSetTime(copy.file, CopyTime(file));
    int out = copy.file;
    copy.file = -1;  // kept or gone: nothing of it is pending
    switch (LocalFinish(out, target, replacing ? LocalEnd::Replace : LocalEnd::Keep)) {
    case LocalKept::Done: break;
    case LocalKept::NotStored: outcome = Outcome::Full; break;
    case LocalKept::NotNamed: outcome = Outcome::CannotCreate; break;
    }
    return outcome;
}

namespace {

// One regular file, `name` its last name as typed. Never inlined, as the
// tree copy: the local paths of one would otherwise sit on the stack under
// the other (DOS has 14 KiB of it).
[[gnu::noinline]] void CopyOne(const Inode& file, const ShortText& name, const ShortText& destination) {
    // Where the copy goes: DEST, or the file's own name in DEST when DEST
    // is a directory, or in the current directory without DEST. Failures
    // name DEST as typed (or the name when there was none); the question
    // names the file it would overwrite.
    LocalPath target;
    LocalPath typed;
    typed.Set(destination);
    LocalPath own;
    own.Set(name);
    const char* shown = destination.Empty() ? own.text : typed.text;
    bool intoDirectory = destination.Empty() || LocalPathKind(typed.text) == LocalKind::Directory;
    bool madeName = false;
    if (intoDirectory) {
        // A name with a NUL is none to make a local one from; where the
        // machine takes any name, one no file can have ("/") is none either.
        bool nul = __builtin_memchr(name.text, '\0', name.length) != nullptr;
        const char* directory = destination.Empty() ? "" : typed.text;
        if (Limits().shortNames) {
            madeName = !IsShortName(name);
            if (nul || !MakeShortName(name, directory, own.text, target.text)) return SayPath("Cannot create ", shown);
        } else if (nul || !LocalNameAllowed(own.text) || !LocalJoin(directory, own.text, target.text)) {
            return SayPath("Cannot create ", shown);
        }
    } else {
        target = typed;
    }

    if (FileSize(TheVolume, file) > Limits().largestLocalFile) {
        WriteLine("Too big for DOS");
        return;
    }
    LocalKind kind = LocalPathKind(target.text);
    if (kind == LocalKind::Directory || kind == LocalKind::Other) return SayPath("Cannot create ", shown);
    bool replacing = kind == LocalKind::File;
    // What cannot be done is said before any question: a place where
    // nothing can be written, a disk with no room for the file.
    Temporary copy(target.text);
    if (copy.file < 0) return SayPath("Cannot create ", shown);
    Room room = RoomFor(RoomTaken(file), target.text, replacing);
    if (room == Room::None) return WriteLine("Disk full");
    if (Stopped()) return;  // no question the user would not see
    if (replacing) {
        ShortText question("Overwrite ");
        question.Append(target.text, PathLength(target.text));
        question.Append(" (y/n)? ", 8);
        WriteDiskText(question);
        ConsoleFlush();
        char answer[16];  // its first letter is all that counts; the rest is dropped
        size_t length = 0;
        LineRead read = ConsoleReadLine(answer, sizeof answer, length, LineUse::Answer);
        if (read == LineRead::Cancelled) return;  // a no: ^C is all it shows
        if (read == LineRead::End || length == 0 || (answer[0] != 'y' && answer[0] != 'Y')) {
            WriteLine("Not copied");
            return;
        }
    }

    if (room == Room::OnceOldIsGone) {
        // No room for both: the old file goes first, as the user agreed.
        LocalRemove(target.text);
        replacing = false;
    }
    if (madeName) {
        ShortText line = name;
        line.AppendText(" as ");
        line.AppendText(own.text);
        WriteDiskText(line);
        WriteLineEnd();
    }
    uint64_t copied = 0;
    switch (Transfer(file, copy, target.text, replacing, copied)) {
    case Outcome::Copied: SayCopied(copied); break;
    case Outcome::Stopped: break;  // the shell says ^C
    case Outcome::Damaged: WriteLine("Damaged file"); break;
    case Outcome::Full: WriteLine("Disk full"); break;
    case Outcome::CannotCreate: SayPath("Cannot create ", shown); break;
    }
}

}  // namespace

void CopyFile(const ShortText& argument) {
    ShortText source;
    ShortText destination;
    if (!SplitArguments(argument, source, destination)) {
        WriteLine("Too many parameters");
        return;
    }
    if (!source.Empty() && !LocalDiskPresent()) return WriteLine("No local disk");
    Inode file;
    uint32_t number;
    if (!FindEntryOrSay(source, file, number, true)) return;
    if (file.Type() == kTypeDirectory) return CopyTree(file, number, LastName(source), destination);
    CopyOne(file, LastName(source), destination);
}
