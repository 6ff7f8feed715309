// Fuzz target of the YooHoo handshake: the input is what the remote side sends. The first byte picks
// the side (callee, callee with the synchro seen, or caller); the rest arrives as the port would
// deliver it, in chunks of at most 200 bytes. Whatever comes, it ends or waits, never crashes, and
// the remote's texts stay printable.
#include "comm/yoohoo.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

struct TFuzzEnd : TEmsiCallback, TCommInfoLine {
    TSystemInfo local, remote;
    TFuzzEnd() : local(TLogWrite::GetNoLog(), 0), remote(TLogWrite::GetNoLog(), 1) {
        local.SetAddresses("2:999/1", "SECRET");
        local.Protocols = TSystemInfo::ProtocolZap | TSystemInfo::ProtocolZmo;
    }
    TSystemInfo& GetLocalSystemInfo() override { return local; }
    TSystemInfo& GetRemoteSystemInfo() override { return remote; }
    void RemoteSystemInfoReceived() override {
        for (const char* t : {remote.System.Name, remote.System.Sysop})
            for (const char* p = t; *p; ++p)
                if (static_cast<unsigned char>(*p) < 0x20 || static_cast<unsigned char>(*p) > 0x7F) abort();
        if (strlen(remote.System.Name) > 59 || strlen(remote.System.Sysop) > 19) abort();
    }
    void EmsiNotifySuccess() override {}
    void EmsiNotifyFailure() override {}
    void SetText(const char*) override {}
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    TLogWrite& quiet = TLogWrite::GetNoLog();
    TCommOwner owner(quiet);
    TComm comm(owner, quiet, quiet);
    TFuzzEnd end;
    TYoohoo yoohoo(comm, end, end);
    switch (data[0] % 3) {
    case 0:
        yoohoo.StartCallee(0);
        break;
    case 1:
        yoohoo.StartCallee(1);
        break;
    default:
        yoohoo.StartCaller();
        break;
    }
    for (size_t at = 1; at < size && yoohoo.GetState() != TYoohoo::Idle; at += 200)
        yoohoo.Feed(data + at, unsigned(std::min<size_t>(200, size - at)));
    return 0;
}
