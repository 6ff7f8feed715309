// The netmail layout: netmail and file-attach messages waiting in the message area tagged
// "netmail". A full scan routes each waiting message and ties it to a queued file of the entry it
// is routed to; only when a line calls that entry are the tied messages packed into a temporary
// packet, listed with the files the attach messages name. After a finished session each message is
// deleted (KillSent) or marked sent.
#pragma once
#include "engine/outbound.h"
#include "fido/arealist.h"
#include "fido/msgarea.h"
#include "util/route.h"

#include <map>
#include <vector>

class TFidoPacketsWrite;
class TRouteProfile;

class TFidoOutbound : public TOutboundBase {
public:
    TFidoOutbound(TOutbound& queue, TZazAppData& appData, TFidoPacketsWrite& packets);
    ~TFidoOutbound() override;

    void Initialize() override;
    void ScanOutbound() override;
    void ScanAddress(TQueueAddress&) override {}
    int GetSendFiles(TQueueFile& file, TSendFiles& list) override;
    void NotifyFileSent(TQueueFile&, const TSendFile&) override {}
    int AllFilesSent(TQueueFile& file) override;
    void ReleaseQueueFile(TQueueFile& file) override;

    // The address a message to dest is called at; 0 when no route takes it now.
    int RouteMessage(const TFidoMessageStamp& stamp, TAddress& call);
    // Ties the message to a queued file of the entry of call; 1 when it was tied.
    int PackMessage(TFidoMessageStamp& stamp, const TAddress& call);
    // Stores a new message in the netmail area; 1 on success.
    int WriteNetmailMessage(TFidoMsg& msg);

    TMsgArea& GetArea() { return Area; }
    TRouteTable& GetRouteTable() { return Routes; }

private:
    void BuildRouteTable();
    // Empties the list, logs that the queued file's netmail waits, and gives kSendFilesFailed.
    int LeftUnsent(TQueueFile& file, TSendFiles& list);
    // Remembers the messages a listing of the file took, and holds their stamps.
    void NoteListed(const TQueueFile& file, const std::vector<TFidoMessageStamp*>& taken);
    int IsOwnAddress(const TAddress& a) const;
    // The attach bits a message may carry: only a message written here may name local files.
    static uint32_t AttachBits(const TFidoMsg& msg);

    TFidoPacketsWrite* Packets;
    TMsgAreaList AreaList;
    TMsgArea Area;
    TFidoMsg Msg;
    TRouteProfile* RouteProfile;
    TRouteTable Routes;
    // By queued file id: the numbers of the messages its last listing took, in order.
    std::map<uint32_t, std::vector<unsigned long>> Listed;
};
