// SPDX-License-Identifier: MIT
// The console on Linux. Until StartHostConsole is called (the fuzzer never
// calls it) it is the plain one: the system's bytes go to stdout as they
// are and stdin is split into lines by LineInput.
#pragma once

#include <cstddef>

// Looks at what stdin and stdout are connected to. On a terminal whose
// locale is UTF-8, the two CP437 marker bytes are shown as the characters
// the DOS screen draws for them; when both are a terminal (and not a dumb
// one), the prompt gets line editing and an in-memory history. Anywhere
// else nothing changes.
void StartHostConsole();

// write(2) until all `count` bytes are out or it fails, or `giveUp` says
// so after a write cut short; returns how many went.
size_t WriteToDescriptor(int file, const void* bytes, size_t count, bool (*giveUp)() = nullptr);

// Ctrl-C's two meanings: at the prompt (`reading`) what the terminal or
// pipe makes of it, in a command a request to stop it. Reading: whether
// a stop was asked since the command last looked.
bool AtPrompt(bool reading);

// Whether ^C came while a line was read from a terminal, cancelling it.
bool LineCancelled();

// The terminal echoes a ^C typed on it, where the cursor stands.
bool TerminalEchoesCtrlC();

// True once after ^C was typed at such a terminal during a command: what
// the command has not yet shown is to be dropped, so that the echoed ^C is
// the last of its output on the screen.
bool TakeDropUnshown();

// Removes the temporary file of a copy cut short by the program's end.
void DropPendingCopy();
