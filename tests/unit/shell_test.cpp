// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <string>

#include "pc/line_input.h"
#include "shell/commands.h"
#include "shell/navigation.h"

namespace {

// Checks the shell's text and time helpers, mostly from tables of inputs and expected results:
// splitting a command line, trimming a path, the length limit of ShortText, dates as text and as
// calendar fields, and cutting input into lines. Str and Text convert between std::string and
// ShortText so that the tables can hold plain literals. FormatTime is also compared with the C
// library over the whole 32-bit range.
std::string Str(const ShortText& t) {
    return std::string(t.text, t.length);
}

ShortText Text(const std::string& s) {
    ShortText t;
    t.Assign(s.data(), s.size());
    return t;
}

// The text before the first separator stays in place, what follows goes to `rest`, and that one
// separator is dropped. A second space therefore survives: "cd  usr" leaves " usr".
TEST(SplitAt, CutsAtTheFirstSeparator) {
    struct { const char* in; char sep; const char* text; const char* rest; } cases[] = {
        {"usr/lib/", '/', "usr", "lib/"},
        {"usr", '/', "usr", ""},
        {"/usr", '/', "", "usr"},
        {"", '/', "", ""},
        {"cd  usr", ' ', "cd", " usr"},
        {"ls -l", ' ', "ls", "-l"},
        {" ls", ' ', "", "ls"},
        {"exit now", ' ', "exit", "now"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.in);
        // The old content shows that `rest` is overwritten even when there is no separator and it
        // must become empty.
        ShortText text = Text(c.in), rest = Text("stale");
        SplitAt(text, c.sep, rest);
        EXPECT_EQ(Str(text), c.text);
        EXPECT_EQ(Str(rest), c.rest);
    }
}

// Quotes may open and close inside a word and are removed, so a"b c"d is the one argument ab cd. A
// third argument makes the split fail unless it is empty; a quoted space counts as content.
TEST(SplitArguments, QuotesSpacesAndEmptyArguments) {
    struct { const char* in; bool fits; const char* first; const char* second; } cases[] = {
        {"lf.txt", true, "lf.txt", ""},
        {"a.txt  b.txt", true, "a.txt", "b.txt"},
        {"  a.txt b.txt  ", true, "a.txt", "b.txt"},
        {"\"my letter.txt\" \"C:\\LETTERS\\MY.TXT\"", true, "my letter.txt", "C:\\LETTERS\\MY.TXT"},
        {"lf.txt \"\"", true, "lf.txt", ""},
        {"\"\" x", true, "", "x"},
        {"a\"b c\"d e", true, "ab cd", "e"},
        {"\"two  gaps.txt", true, "two  gaps.txt", ""},   // never closed: to the end
        {"a b \"\" \"\"", true, "a", "b"},
        {"a b c", false, "", ""},
        {"a b \" \"", false, "", ""},                     // a space is something
        {"", true, "", ""},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.in);
        ShortText first = Text("stale"), second = Text("stale");
        ASSERT_EQ(SplitArguments(Text(c.in), first, second), c.fits);
        // The outputs are not checked after a failed split, so the empty strings in those rows
        // expect nothing.
        if (!c.fits) continue;
        EXPECT_EQ(Str(first), c.first);
        EXPECT_EQ(Str(second), c.second);
    }
}

// Unlike SplitArguments, spaces inside need no quotes here. Only a quote at each end is taken off,
// so "a" "b" keeps its inner quotes, and a lone quote stays because it cannot be both ends.
TEST(TrimPath, SpacesAroundAndOneQuotedWhole) {
    struct { const char* in; const char* path; } cases[] = {
        {"file with spaces.txt", "file with spaces.txt"},
        {"  lf.txt  ", "lf.txt"},
        {" \"my letter.txt\" ", "my letter.txt"},
        {"\"", "\""},
        {"a\"b\"", "a\"b\""},
        {"\"a\" \"b\"", "a\" \"b"},
        {"   ", ""},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(Str(TrimPath(Text(c.in))), c.path);
    }
}

TEST(ShortText, KeepsTheFirst255Bytes) {
    std::string longText(300, 'x');
    ShortText t = Text(longText);
    EXPECT_EQ(t.length, 255);
    t.Append('y');
    EXPECT_EQ(t.length, 255);
    // Still x: the extra byte was dropped and did not replace the last one.
    EXPECT_EQ(t.Last(), 'x');
}

// Times are shown a fixed two hours east of UTC, and Monday is "Min". So 79200 (22:00 UTC) is
// already midnight of the next day, and -7201 is one second before 1970 there, which needs
// division that rounds down. The largest 32-bit time must not overflow when the two hours are
// added.
TEST(FormatTime, KnownTimes) {
    struct { int64_t t; const char* text; } cases[] = {
        {0, "Thu Jan 01 02:00:00 1970"},
        {79200, "Fri Jan 02 00:00:00 1970"},
        {946677600, "Sat Jan 01 00:00:00 2000"},
        {951782400, "Tue Feb 29 02:00:00 2000"},
        {983404800, "Thu Mar 01 02:00:00 2001"},
        {2678400, "Sun Feb 01 02:00:00 1970"},
        {345600, "Min Jan 05 02:00:00 1970"},
        {-86400, "Wed Dec 31 02:00:00 1969"},
        {-2147483648LL, "Fri Dec 13 22:45:52 1901"},
        {2147483647, "Tue Jan 19 05:14:07 2038"},
        {-7201, "Wed Dec 31 23:59:59 1969"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.t);
        EXPECT_EQ(Str(FormatTime(int32_t(c.t))), c.text);
    }
}

// An independent computation: the C library's UTC calendar two hours on.
TEST(FormatTime, AgreesWithTheCLibrary) {
    auto check = [](int64_t t) {
        // The sum is made in 64 bits, and gmtime_r ignores the time zone of the computer running
        // the test.
        time_t shifted = time_t(t + 7200);
        struct tm parts;
        gmtime_r(&shifted, &parts);
        char expected[64];
        strftime(expected, sizeof expected, "%a %b %d %H:%M:%S %Y", &parts);
        // Both names have three letters, so the rest of the text keeps its place.
        if (parts.tm_wday == 1) memcpy(expected, "Min", 3);
        ASSERT_EQ(Str(FormatTime(int32_t(t))), expected) << t;
    };
    // A step is 608394 seconds, a week and 3594 seconds, so the time of day shifts by almost an
    // hour with each sample. The 64-bit counter can pass INT32_MAX and end the loop.
    for (int64_t t = INT32_MIN; t <= INT32_MAX; t += 86399 * 7 + 3601) check(t);
    for (int64_t t = -3 * 86400; t < 3 * 86400; t += 599) check(t);
    // The steps above stop short of this last value.
    check(INT32_MAX);
    check(INT32_MIN);
}

// Feeds `input` to a new LineInput at most `chunk` bytes per read and collects the lines until it
// reports the end. `capacity` must fit the 300-byte buffer. Lines are built from their length, so
// NUL bytes survive.
std::vector<std::string> Lines(const std::string& input, size_t capacity, size_t chunk) {
    LineInput reader;
    size_t at = 0;
    auto read = [&](uint8_t* buffer, size_t size) -> long {
        size_t n = std::min({size, chunk, input.size() - at});
        memcpy(buffer, input.data() + at, n);
        at += n;
        return long(n);
    };
    std::vector<std::string> lines;
    char line[300];
    size_t length;
    while (reader.ReadLine(read, line, capacity, length)) lines.emplace_back(line, length);
    return lines;
}

TEST(LineInput, SplitsLinesAsThePromptReadsThem) {
    using V = std::vector<std::string>;
    std::string x255(255, 'x');
    // A CR is dropped only right before LF. What exceeds 255 bytes is discarded up to the LF and
    // does not become another line. Strings containing NUL are given a length, since a plain
    // literal would stop there.
    struct { const char* what; std::string in; V lines; } cases[] = {
        {"LF and CR LF", "ls\ncd usr\r\nexit\n", {"ls", "cd usr", "exit"}},
        {"last line without LF", "ls\nexit", {"ls", "exit"}},
        {"empty lines", "\n\r\n\n", {"", "", ""}},
        {"a lone CR stays", "a\rb\n", {"a\rb"}},
        {"NUL and 0xFF bytes", std::string("a\0b\xFF\n", 5), {std::string("a\0b\xFF", 4)}},
        {"long line cut at 255", std::string(1000, 'y') + "\nls\n", {std::string(255, 'y'), "ls"}},
        {"255 bytes then CR LF", x255 + "\r\n", {x255}},
        {"256 bytes then CR LF", x255 + "z\r\n", {x255}},
        {"nothing", "", {}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        // One byte at a time puts CR and LF in separate reads, while 4096 delivers each input
        // whole; the lines must not depend on it.
        for (size_t chunk : {size_t(1), size_t(3), size_t(4096)}) {
            EXPECT_EQ(Lines(c.in, 255, chunk), c.lines) << "chunk " << chunk;
        }
    }
}

}  // namespace

// A copy keeps the inode's modification time; the calendar fields, for
// DOS, are the listing's (two hours east), whatever the seconds' range.
TEST(CopyTime, CarriesTheSecondsAndTheListingsCalendar) {
    struct Case {
        int64_t mtime;
        uint32_t year, month, day, hour, minute, second;
    };
    // 315525600 is midnight of 1 January 1980 in the listing's time, and 4354819199 falls in 2108
    // only through the two hours. The last row is 2000000000 + 2^32, so seconds cut to 32 bits
    // would give the 2033 date of an earlier row.
    const Case cases[] = {
        {0, 1970, 1, 1, 2, 0, 0},
        {-100, 1970, 1, 1, 1, 58, 20},
        {315525600, 1980, 1, 1, 0, 0, 0},
        {951775200, 2000, 2, 29, 0, 0, 0},
        {2000000000, 2033, 5, 18, 5, 33, 20},
        {4354819199, 2108, 1, 1, 1, 59, 59},
        {6294967296, 2169, 6, 24, 12, 1, 36},  // ext4's epoch bits past 2106
    };
    for (const Case& c : cases) {
        Inode inode{};
        inode.mtime = c.mtime;
        inode.mtimeNanoseconds = 123456789;
        LocalTime time = CopyTime(inode);
        EXPECT_EQ(time.seconds, c.mtime);
        EXPECT_EQ(time.nanoseconds, 123456789u);
        EXPECT_EQ(std::vector<uint32_t>({time.year, time.month, time.day, time.hour, time.minute, time.second}),
                  std::vector<uint32_t>({c.year, c.month, c.day, c.hour, c.minute, c.second}))
            << c.mtime;
    }
    // Before the calendar starts: a year no machine's clamp keeps.
    Inode early{};
    // Two hours on, this is -1, the last second of 1969; -7200 would already be 1970.
    early.mtime = -7201;
    EXPECT_LT(CopyTime(early).year, 1970u);
}
