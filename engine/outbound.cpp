// The outbound queue: entries merged by address from every layout, the queued files' road through
// a mail session (listing, each file sent, the file finished), the disposal of sent files, the
// search for the next entry to call, and the queue state file qstate.x.
//
// qstate.x, section [Outbound State], one key per entry (its address text):
//   "%lx %lx  %d %d %d %d  %d %d" = attributes, forced flags, dials, busy, no-connect, failures,
//   state, last session code.
#include "engine/outbound.h"
#include "engine/queuedlg.h"
#include "engine/queuewin.h"

#include "app/abort.h"
#include "app/frame.h"
#include "app/startup.h"
#include "engine/fidoout.h"
#include "engine/trace.h"
#include "fido/packet.h"
#include "platform/msgbox.h"
#include "prof/aka.h"
#include "prof/line.h"
#include "prof/registry.h"
#include "util/langtrans.h"
#include "util/strings.h"
#include "util/stringtable.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <string>
#include <strings.h>
#include <sys/stat.h>
#include <vector>

namespace {

const char* const kStateSection = "Outbound State";
// The longest key list read from qstate.x: a queue of well over 100,000 entries.
constexpr unsigned kMostStateKeys = 4u << 20;

} // namespace

// ---- TOutboundBase

TOutboundBase::TOutboundBase(TOutbound& queue, TZazAppData& appData)
    : TSmartChainItem<TOutboundBase>(queue), TLogOwner(queue.GetLog()), Queue(queue), AppData(appData) {}

// ---- TOutbound

TOutbound::TOutbound(TKazorinEngine* engine, TZazAppData& appData)
    : TSmartChainOwner<TOutboundBase>(1), TLogOwner(appData.GetLog()),
      TZazMDIListBox(*appData.frame, ResId, 1), Engine(engine), AppData(appData),
      NodelistFind(appData.nodelistFind), Binkley(appData.GetLog(), appData.outboundSet, *appData.akaList),
      StateFile(TLogWrite::GetNoLog(), *appData.profilePaths, "qstate.x"), PacketNames(".pkt", "") {
    SetSortOrder(SortByCompare);
    SetupQueueWindow();
    Packets = std::make_unique<TFidoPacketsWrite>(appData.GetLog(), *appData.nodeProfile, appData.akaList);
    NetmailPackets =
        std::make_unique<TFidoPacketsWrite>(appData.GetLog(), *appData.nodeProfile, appData.akaList);
    BinkleyScanner = new TBinkleyOutbound(*this, appData, Binkley);
    FidoScanner = new TFidoOutbound(*this, appData, *NetmailPackets);
    ZazScanner = new TZazOutbound(*this, appData, appData.registry->request);
    Initialize();
}

TOutbound::~TOutbound() {
    delete FilesWindow;
    FilesWindow = nullptr;
    DeleteChainItems();
    FidoScanner = nullptr;
    ZazScanner = nullptr;
    BinkleyScanner = nullptr;
    Index.clear();
    GetListBoxData().DestroyAllItems();
    GetListBoxData().DeleteCondemned();
    char text[80];
    if (LiveFiles != 0) {
        snprintf(text, sizeof text, "NQueueFiles == %ld", LiveFiles);
        log.Printf(1, "%s", text);
        ::MessageBox(nullptr, text, "~TOutbound", MB_OK);
    }
    if (LiveEntries != 0) {
        snprintf(text, sizeof text, "NQueueAddressTotal == %ld", LiveEntries);
        log.Printf(1, "%s", text);
        ::MessageBox(nullptr, text, "~TOutbound", MB_OK);
    }
}

void TOutbound::Initialize() {
    AppData.Initialize();
    SetupSessionPackets();
    if (!StateFile.Initialize()) StateFile.Create();
}

namespace {

// A folder of the server's own; empty (with a log line) when it cannot be.
std::string MakeOwnFolder(TLogWrite& log, const std::string& dir) {
    if (dir.size() >= kPathFieldSize) {
        log.Printf(1, "Folder for session packets longer than %u bytes: %s", kPathFieldSize - 1, dir.c_str());
        return {};
    }
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
        log.Printf(1, "Cannot create the folder for session packets: %s (%s)", dir.c_str(), strerror(errno));
        return {};
    }
    return dir;
}

// The names of the packets (finished or half-written) in a folder, without its subfolders.
std::vector<std::string> PacketsIn(const std::string& dir) {
    std::vector<std::string> names;
    DIR* d = opendir(dir.c_str());
    if (!d) return names;
    while (const dirent* e = readdir(d)) {
        const size_t n = strlen(e->d_name);
        const char* ext = n > 4 ? e->d_name + n - 4 : "";
        struct stat st {};
        const std::string path = dir + "/" + e->d_name;
        if ((!strcasecmp(ext, ".pkt") || !strcasecmp(ext, ".p2k") || !strcasecmp(ext, ".qqq")) &&
            lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode))
            names.emplace_back(e->d_name);
    }
    closedir(d);
    return names;
}

} // namespace

void TOutbound::SetupSessionPackets() {
    SessionPackets.clear();
    ReplyPackets.clear();
    const char* out = AppData.mailPaths.PacketsOut;
    if (out[0]) {
        SessionPackets = MakeOwnFolder(log, std::string(out) + "/" + kSessionPacketsFolder);
        if (!SessionPackets.empty()) ReplyPackets = MakeOwnFolder(log, SessionPackets + "/replies");
        if (ReplyPackets.empty()) SessionPackets.clear();
    }
    // The half-written packets and their finished names stay in these folders: neither the tosser's
    // temporary folder nor its packets-out folder holds a packet of the server's while it is in use.
    PacketNames.SetDirectory(SessionPackets.c_str());
    NetmailPackets->SetPktDirectory(SessionPackets.c_str(), SessionPackets.c_str());
    Packets->SetPktDirectory(ReplyPackets.c_str(), ReplyPackets.c_str());
}

void TOutbound::RemoveSessionTemporaries() {
    if (SessionPackets.empty()) return;
    for (const std::string& name : PacketsIn(SessionPackets)) {
        // Each is a copy: its messages wait unsent in the netmail area.
        const std::string path = SessionPackets + "/" + name;
        if (unlink(path.c_str()) == 0)
            log.Printf("Temporary packet of an earlier run removed: %s", path.c_str());
        else
            log.Printf(1, "Cannot remove the temporary packet of an earlier run: %s (%s)", path.c_str(),
                       strerror(errno));
    }
    for (const std::string& name : PacketsIn(ReplyPackets)) {
        const std::string path = ReplyPackets + "/" + name;
        const size_t n = name.size();
        if (!strcasecmp(name.c_str() + n - 4, ".qqq")) {
            // Its writer was killed before it was whole: the reply never went anywhere.
            unlink(path.c_str());
            continue;
        }
        HandReplyToTosser(path.c_str());
    }
}

int TOutbound::HandReplyToTosser(const char* path) {
    TPath file;
    if (!file.SetPath("", path, 1)) return 0;
    const size_t n = strlen(path);
    TUniqueFileName names(n > 4 && !strcasecmp(path + n - 4, ".p2k") ? ".p2k" : ".pkt",
                          AppData.mailPaths.PacketsOut);
    // One rename: the tosser bundles it for the node like a packet of its own.
    if (!names.RenameFile(file, &log)) {
        log.Printf(1, "Reply packet left unsent not handed to the tosser: %s", path);
        return 0;
    }
    log.Printf("Reply packet left unsent handed to the tosser: %s", file.GetPath());
    return 1;
}

TOutboundBase* TOutbound::GetScanner(uint32_t attr) const {
    if (attr & TQueAttr::Binkley) return BinkleyScanner;
    if (attr & TQueAttr::Fido) return FidoScanner;
    return ZazScanner;
}

void TOutbound::IndexEntry(TQueueAddress* entry) {
    Index[entry->Address] = entry;
}

void TOutbound::UnindexEntry(TQueueAddress* entry) {
    auto it = Index.find(entry->Address);
    if (it != Index.end() && it->second == entry) Index.erase(it);
}

void TOutbound::RedrawRow(unsigned row) {
    if (GetRescanLock().GetLockCount()) return;
    if (TSmartListBoxItem* item = GetListBoxData().GetListBoxItem(row))
        TSmartListBoxOwner::UpdateListBoxItem(item);
}

TQueueAddress* TOutbound::FindAddress(const TAddress& address) const {
    auto it = Index.find(address);
    return it == Index.end() ? nullptr : it->second;
}

TQueueAddress* TOutbound::FindOrAddAddress(const TAddress& address) {
    // 0:0/0.0 is what an address that did not parse becomes; nothing is ever sent to it.
    if (address == TAddress()) {
        log.Printf(1, "Outbound queue: no entry for the zero address 0:0/0.0");
        return nullptr;
    }
    if (TQueueAddress* e = FindAddress(address)) {
        e->Revive();
        return e;
    }
    if (GetEntryCount() >= MaxEntries) {
        // An entry outside the rows would never be called, counted or freed; its mail stays on disk.
        if (ScanLock.GetLockCount())
            Refused.insert(address);
        else
            log.Printf(1, "Outbound queue full (%u entries): %s is not queued", MaxEntries,
                       TAddressString(address).GetString());
        return nullptr;
    }
    TQueueAddress* e = new TQueueAddress(*this);
    TLockBoolLock rescan(GetRescanLock(), 1);
    GetListBoxData().AddListBoxItem(e);
    e->SetAddress(address);
    IndexEntry(e);
    return e;
}

TQueueAddress* TOutbound::AddForcedAddress(const TAddress& address, uint32_t bits) {
    TQueueAddress* e = FindOrAddAddress(address);
    if (e) e->SetForced(bits);
    return e;
}

TQueueAddress* TOutbound::NextReadyEntry(TQueueAddress* after) {
    unsigned n = GetEntryCount();
    if (!n) return nullptr;
    if (NextToCall >= n) NextToCall = 0;
    unsigned start = NextToCall;
    if (after) {
        int at = GetListBoxData().GetItemIndex(after);
        if (at != kSmartNotFound) {
            start = unsigned(at) + 1 >= n ? 0 : unsigned(at) + 1;
            if (start == NextToCall) return nullptr;
        }
    }
    unsigned i = start;
    do {
        TQueueAddress* e = GetEntry(i);
        if (e && e->IsReadyToCall()) return e;
        i = i + 1 >= n ? 0 : i + 1;
    } while (i != NextToCall);
    return nullptr;
}

void TOutbound::ScanOutbound() {
    if (ScanLock.GetLockCount()) {
        log.Printf(0, "Outbound scan - lock...");
        return;
    }
    TLockBoolLock scan(ScanLock);
    TLockBoolLock rescan(GetRescanLock(), 1);
    TLockBoolLock frame(AppData.frame->GetLockNotify(), 1);
    TLockProfile nodes(*AppData.nodeProfile);
    for (unsigned i = 0; i < GetEntryCount(); ++i)
        GetEntry(i)->DropFiles(0);
    AppData.Initialize();
    Refused.clear();
    ZazScanner->ScanOutbound();
    if (AppData.outboundSet.ScanBinkley) BinkleyScanner->ScanOutbound();
    if (AppData.outboundSet.ScanFrontDoor) FidoScanner->ScanOutbound();
    RemoveDeadEntries();
    if (!Refused.empty())
        log.Printf(1, "Outbound queue full (%u entries): %u more addresses with mail are not queued",
                   MaxEntries, unsigned(Refused.size()));
    Refused.clear();
}

int TOutbound::CountAllFiles() {
    unsigned n = GetEntryCount();
    for (unsigned i = 0; i < n; ++i)
        CountFiles(*GetEntry(i));
    return int(n);
}

void TOutbound::CountFiles(TQueueAddress& entry) {
    TLockBoolLock row(entry.GetUpdateLock(), entry.RowNotify());
    TLockBoolLock counting(CountLock);
    entry.FileCount = 0;
    entry.ByteCount = 0;
    TSendFiles list(log);
    TSendFiles matches(TLogWrite::GetNoLog());
    std::vector<TQueueFile*> files = entry.Files;
    for (TQueueFile* f : files) {
        if (!f->IsLive()) continue;
        const int listed = GetSendFiles(*f, list, 1);
        if (listed == kSendFilesFailed) continue;
        if (!listed) {
            AllFilesSent(*f, 1);
            continue;
        }
        for (int i = 0; i < list.GetN(); ++i) {
            const TSendFile& s = list.GetFile(i);
            if (!strpbrk(s.LocalPath, "*?") && (s.Size || s.Time)) {
                // The record was just made from the file itself: it exists, with that size.
                ++entry.FileCount;
                entry.ByteCount += s.Size;
            } else {
                matches.Flush();
                matches.AddSendFiles(s.Address, s.Attr, s.LocalPath, s.RemoteName);
                for (int j = 0; j < matches.GetN(); ++j) {
                    ++entry.FileCount;
                    entry.ByteCount += matches.GetFile(j).Size;
                }
            }
            // The layout makes a temporary again when the file is really sent.
            if (s.Attr & QueTemporary) {
                TPath p;
                if (p.SetPath("", s.LocalPath, 1)) p.Remove();
            }
        }
    }
}

void TOutbound::RescanAddress(TQueueAddress& entry, uint32_t layouts) {
    {
        TLockBoolLock row(entry.GetUpdateLock(), entry.RowNotify());
        entry.DropFiles(layouts);
        if (!layouts || (layouts & TQueAttr::Zaz)) ZazScanner->ScanAddress(entry);
        if (AppData.outboundSet.ScanBinkley && (!layouts || (layouts & TQueAttr::Binkley)))
            BinkleyScanner->ScanAddress(entry);
        CountFiles(entry);
    }
    entry.RecountAttributes();
}

void TOutbound::RemoveDeadEntries() {
    TLockBoolLock rescan(GetRescanLock(), 1);
    TLockProfile nodes(*AppData.nodeProfile);
    TSmartListBoxData& rows = GetListBoxData();
    for (unsigned i = 0; i < rows.GetListBoxItemCount(); ++i)
        GetEntry(i)->RecountAttributes();
    std::vector<TQueueAddress*> dead;
    for (unsigned i = 0; i < rows.GetListBoxItemCount(); ++i) {
        TQueueAddress* e = GetEntry(i);
        if (!e->IsLive() && !e->IsInUse()) dead.push_back(e);
    }
    for (TQueueAddress* e : dead) {
        UnindexEntry(e);
        rows.DestroyListBoxItem(e);
    }
    rows.DeleteCondemned();
}

// ---- queued files in a session

int TOutbound::GetSendFiles(TQueueFile& file, TSendFiles& list, int force) {
    list.Flush();
    if (!force && (file.Attr & TQueAttr::Request)) return 0;
    TOutboundBase* s = GetScanner(file.Attr);
    const int listed = s ? s->GetSendFiles(file, list) : 0;
    if (listed == kSendFilesFailed) list.Flush();
    return listed;
}

void TOutbound::NotifyFileSent(TQueueFile& file, const TSendFile& sent) {
    if (TOutboundBase* s = GetScanner(file.Attr)) s->NotifyFileSent(file, sent);
}

int TOutbound::NoteFileSent(TQueueFile& file, const TSendFile& sent, TMailSessionDoor::TSentCode code) {
    if (code != TMailSessionDoor::FileSent && code != TMailSessionDoor::FileSkipped) return 0;
    DisposeSentFile(sent);
    NotifyFileSent(file, sent);
    return 1;
}

int TOutbound::AllFilesSent(TQueueFile& file, int success) {
    if (!file.IsLive()) return 0;
    if (GetInoutSwitches().TraceSend.enabled)
        log.Printf("TOutbound::AllFilesSent() success=%d queAttr=%lx", success, (unsigned long)file.Attr);
    file.Pending = 0;
    if ((file.Attr & TQueAttr::Request) && !success) return 1;
    TOutboundBase* s = GetScanner(file.Attr);
    int r = s ? s->AllFilesSent(file) : 1;
    file.Kill();
    return r;
}

void TOutbound::NoteSessionCompleted(int success) {
    TQueueFileI walk(*this, nullptr);
    while (TQueueFile* f = walk.GetNextFile()) {
        if (!f->Pending) {
            // Held by the walk itself; finishing it needs no other holder.
            AllFilesSent(*f, success);
        }
    }
    walk.ReleaseFile();
    // The rows of entries with files finished since their last count show what is left now, not
    // what was there before the call.
    for (unsigned i = 0; i < GetEntryCount(); ++i) {
        TQueueAddress& entry = *GetEntry(i);
        if (!entry.IsLive() ||
            std::none_of(entry.Files.begin(), entry.Files.end(), [](TQueueFile* f) { return !f->IsLive(); }))
            continue;
        CountFiles(entry);
        entry.RecountAttributes();
    }
}

bool TOutbound::IsBusyFlagHeld(const TAddress& a) {
    TPath flag;
    struct stat st;
    return Binkley.IsUsable() && Binkley.GetControlFilePath(flag, a, 0) && stat(flag.GetPath(), &st) == 0 &&
           !Binkley.IsBusyFileStale(flag.GetPath());
}

void TOutbound::DisposeSentFile(const TSendFile& sent) {
    TPath p;
    if (!p.SetPath("", sent.LocalPath, 1)) return;
    int traced = GetInoutSwitches().SendingFiles.enabled;
    if (sent.Attr & QueTemporary) {
        if (traced) log.Printf(1, "Deleting temporary file: %s", sent.LocalPath);
        p.Remove();
    } else if (sent.Attr & QueDeleteAfter) {
        if (traced) log.Printf(1, "Deleting file: %s", sent.LocalPath);
        p.Remove();
    } else if (sent.Attr & QueTruncateAfter) {
        if (traced) log.Printf(1, "Truncating file: %s", sent.LocalPath);
        p.Truncate();
    }
}

void TOutbound::DeleteUnsentTemporaries(TSendFiles& list) {
    TSendFile f;
    while (list.GetSendFile(f)) {
        if (f.Attr & QueTemporary) {
            if (GetInoutSwitches().SendingFiles.enabled)
                log.Printf("Deleting unsent temporary: %s", f.LocalPath);
            TPath p;
            if (p.SetPath("", f.LocalPath, 1)) p.Remove();
        }
        list.NotifyFileSent();
    }
}

void TOutbound::DeleteQueuedFile(TQueueFile& file) {
    TSendFiles list(log);
    GetSendFiles(file, list, 0);
    TSendFile f;
    while (list.GetSendFile(f)) {
        DisposeSentFile(f);
        NotifyFileSent(file, f);
        list.NotifyFileSent();
    }
    AllFilesSent(file, 1);
}

// ---- commands

TQueueAddress* TOutbound::ChooseEntry(const char* caption) {
    TAddress a;
    if (!Chooser || !Chooser->ChooseAddress(TLangTrans(caption), a)) return nullptr;
    TQueueAddress* e = FindOrAddAddress(a);
    if (e) SelectListBoxItem(e);
    return e;
}

TQueueAddress* TOutbound::ExecutePoll() {
    TAddress a;
    if (!Chooser || !Chooser->ChooseAddress(TLangTrans("Poll"), a)) return nullptr;
    return PollAddress(a);
}

TQueueAddress* TOutbound::PollAddress(const TAddress& address) {
    TQueueAddress* e = FindOrAddAddress(address);
    if (!e) return nullptr;
    SelectListBoxItem(e);
    e->Poll();
    return e;
}

TQueueAddress* TOutbound::ExecuteSendFiles() {
    TQueueAddress* e = ChooseEntry("Send files");
    if (e) ExecuteSendFilesDialog(*this, *e);
    return e;
}

TQueueAddress* TOutbound::ExecuteRequestFiles() {
    TQueueAddress* e = ChooseEntry("Request files");
    if (e) ExecuteRequestFilesDialog(*this, *e);
    return e;
}

TQueueAddress* TOutbound::AddPermanentAddress() {
    TAddress a;
    if (!Chooser || !Chooser->ChooseAddress(TLangTrans("Add permanent address"), a)) return nullptr;
    TQueueAddress* e = AddForcedAddress(a, TQueAttr::Keep);
    if (e) SelectListBoxItem(e);
    return e;
}

// ---- helpers

char* TOutbound::GetRequestFileName(const TAddress& address, char* buf, unsigned size) {
    snprintf(buf, size, "%04x%04x.req", address.Net, address.Node);
    return buf;
}

TPath& TOutbound::GetTempFile(TPath& path) {
    return AppData.frame->GetTempFile(path);
}

int TOutbound::GetUniquePacketName(TPath& path) {
    // Without the folder the names would be claimed in whatever folder the program runs in.
    if (!HasSessionPackets()) {
        log.Printf(1, "No outbound packet folder (PacketsOut): mail packets are not sent");
        return 0;
    }
    return PacketNames.GetFileName(path, &log);
}

int TOutbound::GetOutboundPath(TPath& path, const char* name) {
    return path.SetPath(AppData.mailPaths.Outbound, name, 0);
}

// ---- qstate.x

void TOutbound::LoadState() {
    log.Printf("%s", (const char*)TLangTrans("Loading outbound queue state"));
    AppData.abortButton->Pump();
    TLockBoolLock rescan(GetRescanLock(), 1);
    TLockProfile state(StateFile);
    TLockProfile nodes(*AppData.nodeProfile);
    // The key list grows as far as the queue needs: a list cut at a fixed size would forget the
    // state of every entry past it.
    std::vector<char> keys(5000);
    int n = 0;
    for (;;) {
        n = StateFile.BaseGetEntries(kStateSection, keys.data(), unsigned(keys.size()));
        if (n < int(keys.size()) - 10 || keys.size() >= kMostStateKeys) break;
        keys.resize(keys.size() * 2);
    }
    char value[StateValueSize];
    for (int at = 0; at < n && keys[at];) {
        const char* key = &keys[at];
        at += int(strlen(key)) + 1;
        AppData.abortButton->Pump();
        StateFile.GetString(kStateSection, key, value, sizeof value);
        TAddressX a;
        a.ParseAddress(key);
        if (a.IsBadNumber()) continue;
        TQueueAddress* e = FindOrAddAddress(a);
        if (!e) continue;
        ParseStateValue(*e, value);
    }
}

void TOutbound::ParseStateValue(TQueueAddress& e, const char* value) {
    unsigned long attr = 0, forced = 0;
    int dials = 0, busy = 0, noConnect = 0, failure = 0, state = 0, code = 0;
    int got = sscanf(value, "%lx %lx %d %d %d %d %d %d", &attr, &forced, &dials, &busy, &noConnect, &failure,
                     &state, &code);
    if (got < 0) got = 0;
    TQueueAddress::TState stored = TQueueAddress::None;
    if (got >= 7 && !TQueueAddress::StateFromStored(state, stored))
        log.Printf(1, "qstate.x: %s has state %d, which names none: none is used", e.AddressText.GetString(),
                   state);
    if (code < 0 || code > SessionStop) code = 0;
    if (got >= 1) e.Attr = uint32_t(attr);
    if (got >= 2) e.Forced = uint32_t(forced) & 0xF081;
    if (got >= 3) e.Dials = uint16_t(dials);
    if (got >= 4) e.BusyCount = uint16_t(busy);
    if (got >= 5) e.NoConnectCount = uint16_t(noConnect);
    if (got >= 6) e.FailureCount = uint16_t(failure);
    e.LastSessionCode = int16_t(got >= 8 ? code : 0);
    e.SetState(stored);
    if (got != 8) e.Kill();
}

void TOutbound::SaveState() {
    WriteState();
    // A save that failed (a full disk) leaves the old file whole; say so once the last lock went.
    if (StateFile.GetLockCount() == 0 && StateFile.HasPendingChanges())
        log.Printf(1, "Outbound queue state not saved: qstate.x could not be written, the old one stays");
}

void TOutbound::WriteState() {
    TLockBoolLock rescan(GetRescanLock(), 1);
    TLockProfile state(StateFile);
    TLockProfile nodes(*AppData.nodeProfile);
    StateFile.WriteString(kStateSection, nullptr, nullptr);
    char value[StateValueSize];
    for (unsigned i = 0; i < GetEntryCount(); ++i) {
        AppData.abortButton->Pump();
        TQueueAddress* e = GetEntry(i);
        snprintf(value, sizeof value, "%lx %lx  %d %d %d %d  %d %d", (unsigned long)e->Attr,
                 (unsigned long)e->Forced, e->Dials, e->BusyCount, e->NoConnectCount, e->FailureCount,
                 int(e->State), e->LastSessionCode);
        StateFile.WriteString(kStateSection, e->AddressText, value);
    }
}
