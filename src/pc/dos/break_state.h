// SPDX-License-Identifier: MIT
// What Ctrl-C and Ctrl-Break mean at each moment of the DOS program: from
// the start to the first line read and while a line is read, the program
// ends as DOS would end it (through our own exit, which gives back what
// DOS would not); while a command runs, the command is asked to stop.
// Pure logic, so the host can test it.
#pragma once

#include <cstdint>

class BreakState {
public:
    void LineReadStarts() {
        inCommand_ = false;
        stop_ = false;
    }

    // The next question polls the keyboard whatever the clock says, so a
    // key waiting when the command starts is seen at once.
    void LineReadEnds() {
        inCommand_ = true;
        pollDue_ = true;
    }

    // DOS saw ^C and raised int 23h. True: end the program; false: the
    // command will stop and DOS goes on with the call it was in.
    bool EndsProgram() {
        if (!inCommand_) return true;
        stop_ = true;
        return false;
    }

    // Whether to poll the keyboard now, given the BIOS tick count: at most
    // once per tick, since the core asks before every request and write.
    bool PollNow(uint32_t tick) {
        if (!inCommand_ || stop_) return false;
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

    static constexpr uint16_t kCtrlC = 0x2E03;
    static constexpr uint16_t kCtrlBreak = 0x0000;

private:
    bool inCommand_ = false;
    bool stop_ = false;
    bool pollDue_ = true;
    uint32_t polledTick_ = 0;
};
