// SPDX-License-Identifier: MIT
// Names for a local side of 8.3 names: a Linux name that is one already
// is used uppercased, any other gets a name made as DOS-compatible
// systems make them.
#include "base/bytes.h"
#include "base/output.h"
#include "shell/commands.h"

namespace {

char Upper(char c) {
    return c >= 'a' && c <= 'z' ? char(c - ('a' - 'A')) : c;
}

// What a DOS name may hold: no space, control byte or byte from 7Fh up
// (Linux names are UTF-8, no code page's text), none of "*+,./:;<=>?[\]|.
bool Allowed(char c) {
    if (uint8_t(c) <= 0x20 || uint8_t(c) >= 0x7F) return false;
    for (const char* refused = "\"*+,./:;<=>?[\\]|"; *refused; refused++)
        if (c == *refused) return false;
    return true;
}

}  // namespace

bool IsShortName(const ShortText& name) {
    size_t base = 0, extension = 0;
    bool dot = false;
    for (size_t i = 0; i < name.length; i++) {
        if (name.text[i] == '.' && !dot) {
            dot = true;
            continue;
        }
        if (!Allowed(name.text[i])) return false;
        (dot ? extension : base)++;
    }
    return base >= 1 && base <= 8 && (!dot || (extension >= 1 && extension <= 3));
}

bool MakeShortName(const ShortText& name, const char* directory, char* made, char* path) {
    const char* text = name.text;
    const char* end = text + name.length;
    if (IsShortName(name)) {
        char* at = made;
        while (text < end) *at++ = Upper(*text++);
        *at = '\0';
        return LocalJoin(directory, made, path);
    }
    // Uppercased, without spaces and leading dots; the extension is what
    // follows the last dot (3 characters), the base what comes before it,
    // dots left out (7 kept: a number takes at least 2 with its "~"); what
    // DOS refuses becomes "_", and an empty base is "_".
    while (text < end && (*text == '.' || *text == ' ')) text++;
    const char* dot = end;
    for (const char* at = text; at < end; at++)
        if (*at == '.') dot = at;
    auto take = [](char c) { return Allowed(c) ? Upper(c) : '_'; };
    char base[7];
    uint32_t baseLength = 0;
    for (; text < dot && baseLength < 7; text++)
        if (*text != '.' && *text != ' ') base[baseLength++] = take(*text);
    if (baseLength == 0) base[baseLength++] = '_';
    char extension[5] = ".";
    uint32_t extensionLength = 0;
    for (const char* at = dot + 1; at < end && extensionLength < 3; at++)
        if (*at != ' ') extension[++extensionLength] = take(*at);
    extension[extensionLength ? extensionLength + 1 : 0] = '\0';
    // BASE~N.EXT with the smallest N no name of the folder has yet; the
    // base gives up a character for each digit N gains past one.
    for (uint32_t number = 1; number <= 9999999; number++) {
        char digits[8];
        uint32_t count = uint32_t(PutUnsigned(digits, number, 0) - digits);
        uint32_t keep = 7 - count < baseLength ? 7 - count : baseLength;
        CopyBytes(made, base, keep);
        made[keep] = '~';
        CopyBytes(made + keep + 1, digits, count);
        CopyBytes(made + keep + 1 + count, extension, 5);
        if (!LocalJoin(directory, made, path)) return false;
        if (LocalPathKind(path) == LocalKind::Missing) return true;
        if (Stopped()) return false;
    }
    return false;
}
