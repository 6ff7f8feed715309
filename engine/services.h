// Service requests: a program run for a remote system on the file it sent under a service's name.
// The program gets its arguments as words (no shell sees them) and runs under a time limit, after
// which it is killed and the remote told that the request failed. Its result files and the reply
// go to the session that asked; a session that ended takes none of them.
#pragma once
#include "prof/files.h"
#include "util/log.h"
#include "util/startprog.h"
#include "util/sysinfo.h"
#include "util/timer.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class TServiceRequest : public XCreateProcessCallback, public TTimerCallback {
public:
    static constexpr unsigned long DefaultLimitMs = 600000;

    explicit TServiceRequest(TLogWrite& log);
    ~TServiceRequest();

    // Starts the program for the remote system, whose data the request keeps a copy of; 0 when it
    // could not start (the failure reply is then made at once).
    int Start(const TServiceRequestOptions& options, const std::string& requestFile,
              const std::string& tempDir, const TSystemInfo& remote, const std::string& inbound,
              const std::string& sysop, unsigned long limitMs, const std::string& program = std::string());
    // Looks at the program: ended, or over its time (then killed). 1 while it runs.
    int Poll();
    int IsIdle() const { return idle; }
    void NoteCreateProcessExit() override;
    // The time limit holds also when nobody asks (the session that started it is over).
    void TimerNotifyTimeout(TTimerClient*) override { Poll(); }

    // Which session started the program (the caller's number).
    unsigned long owner = 0;

    // The reply text and result files of the last run, handed over once it ended.
    std::function<void(const std::string& reply, const std::vector<std::string>& files)> done;

private:
    void Finish(int success);

    TLogWrite& log;
    XCreateProcess process;
    TServiceRequestOptions options{};
    TSystemInfo remote;
    std::string sysop, outputFile, infoFile;
    uint64_t startTick = 0;
    unsigned long limitMs = DefaultLimitMs;
    int16_t idle = 1;
    TTimerClient limitTimer{*this, 1.0f};
};

class TServiceRequests {
public:
    explicit TServiceRequests(TLogWrite& log) : log(log) {}
    // The first idle request, or a new one.
    TServiceRequest& Next();
    int IsAnyRunning();
    // Whether a program that session started still runs; every program is looked at.
    int IsAnyRunning(unsigned long owner);

private:
    TLogWrite& log;
    std::vector<std::unique_ptr<TServiceRequest>> requests;
};
