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

}  // namespace

LinkText ReadLinkText(Volume& volume, const Inode& link, ShortText& target) {
    if (link.i_size > kMaxLinkSize) return LinkText::TooLong;
    uint8_t slowText[kMaxLinkSize];
    const uint8_t* text;
    uint32_t available;
    if (IsFastLink(volume, link)) {
        text = link.raw + kInlineLinkOffset;
        available = kInodeBytesRead - kInlineLinkOffset;  // never past the bytes read
    } else {
        BlockMap map(volume, link);
        MappedBlock first = map.Map(0);
        if (first.where == Where::Nowhere) return LinkText::Missing;
        for (uint32_t i = 0; i < link.i_size; i++) slowText[i] = 0;  // a hole reads as zeros
        if (first.where == Where::Block)
            ReadPartition(volume, first.block * volume.BlockSize, slowText, link.i_size);
        text = slowText;
        available = link.i_size;
    }
    uint32_t length = link.i_size < available ? link.i_size : available;
    target.Clear();
    for (uint32_t i = 0; i < length && text[i] != 0; i++) target.Append(char(text[i]));  // 126 at most: it fits
    return LinkText::Read;
}
