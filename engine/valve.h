// The server's side of one line: it stands for the line program in the engine, binds a waiting
// queue entry to the line when the line may take it, hands out the call address, and closes the
// call and the mail session in the queue (dial counters, dial limits of the mail event, the
// received files moved into the inbound and the tosser started shortly after).
#pragma once
#include "engine/engine.h"
#include "engine/services.h"
#include "util/addrlist.h"
#include "util/sysinfo.h"
#include "util/xferfile.h"

#include <memory>
#include <vector>

#include <string>

class TOutbound;
class TQueueAddress;
class TQueueFile;
class TQueueFileI;

class TKazorinValve : public TLineValve {
public:
    TKazorinValve(TKazorinEngine& engine, char letter, TOutbound* queue);
    ~TKazorinValve() override;

    int Command(kazlink::TCommand command, const char* argument) override;
    int Request(const std::string& name, const std::string& argument, std::string& reply) override;
    int Poke(const std::string& item, const char* text) override;
    int TakeCall(TQueueAddress* entry) override { return entry ? CheckCanCall(*entry) : 0; }
    void Redraw() override { ShowCurrentState(); }

    // 1 when this line dealt with the entry (bound it, or put its node on hold).
    int CheckCanCall(TQueueAddress& entry);
    void ShowCurrentState();
    // The nodelist flags filter of the line; empty matches every node.
    void SetLineFlagsFilter(const char* filter) { lineFlags = filter ? filter : ""; }

    // The session's file exchange.
    void StartMailSession();
    void StartSending();
    int GetSendFile(TSendFile& file);
    void NotifyFileSent(int code);
    void SendingDone();
    int QueryFile(const std::string& argument, std::string& reply);
    void NotifyFileReceived();
    // A file found for the remote during the session (a reply, a requested file); handed out as
    // soon as the queued file in hand is done.
    void AddOnlineFile(uint32_t attr, const char* path, const char* remoteName);
    // Answers the request files received so far; the reply of this run is kept for the netmail.
    void ProcessRequests();
    int IsRequestFileName(const char* remoteName) const;
    const std::string& GetLastReply() const { return lastReply; }
    // Whether this line serves file requests (the behaviour's choice).
    void SetServeRequests(int on) { serveRequests = int16_t(on); }
    int GetReceivedCount() const { return int(received.size()); }

    const std::string& GetInfoText() const { return infoText; }
    TQueueAddress* GetPendingEntry() const { return pending; }
    int MayCall() const { return mayCall; }
    int IsIncoming() const { return incoming; }
    // Time limit of service programs.
    void SetServiceLimitMs(unsigned long ms) { serviceLimitMs = ms; }

private:
    void ClearCallData();
    void CallCompleted(int code);
    void CallNotPending();
    void MailSessionCompleted(int code);

    void RestartWalk();
    int IsFileToSend();
    int Offer(TQueueFile& file);

    TOutbound* queue;
    TSystemInfo local;
    TSystemInfo remote;
    TAddressList flagged{30, 30};
    std::unique_ptr<TQueueFileI> walker;
    TSendFiles sendList;
    TSendFiles onlineList;
    TSendFile currentSend;
    int16_t sendingOnline = 0;
    int16_t requestSent = 0;
    int16_t requestAnswered = 0;
    std::vector<uint32_t> kinds;
    unsigned kindAt = 0;
    TReceiveFile currentReceived;
    std::vector<TReceiveFile> received;
    int16_t currentDirect = 0;
    unsigned long serviceLimitMs = TServiceRequest::DefaultLimitMs;
    int16_t serveRequests = 1;
    std::string lastReply;
    TServiceRequests services;
    // The service of a received file's name, when one is enabled; 0 otherwise.
    int FindService(const char* remoteName, TServiceRequestOptions& options) const;
    int StartService(const TServiceRequestOptions& options);
    TQueueAddress* pending = nullptr;
    int16_t mayCall = 0;
    int16_t incoming = 0;
    std::string lineFlags;
    std::string infoText;
};
