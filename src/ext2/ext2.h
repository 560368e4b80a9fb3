// SPDX-License-Identifier: MIT
// The ext2 volume: mounting, inodes, block maps, links, the directory
// cursor and the current directory's list of entries.
#pragma once

#include <cstdint>

#include "base/bytes.h"
#include "base/short_text.h"
#include "base/store.h"
#include "disk/volume.h"

constexpr uint32_t kRootInode = 2;
// What is read of an inode: its first 126 bytes, and up to i_mtime_extra
// where the inode is larger than 128 bytes.
constexpr uint32_t kInodeBytesRead = 140;
constexpr uint32_t kSmallInodeBytesRead = 126;

// File types: the top 4 bits of i_mode.
constexpr uint16_t kTypeFifo = 1, kTypeCharDevice = 2, kTypeDirectory = 4,
                   kTypeBlockDevice = 6, kTypeRegular = 8, kTypeSymlink = 10,
                   kTypeSocket = 12;

struct Inode {
    uint16_t i_mode;
    uint16_t i_uid;
    uint32_t i_size;
    uint32_t i_size_high;  // the size's upper half on revision 1 and later
    uint32_t i_ctime;
    uint16_t i_gid;
    uint16_t i_links_count;
    uint32_t i_blocks;
    uint32_t i_flags;
    uint32_t i_block[15];
    uint32_t i_file_acl;
    // i_mtime, with ext4's nanoseconds and its dates past 2038 where the
    // inode holds them.
    int64_t mtime;
    uint32_t mtimeNanoseconds;
    uint8_t raw[kInodeBytesRead];  // as read, for the inline link text

    uint16_t Type() const { return uint16_t(i_mode >> 12); }
    bool UsesExtents() const { return (i_flags & 0x00080000u) != 0; }
    // Its bytes (a directory's names, a link's text) are ciphertext.
    bool Encrypted() const { return (i_flags & 0x00000800u) != 0; }
};

// What mounting answered: mounted, or why not. `features`, when not empty,
// is the line that names the features the volume uses and this program
// does not read, which comes before the refusal.
struct MountAnswer {
    bool mounted;
    ShortText refusal;
    ShortText features;
};

// Checks the superblock and loads the descriptor table. Ends nothing and
// prints nothing: a refusal leaves the Volume's disk half as it was and
// holds no memory.
MountAnswer TryMountExt2(Volume& volume);

// The same for start-up: a refusal ends the program with its text.
void MountExt2(Volume& volume);

// What a partition listing says of the volume in `volume`'s partition,
// appended to `line`: " ext4" (extents, 64bit or flex_bg), " ext3" (a
// journal) or " ext2", then " (refused)" where TryMountExt2 refuses it,
// then its label; nothing without the ext2 magic. Holds nothing after.
void DescribeVolume(Volume& volume, ShortText& line);

// Reads inode `number`, or ends the program when it is out of range.
void ReadInode(Volume& volume, uint32_t number, Inode& inode);

// A block number that names a block of this volume (0 never does).
bool BlockInVolume(const Volume& volume, uint64_t block);

// Where a file's logical block lies: a block of the volume; a hole of an
// extent tree (or an extent not yet written) or a 0 pointer of the indirect
// map (a Hole), which a file reads as zeros; or nowhere (the map is
// damaged or ends). `run`: this many logical blocks from here lie alike
// (consecutive blocks, or zeros); at least 1.
enum class Where : uint8_t { Block, Zeros, Nowhere, Hole };
struct MappedBlock {
    Where where;
    uint64_t block;
    uint32_t run = 1;
};

// Maps a file's logical blocks through its direct and indirect pointers or
// its extent tree. Each map block is read once while lookups stay under it:
// the directory scan asks for its blocks in order.
struct BlockMap {
    static constexpr int kLevels = 5;  // the deepest extent tree; 3 indirect levels

    BlockMap(Volume& volume, const Inode& inode);
    ~BlockMap();
    BlockMap(const BlockMap&) = delete;
    BlockMap& operator=(const BlockMap&) = delete;

    MappedBlock Map(uint32_t logical);

    // How many logical blocks the map can place at most.
    uint64_t Reach() const;

  private:
    // A map block in the store: a block may pass what the system's own
    // memory holds.
    struct Level {
        StoreBytes block;
        bool loaded = false;
        uint64_t key = 0;  // which map block it holds
    };

    // An extent node: the root in the inode, or a level's block.
    struct Node {
        const uint8_t* root;
        const StoreBytes* block;
        uint32_t size;
        void Read(uint32_t at, uint8_t* to, uint32_t count) const;
    };

    const StoreBytes& Load(int level, uint64_t key, uint64_t block);
    MappedBlock MapIndirect(uint32_t logical);
    MappedBlock MapExtent(uint32_t logical);
    MappedBlock MapInLeaf(const Node& node, uint32_t eh_entries, uint32_t logical, uint64_t limit);

    Volume& volume;
    const Inode& inode;
    uint32_t pointersShift;  // log2 of the block numbers in one block
    Level levels[kLevels];
};

// A file's size: i_size, with i_size_high above it on revision 1 and later
// volumes.
uint64_t FileSize(const Volume& volume, const Inode& inode);

// A regular file's bytes, in order, into the caller's buffer: each stretch
// of consecutive blocks in one ReadPartition (BIOS requests of up to 64
// sectors, straight into the buffer), holes and unwritten extents as zeros.
// Each map block is read once while the reader is under it.
struct FileReader {
    FileReader(Volume& volume, const Inode& inode);

    // Up to `capacity` next bytes, any number; 0 at the end, or
    // once the map turns out damaged (a block outside the volume, a bad
    // extent node, a size no map can reach): then Damaged() says so. An
    // outside buffer (the machine's) is written only by the BIOS and
    // OutsideWrite.
    uint32_t Read(uint8_t* buffer, uint32_t capacity, Memory memory = Memory::Own);
    bool Damaged() const { return damaged; }
    // Moves past the hole or unwritten extent where the reader stands, up
    // to the next data or the end: the bytes passed, 0 where data comes
    // first (or at the end, or once damaged).
    uint64_t SkipHole();
    // Read ends where a hole starts after data, for SkipHole to pass.
    bool stopAtHoles = false;

    const uint64_t size;
    uint64_t position = 0;

  private:
    Volume& volume;
    BlockMap map;
    bool damaged = false;
};

// One entry as its directory holds it: the name's bytes stay valid until
// the cursor moves on.
struct DirEntry {
    uint32_t inodeNumber;
    const char* name;
    uint32_t nameLength;

    bool Named(const ShortText& wanted) const {
        return nameLength == wanted.length && __builtin_memcmp(name, wanted.text, nameLength) == 0;
    }
};

// Walks one directory's live entries in on-disk order, holding one block
// at a time, so a walk over a whole tree costs a block per open level.
// rec_len, name_len and i_size come from the disk: an entry counts only
// when they agree, and a bad one ends the walk after those before it. A
// live entry whose name passes 255 bytes ends the program ("Entry Name too
// long").
class DirCursor {
  public:
    DirCursor(Volume& volume, uint32_t directoryInode);
    ~DirCursor();
    DirCursor(const DirCursor&) = delete;
    DirCursor& operator=(const DirCursor&) = delete;

    // The next live entry; false once the directory (or its readable
    // part) is done.
    bool Next(DirEntry& entry);

    // Where the walk stands, and a walk of the same directory taken up
    // there again (a tree copy keeps one cursor open, not one per level).
    uint32_t Position() const { return position; }
    void Resume(uint32_t at) { position = at < size ? at : size; }

  private:
    bool LoadBlock(uint32_t logical);
    bool ReadBytes(uint8_t* destination, uint32_t count);

    static constexpr uint32_t kEntryHeaderBytes = 8;
    static constexpr uint32_t kMaxNameLength = 255;

    Volume& volume;
    Inode directory;  // before `map`, which reads it
    BlockMap map;
    uint32_t size;      // the bytes the walk may read
    StoreBytes block;   // the block in hand, in the store: a block may pass what the system's own memory holds
    bool zeros = false; // it reads as zeros (an unwritten extent)
    uint32_t loadedBlock = 0;  // its logical index
    bool loaded = false;
    uint32_t position = 0;  // offset of the next unread byte
    uint8_t name[kMaxNameLength];  // the entry's name, as the cursor gives it
};

// The entries of one directory, read whole at first need and kept until
// freed: the current directory's, which ls shows and lookups there search.
// They lie in the machine's store as records of the inode number, the
// name's length and the name, 5 to 260 bytes each, in on-disk order.
class DirList {
  public:
    // The directory this list is for; its entries are dropped when it
    // changes, and read again at the next need.
    void Use(uint32_t directoryInode);
    uint32_t Directory() const { return directory; }

    // Gives back the entries; the next need reads the directory again.
    void Free();

    // The first entry named `name` from just after the one found last, or
    // 0 when there is none: a session copying a directory's files in
    // their order finds each at once instead of scanning from the head.
    // Only a damaged directory holds a name twice; there either entry may
    // be found. `wanted` passes over entries whose inode it refuses.
    uint32_t Find(Volume& volume, const ShortText& name, Inode& inode, bool (*wanted)(const Inode&));

    // Calls `visit(inodeNumber, name)` for each entry in on-disk order.
    template <typename Visit>
    void Each(Volume& volume, Visit visit) {
        Load(volume);
        Window window;
        ShortText name;
        for (uint32_t offset = 0; offset < used;) {
            uint32_t number = window.Record(records, used, offset, name);
            visit(number, static_cast<const ShortText&>(name));
        }
    }

    bool Loaded() const { return loaded; }
    uint32_t Count() const { return count; }
    // What it holds: store chunks only, no block of the system's own.
    uint32_t Chunks() const { return records.ChunksHeld(); }

  private:
    // The records pass through this piece of the system's own memory.
    struct Window {
        static constexpr uint32_t kBytes = 512;
        uint8_t bytes[kBytes];
        uint32_t start = 0;
        uint32_t filled = 0;
        // The record at `offset`: its name into `name`, its number
        // returned, `offset` moved past it.
        uint32_t Record(const StoreBytes& records, uint32_t used, uint32_t& offset, ShortText& name);
    };

    void Load(Volume& volume);
    void Append(const DirEntry& entry);

    uint32_t directory = 0;
    bool loaded = false;
    StoreBytes records;
    uint32_t used = 0;  // bytes of records
    uint32_t count = 0;
    // Where the next Find starts: a record's offset and its index.
    uint32_t resumeOffset = 0;
    uint32_t resumeIndex = 0;
};

// Which entries a lookup takes: any, or only one that cd can enter.
bool AnyEntry(const Inode& inode);

// The one lookup: entry `name` of directory `directoryInode`, its inode
// read into `inode`; 0 when there is none. In `current`'s directory the
// list is searched (and read first if need be); any other directory is
// walked with a DirCursor and leaves `current` alone.
uint32_t FindEntry(Volume& volume, DirList& current, uint32_t directoryInode, const ShortText& name,
                   Inode& inode, bool (*wanted)(const Inode&) = AnyEntry);

// The text of symbolic link `link`, up to i_size bytes or its first zero
// byte, from the inode (a fast link) or the link's first block. Missing: a
// block-held text has no readable block. TooLong: an i_size above 126 (cd
// ends the program on it with "Link to long"; the file commands answer it
// and go on).
enum class LinkText { Read, Missing, TooLong };
LinkText ReadLinkText(Volume& volume, const Inode& link, ShortText& target);
// The same text without the 126-byte limit, up to a block and to
// `capacity` less its NUL, into `text` (NUL-terminated): a tree copy makes
// links again as long as the kernel made them.
LinkText ReadWholeLinkText(Volume& volume, const Inode& link, char* text, uint32_t capacity, uint32_t& length);
