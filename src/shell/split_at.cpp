// SPDX-License-Identifier: MIT
#include "shell/commands.h"

void SplitAt(ShortText& text, char separator, ShortText& rest) {
    for (size_t i = 0; i < text.length; i++) {
        if (text.text[i] == separator) {
            rest.Assign(text.text + i + 1, text.length - i - 1);
            text.length = uint8_t(i);
            return;
        }
    }
    rest.Clear();
}

namespace {

void SkipSpaces(const ShortText& line, size_t& at) {
    while (at < line.length && line.text[at] == ' ') at++;
}

// One argument from `at`: up to the next space outside double quotes; the
// quotes themselves are left out, and one not closed runs to the end.
void TakeWord(const ShortText& line, size_t& at, ShortText& word) {
    word.Clear();
    bool quoted = false;
    for (; at < line.length && (quoted || line.text[at] != ' '); at++) {
        if (line.text[at] == '"') quoted = !quoted;
        else word.Append(line.text[at]);
    }
}

}  // namespace

bool SplitArguments(const ShortText& line, ShortText& first, ShortText& second) {
    size_t at = 0;
    SkipSpaces(line, at);
    TakeWord(line, at, first);
    SkipSpaces(line, at);
    TakeWord(line, at, second);
    // Only a third argument with something in it is one too many: "" is none.
    ShortText third;
    while (SkipSpaces(line, at), at < line.length) {
        TakeWord(line, at, third);
        if (!third.Empty()) return false;
    }
    return true;
}

ShortText TrimPath(const ShortText& argument) {
    size_t from = 0, to = argument.length;
    while (from < to && argument.text[from] == ' ') from++;
    while (to > from && argument.text[to - 1] == ' ') to--;
    if (to - from >= 2 && argument.text[from] == '"' && argument.text[to - 1] == '"') from++, to--;
    ShortText path;
    path.Assign(argument.text + from, to - from);
    return path;
}
