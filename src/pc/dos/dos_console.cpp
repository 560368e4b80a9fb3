// SPDX-License-Identifier: MIT
// Console and process through DOS (int 21h): standard output and input are
// handles 1 and 0, whatever they are redirected to.
#include "pc/dos/dos_console.h"

#include "pc/dos/break_state.h"
#include "pc/dos/dos_xms.h"
#include "pc/dos/real_mode.h"
#include "pc/line_input.h"
#include "pc/machine.h"

namespace {

constexpr uint16_t kStandardInput = 0;
constexpr uint16_t kStandardOutput = 1;
constexpr uint16_t kStandardError = 2;

// DOS moves at most 64 KiB per call; a smaller buffer keeps the image,
// stack included, in its 64 KiB: 1 KiB takes some 15 lines of a listing
// a call.
constexpr size_t kOutputBufferSize = 1024;
char output[kOutputBufferSize];
size_t outputUsed = 0;
BasicLineInput<512> input;
BreakState breaks;

extern "C" void BreakHandler();  // crt0: int 23h, calls DosBreak

// Where a line read started, for a ^C that cancels the line from inside
// DOS's read: int 23h resumes there, and the read says Cancelled. DOS has
// left its own work behind by the time it raises int 23h, so the call it
// was in need not return.
ResumePoint lineResume;

// Whether standard input is a device (where a person types), not a file;
// asked at the first line read.
bool typedInput = false;
bool inputKnown = false;
bool typedEnd = false;  // Ctrl-Z Enter was typed: every read from now on is the end

// IOCTL 4400h: the device information of a handle (0 when DOS refuses).
constexpr uint16_t kDeviceBit = 0x80;
constexpr uint16_t kConsoleOutputBit = 0x02;
__attribute__((noinline)) uint16_t DeviceInfo(uint16_t handle) {
    DosResult info = Dos(0x4400, handle, 0, nullptr);
    return info.carry ? 0 : info.dx;
}

// Int 16h AH=01h: the key waiting in the BIOS buffer, left there. Like
// CallInterrupt, nothing is trusted to survive the BIOS but EBP.
bool PeekKey(uint16_t& key) {
    uint32_t eax = 0x0100;
    bool none;
    asm volatile(
        "pushl %%ebp\n\t"
        "int $0x16\n\t"
        "popl %%ebp"
        : "+a"(eax), "=@ccz"(none)
        :
        : "ebx", "ecx", "edx", "esi", "memory");
    KeepFlatRealMode();
    key = uint16_t(eax);
    return !none;
}

void TakeKey() {
    uint32_t eax = 0x0000;
    asm volatile(
        "pushl %%ebp\n\t"
        "int $0x16\n\t"
        "popl %%ebp"
        : "+a"(eax)
        :
        : "ebx", "ecx", "edx", "esi", "memory", "cc");
    KeepFlatRealMode();
}

// What every way out does before DOS gets control back.
void CleanUp() {
    if (DropPendingCopy) DropPendingCopy();
    GiveBackExtendedMemory();
}

// Whether a ^C cut the last output short: the machine showed ^C and
// wrote no more of it (the boot loader does that; DOS writes it all).
bool outputCut = false;

void WriteToStandardOutput(const char* bytes, size_t count) {
    outputCut = false;
    while (count > 0) {
        bool stopped = breaks.Stop();
        uint16_t chunk = count > 0x8000 ? 0x8000 : uint16_t(count);
        DosResult done = Dos(0x4000, kStandardOutput, chunk, bytes);
        if (done.carry) return;
        if (breaks.Stop() != stopped && done.ax < chunk) {
            outputCut = true;
            return;
        }
        if (done.ax == 0) return;  // a full disk: nothing left to tell
        bytes += done.ax;
        count -= done.ax;
    }
}

}  // namespace

// Always through the buffer: DOS cannot reach bytes in extended memory.
// A ^C in one of the DOS writes that a long piece takes drops the rest of
// the piece, as one DOS write would drop it; one that came before (the
// shell's own ^C and prompt then follow) drops nothing.
void ConsoleWrite(const char* bytes, size_t count) {
    bool stopped = breaks.Stop();
    while (count > 0) {
        if (outputUsed == kOutputBufferSize) {
            ConsoleFlush();
            if (breaks.Stop() != stopped) return;
        }
        size_t take = kOutputBufferSize - outputUsed;
        if (take > count) take = count;
        __builtin_memcpy(output + outputUsed, bytes, take);
        outputUsed += take;
        bytes += take;
        count -= take;
    }
}

void ConsoleFlush() {
    WriteToStandardOutput(output, outputUsed);
    outputUsed = 0;
}

LineRead ConsoleReadLine(char* line, size_t capacity, size_t& length, LineUse) {
    // Redirected input comes several lines per call; 0 bytes is its end.
    auto readStandardInput = [](uint8_t* buffer, size_t size) -> long {
        DosResult got = Dos(0x3F00, kStandardInput, uint16_t(size), buffer);
        return got.carry ? -1 : long(got.ax);
    };
    if (!inputKnown) {
        typedInput = DeviceInfo(kStandardInput) & kDeviceBit;
        inputKnown = true;
    }
    if (typedEnd) return LineRead::End;
    // Cancelled when DOS has shown ^C and ended the line: in the read, or
    // as the prompt or the question went out, which it cut short.
    if (outputCut || SaveResumePoint(lineResume)) {
        outputCut = false;
        KeepFlatRealMode();
        breaks.LineReadStarts(typedInput);
        breaks.LineReadEnds();
        return LineRead::Cancelled;
    }
    breaks.LineReadStarts(typedInput);
    bool got = input.ReadLine(readStandardInput, line, capacity, length);
    typedEnd = got && breaks.EndsInput(line, length);
    bool cancelled = got && !typedEnd && breaks.CancelsLine(line, length);
    breaks.LineReadEnds();
    if (cancelled) {
        // The console echoed the line as typed and its end: ^C still
        // has to be shown (with what comes next).
        ConsoleWrite("^C\r\n", 4);
        return LineRead::Cancelled;
    }
    return got && !typedEnd ? LineRead::Line : LineRead::End;
}

void ReportProblem(const char* text, size_t count) {
    ConsoleFlush();
    // Our own text, in the image: DOS reaches it where it lies.
    Dos(0x4000, kStandardError, uint16_t(count), text);
    Dos(0x4000, kStandardError, 2, "\r\n");
}

void ExitProgram(int status) {
    ConsoleFlush();
    CleanUp();
    Dos(uint16_t(0x4C00 | (status & 0xFF)), 0, 0, nullptr);
    __builtin_unreachable();
}

void CatchBreak() {
    CallRegisters call{};
    call.eax = 0x2523;
    call.edx = uint32_t(reinterpret_cast<uintptr_t>(&BreakHandler));
    call.ds = CodeSegment();
    call.es = ProgramSegment();
    CallInterrupt<0x21>(call);
}

extern "C" void DosBreak() {
    switch (breaks.OnBreak()) {
    case BreakAction::StopCommand: return;
    case BreakAction::CancelLine: ResumeAt(lineResume);
    case BreakAction::EndProgram: break;
    }
    // No flush: ^C stops the output where it is.
    CleanUp();
    Dos(0x4C01, 0, 0, nullptr);
    __builtin_unreachable();
}

uint32_t BiosTicks() {
    uint32_t ticks;
    asm volatile(
        "pushw %%es\n\t"
        "movw $0x40, %%ax\n\t"
        "movw %%ax, %%es\n\t"
        "movl %%es:0x6c, %%eax\n\t"
        "popw %%es"
        : "=a"(ticks)
        :
        : "memory");
    return ticks;
}

// DOS's own check raises int 23h during console output; between BIOS
// requests only the keyboard itself can tell.
bool StopRequested() {
    uint16_t key;
    if (breaks.PollNow(BiosTicks()) && PeekKey(key) && breaks.KeyStops(key)) TakeKey();
    return breaks.Stop();
}

bool ConsoleIsTerminal() {
    return (DeviceInfo(kStandardOutput) & (kDeviceBit | kConsoleOutputBit)) == (kDeviceBit | kConsoleOutputBit);
}

// DOS prints its "^C" and line end on the screen: into a redirected
// output the system's own ^C still goes.
StopEcho ConsoleStopEcho() {
    return breaks.ShownByDos() && ConsoleIsTerminal() ? StopEcho::MarkAndLine : StopEcho::None;
}

uint32_t Milliseconds() {
    return BiosTicks() * 55;
}
