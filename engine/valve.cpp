// The valve of one line. Everything runs in the server's one thread, from the engine's DDE callbacks
// and its checkup timer, so the pending entry needs no lock: it is bound by the can-call check and
// let go at the end of the call, or at once when the line cannot be given an address to dial.
#include "engine/valve.h"

#include "app/frame.h"
#include "app/startup.h"
#include "engine/freq.h"
#include "engine/mailevent.h"
#include "engine/outbound.h"
#include "engine/trace.h"
#include "fido/binkley.h"
#include "fido/message.h"
#include "fido/packet.h"
#include "prof/registry.h"
#include "prof/zaz.h"
#include "util/addrlist.h"
#include "util/membuf.h"
#include "util/stringtable.h"
#include "util/version.h"

#include <algorithm>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <cstring>

// Answers the pokes, commands and requests of one line and moves files between the outbound queue
// and the session. An outgoing call begins in CheckCanCall, which binds a queue entry to pending;
// Request hands out its dial data and CallCompleted lets it go. In a session, IsFileToSend walks
// the queue kind by kind and fills sendList, GetSendFile hands out one file, and NotifyFileSent
// settles it. Incoming files pass QueryFile and NotifyFileReceived; ProcessRequests and
// StartService answer requests by putting files into onlineList, which goes ahead of the rest of
// the walk.
TKazorinValve::TKazorinValve(TKazorinEngine& engine, char letter, TOutbound* queue)
    : TLineValve(engine, letter), queue(queue), local(engine.GetLog(), 0), remote(engine.GetLog(), 1),
      sendList(engine.GetLog()), onlineList(engine.GetLog()), services(engine.GetLog()) {
    // Both helpers need the queue and stay null without one, so the code below tests for that. The
    // walker is given the address of flagged and not a copy, because the list is still empty here
    // and Poke fills it once the remote is known.
    if (queue) {
        walker = std::make_unique<TQueueFileI>(*queue, &flagged);
        busy = std::make_unique<TBinkleyFlag>(queue->GetBinkleyFLO(), engine.GetLog());
    }
    replyMsg = std::make_unique<TFidoMsg>(engine.GetLog());
    ShowCurrentState();
}

TKazorinValve::~TKazorinValve() {
    // An entry still bound when the engine goes must not stay counted in use, nor a flag behind.
    walker.reset();
    // Only the entry's link to this valve is undone. CallNotPending would also change the line
    // state and post a notice to the line, which has no place in a destructor.
    if (pending) {
        pending->SetOutboundLine(nullptr);
        pending = nullptr;
    }
    busy.reset();
}

// Without a queue there are no flags, and callers get a shared empty list, so the reference is
// valid in both cases.
const TAddressList& TKazorinValve::GetBusyFlags() const {
    static const TAddressList none(1, 1);
    return busy ? busy->GetFlags() : none;
}

// Looks the event up by its tag on each call and keeps no pointer, so a changed event list cannot
// leave a stale one here. The result is null when there is no event list, no tag, or when the tag
// belongs to an event of another type.
TMailEvent* TKazorinValve::ActiveEvent() const {
    TMailEvents* events = engine.GetMailEvents();
    if (!events || mailEvent.empty()) return nullptr;
    return dynamic_cast<TMailEvent*>(events->FindEvent(mailEvent.c_str()));
}

void TKazorinValve::SetMailEvent(const std::string& tag) {
    // Must come before ReadBehaviour, which looks for the active event by its tag.
    TLineValve::SetMailEvent(tag);
    ReadBehaviour();
}

// An active event's behaviour wins over the line's own. Without an event it takes two reads: the
// line's options give the name in LineBehave, and that name is the key of the behaviour record.
void TKazorinValve::ReadBehaviour() {
    if (TMailEvent* e = ActiveEvent()) {
        behave = e->GetBehave();
        return;
    }
    TLineProfile& lines = TZazData::GetZazData()->line;
    TLineOptions line{};
    lines.GetData(line, GetTag());
    // Cleared before the read, so that settings of an event that has ended do not linger in fields
    // the read does not fill.
    behave = TBehaveOptions{};
    lines.GetData(behave, line.LineBehave);
}

int TKazorinValve::IsServingRequests() const {
    // A negative serveRequests means no override, and the behaviour decides by the direction of
    // the call; 0 or more is the answer itself.
    if (serveRequests >= 0) return serveRequests;
    return IsIncoming() ? behave.MailType.AcceptFreq : behave.MailType.PickFreq;
}

unsigned long TKazorinValve::MailOnlyEventRemaining() {
    TMailEvents* events = engine.GetMailEvents();
    TMailEvent* e = events ? events->FindNextEventForLine(GetLetter(), 1) : nullptr;
    // An event that began 5 minutes ago gives -5, which becomes 0 so that the unsigned result does
    // not turn into a huge number. With no event the answer is 999 minutes.
    long minutes = e ? e->TimeUntilStart() : 999;
    if (minutes < 0) minutes = 0;
    if (GetInoutSwitches().Behaviour.enabled)
        engine.GetLog().Printf("TKazorinValve::MailOnlyEventRemaining() nMinutes=%ld p=%lx", minutes,
                               (unsigned long)(uintptr_t)e);
    return (unsigned long)minutes;
}

void TKazorinValve::ShowCurrentState() {
    char text[200];
    switch (GetState()) {
    case PortClosed:
        snprintf(text, sizeof text, "Port closed");
        break;
    case PortOpen:
        if (mailEvent.empty())
            snprintf(text, sizeof text, "Port open, no event active");
        else
            snprintf(text, sizeof text, "Port open, event %s", mailEvent.c_str());
        break;
    default:
        snprintf(text, sizeof text, "Inactive");
    }
    infoText = text;
    // Appended to the string and not to the 200-byte buffer, so a long event name that snprintf
    // cuts short cannot push out the lock count.
    if (GetLockCount()) infoText += "  <lock " + std::to_string(GetLockCount()) + ">";
}

// Forgets who both sides are and which addresses get mail, but leaves pending and the busy flags
// alone. On an outgoing call CheckCanCall has set both before CmdStartCallOut comes here, and they
// must hold until the call is over.
void TKazorinValve::ClearCallData() {
    local.ClearInfo();
    remote.ClearInfo();
    flagged = TAddressList(30, 30);
    // Switches the sysop changed since take effect from this call on.
    if (TProfileFullPath* paths = queue ? queue->GetAppData().profilePaths : nullptr)
        ReadDebugSwitches(*paths);
}

void TKazorinValve::ReleaseLine() {
    // Nothing to tell the line: it is gone. The entry keeps its files and counters.
    if (pending) {
        pending->SetOutboundLine(nullptr);
        pending = nullptr;
    }
    // Done even with no entry bound, because in an incoming session Poke sets flags without a
    // pending call.
    ReleaseBusyFlags();
    ClearCallData();
}

int TKazorinValve::Poke(const std::string& item, const char* text) {
    TLongBuffer in(1000, 60000);
    in.PutBlock(text, strlen(text));
    // Any item other than the remote info is read as the data of the local system.
    int remoteInfo = item == kazlink::PokeRemoteInfo;
    TSystemInfo& info = remoteInfo ? remote : local;
    info.ReadText(in);
    if (GetInoutSwitches().SystemInfo.enabled) info.DisplayInfo();
    // The list is built from the remote's akas and its primary address, then thinned out by the
    // busy test. That last loop runs from the end, so that taking an address out does not move
    // those still to be tested. Flags set there stay until ReleaseBusyFlags.
    if (remoteInfo) {
        // Only the remote's own addresses get its queued mail.
        flagged = TAddressList(30, 30);
        for (int i = 0; i < remote.Akas.GetItemsInContainer(); ++i)
            flagged.Add(TAddressX(remote.Akas.GetItem(i)));
        // The primary address may or may not be among the akas. It is added only when it is set
        // and not listed yet, so no address appears twice on its account.
        if (remote.PrimaryAddress != TAddress() &&
            flagged.Find(TAddressX(remote.PrimaryAddress)) == kSmartNotFound)
            flagged.Add(TAddressX(remote.PrimaryAddress));
        // An address another system is busy with gets nothing of its mail from this session.
        if (busy)
            for (int i = flagged.GetItemsInContainer() - 1; i >= 0; --i)
                if (!busy->TestAndSetFlag(flagged.GetItem(i))) flagged.Detach(i);
    }
    return 1;
}

// Only CmdStartSend3 and CmdKeepSession return a computed value. The other commands, unknown ones
// included, answer 1.
int TKazorinValve::Command(kazlink::TCommand command, const char* argument) {
    using namespace kazlink;
    switch (command) {
    // The line's nodelist flags are read again each time it asks, so the filter in CheckCanCall
    // works with the current configuration.
    case CmdCanCall: {
        TLineOptions line{};
        TZazData::GetZazData()->line.GetData(line, GetTag());
        lineFlags = line.NlFlags;
        return 1;
    }
    case CmdCannotCall:
        return 1;
    case CmdStartCallIn:
        ClearCallData();
        return 1;
    case CmdStartCallOut:
        // An incoming call or one already withdrawn leaves pending null, and then there is nothing
        // to mark as dialling.
        if (pending) pending->StartDialing();
        ClearCallData();
        return 1;
    case CmdCallCompleted:
        CallCompleted(int(Number(argument)));
        return 1;
    case CmdStartMailSession:
        StartMailSession();
        return 1;
    case CmdStartSending:
        StartSending();
        return 1;
    case CmdNotifyFileSent:
        NotifyFileSent(int(Number(argument)));
        return 1;
    case CmdSendingDone:
        SendingDone();
        return 1;
    case CmdNotifyFileReceived:
        NotifyFileReceived();
        return 1;
    case CmdReceivingDone:
        ProcessRequests();
        return 1;
    case CmdStartSend3:
        // Both flags start at 0 in StartMailSession. NotifyFileSent sets requestSent once a
        // request list was delivered, and ProcessRequests sets requestAnswered as soon as it takes
        // up a request file, even one it then refuses.
        return IsIncoming() ? requestSent : requestAnswered;
    case CmdMailSessionCompleted:
        MailSessionCompleted(int(Number(argument)));
        return 1;
    // Programs are counted by the session that started them, so one left over from an earlier
    // session does not keep this one open.
    case CmdKeepSession:
        return services.IsAnyRunning(session);
    default:
        return 1;
    }
}

// A result of 0 means there is no answer, and reply is then left as it was; on 1 it holds the text
// for the line.
int TKazorinValve::Request(const std::string& name, const std::string& argument, std::string& reply) {
    if (name == kazlink::RequestCallAddress) {
        if (!pending) return 0;
        if (!pending->Phone[0] || !pending->DialString[0]) {
            // The door cannot dial without all three parts: the entry goes back to the queue.
            engine.GetLog().Printf(1, "No address to call for node %s", pending->AddressText.GetString());
            // Comes after the log line, which still reads the entry through pending; this call
            // sets pending to null.
            CallNotPending();
            ReleaseBusyFlags(); // no call: the node is free again
            return 0;
        }
        reply =
            kazlink::CallAddressReply(pending->AddressText.GetString(), pending->Phone, pending->DialString);
        return 1;
    }
    if (name == kazlink::RequestSendFile) {
        TSendFile f;
        if (!GetSendFile(f)) return 0;
        TAddressString a(f.Address);
        reply = kazlink::SendFileReply(a.GetString(), f.LocalPath, f.RemoteName);
        return 1;
    }
    if (name == kazlink::RequestQueryFile) return QueryFile(argument, reply);
    if (name == kazlink::RequestMailOnlyRemaining) {
        reply = std::to_string(MailOnlyEventRemaining());
        return 1;
    }
    return 0;
}

void TKazorinValve::ReleaseBusyFlags() {
    if (!busy) return;
    // A copy, since GetFlags returns a reference to the list that the next line empties, and the
    // starter needs the addresses afterwards.
    const TAddressList held(busy->GetFlags(), 10);
    busy->ClearAllFlags();
    // Mail the tosser left waiting for these nodes is packed now that they are free.
    engine.GetMarrokStarter().StartForReleased(held);
}

// Gives the entry back to the queue, moves the line state back and tells the line. It does nothing
// when no entry is bound. Busy flags are left to the caller: both Request and CallCompleted
// release them right after it.
void TKazorinValve::CallNotPending() {
    if (!pending) return;
    pending->SetOutboundLine(nullptr);
    pending = nullptr;
    (void)Move(TLineEvent::Withdraw);
    PostAdvise(kazlink::PostCallNotPending);
}

void TKazorinValve::CallCompleted(int code) {
    if (pending) {
        // Read while pending is still set. The result is noted on the bound entry, then the entry
        // is let go, and the dial limits are checked last, when the attempt is already counted. An
        // incoming call has no entry and only releases its flags.
        TQueueMailEvent* event = pending->Event;
        pending->CallCompleted(code);
        CallNotPending();
        if (event && queue) queue->CheckDialLimits(*event);
    }
    ReleaseBusyFlags();
}

void TKazorinValve::MailSessionCompleted(int code) {
    if (GetInoutSwitches().SendingFiles.enabled)
        engine.GetLog().Printf("MailSessionCompleted() sessionCode=%d", code);
    if (queue) {
        // The same lock StartSending takes around its walk: the walker must not let its file go
        // while a scan is working on the queue.
        TLockBoolLock lock(queue->GetScanLock());
        if (walker) walker->ReleaseFile();
        queue->NoteSessionCompleted(code == SessionSuccess);
    }
    // Request files that ProcessRequests took up have left this list, so a session that brought
    // nothing else does not start the tosser. The list itself is emptied at the next
    // StartMailSession.
    if (!received.empty()) {
        engine.MoveToInbound();
        engine.GetMarrokStarter().StartTosser(TKazorinEngine::TosserDelaySeconds);
    }
    HandOverReplies();
}

// Whether a reply arrived is judged by its file: if the packet is still on disk, it did not. The
// list is emptied at the end, so a second call hands nothing over twice.
void TKazorinValve::HandOverReplies() {
    // A reply packet that did not arrive (refused, never reported, never handed out) holds the only
    // copy of the reply: the tosser bundles it with the node's mail. One that arrived is gone.
    if (queue)
        for (const std::string& path : replyPackets)
            if (access(path.c_str(), F_OK) == 0) queue->HandReplyToTosser(path.c_str());
    replyPackets.clear();
}

// ---- the session's file exchange

void TKazorinValve::StartMailSession() {
    ReadBehaviour();
    // A new session number: results of programs an earlier session started go to their requester's
    // send list, never to this remote.
    ++session;
    replyStarted = 0;
    // Catches replies of a session that never reached MailSessionCompleted. After a normal end the
    // list is already empty.
    HandOverReplies();
    if (queue) queue->DeleteUnsentTemporaries(onlineList);
    onlineList.Flush();
    sendingOnline = 0;
    // Each element is one pass of the walker over the queued files, and kindAt is the index of the
    // current pass. The order here is therefore the order of sending, with request lists in the
    // last of the six passes.
    kinds = {TQueAttr::Online | TQueAttr::Netmail,
             TQueAttr::Online,
             TQueAttr::Netmail,
             TQueAttr::Xmail,
             QueLayoutMask,
             TQueAttr::Request};
    // Cleared here and not in RestartWalk: the walk can start again several times within a
    // session, and a file that failed must not be offered again until the next one.
    keptFiles.clear();
    RestartWalk();
    // RestartWalk leaves the walker standing on a file. StartSending begins its own walk later, so
    // the file need not be held until then.
    if (walker) walker->ReleaseFile();
    received.clear();
    requestSent = requestAnswered = 0;
}

void TKazorinValve::RestartWalk() {
    kindAt = 0;
    if (walker) {
        walker->Restart();
        walker->GetNextFile();
    }
    // Must run before sendList is flushed, because it compares the counts of that list to see
    // whether a file is still out.
    DropUnconfirmedTemporary();
    if (queue) queue->DeleteUnsentTemporaries(sendList);
    sendList.Flush();
}

// GetN counts the files still listed and GetToSendN those not yet handed out. With 3 listed and 2
// to send, one is out without a report, and currentSend describes it. Files sent online and files
// that are not temporary are left on disk.
void TKazorinValve::DropUnconfirmedTemporary() {
    // Handed out (and so no longer among the unsent) but never reported.
    if (sendingOnline || sendList.GetN() <= sendList.GetToSendN()) return;
    if (!(currentSend.Attr & QueTemporary) || !currentSend.LocalPath[0]) return;
    if (GetInoutSwitches().SendingFiles.enabled)
        engine.GetLog().Printf("Deleting unconfirmed temporary: %s", currentSend.LocalPath);
    TPath p;
    if (p.SetPath("", currentSend.LocalPath, 1)) p.Remove();
    // The mark is taken off so that a later call does not delete a new file made under the same
    // name.
    currentSend.Attr = TQueAttr(uint32_t(currentSend.Attr) & ~uint32_t(QueTemporary));
}

void TKazorinValve::StartSending() {
    if (GetInoutSwitches().SendingFiles.enabled) {
        char text[400];
        TAddressX printer;
        flagged.GetShortList(text, sizeof text, printer);
        engine.GetLog().Printf("TZaz::StartSending() mail to: %s", text);
    }
    if (!queue) return;
    TLockBoolLock lock(queue->GetScanLock());
    RestartWalk();
}

// IsFileToSend does the real work here: it refills sendList when the list has run out, so a 0 from
// it means the session has nothing more to send for now.
int TKazorinValve::GetSendFile(TSendFile& file) {
    if (!IsFileToSend() || !sendList.GetSendFile(file)) return 0;
    // Kept because NotifyFileSent and DropUnconfirmedTemporary need the path and attributes after
    // the file has been handed out.
    currentSend = file;
    // A mail archive on its way out must not grow any more: the tosser forgets it.
    TTossingProfile& tossing = TZazData::GetZazData()->tossing;
    char named[kPathFieldSize] = {};
    // The entry is keyed by the file's path. It is read first, so that files without such an entry
    // cause no write to the profile.
    tossing.GetString(TTossingProfile::LastXmailName(), file.LocalPath, named, sizeof named);
    if (named[0]) tossing.WriteString(TTossingProfile::LastXmailName(), file.LocalPath, nullptr);
    return 1;
}

// Returns 1 with sendList filled from this queued file, or 0 to make the walk go on. The early
// returns leave the file queued as it is.
int TKazorinValve::Offer(TQueueFile& file) {
    TQueueAddress* entry = walker->GetEntry();
    if (!file.IsLive() || !entry) return 0;
    if (std::find(keptFiles.begin(), keptFiles.end(), file.GetID()) != keptFiles.end()) return 0;
    uint32_t kind = kindAt < kinds.size() ? kinds[kindAt] : 0;
    // The layout mask is everything but request lists, which come last: an FTS-0001 session makes
    // its requests after the batch, and the files after a request list would wait for the next call.
    if (kind && kind != QueLayoutMask && !(kind & file.Attr)) return 0;
    if (kind == QueLayoutMask && (file.Attr & TQueAttr::Request)) return 0;
    // A file on hold waits for the node to call in. When this side calls, it goes only if the
    // node's HoldSend is 1.
    if ((file.Attr & TQueAttr::Hold) && !IsIncoming() && entry->NodeOptions.HoldSend != 1) return 0;
    // Request lists stay queued when our behaviour is NetOnly, or when the remote has said that it
    // holds or refuses requests.
    if ((file.Attr & TQueAttr::Request) &&
        (behave.MailType.NetOnly || remote.HoldRequests || remote.NoRequests)) {
        if (GetInoutSwitches().TraceGetSend.enabled)
            engine.GetLog().Printf("sendRequest=%d remoteAccept=%d", behave.MailType.NetOnly ? 0 : 1,
                                   remote.HoldRequests || remote.NoRequests ? 0 : 1);
        return 0;
    }
    sendList.Flush();
    const int listed = queue->GetSendFiles(file, sendList, 1);
    if (listed > 0 && sendList.GetToSendN()) return 1;
    // Files that could not be made now are made again at the next call.
    if (listed == kSendFilesFailed) return 0;
    // Reached when listing did not fail but gave nothing to send. The queued file is then finished
    // without any transfer; otherwise it would come up again at every call.
    queue->ReleaseQueueFile(file);
    queue->AllFilesSent(file, 1);
    return 0;
}

// The order matters: first the rest of the current list, then new online files, then the walk.
// Online files thus never break into a list that is partly handed out.
int TKazorinValve::IsFileToSend() {
    if (walker && walker->GetFile() && !sendingOnline && sendList.GetToSendN()) return 1;
    if (sendingOnline && sendList.GetToSendN()) return 1;
    if (onlineList.GetN()) {
        if (queue) queue->DeleteUnsentTemporaries(sendList);
        sendList.Flush();
        // The whole online list moves over and is emptied, so files added while these go out form
        // the next batch. The walker keeps its place, and the walk resumes there afterwards.
        sendList.AddSendFileArray(onlineList);
        onlineList.Flush();
        sendingOnline = 1;
        return sendList.GetToSendN() != 0;
    }
    sendingOnline = 0;
    if (!walker || !queue) return 0;
    while (kindAt < kinds.size()) {
        // Starts with the walker's current file and not the next one: NotifyFileSent has already
        // stepped past a finished file, and a new pass has just fetched its first.
        for (TQueueFile* f = walker->GetFile(); f; f = walker->GetNextFile())
            if (Offer(*f)) return 1;
        // After the last pass kindAt goes from 5 to 6 and stays there, so later calls find no
        // queued file until RestartWalk sets it to 0. Online files are still found.
        if (++kindAt >= kinds.size()) break;
        walker->Restart();
        walker->GetNextFile();
    }
    return 0;
}

void TKazorinValve::NotifyFileSent(int code) {
    // The file leaves the list first, because the test for an empty list further down decides
    // whether the whole queued file is done.
    sendList.NotifyFileSent();
    // Only a file the receiver took (stored, or already had) counts as delivered.
    const int delivered = code == TMailSessionDoor::FileSent || code == TMailSessionDoor::FileSkipped;
    // Null for an online file, which has no queued file behind it. Such a file is disposed of only
    // when delivered, so a reply packet that failed stays on disk for HandOverReplies.
    TQueueFile* file = walker && !sendingOnline ? walker->GetFile() : nullptr;
    if (!file || !queue) {
        if (delivered && queue) queue->DisposeSentFile(currentSend);
        if (!sendingOnline) engine.GetLog().Printf(1, "TKazorinValve::NotifyFileSent B");
        return;
    }
    // A failed file stays in its list and its queued file unfinished: the messages of a packet
    // are not marked sent, a request list is not cleared, and the next call offers them again.
    // Its temporary is made again then.
    if (!queue->NoteFileSent(*file, currentSend, TMailSessionDoor::TSentCode(code))) {
        // One queued file can stand for several files to send, and more than one may fail; its ID
        // is listed once.
        if (std::find(keptFiles.begin(), keptFiles.end(), file->GetID()) == keptFiles.end())
            keptFiles.push_back(file->GetID());
        if (currentSend.Attr & QueTemporary) {
            TPath p;
            if (p.SetPath("", currentSend.LocalPath, 1)) p.Remove();
        }
        engine.GetLog().Printf(1, "Not delivered, kept for the next call: %s", currentSend.LocalPath);
    }
    if (sendList.GetN() == 0) {
        // Checked only after the last file of the queued file is reported. If the first of two
        // failed and the second arrived, the ID is in keptFiles, so AllFilesSent is skipped and
        // the walk still moves on.
        const bool kept = std::find(keptFiles.begin(), keptFiles.end(), file->GetID()) != keptFiles.end();
        if (!kept) {
            if (file->Attr & TQueAttr::Request) requestSent = 1;
            queue->AllFilesSent(*file, 0);
        }
        walker->GetNextFile();
    }
}

void TKazorinValve::SendingDone() {
    if (!queue) return;
    // Takes care of the one file handed out but not reported; the two calls after it deal with
    // temporaries that were never handed out.
    DropUnconfirmedTemporary();
    queue->DeleteUnsentTemporaries(sendList);
    queue->DeleteUnsentTemporaries(onlineList);
}

void TKazorinValve::AddOnlineFile(uint32_t attr, const char* path, const char* remoteName) {
    // An attribute without a kind becomes a plain file: 0, as passed for request answers, gives
    // Online and File. One that already has a kind keeps it and only gains Online.
    attr |= (attr & QueKindMask) ? TQueAttr::Online : TQueAttr::Online | TQueAttr::File;
    TSendFile f(remote.PrimaryAddress, TQueAttr(attr), path, remoteName);
    // An empty LocalPath means the path did not fit or was empty to begin with. Nothing is listed
    // then, and only the first case is logged.
    if (!f.LocalPath[0]) {
        if (path && path[0])
            engine.GetLog().Printf(1, "Not sent, the path is longer than %u bytes: %s",
                                   unsigned(TSendFile::PathSize - 1), path);
        return;
    }
    onlineList.AddSendFile(f);
    if (GetInoutSwitches().TraceGetSend.enabled)
        engine.GetLog().Printf("SendOnline: %s (%s)", path, remoteName ? remoteName : "");
}

int TKazorinValve::QueryFile(const std::string& argument, std::string& reply) {
    kazlink::TQueryFile q;
    if (!kazlink::ParseQueryFile(argument.c_str(), q)) return 0;
    TReceiveFile f(q.name.c_str(), q.size, q.time);
    // Request files go straight into the inbound: they are answered in this session.
    TServiceRequestOptions service{};
    // The result is kept in currentDirect, since NotifyFileReceived has to treat the file the same
    // way once it is complete.
    int direct = IsRequestFileName(f.RemoteName);
    if (!direct && FindService(f.RemoteName, service)) {
        direct = 1;
        engine.GetLog().Printf(0, "Receiving service request <%s> %s", service.Tag, service.Name);
    }
    bool tooLong = false;
    if (!engine.GetInboundFile(f, direct, &tooLong)) {
        // There are two kinds of refusal: a name that is too long gets a skip reply, so that the
        // remote passes over this one file, while any other failure answers 0.
        if (!tooLong) return 0;
        reply = kazlink::QueryFileSkipReply();
        return 1;
    }
    currentReceived = f;
    currentDirect = int16_t(direct);
    reply = kazlink::QueryFileReply(f.LocalName, f.StartOffset);
    return 1;
}

void TKazorinValve::NotifyFileReceived() {
    // QueryFile fills currentReceived and this method clears it, so a notice without an accepted
    // file, or a second one for the same file, does nothing.
    if (!currentReceived.LocalName[0]) return;
    struct utimbuf times;
    // Gives the stored file the time the sender announced for it in place of the time of arrival.
    times.actime = times.modtime = time_t(currentReceived.Time);
    utime(currentReceived.LocalName, &times);
    std::string key = std::filesystem::path(currentReceived.LocalName).filename().string();
    TServiceRequestOptions service{};
    // StartService is reached only for an enabled service, and returns 0 when the node may not use
    // it. The file then goes on into received like a request file, without being moved to the
    // inbound.
    if (currentDirect && FindService(currentReceived.RemoteName, service) && StartService(service)) {
        currentReceived.Clear();
        return;
    }
    if (!currentDirect) {
        TAddressString from(remote.PrimaryAddress);
        // The sender's address goes along only if the session used that node's password; otherwise
        // null is passed, so an address merely claimed by the remote is not handed on as proven.
        engine.MoveToInbound(key.c_str(), IsPasswordSession() ? from.GetString() : nullptr);
    }
    received.push_back(currentReceived);
    currentReceived.Clear();
}

bool TKazorinValve::IsPasswordSession() const {
    if (remote.PrimaryAddress == TAddress()) return false;
    TNodeOptions node{};
    TAddressString main(remote.PrimaryAddress);
    TZazData::GetZazData()->node.GetData(node, main.GetString());
    // A node without a configured password never counts, even if the remote sent none: two empty
    // strings would compare as equal. Case is ignored.
    return node.SessionPassword[0] && strcasecmp(node.SessionPassword, remote.Password) == 0;
}

// Returns 0 when this line does not take the entry, which stays free for another line or a later
// check. It returns 1 when the entry is dealt with, either bound to this line or put on hold
// because it cannot be dialled. Tests that only read come first; flags, state and binding change
// after them.
int TKazorinValve::CheckCanCall(TQueueAddress& entry) {
    TLogWrite& log = engine.GetLog();
    int traced = GetInoutSwitches().MakeCalls.enabled;
    const char* address = entry.AddressText.GetString();
    // A line that is gone, or has not said it may call since its last call began, takes nothing.
    if (pending || !MayCall() || GetState() == Inactive) return 0;
    if (entry.IpFlag) return 0;
    // The node's options can limit it to certain lines, and a line not named there leaves the
    // entry alone.
    TZazLineTags nodeLines(entry.NodeOptions.OutLines);
    if (!nodeLines.IsLine(GetLetter())) {
        if (traced)
            log.Printf("CheckCanCall() Node: line=%s  address=%s  lines=%s", GetTag(), address,
                       nodeLines.GetTags());
        return 0;
    }
    // The node must match the flags of the line itself here and, when an event is active, those of
    // the event's behaviour as well.
    if (!TNodelistFlagsFilter(lineFlags.c_str()).MatchFlags(entry.NodelistFlags)) return 0;
    if (TMailEvent* event = ActiveEvent()) {
        if (!event->IsForLine(GetLetter())) {
            if (traced)
                log.Printf("CheckCanCall() Behaviour: line=%s  address=%s  lines=%s", GetTag(), address,
                           event->GetOptions().EventLine);
            return 0;
        }
        if (!TNodelistFlagsFilter(event->GetBehave().NlFlags).MatchFlags(entry.NodelistFlags)) return 0;
    }
    // A node that cannot be dialled is held once; holding toggles, so a held node stays held.
    auto hold = [&entry]() {
        if (!(entry.Forced & TQueAttr::Hold)) entry.ForceHold();
    };
    if (!entry.Phone[0]) {
        log.Printf(0, "No phone number for node %s, node placed on hold", address);
        hold();
        return 1;
    }
    if (entry.BadPhone) {
        log.Printf(0, "Bad phone number %s for node %s, node placed on hold", entry.Phone, address);
        hold();
        return 1;
    }
    if (!entry.DialString[0]) {
        log.Printf(0, "No phone translation (%s) for node %s, node placed on hold", entry.Phone, address);
        hold();
        return 1;
    }
    // An address already in this valve's own flag list skips the held test, since its own flag
    // would look like that of another system.
    if (queue && busy && queue->GetBinkleyFLO().IsUsable()) {
        // Another line or system in a session with the node: not now, and quietly, as this runs
        // every second. A flag left over by a program that ended is taken over.
        if (busy->GetFlags().Find(TAddressX(entry.Address)) == kSmartNotFound &&
            queue->IsBusyFlagHeld(entry.Address)) {
            if (traced) log.Printf("CheckCanCall() Busy: line=%s  address=%s", GetTag(), address);
            return 0;
        }
        // Can still fail after the test above, when another system sets its flag in between.
        if (!busy->TestAndSetFlag(entry.Address)) return 0;
    }
    if (traced)
        log.Printf("CheckCanCall OK: line=%s address=%s nlFlags='%s'", GetTag(), address,
                   entry.NodelistFlags);
    if (!Move(TLineEvent::Offer)) return 0;
    // Bound before the notice is posted: a line that hears of the call asks for the address, and
    // Request answers only when pending is set.
    pending = &entry;
    entry.SetOutboundLine(this);
    if (!PostAdvise(kazlink::PostCallPending)) {
        // The line cannot hear of it: the entry stays with the queue for the next line.
        log.Printf(1, "Line %s cannot be told of the call of %s", GetTag(), address);
        entry.SetOutboundLine(nullptr);
        pending = nullptr;
        (void)Move(TLineEvent::Withdraw);
        ReleaseBusyFlags();
        return 0;
    }
    return 1;
}

// ---- file requests

int TKazorinValve::IsRequestFileName(const char* remoteName) const {
    // Each of our addresses has its own request file name, so the remote may have used any of
    // them. The comparison ignores case and depends on the local system data having been poked
    // before the first file is offered.
    char name[20];
    if (!strcasecmp(remoteName, TOutbound::GetRequestFileName(local.PrimaryAddress, name, sizeof name)))
        return 1;
    for (int i = 0; i < local.Akas.GetItemsInContainer(); ++i)
        if (!strcasecmp(remoteName, TOutbound::GetRequestFileName(local.Akas.GetItem(i), name, sizeof name)))
            return 1;
    return 0;
}

void TKazorinValve::ProcessRequests() {
    TLogWrite& log = engine.GetLog();
    if (GetInoutSwitches().FileRequests.enabled)
        log.Printf("TKazorinValve::ProcessRequests() A received=%d", int(received.size()));
    TFileRequestServer server(log);
    int loaded = 0;
    int begun = 0;
    // The index moves on only past files that are no requests. When the request at index 1 is
    // erased, the next file slides into index 1 and is looked at in the following round.
    for (size_t i = 0; i < received.size();) {
        if (!IsRequestFileName(received[i].RemoteName)) {
            ++i;
            continue;
        }
        // Copied because the erase on the next line destroys the element, while its path is needed
        // to serve and delete the file.
        TReceiveFile request = received[i];
        received.erase(received.begin() + long(i));
        requestAnswered = 1;
        if (!IsServingRequests()) {
            log.Printf(0, "File requests not allowed, removing %s", request.LocalName);
            unlink(request.LocalName);
            continue;
        }
        // The file areas, magic names and node groups are read once per run, and only when a
        // request is really going to be served.
        if (!loaded) {
            loaded = 1;
            TZazData* z = TZazData::GetZazData();
            TFilesProfile& files = z->files;
            files.GetData(server.common);
            TStringList tags(1000, 1000);
            if (files.GetTagList(TFilesProfile::FileArea(), tags))
                for (unsigned t = 0; const char* tag = tags.GetString(t); ++t) {
                    TFileAreaOptions a{};
                    files.GetData(a, tag);
                    server.areas.push_back(a);
                }
            TStringList magics(1000, 1000);
            if (files.GetTagList(TFilesProfile::MagicRequest(), magics))
                for (unsigned t = 0; const char* tag = magics.GetString(t); ++t) {
                    TMagicRequestOptions m{};
                    files.GetData(m, tag);
                    server.magics.push_back(m);
                }
            TNodeOptions node{};
            TAddressString main(remote.PrimaryAddress);
            z->node.GetData(node, main.GetString());
            server.nodeGroups = node.fileG;
        }
        if (!begun) {
            // Each run answers its own request files with its own reply: a later receiving batch
            // never sends the text of an earlier one again.
            begun = 1;
            replyStarted = 1;
            TAddressString main(remote.PrimaryAddress);
            log.Printf(0, "Processing file requests from %s", main.GetString());
            server.reply = std::string("Hello ") + remote.System.Sysop +
                           ",\r\rthis is a reply message to your file request(s).\r";
        }
        server.ServeRequestFile(request.LocalName);
        unlink(request.LocalName);
    }
    if (!begun) return;
    for (const std::string& f : server.files)
        AddOnlineFile(0, f.c_str(), nullptr);
    // Empties replyText, so the texts are appended after it and before StoreReplyMessage, which
    // takes them out again.
    CreateReplyMessage("File request(s) info");
    AppendReplyText(server.reply);
    AppendReplyText(std::string("\r/ ") + local.System.Sysop + "\r");
    std::string tear =
        std::string("File Request Processor (") + TKazorinVersion::GetKazorinVersion().productVersion + ")";
    StoreReplyMessage(1, tear.c_str());
}

// ---- the reply netmail

void TKazorinValve::CreateReplyMessage(const char* subject) {
    TAddress from = local.PrimaryAddress;
    // With no local primary address poked, the aka list is asked for the address of ours that
    // matches the remote.
    if (from == TAddress() && queue && queue->GetAppData().akaList)
        queue->GetAppData().akaList->GetOneMatch(remote.PrimaryAddress, from);
    replyMsg->CreateMessage(from, remote.PrimaryAddress, local.System.Sysop, remote.System.Sysop, subject,
                            TFidoAttr(ReplyAttr));
    replyMsg->SubFields.SetOrigin(local.System.Name, from);
    replyText.clear();
}

// With sendOnline the reply becomes a packet for the running session, otherwise it goes to the
// netmail area. Either way replyText is used up, so the next reply starts empty.
void TKazorinValve::StoreReplyMessage(int sendOnline, const char* tear) {
    TLogWrite& log = engine.GetLog();
    // A reply must fit one message: a remote's endless request is answered in part.
    const size_t limit = TFidoMsg::TextSize - 1000;
    if (replyText.size() > limit) {
        // Cuts after the last complete line: with the last return 10 bytes before the limit, 9
        // bytes less than the limit are kept, the return included. Text without any return is cut
        // at the limit itself.
        size_t cut = replyText.rfind('\r', limit);
        replyText.resize(cut == std::string::npos ? limit : cut + 1);
        replyText += "\r(the rest of this reply was cut: it was too long)\r";
        log.Printf(1, "Reply <%s> cut to %u bytes", replyMsg->Header.subject, unsigned(replyText.size()));
    }
    lastReply = replyText;
    replyMsg->Text.PutBlock(replyText.data(), unsigned(replyText.size()));
    replyText.clear();
    if (tear) replyMsg->SubFields.SetTear(tear);
    if (!queue) return;
    if (!sendOnline) {
        if (!queue->WriteNetmailMessage(*replyMsg))
            log.Printf(1, "Cannot store the reply message <%s> in the netmail area",
                       replyMsg->Header.subject);
        return;
    }
    TFidoPacketsWrite& packets = queue->GetPacketsWrite();
    TFidoPacketWrite* packet = packets.CreatePacket(replyMsg->Orig, replyMsg->Dest);
    if (!packet) {
        // Kept for a later call rather than lost.
        log.Printf(1, "Cannot create a reply packet for <%s>: stored in the netmail area",
                   replyMsg->Header.subject);
        if (!queue->WriteNetmailMessage(*replyMsg))
            log.Printf(1, "Cannot store the reply message <%s> in the netmail area",
                       replyMsg->Header.subject);
        return;
    }
    const bool written = packet->WriteMessage(*replyMsg);
    // Closing renames the packet from its temporary name to its final one.
    const bool closed = packet->TFidoPacketWrite::ClosePacket();
    // Read after closing, which changes the name, and copied before the packet is given back on
    // the next line, as its pointer is not used after that.
    const std::string path = packet->GetName();
    packets.ClosePacket(packet);
    if (written && closed) {
        AddOnlineFile(ReplyPacketAttr, path.c_str(), nullptr);
        // Remembered so that HandOverReplies can pass the packet to the tosser if the remote does
        // not take it.
        replyPackets.push_back(path);
        return;
    }
    log.Printf(1, "Cannot write the reply packet %s", path.c_str());
    unlink(path.c_str());
}

// ---- service requests

int TKazorinValve::FindService(const char* remoteName, TServiceRequestOptions& options) const {
    TFilesProfile& files = TZazData::GetZazData()->files;
    TStringList tags(1000, 1000);
    if (!files.GetTagList(TFilesProfile::ServiceRequest(), tags)) return 0;
    for (unsigned t = 0; const char* tag = tags.GetString(t); ++t) {
        // A service is recognised by its tag being the name of the received file, in any case of
        // letters. The first match decides, and a disabled service counts as none, so its file is
        // received like other mail.
        if (strcasecmp(tag, remoteName) != 0) continue;
        files.GetData(options, tag);
        return options.ServiceEnabled != 0;
    }
    return 0;
}

int TKazorinValve::StartService(const TServiceRequestOptions& options) {
    TNodeOptions node{};
    TAddressString main(remote.PrimaryAddress);
    TZazData::GetZazData()->node.GetData(node, main.GetString());
    // The node's file groups must contain the group of the service. A refusal returns 0 before
    // anything is started.
    if (!TZazGroups(node.fileG).Contains(TZazGroups(options.ServiceGroup))) {
        engine.GetLog().Printf(1, "Service request %s is not allowed for node %s", options.Tag,
                               main.GetString());
        return 0;
    }
    engine.GetLog().Printf(0, "Starting service request <%s> %s", options.Tag, options.Name);
    std::string temp = std::filesystem::path(currentReceived.LocalName).parent_path().string();
    TServiceRequest& r = services.Next();
    r.owner = session;
    // The program may end when remote and session already belong to another call. The number,
    // address, names and subject are therefore captured as copies.
    const unsigned long asked = session;
    const TAddress requester = remote.PrimaryAddress;
    const std::string subject = options.Name[0] ? options.Name : options.Tag;
    const std::string sysop = remote.System.Sysop;
    r.done = [this, asked, requester, sysop, subject](const std::string& reply,
                                                      const std::vector<std::string>& results) {
        const std::string tear = std::string("Service Request Processor (") +
                                 TKazorinVersion::GetKazorinVersion().productVersion + ")";
        // With asked at 7 and session now 8, or with no session at all, the remote on the line is
        // not the requester, and the results go to the requester's queue.
        if (!IsInSession() || session != asked) {
            QueueForRequester(requester, sysop, reply, results, subject);
            return;
        }
        for (const std::string& f : results)
            AddOnlineFile(0, f.c_str(), nullptr);
        CreateReplyMessage(subject.c_str());
        AppendReplyText(reply);
        StoreReplyMessage(1, tear.c_str());
        // Online files stay listed across this restart. The line may already have been told that
        // nothing is left to send, so the notice that follows makes it ask again.
        RestartWalk();
        PostAdvise(kazlink::PostSendNextFile);
    };
    std::string request = currentReceived.LocalName;
    // A program named without a folder is one of the tool files.
    std::string program = options.ServiceProgram;
    // A name starting with a slash is used as it stands. Any other is replaced by the tool file's
    // path if one is found, and otherwise kept as configured.
    if (!program.empty() && program[0] != '/' && queue && queue->GetAppData().frame) {
        TPath tool;
        queue->GetAppData().frame->GetToolFile(tool, options.ServiceProgram);
        if (tool.GetPath()[0]) program = tool.GetPath();
    }
    // Comes last, because owner and done must be set before the program can end and report its
    // results.
    r.Start(options, request, temp, remote, engine.GetSite().InboundDirectory(), local.System.Sysop,
            serviceLimitMs, program);
    return 1;
}

void TKazorinValve::QueueForRequester(const TAddress& requester, const std::string& requesterSysop,
                                      const std::string& reply, const std::vector<std::string>& files,
                                      const std::string& subject) {
    TLogWrite& log = engine.GetLog();
    TAddressString to{TAddressX(requester)};
    log.Printf(0, "Service request <%s> ended after its session: results queued for %s", subject.c_str(),
               to.GetString());
    // The reply as netmail from this system, since the session's system data is gone.
    TZazData* z = TZazData::GetZazData();
    TSystemOptions own{};
    z->mailer.GetData(own);
    TAddress from;
    if (queue && queue->GetAppData().akaList) queue->GetAppData().akaList->GetOneMatch(requester, from);
    // Built here and not through CreateReplyMessage, which takes names and addresses from local
    // and remote; these may be empty or describe another system by now.
    replyMsg->CreateMessage(from, requester, own.Sysop, requesterSysop.c_str(), subject.c_str(),
                            TFidoAttr(ReplyAttr));
    replyMsg->SubFields.SetOrigin(own.Name, from);
    replyText = reply;
    const std::string tear = std::string("Service Request Processor (") +
                             TKazorinVersion::GetKazorinVersion().productVersion + ")";
    // The 0 sends the reply to the netmail area, as there is no session with the requester that
    // could carry a packet.
    StoreReplyMessage(0, tear.c_str());
    if (!queue || files.empty()) return;
    std::vector<TSendFile> list;
    for (const std::string& f : files) {
        TSendFile s(requester, TQueAttr::File, f.c_str(), nullptr);
        // A path that does not fit leaves LocalPath empty, and such a file is left out of the
        // list.
        if (s.LocalPath[0]) list.push_back(s);
    }
    if (!queue->GetZazOutbound().WriteSendList(requester, list))
        engine.GetLog().Printf(1, "Service request <%s>: its results were not queued for %s", subject.c_str(),
                               to.GetString());
    // The requester may have had no mail waiting, so its entry is added if needed. The rescan
    // makes the queue take up the list just written.
    if (TQueueAddress* e = queue->FindOrAddAddress(requester)) queue->RescanAddress(*e, TQueAttr::Zaz);
}
