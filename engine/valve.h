// The server's side of one line: it stands for the line program in the engine, binds a waiting
// queue entry to the line when the line may take it, hands out the call address, and closes the
// call and the mail session in the queue (dial counters, dial limits of the mail event, the
// received files moved into the inbound and the tosser started shortly after).
#pragma once
#include "engine/engine.h"

#include <string>

class TOutbound;
class TQueueAddress;

class TKazorinValve : public TLineValve {
public:
    TKazorinValve(TKazorinEngine& engine, char letter, TOutbound* queue);
    ~TKazorinValve() override;

    int Command(kazlink::TCommand command, const char* argument) override;
    int Request(const std::string& name, const std::string& argument, std::string& reply) override;
    int TakeCall(TQueueAddress* entry) override { return entry ? CheckCanCall(*entry) : 0; }
    void Redraw() override { ShowCurrentState(); }

    // 1 when this line dealt with the entry (bound it, or put its node on hold).
    int CheckCanCall(TQueueAddress& entry);
    void ShowCurrentState();
    // The nodelist flags filter of the line; empty matches every node.
    void SetLineFlagsFilter(const char* filter) { lineFlags = filter ? filter : ""; }

    const std::string& GetInfoText() const { return infoText; }
    TQueueAddress* GetPendingEntry() const { return pending; }
    int MayCall() const { return mayCall; }
    int IsIncoming() const { return incoming; }

private:
    void ClearCallData();
    void CallCompleted(int code);
    void CallNotPending();
    void MailSessionCompleted(int code);

    TOutbound* queue;
    TQueueAddress* pending = nullptr;
    int16_t mayCall = 0;
    int16_t incoming = 0;
    std::string lineFlags;
    std::string infoText;
};
