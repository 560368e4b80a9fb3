// SPDX-License-Identifier: MIT
// The one doorway between the system and the machine it runs on.
// src/pc/host implements it on Linux, src/pc/dos on a real PC. Each call
// is declared on one line: tests/check_freestanding.sh takes from these
// lines the calls the core may make.
#pragma once

#include <cstddef>
#include <cstdint>

// Registers of one int 13h call. For function 02h `buffer` is ES:BX; for
// function 42h `packet` is the DS:SI disk address packet and `buffer` its
// transfer buffer (the layer writes the far pointer into the packet).
struct Int13Registers {
    uint8_t ah, al, ch, cl, dh, dl;
    uint16_t bx;
    bool carry;
    void* buffer;
    uint8_t* packet;
};
void Int13(Int13Registers& r);

void ConsoleWrite(const char* bytes, size_t count);
void ConsoleFlush();

// What a line read gave: a line; a line the user cancelled with Ctrl-C
// (the machine has shown "^C" once and ended the line, so the next text
// starts a line of its own); or the end of input.
enum class LineRead : uint8_t { Line, Cancelled, End };

// Whose line it is: a command typed at the prompt, or the answer to a
// question, which no line history keeps.
enum class LineUse : uint8_t { Command, Answer };

// Reads one input line without its line end. Stores at most `capacity`
// bytes and drops the rest.
LineRead ConsoleReadLine(char* line, size_t capacity, size_t& length, LineUse use);

[[noreturn]] void ExitProgram(int status);

// One line for the user beside the session's output, which a redirected
// output leaves out: stderr on the host (after what stdout has so far),
// the screen on DOS. The machine ends the line.
void ReportProblem(const char* text, size_t count);

// nullptr when memory is exhausted; the caller decides what that means.
void* AllocateBlock(size_t bytes);
void ReleaseBlock(void* block);

// Room for what grows with the disk (the DirList's entries, the group
// descriptor table), in chunks of kStoreChunkBytes each. A chunk is
// reached only by copying in and out, never through a pointer: on DOS
// under a memory manager it lies outside the program's segment. Chunks
// are numbered by the machine; 0 is none. StoreTake answers 0 when none
// is left; the machine gives every chunk back at ExitProgram.
constexpr uint32_t kStoreChunkBytes = 16384;
uint32_t StoreTake();
void StoreGiveBack(uint32_t chunk);
void StoreRead(uint32_t chunk, uint32_t offset, void* to, uint32_t count);
void StoreWrite(uint32_t chunk, uint32_t offset, const void* from, uint32_t count);

// Ctrl-C (and Ctrl-Break): true once the user has asked the running
// command to stop. Each line read starts the question afresh; while a line
// is being read, Ctrl-C cancels that line where a person types it.
bool StopRequested();

// The console is a screen rather than a file or pipe: the only place
// where a progress line may be drawn.
bool ConsoleIsTerminal();

// What the console itself showed of the ^C that stopped a command: nothing
// (the system shows "^C" and ends the line), the mark where the cursor
// stood (a terminal's echo: the system only ends the line), or the mark
// and a line end (DOS's own ^C check: the system adds nothing).
enum class StopEcho : uint8_t { None, Mark, MarkAndLine };
StopEcho ConsoleStopEcho();

// A clock for progress lines: milliseconds from an arbitrary start,
// wrapping; as coarse as the machine's timer (55 ms on a PC).
uint32_t Milliseconds();

// Local files: copy's target, the DOS side on DOS and the host's file
// system on Linux. Paths are NUL-terminated and at most kLocalPathBytes
// long with the NUL: Linux's PATH_MAX, so that a tree copy goes as deep as
// the host does; on DOS, whose calls take 128 bytes, room for what is typed.
// The ext2 disk is never among them.
#ifdef ARDENTINE_DOS_MACHINE
constexpr size_t kLocalPathBytes = 520;
#else
constexpr size_t kLocalPathBytes = 4096;
#endif

// Whether there is a local side at all: a PC booted without DOS has no
// file system of its own for a copy to go to.
bool LocalDiskPresent();
// Link: only from LocalEntryKind.
enum class LocalKind : uint8_t { Missing, File, Directory, Other, Link };
LocalKind LocalPathKind(const char* path);

// Whether `name` (one component, no directory) can be a local file's name
// as it stands: DOS wants 8.3; the host takes any name.
bool LocalNameAllowed(const char* name);

// `directory` joined with `name` into `path`; false when it would not fit.
bool LocalJoin(const char* directory, const char* name, char* path);

// Where `path` is a symbolic link, the calls below that take it mean the
// file it leads to: that file is replaced or removed, the link stays.

// Creates the copy's file, new and empty, in the directory that `path`
// would be made in, under a name of the machine's choosing (it may have
// none on the disk until it is kept). Returns its handle, or -1 when
// nothing could be made there. The machine remembers it until LocalFinish
// and removes it when the program ends before that. `itself`: `path` is
// known to be no link (a tree copy has looked, or has just made its
// directory), and this call and LocalFinish take it as it stands; a
// name that is taken after all is then never replaced unless asked.
int LocalCreateTemporary(const char* path, bool itself = false);

// Writes `count` bytes; returns how many went out (fewer: the disk is full
// or failed).
size_t LocalWrite(int file, const void* bytes, size_t count);

// How the copy's file ends: it takes the name `path`, where no file is;
// it takes the place of the file at `path` (the caller has just looked),
// its bytes first made safe from a power cut, so the old file goes only
// for a whole copy; or it goes, with whatever was written to it (`path`
// unused).
enum class LocalEnd : uint8_t { Keep, Replace, Drop };

// What came of a kept file: it is there; the machine could not store its
// bytes; or it could not take the name. After a failure it is gone too.
enum class LocalKept : uint8_t { Done, NotStored, NotNamed };

// Closes the copy's file `file` and ends it as `end` says; nothing of it
// is pending after. What a drop answers means nothing.
LocalKept LocalFinish(int file, const char* path, LocalEnd end);

// Removes the file `path`: the one a copy replaces, where the disk has no
// room for both.
void LocalRemove(const char* path);

// Moves the copy's file `count` bytes on without writing them, where the
// machine keeps holes (MachineLimits::keepsHoles): they read as zeros, and
// a file that ends so still has its whole size once kept. False when it
// cannot (the bytes are then the caller's to write).
bool LocalSkip(int file, uint64_t count);

// When a copy's file was last modified: the inode's, which the copy keeps.
// `seconds` from 1970 UTC, and the same time two hours east of UTC as the
// calendar has it (as the listing shows times), for a machine whose files
// keep a local time in fields of its own (DOS, which holds 1980 to 2107:
// it takes the nearest it can).
struct LocalTime {
    int64_t seconds;
    uint32_t nanoseconds;
    uint32_t year;
    uint8_t month, day, hour, minute, second;
};

// The time the copy's file `file` keeps; given after its last write.
void LocalSetTime(int file, const LocalTime& time);

// A tree copy's other entries. A directory made at `path` (true too where
// one is there already; `made` says which); a symbolic link at `path` holding `text`, where
// the local side has links (false elsewhere, or where something is in
// the way unless `replacing`: then it takes that entry's place itself,
// never what a link there leads to); the time of what `path` names itself
// (a directory once its content is in, a link), where the machine keeps
// one.
bool LocalMakeDirectory(const char* path, bool& made);
bool LocalMakeLink(const char* path, const char* text, uint32_t length, bool replacing);
void LocalSetPathTime(const char* path, const LocalTime& time);
// Another name, `path`, for the file a copy made at `existing`, where the
// local side has hard links (false elsewhere, and where something is in
// the way unless `replacing`, as for a symbolic link).
bool LocalMakeHardLink(const char* existing, const char* path, bool replacing);
// What `path` itself is, a symbolic link there being Link (where the
// machine has links), and the removal of such a link (false where there
// is none): a tree copy's file takes the place of a link in its way, and
// never goes where the link leads.
LocalKind LocalEntryKind(const char* path);
bool LocalRemoveLink(const char* path);
// The permission bits of a directory a tree copy made, less the umask,
// once its content is in, where the machine has them.
void LocalSetDirectoryMode(const char* path, uint32_t mode);

// The permission bits the next copy's file gets, less what the machine's
// own setting (the umask) takes away, where its files have them; given
// before LocalCreateTemporary, which makes the file with them.
void LocalSetMode(uint32_t mode);

// The local disk that `path` is (or would be) on, in the machine's own
// figures: its free bytes, the unit a file takes room in (a cluster, a
// block), and the room that removing the file `path` would give back (0
// when there is none, or other names keep it). False when the machine
// cannot tell, or its file system's figures do not say what a copy takes
// (compressed, shared): the copy is then simply tried.
struct LocalRoom {
    uint64_t freeBytes;
    uint64_t unitBytes;
    uint64_t freedBytes;
};
bool LocalRoomFor(const char* path, LocalRoom& room);

// The machine's sizes: how many bytes type and copy read before they
// write (the host gathers several BIOS requests per write), the largest
// file the local side can hold, whether its files keep holes, whether
// it takes 8.3 names only (DOS), for which names are made, and whether it
// has links.
struct MachineLimits {
    size_t fileBufferBytes;
    uint64_t largestLocalFile;
    bool keepsHoles;
    bool shortNames;
    bool keepsLinks;  // symbolic and hard ones
};
const MachineLimits& Limits();

// A buffer for a copy's bytes on their way from the disk to the local
// file, where the machine has one outside the system's own memory (DOS
// under a memory manager: conventional memory above the program's
// segment, which the BIOS and DOS reach and the program does not). Its
// addresses go to Int13 and LocalWrite only; the system never reads or
// writes through them, and puts bytes of its own there with OutsideWrite
// (zeros where `from` is nullptr). nullptr when there is none. A multiple
// of 512 bytes, the machine's.
void* OutsideBuffer(uint32_t& bytes);
void OutsideWrite(void* at, const void* from, uint32_t count);

// What the user asked for when the program started: the partitions of
// every disk listed, or a session on `device` (the name as typed, "hdb5";
// null: the default partition).
struct StartRequest {
    bool list;
    const char* device;
};

// The system itself, which the machine starts once its set-up is done:
// banner, volume, prompt loop. Ends through ExitProgram.
[[noreturn]] void RunArdentine(const StartRequest& request);
