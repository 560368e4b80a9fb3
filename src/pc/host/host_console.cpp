// Console and process on Linux: the system's bytes go to stdout exactly
// as written (CP437 markers raw, CR LF line ends).
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "pc/host/host_disk.h"
#include "pc/line_input.h"
#include "pc/machine.h"

namespace {

constexpr size_t kOutputBufferSize = 64 * 1024;
char output[kOutputBufferSize];
size_t outputUsed = 0;
LineInput input;

void WriteAll(const char* bytes, size_t count) {
    while (count > 0) {
        ssize_t done = write(STDOUT_FILENO, bytes, count);
        if (done < 0 && errno == EINTR) continue;
        if (done <= 0) return;  // a closed pipe: nothing left to tell
        bytes += done;
        count -= size_t(done);
    }
}

}  // namespace

void ConsoleWrite(const char* bytes, size_t count) {
    if (count > kOutputBufferSize - outputUsed) {
        ConsoleFlush();
        if (count > kOutputBufferSize) return WriteAll(bytes, count);
    }
    for (size_t i = 0; i < count; i++) output[outputUsed + i] = bytes[i];
    outputUsed += count;
}

void ConsoleFlush() {
    WriteAll(output, outputUsed);
    outputUsed = 0;
}

bool ConsoleReadLine(char* line, size_t capacity, size_t& length) {
    auto readStdin = [](uint8_t* buffer, size_t size) -> long {
        for (;;) {
            ssize_t got = read(STDIN_FILENO, buffer, size);
            if (got < 0 && errno == EINTR) continue;
            return long(got);
        }
    };
    return input.ReadLine(readStdin, line, capacity, length);
}

void ExitProgram(int status) {
    ConsoleFlush();
    if (getenv("ARDENTINE_COUNT_READS")) {
        // stderr only: stdout stays byte for byte the system's
        char text[48];
        int length = 0;
        uint32_t requests = HostDiskReadRequests();
        char digits[12];
        int count = 0;
        do digits[count++] = char('0' + requests % 10), requests /= 10;
        while (requests);
        for (const char* p = "BIOS reads: "; *p; p++) text[length++] = *p;
        while (count) text[length++] = digits[--count];
        text[length++] = '\n';
        (void)!write(STDERR_FILENO, text, size_t(length));
    }
    _exit(status);
}

void* AllocateBlock(size_t bytes) {
    return malloc(bytes);
}

void ReleaseBlock(void* block) {
    free(block);
}
