// SPDX-License-Identifier: MIT
// Ctrl-C on DOS: the program ends while a line is read (and before the
// first), a command is asked to stop, and the keyboard is polled at most
// once per BIOS tick.
#include "pc/dos/break_state.h"

#include <gtest/gtest.h>

TEST(BreakState, EndsTheProgramOutsideACommand) {
    BreakState state;
    EXPECT_TRUE(state.EndsProgram());  // still starting
    state.LineReadStarts();
    EXPECT_TRUE(state.EndsProgram());  // at the prompt
    EXPECT_FALSE(state.Stop());
    EXPECT_FALSE(state.PollNow(1));  // the line reader has the keyboard
}

TEST(BreakState, StopsACommandUntilTheNextLine) {
    BreakState state;
    state.LineReadStarts();
    state.LineReadEnds();
    EXPECT_FALSE(state.EndsProgram());
    EXPECT_TRUE(state.Stop());
    EXPECT_FALSE(state.PollNow(5));  // stopped already: no need to ask
    state.LineReadStarts();
    EXPECT_FALSE(state.Stop());
    EXPECT_TRUE(state.EndsProgram());
}

TEST(BreakState, PollsOnceAtTheStartThenOncePerTick) {
    BreakState state;
    state.LineReadStarts();
    state.LineReadEnds();
    EXPECT_TRUE(state.PollNow(7));  // at once, whatever the tick
    EXPECT_FALSE(state.PollNow(7));
    EXPECT_FALSE(state.PollNow(7));
    EXPECT_TRUE(state.PollNow(8));
    EXPECT_FALSE(state.PollNow(8));
    state.LineReadStarts();
    state.LineReadEnds();
    EXPECT_TRUE(state.PollNow(8));  // a new command polls at once again
}

TEST(BreakState, OnlyCtrlCAndCtrlBreakStop) {
    struct Case {
        uint16_t key;
        bool stops;
    };
    for (Case c : {Case{0x2E03, true}, Case{0x0000, true}, Case{0x2E63, false}, Case{0x1C0D, false},
                   Case{0x0003, false}, Case{0x2E00, false}}) {
        BreakState state;
        state.LineReadStarts();
        state.LineReadEnds();
        EXPECT_EQ(state.KeyStops(c.key), c.stops) << std::hex << c.key;
        EXPECT_EQ(state.Stop(), c.stops) << std::hex << c.key;
    }
}
