// The outbound queue as the engine drives it: the Binkley outbound prepared at the start, the
// queue state loaded and saved, full rescans and the round robin of entries that want a call.
#pragma once
#include "engine/engine.h"

class TOutbound;

class TOutboundEngineQueue : public TEngineQueue {
public:
    explicit TOutboundEngineQueue(TOutbound& queue) : queue(queue) {}

    void PrepareOutbound() override;
    bool IsNodeBusy(const TAddress& a) override;
    void LoadState() override;
    void SaveState() override;
    void Rescan() override;
    TQueueAddress* NextPendingCall(TQueueAddress* after) override;
    const char* EntryName(TQueueAddress* entry) override;

private:
    TOutbound& queue;
};
