// SPDX-License-Identifier: MIT
// Ctrl-C on DOS: the program ends before the first line read and while a
// line comes from a file; a line a person types is cancelled, by int 23h
// or by a byte 03h in it, and one that starts with Ctrl-Z is the end of
// the input; a command is asked to stop; the keyboard is polled at most
// once per BIOS tick.
#include "pc/dos/break_state.h"

#include <gtest/gtest.h>

#include <cstring>

TEST(BreakState, EndsTheProgramOutsideACommandUnlessAPersonTypes) {
    BreakState state;
    EXPECT_EQ(state.OnBreak(), BreakAction::EndProgram);  // still starting
    state.LineReadStarts(false);
    EXPECT_EQ(state.OnBreak(), BreakAction::EndProgram);  // a line from a file
    EXPECT_FALSE(state.Stop());
    EXPECT_FALSE(state.PollNow(1));  // the line reader has the keyboard
    state.LineReadEnds();
    state.LineReadStarts(true);
    EXPECT_EQ(state.OnBreak(), BreakAction::CancelLine);  // at the prompt, typed
    EXPECT_EQ(state.OnBreak(), BreakAction::CancelLine);
    EXPECT_FALSE(state.Stop());
    EXPECT_FALSE(state.PollNow(2));
    state.LineReadEnds();  // the cancelled read ends as any other
    EXPECT_EQ(state.OnBreak(), BreakAction::StopCommand);
}

TEST(BreakState, StopsACommandUntilTheNextLine) {
    for (bool typed : {false, true}) {
        BreakState state;
        state.LineReadStarts(typed);
        state.LineReadEnds();
        EXPECT_EQ(state.OnBreak(), BreakAction::StopCommand);
        EXPECT_TRUE(state.Stop());
        EXPECT_FALSE(state.PollNow(5));  // stopped already: no need to ask
        state.LineReadStarts(typed);
        EXPECT_FALSE(state.Stop());
        EXPECT_EQ(state.OnBreak(), typed ? BreakAction::CancelLine : BreakAction::EndProgram);
    }
}

// Who showed the ^C that stopped a command: DOS, which raised int 23h
// after printing "^C" and a line end, or nobody (the keyboard poll found it).
TEST(BreakState, KnowsWhetherDosShowedTheStop) {
    BreakState state;
    state.LineReadStarts(true);
    state.LineReadEnds();
    EXPECT_TRUE(state.KeyStops(BreakState::kCtrlC));
    EXPECT_FALSE(state.ShownByDos());
    state.LineReadStarts(true);
    state.LineReadEnds();
    state.OnBreak();
    EXPECT_TRUE(state.ShownByDos());
    state.LineReadStarts(true);  // each command afresh
    EXPECT_FALSE(state.ShownByDos());
}

// DOSBox hands ^C over as a byte 03h in the line it read from the console.
TEST(BreakState, AByte03hCancelsOnlyATypedLine) {
    struct Case {
        const char* line;
        bool typed;
        bool cancels;
    };
    for (Case c : {Case{"ls\3", true, true}, Case{"\3", true, true}, Case{"cd u\3sr", true, true},
                   Case{"ls", true, false}, Case{"", true, false}, Case{"ls\3", false, false},
                   Case{"\3", false, false}}) {
        BreakState state;
        state.LineReadStarts(c.typed);
        EXPECT_EQ(state.CancelsLine(c.line, strlen(c.line)), c.cancels) << c.line << " typed " << c.typed;
        state.LineReadEnds();
        EXPECT_FALSE(state.CancelsLine(c.line, strlen(c.line)));  // a command's bytes are data
    }
}

TEST(BreakState, CtrlZFirstInATypedLineEndsTheInput) {
    struct Case {
        const char* line;
        bool typed;
        bool ends;
    };
    for (Case c : {Case{"\x1a", true, true}, Case{"\x1a ls", true, true}, Case{"ls\x1a", true, false},
                   Case{"", true, false}, Case{"\x1a", false, false}}) {
        BreakState state;
        state.LineReadStarts(c.typed);
        EXPECT_EQ(state.EndsInput(c.line, strlen(c.line)), c.ends) << c.line << " typed " << c.typed;
    }
}

TEST(BreakState, PollsOnceAtTheStartThenOncePerTick) {
    BreakState state;
    state.LineReadStarts(true);
    state.LineReadEnds();
    EXPECT_TRUE(state.PollNow(7));  // at once, whatever the tick
    EXPECT_FALSE(state.PollNow(7));
    EXPECT_FALSE(state.PollNow(7));
    EXPECT_TRUE(state.PollNow(8));
    EXPECT_FALSE(state.PollNow(8));
    state.LineReadStarts(true);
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
        state.LineReadStarts(false);
        state.LineReadEnds();
        EXPECT_EQ(state.KeyStops(c.key), c.stops) << std::hex << c.key;
        EXPECT_EQ(state.Stop(), c.stops) << std::hex << c.key;
    }
}
