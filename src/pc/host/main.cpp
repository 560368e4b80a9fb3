// The host program's command line: the machine's configuration (which
// disk plays drive 0x80, and how its BIOS behaves), not the system's.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "pc/host/host_console.h"
#include "pc/host/host_disk.h"
#include "pc/machine.h"

#ifndef ARDENTINE_VERSION
#define ARDENTINE_VERSION "0"
#endif

namespace {

constexpr const char* kUsage =
    "Usage: ardentine [--geometry HEADS,SECTORS] [--chs-only] [--partition-image] DISK\n"
    "Browse the ext2, ext3 or ext4 file system of the first Linux partition of\n"
    "DISK (a disk image or block device, opened read-only).\n"
    "Commands at the prompt: help, dir or ls, cd [PATH], exit.\n"
    "\n"
    "  --geometry H,S     BIOS geometry of the disk (default 255,63)\n"
    "  --chs-only         a BIOS without int 13h extensions\n"
    "  --partition-image  DISK is a bare file system: show it as partition 1\n"
    "  --help             show this help and exit\n"
    "  --version          show the version and exit\n"
    "\n"
    "See ardentine(1) for the commands, exit status and the DOS program.\n";

[[noreturn]] void UsageError(const char* message, const char* detail) {
    fprintf(stderr, "ardentine: %s%s\nTry 'ardentine --help' for more information.\n", message, detail);
    exit(2);
}

bool ParseNumber(const char*& text, uint32_t& value) {
    if (*text < '0' || *text > '9') return false;
    value = 0;
    while (*text >= '0' && *text <= '9') {
        value = value * 10 + uint32_t(*text++ - '0');
        if (value > 100000) return false;
    }
    return true;
}

// "HEADS,SECTORS": 1 to 256 heads and 0 to 63 sectors, the values int 13h
// function 08h can carry (256 heads and 0 sectors play broken BIOSes).
bool ParseGeometry(const char* text, HostDiskConfig& config) {
    uint32_t heads, sectors;
    if (!ParseNumber(text, heads) || *text++ != ',' || !ParseNumber(text, sectors) || *text) return false;
    if (heads < 1 || heads > 256 || sectors > 63) return false;
    config.heads = heads;
    config.sectorsPerTrack = sectors;
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    HostDiskConfig config;
    const char* diskPath = nullptr;
    bool optionsEnded = false;
    for (int i = 1; i < argc; i++) {
        const char* arg = argv[i];
        if (!optionsEnded && arg[0] == '-' && arg[1] != '\0') {
            if (strcmp(arg, "--") == 0) {
                optionsEnded = true;
            } else if (strcmp(arg, "--help") == 0) {
                fputs(kUsage, stdout);
                return 0;
            } else if (strcmp(arg, "--version") == 0) {
                printf("ardentine %s\n", ARDENTINE_VERSION);
                return 0;
            } else if (strcmp(arg, "--chs-only") == 0) {
                config.chsOnly = true;
            } else if (strcmp(arg, "--partition-image") == 0) {
                config.partitionImage = true;
            } else if (strcmp(arg, "--geometry") == 0 || strncmp(arg, "--geometry=", 11) == 0) {
                const char* value = arg[10] == '=' ? arg + 11 : (i + 1 < argc ? argv[++i] : nullptr);
                if (!value) UsageError("--geometry needs HEADS,SECTORS", "");
                if (!ParseGeometry(value, config))
                    UsageError("bad geometry (HEADS 1-256, SECTORS 0-63): ", value);
            } else {
                UsageError("unknown option ", arg);
            }
        } else if (!diskPath) {
            diskPath = arg;
        } else {
            UsageError("more than one DISK: ", arg);
        }
    }
    if (!diskPath) UsageError("no DISK given", "");
    if (!OpenHostDisk(diskPath, config)) {
        fprintf(stderr, "ardentine: cannot open %s: %s\n", diskPath, strerror(errno));
        return 2;
    }
    if (HostDiskLooksBare())
        fprintf(stderr, "ardentine: %s has no partition table but holds an ext2 file system; "
                        "try --partition-image\n", diskPath);
    StartHostConsole();
    RunArdentine();
}
