// Started programs, tracked by pid through the platform's process records.
#include "util/startprog.h"

#include "platform/clock.h"
#include "platform/process.h"
#include "util/langtrans.h"

#include <string>
#include <unistd.h>
#include <vector>

XCreateProcess::XCreateProcess(XLogBase& l) : XLogOwner(l), timer(*this, 1.0f) {}

XCreateProcess::~XCreateProcess() {
    StopWaiting();
}

int XCreateProcess::Execute(const char* commandLine, int, const char* title, XCreateProcessCallback* cb,
                            int) {
    StopWaiting();
    if (title) log.Printf(TLangTrans("Starting %s"), title);

    std::string line = commandLine ? commandLine : "";
    size_t b = line.find_first_not_of(" \t");
    size_t e = line.find_last_not_of(" \t");
    line = b == std::string::npos ? std::string() : line.substr(b, e - b + 1);

    std::vector<std::string> words;
    int error = 0;
    pid_t pid = 0;
    if (line.size() > MaxCommandLine || !kazplat::SplitCommandLine(line.c_str(), words) || words.empty()) {
        error = EINVAL;
    } else {
        if (title) {
            // The folder the program starts in: its own, else the current one.
            std::string prog = words[0];
            for (char& c : prog)
                if (c == '\\') c = '/';
            std::string folder;
            size_t slash = prog.rfind('/');
            if (slash != std::string::npos && prog[0] == '/')
                folder = slash ? prog.substr(0, slash) : "/";
            else {
                char cwd[4096];
                folder = getcwd(cwd, sizeof cwd) ? cwd : ".";
                if (slash != std::string::npos) folder += "/" + prog.substr(0, slash);
            }
            log.Printf(TLangTrans("Current directory: %s"), folder.c_str());
            log.Printf("%s", line.c_str());
        }
        pid = kazplat::StartProgram(words, nullptr, nullptr, &error);
    }
    if (pid <= 0) {
        log.Printf(0, TLangTrans("Execute failed (error code %d)"), error);
        return 0;
    }
    process = pid;
    waiting = 1;
    callback = cb;
    if (cb) timer.SetTimeoutMilli(WatchMs);
    return 1;
}

void XCreateProcess::StopWaiting() {
    waiting = 0;
    callback = nullptr;
    process = 0;
    timer.DisableTimeout();
}

int XCreateProcess::FindProcess() {
    return process > 0 && kazplat::IsProgramRunning(process) ? 1 : 0;
}

int XCreateProcess::IsActive() {
    return waiting && FindProcess();
}

HWND XCreateProcess::FindProcessMainWindow() {
    return nullptr;
}

void XCreateProcess::PostCloseMessage() {
    if (waiting && FindProcess()) kazplat::CloseProgram(process);
}

int XCreateProcess::WaitForExit(unsigned long ms) {
    uint64_t end = GetTickCount() + ms;
    while (IsActive()) {
        uint64_t now = GetTickCount();
        if (now >= end) return 0;
        ZazSleep(end - now < 100 ? (unsigned long)(end - now) : 100);
    }
    StopWaiting();
    return 1;
}

void XCreateProcess::TimerNotifyTimeout(TTimerClient* client) {
    if (client != &timer || !waiting || !callback) return;
    if (FindProcess())
        timer.ResetTimeoutIn();
    else
        timer.TimerNotifyNow();
}

void XCreateProcess::TimerNotifyNow() {
    if (!waiting || !callback || FindProcess()) return;
    XCreateProcessCallback* cb = callback;
    StopWaiting();
    cb->NoteCreateProcessExit();
}
