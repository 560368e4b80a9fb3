// SPDX-License-Identifier: MIT
#include "base/output.h"
#include "ext2/ext2.h"
#include "pc/machine.h"
#include "shell/navigation.h"

namespace {

ShortText PromptDevice;

// Every global starts afresh, so the system can run more than once in one
// process (the fuzzer does).
void ResetState() {
    TheVolume = Volume{};
    ResetDiskAccess();
    DirHead = DirTail = nullptr;
    DirCount = 0;
    CurrentInode = kRootInode;
    CurrentPath = "/";
}

// Every DirNode is given back before a normal end, though the machine
// would reclaim them: no run may leak one. It costs some 4% of a
// 100,000-entry listing.
[[noreturn]] void BackToDos() {
    FreeDirList();
    WriteLine("\xFE Back to DOS.");
    ConsoleFlush();
    ExitProgram(0);
}

}  // namespace

void RunArdentine() {
    ResetState();
    WriteLine("\x10 Ardentine <ardentine@example.org>");
    FindLinuxPartition(TheVolume);
    MountExt2(TheVolume);
    PromptDevice = TheVolume.DeviceName;

    for (;;) {
        Write(PromptDevice);
        Write(CurrentPath);
        Write(">", 1);
        ConsoleFlush();

        char line[ShortText::kCapacity];
        size_t length;
        if (!ConsoleReadLine(line, sizeof line, length)) {
            WriteLineEnd();  // end of input: leave as if exit had been typed
            BackToDos();
        }
        ShortText CommandLine;
        ShortText Argument;
        CommandLine.Assign(line, length);
        SplitAt(CommandLine, ' ', Argument);

        if (CommandLine == "help") WriteLine(" help,dir/ls,cd,exit");
        else if (CommandLine == "cd") ChangeDirectory(Argument);
        else if (CommandLine == "cd..") ChangeDirectory("..");
        else if (CommandLine == "cd/") ChangeDirectory("/");
        else if (CommandLine == "dir" || CommandLine == "ls") ListDirectory();
        else if (CommandLine == "exit") BackToDos();
        else WriteLine("Invalide command");
    }
}
