// Fuzz target of the Xmodem receiver (TeLink, SEAlink and plain blocks, RESYNC) and of the
// transmitter's acknowledgement and RESYNC parser: the input is what the remote side sends. The first
// byte picks the side: receiving with CRC, receiving with checksum, a batch receive that has seen SOH
// or SYN, or sending a small file. The rest arrives as the port would deliver it. Received files go
// to one scratch file that is removed at the end.
#include "comm/xmodem.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace {

std::string Scratch(const char* what) {
    const char* tmp = getenv("TMPDIR");
    return std::string(tmp && *tmp ? tmp : "/tmp") + "/kazxm-fuzz-" + std::to_string(getpid()) + what;
}

struct TFuzzDoor : TMailSessionDoor, TXmodemCallback {
    TQuietSendLog sendLog;
    TQuietReceiveLog receiveLog;
    std::string path = Scratch(".rx");
    TLogSendFilesBase& GetLogSendFiles() override { return sendLog; }
    TLogReceiveFilesBase& GetLogReceiveFiles() override { return receiveLog; }
    uint32_t GetConnectSpeed() override { return 19200; }
    int SessionPickupMail() override { return 0; }
    int SessionAllowPickup() override { return 0; }
    int QueryFile(TReceiveFile& f) override {
        // The name must already be safe to store.
        for (const char* p = f.RemoteName; *p; ++p)
            if (*p == '/' || *p == '\\' || static_cast<unsigned char>(*p) < 0x20) abort();
        return f.SetLocalName(path.c_str(), f.Size & 1 ? 200 : 0);
    }
    void MailSessionCompleted(TSessionCode) override {}
    void CallbackXmodemCompleted(int) override { done = true; }
    bool done = false;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    TLogWrite& quiet = TLogWrite::GetNoLog();
    TCommOwner owner(quiet);
    TComm comm(owner, quiet, quiet);
    TFuzzDoor door;
    std::string source = Scratch(".tx");
    {
        TXmodem xm(door, comm, door);
        size_t at = 1;
        switch (data[0] % 4) {
        case 0:
            xm.StartXmodemRx("default.bin");
            break;
        case 1:
            xm.rxStartCrc = false;
            xm.StartXmodemRx("default.bin");
            break;
        case 2:
            xm.StartXmodemRxBatch(data[1] & 1 ? 0x16 : 0x01);
            at = 2;
            break;
        default: {
            FILE* f = fopen(source.c_str(), "wb");
            if (!f) return 0;
            for (int i = 0; i < 1000; ++i)
                fputc(i & 0xFF, f);
            fclose(f);
            TSendFile s;
            snprintf(s.LocalPath, sizeof s.LocalPath, "%s", source.c_str());
            snprintf(s.RemoteName, sizeof s.RemoteName, "a.bin");
            xm.StartXmodemTx(s, 'C');
            break;
        }
        }
        for (; at < size && !door.done; at += 5000)
            xm.Feed(data + at, unsigned(std::min<size_t>(5000, size - at)));
    }
    unlink(door.path.c_str());
    unlink(source.c_str());
    return 0;
}
