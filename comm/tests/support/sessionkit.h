// A minimal session door for the transfer tests: files to send, an inbound folder for what arrives
// (resuming a shorter file of the same name), progress sinks that keep their lines, and the outside
// programs (peers under socat) run under a time limit.
#pragma once
#include "app/xferlog.h"
#include "comm/fts0001.h"
#include "comm/tests/support/portkit.h"
#include "comm/zmodem.h"
#include "tools/testkit/files.h"
#include "util/door.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace kaztest {

// Progress lines of both directions, kept in one capture log.
class TTestSendLog : public TLogSendFilesBase {
public:
    explicit TTestSendLog(TCaptureLog& l) : log(l) {}
    void Idle() override {}
    void StartSession() override { Put("tx start session"); }
    void StartSend(const TSendFile& f) override { Put(std::string("tx sending ") + f.RemoteName); }
    void Resuming(long offset) override { Put("tx Resuming at " + std::to_string(offset)); }
    void Sending(long, unsigned long) override {}
    void Resending(long offset) override { Put("tx Resending from " + std::to_string(offset)); }
    void Sent(long position) override { Put("tx sent " + std::to_string(position)); }
    void FileError() override { Put("tx file error"); }
    void FileSkipped() override { Put("tx skipped"); }
    void SessionOk(const char* text) override { Put(std::string("tx ") + text); }

private:
    void Put(const std::string& s) { log.lines.push_back(s); }
    TCaptureLog& log;
};

class TTestReceiveLog : public TLogReceiveFilesBase {
public:
    explicit TTestReceiveLog(TCaptureLog& l) : log(l) {}
    void Idle() override {}
    void StartSession() override { Put("rx start session"); }
    void StartReceive(const TReceiveFile& f) override { Put(std::string("rx receiving ") + f.RemoteName); }
    void Receiving(long, unsigned long) override {}
    void Resending(long offset) override { Put("rx Resending from " + std::to_string(offset)); }
    void Received(long position) override { Put("rx received " + std::to_string(position)); }
    void FileSkipped() override { Put("rx skipped"); }
    void SessionOk(const char* text) override { Put(std::string("rx ") + text); }
    void Error(const char* text) override { Put(std::string("rx error ") + text); }

private:
    void Put(const std::string& s) { log.lines.push_back(s); }
    TCaptureLog& log;
};

// The door: sends its list, receives into its inbound folder.
class TTestDoor : public TMailSessionDoor, public TZmodemCallback {
public:
    TTestDoor(TCaptureLog& progress, std::string inboundDir)
        : sendLog(progress), receiveLog(progress), inbound(std::move(inboundDir)) {}

    TLogSendFilesBase& GetLogSendFiles() override { return sendLog; }
    TLogReceiveFilesBase& GetLogReceiveFiles() override { return receiveLog; }
    uint32_t GetConnectSpeed() override { return speed; }
    int SessionPickupMail() override { return 1; }
    int SessionAllowPickup() override { return 1; }
    int GetSendFile(TSendFile& f) override {
        if (next >= files.size()) return 0;
        f = files[next++];
        return 1;
    }
    void NotifyFileSent(TSentCode code) override { sentCodes.push_back(code); }
    void SendingDone() override { ++sendingDone; }
    int StartSend3() override { return send3; }
    int QueryFile(TReceiveFile& f) override {
        offered.push_back(f.RemoteName);
        if (refuse.count(f.RemoteName)) return 0;
        std::string local = inbound + "/" + f.RemoteName;
        struct stat st;
        // As the server places a second file of a name: beside the first, under a name of its own.
        for (int n = 1; keepBoth && stat(local.c_str(), &st) == 0; ++n)
            local = inbound + "/" + f.RemoteName + "." + std::to_string(n);
        unsigned long offset = 0;
        if (resume && stat(local.c_str(), &st) == 0 && uint64_t(st.st_size) <= f.Size) offset = st.st_size;
        if (forceOffset >= 0) offset = (unsigned long)forceOffset;
        return f.SetLocalName(local.c_str(), offset) ? QueryTaken : QuerySkip;
    }
    void NotifyFileReceived(TRxCode) override { ++received; }
    void ReceivingDone() override { ++receivingDone; }
    void MailSessionCompleted(TSessionCode) override {}

    void NotifyZmodemSuccess() override { done = 1; }
    void NotifyZmodemFailure() override { done = -1; }

    void Add(const std::string& local, const std::string& remote) {
        TSendFile f;
        snprintf(f.LocalPath, sizeof f.LocalPath, "%s", local.c_str());
        snprintf(f.RemoteName, sizeof f.RemoteName, "%s", remote.c_str());
        files.push_back(f);
    }

    TTestSendLog sendLog;
    TTestReceiveLog receiveLog;
    std::string inbound;
    uint32_t speed = 33600;
    bool resume = true;
    bool keepBoth = false; // a file of a name that is here already is stored beside it
    long forceOffset = -1; // the resume offset to claim whatever is there
    int send3 = 0;         // the third phase of a batch is wanted
    std::vector<TSendFile> files;
    size_t next = 0;
    std::set<std::string> refuse;
    std::vector<std::string> offered;
    std::vector<int> sentCodes;
    int sendingDone = 0, receivingDone = 0, received = 0;
    int done = 0; // 1 success, -1 failure
};

// An FTS-0001 door: hands out the packet, the files and the pickup packet by what the session asks
// for, each once, and notes what was asked.
class TFtsDoor : public TTestDoor, public TFts0001Callback {
public:
    using TTestDoor::TTestDoor;
    int GetSendFile(TSendFile& f) override {
        uint16_t kind = f.Kind;
        std::vector<TSendFile>& from = kind == TSendFile::MailPacket     ? packet
                                       : kind == TSendFile::PickupPacket ? pickup
                                                                         : files;
        asked.push_back(kind);
        if (from.empty()) return 0;
        f = from.front();
        f.Kind = kind;
        from.erase(from.begin());
        return 1;
    }
    void CallbackFts0001Completed(TSessionCode code) override { result = code; }
    // Serves as the server does: a received request file's names from serve, sent next.
    std::string GetRequestFileName() override { return requestName; }
    void ReceivingDone() override {
        TTestDoor::ReceivingDone();
        if (requestName.empty()) return;
        const std::string path = inbound + "/" + requestName;
        std::istringstream lines(ReadFile(path));
        for (std::string line; std::getline(lines, line);) {
            requests.push_back(line);
            auto at = serve.find(line.substr(0, line.find_first_of(" \r")));
            if (at != serve.end()) files.push_back(Record(at->second, at->first));
        }
        unlink(path.c_str());
    }
    static TSendFile Record(const std::string& path, const std::string& remote) {
        TSendFile f;
        snprintf(f.LocalPath, sizeof f.LocalPath, "%s", path.c_str());
        snprintf(f.RemoteName, sizeof f.RemoteName, "%s", remote.c_str());
        return f;
    }
    std::vector<TSendFile> packet, pickup;
    std::vector<uint16_t> asked;
    std::string requestName;
    std::map<std::string, std::string> serve; // requested name: local path
    std::vector<std::string> requests;        // the request lines received
    int result = 0;
};

// Writes a file and returns its content.
inline std::string WriteFileOf(const std::string& path, const std::string& data) {
    std::ofstream(path, std::ios::binary) << data;
    return data;
}

inline std::string RandomBytes(size_t n, uint32_t seed) {
    std::mt19937 g(seed);
    std::string s(n, '\0');
    for (char& c : s)
        c = char(g() & 0xFF);
    return s;
}

// An outside program under a time limit (the timeout program), its process group ended at the end.
class TPeer {
public:
    explicit TPeer(std::vector<std::string> args, const std::string& dir = std::string(),
                   int limitSeconds = 90) {
        std::vector<std::string> all = {"timeout", "-k", "5", std::to_string(limitSeconds)};
        all.insert(all.end(), args.begin(), args.end());
        pid = fork();
        if (pid == 0) {
            setpgid(0, 0);
            if (!dir.empty() && chdir(dir.c_str()) != 0) _exit(126);
            int null = open("/dev/null", O_RDWR);
            if (null >= 0) dup2(null, 0);
            std::vector<char*> argv;
            for (auto& a : all)
                argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            execvp(argv[0], argv.data());
            _exit(127);
        }
    }
    ~TPeer() {
        if (pid > 0 && status < 0) {
            kill(-pid, SIGTERM);
            int st;
            waitpid(pid, &st, 0);
        }
    }
    // True once it has ended (status then holds the wait status).
    bool Ended() {
        if (status >= 0) return true;
        int st;
        if (waitpid(pid, &st, WNOHANG) == pid) {
            status = st;
            return true;
        }
        return false;
    }
    int ExitCode() const { return status >= 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1; }
    pid_t pid = -1;
    int status = -1;
};

inline bool HaveProgram(const char* name) {
    std::string cmd = std::string("command -v ") + name + " >/dev/null 2>&1";
    return system(cmd.c_str()) == 0;
}

// Waits (real time, pumping the loop) until a path exists.
inline bool WaitForPath(const std::string& path, int ms = 10000) {
    for (int i = 0; i < ms / 10; ++i) {
        if (access(path.c_str(), F_OK) == 0) return true;
        kazplat::DispatchPending();
        usleep(10000);
    }
    return false;
}

inline long FileTime(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? long(st.st_mtime) : -1;
}

} // namespace kaztest
