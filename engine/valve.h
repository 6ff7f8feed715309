// The server's side of one line: it stands for the line program in the engine, binds a waiting
// queue entry to the line when the line may take it, hands out the call address, and closes the
// call and the mail session in the queue (dial counters, dial limits of the mail event, the
// received files moved into the inbound and the tosser started shortly after).
//
// Busy flags: the node a line is about to call is flagged when the line takes it, the remote's
// addresses when its system information arrives; a node another system has flagged is neither
// called nor given its mail. Every flag of the valve goes at the end of the call.
//
// Replies: each run over the received request files answers with one netmail of its own, sent in
// the session as a packet. A service program that ends after its session sends nothing to whoever
// is on the line then: its reply goes to the netmail area and its files to the requester's send
// list, so they leave with the requester's next call.
#pragma once
#include "engine/engine.h"
#include "engine/services.h"
#include "prof/line.h"
#include "util/addrlist.h"
#include "util/sysinfo.h"
#include "util/xferfile.h"

#include <memory>
#include <vector>

#include <string>

class TBinkleyFlag;
class TFidoMsg;
class TMailEvent;
class TOutbound;
class TQueueAddress;
class TQueueFile;
class TQueueFileI;

class TKazorinValve : public TLineValve {
public:
    // Private, direct, kill-sent, local.
    static constexpr uint32_t ReplyAttr = 0x11030;
    // Kill-sent, netmail, online: a reply packet goes once it was sent.
    static constexpr uint32_t ReplyPacketAttr = 0x10110;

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
    // Whether the remote of this session has a session password here and gave it.
    bool IsPasswordSession() const;
    // A file found for the remote during the session (a reply, a requested file); handed out as
    // soon as the queued file in hand is done.
    void AddOnlineFile(uint32_t attr, const char* path, const char* remoteName);
    // Answers the request files received so far with one reply netmail of this run.
    void ProcessRequests();
    int IsRequestFileName(const char* remoteName) const;
    // The text of the last reply stored (file requests or a service).
    const std::string& GetLastReply() const { return lastReply; }
    // Forces serving file requests on (1) or off (0); -1 follows the behaviour in force (accept
    // file requests on answered calls, pickup file requests on placed ones).
    void SetServeRequests(int on) { serveRequests = int16_t(on); }
    int IsServingRequests() const;
    int GetReceivedCount() const { return int(received.size()); }

    // The reply netmail of file and service requests: begun from this system to the remote's sysop,
    // then stored either as a packet sent in this session (1) or in the netmail area (0).
    void CreateReplyMessage(const char* subject);
    void AppendReplyText(const std::string& text) { replyText += text; }
    void StoreReplyMessage(int sendOnline, const char* tear = nullptr);
    // Minutes until the line's next mail-only event starts; 999 when there is none.
    unsigned long MailOnlyEventRemaining();
    // The behaviour in force: the active mail event's, or the line's own.
    const TBehaveOptions& GetBehaviour() const { return behave; }
    void ReadBehaviour();
    // The addresses whose busy flag this valve holds.
    const TAddressList& GetBusyFlags() const;

    const std::string& GetInfoText() const { return infoText; }
    TQueueAddress* GetPendingEntry() const { return pending; }
    // Time limit of service programs.
    void SetServiceLimitMs(unsigned long ms) { serviceLimitMs = ms; }

    void SetMailEvent(const std::string& tag) override;
    void ReleaseLine() override;

private:
    TMailEvent* ActiveEvent() const;
    // The remote's queued mail that never reached it in its session: to its send list.
    void QueueForRequester(const TAddress& requester, const std::string& requesterSysop,
                           const std::string& reply, const std::vector<std::string>& files,
                           const std::string& subject);
    void ClearCallData();
    void CallCompleted(int code);
    void CallNotPending();
    // Lets go of every node's busy flag this line holds; mail left waiting for them is packed.
    void ReleaseBusyFlags();
    void HandOverReplies();
    void MailSessionCompleted(int code);

    void RestartWalk();
    // Deletes the temporary handed out last when the line never confirmed it: it is made again.
    void DropUnconfirmedTemporary();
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
    // Queued files of this session of which a file did not arrive: kept for the next call, never
    // finished and not offered again in this session.
    std::vector<uint32_t> keptFiles;
    int16_t requestSent = 0;
    int16_t requestAnswered = 0;
    std::vector<uint32_t> kinds;
    unsigned kindAt = 0;
    TReceiveFile currentReceived;
    std::vector<TReceiveFile> received;
    // The reply packets made in this session.
    std::vector<std::string> replyPackets;
    int16_t currentDirect = 0;
    unsigned long serviceLimitMs = TServiceRequest::DefaultLimitMs;
    int16_t serveRequests = -1;
    std::string lastReply;
    TBehaveOptions behave{};
    std::unique_ptr<TBinkleyFlag> busy;
    std::unique_ptr<TFidoMsg> replyMsg;
    std::string replyText;
    int16_t replyStarted = 0;
    // Each mail session has its own number: a service program's results go to the session that
    // asked, or to its requester's send list once that session is over.
    unsigned long session = 0;
    TServiceRequests services;
    // The service of a received file's name, when one is enabled; 0 otherwise.
    int FindService(const char* remoteName, TServiceRequestOptions& options) const;
    int StartService(const TServiceRequestOptions& options);
    TQueueAddress* pending = nullptr;
    std::string lineFlags;
    std::string infoText;
};
