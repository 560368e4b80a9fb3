// SPDX-License-Identifier: MIT
// copy, type, ls and cd as the user meets them, on a small volume crafted
// in memory behind the fake BIOS, with the local side in memory: a full
// local disk, names and sizes the local side refuses, and Ctrl-C at every
// point of a command, each leaving nothing behind.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "disk/volume.h"
#include "ext2/ext2.h"
#include "fake_bios.h"
#include "memory_local.h"
#include "pc/machine.h"
#include "shell/commands.h"

namespace {

constexpr uint32_t kBlock = 1024;
constexpr uint32_t kStart = 2;             // the partition's first sector
constexpr uint32_t kBlocks = 4096;         // s_blocks_count: a 4 MiB volume
constexpr uint32_t kInodes = 64;
constexpr uint32_t kInodeTable = 5;        // blocks 5-12
constexpr uint32_t kFirstDirectoryBlock = 16;
constexpr uint32_t kHeldBlocks = 64;       // crafted; past them the disk is the fake's pattern
constexpr uint64_t kDiskBytes = kStart * 512ull + uint64_t(kBlocks) * kBlock;

void Put16(uint8_t* at, uint32_t v) { at[0] = uint8_t(v); at[1] = uint8_t(v >> 8); }
void Put32(uint8_t* at, uint32_t v) { Put16(at, v); Put16(at + 2, v >> 16); }

// A revision 1 volume of 1 KiB blocks, one group, 128-byte inodes, no
// features: entries with 16-bit name lengths. Directories lie in blocks
// 16-63; files name blocks from 64 on, whose bytes are the fake's pattern.
class Image {
  public:
    Image() : bytes(kStart * 512 + kHeldBlocks * kBlock) {
        uint8_t* mbr = bytes.data();
        mbr[446 + 4] = 0x83;
        Put32(mbr + 446 + 8, kStart);
        Put32(mbr + 446 + 12, kBlocks * (kBlock / 512));
        Put16(mbr + 510, 0xAA55);
        uint8_t* sb = Block(1);
        Put32(sb + 0, kInodes);
        Put32(sb + 4, kBlocks);
        Put32(sb + 20, 1);        // s_first_data_block
        Put32(sb + 32, 8192);     // s_blocks_per_group
        Put32(sb + 40, kInodes);  // s_inodes_per_group
        Put16(sb + 56, 0xEF53);
        Put32(sb + 76, 1);        // s_rev_level
        Put16(sb + 88, 128);      // s_inode_size
        Put32(Block(2) + 8, kInodeTable);
        directories[2] = {{".", 2}, {"..", 2}};
        SetInode(2, 0x41ED, 0, {});
    }

    uint32_t Directory(uint32_t parent, const std::string& name) {
        uint32_t number = Add(parent, name);
        directories[number] = {{".", number}, {"..", parent}};
        return number;
    }

    // `blocks`: the physical block of each logical one, 0 for a hole.
    uint32_t File(uint32_t directory, const std::string& name, uint64_t size, const std::vector<uint32_t>& blocks) {
        uint32_t number = Add(directory, name);
        SetInode(number, 0x81A4, size, blocks);
        return number;
    }

    uint32_t Link(uint32_t directory, const std::string& name, const std::string& text) {
        uint32_t number = Add(directory, name);
        uint8_t* inode = Inode(number);
        Put16(inode, 0xA1FF);
        Put32(inode + 4, uint32_t(text.size()));
        memcpy(inode + 40, text.data(), text.size());  // a fast link: no block of its own
        return number;
    }

    // The disk, directories laid out: each entry 4-aligned, the last of a
    // block stretched to the block's end.
    std::vector<uint8_t> Disk() {
        uint32_t next = kFirstDirectoryBlock;
        for (auto& [number, entries] : directories) {
            std::vector<uint32_t> blocks{next};
            uint32_t at = 0;
            uint8_t* last = nullptr;
            for (auto& [name, child] : entries) {
                uint32_t length = (8 + uint32_t(name.size()) + 3) & ~3u;
                if (at + length > kBlock) {
                    Put16(last + 4, kBlock - uint32_t(last - Block(blocks.back())));
                    blocks.push_back(++next);
                    at = 0;
                }
                last = Block(blocks.back()) + at;
                Put32(last, child);
                Put16(last + 4, length);
                Put16(last + 6, uint32_t(name.size()));
                memcpy(last + 8, name.data(), name.size());
                at += length;
            }
            Put16(last + 4, kBlock - uint32_t(last - Block(blocks.back())));
            next++;
            SetInode(number, 0x41ED, blocks.size() * kBlock, blocks);
        }
        return bytes;
    }

    // What a file of `size` bytes over `blocks` holds.
    static std::string Content(uint64_t size, const std::vector<uint32_t>& blocks) {
        std::string content;
        for (uint64_t i = 0; i < size; i++) {
            uint32_t block = blocks[i / kBlock];
            content += block ? char(PatternByte(kStart * 512ull + uint64_t(block) * kBlock + i % kBlock)) : '\0';
        }
        return content;
    }

  private:
    uint8_t* Block(uint32_t block) { return bytes.data() + kStart * 512 + block * kBlock; }
    uint8_t* Inode(uint32_t number) { return Block(kInodeTable) + (number - 1) * 128; }

    uint32_t Add(uint32_t directory, const std::string& name) {
        directories.at(directory).push_back({name, nextInode});
        return nextInode++;
    }

    void SetInode(uint32_t number, uint16_t mode, uint64_t size, const std::vector<uint32_t>& blocks) {
        uint8_t* inode = Inode(number);
        Put16(inode, mode);
        Put32(inode + 4, uint32_t(size));
        Put32(inode + 108, uint32_t(size >> 32));  // i_size_high
        Put16(inode + 26, 1);                      // i_links_count
        Put32(inode + 28, uint32_t(blocks.size() * 2));
        for (size_t i = 0; i < blocks.size() && i < 12; i++) Put32(inode + 40 + i * 4, blocks[i]);
    }

    std::vector<uint8_t> bytes;
    std::map<uint32_t, std::vector<std::pair<std::string, uint32_t>>> directories;
    uint32_t nextInode = 11;
};

std::vector<uint32_t> Run(uint32_t first, uint32_t count) {
    std::vector<uint32_t> blocks;
    for (uint32_t i = 0; i < count; i++) blocks.push_back(first + i);
    return blocks;
}

// The volume of these tests: "big" (12 blocks with a hole, 11,000 bytes),
// "long-name.text", "many" (a directory of 150 files), a/b/c and a link
// "toc" to it, through which cd walks.
const std::vector<uint32_t> kBigBlocks = {100, 101, 102, 103, 0, 105, 106, 107, 200, 201, 202};
constexpr uint64_t kBigSize = 11000;

std::vector<uint8_t> TestDisk() {
    Image image;
    image.File(2, "big", kBigSize, kBigBlocks);
    image.File(2, "long-name.text", 3000, Run(300, 3));
    uint32_t many = image.Directory(2, "many");
    for (int i = 0; i < 40; i++) image.File(many, "file-" + std::to_string(i), 10, {400});
    uint32_t a = image.Directory(2, "a");
    uint32_t b = image.Directory(a, "b");
    image.Directory(b, "c");
    image.Link(2, "toc", "a/b/c");
    image.Link(b, "up", "../..");
    return image.Disk();
}

const std::string kPrompt = "/dev/hda1/>";

// Where the output goes on after the first prompt at or past `from`.
size_t AfterPrompt(const std::string& out, size_t from) {
    size_t at = out.find("/dev/hda1/", from);
    return at == std::string::npos ? at : out.find('>', at) + 1;
}

// A local side that writes every byte, holes' zeros too, as DOS's does:
// the byte counts below are the file's; the tests that keep holes say so.
struct Session {
    FakeMachine fake;
    MemoryLocal localSide = [] {
        MemoryLocal side;
        side.keepsHoles = false;
        return side;
    }();

    std::string Run(const std::string& input) {
        static const std::vector<uint8_t> disk = TestDisk();
        fake.disk = disk;
        fake.diskBytes = kDiskBytes;
        fake.input = input;
        MemoryLocal* before = local;
        machine = &fake;
        local = &localSide;
        RunUntilExit([] { RunArdentine({false, nullptr}); });
        machine = nullptr;
        local = before;  // nothing may point into this session once it is gone
        EXPECT_EQ(fake.exitStatus, 0) << fake.output;
        EXPECT_EQ(fake.strayAtExit, 0u) << "blocks left at the end";
        EXPECT_TRUE(localSide.temporaries.empty()) << *localSide.temporaries.begin();
        EXPECT_TRUE(localSide.open.empty()) << "a local file left open";
        // What the session printed after the banner and the first prompt.
        size_t start = fake.output.find(kPrompt);
        return start == std::string::npos ? fake.output : fake.output.substr(start + kPrompt.size());
    }
};

// The copy the same through a buffer of the system's own and through the
// machine's outside one, which faults wherever the system itself touches
// it: a hole, runs, the last part of a sector.
TEST(Commands, TheCraftedVolumeReadsAsBuilt) {
    for (uint32_t outside : {0u, 4096u, 1024u}) {
        SCOPED_TRACE("outside buffer " + std::to_string(outside));
        Session s;
        s.localSide.outsideBytes = outside;
        s.localSide.guardOutside = true;
        std::string out = s.Run("copy big\ncd toc\ncd ../up\nls\n");
        EXPECT_EQ(out.substr(0, 20), "11000 bytes copied\r\n");
        EXPECT_TRUE(s.localSide.files.at("big") == Image::Content(kBigSize, kBigBlocks));
        EXPECT_NE(out.find("->a/b/c\r\n/dev/hda1/a/b/c/>"), std::string::npos) << out;
        EXPECT_NE(out.find("many\r\n"), std::string::npos) << out;
    }
}

// A short write is "Disk full": neither the copy nor its temporary stays,
// and a file it would have replaced keeps its bytes. Where the machine
// keeps holes, big's hole block takes no room.
TEST(Commands, ADiskFullCopyLeavesNothingBehind) {
    constexpr uint64_t kData = kBigSize - 1024;
    for (bool holes : {false, true})
    for (bool replacing : {false, true}) {
        for (uint64_t room : {uint64_t(0), uint64_t(1), uint64_t(4096), kData - 1, kData, kBigSize - 1, kBigSize}) {
            SCOPED_TRACE((holes ? "holes kept, " : "holes written, ") +
                         std::string(replacing ? "over a file, room " : "room ") + std::to_string(room));
            Session s;
            s.localSide.room = room;
            s.localSide.keepsHoles = holes;
            s.localSide.bufferBytes = 4096;  // several writes per copy
            if (replacing) s.localSide.files["BIG.TXT"] = "old";
            std::string out = s.Run(replacing ? "copy big BIG.TXT\ny\n" : "copy big BIG.TXT\n");
            bool fits = room >= (holes ? kData : kBigSize);
            std::string result = fits ? "11000 bytes copied\r\n" : "Disk full\r\n";
            EXPECT_EQ(out, (replacing ? "Overwrite BIG.TXT (y/n)? " : "") + result + kPrompt + "\r\n\xFE Back to DOS.\r\n");
            std::map<std::string, std::string> want;
            if (fits) want["BIG.TXT"] = Image::Content(kBigSize, kBigBlocks);
            else if (replacing) want["BIG.TXT"] = "old";
            EXPECT_TRUE(s.localSide.files == want);
        }
    }
}

// What cannot be done is said before the overwrite question: a directory
// where nothing can be made, and a disk with no room for the file even
// once the old one is gone; neither writes a byte. A disk with room for
// the file once, not twice, has the old file go first and takes the copy.
// Only figures that clearly say so refuse: a copy a part of a unit short
// is tried.
TEST(Commands, WhatTheLocalDiskCannotTakeIsSaidBeforeAnyQuestion) {
    const std::string copy = Image::Content(kBigSize, kBigBlocks);
    const std::string old(kBigSize, 'o');
    struct {
        const char* what;
        uint64_t unit, room;
        const char* oldBytes;  // TMP/BIG.TXT before, if any; "big" for 11,000 bytes
        bool readOnly;
        const char* input;
        const char* answer;
        bool copied;
    } cases[] = {
        // No answer given: a question asked would take the end of input for a no.
        {"a read-only directory", 0, ~0ull, "old", true, "copy big TMP/BIG.TXT\n", "Cannot create TMP/BIG.TXT\r\n",
         false},
        {"room beside the old file", 1, kBigSize, "old", false, "copy big TMP/BIG.TXT\ny\n",
         "Overwrite TMP/BIG.TXT (y/n)? 11000 bytes copied\r\n", true},
        {"room once the old file is gone", 1, 5000, "big", false, "copy big TMP/BIG.TXT\ny\n",
         "Overwrite TMP/BIG.TXT (y/n)? 11000 bytes copied\r\n", true},
        {"room once the old file is gone, but no", 1, 5000, "big", false, "copy big TMP/BIG.TXT\nn\n",
         "Overwrite TMP/BIG.TXT (y/n)? Not copied\r\n", false},
        {"no room even without the old file", 1, 5000, "old", false, "copy big TMP/BIG.TXT\n", "Disk full\r\n",
         false},
        {"no room for a new file", 1, 5000, nullptr, false, "copy big TMP/BIG.TXT\n", "Disk full\r\n", false},
        {"9 KiB free for 10 KiB and a part", 1024, 9 * 1024, nullptr, false, "copy big TMP/BIG.TXT\n",
         "Disk full\r\n", false},
        {"11 blocks free of 4 KiB, 3 needed", 4096, 11 * 4096, "big", false, "copy big TMP/BIG.TXT\ny\n",
         "Overwrite TMP/BIG.TXT (y/n)? 11000 bytes copied\r\n", true},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        Session s;
        s.localSide.directories.insert("TMP");
        if (c.readOnly) s.localSide.readOnly.insert("TMP");
        s.localSide.roomUnit = c.unit;
        s.localSide.room = c.room;
        std::string before = !c.oldBytes ? "" : std::string(c.oldBytes) == "big" ? old : c.oldBytes;
        if (c.oldBytes) s.localSide.files["TMP/BIG.TXT"] = before;
        std::string out = s.Run(c.input);
        EXPECT_EQ(out, c.answer + kPrompt + "\r\n\xFE Back to DOS.\r\n");
        EXPECT_EQ(s.localSide.written, c.copied ? kBigSize : 0u);
        std::map<std::string, std::string> want;
        if (c.copied) want["TMP/BIG.TXT"] = copy;
        else if (c.oldBytes) want["TMP/BIG.TXT"] = before;
        EXPECT_TRUE(s.localSide.files == want);
    }
    // A part of a unit short: tried, and the short write is "Disk full".
    Session s;
    s.localSide.roomUnit = 1024;
    s.localSide.room = 10 * 1024 + 500;
    EXPECT_EQ(s.Run("copy big BIG.TXT\n"), "Disk full\r\n" + kPrompt + "\r\n\xFE Back to DOS.\r\n");
    EXPECT_EQ(s.localSide.written, 10u * 1024 + 500);
    EXPECT_TRUE(s.localSide.files.empty());
}

// Where the old file went first to make room, a copy cut short by Ctrl-C
// leaves neither: the user agreed to its going, and no partial file stays.
TEST(Commands, ACopyStoppedAfterTheOldFileWentLeavesNoFile) {
    auto session = [](Session& s, long polls) {
        s.localSide.roomUnit = 1;
        s.localSide.room = 5000;
        s.localSide.bufferBytes = 2048;  // several reads and writes
        s.localSide.files["BIG.TXT"] = std::string(kBigSize, 'o');
        s.localSide.stopAfterPolls = polls;
        return s.Run("copy big BIG.TXT\ny\n");
    };
    // The copy's polls lie between the answer's read and the next prompt.
    Session whole;
    session(whole, 1L << 30);
    ASSERT_EQ(whole.fake.prompts.size(), 3u);
    const std::string copy = Image::Content(kBigSize, kBigBlocks);
    for (long n = whole.fake.prompts[1].polls; n < whole.fake.prompts[2].polls; n++) {
        SCOPED_TRACE("Ctrl-C after " + std::to_string(n) + " polls");
        Session s;
        std::string out = session(s, n);
        EXPECT_NE(out.find("^C\r\n"), std::string::npos) << out;
        // A Ctrl-C once the copy has its name stops only the line saying so.
        if (!s.localSide.files.empty()) {
            EXPECT_TRUE(s.localSide.files.size() == 1 && s.localSide.files["BIG.TXT"] == copy) << "a partial file";
        }
    }
}

// Where the local side takes 8.3 names only: a name that is no 8.3 name
// gets one made, whether the copy is named after its source or goes into
// a directory, and says so; one that is, is used uppercased. A file too
// big is refused.
TEST(Commands, NamesAndSizesTheLocalSideRefuses) {
    struct {
        const char* what;
        bool shortNames;
        uint64_t largestFile;
        const char* command;
        const char* answer;
        const char* made;  // the local file the copy makes, if any
    } cases[] = {
        {"a long source name", true, ~0ull, "copy long-name.text", "long-name.text as LONG-N~1.TEX\r\n3000 bytes copied",
         "LONG-N~1.TEX"},
        {"a long source name into a directory", true, ~0ull, "copy long-name.text TMP",
         "long-name.text as LONG-N~1.TEX\r\n3000 bytes copied", "TMP/LONG-N~1.TEX"},
        {"a long source name given an 8.3 name", true, ~0ull, "copy long-name.text LONG.TXT", "3000 bytes copied",
         "LONG.TXT"},
        {"a long source name where names are free", false, ~0ull, "copy long-name.text TMP", "3000 bytes copied",
         "TMP/long-name.text"},
        {"a short name", true, ~0ull, "copy big TMP", "11000 bytes copied", "TMP/BIG"},
        {"a byte too big", true, kBigSize - 1, "copy big", "Too big for DOS", nullptr},
        {"the largest size", true, kBigSize, "copy big", "11000 bytes copied", "BIG"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        Session s;
        s.localSide.shortNames = c.shortNames;
        s.localSide.largestFile = c.largestFile;
        s.localSide.directories.insert("TMP");
        std::string out = s.Run(std::string(c.command) + "\n");
        EXPECT_EQ(out, std::string(c.answer) + "\r\n" + kPrompt + "\r\n\xFE Back to DOS.\r\n");
        EXPECT_EQ(s.localSide.files.size(), c.made ? 1u : 0u);
        if (c.made) {
            EXPECT_EQ(s.localSide.files.count(c.made), 1u) << s.localSide.files.begin()->first;
        }
    }
}

// Names made for an 8.3 local side, as DOS-compatible systems make them:
// the smallest free number, the base a character shorter for each digit
// more; a name that is one already, uppercased whatever is there.
TEST(MakeShortName, MakesTheNamesOthersMake) {
    MemoryLocal side;
    side.shortNames = true;
    side.directories.insert("D");
    for (const char* taken : {"D/ARCHIV~1.GZ", "D/ARCHIV~2.GZ", "D/LETTER~1", "D/HELLO.TXT"}) side.files[taken] = "";
    for (int n = 1; n <= 9; n++) side.files["D/MANY~" + std::to_string(n)] = "";
    MemoryLocal* before = local;
    local = &side;
    struct {
        const char* name;
        const char* made;
    } cases[] = {
        {"archive.tar.gz", "ARCHIV~3.GZ"},
        {".bashrc", "BASHRC~1"},
        {"My Letter.txt", "MYLETT~1.TXT"},
        {"letter", "LETTER"},             // a DOS name as it stands
        {"hello.txt", "HELLO.TXT"},       // the same, though a file has it: the overwrite question
        {"letter.html", "LETTER~1.HTM"},
        {".letter", "LETTER~2"},          // LETTER~1 is taken
        {"many.d", "MANY.D"},
        {"many", "MANY"},
        {"many dots", "MANYDO~1"},
        {"manyx.d.e", "MANYXD~1.E"},
        {"many~", "MANY~"},
        {"MANY~~", "MANY~~"},
        {"many\\x", "MANY_X~1"},
        {"...", "_~1"},
        {"a+b[c].d;e", "A_B_C_~1.D_E"},
        {"caf\xc3\xa9.txt", "CAF__~1.TXT"},
        {"x.verylong", "X~1.VER"},
        {"many d", "MANYD~1"},
    };
    for (auto& c : cases) {
        ShortText name;
        name.Assign(c.name, strlen(c.name));
        char made[kLocalPathBytes], path[kLocalPathBytes];
        ASSERT_TRUE(MakeShortName(name, "D", made, path)) << c.name;
        EXPECT_STREQ(made, c.made) << c.name;
        EXPECT_EQ(std::string(path), std::string("D/") + c.made) << c.name;
    }
    // Nine taken: the tenth number gives up a character of the base.
    side.files.clear();
    for (int n = 1; n <= 9; n++) side.files["D/LONGNA~" + std::to_string(n)] = "";
    ShortText name;
    name.Assign("long name", 9);
    char made[kLocalPathBytes], path[kLocalPathBytes];
    ASSERT_TRUE(MakeShortName(name, "D", made, path));
    EXPECT_STREQ(made, "LONGN~10");
    local = before;
}

// A machine with no local side (a PC booted without DOS): copy says so
// once it has its arguments, before it looks the file up, and makes nothing.
TEST(Commands, WithoutALocalDiskCopySaysSo) {
    struct {
        const char* command;
        const char* answer;
    } cases[] = {
        {"copy big", "No local disk"},
        {"cp big TMP", "No local disk"},
        {"copy nothing X", "No local disk"},  // not looked up: no "path not found"
        {"copy", "Required parameter missing"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.command);
        Session s;
        s.localSide.noDisk = true;
        s.localSide.directories.insert("TMP");
        std::string out = s.Run(std::string(c.command) + "\ntype long-name.text\n");
        EXPECT_EQ(out.substr(0, out.find(kPrompt)), std::string(c.answer) + "\r\n");
        EXPECT_TRUE(s.localSide.files.empty());
    }
}

// Names and link texts from the disk reach a screen with each control
// byte shown as "?": the listing, cd's "->" line, the prompt and cd's
// answer. Into a file they stay exact.
TEST(Commands, ControlBytesOfNamesShowAsQuestionMarksOnAScreen) {
    const std::string evil = "e\x1b]0;PWN\x07\x1b[2Jvil\r\nx\x7f";
    Image image;
    image.Directory(2, evil);
    image.Link(2, "l\tnk", evil);
    std::vector<uint8_t> disk = image.Disk();
    for (bool screen : {true, false}) {
        SCOPED_TRACE(screen ? "a screen" : "a file");
        std::string shown = screen ? "e?]0;PWN??[2Jvil??x?" : evil;
        std::string link = screen ? "l?nk" : "l\tnk";
        FakeMachine fake;
        MemoryLocal side;
        side.screen = screen;
        fake.disk = disk;
        fake.diskBytes = kDiskBytes;
        fake.input = "ls\ncd l\tnk\ncd\n";
        MemoryLocal* before = local;
        machine = &fake;
        local = &side;
        RunUntilExit([] { RunArdentine({false, nullptr}); });
        machine = nullptr;
        local = before;
        const std::string& out = fake.output;
        EXPECT_NE(out.find(" " + shown + "\r\n"), std::string::npos) << out;
        EXPECT_NE(out.find(" " + link + "\r\n"), std::string::npos) << out;
        EXPECT_NE(out.find("->" + shown + "\r\n/dev/hda1/" + shown + "/>/" + shown + "/\r\n"), std::string::npos)
            << out;
        if (screen) {
            EXPECT_EQ(out.find_first_of(std::string("\x1b\x07\t\x7f", 4)), std::string::npos) << out;
        }
    }
}

// The test disk's partition as start-up finds it, `sectors` long.
Volume TestVolume(uint64_t sectors) {
    Volume volume{};
    volume.Drive = 0x80;
    volume.Heads = 255;
    volume.SectorsPerTrack = 63;
    volume.ChsSectors = 1023 * 255 * 63;
    volume.PartitionStart = kStart;
    volume.PartitionSectors = sectors;
    volume.DeviceName = "/dev/hda1";
    return volume;
}

// A partition length that would wrap past 2^64 bytes (a hostile GPT
// entry) is taken as the most there can be: the volume mounts, as every
// read is checked against the disk anyway.
TEST(Commands, APartitionOfNearly2To64SectorsMounts) {
    FakeMachine fake;
    fake.disk = TestDisk();
    fake.diskBytes = kDiskBytes;
    machine = &fake;
    ResetDiskAccess();
    Volume volume = TestVolume((1ull << 55) + 1);  // 512 bytes, once multiplied out in 64 bits
    bool mounted = false;
    RunUntilExit([&] {
        MountExt2(volume);
        mounted = true;
    });
    EXPECT_TRUE(mounted) << fake.output;
    EXPECT_EQ(volume.GroupCount, 1u);
    volume.GroupTable.Free();
    machine = nullptr;
}

// The answering mount says why it refuses a volume and ends nothing: no
// output, no exit, no memory held; the one that mounts holds the table.
TEST(Commands, TheAnsweringMountRefusesWithItsTextAndHoldsNothing) {
    struct Case {
        const char* what;
        void (*damage)(std::vector<uint8_t>& disk, Volume& volume);
        const char* refusal;  // null: mounts
        const char* features;
    };
    constexpr size_t kSuperblock = kStart * 512 + 1024;
    const Case cases[] = {
        {"a sound volume", [](std::vector<uint8_t>&, Volume&) {}, nullptr, ""},
        {"no ext2 magic", [](std::vector<uint8_t>& d, Volume&) { d[kSuperblock + 56] = 0; },
         "Invalide Linux partition /dev/hda1", ""},
        {"a feature it does not read", [](std::vector<uint8_t>& d, Volume&) { Put32(&d[kSuperblock + 96], 0x8000); },
         "Invalide Linux partition /dev/hda1", "/dev/hda1 uses features this program does not read: inline_data"},
        {"a partition too short for the descriptor table", [](std::vector<uint8_t>&, Volume& v) { v.PartitionSectors = 4; },
         "Read error", ""},
        {"a partition too short for the superblock", [](std::vector<uint8_t>&, Volume& v) { v.PartitionSectors = 2; },
         "Read error", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeMachine fake;
        fake.disk = TestDisk();
        fake.diskBytes = kDiskBytes;
        ResetDiskAccess();
        Volume volume = TestVolume(kBlocks * (kBlock / 512));
        c.damage(fake.disk, volume);
        machine = &fake;
        MountAnswer answer{};
        RunUntilExit([&] { answer = TryMountExt2(volume); });
        EXPECT_EQ(fake.exitStatus, -1);
        EXPECT_EQ(fake.output + fake.problems, "");
        EXPECT_EQ(answer.mounted, c.refusal == nullptr);
        EXPECT_EQ(std::string(answer.refusal.text, answer.refusal.length), c.refusal ? c.refusal : "");
        EXPECT_EQ(std::string(answer.features.text, answer.features.length), c.features);
        EXPECT_TRUE(fake.liveBlocks.empty());
        EXPECT_EQ(volume.GroupTable.ChunksHeld() > 0, answer.mounted);
        volume.GroupTable.Free();
        EXPECT_TRUE(fake.liveBlocks.empty());
        EXPECT_EQ(fake.chunks.Held(), 0u);
        machine = nullptr;
    }
}

// Ctrl-C typed at a line (03h, as the fake machine plays it): at the
// prompt the line is gone and the session goes on; at the question it is
// a no without "Not copied", and the file stays as it was.
TEST(Commands, CtrlCAtALineCancelsIt) {
    Session s;
    s.localSide.files["big"] = "old";
    std::string out = s.Run("\x03\ncopy big\n\x03\nhelp\n");
    EXPECT_EQ(out, "^C\r\n" + kPrompt + "Overwrite big (y/n)? ^C\r\n" + kPrompt +
                       " help,dir/ls,cd,type/cat,copy/cp,part,exit\r\n" + kPrompt + "\r\n\xFE Back to DOS.\r\n");
    EXPECT_EQ(s.localSide.files.at("big"), "old");
}

// Ctrl-C after every number of polls a command makes: the command stops,
// "^C" and the prompt follow what it had printed (a beginning of its whole
// output), nothing it held stays allocated, the DirList is gone, a copy
// leaves no temporary and either no file or the whole one, and the next
// command runs as if nothing had happened.
TEST(Commands, CtrlCAtEveryPollOfACommandLeavesAConsistentState) {
    struct {
        const char* before;  // puts the command where it runs
        const char* command;
        uint32_t outside = 0;  // the machine's guarded copy buffer, if any
    } cases[] = {{"cd /", "copy big"},
                 {"cd /", "copy big", 2048},
                 {"cd /", "type big"},
                 {"cd many", "ls"},
                 {"cd /", "cd many"},
                 {"cd /", "cd a/b/c/../../b/up"},
                 {"cd a", "type /toc/../../../long-name.text"},
                 {"cd many", "copy file-39"}};
    for (auto& c : cases) {
        SCOPED_TRACE(c.command);
        // A first run counts the polls: those of the command lie between
        // the prompt before it and the one after.
        std::string input = std::string(c.before) + "\n" + c.command + "\nls\n";
        Session whole;
        whole.localSide.stopAfterPolls = 1L << 30;
        whole.localSide.bufferBytes = 2048;  // several reads and writes per file
        whole.localSide.outsideBytes = c.outside;
        whole.localSide.guardOutside = true;
        std::string full = whole.Run(input);
        ASSERT_EQ(whole.fake.prompts.size(), 4u);
        long from = whole.fake.prompts[1].polls, to = whole.fake.prompts[2].polls;
        ASSERT_GT(to, from);
        size_t begin = AfterPrompt(full, 0);
        std::string commandOutput = full.substr(begin, full.find("/dev/hda1/", begin) - begin);
        for (long n = from; n < to; n++) {
            SCOPED_TRACE("Ctrl-C after " + std::to_string(n) + " polls");
            Session s;
            s.localSide.stopAfterPolls = n;
            s.localSide.bufferBytes = 2048;
            s.localSide.outsideBytes = c.outside;
            s.localSide.guardOutside = true;
            std::string out = s.Run(input);
            ASSERT_EQ(s.fake.prompts.size(), 4u);
            size_t stop = out.find("^C\r\n", begin);
            ASSERT_NE(stop, std::string::npos) << out;
            EXPECT_EQ(out.substr(begin, stop - begin), commandOutput.substr(0, stop - begin));
            EXPECT_EQ(out.find("/dev/hda1/", stop), stop + 4) << "the prompt right after ^C";
            EXPECT_EQ(s.fake.prompts[2].stray, 0u);
            EXPECT_EQ(s.fake.prompts[2].dirCount, 0u);
            EXPECT_EQ(s.fake.prompts[3].stray, 0u);  // the ls after it, not stopped
            EXPECT_EQ(out.find("^C", stop + 4), std::string::npos);
            for (auto& [name, bytes] : s.localSide.files)
                EXPECT_TRUE(bytes == whole.localSide.files.at(name)) << name << " is not the whole copy";
        }
    }
}

}  // namespace
