// SPDX-License-Identifier: MIT
#include "memory_local.h"

#include <sys/mman.h>

#include <cstdlib>
#include <cstring>

#include "pc/machine.h"

namespace {
// Answers the machine interface out of maps and counters instead of a real disk, clock and
// keyboard, so a test sets the conditions in a MemoryLocal and reads the results there. The state
// is reached through the pointer local. A stored file starts as a temporary from
// LocalCreateTemporary, grows through LocalWrite and LocalSkip under its handle, and gets its
// final name or vanishes in LocalFinish. The buffer outside the system's memory is a real page
// mapping, shared by all sessions, whose protection follows the count of living OutsideOpen
// objects.
MemoryLocal fallback;  // for machines that never set one
}  // namespace

MemoryLocal* local = &fallback;

namespace {

std::string DirectoryOf(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : path.substr(0, slash);
}

// A file's bytes back to the disk's room.
void GiveBack(const std::string& bytes) {
    // The sum wraps when room is near its top, so it saturates: with room at ~0 and 5 bytes
    // returned the sum is 4, less than room, and room stays ~0, which stands for no limit.
    local->room = local->room + bytes.size() < local->room ? ~0ull : local->room + bytes.size();
}

}  // namespace

bool IsShortName(const std::string& name) {
    // Splits at the first dot, so a second one lands in the extension and is refused by the
    // character test: "a.b.c" fails, while "README" and "README." pass.
    size_t dot = name.find('.');
    std::string base = name.substr(0, dot);
    std::string extension = dot == std::string::npos ? "" : name.substr(dot + 1);
    if (base.empty() || base.size() > 8 || extension.size() > 3) return false;
    for (char c : base + extension)
        if (c <= ' ' || strchr("\"*+,./:;<=>?[\\]|", c) || uint8_t(c) >= 0x7F) return false;
    return true;
}

// The order matters: a held key or lost patience answers before polls is counted. With patience 2
// the third poll of a command says stop and so do later ones; with stopAfterPolls 2 only the third
// counted poll does.
bool StopRequested() {
    if (!local) return false;
    if (local->holdingCtrlC) return true;
    if (local->patience >= 0 && ++local->commandPolls > local->patience) return true;
    if (local->stopAfterPolls < 0) return false;
    return ++local->polls == local->stopAfterPolls + 1;  // one press
}

bool ConsoleIsTerminal() {
    return local->screen;
}

StopEcho ConsoleStopEcho() {
    return StopEcho::None;
}

uint32_t Milliseconds() {
    return 0;
}

bool LocalDiskPresent() {
    return !local->noDisk;
}

LocalKind LocalPathKind(const char* path) {
    if (local->directories.count(path)) return LocalKind::Directory;
    if (local->files.count(path)) return LocalKind::File;
    return LocalKind::Missing;
}

bool LocalNameAllowed(const char* name) {
    return !local->shortNames || IsShortName(name);
}

bool LocalJoin(const char* directory, const char* name, char* path) {
    std::string joined = *directory ? std::string(directory) + "/" + name : std::string(name);
    // A joined path of exactly kLocalPathBytes is refused too, since the terminating zero needs a
    // byte; path is then left untouched.
    if (joined.size() >= kLocalPathBytes) return false;
    memcpy(path, joined.c_str(), joined.size() + 1);
    return true;
}

// The temporary is made in the target's own directory, which must be known and writable:
// "out/a.txt" with handle 3 gives "out/TMP3.$$$". A mode waiting in nextMode is used up here, but
// stays pending if creation is refused.
int LocalCreateTemporary(const char* path, bool) {
    std::string directory = DirectoryOf(path);
    if (!local->directories.count(directory) || local->readOnly.count(directory)) return -1;
    std::string name = directory + "/TMP" + std::to_string(local->nextHandle) + ".$$$";
    local->files[name] = "";
    local->temporaries.insert(name);
    local->open[local->nextHandle] = name;
    if (local->nextMode) local->modes[name] = *local->nextMode;
    local->nextMode.reset();
    return local->nextHandle++;
}

namespace {

// One mapping for every session, closed whenever no machine call is in it.
uint8_t* Outside() {
    static void* region = [] {
        void* mapped = mmap(nullptr, kOutsideMost, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (mapped == MAP_FAILED) abort();
        return mapped;
    }();
    return static_cast<uint8_t*>(region);
}

int openCount = 0;

void Protect() {
    // A count rather than a flag, so that when one OutsideOpen ends inside another the buffer
    // stays open until the outer one ends too.
    bool open = openCount > 0 || !local->guardOutside;
    if (mprotect(Outside(), kOutsideMost, open ? PROT_READ | PROT_WRITE : PROT_NONE) != 0) abort();
}

}  // namespace

OutsideOpen::OutsideOpen() {
    openCount++;
    Protect();
}

OutsideOpen::~OutsideOpen() {
    openCount--;
    Protect();
}

void* OutsideBuffer(uint32_t& bytes) {
    if (local->outsideBytes == 0) return nullptr;
    bytes = local->outsideBytes < kOutsideMost ? local->outsideBytes : kOutsideMost;
    // The mapping starts with no access, and guardOutside may differ from the last session's, so
    // the protection is set anew before the address is handed out.
    Protect();
    return Outside();
}

void OutsideWrite(void* at, const void* from, uint32_t count) {
    uint8_t* start = Outside();
    auto* to = static_cast<uint8_t*>(at);
    if (to < start || to + count > start + kOutsideMost) abort();  // not in the buffer: the system's fault
    OutsideOpen open;
    // A null source asks for count zero bytes.
    if (from) memcpy(to, from, count);
    else memset(to, 0, count);
}

size_t LocalWrite(int file, const void* bytes, size_t count) {
    // The bytes to store may lie in the guarded buffer, so it must be open while append reads
    // them.
    OutsideOpen open;
    // A full disk shows as a short count, not an error: with room for 10, a write of 25 stores 10
    // and returns 10, and the next one returns 0.
    size_t fits = count < local->room ? count : size_t(local->room);
    local->files[local->open.at(file)].append(static_cast<const char*>(bytes), fits);
    local->room -= fits;
    local->written += fits;
    return fits;
}

LocalKept LocalFinish(int file, const char* path, LocalEnd end) {
    auto handle = local->open.find(file);
    if (handle == local->open.end()) return LocalKept::NotStored;
    // The name is copied out first, because erasing the handle destroys the string it refers to.
    std::string temporary = handle->second;
    local->open.erase(handle);
    auto found = local->files.find(temporary);
    // The handle was valid but its file has been removed meanwhile, so there is nothing to give a
    // name to.
    if (found == local->files.end()) {
        local->temporaries.erase(temporary);
        return LocalKept::NotNamed;
    }
    if (end == LocalEnd::Drop) {
        GiveBack(found->second);
    } else {
        auto old = local->files.find(path);
        // LocalWrite already charged the new bytes, so only the contents being replaced return
        // room.
        if (old != local->files.end()) GiveBack(old->second);
        local->files[path] = found->second;
        auto time = local->times.find(temporary);
        // Without a time of its own the new file must not inherit the one recorded for the file it
        // replaces.
        if (time != local->times.end()) local->times[path] = time->second;
        else local->times.erase(path);
        auto mode = local->modes.find(temporary);
        if (mode != local->modes.end()) local->modes[path] = mode->second;
    }
    local->times.erase(temporary);
    local->modes.erase(temporary);
    local->files.erase(temporary);
    local->temporaries.erase(temporary);
    return LocalKept::Done;
}

void LocalRemove(const char* path) {
    auto found = local->files.find(path);
    if (found != local->files.end()) GiveBack(found->second);
    local->files.erase(path);
}

bool LocalRoomFor(const char* path, LocalRoom& room) {
    if (local->roomUnit == 0) return false;
    auto found = local->files.find(path);
    uint64_t size = found == local->files.end() ? 0 : found->second.size();
    // The last field is the existing file's size rounded up to whole units: 5000 bytes with a unit
    // of 4096 give 8192, and a missing file gives 0. The early return for a zero unit also keeps
    // this division valid.
    room = {local->room, local->roomUnit, (size + local->roomUnit - 1) / local->roomUnit * local->roomUnit};
    return true;
}

const MachineLimits& Limits() {
    static MachineLimits limits;
    // Refilled on each call, so a test's changes to local show up; a reference kept from an
    // earlier call sees the new values as well.
    limits = {local->bufferBytes, local->largestFile, local->keepsHoles, local->shortNames, local->keepsLinks};
    return limits;
}

void LocalSetMode(uint32_t mode) {
    local->nextMode = mode & 07777;
}

bool LocalMakeDirectory(const char* path, bool& made) {
    made = false;
    if (local->files.count(path) || local->links.count(path)) return false;
    if (local->readOnly.count(DirectoryOf(path))) return false;
    // A directory that already exists is a success with made left false, as insert reports whether
    // it added anything.
    made = local->directories.insert(path).second;
    return true;
}

bool LocalMakeLink(const char* path, const char* text, uint32_t length, bool replacing) {
    if (!local->keepsLinks) return false;
    bool there = local->links.count(path) || local->files.count(path) || local->directories.count(path);
    if ((there && !replacing) || local->directories.count(path)) return false;
    // Goes through LocalRemove so that the replaced file's bytes return to the room. A directory
    // was refused above even when replacing.
    if (local->files.count(path)) LocalRemove(path);
    local->links[path] = std::string(text, length);
    return true;
}

bool LocalMakeHardLink(const char* existing, const char* path, bool replacing) {
    bool there = local->links.count(path) || local->files.count(path) || local->directories.count(path);
    if (!local->keepsLinks || !local->files.count(existing) || (there && !replacing) || local->directories.count(path))
        return false;
    local->links.erase(path);
    // The bytes are copied, so a later change under one name does not reach the other; hardLinks
    // is what records that they belong together.
    local->files[path] = local->files[existing];
    local->hardLinks[path] = existing;
    return true;
}

LocalKind LocalEntryKind(const char* path) {
    // Links are looked up first, because LocalPathKind knows only directories and files and would
    // call a link missing.
    return local->links.count(path) ? LocalKind::Link : LocalPathKind(path);
}

void LocalSetDirectoryMode(const char* path, uint32_t mode) {
    // The mask keeps the permission and special bits and drops the file type: 040755 is stored as
    // 0755.
    local->modes[path] = mode & 07777;
}

bool LocalRemoveLink(const char* path) {
    return local->links.erase(path) != 0;
}

void LocalSetPathTime(const char* path, const LocalTime& time) {
    local->times[path] = time;
}

bool LocalSkip(int file, uint64_t count) {
    if (!local->keepsHoles || count > (64u << 20)) return false;  // no test file is that sparse
    local->files[local->open.at(file)].append(size_t(count), '\0');  // holes take no room
    local->skipped += count;
    return true;
}

void LocalSetTime(int file, const LocalTime& time) {
    // Recorded under the temporary's path while the file is open; LocalFinish carries it over to
    // the final name.
    local->times[local->open.at(file)] = time;
}
