// SPDX-License-Identifier: MIT
// The one doorway between the system and the machine it runs on.
// src/pc/host implements it on Linux, src/pc/dos on a real PC.
#pragma once

#include <cstddef>
#include <cstdint>

// Registers of one int 13h call. For function 02h `buffer` is ES:BX; for
// function 42h `packet` is the DS:SI disk address packet and `buffer` its
// transfer buffer (the layer writes the far pointer into the packet).
struct Int13Registers {
    uint8_t ah, al, ch, cl, dh, dl;
    uint16_t bx;
    bool carry;
    void* buffer;
    uint8_t* packet;
};
void Int13(Int13Registers& r);

void ConsoleWrite(const char* bytes, size_t count);
void ConsoleFlush();

// Reads one input line without its line end. Stores at most `capacity`
// bytes and drops the rest. False at end of input.
bool ConsoleReadLine(char* line, size_t capacity, size_t& length);

[[noreturn]] void ExitProgram(int status);

// nullptr when memory is exhausted; the caller decides what that means.
void* AllocateBlock(size_t bytes);
void ReleaseBlock(void* block);

// The system itself, which the machine starts once its set-up is done:
// banner, volume, prompt loop. Ends through ExitProgram.
[[noreturn]] void RunArdentine();
