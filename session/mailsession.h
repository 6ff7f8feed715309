// The door's mail session as the file-transfer protocols see it: every file to send comes from the
// server ("GetSendFile"), every offered file is placed by it ("QueryFile"), and each step is reported.
#pragma once
#include "app/xferlog.h"
#include "comm/comm.h"
#include "session/door.h"
#include "util/door.h"
#include "util/xferfile.h"

#include <functional>
#include <string>

class TZmodem;

namespace kazdoor {

class TDoorMailSession : public TMailSessionDoor, public TZmodemCallback {
public:
    TDoorMailSession(TTolvernDoor& door, TLogWrite& log, TLogSendFilesBase& sendLog,
                     TLogReceiveFilesBase& receiveLog);

    TLogSendFilesBase& GetLogSendFiles() override { return sendLog; }
    TLogReceiveFilesBase& GetLogReceiveFiles() override { return receiveLog; }
    uint32_t GetConnectSpeed() override { return uint32_t(door.GetConnectSpeed()); }
    int SessionPickupMail() override;
    int SessionAllowPickup() override;
    void StartSending() override { door.StartSendingBatch(); }
    int KeepSession() override { return files.GetN() > 0 || door.KeepSession(); }
    int StartSend3() override { return door.StartSend3(); }
    int GetSendFile(TSendFile& file) override;
    void NotifyFileSent(TSentCode code) override;
    void SendingDone() override { door.SendingDone(); }
    void StartReceiving() override;
    int QueryFile(TReceiveFile& file) override;
    void NotifyFileReceived(TRxCode code) override;
    void ReceivingDone() override;
    std::string GetRequestFileName() override;
    void MailSessionCompleted(TSessionCode code) override { door.MailSessionCompleted(code); }

    // The transfer's end: the session and the call end with its code, the modem is made ready again.
    void NotifyZmodemSuccess() override;
    void NotifyZmodemFailure() override;

    // The Zmodem whose failure reason decides the session code (none: a failure breaks the call off).
    void SetZmodem(const TZmodem* z) { zmodem = z; }
    // A call starts: nothing left over from the last one is sent.
    void Reset();
    // A blank-separated list of files (wildcards allowed) sent without asking the server.
    int AddLocalFiles(const char* list);

    // The header-only netmail packet an FTS-0001 session opens with, made in dir.
    struct TMailPacket {
        std::string dir;
        TAddress from, to;
        std::string password;
    } mailPacket;
    // The answering side of an FTS-0001 session got the caller's packet: false disconnects.
    std::function<bool(const char* path)> mailPacketReceived;

private:
    void End(int code);
    bool MakeMailPacket(TSendFile& file);
    bool FillFromServer();

    TTolvernDoor& door;
    TLogWrite& log;
    TLogSendFilesBase& sendLog;
    TLogReceiveFilesBase& receiveLog;
    bool receiving = false; // "StartReceiving" was told for the batch that runs
    const TZmodem* zmodem = nullptr;
    TSendFiles files;
    bool serverEntries = false; // the list holds the files of one server entry
    TSendFile current;
    bool currentIsPacket = false;
    std::string received; // where the last accepted file went
};

} // namespace kazdoor
