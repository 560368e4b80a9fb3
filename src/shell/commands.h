// SPDX-License-Identifier: MIT
// The shell's commands and the reading of their arguments.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/short_text.h"
#include "pc/machine.h"

// SplitAt("usr/lib/", '/') -> text "usr", rest "lib/"
// SplitAt("usr", '/')      -> text "usr", rest ""
void SplitAt(ShortText& text, char separator, ShortText& rest);

// copy's two arguments, apart at one or more spaces; one in double quotes
// may hold spaces, and "" is a missing one. False when a third follows.
// SplitArguments(` "my letter.txt"  C:\A.TXT `) -> "my letter.txt", "C:\A.TXT"
bool SplitArguments(const ShortText& line, ShortText& first, ShortText& second);

// type's one path: the rest of the line, without the spaces around it or
// a pair of double quotes around the whole.
// TrimPath(` "a b.txt" `) -> "a b.txt";  TrimPath("a b.txt ") -> "a b.txt"
ShortText TrimPath(const ShortText& argument);

void ChangeDirectory(const ShortText& path);
void ListDirectory();
void ListEntry(uint32_t inodeNumber, const ShortText& name);

// 'Thu Jan 01 02:00:00 1970' for t = 0: the time two hours east of UTC,
// always 24 characters.
constexpr size_t kTimeTextLength = 24;
ShortText FormatTime(int32_t t);

// The time a copy of `inode` keeps: its modification time.
struct Inode;
LocalTime CopyTime(const Inode& inode);

// The buffer type and copy read into: the machine's size when memory
// allows, else the largest half of it that fits (a heap kept in DOS's
// 64 KiB data segment may be short of it), down to one sector. Released
// with FreeBlock.
uint8_t* TakeFileBuffer(uint32_t& capacity);

void TypeFile(const ShortText& path);

// Whether `name` is a DOS name as it stands: 1 to 8 characters, then
// optionally a dot and 1 to 3 more, none that DOS refuses.
bool IsShortName(const ShortText& name);
// The local name of `name` where the local side takes 8.3 names only, in
// `made`, and joined to `directory` in `path` (both kLocalPathBytes): the
// name uppercased where it is a DOS name, else BASE~N.EXT with the
// smallest N no file or folder there has ("archive.tar.gz" ARCHIV~1.GZ,
// ".bashrc" BASHRC~1). False when no path holds it.
bool MakeShortName(const ShortText& name, const char* directory, char* made, char* path);
void CopyFile(const ShortText& argument);

// part: every disk's partitions, a line each; part DEVICE: the session
// moves to that partition's root, or stays where it was and says why.
void ListPartitions();
void SwitchPartition(const ShortText& device);
