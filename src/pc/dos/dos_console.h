// SPDX-License-Identifier: MIT
// The DOS layer's console and process: Ctrl-C and the way out.
#pragma once

#include <cstdint>

// Takes int 23h (DOS's ^C), so a command can be stopped without the
// program's end and every end gives back what the program holds. DOS
// puts the old vector back when the program ends.
void CatchBreak();

// Removes the temporary file of a copy cut short by the program's end;
// called by ExitProgram and by the ^C exit. Weak: a .COM without the
// local side (dos_local.cpp) has no copy, and the address is null there.
[[gnu::weak]] void DropPendingCopy();

// The BIOS tick count at 0040:006Ch (about 18.2 a second).
uint32_t BiosTicks();

// A resume point of our own, kept by crt0 (setjmp and longjmp without a C
// library): SaveResumePoint returns 0; ResumeAt, from anywhere deeper on
// the same stack, makes it return 1 again, with interrupts on.
struct ResumePoint {
    uint32_t registers[6];  // EBX, ESI, EDI, EBP, ESP, the return address
};
extern "C" __attribute__((returns_twice, regparm(0))) int SaveResumePoint(ResumePoint& point);
extern "C" [[noreturn]] __attribute__((regparm(0))) void ResumeAt(ResumePoint& point);

// From crt0's int 23h handler, with the program's segments. Returns when
// the command is to stop and DOS is to go on; resumes the line read when
// the line is cancelled; otherwise ends the program with status 1.
extern "C" void DosBreak();
