// SPDX-License-Identifier: MIT
// The fuzz target: the fuzzer's bytes are the whole first hard disk (MBR
// and partition), and a fixed plan of commands walks everything the
// volume shows: every command word, ls in each directory, type and copy
// of each entry, cd into each entry of the root and of what that leads to
// (links followed), cd .., cd /, odd paths, and then exit or the end of
// input.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "ext2/ext2.h"
#include "session.h"
#include "shell/commands.h"
#include "shell/navigation.h"

namespace {

// Bounds that keep one run short whatever the directories hold.
constexpr size_t kRootNames = 24;
constexpr size_t kInnerNames = 12;
constexpr size_t kMaxCommands = 800;

// The boot code area of the MBR, which the system never reads, sets the
// BIOS the disk sits behind: byte 0 the heads, byte 1 the sectors per
// track (low 6 bits; 0 for both means 255 x 63), bit 7 of byte 1 an old
// BIOS without extensions, bit 6 an end of input instead of exit. Bytes 2
// and 3 (little-endian), when not 0, are when the user presses Ctrl-C:
// after that many polls from the first prompt on.
HostDiskConfig GeometryOf(const uint8_t* data, size_t size) {
    HostDiskConfig config;
    if (size < 2) return config;
    if (data[0] != 0) config.heads = data[0];
    if ((data[1] & 0x3F) != 0) config.sectorsPerTrack = data[1] & 0x3F;
    config.chsOnly = (data[1] & 0x80) != 0;
    return config;
}

bool IsDotOrDotDot(const ShortText& name) {
    return name == "." || name == "..";
}

// The names of the loaded DirList, "." and ".." left out (cd . and cd ..
// have their own commands).
std::vector<std::string> ListedNames(size_t most) {
    std::vector<std::string> names;
    if (!CurrentList.Loaded()) return names;
    CurrentList.Each(TheVolume, [&](uint32_t, const ShortText& name) {
        if (names.size() < most && !IsDotOrDotDot(name)) names.emplace_back(name.text, name.length);
    });
    return names;
}

bool AtRootPath() {
    return CurrentPath.length == 1 && CurrentPath.text[0] == '/';
}

// Commands, and steps that look at the system's state after the commands
// before them have run, to plan the next ones.
class VisitPlan {
public:
    explicit VisitPlan(bool endWithExit) : endWithExit_(endWithExit) {
        // The partition walk first (every table and chain the disk's bytes
        // make), a switch that cannot work, and one that may.
        for (const char* command : {"help", "part", "part hdb", "part hda0", "part hda5", "ls", "dir -l", "cd",
                                    "cd ..", "cd .", "cd..", "cd/", "CD", "", " ls", "cd  x", "type", "copy",
                                    "cat /", "cp . TMP", "type usr/", "copy / TMP", "ls"})
            Say(command);
        Step([this] { VisitRoot(); });
    }

    bool Next(char* line, size_t capacity, size_t& length) {
        while (!queue_.empty() && queue_.front().step) {
            auto step = std::move(queue_.front().step);
            queue_.pop_front();
            step();
        }
        if (queue_.empty() || issued_ >= kMaxCommands) {
            if (endWithExit_ && !exitSent_) {
                exitSent_ = true;
                return Give("exit", line, capacity, length);
            }
            return false;
        }
        std::string command = std::move(queue_.front().line);
        queue_.pop_front();
        return Give(command, line, capacity, length);
    }

private:
    struct Item {
        std::string line;
        std::function<void()> step;
    };

    void Say(std::string line) { queue_.push_back({std::move(line), nullptr}); }
    void Step(std::function<void()> step) { queue_.push_back({"", std::move(step)}); }

    bool Give(const std::string& command, char* line, size_t capacity, size_t& length) {
        issued_++;
        length = command.size() < capacity ? command.size() : capacity;
        memcpy(line, command.data(), length);
        return true;
    }

    // The root's DirList is loaded by the "ls" just run. Each entry is
    // typed and copied (a copy named after it here: root names differ, so
    // no overwrite question takes the next line), and entered.
    void VisitRoot() {
        for (const std::string& name : ListedNames(kRootNames)) {
            Say("type " + name);
            Say("copy " + name);
        }
        for (const std::string& name : ListedNames(kRootNames)) {
            Say("cd /");
            Say("cd " + name);
            Say("ls");
            Step([this, name] { VisitInner(name); });
        }
        for (const char* command : {"cd /", "cd usr//lib", "cd /./../.", "cd usr/./lib/..", "cd ../..",
                                    "cd lost+found/../lost+found", "ls"})
            Say(command);
    }

    // After "cd NAME" and "ls": one level further down, when cd went anywhere.
    void VisitInner(const std::string& outer) {
        if (AtRootPath()) return;
        for (const std::string& name : ListedNames(kInnerNames)) {
            Say("cat " + name);
            Say("cp " + name + " TMP/" + std::to_string(copies_++));  // a new name each time
            Say("cd " + name);
            Say("ls");
            Say("cd ..");
            Say("ls");
            Say("cd /" + outer);
        }
        Say("cd");
        Say("cd /");
    }

    std::deque<Item> queue_;
    size_t issued_ = 0;
    size_t copies_ = 0;
    bool endWithExit_;
    bool exitSent_ = false;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    SessionOptions options;
    options.geometry = GeometryOf(data, size);
    bool endWithExit = size < 2 || (data[1] & 0x40) == 0;
    unsigned stopAfter = size < 4 ? 0 : data[2] | data[3] << 8;
    if (stopAfter != 0) options.stopAfterPolls = long(stopAfter);
    if (size >= 2 && (data[1] & 0x20)) options.outsideBytes = 8192;  // copies as under a memory manager
    if (size >= 2 && (data[1] & 0x10)) options.dosLocal = true;        // trees copied under 8.3 names
    VisitPlan plan(endWithExit);
    LineSource lines = [&plan](char* line, size_t capacity, size_t& length) {
        return plan.Next(line, capacity, length);
    };
    // ARDENTINE_FUZZ_SHOW=1: the console, to see what an input does.
    static const bool show = getenv("ARDENTINE_FUZZ_SHOW") != nullptr;
    options.keepOutput = show;
    SessionResult result = RunSession(data, size, lines, options);
    if (show) {
        fwrite(result.output.data(), 1, result.output.size(), stdout);
        printf("\n[exit status %d]\n", result.status);
    }
    return 0;
}
