// Fuzz target of the EMSI handshake: the input is what the remote side sends. The first byte picks
// the side (answering, answering with the inquiry seen, or calling); the rest arrives in the port's
// receive buffer in chunks of at most 500 bytes. Whatever comes, it ends or waits, never crashes.
#include "comm/emsi.h"

#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

struct TNoInfo : TCommInfoLine {
    void SetText(const char*) override {}
};

struct TFuzzEnd : TEmsiCallback {
    TSystemInfo local, remote;
    TFuzzEnd() : local(TLogWrite::GetNoLog(), 0), remote(TLogWrite::GetNoLog(), 1) {
        local.SetAddresses("2:999/1", "SECRET");
    }
    TSystemInfo& GetLocalSystemInfo() override { return local; }
    TSystemInfo& GetRemoteSystemInfo() override { return remote; }
    void RemoteSystemInfoReceived() override {}
    void EmsiNotifySuccess() override {}
    void EmsiNotifyFailure() override {}
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    TLogWrite& quiet = TLogWrite::GetNoLog();
    TCommOwner owner(quiet);
    TComm comm(owner, quiet, quiet);
    TFuzzEnd end;
    TNoInfo info;
    TEmsi emsi(quiet, info, end, comm);
    emsi.OpenEmsi();
    switch (data[0] % 3) {
    case 0:
        emsi.StartInbound(0);
        break;
    case 1:
        emsi.StartInbound(1);
        break;
    default:
        emsi.StartOutbound();
        break;
    }
    for (size_t at = 1; at < size && !emsi.IsDone(); at += 500) {
        {
            TComm::TLockRx rx(comm);
            rx->PutBlock(data + at, std::min<size_t>(500, size - at));
        }
        emsi.CommReceiveNotify();
    }
    // What the door would keep never holds our password.
    if (emsi.dataSent.find("SECRET") != std::string::npos) abort();
    emsi.CloseEmsi();
    return 0;
}
