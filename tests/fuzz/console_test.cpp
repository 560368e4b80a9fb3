// SPDX-License-Identifier: MIT
// Hostile console input on a real volume, through the line splitter the
// host and DOS layers share: the prompt keeps answering and memory stays
// flat however much is typed.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "pc/line_input.h"
#include "session.h"

namespace {

// Types bytes into a whole session on one seed disk image and compares what comes back with exact
// values: console text, exit status, prompt count and memory peaks. Both tests go through Type,
// which cuts the text into lines with LineInput, gives them to RunSession and returns its
// SessionResult. Each call starts a new session but reads the same image. One test checks the text
// after oversized lines; the other runs two lengths of the same command round and compares their
// peaks.
std::vector<uint8_t> Disk() {
    std::ifstream file(ARDENTINE_SEEDS "/tree-r0-1k.img", std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

SessionResult Type(const std::string& typed, bool keepOutput = true) {
    static const std::vector<uint8_t> disk = Disk();
    EXPECT_FALSE(disk.empty());
    LineInput input;
    size_t at = 0;
    // Acts like a read from a device: at most size bytes a call, and 0 once typed is used up,
    // which stands for the end of input.
    auto read = [&](uint8_t* buffer, size_t size) -> long {
        size_t n = std::min(size, typed.size() - at);
        memcpy(buffer, typed.data() + at, n);
        at += n;
        return long(n);
    };
    LineSource lines = [&](char* line, size_t capacity, size_t& length) {
        return input.ReadLine(read, line, capacity, length);
    };
    SessionOptions options;
    options.keepOutput = keepOutput;
    return RunSession(disk.data(), disk.size(), lines, options);
}

size_t Count(const std::string& text, const std::string& part) {
    size_t count = 0;
    // The search resumes one byte after a match begins, so overlapping matches count too: "aa" is
    // found twice in "aaa".
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) count++;
    return count;
}

constexpr char kStart[] =
    "\x10 Ardentine <ardentine@example.org>\r\n\xFE Linux partition found /dev/hda1 - 0.06 Mo\r\n";
constexpr char kEnd[] = "\r\n\xFE Back to DOS.\r\n";

TEST(HostileConsole, AMegabyteLineIsCutAndThePromptGoesOn) {
    struct { const char* what; std::string line; const char* answer; } cases[] = {
        {"one word", std::string(1 << 20, 'x'), "Invalide command\r\n"},
        {"cd and a megabyte path", "cd " + std::string((1 << 20) - 3, 'u'), "path not found\r\n"},
        {"a megabyte of NUL", std::string(1 << 20, '\0'), "Invalide command\r\n"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        SessionResult r = Type(c.line + "\ncd usr\nhelp\n");
        EXPECT_EQ(r.status, 0);
        // Typed text is not echoed, so each answer follows its prompt directly. cd usr prints
        // nothing, which puts two prompts side by side, and the last prompt meets the end of
        // input.
        EXPECT_EQ(r.output, std::string(kStart) + "/dev/hda1/>" + c.answer +
                                "/dev/hda1/>/dev/hda1/usr/> help,dir/ls,cd,type/cat,copy/cp,part,exit\r\n/dev/hda1/usr/>" + kEnd);
    }
}

// A round of commands that allocate and release: listings, cd into
// directories and through links (a 40-link cycle included), failures.
constexpr const char* kRound[] = {"ls", "cd usr", "cd lib2", "dir", "cd /", "cd far", "cd ..", "ls",
                                  "cd nosuch", "cd /loop1", "cd /docs", "cd/", "help", "\xFF\xFE"};
constexpr size_t kRoundSize = std::size(kRound);

std::string Rounds(size_t rounds) {
    std::string typed;
    for (size_t i = 0; i < rounds; i++)
        for (const char* command : kRound) typed += std::string(command) + "\n";
    return typed;
}

TEST(HostileConsole, TenThousandCommandsAndTenTimesMoreUseTheSameMemory) {
    // Rounded up past ten thousand: 10000 / 14 + 1 gives 715 rounds, or 10010 commands.
    size_t rounds = 10000 / kRoundSize + 1;
    SessionResult some = Type(Rounds(rounds));
    EXPECT_EQ(some.status, 0);
    EXPECT_EQ(some.prompts, rounds * kRoundSize + 1);  // and one that met the end of input
    EXPECT_EQ(Count(some.output, "Too many links\r\n"), rounds);
    EXPECT_EQ(Count(some.output, "/dev/hda1/usr/share/doc/>"), 2 * rounds);
    EXPECT_TRUE(some.output.ends_with(kEnd));

    SessionResult many = Type(Rounds(rounds * 10), /*keepOutput=*/false);
    EXPECT_EQ(many.status, 0);
    EXPECT_EQ(many.prompts, rounds * 10 * kRoundSize + 1);
    // Exact equality, as even one block kept per round would lift the longer run's peak.
    EXPECT_EQ(many.peakBlocks, some.peakBlocks);
    EXPECT_EQ(many.peakBytes, some.peakBytes);
}

}  // namespace
