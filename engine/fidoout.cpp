// The netmail layout's scanner. A queued file of this layout has no name: it stands for every
// message whose stamp carries its id (the stamp's link field). Ties are made afresh at each full
// scan; a message tied to a file a line is still sending keeps its stamp and its tie, so the next
// scan never packs it a second time, and a message written meanwhile gets a file of its own: only
// the messages a listing took are marked sent when their file is finished.
#include "engine/fidoout.h"

#include "app/abort.h"
#include "app/startup.h"
#include "engine/trace.h"
#include "fido/packet.h"
#include "nodelist/find.h"
#include "nodelist/index.h"
#include "prof/aka.h"
#include "prof/registry.h"
#include "prof/route.h"
#include "util/langtrans.h"
#include "util/strings.h"
#include "util/stringtable.h"

#include <algorithm>
#include <cstring>
#include <set>

namespace {

const char* const kNetmailTag = "netmail";
// Bits from Lock up mark a message that is not to be sent.
constexpr uint32_t kNotToSend = 0xF0000000u;
constexpr uint32_t kAttachBits =
    TFidoAttr::FileAttach | TFidoAttr::Xmail | TFidoAttr::FileKill | TFidoAttr::FileTruncate;

// Only kludge lines, carriage returns, line feeds and blanks.
bool IsEmptyText(const char* text, unsigned long length) {
    bool lineStart = true, kludge = false;
    for (unsigned long i = 0; i < length; ++i) {
        char c = text[i];
        if (c == '\r' || c == '\n') {
            lineStart = true;
            kludge = false;
            continue;
        }
        if (lineStart && c == 1) kludge = true;
        lineStart = false;
        if (kludge || c == ' ' || c == '\t') continue;
        return false;
    }
    return true;
}

} // namespace

TFidoOutbound::TFidoOutbound(TOutbound& queue, TZazAppData& appData, TFidoPacketsWrite& packets)
    : TOutboundBase(queue, appData), Packets(&packets),
      AreaList(appData.GetLog(), *appData.mailerProfile, appData.registry->jam, *appData.nodeProfile),
      Area(AreaList, nullptr), Msg(appData.GetLog()), RouteProfile(appData.routeProfile),
      Routes(log, 50, 100) {}

TFidoOutbound::~TFidoOutbound() {
    if (Area.IsOpen()) Area.Close();
}

void TFidoOutbound::Initialize() {
    ReadDebugSwitches(*AppData.profilePaths);
    BuildRouteTable();
    AreaList.ReadAreaTags();
    if (!Area.IsOpen()) Area.SelectArea(kNetmailTag, 0);
}

void TFidoOutbound::BuildRouteTable() {
    Routes.ClearTable();
    TStringList tags(200, 200);
    if (RouteProfile && RouteProfile->GetTagList(TRouteProfile::Route(), tags)) {
        for (unsigned i = 0; const char* tag = tags.GetString(i); ++i) {
            TRouteOptions r{};
            RouteProfile->GetData(r, tag);
            if (!r.Enabled) continue;
            TAddressWild parser;
            TAddressList patterns(10, 10);
            patterns.ParseList(parser, r.Filter);
            patterns.SortList(1);
            TAddressTo to;
            to.ParseAddress(r.To);
            if (to.IsBadNumber() || !patterns.GetItemsInContainer()) continue;
            Routes.AddFilter(to, patterns);
        }
    }
    Routes.SortTable();
    if (GetInoutSwitches().MsgRoute.enabled) Routes.PrintTable();
}

int TFidoOutbound::IsOwnAddress(const TAddress& a) const {
    const TAkaList& akas = *AppData.akaList;
    if (a == akas.GetMainAddress()) return 1;
    TAddressList own(10, 10);
    akas.GetAllMatch(a, own);
    return own.Find(TAddressX(a)) != kSmartNotFound;
}

uint32_t TFidoOutbound::AttachBits(const TFidoMsg& msg) {
    // A message that came from elsewhere may not name files of this system to send or delete.
    return (msg.Attr & TFidoAttr::Local) ? uint32_t(msg.Attr) & kAttachBits : 0;
}

int TFidoOutbound::RouteMessage(const TFidoMessageStamp& stamp, TAddress& call) {
    const TAddress& dest = stamp.To;
    if (stamp.Attributes & (TFidoAttr::Crash | TFidoAttr::Direct)) {
        call = dest;
        return 1;
    }
    TAddress target;
    if (!Routes.GetRoute(dest, call, &target)) return 0;
    if (TAddressTo(target).Compare(TAddressTo::Host()) != 0) return 1;
    TNodelistFind* find = Queue.GetNodelistFind();
    if (!find) return 1;
    TNodelistData nodes(*find);
    if (!find->GetNodes(nodes, dest)) return 1;
    int at = -1;
    for (unsigned i = 0; i < nodes.Nodes; ++i)
        if (nodes.Node(i) == dest.Node) at = int(i);
    for (int i = at; i >= 0; --i) {
        uint8_t kw = nodes.NodeKeyword(unsigned(i));
        if (kw == nlindex::KwHub || kw == nlindex::KwHost) {
            call = TAddress(dest.Zone, dest.Net, nodes.Node(unsigned(i)), 0);
            break;
        }
    }
    return 1;
}

int TFidoOutbound::PackMessage(TFidoMessageStamp& stamp, const TAddress& call) {
    if (stamp.Reserved) {
        log.Printf(1, "TFidoOutbound::PackMessage B");
        return 0;
    }
    if ((stamp.Attributes & kNotToSend) || IsOwnAddress(stamp.To)) return 0;
    TQueueAddress* e = Queue.FindOrAddAddress(call);
    if (!e) return 0;
    const uint32_t m = stamp.Attributes;
    uint32_t attr = TQueAttr::Netmail | TQueAttr::Fido;
    if (m & TFidoAttr::Xmail)
        attr |= TQueAttr::Xmail;
    else if (m & TFidoAttr::FileAttach)
        attr |= TQueAttr::File;
    if (m & TFidoAttr::Hold)
        attr |= TQueAttr::Hold;
    else if (m & TFidoAttr::Immediate)
        attr |= TQueAttr::Immediate;
    else if (m & TFidoAttr::Crash)
        attr |= TQueAttr::Crash;
    TQueueFile* f = nullptr;
    const bool plain = !(attr & (TQueAttr::File | TQueAttr::Xmail | QueFileBox));
    if (plain) f = e->FindFile(attr, 1 | 4 | 8);
    TLogLevel& trace = GetInoutSwitches().FidoOutbound;
    if (f) {
        if (trace.enabled)
            log.Printf(trace, "Adding message %ld to existing packet %ld", long(stamp.Number),
                       long(f->GetID()));
    } else {
        f = e->AddFile(attr);
        if (!f) {
            log.Printf(1, "TFidoOutbound::PackMessage M");
            return 0;
        }
        if (trace.enabled)
            log.Printf(trace, "Adding message %ld to new packet %ld", long(stamp.Number), long(f->GetID()));
    }
    stamp.Reserved = f->GetID();
    if (GetInoutSwitches().MsgRoute.enabled) {
        TStringCat names(200);
        TFidoAttr(m).GetAsString(names, 1);
        log.Printf("%ld, %s -> %s -> %s, %s, size=%ld, date=%lu, crc=%lx", long(stamp.Number),
                   TAddressString(TAddressX(stamp.From)).GetString(),
                   TAddressString(TAddressX(stamp.To)).GetString(),
                   TAddressString(TAddressX(call)).GetString(), names.GetString(), long(stamp.TextLength),
                   (unsigned long)stamp.DateWritten, (unsigned long)stamp.HeaderCrc);
    }
    return 1;
}

void TFidoOutbound::ScanOutbound() {
    Initialize();
    log.Printf(TLangTrans("Scanning FrontDoor outbound (%s)"), Area.GetPath());
    TMsgAreaOpen open(Area);
    if (!Area.IsOpen()) return;
    // The files a line holds now: their messages keep their stamps and ties through the rescan,
    // and what their listings took is remembered; every other file goes now.
    std::set<uint32_t> held;
    for (unsigned k = 0; k < Queue.GetEntryCount(); ++k)
        for (TQueueFile* f : Queue.GetEntry(k)->Files)
            if (f->IsLive() && f->IsInUse()) held.insert(f->GetID());
    std::erase_if(Listed, [&](const auto& listed) { return !held.count(listed.first); });
    for (int i = 0; TFidoMessageStamp* s = Area.GetEngine()->GetStampAt(i); ++i) {
        const bool keep = s->Reserved && held.count(s->Reserved);
        s->SetLocked(keep);
        if (!keep) s->Reserved = 0;
    }
    Area.ScanMsgNumbers();
    const int n = Area.GetNumMessages();
    log.Printf(TLangTrans("%d messages found"), n);
    int packed = 0;
    for (int i = 0; i < n; ++i) {
        AppData.abortButton->Pump();
        if (!Area.ReadMessage(Msg, i)) continue;
        TFidoMessageStamp* s = Area.GetMessageStamp(i);
        if (!s || s->Reserved) continue;
        // The stamp as this scan sees the message: attach bits only where they may count.
        s->Attributes = (uint32_t(Msg.Attr) & ~kAttachBits) | AttachBits(Msg);
        TAddress call;
        if (!RouteMessage(*s, call)) continue;
        packed += PackMessage(*s, call);
    }
    if (GetLogLevel(TDebugOutbound::PackMessage).enabled)
        log.Printf(TLangTrans("%d messages to send"), packed);
}

int TFidoOutbound::GetSendFiles(TQueueFile& file, TSendFiles& list) {
    if (!file.IsLive()) return 0;
    TNodeOptions node{};
    char tag[TAddressString::Size];
    szcopy(tag, TAddressString(TAddressX(file.Address)).GetString(), sizeof tag);
    AppData.nodeProfile->GetData(node, tag);
    TAddress own;
    AppData.akaList->GetOneMatch(file.Address, own);
    TMsgAreaOpen open(Area);
    if (!Area.IsOpen()) return 0;
    TFidoPacketWrite* packet = nullptr;
    int attaches = 0;
    // The messages this listing stands for; only these count as sent with it.
    Listed.erase(file.GetID());
    std::vector<TFidoMessageStamp*> taken;
    const int n = Area.GetNumMessages();
    for (int i = 0; i < n; ++i) {
        TFidoMessageStamp* s = Area.GetEngine()->GetStampAt(i);
        if (!s || !s->IsValid() || s->Reserved != file.GetID()) continue;
        AppData.abortButton->Pump();
        if (!Area.ReadMessage(Msg, i)) {
            log.Printf(1, "TFidoOutbound::GetSendFiles() !ReadMessage");
            s->Reserved = 0;
            continue;
        }
        taken.push_back(s);
        if (node.NoEmptyNetmail && IsEmptyText(Msg.GetTextStart(), Msg.GetTextLength())) {
            if (GetInoutSwitches().MsgRoute.enabled) log.Printf("Empty netmail: %ld", long(Msg.MsgNum));
        } else {
            if (!packet) {
                if (!Queue.HasSessionPackets() || !(packet = Packets->CreatePacket(own, file.Address))) {
                    log.Printf(0, "%s", (const char*)TLangTrans("Cannot create a temporary mail packet"));
                    return LeftUnsent(file, list);
                }
            }
            if (!packet->WriteMessage(Msg)) {
                log.Printf(0, "%s", (const char*)TLangTrans("Cannot write to a temporary mail packet"));
                // A packet short of a tied message must not go: all of them would count as sent.
                packet->DiscardPacket();
                Packets->ClosePacket(packet);
                return LeftUnsent(file, list);
            }
        }
        const uint32_t bits = AttachBits(Msg);
        if (bits & (TFidoAttr::FileAttach | TFidoAttr::Xmail)) {
            uint32_t a = TQueAttr::File | TQueAttr::Fido;
            if (bits & TFidoAttr::FileKill)
                a |= QueDeleteAfter;
            else if (bits & TFidoAttr::FileTruncate)
                a |= QueTruncateAfter;
            char subject[sizeof Msg.Header.subject + 1];
            szcopy(subject, Msg.Header.subject, sizeof subject);
            int listed = 0;
            for (char* w = strtok(subject, " "); w; w = strtok(nullptr, " ")) {
                TSendFile f(file.Address, a, w, nullptr);
                if (f.LocalPath[0] && list.AddSendFile(f) >= 0) ++listed;
            }
            if (listed) ++attaches;
        }
    }
    if (packet) {
        const bool closed = packet->TFidoPacketWrite::ClosePacket();
        const std::string path = packet->GetName();
        if (closed) {
            TSendFile f(file.Address, uint32_t(QueTemporary) | TQueAttr::Netmail | TQueAttr::Fido,
                        path.c_str(), nullptr);
            if (f.LocalPath[0] && list.AddSendFile(f)) {
                Packets->ClosePacket(packet);
                NoteListed(file, taken);
                return 1;
            }
        }
        log.Printf(0, "%s", (const char*)TLangTrans("Cannot write to a temporary mail packet"));
        packet->DiscardPacket();
        Packets->ClosePacket(packet);
        return LeftUnsent(file, list);
    }
    NoteListed(file, taken);
    if (attaches) return 1;
    log.Printf(1, "Empty netmail with no attaches");
    return 0;
}

void TFidoOutbound::NoteListed(const TQueueFile& file, const std::vector<TFidoMessageStamp*>& taken) {
    std::vector<unsigned long>& numbers = Listed[file.GetID()];
    numbers.clear();
    for (TFidoMessageStamp* s : taken) {
        // Held through any rereading of the area until the session is over: a stamp read afresh
        // would have lost its tie, and the message would go a second time.
        s->SetLocked(1);
        numbers.push_back(s->Number);
    }
    std::sort(numbers.begin(), numbers.end());
}

int TFidoOutbound::LeftUnsent(TQueueFile& file, TSendFiles& list) {
    Listed.erase(file.GetID());
    list.Flush();
    log.Printf(1, "Netmail for %s left unsent: no temporary mail packet could be written",
               TAddressString(TAddressX(file.Address)).GetString());
    return kSendFilesFailed;
}

int TFidoOutbound::AllFilesSent(TQueueFile& file) {
    std::vector<unsigned long> went;
    if (auto it = Listed.find(file.GetID()); it != Listed.end()) {
        went = std::move(it->second);
        Listed.erase(it);
    }
    TMsgAreaOpen open(Area);
    if (!Area.IsOpen()) return 1;
    for (int i = 0; TFidoMessageStamp* s = Area.GetEngine()->GetStampAt(i); ++i) {
        if (!s->IsValid() || s->Reserved != file.GetID()) continue;
        AppData.abortButton->Pump();
        s->Reserved = 0;
        s->SetLocked(0);
        // A message tied after the listing was not in what went: the next scan ties it afresh.
        if (std::binary_search(went.begin(), went.end(), s->Number)) Area.NoteMessageSent(*s);
    }
    return 1;
}

void TFidoOutbound::ReleaseQueueFile(TQueueFile& file) {
    Listed.erase(file.GetID());
    for (int i = 0; TFidoMessageStamp* s = Area.GetEngine() ? Area.GetEngine()->GetStampAt(i) : nullptr; ++i)
        if (s->Reserved == file.GetID()) {
            s->Reserved = 0;
            s->SetLocked(0);
        }
}

int TFidoOutbound::WriteNetmailMessage(TFidoMsg& msg) {
    Initialize();
    TMsgAreaOpen open(Area);
    if (!Area.IsOpen()) return 0;
    return Area.WriteMessage(msg);
}
