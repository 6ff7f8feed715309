// The door's port and modem on the connector: the comm port and the AT modem of the line, the modem's
// reports passed on to the door. The session protocols after a connect are handed to runSession.
#pragma once
#include "comm/modem.h"
#include "session/door.h"
#include "util/logfile.h"

#include <functional>
#include <memory>

namespace kazdoor {

// One of the door's information lines as a connector object's status line. The door is reached
// through where it is kept, since it may be made after the object that writes.
struct TDoorInfoLine : TCommInfoLine {
    explicit TDoorInfoLine(TTolvernDoor::TInfoLine which) : which(which) {}
    void SetText(const char* text) override {
        if (door && *door) (*door)->setInfoLine(which, text ? text : "");
    }
    TTolvernDoor* const* door = nullptr;
    TTolvernDoor::TInfoLine which;
};

class TConnectorPort : public TDoorPort, public TModemCallback {
public:
    // device: the port name the comm layer opens ("/dev/ttyS0", "vmodem:...").
    TConnectorPort(TLogWrite& log, TLineProfile& profile, const std::string& device);
    ~TConnectorPort() override;

    void SetDoor(TTolvernDoor* d) { door = d; }
    std::function<void(TState)> runSession = [](TState) {};

    bool Open(int handle) override;
    void Close() override;
    bool RaiseDtrByFossil(int fossilId) override;
    int ReleaseKeepingHandle() override;
    void CloseHandle(int fd) override;
    void ModemInitialize() override;
    void ModemReset() override;
    void ModemAnswer() override;
    void ModemHangup() override;
    void ModemDeinit() override;
    void ModemDial(const std::string& dial) override;
    void ModemDial2(const std::string& dial, int prefix2) override;
    void RunSessionState(TState code) override { runSession(code); }
    // The line, modem, answer and behaviour records the modem works from, and the debug logs.
    void OptionsChanged(const TDoorConfig& config) override;

    void ModemReady() override;
    void ModemNotReady() override;
    void ModemConnect() override;
    void ModemConnectFail() override;
    void ModemRingIn(int rings) override;

    TComm* GetComm() override { return comm.get(); }
    TModem* GetModem() { return modem.get(); }
    // What the modem says, for the "Modem response" window.
    TModemResponseLog& GetResponses() { return responses; }

    // With the comm debug switches on, the port's trace goes to comm-<tag>.log and the modem's traffic
    // to modem-<tag>.log in this folder.
    bool debugComm = false;
    std::string logDir;
    std::string lineTag = "A";

    TLineOptions line{};
    TModemOptions options{};
    TAnswerOptions answer{};
    TBehaveOptions behave{};

private:
    TModem& Modem();

    // The modem's states go to the door's "Line state" line.
    TDoorInfoLine info{TTolvernDoor::InfoLineState};
    TLogWrite& log;
    TLineProfile& profile;
    std::string device;
    TCommOwner owner;
    // The modem response log, copied to its file while that is open.
    class TResponses : public TModemResponseLog {
    public:
        int PutOneLine(const TLogLevel& level, const char* text, unsigned len) override {
            if (file.IsOpen()) file.PutOneLine(level, text, len);
            return TModemResponseLog::PutOneLine(level, text, len);
        }
        TLogFile file{nullptr, TLogWrite::WallClock};
    } responses;
    TLogFile commLog{nullptr, TLogWrite::WallClock};
    void OpenLogs();
    void CloseLogs();
    std::unique_ptr<TComm> comm;
    std::unique_ptr<TModem> modem;
    TTolvernDoor* door = nullptr;
};

} // namespace kazdoor
