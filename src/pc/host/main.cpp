// SPDX-License-Identifier: MIT
// The host program's command line: the machine's configuration (which
// disk plays drive 0x80, and how its BIOS behaves), not the system's.
#include <getopt.h>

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
    "Usage: ardentine [OPTIONS] DISK...\n"
    "Browse the ext2, ext3 or ext4 file system of a Linux partition. Each DISK\n"
    "(a disk image or block device, opened read-only) is a BIOS hard disk: the\n"
    "first is hda, the next hdb, and so on, up to 8.\n"
    "By default the first Linux partition of hda: the first primary one, else\n"
    "the first of its GPT, else the first logical one.\n"
    "Commands at the prompt: help, dir or ls, cd [PATH], type PATH, copy SRC [DEST],\n"
    "part [DEVICE], exit.\n"
    "\n"
    "  --device DEVICE    open DEVICE instead: hda5, /dev/hdb1, or a disk (hdb)\n"
    "  --list             list the partitions of every DISK and exit\n"
    "  --geometry H,S     BIOS geometry of each disk (default 255,63)\n"
    "  --chs-only         a BIOS without int 13h extensions\n"
    "  --partition-image  each DISK is a bare file system: show it as partition 1\n"
    "  --help             show this help and exit\n"
    "  --version          show the version and exit\n"
    "\n"
    "See ardentine(1) for the commands, exit status and the DOS program.\n";

constexpr const char* kLicence =
    "Copyright (c) 2026 The Ardentine developers\n"
    "License: MIT <https://opensource.org/license/mit>\n"
    "There is no warranty.\n";

// Long options only, numbered past every character so that no short option
// can reach them.
enum Option { kGeometry = 256, kChsOnly, kPartitionImage, kHelp, kVersion, kDevice, kList };

constexpr option kOptions[] = {
    {"geometry", required_argument, nullptr, kGeometry},
    {"device", required_argument, nullptr, kDevice},
    {"list", no_argument, nullptr, kList},
    {"chs-only", no_argument, nullptr, kChsOnly},
    {"partition-image", no_argument, nullptr, kPartitionImage},
    {"help", no_argument, nullptr, kHelp},
    {"version", no_argument, nullptr, kVersion},
    {nullptr, 0, nullptr, 0},
};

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
// function 08h can carry (256 heads plays a broken BIOS; 0 sectors, one with
// 64 sectors per track, which 08h shows as 0).
bool ParseGeometry(const char* text, HostDiskConfig& config) {
    uint32_t heads, sectors;
    if (!ParseNumber(text, heads) || *text++ != ',' || !ParseNumber(text, sectors) || *text) return false;
    if (heads < 1 || heads > 256 || sectors > 63) return false;
    config.heads = heads;
    config.sectorsPerTrack = sectors;
    return true;
}

// getopt_long would take "--geom" for "--geometry": only whole names count,
// so that an option added later cannot make a working command line ambiguous.
bool SpelledOut(const char* arg, const char* name) {
    size_t length = strlen(name);
    return strncmp(arg, "--", 2) == 0 && strncmp(arg + 2, name, length) == 0 &&
           (arg[2 + length] == '\0' || arg[2 + length] == '=');
}

}  // namespace

int main(int argc, char** argv) {
    HostDiskConfig config;
    constexpr int kMostDisks = 8;  // the BIOS numbers 80h to 87h
    const char* diskPaths[kMostDisks];
    int disks = 0;
    StartRequest request{false, nullptr};
    auto takeDisk = [&](const char* arg) {
        if (disks == kMostDisks) UsageError("more than 8 DISKs: ", arg);
        diskPaths[disks++] = arg;
    };
    opterr = 0;
    // "-": each DISK comes back in its place (as 1), so the arguments are
    // judged left to right and options may follow DISK whatever
    // POSIXLY_CORRECT says; ":": a missing value comes back as ':'.
    for (;;) {
        // No option is a short one, so none is left half read: the argument
        // looked at is always the one at optind.
        const char* arg = optind < argc ? argv[optind] : "";
        int index = -1;
        int got = getopt_long(argc, argv, "-:", kOptions, &index);
        if (got == -1) break;
        if (got == 1) {
            takeDisk(optarg);
            continue;
        }
        if (got == '?') UsageError("unknown option ", arg);
        // ':' is a missing value: the option is the one named at `arg`.
        const char* name = got != ':' && index >= 0 ? kOptions[index].name : nullptr;
        if (got == ':') {
            for (const option& known : kOptions)
                if (known.name && known.has_arg == required_argument && SpelledOut(arg, known.name)) name = known.name;
            if (!name) UsageError("unknown option ", arg);
            UsageError(strcmp(name, "device") == 0 ? "--device needs DEVICE" : "--geometry needs HEADS,SECTORS", "");
        }
        if (!SpelledOut(arg, name)) UsageError("unknown option ", arg);
        switch (got) {
        case kHelp:
            fputs(kUsage, stdout);
            return 0;
        case kVersion:
            printf("ardentine %s\n%s", ARDENTINE_VERSION, kLicence);
            return 0;
        case kChsOnly:
            config.chsOnly = true;
            break;
        case kPartitionImage:
            config.partitionImage = true;
            break;
        case kGeometry:
            if (!ParseGeometry(optarg, config))
                UsageError("bad geometry (HEADS 1-256, SECTORS 0-63): ", optarg);
            break;
        case kDevice:
            if (request.device) UsageError("more than one DEVICE: ", optarg);
            request.device = optarg;
            break;
        case kList:
            request.list = true;
            break;
        }
    }
    // After "--", every argument left is a DISK.
    for (int i = optind; i < argc; i++) takeDisk(argv[i]);
    if (disks == 0) UsageError("no DISK given", "");
    if (request.list && request.device) UsageError("--list takes no --device", "");
    // Every DISK is opened before the first runs: a wrong path ends the
    // program before a session starts.
    for (int i = 0; i < disks; i++) {
        if (!OpenHostDisk(diskPaths[i], config)) {
            fprintf(stderr, "ardentine: cannot open %s: %s\n", diskPaths[i], strerror(errno));
            return 2;
        }
        if (HostDiskLooksBare(uint32_t(i)))
            fprintf(stderr, "ardentine: %s has no partition table but holds an ext2 file system; "
                            "try --partition-image\n", diskPaths[i]);
    }
    StartHostConsole();
    RunArdentine(request);
}
