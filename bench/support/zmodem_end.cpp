// Our end of bench_zmodem's transfers: TZmodem on a TComm over the pty of standard input, run by
// the event loop and the timer server, as the line program runs it after a handshake.
//
//   --role send DIR   sends DIR/send/f0.bin, f1.bin, ... (as many as there are)
//   --role recv DIR   receives into DIR/ours
//   --start           exits at once (the bench times this process's start)
//
// The line program pays its start once and then runs every transfer of every session in the same
// process; a process per transfer pays it each time. So bench_zmodem_end is built from the sources
// the transfer runs (comm.cpp and zmodem*.cpp, and kazprof, kazutil and kazplat under them, compiled
// as for the shared libraries) with the C++ library linked in, and loads no Qt: its start then costs
// about what sz's does. bench_zmodem_end_shared is the same program on the shipped libkazcomm,
// which brings the window layer and Qt with it (bench_zmodem --ab N times the two in turn).
#include "comm/comm.h"
#include "comm/zmodem.h"
#include "platform/eventloop.h"
#include "util/door.h"
#include "util/timer.h"

#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Notes whether the receiving batch ended well.
class TEndLog : public TQuietReceiveLog {
public:
    void SessionOk(const char* t) override { ok = strstr(t, "success") != nullptr; }
    bool ok = false;
};

class TBenchDoor : public TMailSessionDoor, public TZmodemCallback {
public:
    TLogSendFilesBase& GetLogSendFiles() override { return sendLog; }
    TLogReceiveFilesBase& GetLogReceiveFiles() override { return receiveLog; }
    uint32_t GetConnectSpeed() override { return 115200; }
    int SessionPickupMail() override { return 1; }
    int SessionAllowPickup() override { return 1; }
    int GetSendFile(TSendFile& f) override {
        if (next >= files.size()) return 0;
        snprintf(f.LocalPath, sizeof f.LocalPath, "%s", files[next].c_str());
        snprintf(f.RemoteName, sizeof f.RemoteName, "f%zu.bin", next);
        ++next;
        return 1;
    }
    int QueryFile(TReceiveFile& f) override {
        return f.SetLocalName((inbound + "/" + f.RemoteName).c_str(), 0);
    }
    void ReceivingDone() override { received = true; }
    void MailSessionCompleted(TSessionCode) override {}
    void NotifyZmodemSuccess() override { done = 1; }
    void NotifyZmodemFailure() override { done = -1; }
    TQuietSendLog sendLog;
    TEndLog receiveLog;
    std::vector<std::string> files;
    size_t next = 0;
    std::string inbound;
    bool received = false;
    int done = 0;
};

int RunZmodemEnd(bool send, const std::string& dir) {
    TLogWrite& quiet = TLogWrite::GetNoLog();
    TTimerServer server(nullptr);
    TCommOwner owner(quiet);
    TComm comm(owner, quiet, quiet);
    const char* tty = ttyname(0);
    if (!tty || !comm.Open(tty)) return 3;
    TBenchDoor door;
    door.inbound = dir + "/ours";
    struct stat st;
    for (size_t i = 0;; ++i) {
        std::string f = dir + "/send/f" + std::to_string(i) + ".bin";
        if (stat(f.c_str(), &st) != 0) break;
        door.files.push_back(f);
    }
    TZmodem zm(door, comm, door);
    zm.SetType(TZmodem::ZedZap);
    if (send) {
        zm.StartZmodemSend();
    } else {
        zm.StartInboundBatch();
    }
    kazplat::RunUntil([&] { return send ? door.done != 0 : door.received; }, GetTickCount() + 300000);
    return send ? (door.done == 1 ? 0 : 1) : (door.receiveLog.ok ? 0 : 1);
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 2 && strcmp(argv[1], "--start") == 0) return 0;
    if (argc == 4 && strcmp(argv[1], "--role") == 0) {
        bool send = strcmp(argv[2], "send") == 0;
        if (!send && strcmp(argv[2], "recv") != 0) return 2;
        return RunZmodemEnd(send, argv[3]);
    }
    fprintf(stderr, "usage: %s --role send|recv DIR | --start\n", argv[0]);
    return 2;
}
