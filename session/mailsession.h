// The door's mail session as the file-transfer protocols see it: every file to send comes from the
// server ("GetSendFile"), every offered file is placed by it ("QueryFile"), and each step is reported.
#pragma once
#include "app/xferlog.h"
#include "comm/comm.h"
#include "session/door.h"
#include "util/door.h"

namespace kazdoor {

class TDoorMailSession : public TMailSessionDoor, public TZmodemCallback {
public:
    TDoorMailSession(TTolvernDoor& door, TLogWrite& log, TLogSendFilesBase& sendLog,
                     TLogReceiveFilesBase& receiveLog);

    TLogSendFilesBase& GetLogSendFiles() override { return sendLog; }
    TLogReceiveFilesBase& GetLogReceiveFiles() override { return receiveLog; }
    uint32_t GetConnectSpeed() override { return uint32_t(door.GetConnectSpeed()); }
    int SessionPickupMail() override { return 1; }
    int SessionAllowPickup() override { return 1; }
    void StartSending() override { door.StartSendingBatch(); }
    int KeepSession() override { return door.KeepSession(); }
    int StartSend3() override { return door.StartSend3(); }
    int GetSendFile(TSendFile& file) override;
    void NotifyFileSent(TSentCode code) override { door.NotifyFileSent(code); }
    void SendingDone() override { door.SendingDone(); }
    void StartReceiving() override;
    int QueryFile(TReceiveFile& file) override;
    void NotifyFileReceived(TRxCode code) override { door.NotifyFileReceived(code); }
    void ReceivingDone() override;
    void MailSessionCompleted(TSessionCode code) override { door.MailSessionCompleted(code); }

    // The transfer's end: the session and the call end with its code, the modem is made ready again.
    void NotifyZmodemSuccess() override;
    void NotifyZmodemFailure() override;

private:
    void End(int code);

    TTolvernDoor& door;
    TLogWrite& log;
    TLogSendFilesBase& sendLog;
    TLogReceiveFilesBase& receiveLog;
    bool receiving = false; // "StartReceiving" was told for the batch that runs
};

} // namespace kazdoor
