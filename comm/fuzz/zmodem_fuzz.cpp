// Fuzz target of the Zmodem receiver: the input is what a remote sender puts on the line. It goes
// into the receive buffer of a port that is open on nothing, a piece at a time, and the receiver
// takes it from there through its own frame layer as it would from a line; its answers go nowhere
// and the files offered are written into a scratch folder. Whatever comes, no file lands outside
// that folder and nothing crashes or hangs.
#include "comm/zmodem.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

namespace {

class TFuzzDoor : public TMailSessionDoor, public TZmodemCallback {
public:
    explicit TFuzzDoor(std::string d) : dir(std::move(d)) {}
    TLogSendFilesBase& GetLogSendFiles() override { return sendLog; }
    TLogReceiveFilesBase& GetLogReceiveFiles() override { return receiveLog; }
    uint32_t GetConnectSpeed() override { return 33600; }
    int SessionPickupMail() override { return 1; }
    int SessionAllowPickup() override { return 1; }
    int QueryFile(TReceiveFile& f) override {
        const char* n = f.RemoteName;
        if (strchr(n, '/') || strchr(n, '\\') || !strcmp(n, "..") || !strcmp(n, ".")) abort();
        for (const char* p = n; *p; ++p)
            if (static_cast<unsigned char>(*p) < 0x20 || *p == ',') abort();
        return f.SetLocalName((dir + "/" + n).c_str(), 0);
    }
    void MailSessionCompleted(TSessionCode) override {}
    void NotifyZmodemSuccess() override {}
    void NotifyZmodemFailure() override {}
    TQuietSendLog sendLog;
    TQuietReceiveLog receiveLog;
    std::string dir;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static std::string dir = [] {
        char tmpl[] = "/tmp/kfuzz-zm-XXXXXX";
        const char* d = mkdtemp(tmpl);
        return std::string(d ? d : "/tmp");
    }();
    TLogWrite& quiet = TLogWrite::GetNoLog();
    TCommOwner owner(quiet);
    TComm comm(owner, quiet, quiet);
    TFuzzDoor door(dir + "/in");
    std::filesystem::create_directories(door.dir);
    TZmodem driver(door, comm, door);
    driver.SetType(TZmodem::ZedZap);
    TZmodemReceive rx(driver, comm, door, door.receiveLog);
    rx.Start();
    // In chunks, as the port would deliver them; each is taken up as the receiver reads it, until
    // the receiver stops reading (it has ended, or detached from the port).
    TLongBuffer& received = comm.GetImp()->rxBuffer;
    for (size_t at = 0; at < size; at += 200) {
        {
            TComm::TLockRx lock(comm);
            lock->PutBlock(data + at, std::min<size_t>(200, size - at));
        }
        for (unsigned long left = received.GetUnread(); left;) {
            comm.FillRxBuffer();
            const unsigned long now = received.GetUnread();
            if (now == left) break;
            left = now;
        }
    }
    rx.NotifyCarrierLost();
    // Nothing but the inbound folder was written to.
    for (auto& e : std::filesystem::directory_iterator(dir))
        if (e.path().filename() != "in") abort();
    std::filesystem::remove_all(door.dir);
    return 0;
}
