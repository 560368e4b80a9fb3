// SPDX-License-Identifier: MIT
// What Ctrl-C and Ctrl-Break mean at each moment of the DOS program: from
// the start to the first line read, and while a line comes from a file,
// the program ends as DOS would end it (through our own exit, which gives
// back what DOS would not); while a person types a line, the line is
// cancelled and the prompt comes again; while a command runs, the command
// is asked to stop. Pure logic, so the host can test it.
#pragma once

#include <cstddef>
#include <cstdint>

enum class BreakAction : uint8_t { EndProgram, CancelLine, StopCommand };

class BreakState {
public:
    // `typed`: the line comes from a device (the console, a serial line),
    // where a person types it, rather than from a file.
    void LineReadStarts(bool typed) {
        phase_ = typed ? Phase::TypedLine : Phase::FileLine;
        stop_ = false;
        shownByDos_ = false;
    }

    // The next question polls the keyboard whatever the clock says, so a
    // key waiting when the command starts is seen at once.
    void LineReadEnds() {
        phase_ = Phase::Command;
        pollDue_ = true;
    }

    // DOS saw ^C, showed it, and raised int 23h: what it means now. A
    // command is marked to stop, and DOS goes on with the call it was in.
    BreakAction OnBreak() {
        switch (phase_) {
        case Phase::Command:
            stop_ = true;
            shownByDos_ = true;
            return BreakAction::StopCommand;
        case Phase::TypedLine: return BreakAction::CancelLine;
        default: return BreakAction::EndProgram;
        }
    }

    // A console that does not raise int 23h for ^C (DOSBox's) hands it
    // over as a byte 03h in the line: a typed line holding one is
    // cancelled, and then nobody has shown ^C yet. A file's bytes are data.
    bool CancelsLine(const char* line, size_t length) const {
        return phase_ == Phase::TypedLine && __builtin_memchr(line, kCtrlCByte, length) != nullptr;
    }

    // Ctrl-Z Enter, a typed line that starts with a byte 1Ah, is the end
    // of the input, as at the DOS prompt; a file's bytes are data.
    bool EndsInput(const char* line, size_t length) const {
        return phase_ == Phase::TypedLine && length > 0 && line[0] == kCtrlZByte;
    }

    // Whether to poll the keyboard now, given the BIOS tick count: at most
    // once per tick, since the core asks before every request and write.
    bool PollNow(uint32_t tick) {
        if (phase_ != Phase::Command || stop_) return false;
        if (!pollDue_ && tick == polledTick_) return false;
        pollDue_ = false;
        polledTick_ = tick;
        return true;
    }

    // A key the poll found, as int 16h gives it: Ctrl-C or Ctrl-Break
    // (which the BIOS stores as 0000h) stops the command. True when it
    // was one of those, to be taken from the keyboard buffer.
    bool KeyStops(uint16_t key) {
        if (key != kCtrlC && key != kCtrlBreak) return false;
        stop_ = true;
        return true;
    }

    bool Stop() const { return stop_; }

    // The command's stop came through DOS, which printed "^C" and a line
    // end itself; a key the poll found was shown by nobody.
    bool ShownByDos() const { return shownByDos_; }

    static constexpr uint16_t kCtrlC = 0x2E03;
    static constexpr uint16_t kCtrlBreak = 0x0000;
    static constexpr char kCtrlCByte = 0x03;
    static constexpr char kCtrlZByte = 0x1A;

private:
    enum class Phase : uint8_t { Starting, FileLine, TypedLine, Command };
    Phase phase_ = Phase::Starting;
    bool stop_ = false;
    bool shownByDos_ = false;
    bool pollDue_ = true;
    uint32_t polledTick_ = 0;
};
