// SPDX-License-Identifier: MIT
#include "base/blocks.h"
#include "base/output.h"
#include "base/stop.h"
#include "ext2/ext2.h"
#include "shell/navigation.h"

namespace {

// Unix text on the DOS screen: each LF not already after a CR goes out as
// CR LF; every other byte as it is. `afterCr`: the byte before `bytes`.
// Straight to the console, a chunk at a time: the caller asks whether to
// stop between chunks, and a check per line cost more than the line.
void WriteText(const uint8_t* bytes, uint32_t count, bool afterCr) {
    const char* const start = reinterpret_cast<const char*>(bytes);
    const char* const end = start + count;
    const char* at = start;    // the first byte not yet written
    const char* from = start;  // where the next LF is looked for
    while (from < end) {
        auto* lf = static_cast<const char*>(__builtin_memchr(from, '\n', size_t(end - from)));
        if (!lf) break;
        from = lf + 1;
        if (lf > start ? lf[-1] == '\r' : afterCr) continue;
        // The text up to the LF, then a CR; the LF leads the next piece.
        ConsoleWrite(at, size_t(lf - at));
        ConsoleWrite("\r", 1);
        at = lf;
    }
    ConsoleWrite(at, size_t(end - at));
}

}  // namespace

uint8_t* TakeFileBuffer(uint32_t& capacity) {
    for (capacity = uint32_t(FileBufferBytes()); capacity > kSectorSize; capacity /= 2)
        if (void* buffer = AllocateBlock(capacity)) return static_cast<uint8_t*>(buffer);
    capacity = kSectorSize;
    return static_cast<uint8_t*>(NewBlock(capacity));
}

void TypeFile(const ShortText& path) {
    if (path.Empty()) {
        WriteLine("Required parameter missing");
        return;
    }
    Inode file;
    ShortText name;
    if (!FindFile(path, file, name)) return;

    uint32_t capacity;
    uint8_t* buffer = TakeFileBuffer(capacity);
    FileReader reader(TheVolume, file);
    uint8_t last = '\n';  // a file of no bytes needs no line end
    for (;;) {
        uint32_t got = reader.Read(buffer, capacity);
        if (got == 0 || Stopped()) break;  // once a stop is asked for, nothing more is shown
        WriteText(buffer, got, last == '\r');
        last = buffer[got - 1];
    }
    FreeBlock(buffer);
    // The prompt starts a line of its own.
    if (last != '\n') WriteLineEnd();
    if (reader.Damaged()) WriteLine("Damaged file");
}
