// SPDX-License-Identifier: MIT
#include "base/fatal.h"
#include "base/output.h"
#include "base/stop.h"
#include "ext2/ext2.h"
#include "pc/machine.h"
#include "shell/commands.h"
#include "shell/navigation.h"

namespace {

// Every global that a run's output depends on starts afresh, so the system
// can run more than once in one process (the fuzzer does). The blocks an
// earlier run held are the machine's to reclaim, not given back here: a
// run that ended on Fatal left them behind.
void ResetState() {
    TheVolume = Volume{};
    ResetDiskAccess();
    CurrentList = DirList{};
    ClearStop();
    ScreenConsole = ConsoleIsTerminal();
    CurrentPath = "/";
    EnterDirectory(kRootInode);
}

// Every entry of the DirList is given back before a normal end, though the machine
// would reclaim them: no run may leak one.
[[noreturn]] void BackToDos() {
    CurrentList.Free();
    WriteLine("\xFE Back to DOS.");
    ConsoleFlush();
    ExitProgram(0);
}

}  // namespace

void RunArdentine(const StartRequest& request) {
    ResetState();
    WriteLine("\x10 Ardentine <ardentine@example.org>");
    if (request.list) {
        ListPartitions();
        ConsoleFlush();
        ExitProgram(0);
    }
    if (request.device) {
        ShortText device;
        device.AppendText(request.device);
        ShortText refusal = FindPartition(TheVolume, ParseDevice(device));
        if (!refusal.Empty()) Fatal(refusal);
        ReportPartition(TheVolume);
    } else {
        FindLinuxPartition(TheVolume);
    }
    MountExt2(TheVolume);

    for (;;) {
        // Not through Write: a ^C that came after the command's end must not
        // swallow the prompt.
        char path[ShortText::kCapacity];
        ConsoleWrite(TheVolume.DeviceName.text, TheVolume.DeviceName.length);
        ConsoleWrite(path, size_t(PutDiskText(path, CurrentPath.text, CurrentPath.length) - path));
        ConsoleWrite(">", 1);
        ConsoleFlush();

        char line[ShortText::kCapacity];
        size_t length;
        LineRead read = ConsoleReadLine(line, sizeof line, length, LineUse::Command);
        if (read == LineRead::End) {
            WriteLineEnd();  // end of input: leave as if exit had been typed
            BackToDos();
        }
        if (read == LineRead::Cancelled) continue;  // the machine has shown ^C
        ShortText CommandLine;
        ShortText Argument;
        CommandLine.Assign(line, length);
        SplitAt(CommandLine, ' ', Argument);

        if (CommandLine == "help") WriteLine(" help,dir/ls,cd,type/cat,copy/cp,part,exit");
        else if (CommandLine == "cd") ChangeDirectory(Argument);
        else if (CommandLine == "cd..") ChangeDirectory("..");
        else if (CommandLine == "cd/") ChangeDirectory("/");
        else if (CommandLine == "dir" || CommandLine == "ls") ListDirectory();
        else if (CommandLine == "exit") BackToDos();
        else if (CommandLine == "type" || CommandLine == "cat") TypeFile(TrimPath(Argument));
        else if (CommandLine == "copy" || CommandLine == "cp") CopyFile(Argument);
        else if (CommandLine == "part" && TrimPath(Argument).Empty()) ListPartitions();
        else if (CommandLine == "part") SwitchPartition(TrimPath(Argument));
        else WriteLine("Invalide command");

        if (Stopped()) {
            // Whatever the command left half done goes: a DirList cut short
            // would pass for the whole directory.
            CurrentList.Free();
            // ^C once: only what the machine's own echo left out.
            StopEcho echo = ConsoleStopEcho();
            if (echo == StopEcho::Mark && !StopEchoErased) ConsoleWrite("\r\n", 2);
            else if (echo != StopEcho::MarkAndLine) ConsoleWrite("^C\r\n", 4);
            ClearStop();
        }
    }
}
