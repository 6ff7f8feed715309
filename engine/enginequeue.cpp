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
    queue.CountAllFiles();
}

TQueueAddress* TOutboundEngineQueue::NextPendingCall(TQueueAddress* after) {
    return queue.NextReadyEntry(after);
}

const char* TOutboundEngineQueue::EntryName(TQueueAddress* entry) {
    return entry ? entry->AddressText.GetString() : "";
}
