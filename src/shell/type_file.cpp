// SPDX-License-Identifier: MIT
#include "base/blocks.h"
#include "base/output.h"
#include "base/stop.h"
#include "ext2/ext2.h"
#include "shell/commands.h"
#include "shell/navigation.h"

namespace {

// Unix text on the DOS screen: each LF not already after a CR becomes CR
// LF; every other byte stays. The `count` bytes at `text` move down to
// `out` as they are converted: with `out` at least `count` bytes below
// `text`, the one byte each LF gains never overtakes what is still to
// read. `afterCr`: the byte before `text`. Returns the converted length.
uint32_t ConvertDown(uint8_t* out, const uint8_t* text, uint32_t count, bool afterCr) {
    const char* const start = reinterpret_cast<const char*>(text);
    const char* const end = start + count;
    const char* at = start;    // the first byte not yet moved
    const char* from = start;  // where the next LF is looked for
    char* to = reinterpret_cast<char*>(out);
    while (from < end) {
        auto* lf = static_cast<const char*>(__builtin_memchr(from, '\n', size_t(end - from)));
        if (!lf) break;
        from = lf + 1;
        if (lf > start ? lf[-1] == '\r' : afterCr) continue;
        // The text up to the LF, then a CR; the LF leads the next piece.
        __builtin_memmove(to, at, size_t(lf - at));
        to += lf - at;
        *to++ = '\r';
        at = lf;
    }
    __builtin_memmove(to, at, size_t(end - at));
    to += end - at;
    return uint32_t(to - reinterpret_cast<char*>(out));
}

}  // namespace

uint8_t* TakeFileBuffer(uint32_t& capacity) {
    if (void* buffer = AllocateUpTo(uint32_t(Limits().fileBufferBytes), kSectorSize, capacity))
        return static_cast<uint8_t*>(buffer);
    capacity = kSectorSize;
    return static_cast<uint8_t*>(NewBlock(capacity));
}

void TypeFile(const ShortText& path) {
    Inode file;
    if (!FindFileOrSay(path, file)) return;

    uint32_t capacity;
    uint8_t* buffer = TakeFileBuffer(capacity);
    // Each chunk is read into the upper half and converted down from the
    // start, then goes to the console in one piece: a console write per
    // line cost more than the line.
    uint32_t half = capacity / 2;
    uint8_t* text = buffer + half;
    FileReader reader(TheVolume, file);
    uint8_t last = '\n';  // a file of no bytes needs no line end
    for (;;) {
        uint32_t got = reader.Read(text, half);
        if (got == 0 || Stopped()) break;  // once a stop is asked for, nothing more is shown
        uint8_t end = text[got - 1];
        ConsoleWrite(reinterpret_cast<const char*>(buffer), ConvertDown(buffer, text, got, last == '\r'));
        last = end;
    }
    FreeBlock(buffer);
    // The prompt starts a line of its own.
    if (last != '\n') WriteLineEnd();
    if (reader.Damaged()) WriteLine("Damaged file");
}
