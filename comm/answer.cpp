// The answering handshake and the handshake entries.
//
// States (THandshake::TState), each with its step time and what the step timer does:
//   Idle           -      nothing
//   Pausing        1 s    SendBanner (also a carriage return or ESC ESC from the caller)
//   Determining    2 s    StartPinging (also at once when the ANSI answer comes)
//   Waiting        5 s    SendPings again (ESC ESC: SendGreetings)
//   Human          -      an ANSI-terminal entry or nothing; the fatal timer runs with the human limit
//   HumanMailOnly  -      as Human, after the mail-only notice
//   Success        5 s    AllDone (also when the port has sent everything)
//   Failure        5 s    AllDone (likewise)
//   Done           -      the report follows at the next timer tick
// The fatal timer (detection limit, then the human limit) ends any of Pausing..HumanMailOnly with
// "Handshake failure (fatal timeout)"; carrier loss with "Handshake failure (carrier drop)". The rows
// of THandshake::kRows hold these step times and steps.
//
// Matching: each entry searches the received blocks for its fingerprint as a stream, keeping at most
// a fingerprint's length of partial match across blocks, so a caller cannot make it hold more.
#include "comm/answer.h"

#include "util/addrlist.h"
#include "util/langtrans.h"
#include "util/path.h"
#include "util/strings.h"
#include "util/stringtable.h"
#include "util/version.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <iterator>
#include <strings.h>

namespace {

uint8_t Lower(uint8_t c) {
    return uint8_t(tolower(c));
}

// The short name of an entry's action: a configured one by the record's own names, a built-in one by
// the connector's.
const char* ActionName(const THandshakeOptions& o) {
    static const char* const builtIn[] = {"Ansi", "Human", "Banner", "Emsi", "ZazBBS", "FTS0001", "YOOHOO"};
    if (o.Action >= 0 && o.Action <= 9) return o.GetShortString(THandshakeOptions::TAction(o.Action));
    const int b = o.Action - ActionAnsi;
    return b >= 0 && b < int(std::size(builtIn)) ? builtIn[b] : "?";
}

} // namespace

// ---- THandshakeItem

THandshakeItem::THandshakeItem(const THandshakeOptions& o) : options(o) {
    caseless = o.Type == THandshakeOptions::Ansi ? 1 : 0;
    fingerLen = Decode(o.Fingerprint, finger, TextSize);
    hasFinger = fingerLen > 0 ? 1 : 0;
    if (hasFinger) {
        first = caseless ? Lower(finger[0]) : finger[0];
        firstUpper = uint8_t(toupper(finger[0]));
    }
    pingLen = Decode(o.CustomPing, ping, TextSize);
    hasPing = pingLen > 0 ? 1 : 0;
    delay.Reset();
    if (o.ActionPause > 0) delay.SetTimeoutIn((unsigned long)o.ActionPause);
}

unsigned THandshakeItem::Decode(const char* text, uint8_t* out, unsigned size) {
    unsigned n = 0;
    if (!text) return 0;
    for (const char* p = text; *p && n < size;) {
        if (p[0] == '\\' && isxdigit((unsigned char)p[1]) && isxdigit((unsigned char)p[2])) {
            out[n++] = uint8_t(hex2digit(p[1]) * 16 + hex2digit(p[2]));
            p += 3;
        } else {
            out[n++] = uint8_t(*p++);
        }
    }
    return n;
}

bool THandshakeItem::IsDelayed() const {
    return options.ActionPause > 0 && !delay.Timeup();
}

bool THandshakeItem::Equal(uint8_t a, uint8_t b) const {
    return caseless ? Lower(a) == Lower(b) : a == b;
}

void THandshakeItem::Reset() {
    partialLen = 0;
    matchCount = 0;
}

// One more byte of the stream: extend the partial match, or shift it to the next place where the
// fingerprint could start inside it.
void THandshakeItem::Step(uint8_t b) {
    if (Equal(b, finger[partialLen])) {
        partial[partialLen++] = b;
        if (partialLen == fingerLen) {
            ++matchCount;
            partialLen = 0;
        }
        return;
    }
    uint8_t cand[TextSize + 1];
    unsigned n = partialLen;
    memcpy(cand, partial, n);
    cand[n++] = b;
    for (unsigned s = 1; s <= n; ++s) {
        unsigned len = n - s;
        bool ok = true;
        for (unsigned i = 0; i < len && ok; ++i)
            ok = Equal(cand[s + i], finger[i]);
        if (ok) {
            memmove(partial, cand + s, len);
            partialLen = len;
            return;
        }
    }
    partialLen = 0;
}

void THandshakeItem::Look(const uint8_t* block, unsigned n) {
    if (!hasFinger || IsFound() || IsDelayed()) return;
    for (unsigned i = 0; i < n; ++i) {
        if (partialLen == 0) {
            // Skip ahead to the next possible start.
            uint8_t c = block[i];
            if (c != first && !(caseless && c == firstUpper)) continue;
        }
        Step(block[i]);
        if (IsFound()) return;
    }
}

bool THandshakeItem::SameFinger(const THandshakeItem& o) const {
    if (fingerLen != o.fingerLen) return false;
    bool nocase = caseless || o.caseless;
    for (unsigned i = 0; i < fingerLen; ++i)
        if (nocase ? Lower(finger[i]) != Lower(o.finger[i]) : finger[i] != o.finger[i]) return false;
    return true;
}

int THandshakeItem::CompareFinger(const THandshakeItem& a, const THandshakeItem& b) {
    bool nocase = a.caseless || b.caseless;
    unsigned n = std::min(a.fingerLen, b.fingerLen);
    for (unsigned i = 0; i < n; ++i) {
        uint8_t x = nocase ? Lower(a.finger[i]) : a.finger[i];
        uint8_t y = nocase ? Lower(b.finger[i]) : b.finger[i];
        if (x != y) return x < y ? -1 : 1;
    }
    if (a.fingerLen != b.fingerLen) return a.fingerLen > b.fingerLen ? -1 : 1; // the longer first
    int t = strcasecmp(a.options.Tag, b.options.Tag);
    return t < 0 ? -1 : t > 0 ? 1 : 0;
}

// ---- THandshakeItems

THandshakeItems::THandshakeItems(TLogWrite& l, TLineProfile& p, TLineOptions& lo, const TBehaveOptions& b)
    : TLogOwner(l), profile(p), line(lo), behave(b) {}

THandshakeItems::~THandshakeItems() = default;

void THandshakeItems::FlushHandshakeItems() {
    items.clear();
    fastTag[0] = 0;
}

void THandshakeItems::AddHandshakeItem(const THandshakeOptions& o) {
    items.push_back(std::make_unique<THandshakeItem>(o));
}

void THandshakeItems::SetFastHandshake(const char* tag) {
    szcopy(fastTag, tag, sizeof fastTag);
}

void THandshakeItems::ReadHandshakeItems(int connect) {
    TLockProfile lock(profile);
    bool noGroups = behave.BehaveHandshakes[0] == 0;
    if (behave.MailOnly && noGroups) return;
    TZazGroups wanted(behave.BehaveHandshakes);
    TStringList tags(500, 500);
    profile.GetTagList(TLineProfile::Handshake(), tags);
    for (unsigned i = 0; i < tags.GetCount(); ++i) {
        const char* tag = tags.GetString(i);
        if (!tag || !*tag) continue;
        THandshakeOptions o{};
        profile.GetData(o, tag);
        if (!o.HandshakeEnabled) continue;
        bool isConnect = o.Type == THandshakeOptions::Connect;
        if (connect ? !isConnect : isConnect) continue;
        if (!TZazGroups(o.HandshakeGroup).Contains(wanted)) continue;
        if (!TZazLineTags(o.HandshakeLine).IsLine(line.Tag[0])) continue;
        AddHandshakeItem(o);
    }
}

void THandshakeItems::SortHandshakeItemsByTag() {
    std::stable_sort(items.begin(), items.end(), [](const auto& a, const auto& b) {
        return strcasecmp(a->options.Tag, b->options.Tag) < 0;
    });
}

void THandshakeItems::SortHandshakeItemsByFinger() {
    std::stable_sort(items.begin(), items.end(),
                     [](const auto& a, const auto& b) { return THandshakeItem::CompareFinger(*a, *b) < 0; });
}

void THandshakeItems::PrintHandshakeItems() {
    SortHandshakeItemsByTag();
    log.PutLine(*log.normalLevel, "Enabled handshakes:");
    for (const auto& it : items) {
        const THandshakeOptions& o = it->options;
        log.Printf(*log.normalLevel, "   %s  line=%s  type=%s  action=%s  finger=<%s>  ping=<%s>  delay=%d",
                   o.Tag, o.HandshakeLine, o.GetShortString(THandshakeOptions::THandshakeType(o.Type)),
                   ActionName(o), o.Fingerprint, o.CustomPing, int(o.ActionPause));
    }
}

void THandshakeItems::CheckHandshakeFingers(int list) {
    SortHandshakeItemsByFinger();
    if (list) log.PutLine(*log.normalLevel, "Handshakes ordered by fingerprint:");
    const THandshakeItem* previous = nullptr;
    for (const auto& it : items) {
        const THandshakeOptions& o = it->options;
        if (list) log.Printf(*log.normalLevel, "   %s  finger=<%s>  %s", o.Tag, o.Fingerprint, o.Name);
        if (!it->hasFinger && strcasecmp(o.Tag, fastTag) != 0)
            log.Printf(*log.errorLevel, "Zero length fingerprint: %s", o.Tag);
        if (o.Action == THandshakeOptions::SendFiles && o.FileProtocol == 0)
            log.Printf(*log.errorLevel, "Must specify file transfer protocol for %s (%s)", o.Tag, o.Name);
        if (previous && it->hasFinger && it->SameFinger(*previous))
            log.Printf(*log.errorLevel, "Two identical fingerprints: %s, %s", previous->options.Tag, o.Tag);
        previous = it.get();
    }
}

// ---- THandshake

THandshake::THandshake(THandshakeCallback& cb, TComm& c, TLineProfile& p, TLineOptions& l, TCommInfoLine& i)
    : TLogOwner(c.GetLog()), TDebugComm(c.traceLog), callback(cb), comm(c), info(i), profile(p), line(l),
      items(c.GetLog(), p, l, cb.GetBehaveOptions()), behave(cb.GetBehaveOptions()), stepTimer(*this, 1.0f),
      fatalTimer(*this, 1.0f) {
    stepTimer.DisableTimeout();
    fatalTimer.DisableTimeout();
}

THandshake::~THandshake() {
    CloseHandshake();
}

void THandshake::OpenHandshake() {
    if (!attached) {
        comm.AttachCallback(this, 10, 1000);
        attached = 1;
    }
    TProfileFullPath& path = profile.GetProfilePath();
    ReadDebugCommSwitches(path);
    SetState(Idle);
}

void THandshake::CloseHandshake() {
    if (attached) {
        comm.DetachCallback(this);
        attached = 0;
    }
    stepTimer.DisableTimeout();
    fatalTimer.DisableTimeout();
}

void THandshake::StartHandshake() {
    OpenHandshake();
    ReadHandshakeData();
    matched = THandshakeOptions{};
    result[0] = 0;
    ansiDetected = 0;
    success = 0;
    fatalTimer.SetTimeoutSec(
        (unsigned long)(common.TimeoutEscTwice > 0 ? common.TimeoutEscTwice : DefaultDetectSec));
    SetState(Pausing);
}

void THandshake::ReadHandshakeData() {
    common = TCommonHandshakeOptions{};
    profile.GetData(common);
    items.FlushHandshakeItems();
    THandshakeOptions o{};
    o.SetData("ANSI", "ANSI caller detection", "\\1b[0n", "\\1b[5n", THandshakeOptions::None, "");
    o.Action = ActionAnsi;
    items.AddHandshakeItem(o);
    if (common.FastType != 0) {
        o.SetData("Human", "Human caller online", "\\1b\\1b", "", THandshakeOptions::None, "");
        o.Action = ActionHuman;
        items.AddHandshakeItem(o);
    }
    if (common.Fts0001) {
        o.SetData("FTS0001", "FTS-0001 mail session", "\\ae", "", THandshakeOptions::None, "");
        o.Action = ActionFts0001;
        o.Type = THandshakeOptions::Client;
        o.ActionPause = int16_t(common.Emsi ? 10 : 0);
        items.AddHandshakeItem(o);
    }
    if (common.YooHoo) {
        o.SetData("YOOHOO", "YOOHOO/2U2 session handshake", "\\f1", "", THandshakeOptions::None, "");
        o.Action = ActionYooHoo;
        o.Type = THandshakeOptions::Client;
        o.ActionPause = int16_t(common.Emsi ? 5 : 0);
        items.AddHandshakeItem(o);
    }
    if (common.Emsi) {
        o.SetData("EMSI", "EMSI", "**EMSI_INQ", "**EMSI_REQA77E", THandshakeOptions::None, "");
        o.Action = ActionEmsi;
        o.Type = THandshakeOptions::Client;
        items.AddHandshakeItem(o);
    }
    if (common.FastType == 2) items.SetFastHandshake(common.FastHandshake);
    items.ReadHandshakeItems(0);
    // The ANSI question serves only a terminal: a mailer shows it as text of the banner. Ask it only
    // when a human may stay on the line or an entry waits for an ANSI terminal.
    bool ansiNeeded = common.FastType != 0 || behave.MailOnly;
    for (int i = 0; i < items.GetN(); ++i)
        if (items.Get(i).options.Type == THandshakeOptions::Ansi) ansiNeeded = true;
    if (!ansiNeeded)
        for (int i = 0; i < items.GetN(); ++i)
            if (items.Get(i).options.Action == ActionAnsi) items.Get(i).hasPing = 0;
    if (DebugHandshake().enabled) items.PrintHandshakeItems();
    items.CheckHandshakeFingers(DebugHandshake().enabled);
}

const char* THandshake::GetStateString() const {
    switch (state) {
    case Idle:
        return "---";
    case Pausing:
        return "Pausing";
    case Determining:
        return "Determining client terminal capabilities";
    case Waiting:
        return "Waiting for client fingerprint";
    case Human:
        return "Human caller online";
    case HumanMailOnly:
        return "Human caller online (mail-only mode)";
    default:
        return result;
    }
}

const THandshake::TRow THandshake::kRows[9] = {
    {Idle, 0, nullptr, "nothing"},
    {Pausing, 1, &THandshake::SendBanner, "the banner"},
    {Determining, 2, &THandshake::StartPinging, "pinging"},
    {Waiting, 5, &THandshake::PingAgain, "the pings again"},
    {Human, 0, nullptr, "nothing: the fatal timer with the human limit"},
    {HumanMailOnly, 0, &THandshake::PingAgain, "the pings again (armed by nothing)"},
    {Success, 5, &THandshake::AllDone, "the report"},
    {Failure, 5, &THandshake::AllDone, "the report"},
    {Done, 0, nullptr, "nothing"},
};

void THandshake::PingAgain() {
    SendPings();
    stepTimer.SetTimeoutSec((unsigned long)Row(Waiting).seconds);
}

void THandshake::SetState(TState s, int seconds) {
    state = s;
    if (seconds > 0)
        stepTimer.SetTimeoutSec((unsigned long)seconds);
    else
        stepTimer.DisableTimeout();
    info.SetText(state >= Success ? result : static_cast<const char*>(TLangTrans(GetStateString())));
}

void THandshake::SendBanner() {
    const TKazorinVersion& v = TKazorinVersion::GetKazorinVersion();
    {
        TComm::TLockTx tx(comm);
        tx->Printf("\r\n\n %s / %s\r\n %s\r\n\n", v.productVersion, v.platform, v.kind);
    }
    SetState(Determining);
    SendPings();
}

void THandshake::StartPinging() {
    SetState(Waiting);
    CheckClientFingers();
    if (state == Waiting) SendPings();
}

void THandshake::SendPings() {
    TComm::TLockTx tx(comm);
    for (int i = 0; i < items.GetN(); ++i) {
        THandshakeItem& it = items.Get(i);
        if (!it.hasPing) continue;
        if (state == Determining && it.options.Action != ActionAnsi) continue;
        tx->PutBlock("\r", 1);
        tx->PutBlock(it.ping, it.pingLen);
    }
    if (state == Determining) return;
    if (ansiDetected) {
        tx->PutString("\r\33[K");
    } else {
        tx->PutString("\r");
        for (int i = 0; i < 25; ++i)
            tx->PutString("   ");
        tx->PutString("\r");
    }
    if (behave.MailOnly)
        tx->PutString(common.TextMailOnly);
    else if (common.FastType != 0)
        tx->PutString(common.TextEscTwice);
}

void THandshake::SendGreetings() {
    if (behave.MailOnly) {
        SendInfoFile("mailonly", TLangTrans("'Mail only' notification file"), 1);
        SetState(HumanMailOnly);
        return;
    }
    if (common.FastType == 2) {
        matched = THandshakeOptions{};
        profile.GetData(matched, items.GetFastTag());
        if (matched.HandshakeEnabled) {
            ReportSuccess();
        } else {
            char text[ResultSize + 40];
            snprintf(text, sizeof text, TLangTrans("Unknown handshake '%s' (see Common Handshake Options)"),
                     items.GetFastTag());
            ReportFailure(text);
        }
        return;
    }
    char name[40];
    snprintf(name, sizeof name, "hello-%s", line.Tag);
    if (!SendInfoFile(name, TLangTrans("greetings file"), 0))
        SendInfoFile("hello", TLangTrans("greetings file"), 1);
    SetState(Human);
    fatalTimer.SetTimeoutSec(
        (unsigned long)(common.TimeoutHuman > 0 ? common.TimeoutHuman : DefaultHumanSec));
}

bool THandshake::SendInfoFile(const char* name, const char* label, int required) {
    if (!name || !*name) return true;
    TPath path;
    callback.GetToolFile(path, name);
    bool found = path.Exist() != 0;
    if (!found) {
        const char* exts[] = {".ans", ".asc", ".txt"};
        for (const char* ext : exts) {
            if (ext[1] == 'a' && ext[2] == 'n' && !ansiDetected) continue;
            TPath tryPath;
            callback.GetToolFile(tryPath, name);
            tryPath.SetExt(ext);
            if (tryPath.Exist()) {
                path = tryPath;
                found = true;
                break;
            }
        }
    }
    if (!found) {
        if (required) log.Printf(*log.errorLevel, TLangTrans("File does not exist: %s"), path.GetPath());
        return false;
    }
    if (label) log.Printf(*log.normalLevel, TLangTrans("Sending %s: %s"), label, path.GetPath());
    if (!comm.WriteFile(path.GetPath())) {
        log.Printf(*log.errorLevel, TLangTrans("Error sending file: %s"), path.GetPath());
        return false;
    }
    return true;
}

void THandshake::CheckClientFingers() {
    if (state != Waiting && state != Human && state != HumanMailOnly) return;
    for (int i = 0; i < items.GetN(); ++i) {
        THandshakeItem& it = items.Get(i);
        if (!it.IsFound()) continue;
        if (it.options.Type != THandshakeOptions::Client && it.options.Type != THandshakeOptions::Ansi)
            continue;
        matched = it.options;
        ReportSuccess();
        return;
    }
}

void THandshake::ReportSuccess() {
    SendInfoFile(matched.LoadingText, nullptr, 1);
    if (matched.Action == ActionBanner) {
        ReportFailure(TLangTrans("Handshake failure (disconnected)"));
        return;
    }
    log.Printf(*log.normalLevel, TLangTrans("Handshake successful (%s)"), matched.Name);
    szcopy(result, matched.Name, sizeof result);
    SetState(Success);
    comm.NotifyTxEmpty();
}

void THandshake::ReportFailure(const char* text) {
    log.PutLine(*log.errorLevel, text);
    szcopy(result, text, sizeof result);
    SetState(Failure);
    comm.NotifyTxEmpty();
}

void THandshake::AllDone() {
    success = state == Success ? 1 : 0;
    SetState(Done);
    fatalTimer.DisableTimeout();
    if (attached) {
        comm.DetachCallback(this);
        attached = 0;
    }
    stepTimer.TimerNotifyNow();
}

void THandshake::CommReceiveNotify() {
    // Once the caller is known, what follows belongs to the protocol that comes next.
    if (state >= Success || state == Idle) return;
    bool carriageReturn = false;
    bool greetings = false;
    bool startPinging = false;
    {
        TComm::TLockRx rx(comm);
        unsigned n = unsigned(rx->GetUnread());
        const uint8_t* block = reinterpret_cast<const uint8_t*>(rx->GetPointer(rx->GetReadMark()));
        carriageReturn = memchr(block, '\r', n) != nullptr;
        for (int i = 0; i < items.GetN(); ++i) {
            THandshakeItem& it = items.Get(i);
            if (it.options.Type == THandshakeOptions::Ansi && state != Human) continue;
            it.Look(block, n);
            if (!it.IsFound()) continue;
            if (it.options.Action == ActionAnsi) {
                it.Reset();
                it.hasPing = 0;
                ansiDetected = 1;
                log.PutLine(*log.normalLevel, TLangTrans("ANSI detected"));
                if (state == Determining) startPinging = true;
            } else if (it.options.Action == ActionHuman) {
                it.Reset();
                if (state == Pausing) carriageReturn = true;
                if (state == Waiting) greetings = true;
            }
        }
        rx->SkipTail(n);
    }
    if (carriageReturn && state == Pausing) SendBanner();
    if (startPinging && state == Determining) StartPinging();
    if (greetings && state == Waiting) SendGreetings();
    CheckClientFingers();
}

void THandshake::CommNotifyTxEmpty() {
    if (state == Success || state == Failure) AllDone();
}

void THandshake::CommCarrierNotify(int on) {
    if (!on && state != Idle && state < Success)
        ReportFailure(TLangTrans("Handshake failure (carrier drop)"));
}

void THandshake::TimerNotifyNow() {
    if (state != Done) return;
    if (success)
        callback.HandshakeSuccess();
    else
        callback.HandshakeFailure();
}

void THandshake::TimerNotifyTimeout(TTimerClient* t) {
    if (t == &fatalTimer) {
        if (state == Idle || state >= Success) return;
        SendInfoFile(TLangTrans("timeout"), nullptr, 0);
        ReportFailure(TLangTrans("Handshake failure (fatal timeout)"));
        return;
    }
    if (const auto step = Row(state).onStep) (this->*step)();
}
