// SPDX-License-Identifier: MIT
// The machine's local side and Ctrl-C for the test machines: local files
// in memory, a disk that fills up on request, and a user who presses
// Ctrl-C once, after a given number of questions.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "pc/machine.h"

struct MemoryLocal {
    std::map<std::string, std::string> files;  // path -> bytes
    std::set<std::string> directories{"."};
    std::set<std::string> readOnly;            // directories where nothing can be made
    uint64_t room = ~0ull;                     // bytes the disk still takes; a removal gives back
    uint64_t roomUnit = 0;                     // the unit LocalRoomFor tells of; 0: it cannot tell
    uint64_t written = 0;                      // bytes written to local files, all told
    bool shortNames = false;                   // DOS's 8.3 rule
    bool noDisk = false;                       // no local side at all (a PC without DOS)
    uint64_t largestFile = ~0ull;
    size_t bufferBytes = 64 * 1024;
    long stopAfterPolls = -1;                  // one Ctrl-C after this many polls; -1: never
    long polls = 0;                            // counted while stopAfterPolls >= 0
    // A user who loses patience: Ctrl-C whenever one command has been
    // polled this often (the machine's line reader resets the count); -1:
    // never. What bounds a command that nothing else bounds, such as type
    // of a sparse file of 2^44 bytes.
    long patience = -1;
    long commandPolls = 0;
    bool holdingCtrlC = false;                 // every poll says stop
    bool screen = false;                       // the console is a screen, not a file
    // The machine's buffer outside the system's memory: its bytes (0: none,
    // at most kOutsideMost). Guarded, it is open only within the machine's
    // own calls, so that the system's reading or writing it faults.
    uint32_t outsideBytes = 0;
    bool guardOutside = false;

    bool keepsHoles = true;                    // as the host: LocalSkip moves on
    uint64_t skipped = 0;                      // bytes LocalSkip passed, all told
    std::map<std::string, LocalTime> times;    // path -> what LocalSetTime gave it
    std::map<std::string, uint32_t> modes;     // path -> what LocalSetMode gave it
    std::optional<uint32_t> nextMode;          // LocalSetMode's, for the next temporary file
    std::map<std::string, std::string> links;  // path -> the link's text
    bool keepsLinks = true;                    // as the host: links made again
    std::map<std::string, std::string> hardLinks;  // path -> the file it is another name of
    std::map<int, std::string> open;           // handle -> its path
    int nextHandle = 3;
    std::set<std::string> temporaries;         // made and not yet renamed or removed
};

extern MemoryLocal* local;

constexpr uint32_t kOutsideMost = 64 * 1024;

// Open while it lives, where the buffer is guarded: for a machine call
// that reads or writes it on the system's behalf.
struct OutsideOpen {
    OutsideOpen();
    ~OutsideOpen();
    OutsideOpen(const OutsideOpen&) = delete;
    OutsideOpen& operator=(const OutsideOpen&) = delete;
};

// What a name would be on DOS: 1-8 characters, a dot and 0-3 more, none of
// them one DOS refuses.
bool IsShortName(const std::string& name);
