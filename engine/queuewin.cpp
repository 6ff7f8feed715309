// The queue's windows. A queue row's text is rebuilt at every redraw from the entry, so it always
// shows the counters and limits in force; the node mail window is a snapshot made when it is
// opened for an entry, and lists the files on disk as they are then.
#include "engine/queuewin.h"

#include "engine/fidoout.h"
#include "engine/queuedlg.h"
#include "engine/valve.h"

#include "app/frame.h"
#include "app/startup.h"
#include "nodelist/find.h"
#include "platform/clock.h"
#include "platform/msgbox.h"
#include "platform/win/module.h"
#include "platform/win/shell.h"
#include "prof/line.h"
#include "setup/execute.h"
#include "setup/nodes.h"
#include "util/datetime.h"
#include "util/langtrans.h"
#include "util/path.h"
#include "util/strings.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

namespace {

const char* const kQueueIcon[] = {
    "16 16 3 1",        "k c #000000",      "y c #FFFF00",      ". c None",         "................",
    "..kkkkkkkkkkkk..", "..kyyyyyyyyyyk..", "..kykkkkkkkkyk..", "..kyyyyyyyyyyk..", "..kykkkkkkkkyk..",
    "..kyyyyyyyyyyk..", "..kykkkkkkkkyk..", "..kyyyyyyyyyyk..", "..kkkkkkkkkkkk..", "................",
    ".....kkkkkk.....", "......kkkk......", ".......kk.......", "................", "................"};

const char* const kFilesIcon[] = {
    "16 16 3 1",        "k c #000000",      "w c #FFFFFF",      ". c None",         "................",
    "...kkkkkkkk.....", "...kwwwwwwkk....", "...kwwwwwwkwk...", "...kwkkkkwkkkk..", "...kwwwwwwwwwk..",
    "...kwkkkkkkkwk..", "...kwwwwwwwwwk..", "...kwkkkkkkkwk..", "...kwwwwwwwwwk..", "...kwkkkkkkkwk..",
    "...kwwwwwwwwwk..", "...kkkkkkkkkkk..", "................", "................", "................"};

} // namespace

TModule& QueueResources() {
    static TModule* module = [] {
        auto* m = new TModule("kazinout-queue");
        m->SetIcon(TOutbound::ResId, kQueueIcon);
        m->SetIcon(TOutFilesWindow::ResId, kFilesIcon);
        m->SetMenu(TOutbound::ResId,
                   TMenuRes{TMenuItemRes("&Queue", {
                                                       {"Force &immediate\tI", CM_QFORCEIMMEDIATE},
                                                       {"Force &hold\tH", CM_QFORCEHOLD},
                                                       {"Reset &forced\tF", CM_QRESETFORCED},
                                                       {"Reset dial &counters\tC", CM_QRESETCOUNTERS},
                                                       {"Call this node &next\tZ", CM_QCALLNEXT},
                                                       {},
                                                       {"&Poll\tP", CM_QPOLL},
                                                       {"&Send files\tS", CM_QSENDFILES},
                                                       {"&Request files\tR", CM_QREQUESTFILES},
                                                       {"&Edit node's options\tE", CM_QNODEOPTIONS},
                                                       {},
                                                       {"&Add permanent node\tInsert", CM_ADDITEM},
                                                       {"&Delete node's mail\tDelete", CM_DELETEITEM},
                                                       {"&View node's mail\tSpace / Enter", CM_VIEWITEM},
                                                   })});
        m->SetMenu(TOutFilesWindow::ResId, TMenuRes{TMenuItemRes("&Files", {{"&Delete", CM_DELETEITEM}})});
        const std::pair<unsigned, const char*> hints[] = {
            {CM_QFORCEIMMEDIATE, "Dial selected node immediately (now)"},
            {CM_QFORCEHOLD, "Place node on 'hold' - never dial the node, even during mail events"},
            {CM_QRESETFORCED, "Reset (clear) immediate and hold flags"},
            {CM_QRESETCOUNTERS, "Reset node dial counters to zero"},
            {CM_QCALLNEXT, "Select this node to be dialed next"},
            {CM_QRESCANMAIL, "Perform full mail rescan for selected node"},
            {CM_QPOLL, "Call the system during mail event"},
            {CM_QSENDFILES, "Send files to the system"},
            {CM_QREQUESTFILES, "Request files from the system"},
            {CM_QNODEOPTIONS, "Edit node's options"},
            {CM_VIEWITEM, "View mail and files queued for the system"},
            {CM_ADDITEM, "Add a permanent node to the queue"},
            {CM_DELETEITEM, "Delete node mail"},
        };
        for (const auto& h : hints)
            m->SetString(h.first, h.second);
        return m;
    }();
    return *module;
}

// ---- the queue window

void TOutbound::SetupQueueWindow() {
    module = &QueueResources();
    for (unsigned id : {CM_QFORCEIMMEDIATE, CM_QFORCEHOLD, CM_QRESETFORCED, CM_QRESETCOUNTERS, CM_QCALLNEXT,
                        CM_QRESCANMAIL, CM_QPOLL, CM_QSENDFILES, CM_QREQUESTFILES, CM_QNODEOPTIONS}) {
        AddCommand(id, [this, id] { CmSelectedItemCommand(id); });
        AddCommandEnable(id, [this](TCommandEnabler& ce) { CeSelectedItemCommand(ce); });
    }
}

char* TOutbound::GetSizeText(unsigned long bytes, char* buf) {
    thread_local char own[20];
    if (!buf) buf = own;
    if (bytes > 0xA00000UL)
        snprintf(buf, 20, "%luMb", bytes >> 20);
    else if (bytes > 10240UL)
        snprintf(buf, 20, "%luKb", bytes / 1024);
    else
        snprintf(buf, 20, "%lub", bytes);
    return buf;
}

TOutFilesWindow& TOutbound::GetFilesWindow() {
    if (!FilesWindow) FilesWindow = new TOutFilesWindow(*this);
    return *FilesWindow;
}

void TQueueAddress::GetListBoxItemString(TStringCat& text) {
    TStringCat row(TSmartListBoxData::LineBufferSize - 1);
    if (!IsLive()) {
        row.Printf("%s\t---", AddressText.GetString());
    } else {
        TStringCat event(40), forced(20), flavour(20), keepPoll(20), kinds(40);
        if (Event) {
            const TEventOptions* options = Event->GetQueueEventOptions();
            event.Printf("<%s>", options ? options->Tag : "");
        }
        TQueAttr(Forced & TQueAttr::FlavourMask).GetAttrString(flavour, TQueAttr::FlavourMask);
        if (flavour.GetLength()) forced.Printf("*%s", flavour.GetString());
        TQueAttr(Attr).GetAttrString(flavour, TQueAttr::FlavourMask);
        TQueAttr(Forced).GetAttrString(keepPoll, TQueAttr::Keep | TQueAttr::Poll);
        TQueAttr(Attr).GetAttrString(kinds, QueKindMask);
        char size[20];
        TStringCat main(200);
        main.Printf("%s %s %s%s, %d files (%s)", forced.GetString(), flavour.GetString(),
                    keepPoll.GetString(), kinds.GetString(), int(FileCount),
                    TOutbound::GetSizeText(ByteCount, size));

        TStringCat state(120), counters(80);
        if (State == Dialing) {
            const char* tag = Line ? Line->GetTag() : nullptr;
            if (tag)
                state.Printf(TLangTrans("<calling %s>"), tag);
            else
                state.Cat("XXX?!");
        } else if (State == Pause) {
            uint64_t now = GetTickCount();
            unsigned long left = PauseEnd > now ? (unsigned long)((PauseEnd - now + 999) / 1000) : 0;
            TZazHour hour;
            hour.SetHour((TZazTime::GetCurrentUnixTime() + left) % 86400UL);
            char h[9];
            state.Printf(TLangTrans("<pause until %s>"), hour.GetHourString(h));
        } else if (State != None) {
            state.Printf("<%s>", TLangTrans(GetStateName()).GetString());
        }
        if (State != None) {
            const TDialLimits& l = GetDialLimits();
            counters.Printf("<%d/%d  %d/%d  %d/%d  %d/%d>", Dials, l.Tries, BusyCount, l.Busy, NoConnectCount,
                            l.NoConnect, FailureCount, l.Failure);
        }
        int at = GetListBoxData() ? GetListBoxData()->GetItemIndex(this) : -1;
        const char* next = at >= 0 && unsigned(at) == Queue->NextToCall ? "> " : "";
        row.Printf("%s%s %s\t%s\t%s %s", next, AddressText.GetString(), event.GetString(), main.GetString(),
                   counters.GetString(), state.GetString());
    }
    char line[400];
    TNodelistFind* find = Queue->GetNodelistFind();
    TNodelistLine fields;
    if (find && find->GetLine(Address, line, sizeof line) && fields.ParseLine(line, 0, 0))
        row.Printf("\t%s, %s", fields.Name, fields.Sysop);
    else
        row.Printf("\t%s", TLangTrans("<unlisted node>").GetString());
    LeaveOneSpace(row.GetBuffer());
    text.Cat(row.GetBuffer());
}

void TQueueAddress::CmSelectedItemCommand(unsigned id) {
    switch (id) {
    case CM_QFORCEIMMEDIATE:
        ForceImmediate();
        break;
    case CM_QFORCEHOLD:
        ForceHold();
        break;
    case CM_QRESETFORCED:
        ResetForced();
        break;
    case CM_QRESETCOUNTERS:
        ResetDialCounters();
        break;
    case CM_QCALLNEXT:
        CallNext();
        break;
    case CM_QRESCANMAIL:
        RescanMail();
        break;
    case CM_QPOLL:
        Poll();
        break;
    case CM_QSENDFILES:
        ExecuteSendFilesDialog(*Queue, *this);
        break;
    case CM_QREQUESTFILES:
        ExecuteRequestFilesDialog(*Queue, *this);
        break;
    case CM_QNODEOPTIONS: {
        TZazAppData& app = Queue->GetAppData();
        if (ExecuteNodeDialog(app.frame->GetHandle(), *app.nodeProfile, AddressText)) {
            TLockBoolLock row(GetUpdateLock(), RowNotify());
            GetNodeOptions();
        }
        break;
    }
    default:
        break;
    }
}

int TQueueAddress::ZazEvKeyDown(unsigned key, unsigned) {
    static const std::pair<unsigned, unsigned> keys[] = {
        {'I', CM_QFORCEIMMEDIATE}, {'H', CM_QFORCEHOLD},   {'F', CM_QRESETFORCED}, {'C', CM_QRESETCOUNTERS},
        {'Z', CM_QCALLNEXT},       {'N', CM_QRESCANMAIL},  {'P', CM_QPOLL},        {'S', CM_QSENDFILES},
        {'R', CM_QREQUESTFILES},   {'E', CM_QNODEOPTIONS},
    };
    for (const auto& k : keys)
        if (k.first == key) {
            CmSelectedItemCommand(k.second);
            return 1;
        }
    return 0;
}

void TQueueAddress::ViewListBoxItem() {
    TOutFilesWindow& w = Queue->GetFilesWindow();
    w.ShowEntry(*this);
    w.OpenWindow();
}

int TQueueAddress::AskDeleteItem() {
    TDeleteQueueOptions options;
    TZazFrameWindow& frame = *Queue->GetAppData().frame;
    if (TExecuteZazDialog<TDeleteQueueDialog, TDeleteQueueOptions>(frame.GetHandle(), options).Execute())
        DeleteNodeMail(*Queue, *this, options);
    return 0;
}

// ---- the delete dialog

const TForm& TDeleteQueueDialog::Form() {
    using R = TDeleteQueueOptions;
    static const TForm form(
        ResId, "Delete outbound queue node", sizeof(R),
        {FGroup("Delete:"), FCheck(101, "&Netmail", KAZ_FIELD(R, Netmail)),
         FCheck(107, "&Binkley", KAZ_FIELD(R, Binkley)), FCheck(102, "&Poll", KAZ_FIELD(R, Poll)),
         FCheck(103, "&Send", KAZ_FIELD(R, Send)), FCheck(104, "&Requests", KAZ_FIELD(R, Requests)),
         FCheck(106, "&File box", KAZ_FIELD(R, FileBox)),
         FCheck(105, "'&Keep in queue' flag", KAZ_FIELD(R, Keep)), FEndGroup()});
    return form;
}

TDeleteQueueDialog::TDeleteQueueDialog(TWindow* parent, TDeleteQueueOptions& options)
    : TSetupDialog(parent, Form(), &options) {}

int MatchesQueueMask(uint32_t attr, uint32_t mask) {
    const uint32_t kinds = TQueAttr::Poll | TQueAttr::Netmail | TQueAttr::File | TQueAttr::Request |
                           TQueAttr::Xmail | QueFileBox;
    const uint32_t sources =
        TQueAttr::Keep | TQueAttr::Fido | TQueAttr::Binkley | TQueAttr::Zaz | TQueAttr::Online;
    for (uint32_t group : {kinds, sources})
        if ((mask & group) && !(mask & group & attr)) return 0;
    return 1;
}

void DeleteNodeMail(TOutbound& queue, TQueueAddress& entry, const TDeleteQueueOptions& o) {
    TLockBoolLock rescan(queue.GetRescanLock(), 1);
    entry.Use();
    uint32_t rescanKinds = 0;
    auto drop = [&](uint32_t mask, uint32_t kinds) {
        rescanKinds |= kinds;
        entry.DeleteFiles(mask);
    };
    {
        TLockBoolLock row(entry.GetUpdateLock(), entry.RowNotify());
        if (o.Netmail) {
            drop(TQueAttr::Fido, TQueAttr::Fido | TQueAttr::Binkley);
            drop(TQueAttr::Netmail | TQueAttr::Binkley, TQueAttr::Binkley);
        }
        if (o.Binkley) drop(TQueAttr::File | TQueAttr::Binkley, TQueAttr::Binkley);
        if (o.Poll) entry.ClearForced(TQueAttr::Immediate | TQueAttr::Poll);
        if (o.Send) drop(TQueAttr::File | TQueAttr::Zaz, TQueAttr::Zaz);
        if (o.Requests) drop(TQueAttr::Request | TQueAttr::Zaz, TQueAttr::Zaz);
        if (o.FileBox) drop(uint32_t(QueFileBox) | TQueAttr::Zaz, TQueAttr::Zaz);
        if (o.Keep) entry.ClearForced(TQueAttr::Keep);
    }
    if (rescanKinds)
        queue.RescanAddress(entry, rescanKinds);
    else
        entry.RecountAttributes();
    entry.Release();
    queue.RemoveDeadEntries();
}

// ---- the node mail window

TOutFilesItem::TOutFilesItem(TOutFilesWindow* window, TKind kind, const TAddress& address, uint32_t attr)
    : Window(window), Header(kind == HeaderRow), Address(address), Attr(attr), Kind(kind) {
    File.Address = address;
    File.Attr = attr;
}

int TOutFilesItem::CompareQueued(const TOutFilesItem& o) const {
    if (FirstKey != o.FirstKey) return FirstKey < o.FirstKey ? -1 : 1;
    if (SecondKey != o.SecondKey) return SecondKey < o.SecondKey ? -1 : 1;
    uint32_t a = Attr & QueLayoutMask, b = o.Attr & QueLayoutMask;
    if (a != b) return a < b ? -1 : 1;
    if (Attr != o.Attr) return Attr < o.Attr ? -1 : 1;
    return 0;
}

int TOutFilesItem::CompareItem(const TItem& other) const {
    const TOutFilesItem* o = dynamic_cast<const TOutFilesItem*>(&other);
    if (!o) return TItem::CompareItem(other);
    if (Header || o->Header) return Header == o->Header ? 0 : (Header ? -1 : 1);
    const TOutFilesItem* mine = Parent ? Parent : this;
    const TOutFilesItem* theirs = o->Parent ? o->Parent : o;
    if (mine != theirs) return mine->CompareQueued(*theirs);
    // The queued-file row leads the rows under it.
    if (!Parent || !o->Parent) return !Parent == !o->Parent ? 0 : (!Parent ? -1 : 1);
    if (FirstKey != o->FirstKey) return FirstKey < o->FirstKey ? -1 : 1;
    if (SecondKey != o->SecondKey) return SecondKey < o->SecondKey ? -1 : 1;
    return strcmp(File.RemoteName, o->File.RemoteName);
}

void TOutFilesItem::GetListBoxItemString(TStringCat& text) {
    char size[20];
    switch (Kind) {
    case HeaderRow: {
        TAddressString a(Address);
        text.Printf("To: %s\t", a.GetString());
        return;
    }
    case RequestRow:
        text.Printf("   %s\t", File.RemoteName);
        return;
    case MessageRow:
        text.Printf("   %s (%s)\t", File.RemoteName, File.LocalPath);
        return;
    case MissingRow:
        text.Printf("!   %s (%s)\t%s\t", File.RemoteName, File.LocalPath,
                    TOutbound::GetSizeText(File.Size, size));
        return;
    case FileRow:
        if (Attr & QueTemporary) {
            text.Printf("\t%s\t", TOutbound::GetSizeText(File.Size, size));
        } else {
            TZazTime t;
            t.SetUnixTime(File.Time);
            TStringCat when(40);
            t.GetUserTimeString(when, 0, 0);
            text.Printf("   %s (%s)\t%s\t%s", File.RemoteName, File.LocalPath,
                        TOutbound::GetSizeText(File.Size, size), when.GetString());
        }
        return;
    case QueuedRow:
        break;
    }
    const char* kind = "* * *";
    if (Attr & QueFileBox)
        kind = "File box";
    else if (Attr & TQueAttr::Fido)
        kind = "FrontDoor queue";
    else if (Attr & TQueAttr::Binkley)
        kind = "Binkley queue";
    else if ((Attr & (TQueAttr::File | TQueAttr::Zaz)) == (TQueAttr::File | TQueAttr::Zaz))
        kind = "Send files";
    else if ((Attr & (TQueAttr::Request | TQueAttr::Zaz)) == (TQueAttr::Request | TQueAttr::Zaz))
        kind = "Request files";
    else if (Attr & TQueAttr::Zaz)
        kind = "Manual";
    text.Cat(kind);
    if (File.LocalPath[0])
        text.Printf(" (%s)\t", File.LocalPath);
    else
        text.Cat("\t");
    if (File.Size) text.Printf("%s\t", TOutbound::GetSizeText(File.Size, size));
}

int TOutFilesItem::CeSelectedItemCommand(unsigned id, TCommandEnabler& ce) {
    if (id != CM_DELETEITEM) return 0;
    ce.Enable((Attr & TQueAttr::Binkley) && Kind != HeaderRow && Kind != QueuedRow);
    return 1;
}

void TOutFilesItem::ViewListBoxItem() {
    if (Kind != FileRow && Kind != MessageRow) return;
    if (!File.LocalPath[0]) return;
    ShellExecute(Window->GetFrame().GetHandle(), "open", File.LocalPath, nullptr, nullptr, SW_SHOWNORMAL);
}

int TOutFilesItem::AskDeleteItem() {
    // Only a single file of a Binkley list can go; the rest belongs to other layouts or is a list.
    if (!(Attr & TQueAttr::Binkley) || (Kind != FileRow && Kind != MissingRow)) return 0;
    char text[TSendFile::PathSize + 20];
    snprintf(text, sizeof text, TLangTrans("Delete %s?"), File.LocalPath);
    if (MessageBox(Window->GetFrame().GetHandle(), text, "Binkley", MB_OKCANCEL) != IDOK) return 0;
    TOutbound& queue = *Window->Queue;
    TQueueFile single(queue, Address, Attr);
    queue.DisposeSentFile(File);
    queue.NotifyFileSent(single, File);
    if (TQueueAddress* entry = queue.FindAddress(Address)) queue.RescanAddress(*entry, TQueAttr::Binkley);
    return 1;
}

TOutFilesWindow::TOutFilesWindow(TOutbound& queue)
    : TLogOwner(queue.GetAppData().GetLog()), TZazMDIListBox(*queue.GetAppData().frame, ResId, 3),
      Queue(&queue) {
    module = &QueueResources();
    SetSortOrder(SortByCompare);
}

TOutFilesWindow::~TOutFilesWindow() {
    CloseWindow();
    GetListBoxData().DestroyAllItems();
    GetListBoxData().DeleteCondemned();
}

void TOutFilesWindow::AddMessageRows(TQueueFile& file, TOutFilesItem* queued) {
    TFidoOutbound& fido = Queue->GetFidoOutbound();
    TMsgArea& area = fido.GetArea();
    TMsgAreaOpen open(area);
    if (!area.IsOpen() || !area.GetEngine()) return;
    const int n = area.GetNumMessages();
    for (int i = 0; i < n; ++i) {
        TFidoMessageStamp* s = area.GetEngine()->GetStampAt(i);
        if (!s || !s->IsValid() || s->Reserved != file.GetID()) continue;
        auto* r = Add(new TOutFilesItem(this, TOutFilesItem::MessageRow, queued->Address,
                                        uint32_t(QueTemporary) | TQueAttr::Fido));
        r->Parent = queued;
        r->SecondKey = uint32_t(s->Number);
        snprintf(r->File.RemoteName, sizeof r->File.RemoteName, "%ld, %s -> %s", long(s->Number),
                 TAddressString(TAddressX(s->From)).GetString(),
                 TAddressString(TAddressX(s->To)).GetString());
        // A *.MSG area keeps each message in a file of its own, which the row can open.
        if (area.GetFormatKind() == TMsgBaseOptions::TFormat::Sdm) {
            std::string msgPath = std::string(area.GetPath()) + "/" + std::to_string(s->Number) + ".msg";
            // A path too long for the row is not cut: the row just cannot be opened.
            if (msgPath.size() < sizeof r->File.LocalPath)
                szcopy(r->File.LocalPath, msgPath.c_str(), sizeof r->File.LocalPath);
        }
    }
}

TOutFilesItem* TOutFilesWindow::Add(TOutFilesItem* row) {
    GetListBoxData().AddListBoxItem(row);
    return row;
}

void TOutFilesWindow::ShowEntry(TQueueAddress& entry) {
    TLockBoolLock rescan(GetRescanLock(), 1);
    GetListBoxData().DestroyAllItems();
    GetListBoxData().DeleteCondemned();
    Add(new TOutFilesItem(this, TOutFilesItem::HeaderRow, entry.Address, 0));
    TOutbound& queue = *Queue;
    std::vector<TQueueFile*> files = entry.Files;
    uint32_t k = 0;
    for (TQueueFile* f : files) {
        if (!f->IsLive()) continue;
        ++k;
        auto* q = Add(new TOutFilesItem(this, TOutFilesItem::QueuedRow, entry.Address, f->Attr));
        q->SecondKey = k;
        szcopy(q->File.LocalPath, f->Name, sizeof q->File.LocalPath);
        q->File.Size = 0;
        if (f->Attr & TQueAttr::Fido) AddMessageRows(*f, q);
        TSendFiles list(log);
        const int listed = queue.GetSendFiles(*f, list, 1);
        if (listed == kSendFilesFailed) continue;
        if (!listed) {
            queue.AllFilesSent(*f, 1);
            continue;
        }
        for (int i = 0; i < list.GetN(); ++i) {
            const TSendFile& s = list.GetFile(i);
            uint32_t a = s.Attr;
            if ((a & (uint32_t(QueTemporary) | TQueAttr::Fido)) ==
                (uint32_t(QueTemporary) | TQueAttr::Fido)) {
                q->File.Size = s.Size;
            } else if ((a & (TQueAttr::Request | TQueAttr::Zaz)) == (TQueAttr::Request | TQueAttr::Zaz)) {
                q->File.Size = s.Size;
                std::ifstream in(s.LocalPath, std::ios::binary);
                std::string line;
                while (std::getline(in, line)) {
                    line = line.substr(0, 80);
                    size_t cut = line.find_first_of(" \t\r");
                    if (cut != std::string::npos) line.resize(cut);
                    if (line.empty()) continue;
                    auto* r = Add(new TOutFilesItem(this, TOutFilesItem::RequestRow, entry.Address, a));
                    r->Parent = q;
                    r->File.SetRemoteName(line.c_str());
                }
            } else {
                TSendFiles matches(log);
                // A pattern's matches keep their own names.
                matches.AddSendFiles(entry.Address, TQueAttr(a), s.LocalPath,
                                     strpbrk(s.LocalPath, "*?") ? nullptr : s.RemoteName);
                for (int j = 0; j < matches.GetN(); ++j) {
                    auto* r = Add(new TOutFilesItem(this, TOutFilesItem::FileRow, entry.Address, a));
                    r->Parent = q;
                    r->FirstKey = 1;
                    r->File = matches.GetFile(j);
                }
                if (!matches.GetN()) {
                    auto* r = Add(new TOutFilesItem(this, TOutFilesItem::MissingRow, entry.Address, a));
                    r->Parent = q;
                    r->FirstKey = 101;
                    r->File = s;
                }
            }
        }
        // A listed temporary (a request file made for the listing) goes again once shown.
        for (int i = 0; i < list.GetN(); ++i) {
            const TSendFile& s = list.GetFile(i);
            if (s.Attr & QueTemporary) std::remove(s.LocalPath);
        }
    }
}
