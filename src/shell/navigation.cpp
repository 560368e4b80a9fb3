// SPDX-License-Identifier: MIT
#include "base/output.h"
#include "shell/navigation.h"

uint32_t CurrentInode = kRootInode;
ShortText CurrentPath = "/";
DirList CurrentList;

// Leaves CurrentPath alone: the caller must set it too, or the prompt names another folder.
void EnterDirectory(uint32_t directory) {
    CurrentInode = directory;
    CurrentList.Use(directory);
}

bool CountLink(int& linksFollowed) {
    constexpr int kMaxLinksPerCommand = 40;
    // Incremented before the test: link 40 passes, 41 fails.
    if (++linksFollowed <= kMaxLinksPerCommand) return true;
    WriteLine("Too many links");
    return false;
}
