// SPDX-License-Identifier: MIT
// The one way an unrecoverable problem ends the program.
#pragma once

#include "base/short_text.h"

// Prints the 0xFE marker, a space, the message and a line end, then ends
// the program with status 1.
[[noreturn]] void Fatal(const ShortText& message);
// The same without the marker: the out-of-range inode number's line.
[[noreturn]] void FatalWithoutMarker(const ShortText& message);
