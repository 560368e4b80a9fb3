// The navigation state and the shell's commands.
#pragma once

#include <cstdint>

#include "disk/short_text.h"

extern uint32_t CurrentInode;   // the directory the user is in
extern ShortText CurrentPath;   // its path as the prompt shows it: "/usr/lib/"

// SplitAt("usr/lib/", '/') -> text "usr", rest "lib/"
// SplitAt("usr", '/')      -> text "usr", rest ""
void SplitAt(ShortText& text, char separator, ShortText& rest);

void ChangeDirectory(const ShortText& path);
void ListDirectory();
void ListEntry(uint32_t inodeNumber, const ShortText& name);

// 'Thu Jan 01 02:00:00 1970' for t = 0: the time two hours east of UTC.
ShortText FormatTime(int32_t t);
// The same 24 characters written at `at`; returns their end.
constexpr size_t kTimeTextLength = 24;
char* PutTime(char* at, int32_t t);

// The program: banner, volume, prompt loop. Ends through ExitProgram.
[[noreturn]] void RunArdentine();
