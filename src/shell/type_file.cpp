// SPDX-License-Identifier: MIT
#include "base/blocks.h"
#include "base/output.h"
#include "base/stop.h"
#include "ext2/ext2.h"
#include "shell/navigation.h"

namespace {

// Unix text on the DOS screen: each LF not already after a CR goes out as
// CR LF; every other byte as it is. `afterCr`: the byte before `bytes`.
void WriteText(const uint8_t* bytes, uint32_t count, bool afterCr) {
    const char* at = reinterpret_cast<const char*>(bytes);
    const char* end = at + count;
    while (at < end) {
        auto* lf = static_cast<const char*>(__builtin_memchr(at, '\n', size_t(end - at)));
        if (!lf) {
            Write(at, size_t(end - at));
            return;
        }
        bool crBefore = lf > at ? lf[-1] == '\r' : afterCr;
        Write(at, size_t(lf - at));
        if (crBefore) Write("\n", 1);
        else Write("\r\n", 2);
        at = lf + 1;
    }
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
        if (got == 0 || Stopped()) break;
        WriteText(buffer, got, last == '\r');
        last = buffer[got - 1];
    }
    FreeBlock(buffer);
    // The prompt starts a line of its own.
    if (last != '\n') WriteLineEnd();
    if (reader.Damaged()) WriteLine("Damaged file");
}
