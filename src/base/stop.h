// SPDX-License-Identifier: MIT
// Ctrl-C in a command. The machine is asked between BIOS requests and
// console writes; once it says stop, the answer holds until the prompt
// takes it back: every read then gives zeros without a request and every
// write is dropped, so whatever the command was doing runs out quickly
// through its normal paths, freeing what it holds, and the shell prints ^C.
#pragma once

#include "pc/machine.h"

extern bool StopLatched;

// A stopped command drew over the place where a terminal may have echoed
// the ^C (it cleared its progress line): the shell shows ^C again.
extern bool StopEchoErased;

inline bool Stopped() {
    if (!StopLatched && StopRequested()) StopLatched = true;
    return StopLatched;
}

inline void ClearStop() {
    StopLatched = false;
    StopEchoErased = false;
}
