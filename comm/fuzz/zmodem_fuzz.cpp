// Fuzz target of the Zmodem receiver: the input is what a remote sender puts on the line. It is
// decoded by a frame layer whose events go to a receiver in the middle of a session, which answers
// into a port that sends nothing and writes the files offered into a scratch folder. Whatever comes,
// no file lands outside that folder and nothing crashes or hangs.
#include "comm/zmodem.h"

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
    TZmodemLow line(rx, comm, 0, 1);
    // In chunks, as the port would deliver them.
    for (size_t at = 0; at < size; at += 200)
        line.Decode(reinterpret_cast<const char*>(data) + at, unsigned(std::min<size_t>(200, size - at)));
    rx.NotifyCarrierLost();
    // Nothing but the inbound folder was written to.
    for (auto& e : std::filesystem::directory_iterator(dir))
        if (e.path().filename() != "in") abort();
    std::filesystem::remove_all(door.dir);
    return 0;
}
