// The engine's lines: a valve per line letter made on first need, starting a line program and
// waiting for it to connect, opening and closing ports of running ones, the shutdown one line
// after the other, and the interface through which external events hold and free lines.
#include "engine/engine.h"

#include "app/abort.h"
#include "engine/trace.h"
#include "platform/clock.h"

#include <cstring>

namespace {

// The first character as a line letter, 0 when it is none.
char LineLetter(const char* tag) {
    // Only the first character counts, so "b2" gives 'B' while "7" and an empty tag give 0.
    // Folding the case by hand keeps the result within A to Z whatever the locale is.
    if (!tag) return 0;
    char c = tag[0];
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    return c >= 'A' && c <= 'Z' ? c : 0;
}

} // namespace

// With create 0 this is a pure lookup that leaves no trace; with create set, an unknown letter
// gets its valve here and a bad tag is logged. The container keeps ownership, and since it holds
// pointers, a valve stays where it is when others are added.
TLineValve* TKazorinEngine::FindLine(const char* tag, int create) {
    char letter = LineLetter(tag);
    if (!letter) {
        if (create) log.Printf(0, "Bad line tag '%s'", tag ? tag : "");
        return nullptr;
    }
    for (auto& v : valves)
        if (v->GetLetter() == letter) return v.get();
    if (!create) return nullptr;
    std::unique_ptr<TLineValve> v = valveFactory(*this, letter);
    // A null valve is never stored, which is why the loops over valves dereference without a
    // check.
    if (!v) return nullptr;
    valves.push_back(std::move(v));
    return valves.back().get();
}

int TKazorinEngine::OpenZazLine(const char* tag) {
    TLineValve* v = FindLine(tag, 1);
    if (!v) return 0;
    if (v->lockCount) {
        log.Printf(0, "Cannot open locked line %s", v->GetTag());
        return 0;
    }
    // The deadline is taken before the program is started, so the time spent launching counts
    // against WaitMs as well.
    uint64_t deadline = GetTickCount() + WaitMs;
    if (v->state == TLineValve::Inactive) {
        std::string program = site.ProgramFile("tolvern");
        // A program path with blanks is quoted so that it stays one word.
        std::string command =
            (program.find_first_of(" \t") == std::string::npos ? program : "\"" + program + "\"") + " -L " +
            v->GetTag() + " -RM";
        std::string label = std::string("Tolvern ") + v->GetTag();
        XCreateProcess starter(log);
        if (!starter.Execute(command.c_str(), 1, label.c_str(), nullptr)) return 0;
        TAbortButton& button = site.GetAbortButton();
        // Nothing in this loop sets the state; it has to change while messages are pumped or
        // during WaitStep. A return of 1 means the line has left Inactive, not that its port is
        // open. Abort and timeout end only the wait: the program just started is not stopped here.
        while (GetTickCount() < deadline) {
            if (button.IsAbortedPump()) return 0;
            WaitStep();
            if (v->state != TLineValve::Inactive) return 1;
        }
        return 0;
    }
    // For a running line, 1 means only that the request was posted; the port may still be closed
    // on return.
    if (v->PostAdvise(kazlink::PostOpenLine)) return 1;
    log.Printf(0, "Unable to reopen line %s", v->GetTag());
    return 0;
}

// Returns 1 when there is nothing left to close and 0 when a close was just posted, so a caller
// can ask again until it gets 1.
int TKazorinEngine::CloseZazLine(const char* tag) {
    TLineValve* v = FindLine(tag, 0);
    if (!v || v->state != TLineValve::PortOpen) return 1;
    v->PostAdvise(kazlink::PostCloseLine);
    return 0;
}

int TKazorinEngine::GetOpenLinesN() {
    int n = 0;
    for (auto& v : valves)
        if (v->state == TLineValve::PortOpen) ++n;
    return n;
}

int TKazorinEngine::IsAnyLineActive() {
    for (auto& v : valves)
        if (v->state != TLineValve::Inactive) return 1;
    return 0;
}

void TKazorinEngine::ShutdownLines() {
    TAbortButton& button = site.GetAbortButton();
    for (auto& v : valves) {
        if (v->state == TLineValve::Inactive) continue;
        if (!v->PostAdvise(kazlink::PostExit)) {
            log.Printf(1, "ShutdownLines X1");
            continue;
        }
        // Each line gets a full WaitMs of its own: three lines that do not answer can hold the
        // shutdown for three times that long. The button is pumped but its abort state is not
        // asked for, so an abort does not cut the wait short.
        uint64_t deadline = GetTickCount() + WaitMs;
        while (v->state != TLineValve::Inactive && GetTickCount() < deadline) {
            button.Pump();
            button.UpdateButtons();
            WaitStep();
        }
    }
}

void TKazorinEngine::DestroyLines() {
    // Pointers obtained earlier from FindLine are dangling after this.
    valves.clear();
}

void TKazorinEngine::LinesToOpen(const char* letters) {
    if (waiting) {
        log.Printf("TKazorinEngine::LinesToOpen A");
        return;
    }
    // LineLetter looks at one character, so each position is read as a tag of its own: "aC-" marks
    // entries 0 and 2 and passes over the dash.
    for (const char* p = letters ? letters : ""; *p; ++p)
        if (char c = LineLetter(p)) lineActions[c - 'A'] = 3;
}

void TKazorinEngine::SetMailEvents() {
    for (auto& v : valves) {
        std::string event = ActiveMailEvent(v->GetLetter());
        if (Traced(GetInoutSwitches().Behaviour))
            log.Printf("   line=%s  event=%s", v->GetTag(), event.empty() ? "none" : event.c_str());
        v->SetMailEvent(event);
    }
}

// Locks are counted, so holders may overlap: after two locks and one unlock OpenZazLine still
// refuses. The valve is created if need be, so a line can be held before it was ever started.
int TKazorinEngine::ExtLockLine(const char* tag) {
    if (TLineValve* v = FindLine(tag, 1)) {
        ++v->lockCount;
        v->Redraw();
    }
    return 1;
}

int TKazorinEngine::ExtUnlockLine(const char* tag) {
    if (TLineValve* v = FindLine(tag, 0)) {
        // The floor at 0 keeps a surplus unlock from cancelling a later lock.
        if (v->lockCount > 0) --v->lockCount;
        v->Redraw();
    }
    return 1;
}

int TKazorinEngine::ExtOpenLine(const char* tag) {
    // The port is checked first, so a line already open reports 1 even while it is locked.
    return IsPortOpen(tag) ? 1 : OpenZazLine(tag);
}

int TKazorinEngine::ExtCloseLine(const char* tag) {
    return CloseZazLine(tag);
}

int TKazorinEngine::IsPortOpen(const char* tag) {
    TLineValve* v = FindLine(tag, 0);
    return v && v->state == TLineValve::PortOpen ? 1 : 0;
}
