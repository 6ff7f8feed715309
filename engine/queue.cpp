// Queue entries: the node's settings and dial string, the call state machine with its dial
// counters and pause, the forced flags of the operator's commands, and the queued files with the
// iterator that a line's mail session walks.
//
// States: none (nothing to call) <-> pause / ready / limit by UpdateState; ready or pause ->
// dialing by StartDialing; dialing -> none, then pause / ready / limit, success or stop by
// CallCompleted. A pause ends at a tick of the 64-bit monotonic clock.
#include "engine/outbound.h"
#include "engine/queuewin.h"

#include "app/frame.h"
#include "app/startup.h"
#include "engine/trace.h"
#include "nodelist/find.h"
#include "platform/clock.h"
#include "util/strings.h"

#include <cctype>
#include <cstring>

namespace {

using S = TQueueAddress::TState;
using M = TQueueAddress::TMove;

struct TStateRow {
    S state;
    const char* name;
};
constexpr TStateRow kStates[] = {
    {S::None, "none"},       {S::Pause, "pause"}, {S::Ready, "ready"}, {S::Dialing, "dialing"},
    {S::Success, "success"}, {S::Limit, "limit"}, {S::Stop, "stop"},
};

constexpr unsigned Bit(S s) {
    return 1u << unsigned(s);
}
constexpr unsigned kNotDialing =
    Bit(S::None) | Bit(S::Pause) | Bit(S::Ready) | Bit(S::Success) | Bit(S::Limit) | Bit(S::Stop);

// Every allowed move: from any state of the first set to any of the second.
struct TMoveRow {
    M move;
    unsigned from;
    unsigned to;
};
constexpr TMoveRow kMoves[] = {
    {M::Evaluate, kNotDialing, Bit(S::None) | Bit(S::Pause) | Bit(S::Ready) | Bit(S::Limit)},
    {M::Command, kNotDialing, kNotDialing},
    {M::Dial, kNotDialing, Bit(S::Dialing)},
    {M::EndCall, Bit(S::Dialing), Bit(S::None)},
};

} // namespace

// ---- TQueueFile

TQueueFile::TQueueFile(TOutbound& queue, const TAddress& address, uint32_t attr)
    : Queue(&queue), Address(address), Attr(attr), LiveId(SetID()) {
    ++queue.LiveFiles;
}

TQueueFile::~TQueueFile() {
    --Queue->LiveFiles;
}

int TQueueFile::SetName(const char* name) {
    if (!name || strlen(name) >= NameSize) return 0;
    szcopy(Name, name, NameSize);
    return 1;
}

// ---- TQueueAddress

TQueueAddress::TQueueAddress(TOutbound& queue) : TLogOwner(queue.GetLog()), Queue(&queue), LiveId(SetID()) {
    ++queue.LiveEntries;
}

TQueueAddress::~TQueueAddress() {
    if (TQueueMailEvent* e = Event) {
        Event = nullptr;
        e->LeaveQueueEntry();
    }
    DropFiles(0);
    --Queue->LiveEntries;
}

void TQueueAddress::SetAddress(const TAddress& address) {
    Address = address;
    AddressText = Address;
    FileCount = 0;
    ByteCount = 0;
    ResetDialCounters();
}

void TQueueAddress::GetNodeOptions() {
    TZazAppData& app = Queue->GetAppData();
    NodeOptions = TNodeOptions{};
    app.nodeProfile->GetData(NodeOptions, AddressText);

    TNodelistFind* finder = Queue->GetNodelistFind();
    NodelistFlags[0] = 0;
    if (finder && finder->LineBuffer &&
        finder->GetLine(Address, finder->LineBuffer, finder->LineBufferSize)) {
        TNodelistLine line;
        if (line.ParseLine(finder->LineBuffer, 0, 0) && line.Flags)
            szcopy(NodelistFlags, line.Flags, FlagsSize);
    }

    Phone[0] = 0;
    DialString[0] = 0;
    IpFlag = 0;
    BadPhone = 0;
    int overide = 0;
    if (NodeOptions.PhoneNumber[0]) {
        szcopy(Phone, NodeOptions.PhoneNumber, PhoneSize);
        overide = 1;
    } else if (!finder || !finder->GetPhone(Address, Phone, PhoneSize) || !Phone[0]) {
        Phone[0] = 0;
        return;
    }
    szstrip(Phone, 1);

    if (strncmp(Phone, "000-", 4) == 0) {
        // An IP address written with dashes: four groups, then maybe a port.
        szcopy(DialString, Phone + 4, DialSize);
        IpFlag = 1;
        int plain = 1;
        int separators = 0;
        char* colon = nullptr;
        for (char* p = DialString; *p; ++p) {
            char c = *p;
            if (!isdigit((unsigned char)c) && c != ':' && c != '-' && c != '.') {
                plain = 0;
                break;
            }
            if (c == ':')
                colon = p;
            else if (c == '-' || c == '.') {
                if (++separators >= 4) colon = p;
            }
        }
        if (plain) {
            for (char* p = DialString; *p; ++p)
                if (*p == '-') *p = '.';
            if (colon) *colon = ':';
        }
    } else if (TZazLineTags(NodeOptions.OutLines).IsLine('#')) {
        szcopy(DialString, Phone, DialSize);
        IpFlag = 1;
    } else {
        IpFlag = 0;
        int letters = 0;
        for (const char* p = Phone; *p; ++p)
            if (isalpha((unsigned char)*p)) letters = 1;
        if (!overide && letters)
            BadPhone = 1;
        else if (finder)
            finder->TranslatePhone(Phone, DialString, DialSize);
        else
            TranslatePhone(*app.nodelistProfile, Phone, DialString, DialSize);
    }
    if (GetInoutSwitches().MsgRoute.enabled)
        log.Printf(1, "GetNodeOptions() %s phone=[%s] overide=%d translated=[%s] ip=%d bad=%d",
                   AddressText.GetString(), Phone, overide, DialString, IpFlag, BadPhone);
}

int TQueueAddress::RowNotify() const {
    return Queue->GetRescanLock().GetLockCount() == 0;
}

const TDialLimits& TQueueAddress::GetDialLimits() const {
    return Event ? Event->GetDialLimits() : OwnLimits;
}

void TQueueAddress::UpdateState() {
    TLockBoolLock row(GetUpdateLock(), RowNotify());
    TLockBoolLock frame(Queue->GetAppData().frame->GetLockNotify(), 1);
    if (!IsLive() || !StateMove(State, TMove::Evaluate, None)) return;
    int wanted;
    if (Forced & TQueAttr::Immediate)
        wanted = 1;
    else if (Forced & TQueAttr::Hold)
        wanted = 0;
    else if (Event)
        wanted = 1;
    else
        wanted = (Attr & (TQueAttr::Crash | TQueAttr::Immediate)) != 0;
    if (!wanted)
        State = None;
    else if (IsDialLimitExceeded())
        State = Limit;
    else if (GetTickCount() < PauseEnd)
        State = Pause;
    else
        State = Ready;
}

bool TQueueAddress::StateMove(TState from, TMove move, TState to) {
    for (const TMoveRow& m : kMoves)
        if (m.move == move) return (m.from & Bit(from)) && (m.to & Bit(to));
    return false;
}

bool TQueueAddress::StateFromStored(int stored, TState& state) {
    for (const TStateRow& row : kStates)
        if (int(row.state) == stored) {
            state = row.state == Dialing ? None : row.state;
            return true;
        }
    state = None;
    return false;
}

void TQueueAddress::SetState(TState state) {
    if (!StateMove(State, TMove::Command, state)) {
        log.Printf(1, "TQueueAddress::SetState() %s -> %s refused", GetStateName(State), GetStateName(state));
        return;
    }
    TLockBoolLock row(GetUpdateLock(), RowNotify());
    State = state;
    // A forced call is made once: the entry's call has ended.
    if (state == Success || state == Limit || state == Stop) Forced &= ~uint32_t(TQueAttr::Immediate);
}

const char* TQueueAddress::GetStateName(TState state) {
    for (const TStateRow& row : kStates)
        if (row.state == state) return row.name;
    return "?";
}

const char* TQueueAddress::GetStateName() const {
    return GetStateName(State);
}

int TQueueAddress::IsReadyToCall() {
    if (State == Pause && GetTickCount() >= PauseEnd) SetState(Ready);
    return State == Ready;
}

int TQueueAddress::IsDialLimitExceeded() const {
    const TDialLimits& l = GetDialLimits();
    return (l.Tries && int(Dials) >= l.Tries) || (l.Busy && int(BusyCount) >= l.Busy) ||
           (l.NoConnect && int(NoConnectCount) >= l.NoConnect) ||
           (l.Failure && int(FailureCount) >= l.Failure);
}

void TQueueAddress::SetPause(unsigned seconds) {
    PauseEnd = GetTickCount() + uint64_t(seconds) * 1000;
}

void TQueueAddress::StartDialing() {
    TLockBoolLock row(GetUpdateLock(), RowNotify());
    if (!StateMove(State, TMove::Dial, Dialing)) {
        log.Printf(1, "TQueueAddress::StartDialing() Z");
        return;
    }
    ++Dials;
    State = Dialing;
    Use();
    TSmartListBoxData& rows = Queue->GetListBoxData();
    int at = rows.GetItemIndex(this);
    if (at == kSmartNotFound) return;
    unsigned before = Queue->NextToCall;
    Queue->NextToCall = unsigned(at) + 1 >= rows.GetListBoxItemCount() ? 0 : unsigned(at) + 1;
    Queue->RedrawRow(before);
    Queue->RedrawRow(Queue->NextToCall);
}

void TQueueAddress::SetOutboundLine(TKazorinValve* line) {
    if (line) {
        Line = line;
        Use();
        return;
    }
    if (State == Dialing) {
        log.Printf(1, "TQueueAddress::SetOutboundLine");
        CallCompleted(SessionStop);
    }
    Line = nullptr;
    Release();
}

void TQueueAddress::CallCompleted(int code) {
    if (!StateMove(State, TMove::EndCall, None)) return;
    Release();
    LastSessionCode = int16_t(code);
    State = None;
    SetPause(unsigned(uint16_t(GetDialLimits().Pause)));
    switch (code) {
    case SessionBusy:
        ++BusyCount;
        UpdateState();
        break;
    case SessionNoConnect:
        ++NoConnectCount;
        UpdateState();
        break;
    case SessionFailure:
        ++FailureCount;
        UpdateState();
        break;
    case SessionSuccess:
        if (Event) {
            Event->AddAddress(Address);
            LeaveEvent();
        }
        Forced &= ~uint32_t(TQueAttr::Poll);
        SetState(Success);
        break;
    case SessionStop:
        SetState(Stop);
        break;
    default:
        UpdateState();
    }
}

void TQueueAddress::ForceImmediate() {
    int on = (Forced & TQueAttr::Immediate) != 0;
    Forced &= ~uint32_t(TQueAttr::FlavourMask);
    if (!on) Forced |= TQueAttr::Immediate;
    ResetDialCounters();
}

void TQueueAddress::ForceHold() {
    int on = (Forced & TQueAttr::Hold) != 0;
    Forced &= ~uint32_t(TQueAttr::FlavourMask);
    if (!on) Forced |= TQueAttr::Hold;
    UpdateState();
}

void TQueueAddress::ResetForced() {
    Forced &= ~uint32_t(TQueAttr::FlavourMask);
    UpdateState();
}

void TQueueAddress::ResetDialCounters() {
    Dials = BusyCount = NoConnectCount = FailureCount = 0;
    PauseEnd = 0;
    GetNodeOptions();
    UpdateState();
}

void TQueueAddress::CallNext() {
    int at = Queue->GetListBoxData().GetItemIndex(this);
    if (at == kSmartNotFound || unsigned(at) == Queue->NextToCall) return;
    unsigned before = Queue->NextToCall;
    Queue->NextToCall = unsigned(at);
    Queue->RedrawRow(before);
    Queue->RedrawRow(unsigned(at));
}

void TQueueAddress::RescanMail() {
    Queue->RescanAddress(*this, 0);
}

void TQueueAddress::Poll() {
    SetForced(TQueAttr::Immediate | TQueAttr::Poll);
    // A sysop's poll is a fresh start, as Immediate is: a node at its dial limit is called again.
    ResetDialCounters();
}

void TQueueAddress::SetForced(uint32_t bits) {
    Forced |= bits;
    Revive();
    UpdateState();
}

void TQueueAddress::ClearForced(uint32_t bits) {
    Forced &= ~bits;
    UpdateState();
}

TQueueFile* TQueueAddress::AddFile(uint32_t attr) {
    if (Files.size() > unsigned(MaxFiles)) {
        log.Printf(1, "ERROR: TQueueAddress::AddFile");
        return nullptr;
    }
    Revive();
    TLockBoolLock row(GetUpdateLock(), RowNotify());
    if (!(attr & TQueAttr::FlavourMask)) attr |= TQueAttr::Normal;
    TQueueFile* f = new TQueueFile(*Queue, Address, attr);
    Files.push_back(f);
    return f;
}

TQueueFile* TQueueAddress::FindFile(uint32_t a, unsigned match) const {
    for (TQueueFile* f : Files) {
        // A file a line holds has been listed for its session already: what joined it now would
        // count as sent with it without having travelled.
        if (!f->IsLive() || f->IsInUse()) continue;
        uint32_t d = f->Attr;
        if ((match & 1) && (d & a & QueLayoutMask) != (a & QueLayoutMask)) continue;
        if ((match & 2) && (d & a & QueKindMask) != (a & QueKindMask)) continue;
        if ((match & 4) && (d & a & QueFileKindMask) != (a & QueFileKindMask)) continue;
        if ((match & 8) && (d & a & TQueAttr::FlavourMask) != (a & TQueAttr::FlavourMask)) continue;
        return f;
    }
    return nullptr;
}

void TQueueAddress::DeleteFiles(uint32_t kinds) {
    TLockBoolLock row(GetUpdateLock(), RowNotify());
    // Disposal may rescan, so walk a copy.
    std::vector<TQueueFile*> files = Files;
    for (TQueueFile* f : files) {
        // A file a line is sending stays: its sender owns it until the call ends.
        if (!f->IsLive() || f->IsInUse() || !MatchesQueueMask(f->Attr, kinds)) continue;
        Queue->DeleteQueuedFile(*f);
        f->Kill();
    }
}

void TQueueAddress::DropFiles(uint32_t layouts) {
    uint32_t l = layouts & QueLayoutMask;
    size_t w = 0;
    for (size_t i = 0; i < Files.size(); ++i) {
        TQueueFile* f = Files[i];
        bool keep = f->IsInUse() || (l && f->IsLive() && !(f->Attr & l));
        if (keep)
            Files[w++] = f;
        else
            delete f;
    }
    Files.resize(w);
}

void TQueueAddress::RecountAttributes() {
    uint32_t a = 0;
    for (TQueueFile* f : Files)
        if (f->IsLive()) a |= f->Attr;
    Attr = a;
    if (!a && !Event && !(Forced & (TQueAttr::Keep | TQueAttr::Poll))) Kill();
    UpdateState();
}

void TQueueAddress::AttachEvent(TQueueMailEvent* event) {
    if (event == Event) return;
    LeaveEvent();
    Event = event;
    if (event) {
        event->JoinQueueEntry();
        Revive();
    }
    UpdateState();
}

void TQueueAddress::JoinEvent(TQueueMailEvent& event) {
    if (Event == &event) return;
    AttachEvent(&event);
    ResetDialCounters();
}

void TQueueAddress::LeaveEvent(TQueueMailEvent* only) {
    if (!Event || (only && only != Event)) return;
    TQueueMailEvent* e = Event;
    Event = nullptr;
    e->LeaveQueueEntry();
    UpdateState();
}

int TQueueAddress::CompareItem(const TItem& other) const {
    const TQueueAddress* o = dynamic_cast<const TQueueAddress*>(&other);
    return o ? Address.Compare(o->Address) : TItem::CompareItem(other);
}

// ---- TQueueFileI

TQueueFileI::TQueueFileI(TOutbound& queue, const TAddressList* filter) : Queue(queue), Filter(filter) {
    Restart();
}

TQueueFileI::~TQueueFileI() {
    ReleaseFile();
}

int TQueueFileI::Passes(TQueueAddress* entry) const {
    if (!Filter) return 1;
    // The zero address is what an address that did not parse becomes: it belongs to nobody, so a
    // filtered walk never hands its files to a caller.
    if (entry->Address == TAddress()) return 0;
    return Filter->Find(entry->Address) != kSmartNotFound;
}

void TQueueFileI::SkipToPassing() {
    for (;;) {
        Entry = Queue.GetEntry(EntryIndex);
        if (!Entry || Passes(Entry)) break;
        ++EntryIndex;
    }
    FileIndex = 0;
}

void TQueueFileI::Restart() {
    ReleaseFile();
    EntryIndex = 0;
    SkipToPassing();
}

TQueueFile* TQueueFileI::GetNextFile(TQueueAddress* only) {
    ReleaseFile();
    while (Entry) {
        if (!only || Entry == only) {
            while (FileIndex < Entry->Files.size()) {
                TQueueFile* f = Entry->Files[FileIndex];
                if (f->IsLive() && !f->IsInUse()) {
                    File = f;
                    ++f->UseCount;
                    Entry->Use();
                    return f;
                }
                ++FileIndex;
            }
        }
        ++EntryIndex;
        SkipToPassing();
    }
    return nullptr;
}

void TQueueFileI::ReleaseFile() {
    if (!File) return;
    if (File->UseCount) --File->UseCount;
    if (Entry) Entry->Release();
    File = nullptr;
    ++FileIndex;
}
