// SPDX-License-Identifier: MIT
#include "ext2/ext2.h"

namespace {

constexpr uint32_t kMaxLinkSize = 126;
constexpr size_t kInlineLinkOffset = 40;  // the i_block area

// Linux's test for a link whose text sits in i_block: no data block of
// its own, an extended-attribute block aside.
bool IsFastLink(const Volume& volume, const Inode& link) {
    uint32_t attributeSectors = link.i_file_acl != 0 ? volume.BlockSize / 512 : 0;
    return link.i_blocks == attributeSectors;
}

// The bytes of the link's text, `link.i_size` of them (the caller has
// room), where they are: inline, or the first block's (a hole: zeros).
// `available`: how many of them there are to read; nullptr for a block-
// held text with no block.
const uint8_t* LinkBytes(Volume& volume, const Inode& link, uint8_t* slow, uint32_t& available) {
    if (IsFastLink(volume, link)) {
        available = kInodeBytesRead - kInlineLinkOffset;  // never past the bytes read
        return link.raw + kInlineLinkOffset;
    }
    BlockMap map(volume, link);
    MappedBlock first = map.Map(0);
    if (first.where == Where::Nowhere) return nullptr;
    for (uint32_t i = 0; i < link.i_size; i++) slow[i] = 0;
    if (first.where == Where::Block) ReadPartition(volume, first.block * volume.BlockSize, slow, link.i_size);
    available = link.i_size;
    return slow;
}

}  // namespace

LinkText ReadLinkText(Volume& volume, const Inode& link, ShortText& target) {
    if (link.i_size > kMaxLinkSize) return LinkText::TooLong;
    uint8_t slowText[kMaxLinkSize];
    uint32_t available;
    const uint8_t* text = LinkBytes(volume, link, slowText, available);
    if (!text) return LinkText::Missing;
    uint32_t length = link.i_size < available ? link.i_size : available;
    target.Clear();
    for (uint32_t i = 0; i < length && text[i] != 0; i++) target.Append(char(text[i]));  // 126 at most: it fits
    return LinkText::Read;
}

LinkText ReadWholeLinkText(Volume& volume, const Inode& link, char* text, uint32_t capacity, uint32_t& length) {
    // The kernel makes none longer than a block.
    if (link.i_size >= capacity || link.i_size > volume.BlockSize) return LinkText::TooLong;
    uint32_t available;
    const uint8_t* bytes = LinkBytes(volume, link, reinterpret_cast<uint8_t*>(text), available);
    if (!bytes) return LinkText::Missing;
    uint32_t most = link.i_size < available ? link.i_size : available;
    for (length = 0; length < most && bytes[length] != 0; length++) text[length] = char(bytes[length]);
    text[length] = '\0';
    return LinkText::Read;
}
