// SPDX-License-Identifier: MIT
#include "shell/navigation.h"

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
