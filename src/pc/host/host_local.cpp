// SPDX-License-Identifier: MIT
// Copy's local side on Linux: files of the host, through POSIX calls. A
// copy is made as a file with no name (O_TMPFILE) in its target's
// directory and linked in only when complete, so not even SIGKILL or a
// power cut leaves half a file behind. Where the file system refuses
// that, the copy is a named temporary file renamed over the target, and
// the signals that end the program remove it first.
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "pc/host/host_console.h"
#include "pc/machine.h"

namespace {

// The copy under way: its handle, and the name made for it beside its
// target. A named temporary file is on the disk under that name, a stray
// that goes if the program ends now; the signal handlers read the name,
// so the flag is cleared before it changes and set once it is whole. An
// unnamed one (O_TMPFILE) stays open until it is linked in.
int pendingFile = -1;
bool pendingUnnamed = false;
// Set by LocalSetTime, given once the size is whole: a file that ends in a
// hole is grown to its size first, which would change the time again.
bool pendingTimed = false;
// The last the pending file was given was a skip: its size is set at the end.
bool pendingEndsInHole = false;
// Its name is taken as given, not through links (LocalCreateTemporary's `itself`).
bool pendingItself = false;
timespec pendingTime[2];
// Set by LocalSetMode: the mode a new file gets (a replaced one keeps its own).
bool pendingModed = false;
mode_t pendingMode = 0;
char strayName[kLocalPathBytes];
volatile sig_atomic_t haveStray = 0;

volatile sig_atomic_t interrupted = 0;
volatile sig_atomic_t reading = 1;
volatile sig_atomic_t lineCancelled = 0;
volatile sig_atomic_t dropUnshown = 0;
bool typedAtTerminal = false;
bool echoesInCommand = false;  // the terminal echoes the ^C that stops this command

// A signal that ends the program: the stray file goes, then the signal's
// own action ends it, so its status is the usual one (128 + the signal).
void EndBySignal(int signal) {
    if (haveStray) unlink(strayName);
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(signal, &action, nullptr);
    raise(signal);
}

// In a command ^C asks the command to stop. At a line a person types, it
// cancels the line (the read it interrupts, without SA_RESTART, comes
// back); with input from a file or pipe it keeps its usual meaning, the
// end of the program. One handler for all three, so that each line costs
// no system call.
void OnInterrupt(int signal) {
    if (!reading) {
        interrupted = 1;
        if (echoesInCommand) dropUnshown = 1;
        return;
    }
    if (typedAtTerminal) {
        lineCancelled = 1;
        return;
    }
    EndBySignal(signal);
}

// The signals that end the program when a person or the system asks:
// SIGTERM (kill), SIGHUP (the terminal closed), SIGQUIT (Ctrl-\).
constexpr int kEndingSignals[] = {SIGTERM, SIGHUP, SIGQUIT};

size_t DirectoryLength(const char* path) {
    const char* slash = strrchr(path, '/');
    return slash ? size_t(slash - path + 1) : 0;
}

// The file a copy to `path` lands in: where `path` is a symbolic link, the
// end of its chain of links (a dangling link: the file it names), so the
// link stays and the file it leads to is replaced, as a write through it
// would. False when the chain loops or its end does not fit.
bool Resolve(const char* path, char* file) {
    size_t length = strlen(path);
    if (length >= kLocalPathBytes) return false;
    memcpy(file, path, length + 1);
    for (int hop = 0; hop < 40; hop++) {  // the kernel's own limit
        struct stat status;
        if (lstat(file, &status) != 0 || !S_ISLNK(status.st_mode)) return true;
        char text[kLocalPathBytes];
        ssize_t got = readlink(file, text, sizeof text);
        if (got <= 0 || size_t(got) >= sizeof text) return false;
        text[got] = '\0';
        size_t directory = text[0] == '/' ? 0 : DirectoryLength(file);
        if (directory + size_t(got) >= kLocalPathBytes) return false;
        memcpy(file + directory, text, size_t(got) + 1);
    }
    return false;
}

// The process's umask, which nothing here changes: read once (reading
// it means setting it).
mode_t Umask() {
    static const mode_t mask = [] {
        mode_t old = umask(0);
        umask(old);
        return old;
    }();
    return mask;
}

// `path` as it stands, for a file the caller knows is no link.
bool Itself(const char* path, char* file) {
    size_t length = strlen(path);
    if (length >= kLocalPathBytes) return false;
    memcpy(file, path, length + 1);
    return true;
}

// The directory `file` is (or would be) made in, "." for none.
void DirectoryOf(const char* file, char* directory) {
    size_t length = DirectoryLength(file);
    memcpy(directory, length ? file : ".", length ? length : 1);
    directory[length ? length : 1] = '\0';
}

// The folder a tree's files go to is opened once (O_PATH), and its files
// are made and linked in it by their names alone. A second thread makes
// unnamed files there ahead of the copy and closes the linked ones behind
// it: for a folder of small files the kernel spends more on making and
// closing each file than on its bytes, and neither answer changes what
// the copy does. A file made ahead and not taken is closed, and so gone:
// nothing of it is ever on the disk.
namespace ahead {

constexpr int kReady = 8;       // made ahead for the folder in use
constexpr int kClosing = 64;    // linked, waiting for their close
constexpr int kCloseBatch = 16; // the thread is woken for this many

pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t wake = PTHREAD_COND_INITIALIZER;  // work for the thread
pthread_cond_t idle = PTHREAD_COND_INITIALIZER;  // none left
bool started = false;
bool tried = false;
bool busy = false;  // set with each wake, cleared by the thread once it has nothing to do
// The folder in use, written by the main thread only (under the lock);
// `generation` counts its changes, so that a file made for an earlier one
// is closed, not handed out.
char folder[kLocalPathBytes] = "";
int folderFd = -1;
mode_t folderMode = 0;
uint32_t generation = 0;
bool wanted = false;   // a second file in the same folder: worth making ahead
bool refused = false;  // the folder refused an unnamed file
int ready[kReady];
int readyCount = 0;
// Room for a full queue, the files ready, the folder and one made as it changed.
int closing[kClosing + kReady + 2];
int closingCount = 0;

void Wake() {
    busy = true;
    pthread_cond_signal(&wake);
}

void* Work(void*) {
    pthread_mutex_lock(&lock);
    for (;;) {
        if (closingCount > 0) {
            int file = closing[--closingCount];
            pthread_mutex_unlock(&lock);
            close(file);
            pthread_mutex_lock(&lock);
            continue;
        }
        if (!wanted || refused || readyCount == kReady || folderFd < 0) {
            busy = false;
            pthread_cond_broadcast(&idle);
            while (!busy) pthread_cond_wait(&wake, &lock);
            continue;
        }
        // The folder's descriptor is closed by this thread alone, from the
        // queue: it stays open while it is used here.
        uint32_t made = generation;
        int at = folderFd;
        mode_t mode = folderMode;
        pthread_mutex_unlock(&lock);
        int file = openat(at, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
        pthread_mutex_lock(&lock);
        if (made != generation) {
            if (file >= 0) closing[closingCount++] = file;
        } else if (file < 0) {
            refused = true;
        } else {
            ready[readyCount++] = file;
        }
    }
}

void Start() {
    tried = true;
    // Every signal goes to the main thread, whose handlers end the
    // program or stop the command.
    sigset_t all, before;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &before);
    pthread_attr_t small;
    pthread_attr_init(&small);
    pthread_attr_setstacksize(&small, 64 * 1024);
    pthread_t thread;
    started = pthread_create(&thread, &small, Work, nullptr) == 0;
    if (started) pthread_detach(thread);
    pthread_attr_destroy(&small);
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

// Waits until the thread has nothing to do. Called locked.
void Settle() {
    if (!started) return;
    Wake();
    while (busy) pthread_cond_wait(&idle, &lock);
}

// Lets go of the folder: it and its files made ahead are closed. Called locked.
void Retire() {
    if (closingCount > kClosing) Settle();  // the queue keeps its room
    while (readyCount > 0) closing[closingCount++] = ready[--readyCount];
    if (folderFd >= 0) closing[closingCount++] = folderFd;
    folderFd = -1;
    folder[0] = '\0';
    generation++;
    wanted = false;
    if (started) {
        Wake();
        return;
    }
    while (closingCount > 0) close(closing[--closingCount]);
}

// An unnamed file in `directory` with `mode`: made ahead, or made now.
int Make(const char* directory, mode_t mode) {
    pthread_mutex_lock(&lock);
    if (!tried) Start();
    int file = -1;
    if (folderFd >= 0 && mode == folderMode && strcmp(directory, folder) == 0) {
        if (readyCount > 0) file = ready[--readyCount];
        if (!wanted || readyCount <= kReady / 2) Wake();
        wanted = true;
    } else {
        Retire();
        size_t length = strlen(directory);
        if (length < sizeof folder) {
            folderFd = open(directory, O_PATH | O_DIRECTORY | O_CLOEXEC);
            memcpy(folder, directory, length + 1);
        }
        folderMode = mode;
        refused = false;
    }
    int at = folderFd;
    pthread_mutex_unlock(&lock);
    if (file >= 0) return file;
    return at >= 0 ? openat(at, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode)
                   : open(directory, O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
}

// Where `name` is in the folder in use: its descriptor and `name`'s last
// part; else AT_FDCWD and `name` itself. Only the main thread changes
// the folder, and this runs there.
int Place(const char* name, const char*& leaf) {
    size_t length = DirectoryLength(name);
    leaf = name;
    if (folderFd < 0 || length == 0 || strncmp(name, folder, length) != 0 || folder[length] != '\0') return AT_FDCWD;
    leaf = name + length;
    return folderFd;
}

// Closes a linked file, soon.
void CloseLater(int file) {
    pthread_mutex_lock(&lock);
    bool later = started && closingCount < kClosing;
    if (later) {
        closing[closingCount++] = file;
        if (closingCount >= kCloseBatch) Wake();
    }
    pthread_mutex_unlock(&lock);
    if (!later) close(file);
}

// Every file linked so far closed: a file replaced in the same command
// gives its blocks back before free space is asked.
void Flush() {
    pthread_mutex_lock(&lock);
    if (closingCount > 0) Settle();
    pthread_mutex_unlock(&lock);
}

// Lets go of the folder. `wait`: until nothing of it is open, so that at
// the prompt the file system copied to can be unmounted.
void Release(bool wait) {
    pthread_mutex_lock(&lock);
    Retire();
    if (wait) Settle();
    pthread_mutex_unlock(&lock);
}

}  // namespace ahead

// A name beside `file` for the copy's own: ".ardentine-PID-N".
bool NameBeside(const char* file, char* name) {
    static unsigned serial = 0;
    static const long process = long(getpid());
    int made = snprintf(name, kLocalPathBytes, "%.*s.ardentine-%ld-%u", int(DirectoryLength(file)), file, process,
                        serial++);
    return made >= 0 && size_t(made) < kLocalPathBytes;
}

// Gives the unnamed file `file` the name `name`; false when the name is
// taken or the kernel refuses. AT_EMPTY_PATH needs a capability before
// Linux 6.10, /proc/self/fd a mounted /proc: either will do.
bool LinkUnnamed(int file, const char* name) {
    const char* leaf;
    int at = ahead::Place(name, leaf);
    if (linkat(file, "", at, leaf, AT_EMPTY_PATH) == 0) return true;
    if (errno == EEXIST) return false;
    char self[32];
    snprintf(self, sizeof self, "/proc/self/fd/%d", file);
    return linkat(AT_FDCWD, self, at, leaf, AT_SYMLINK_FOLLOW) == 0;
}

void Forget() {
    haveStray = 0;
    pendingFile = -1;
    pendingUnnamed = false;
    pendingTimed = false;
    pendingEndsInHole = false;
    pendingItself = false;
    pendingModed = false;
}

// Gives the closed named temporary file, or the open unnamed one, the name
// `file`; `replacing`: a file is there, whose permissions it takes.
bool Name(const char* file, bool replacing) {
    // An overwritten file keeps its permissions, as with cp.
    struct stat old;
    bool keepMode = replacing && stat(file, &old) == 0;
    if (!pendingUnnamed) {
        if (keepMode) chmod(strayName, old.st_mode & 07777);
        // rename takes any name: one taken after all is left alone.
        struct stat there;
        if (pendingItself && !replacing && lstat(file, &there) == 0) return false;
        return rename(strayName, file) == 0;
    }
    if (keepMode) fchmod(pendingFile, old.st_mode & 07777);
    if (!replacing) return LinkUnnamed(pendingFile, file);
    // No call links a file over another: a name beside it, then rename.
    // The signals that end the program wait for the moment between.
    sigset_t ending, before;
    sigemptyset(&ending);
    sigaddset(&ending, SIGINT);
    for (int signal : kEndingSignals) sigaddset(&ending, signal);
    sigprocmask(SIG_BLOCK, &ending, &before);
    char step[kLocalPathBytes];
    memcpy(step, strayName, strlen(strayName) + 1);
    bool named = false;
    for (int attempt = 0; attempt < 100 && !named; attempt++) {
        if (LinkUnnamed(pendingFile, step)) {
            named = rename(step, file) == 0;
            if (!named) unlink(step);
            break;
        }
        if (errno != EEXIST || !NameBeside(file, step)) break;
    }
    sigprocmask(SIG_SETMASK, &before, nullptr);
    return named;
}

// Stores the pending file's bytes and gives it the name `path`.
// A file whose last bytes were skipped ends where the skip ended.
bool WholeSize(int file) {
    if (!pendingEndsInHole) return true;
    struct stat status;
    off_t end = lseek(file, 0, SEEK_CUR);
    if (end < 0 || fstat(file, &status) != 0) return false;
    return end <= status.st_size || ftruncate(file, end) == 0;
}

LocalKept Keep(const char* path, bool replacing) {
    bool stored = WholeSize(pendingFile);
    if (pendingModed && (pendingMode & 07000)) fchmod(pendingFile, pendingMode);
    if (pendingTimed) futimens(pendingFile, pendingTime);
    stored = (!replacing || fsync(pendingFile) == 0) && stored;
    // An unnamed file stays open until it is linked in: closed, it is gone.
    if (!pendingUnnamed) {
        stored = close(pendingFile) == 0 && stored;
        pendingFile = -1;
    }
    if (!stored) return LocalKept::NotStored;
    char file[kLocalPathBytes];
    if (!(pendingItself ? Itself(path, file) : Resolve(path, file)) || !Name(file, replacing))
        return LocalKept::NotNamed;
    // A file system that makes unnamed files reports write errors at the
    // write or the fsync, not at the close.
    if (pendingUnnamed) ahead::CloseLater(pendingFile);
    Forget();
    return LocalKept::Done;
}

// Closes and removes the pending file; of an unnamed one nothing is on
// the disk.
void Drop() {
    if (pendingFile >= 0) close(pendingFile);
    if (haveStray) unlink(strayName);
    Forget();
}

}  // namespace

bool AtPrompt(bool atPrompt) {
    static bool installed = false;
    if (!installed) {
        installed = true;
        typedAtTerminal = isatty(STDIN_FILENO) != 0;
        struct sigaction action {};
        action.sa_handler = OnInterrupt;
        action.sa_flags = 0;  // every read and write here retries on EINTR itself
        sigemptyset(&action.sa_mask);
        for (int signal : kEndingSignals) sigaddset(&action.sa_mask, signal);
        sigaction(SIGINT, &action, nullptr);
        action.sa_handler = EndBySignal;
        for (int signal : kEndingSignals) {
            // One the program was started to ignore (nohup) stays ignored.
            struct sigaction before;
            if (sigaction(signal, nullptr, &before) == 0 && before.sa_handler == SIG_IGN) continue;
            sigaction(signal, &action, nullptr);
        }
    }
    if (!atPrompt) {
        // One question of the terminal per command, and only where one types.
        echoesInCommand = typedAtTerminal && TerminalEchoesCtrlC();
        reading = 0;
        return false;
    }
    ahead::Release(true);
    // In this order, no ^C is lost: from `reading` on it is the line's,
    // and one that came before it is the command's, and answered.
    lineCancelled = 0;
    reading = 1;
    bool stopped = interrupted != 0;
    interrupted = 0;
    dropUnshown = 0;
    return stopped;
}

bool TakeDropUnshown() {
    if (!dropUnshown) return false;
    dropUnshown = 0;
    return true;
}

bool LineCancelled() {
    return lineCancelled != 0;
}

void DropPendingCopy() {
    if (haveStray) unlink(strayName);
    haveStray = 0;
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

namespace {

// What stat (or lstat) answered, `looked` its result.
LocalKind KindOf(int looked, const struct stat& status) {
    if (looked != 0) return errno == ENOENT || errno == ENOTDIR ? LocalKind::Missing : LocalKind::Other;
    if (S_ISLNK(status.st_mode)) return LocalKind::Link;
    if (S_ISREG(status.st_mode)) return LocalKind::File;
    if (S_ISDIR(status.st_mode)) return LocalKind::Directory;
    return LocalKind::Other;
}

}  // namespace

LocalKind LocalPathKind(const char* path) {
    struct stat status;
    return KindOf(stat(path, &status), status);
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

namespace {

int CreateTemporary(const char* path, bool itself) {
    char file[kLocalPathBytes];
    haveStray = 0;
    pendingItself = itself;
    if (!(itself ? Itself(path, file) : Resolve(path, file)) || !NameBeside(file, strayName)) return -1;
    char directory[kLocalPathBytes];
    DirectoryOf(file, directory);
    // Made with its mode: no call more per file. The bits a write may
    // clear (set-user-ID, set-group-ID) are given again once it is whole.
    mode_t mode = pendingModed ? pendingMode & 0777 : 0666;
    int unnamed = ahead::Make(directory, mode);
    if (unnamed >= 0) {
        pendingFile = unnamed;
        pendingUnnamed = true;
        return unnamed;
    }
    // O_EXCL: a name taken by anything, a link included, is passed over.
    for (int attempt = 0; attempt < 100; attempt++, NameBeside(file, strayName)) {
        int named = open(strayName, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (named >= 0) {
            pendingFile = named;
            haveStray = 1;
            return named;
        }
        if (errno != EEXIST) return -1;
    }
    return -1;
}

}  // namespace

int LocalCreateTemporary(const char* path, bool itself) {
    int file = CreateTemporary(path, itself);
    if (file < 0) pendingModed = false;  // LocalSetMode's was for this file only
    return file;
}

size_t LocalWrite(int file, const void* bytes, size_t count) {
    pendingEndsInHole = false;
    return WriteToDescriptor(file, bytes, count);
}

LocalKept LocalFinish(int, const char* path, LocalEnd end) {
    if (end == LocalEnd::Drop) {
        Drop();
        return LocalKept::Done;
    }
    LocalKept kept = Keep(path, end == LocalEnd::Replace);
    if (kept != LocalKept::Done) Drop();
    return kept;
}

void LocalRemove(const char* path) {
    ahead::Release(false);  // a folder may go or change with what is removed
    char file[kLocalPathBytes];
    if (Resolve(path, file)) unlink(file);
}

void LocalSetMode(uint32_t mode) {
    pendingMode = mode_t(mode) & 07777 & ~Umask();
    pendingModed = true;
}

bool LocalMakeDirectory(const char* path, bool& made) {
    made = mkdir(path, 0777) == 0;
    if (made) return true;
    struct stat status;
    return errno == EEXIST && lstat(path, &status) == 0 && S_ISDIR(status.st_mode);
}

namespace {

// A link (symbolic: `target` its text; hard: `target` the file) at `path`.
// Replacing, it is made beside under a name of its own, then renamed over
// what is there: that goes only for the link, and a link there is
// replaced, not followed.
bool MakeLink(const char* target, const char* path, bool hard, bool replacing) {
    auto make = [&](const char* at) { return (hard ? linkat(AT_FDCWD, target, AT_FDCWD, at, 0) : symlink(target, at)) == 0; };
    if (!replacing) return make(path);
    ahead::Release(false);  // a link to a folder may be what goes
    char beside[kLocalPathBytes];
    int made = snprintf(beside, sizeof beside, "%.*s.ardentine-%ld-link", int(DirectoryLength(path)), path,
                        long(getpid()));
    if (made < 0 || size_t(made) >= sizeof beside) return false;
    unlink(beside);
    if (!make(beside)) return false;
    if (rename(beside, path) == 0) return true;
    unlink(beside);
    return false;
}

}  // namespace

bool LocalMakeLink(const char* path, const char* text, uint32_t length, bool replacing) {
    char target[kLocalPathBytes];
    if (length >= sizeof target) return false;
    memcpy(target, text, length);
    target[length] = '\0';
    return MakeLink(target, path, false, replacing);
}

bool LocalMakeHardLink(const char* existing, const char* path, bool replacing) {
    return MakeLink(existing, path, true, replacing);
}

LocalKind LocalEntryKind(const char* path) {
    struct stat status;
    return KindOf(lstat(path, &status), status);
}

bool LocalRemoveLink(const char* path) {
    ahead::Release(false);  // a folder reached through the link is no longer there
    return LocalEntryKind(path) == LocalKind::Link && unlink(path) == 0;
}

void LocalSetDirectoryMode(const char* path, uint32_t mode) {
    chmod(path, mode_t(mode) & 07777 & ~Umask());
}

void LocalSetPathTime(const char* path, const LocalTime& time) {
    timespec times[2] = {{0, UTIME_OMIT}, {time_t(time.seconds), long(time.nanoseconds)}};
    utimensat(AT_FDCWD, path, times, AT_SYMLINK_NOFOLLOW);
}

bool LocalSkip(int file, uint64_t count) {
    off_t at = lseek(file, 0, SEEK_CUR);
    if (at < 0 || count > uint64_t(INT64_MAX - at)) return false;
    pendingEndsInHole = true;
    return lseek(file, off_t(count), SEEK_CUR) >= 0;
}

void LocalSetTime(int, const LocalTime& time) {
    pendingTime[0].tv_sec = 0;
    pendingTime[0].tv_nsec = UTIME_OMIT;  // the access time is the copy's own
    pendingTime[1].tv_sec = time_t(time.seconds);
    pendingTime[1].tv_nsec = long(time.nanoseconds);
    pendingTimed = true;
}

bool LocalRoomFor(const char* path, LocalRoom& room) {
    ahead::Flush();
    char file[kLocalPathBytes];
    if (!Resolve(path, file)) return false;
    struct stat old;
    bool there = stat(file, &old) == 0;
    char directory[kLocalPathBytes];
    DirectoryOf(file, directory);
    const char* where = there ? file : directory;
    struct statfs kind;
    struct statvfs figures;
    if (statfs(where, &kind) != 0 || statvfs(where, &figures) != 0) return false;
    // Only file systems whose free blocks are what a plain copy takes:
    // ext2/3/4, tmpfs, FAT, XFS, exFAT. A compressed, deduplicated or
    // shared one could refuse a copy that would fit.
    constexpr unsigned long kPlain[] = {0xEF53, 0x01021994, 0x4D44, 0x58465342, 0x2011BAB0};
    bool plain = false;
    for (unsigned long type : kPlain) plain |= static_cast<unsigned long>(kind.f_type) == type;
    if (!plain || figures.f_frsize == 0) return false;
    // Root may fill the blocks kept back for it too.
    static const bool root = geteuid() == 0;
    uint64_t blocks = root ? figures.f_bfree : figures.f_bavail;
    room.freeBytes = blocks * figures.f_frsize;
    room.unitBytes = figures.f_frsize;
    // Another name keeps the old file's blocks.
    room.freedBytes = there && S_ISREG(old.st_mode) && old.st_nlink == 1 ? uint64_t(old.st_blocks) * 512 : 0;
    return true;
}

// Every buffer is the program's own here.
void* OutsideBuffer(uint32_t&) {
    return nullptr;
}

void OutsideWrite(void* at, const void* from, uint32_t count) {
    if (from) __builtin_memcpy(at, from, count);
    else __builtin_memset(at, 0, count);
}

const MachineLimits& Limits() {
    // Several BIOS requests per write(2): 256 KiB.
    static constexpr MachineLimits limits{256 * 1024, ~0ull, true, false, true};
    return limits;
}

bool LocalDiskPresent() {
    return true;
}
