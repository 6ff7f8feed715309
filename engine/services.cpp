// Service request programs. Each word of the command line is quoted, so a path with blanks stays
// one argument and nothing in it is read as an option of a shell.
#include "engine/services.h"

#include "platform/clock.h"
#include "util/file.h"

#include <csignal>
#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

std::string Quoted(const std::string& word) {
    return "\"" + word + "\"";
}

} // namespace

TServiceRequest::TServiceRequest(TLogWrite& log) : log(log), process(log), remote(log, 1) {}

TServiceRequest::~TServiceRequest() {
    done = nullptr;
    if (!idle && process.IsActive()) {
        kill(process.GetProcess(), SIGKILL);
        process.WaitForExit(5000);
    }
    process.StopWaiting();
}

int TServiceRequest::Start(const TServiceRequestOptions& o, const std::string& requestFile,
                           const std::string& tempDir, const TSystemInfo& remoteSystem,
                           const std::string& inbound, const std::string& sysopName, unsigned long limit,
                           const std::string& program) {
    options = o;
    sysop = sysopName;
    // The session's data may change or go while the program runs: the reply needs its own copy.
    remote = remoteSystem;
    limitMs = limit ? limit : DefaultLimitMs;
    static unsigned serial = 0;
    std::string stem = tempDir + "/svc" + std::to_string(getpid()) + "_" + std::to_string(++serial);
    outputFile = stem + ".out";
    infoFile = stem + ".inf";
    std::ofstream(infoFile, std::ios::binary)
        << TAddressString(TAddressX(remote.PrimaryAddress)).GetString() << "\n"
        << remote.System.Name << "\n"
        << remote.System.Sysop << "\n"
        << inbound << "\n";
    std::string command = Quoted(program.empty() ? std::string(options.ServiceProgram) : program) + " " +
                          Quoted(requestFile) + " " + Quoted(outputFile) + " " + Quoted(infoFile);
    char title[200];
    snprintf(title, sizeof title, "Starting service request <%s> %s", options.Tag, options.Name);
    if (!process.Execute(command.c_str(), 1, title, this)) {
        idle = 1;
        Finish(0);
        return 0;
    }
    startTick = GetTickCount();
    idle = 0;
    limitTimer.SetTimeoutMilli(limitMs);
    return 1;
}

int TServiceRequest::Poll() {
    if (idle) return 0;
    if (!process.IsActive()) {
        NoteCreateProcessExit();
        return 0;
    }
    if (GetTickCount() - startTick >= limitMs) {
        log.Printf(1, "Service request <%s> over its time: stopped", options.Tag);
        kill(process.GetProcess(), SIGKILL);
        process.WaitForExit(5000);
        process.StopWaiting();
        idle = 1;
        Finish(0);
        return 0;
    }
    return 1;
}

void TServiceRequest::NoteCreateProcessExit() {
    if (idle) return;
    process.StopWaiting();
    idle = 1;
    log.Printf(0, "Service request <%s> completed", options.Tag);
    Finish(1);
}

void TServiceRequest::Finish(int success) {
    limitTimer.DisableTimeout();
    std::string reply;
    std::vector<std::string> files;
    char text[600];
    if (success) {
        snprintf(text, sizeof text,
                 "Hello %s,\r\ryour service request <%s> completed successfully in %ld second(s).\r\r",
                 remote.System.Sysop, options.Tag, long((GetTickCount() - startTick) / 1000));
        reply = text;
        std::ifstream out(outputFile, std::ios::binary);
        if (out) {
            reply += "The following files attached:\r\r";
            std::string line;
            while (std::getline(out, line)) {
                while (!line.empty() && (line.back() == '\r' || line.back() == ' '))
                    line.pop_back();
                // A cut path would name another file.
                if (line.size() >= kPathFieldSize) {
                    log.Printf(1, "Service request <%s>: result path longer than %u bytes refused: %s",
                               options.Tag, kPathFieldSize - 1, line.c_str());
                    continue;
                }
                std::error_code ec;
                if (line.empty() || !fs::is_regular_file(line, ec)) continue;
                files.push_back(line);
                reply += "    " + fs::path(line).filename().string() + "\r";
            }
        }
    } else {
        snprintf(text, sizeof text, "%s,\r\ryour service request <%s> has failed!\r", remote.System.Sysop,
                 options.Tag);
        reply = text;
    }
    reply += "\r" + sysop + "\r\r";
    std::error_code ec;
    fs::remove(outputFile, ec);
    fs::remove(infoFile, ec);
    if (done) done(reply, files);
}

TServiceRequest& TServiceRequests::Next() {
    for (auto& r : requests)
        if (r->IsIdle()) return *r;
    requests.push_back(std::make_unique<TServiceRequest>(log));
    return *requests.back();
}

int TServiceRequests::IsAnyRunning() {
    int any = 0;
    for (auto& r : requests)
        if (r->Poll()) any = 1;
    return any;
}

int TServiceRequests::IsAnyRunning(unsigned long owner) {
    int any = 0;
    for (auto& r : requests)
        if (r->Poll() && r->owner == owner) any = 1;
    return any;
}
