// The mail session door: what the file-transfer protocols ask of the line program's session (files to
// send, where received files go, progress sinks, outcomes), and the sender base through which the door
// wakes a protocol that waits for more files.
#pragma once
#include "util/xferfile.h"

#include <cstdint>
#include <string>

class TLogSendFilesBase;
class TLogReceiveFilesBase;
class TMailSender;

class TMailSessionDoor {
public:
    enum TSentCode { FileSent = 1, FileSkipped = 2, FileFailed = 3 };
    enum TRxCode { FileReceived = 1, PacketReceived = 2 };
    // What QueryFile answers for an offered file.
    enum TQueryCode {
        QueryRefused = 0, // no place for it now: the sender keeps it for a later session
        QueryTaken = 1,   // the local name and the start offset are set
        QuerySkip = 2,    // it can never be placed here (its local path would pass 255 bytes)
    };
    // The session's result; only SessionSuccess counts as a complete session.
    typedef int TSessionCode;
    static constexpr TSessionCode SessionSuccess = 4;

    TMailSessionDoor() = default;
    virtual ~TMailSessionDoor();
    TMailSessionDoor(const TMailSessionDoor&) = delete;
    TMailSessionDoor& operator=(const TMailSessionDoor&) = delete;

    virtual TLogSendFilesBase& GetLogSendFiles() = 0;
    virtual TLogReceiveFilesBase& GetLogReceiveFiles() = 0;
    // Bits per second.
    virtual uint32_t GetConnectSpeed() = 0;
    virtual int SessionPickupMail() = 0;
    virtual int SessionAllowPickup() = 0;
    virtual void StartSending() {}
    // Asked when no file is ready: nonzero keeps the sending phase open.
    virtual int KeepSession() { return 0; }
    // Asked after receiving: nonzero starts another sending phase.
    virtual int StartSend3() { return 0; }
    virtual int GetSendFile(TSendFile& file) { return 0; }
    virtual void NotifyFileSent(TSentCode code) {}
    virtual void SendingDone() {}
    virtual void StartReceiving() {}
    // A TQueryCode: QuerySkip has the protocol skip the file and go on with the batch.
    virtual int QueryFile(TReceiveFile& file) { return QueryRefused; }
    virtual void NotifyFileReceived(TRxCode code) {}
    virtual void ReceivingDone() {}
    // A file request made in the session itself (not as a request file) is handed over as a
    // received request file of this remote name: empty when none are served.
    virtual std::string GetRequestFileName() { return std::string(); }
    virtual void MailSessionCompleted(TSessionCode code) = 0;

    // More files may be ready: wakes the attached sender, if any.
    void SendNextFile();
    TMailSender* GetMailSender() const { return Sender; }

private:
    friend class TMailSender;
    TMailSender* Sender = nullptr;
};

// Base of a protocol's sender; attached to its door while it lives.
class TMailSender {
public:
    explicit TMailSender(TMailSessionDoor& door);
    virtual ~TMailSender();
    TMailSender(const TMailSender&) = delete;
    TMailSender& operator=(const TMailSender&) = delete;

    // The door has more files: ask GetSendFile again.
    virtual void SendNextFile() {}

protected:
    TMailSessionDoor& Door;
};
