// The outbound queue behind the engine's TEngineQueue: a server that died leaves busy flags and
// session temporaries that only this system's sessions can own, so they go at the start; a rescan
// counts the queued files again. The engine sees the queue only through this, so its tests can put a
// stub in its place.
#include "engine/enginequeue.h"

#include "engine/outbound.h"

void TOutboundEngineQueue::PrepareOutbound() {
    // Busy flags left by a server that died are ours: nobody else runs sessions for this system.
    if (queue.GetBinkleyFLO().Initialize()) queue.GetBinkleyFLO().ClearBusyFlags();
    // So are the temporary packets of its sessions.
    queue.RemoveSessionTemporaries();
}

bool TOutboundEngineQueue::IsNodeBusy(const TAddress& a) {
    return queue.IsBusyFlagHeld(a);
}

void TOutboundEngineQueue::LoadState() {
    queue.LoadState();
}

void TOutboundEngineQueue::SaveState() {
    queue.SaveState();
}

void TOutboundEngineQueue::Rescan() {
    queue.ScanOutbound();
    const int entries = queue.CountAllFiles();
    // The end of the work a sysop asked for: the queue now shows what the outbound holds.
    TLogWrite& log = queue.GetLog();
    log.Printf(*log.normalLevel, "Outbound queue rescanned: %d entries", entries);
}

TQueueAddress* TOutboundEngineQueue::NextPendingCall(TQueueAddress* after) {
    return queue.NextReadyEntry(after);
}

const char* TOutboundEngineQueue::EntryName(TQueueAddress* entry) {
    return entry ? entry->AddressText.GetString() : "";
}
