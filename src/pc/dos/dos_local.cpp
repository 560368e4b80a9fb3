// SPDX-License-Identifier: MIT
// Copy's local side and Ctrl-C on DOS. For now the first cut: no local
// files and no stop requests.
#include "pc/machine.h"

uint32_t Milliseconds() {
    return 0;
}

LocalKind LocalPathKind(const char*) {
    return LocalKind::Missing;
}

bool LocalNameAllowed(const char*) {
    return true;
}

bool LocalJoin(const char*, const char*, char*) {
    return false;
}

int LocalCreateTemporary(const char*, char*) {
    return -1;
}

size_t LocalWrite(int, const void*, size_t) {
    return 0;
}

bool LocalClose(int, bool) {
    return false;
}

void LocalRemove(const char*) {}

bool LocalReplace(const char*, const char*) {
    return false;
}

size_t FileBufferBytes() {
    return 32 * 1024;
}

uint64_t LocalLargestFile() {
    return 0xFFFFFFFFu;
}
