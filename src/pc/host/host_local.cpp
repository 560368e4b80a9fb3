// SPDX-License-Identifier: MIT
// Copy's local side on Linux: files of the host, through POSIX calls. A
// copy is written to a temporary file beside its target and renamed over
// it only when complete, so no failure leaves half a file behind.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "pc/host/host_console.h"
#include "pc/machine.h"

namespace {

// The temporary file of the copy under way, removed if the program ends
// before the copy does.
char pending[kLocalPathBytes];
bool havePending = false;

volatile sig_atomic_t interrupted = 0;
volatile sig_atomic_t reading = 1;
volatile sig_atomic_t lineCancelled = 0;
bool typedAtTerminal = false;

// In a command ^C asks the command to stop. At a line a person types, it
// cancels the line (the read it interrupts, without SA_RESTART, comes
// back); with input from a file or pipe it keeps its usual meaning, the
// end of the program: the default action, raised again. One handler for
// all three, so that each line costs no system call.
void OnInterrupt(int signal) {
    if (!reading) {
        interrupted = 1;
        return;
    }
    if (typedAtTerminal) {
        lineCancelled = 1;
        return;
    }
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(signal, &action, nullptr);
    raise(signal);
}

}  // namespace

void AtPrompt(bool atPrompt) {
    static bool installed = false;
    if (!installed) {
        installed = true;
        typedAtTerminal = isatty(STDIN_FILENO) != 0;
        struct sigaction action {};
        action.sa_handler = OnInterrupt;
        action.sa_flags = 0;  // every read and write here retries on EINTR itself
        sigemptyset(&action.sa_mask);
        sigaction(SIGINT, &action, nullptr);
    }
    reading = atPrompt;
    if (atPrompt) {
        interrupted = 0;
        lineCancelled = 0;
    }
}

bool LineCancelled() {
    return lineCancelled != 0;
}

void RemovePendingCopy() {
    if (havePending) unlink(pending);
    havePending = false;
}

bool StopRequested() {
    return interrupted != 0;
}

bool ConsoleIsTerminal() {
    static const bool terminal = isatty(STDOUT_FILENO) != 0;  // asked once: a copy a file would ask again
    return terminal;
}

uint32_t Milliseconds() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return uint32_t(uint64_t(now.tv_sec) * 1000 + uint64_t(now.tv_nsec) / 1000000);
}

LocalKind LocalPathKind(const char* path) {
    struct stat status;
    if (stat(path, &status) != 0) return errno == ENOENT || errno == ENOTDIR ? LocalKind::Missing : LocalKind::Other;
    if (S_ISREG(status.st_mode)) return LocalKind::File;
    if (S_ISDIR(status.st_mode)) return LocalKind::Directory;
    return LocalKind::Other;
}

bool LocalNameAllowed(const char* name) {
    return *name != '\0' && strchr(name, '/') == nullptr && strcmp(name, ".") != 0 && strcmp(name, "..") != 0;
}

bool LocalJoin(const char* directory, const char* name, char* path) {
    size_t length = strlen(directory);
    bool slash = length > 0 && directory[length - 1] != '/';
    int made = snprintf(path, kLocalPathBytes, "%s%s%s", directory, slash ? "/" : "", name);
    return made >= 0 && size_t(made) < kLocalPathBytes;
}

int LocalCreateTemporary(const char* path, char* temporary) {
    const char* slash = strrchr(path, '/');
    int directoryLength = slash ? int(slash - path + 1) : 0;
    // O_EXCL: a name taken by anything, a link included, is passed over.
    static unsigned serial = 0;
    static const long process = long(getpid());
    for (int attempt = 0; attempt < 100; attempt++) {
        int made = snprintf(temporary, kLocalPathBytes, "%.*s.ardentine-%ld-%u", directoryLength, path, process,
                            serial++);
        if (made < 0 || size_t(made) >= kLocalPathBytes) return -1;
        int file = open(temporary, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (file >= 0) {
            memcpy(pending, temporary, size_t(made) + 1);
            havePending = true;
            return file;
        }
        if (errno != EEXIST) return -1;
    }
    return -1;
}

size_t LocalWrite(int file, const void* bytes, size_t count) {
    return WriteFully(file, bytes, count);
}

bool LocalClose(int file, bool durable) {
    bool ok = !durable || fsync(file) == 0;
    return close(file) == 0 && ok;
}

void LocalRemove(const char* path) {
    unlink(path);
    if (havePending && strcmp(path, pending) == 0) havePending = false;
}

bool LocalReplace(const char* temporary, const char* path, bool replacing) {
    // An overwritten file keeps its permissions, as with cp.
    struct stat old;
    if (replacing && stat(path, &old) == 0) chmod(temporary, old.st_mode & 07777);
    if (rename(temporary, path) != 0) return false;
    havePending = false;
    return true;
}

size_t FileBufferBytes() {
    // Several BIOS requests per write(2): 256 KiB.
    return 256 * 1024;
}

uint64_t LocalLargestFile() {
    return ~0ull;
}
