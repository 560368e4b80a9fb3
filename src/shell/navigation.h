// SPDX-License-Identifier: MIT
// Where the user is, and the walks that the commands share.
#pragma once

#include <cstdint>

#include "base/short_text.h"
#include "ext2/ext2.h"

extern uint32_t CurrentInode;   // the directory the user is in
extern ShortText CurrentPath;   // its path as the prompt shows it: "/usr/lib/"
extern DirList CurrentList;     // the entries of CurrentInode

// Makes `directory` the current one; its entries are read at first need.
void EnterDirectory(uint32_t directory);

// Counts one more link of a command's walk: false, with "Too many links"
// printed, past Linux's own limit of 40, so every path that resolves there
// resolves here.
bool CountLink(int& linksFollowed);

// Walks to the regular file at `path`, from the root when it begins with
// "/" and from the current directory otherwise, following every link on
// the way as a file reader does. False when there is none (or no `path`),
// and then it has printed why. The current directory stays.
bool FindFileOrSay(const ShortText& path, Inode& file);
// The same where the path may end on a directory too (copy's source);
// `number` is what it found.
bool FindEntryOrSay(const ShortText& path, Inode& found, uint32_t& number, bool directories);
// Where a link's `text` leads from `directory`, as a file reader walks
// it (at most 40 links), saying nothing: a regular file or a directory.
bool FollowLink(uint32_t directory, const ShortText& text, Inode& found, uint32_t& number);

// The last name of `path` as typed: "docs/notes.txt/" gives "notes.txt".
// A copy is named after it, not after a link's target.
ShortText LastName(const ShortText& path);
