// SPDX-License-Identifier: MIT
// Console and process on Linux: the system's bytes go to stdout exactly
// as written (CP437 markers raw, CR LF line ends), unless StartHostConsole
// found a terminal to draw them for.
#include "pc/host/host_console.h"

#include <langinfo.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <cwctype>

#if ARDENTINE_LINE_EDITING
#include <dlfcn.h>
#include <histedit.h>

#include <type_traits>
#endif

#include "pc/host/host_disk.h"
#include "pc/line_input.h"
#include "pc/machine.h"

namespace {

constexpr size_t kOutputBufferSize = 64 * 1024;
char output[kOutputBufferSize];
size_t outputUsed = 0;
LineInput input;
bool utf8Markers = false;

// A write to the terminal gave up on a ^C the terminal echoed: the rest
// of what it held stays unshown.
bool flushDropped = false;

bool DropOnStop() {
    if (!TakeDropUnshown()) return false;
    flushDropped = true;
    return true;
}

// False when not all went: a closed pipe (nothing left to tell), or a ^C
// typed at the terminal, after which the rest stays unshown.
bool WriteToStandardOutput(const char* bytes, size_t count) {
    return WriteToDescriptor(STDOUT_FILENO, bytes, count, DropOnStop) == count;
}

// What code page 437 draws for 0x10 and 0xFE: U+25BA and U+25A0.
constexpr char kTriangle[] = "\xE2\x96\xBA";
constexpr char kSquare[] = "\xE2\x96\xA0";
constexpr size_t kMarkerBytes = 3;

// Copies `count` bytes to `to` with the markers turned into UTF-8 when the
// terminal wants them; returns the bytes stored (at most 3 x count).
size_t ShowMarkers(const char* bytes, size_t count, char* to) {
    size_t used = 0;
    for (size_t i = 0; i < count; i++) {
        unsigned char c = static_cast<unsigned char>(bytes[i]);
        if (utf8Markers && (c == 0x10 || c == 0xFE)) {
            memcpy(to + used, c == 0x10 ? kTriangle : kSquare, kMarkerBytes);
            used += kMarkerBytes;
        } else {
            to[used++] = bytes[i];
        }
    }
    return used;
}

// To stdout, with the markers as the terminal draws them.
void WriteShowingMarkers(const char* bytes, size_t count) {
    if (!utf8Markers) {
        WriteToStandardOutput(bytes, count);
        return;
    }
    char shown[1024 * kMarkerBytes];
    while (count > 0) {
        size_t piece = count < 1024 ? count : 1024;
        if (!WriteToStandardOutput(shown, ShowMarkers(bytes, piece, shown))) return;
        bytes += piece;
        count -= piece;
    }
}

void FlushAll() {
    WriteShowingMarkers(output, outputUsed);
    outputUsed = 0;
}

#if ARDENTINE_LINE_EDITING

// The prompt the editor draws: the line the system began before asking
// for input, markers shown as on the rest of the screen.
constexpr size_t kPromptLimit = 1024;
char prompt[kPromptLimit * kMarkerBytes + 1];

// The editor fails on a prompt byte that is no character of the locale (a
// Latin-1 name under UTF-8, any byte above 127 under C), so those bytes,
// and control characters, are drawn as "?". Never longer than the input.
size_t Drawable(const char* bytes, size_t count, char* to) {
    size_t used = 0;
    std::mbstate_t state{};
    for (size_t i = 0; i < count;) {
        wchar_t wide = 0;
        size_t size = std::mbrtowc(&wide, bytes + i, count - i, &state);
        if (size == 0 || size > count - i || !std::iswprint(wint_t(wide))) {
            to[used++] = '?';
            state = std::mbstate_t{};
            i++;
            continue;
        }
        memcpy(to + used, bytes + i, size);
        used += size;
        i += size;
    }
    return used;
}

EditLine* editor = nullptr;
History* pastLines = nullptr;

// The editing library is loaded only for a terminal: it and the libraries
// it needs would weigh on every start, a short scripted run's most of
// all. Without it the prompt simply has no editing.
struct EditLibrary {
    decltype(&el_init) init;
    decltype(&el_set) set;
    decltype(&el_gets) gets;
    decltype(&history_init) historyInit;
    decltype(&history) historyCall;
} edit;

bool LoadEditLibrary() {
    void* library = dlopen(ARDENTINE_LIBEDIT, RTLD_NOW | RTLD_LOCAL);
    if (!library) return false;
    auto find = [library](auto& function, const char* name) {
        function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(dlsym(library, name));
        return function != nullptr;
    };
    return find(edit.init, "el_init") && find(edit.set, "el_set") && find(edit.gets, "el_gets") &&
           find(edit.historyInit, "history_init") && find(edit.historyCall, "history");
}

char* Prompt(EditLine*) {
    return prompt;
}

void StartEditor() {
    if (!LoadEditLibrary()) return;
    editor = edit.init("ardentine", stdin, stdout, stderr);
    if (!editor) return;
    pastLines = edit.historyInit();
    HistEvent event;
    edit.historyCall(pastLines, &event, H_SETSIZE, 1000);
    edit.historyCall(pastLines, &event, H_SETUNIQUE, 1);  // Up skips repeated lines
    edit.set(editor, EL_EDITOR, "emacs");
    edit.set(editor, EL_SIGNAL, 1);  // the terminal is put back on ^C, ^Z and resizes
    edit.set(editor, EL_HIST, edit.historyCall, pastLines);
    edit.set(editor, EL_PROMPT, Prompt);
    edit.set(editor, EL_BIND, "^R", "em-inc-search-prev", nullptr);
}

// The line being begun stays back from the screen: the editor draws it as
// its prompt, so it can draw it again (after a search, a resize, ^L). A
// line drawn over in place (a progress line, after its CR) goes out.
void FlushCompleteLines() {
    size_t complete = outputUsed;
    while (complete > 0 && output[complete - 1] != '\n') complete--;
    bool drawnOver = memchr(output + complete, '\r', outputUsed - complete) != nullptr;
    if (drawnOver || outputUsed - complete > kPromptLimit) complete = outputUsed;
    WriteShowingMarkers(output, complete);
    memmove(output, output + complete, outputUsed - complete);
    outputUsed -= complete;
}

LineRead EditLineRead(char* line, size_t capacity, size_t& length, LineUse use) {
    FlushCompleteLines();
    static char shown[sizeof prompt];
    prompt[Drawable(shown, ShowMarkers(output, outputUsed, shown), prompt)] = '\0';
    outputUsed = 0;
    // Raw mode before the prompt shows, not at the first key: a key typed
    // in between would meet the cooked terminal (^D there is lost).
    edit.set(editor, EL_PREP_TERM, 1);
    int count = 0;
    const char* got = edit.gets(editor, &count);
    // The terminal was raw, so nothing echoed the ^C: it is drawn here.
    if (LineCancelled()) return WriteToStandardOutput("^C\r\n", 4), LineRead::Cancelled;
    if (!got || count <= 0) return LineRead::End;  // ^D on an empty line, or a read error
    size_t size = strlen(got);
    if (size > 0 && got[size - 1] == '\n') size--;
    length = size < capacity ? size : capacity;
    memcpy(line, got, length);
    if (use == LineUse::Answer) return LineRead::Line;  // a y or n is no line to recall
    // Without its line end; a C string, not std::string, so the program
    // needs no C++ library, whose loading every start would pay for.
    char* entry = size > 0 ? static_cast<char*>(malloc(size + 1)) : nullptr;
    if (entry) {
        memcpy(entry, got, size);
        entry[size] = '\0';
        HistEvent event;
        edit.historyCall(pastLines, &event, H_ENTER, entry);
        free(entry);
    }
    return LineRead::Line;
}

#endif

}  // namespace

size_t WriteToDescriptor(int file, const void* bytes, size_t count, bool (*giveUp)()) {
    const char* at = static_cast<const char*>(bytes);
    size_t done = 0;
    while (done < count) {
        ssize_t wrote = write(file, at + done, count - done);
        if (wrote > 0) done += size_t(wrote);
        else if (wrote == 0 || errno != EINTR) break;
        if (done < count && giveUp && giveUp()) break;
    }
    return done;
}

void StartHostConsole() {
    if (!isatty(STDOUT_FILENO)) return;
    setlocale(LC_CTYPE, "");
    utf8Markers = strcmp(nl_langinfo(CODESET), "UTF-8") == 0;
#if ARDENTINE_LINE_EDITING
    // The editor draws on stdout, so both ends must be the terminal.
    const char* term = getenv("TERM");
    if (isatty(STDIN_FILENO) && term && *term && strcmp(term, "dumb") != 0) StartEditor();
#endif
}

void ConsoleWrite(const char* bytes, size_t count) {
    if (TakeDropUnshown()) outputUsed = 0;  // held since before the ^C: it stays unshown
    if (count > kOutputBufferSize - outputUsed) {
        flushDropped = false;
        FlushAll();
        // The ^C came while the terminal took the buffer: these bytes, made
        // before it too, would show after its echo.
        if (flushDropped) return;
        if (count > kOutputBufferSize) return WriteShowingMarkers(bytes, count);
    }
    memcpy(output + outputUsed, bytes, count);
    outputUsed += count;
}

void ConsoleFlush() {
#if ARDENTINE_LINE_EDITING
    if (editor) return FlushCompleteLines();
#endif
    FlushAll();
}

namespace {

// A line ^C cancelled where the terminal does not draw it raw: the
// terminal threw the typed bytes away; so does the line reader, whose
// input goes on.
LineRead CancelledLine() {
    input.start = input.end;
    input.ended = false;
    const char* missing = TerminalEchoesCtrlC() ? "\r\n" : "^C\r\n";
    WriteToStandardOutput(missing, strlen(missing));
    return LineRead::Cancelled;
}

// The line from the editor where there is one, else from stdin as it
// comes; ConsoleReadLine around it tells the signal handlers.
LineRead ReadEditedOrPlainLine(char* line, size_t capacity, size_t& length, LineUse use) {
#if ARDENTINE_LINE_EDITING
    if (editor) return EditLineRead(line, capacity, length, use);
#endif
    auto readStdin = [](uint8_t* buffer, size_t size) -> long {
        for (;;) {
            ssize_t got = read(STDIN_FILENO, buffer, size);
            if (got < 0 && errno == EINTR && !LineCancelled()) continue;
            return long(got);
        }
    };
    bool got = input.ReadLine(readStdin, line, capacity, length);
    if (LineCancelled()) return CancelledLine();
    return got ? LineRead::Line : LineRead::End;
}

}  // namespace

LineRead ConsoleReadLine(char* line, size_t capacity, size_t& length, LineUse use) {
    // A ^C that came once the question was out, before its read began
    // (the command checks before it asks), is a ^C at the question: in a
    // pipe it ends the program, at a terminal it cancels the answer.
    bool early = AtPrompt(true) && use == LineUse::Answer;
    if (early) raise(SIGINT);
    LineRead read = LineCancelled() ? CancelledLine() : ReadEditedOrPlainLine(line, capacity, length, use);
    AtPrompt(false);
    // ^D at a question leaves the cursor after it; what follows needs a line.
    if (read == LineRead::End && use == LineUse::Answer && isatty(STDIN_FILENO) && isatty(STDOUT_FILENO))
        ConsoleWrite("\r\n", 2);
    return read;
}

bool TerminalEchoesCtrlC() {
    termios modes;
    return isatty(STDOUT_FILENO) && tcgetattr(STDIN_FILENO, &modes) == 0 &&
           (modes.c_lflag & (ECHO | ECHOCTL)) == (ECHO | ECHOCTL);
}

StopEcho ConsoleStopEcho() {
    return TerminalEchoesCtrlC() ? StopEcho::Mark : StopEcho::None;
}

void ReportProblem(const char* text, size_t count) {
    FlushAll();
    char line[512];
    int length = snprintf(line, sizeof line, "ardentine: %.*s\n", int(count), text);
    if (length > 0)
        WriteToDescriptor(STDERR_FILENO, line, size_t(length) < sizeof line ? size_t(length) : sizeof line - 1);
}

void ExitProgram(int status) {
    DropPendingCopy();
    FlushAll();
    if (getenv("ARDENTINE_COUNT_READS")) {
        // stderr only: stdout stays byte for byte the system's
        char text[48];
        int length = 0;
        uint32_t requests = HostDiskReadRequests();
        char digits[12];
        int count = 0;
        do digits[count++] = char('0' + requests % 10), requests /= 10;
        while (requests);
        for (const char* p = "BIOS reads: "; *p; p++) text[length++] = *p;
        while (count) text[length++] = digits[--count];
        text[length++] = '\n';
        (void)!write(STDERR_FILENO, text, size_t(length));
    }
    _exit(status);
}
