// The message-area facade, the engine interface's shared part, the pass-through engine, message
// stamps and the scoped guards.
#include "fido/msgarea.h"

#include "app/abort.h"
#include "fido/bag.h"
#include "fido/jam.h"
#include "fido/pcboard.h"
#include "fido/sdm.h"
#include "fido/squish.h"
#include "prof/debug.h"
#include "util/file.h"
#include "util/langtrans.h"
#include "util/path.h"
#include "util/strings.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <strings.h>
#include <unistd.h>

// ---- positioned transfers and the switches

int ReadFileAt(TZazFile& f, uint64_t offset, void* buf, uint32_t n) {
    uint32_t done = 0;
    while (done < n) {
        const ssize_t r = pread(f.GetHandle(), (char*)buf + done, n - done, (off_t)(offset + done));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return 0;
        done += (uint32_t)r;
    }
    return 1;
}

int WriteFileAt(TZazFile& f, uint64_t offset, const void* buf, uint32_t n) {
    uint32_t done = 0;
    while (done < n) {
        const ssize_t r = pwrite(f.GetHandle(), (const char*)buf + done, n - done, (off_t)(offset + done));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return 0;
        done += (uint32_t)r;
    }
    return 1;
}

TMsgAreaSwitches& TMsgAreaSwitches::Get() {
    static TMsgAreaSwitches switches;
    return switches;
}

// ---- stamps

TFidoMessageStamp::TFidoMessageStamp(TMsgArea& area, unsigned long number) : Area(&area), Number(number) {
    SetID();
}

void TFidoMessageStamp::SetStamp(TFidoMsg& msg) {
    Read = 1;
    TZazTime t;
    msg.Header.GetDateWritten(t);
    DateWritten = (uint32_t)t.GetUnixTime();
    TextLength = (uint32_t)msg.GetTextLength();
    From = msg.Orig;
    To = msg.Dest;
    Attributes = msg.Attr;
    HeaderCrc = (uint32_t)msg.Header.GetHeaderCrc();
}

bool TFidoMessageStamp::operator==(const TFidoMessageStamp& o) const {
    return DateWritten == o.DateWritten && TextLength == o.TextLength && From.Compare(o.From) == 0 &&
           To.Compare(o.To) == 0 && Attributes == o.Attributes && HeaderCrc == o.HeaderCrc;
}

// ---- the engine interface's shared part

TMsgAreaImp::TMsgAreaImp(TMsgArea& owner)
    : TLogOwnerFido(owner.GetLog()), Owner(owner), Abort(owner.GetAbortButton()), Scratch(owner.GetLog()) {}

TMsgAreaImp::~TMsgAreaImp() = default;

int TMsgAreaImp::WriteAllLastRead(TSmartSimpleArray<TJamLRead>& records) {
    for (int i = 0; i < records.GetN(); i++)
        if (!WriteLastRead(records[i])) return 0;
    return 1;
}

void TMsgAreaImp::AddMsgNumber(unsigned long number) {
    if (PendingRunCount && number == PendingRunFirst + PendingRunCount) {
        PendingRunCount++;
        return;
    }
    Pending.push_back(number);
}

void TMsgAreaImp::AddMsgRun(unsigned long first, size_t count) {
    if (!count) return;
    if (!PendingRunCount && Pending.empty()) {
        PendingRunFirst = first;
        PendingRunCount = count;
        return;
    }
    Pending.reserve(Pending.size() + count);
    for (size_t k = 0; k < count; k++)
        Pending.push_back(first + k);
}

void TMsgAreaImp::SpillPendingRun() {
    if (!PendingRunCount) return;
    std::vector<unsigned long> run(PendingRunCount);
    for (size_t k = 0; k < PendingRunCount; k++)
        run[k] = PendingRunFirst + k;
    PendingRunCount = 0;
    Pending.insert(Pending.begin(), run.begin(), run.end());
}

void TMsgAreaImp::ListNumbers() {
    if (!RunCount) return;
    Numbers.resize(RunCount);
    for (size_t k = 0; k < RunCount; k++)
        Numbers[k] = RunFirst + k;
    RunCount = 0;
}

std::unique_ptr<TFidoMessageStamp>& TMsgAreaImp::StampSlot(size_t index) const {
    const size_t block = index / StampBlock;
    if (block >= Stamps.size()) Stamps.resize(block + 1);
    if (!Stamps[block]) Stamps[block] = std::make_unique<std::unique_ptr<TFidoMessageStamp>[]>(StampBlock);
    return Stamps[block][index % StampBlock];
}

void TMsgAreaImp::RescanStamps() {
    Pending.clear();
    PendingRunCount = 0;
    // Stamps held by a user stay where they are, in their order; the others are read again.
    std::vector<unsigned long> keptNumbers;
    std::vector<std::unique_ptr<TFidoMessageStamp>> kept;
    const size_t count = RunCount + Numbers.size();
    for (size_t b = 0; b < Stamps.size(); b++)
        for (size_t j = 0; Stamps[b] && j < StampBlock; j++) {
            const size_t i = b * StampBlock + j;
            std::unique_ptr<TFidoMessageStamp>& s = Stamps[b][j];
            if (i < count && s && s->IsLocked()) {
                keptNumbers.push_back(GetNumberAt((int)i));
                kept.push_back(std::move(s));
            }
        }
    RunCount = 0;
    Numbers.swap(keptNumbers);
    Stamps.clear();
    for (size_t i = 0; i < kept.size(); i++)
        StampSlot(i) = std::move(kept[i]);
    unsigned long highest = 0;
    for (unsigned long n : Numbers)
        highest = std::max(highest, n);
    Owner.SetHighest(highest);
    ScanMsgNumbers();
    AddPendingStamps();
}

void TMsgAreaImp::AddPendingStamps() {
    if (Pending.empty() && !PendingRunCount) return;
    // A run reported on an empty list becomes the list as it stands.
    if (PendingRunCount && Pending.empty() && !RunCount && Numbers.empty()) {
        RunFirst = PendingRunFirst;
        RunCount = PendingRunCount;
        PendingRunCount = 0;
        Owner.RaiseHighest(RunFirst + RunCount - 1);
        return;
    }
    SpillPendingRun();
    const auto before = [](unsigned long a, unsigned long b) { return (long)a < (long)b; };
    // Engines report their numbers in order as a rule: no sort then.
    if (!std::is_sorted(Pending.begin(), Pending.end(), before))
        std::sort(Pending.begin(), Pending.end(), before);
    Pending.erase(std::unique(Pending.begin(), Pending.end()), Pending.end());
    if (RunCount) {
        // New messages numbered on from the run's end keep it a run.
        unsigned long end = RunFirst + RunCount;
        bool follows = true;
        for (unsigned long n : Pending) {
            if (n >= RunFirst && n < end) continue;
            if (n != end) {
                follows = false;
                break;
            }
            end++;
        }
        if (follows) {
            RunCount = end - RunFirst;
            Owner.RaiseHighest(end - 1);
            Pending.clear();
            return;
        }
        ListNumbers();
    }
    unsigned long highest = 0;
    if (Numbers.empty()) {
        Numbers.swap(Pending);
        for (unsigned long n : Numbers)
            highest = std::max(highest, n);
    } else {
        std::vector<unsigned long> held(Numbers);
        std::sort(held.begin(), held.end());
        for (unsigned long n : Pending) {
            if (std::binary_search(held.begin(), held.end(), n)) continue;
            Numbers.push_back(n);
            highest = std::max(highest, n);
        }
    }
    // A stamp is made when it is first asked for: counting an area makes none.
    if (highest) Owner.RaiseHighest(highest);
    Pending.clear();
}

int TMsgAreaImp::Num2Idx(unsigned long number, int exact) const {
    if (RunCount) {
        if (number >= RunFirst && number - RunFirst < RunCount) return (int)(number - RunFirst);
        if (exact) return -1;
        return number < RunFirst ? -1 : (int)RunCount - 1;
    }
    const int n = (int)Numbers.size();
    for (int i = 0; i < n; i++) {
        if (Numbers[i] == number) return i;
        if (!exact && number < Numbers[i]) return i - 1;
    }
    return exact ? -1 : n - 1;
}

TFidoMessageStamp* TMsgAreaImp::GetStampAt(int index) const {
    if (index < 0 || (size_t)index >= RunCount + Numbers.size()) return nullptr;
    std::unique_ptr<TFidoMessageStamp>& s = StampSlot((size_t)index);
    if (!s) s = std::make_unique<TFidoMessageStamp>(Owner, GetNumberAt(index));
    return s.get();
}

TFidoMessageStamp* TMsgAreaImp::GetMessageStamp(int index) {
    AddPendingStamps();
    TFidoMessageStamp* s = GetStampAt(index);
    if (!s || !s->IsValid()) return nullptr;
    if (s->Read || ReadMessageStamp(*s)) return s;
    return nullptr;
}

int TMsgAreaImp::ReadMessageStamp(TFidoMessageStamp& stamp) {
    if (stamp.Read) return 1;
    TMsgAreaLock lock(Owner);
    if (!Owner.IsOpen() || !Owner.IsLocked()) {
        log.Printf(*log.errorLevel, "TMsgAreaImp::ReadMessageStamp() cannot lock");
        return 0;
    }
    Scratch.Flush(stamp.Number);
    if (ReadHeader(Scratch) && ReadText(Scratch)) {
        stamp.SetStamp(Scratch);
        return 1;
    }
    stamp.Invalidate();
    return 0;
}

TFidoMessageStamp* TMsgAreaImp::CheckMessageStamp(int index) {
    TFidoMessageStamp* s = GetStampAt(index);
    if (!s || !s->IsValid()) return nullptr;
    if (!s->Read) return ReadMessageStamp(*s) ? s : nullptr;
    TFidoMessageStamp fresh(Owner, s->Number);
    if (ReadMessageStamp(fresh) && fresh == *s) return s;
    s->Invalidate();
    return nullptr;
}

int TMsgAreaImp::SetBaseFileName(TZazFile& file, const char* ext) {
    char name[300];
    if (snprintf(name, sizeof name, "%s%s", Owner.GetPath(), ext) >= (int)sizeof name) return 0;
    file.SetName(name);
    return file.GetName()[0] != 0;
}

int TMsgAreaImp::RenameBaseFile(TZazFile& file, const char* newName, const char* ext) {
    if (!file.Exist()) return 1;
    // The file's own directory, up to and with its last separator.
    const std::string old = file.GetName();
    const size_t cut = old.find_last_of("/\\");
    const std::string dir = cut == std::string::npos ? std::string() : old.substr(0, cut + 1);
    char target[300];
    snprintf(target, sizeof target, "%s%s%s", dir.c_str(), newName, ext);
    TZazFile existing(target);
    existing.Remove();
    char from[TZazFile::NameSize];
    szcopy(from, file.GetName(), sizeof from);
    if (!file.Rename(target)) {
        log.Printf(*log.basicLevels[0], TLangTrans("Can't rename file %s to %s"), from, target);
        return 0;
    }
    return 1;
}

// ---- the facade

TMsgArea::TMsgArea(TMsgAreaList& list, const char* tag)
    : TLogOwnerFido(list.GetLog()), Abort(TAbortButton::GetAbortButton()), List(list) {
    SelectArea(tag, 0);
}

TMsgArea::~TMsgArea() {
    Close();
    Engine.reset();
}

namespace {

// How an area of a format is packed: nothing to pack, by its engine in place, by copying, or not
// at all (a mail bag is only read).
enum class TPacking { Nothing, InPlace, ByCopying, Cannot };

template <class TEngine> std::unique_ptr<TMsgAreaImp> MakeEngine(TMsgArea& area) {
    return std::make_unique<TEngine>(area);
}

// One row per format the library has an engine for.
struct TEngineRow {
    TMsgBaseOptions::TFormat format;
    std::unique_ptr<TMsgAreaImp> (*make)(TMsgArea&);
    TPacking packing;
};
using F = TMsgBaseOptions::TFormat;
constexpr TEngineRow kEngines[] = {
    {F::PassThrough, MakeEngine<TNoneMsgArea>, TPacking::Nothing},
    {F::Sdm, MakeEngine<TSdmMsgArea>, TPacking::InPlace},
    {F::Jam, MakeEngine<TJamMsgArea>, TPacking::ByCopying},
    {F::Squish, MakeEngine<TSquishMsgArea>, TPacking::ByCopying},
    {F::PCBoard145, MakeEngine<TPCBoardMsgArea>, TPacking::ByCopying},
    {F::PCBoard15, MakeEngine<TPCBoardMsgArea>, TPacking::ByCopying},
    {F::PowerBbs, MakeEngine<TPCBoardMsgArea>, TPacking::ByCopying},
    {F::Bag, MakeEngine<TUucpbagArea>, TPacking::Cannot},
};

const TEngineRow* FindEngine(int stored) {
    for (const TEngineRow& row : kEngines)
        if (int(row.format) == stored) return &row;
    return nullptr;
}

} // namespace

int TMsgArea::SetFormat(int format) {
    if (Engine && Format != format) Engine.reset();
    if (Engine) return 1;
    Format = (int16_t)format;
    if (const TEngineRow* row = FindEngine(format)) {
        Engine = row->make(*this);
        return 1;
    }
    // Formats whose engines this library does not have store nothing.
    Engine = std::make_unique<TNoneMsgArea>(*this);
    Format = 0;
    return 0;
}

int TMsgArea::SelectArea(const char* tag, int base) {
    if (!tag) {
        if (Engine)
            Close();
        else
            SetFormat(0);
        return 1;
    }
    if (OpenFlag && strcasecmp(AreaData.Area.tag, tag) == 0) return 1;
    if (OpenFlag && !Close()) return 0;
    Stale = 1;
    Highest = 0;
    BaseIndex = (int16_t)(base ? 1 : 0);
    if (!List.LoadArea(AreaData, tag)) {
        // The engine of the area selected before must not serve this one.
        SetFormat(0);
        return 0;
    }
    return SelectLoaded();
}

int TMsgArea::SelectArea(const TMsgAreaData& area) {
    if (OpenFlag && !Close()) return 0;
    Stale = 1;
    Highest = 0;
    BaseIndex = 0;
    AreaData = area;
    return SelectLoaded();
}

int TMsgArea::SelectLoaded() {
    if (!SetFormat(GetBase().Format)) return 0;
    if (Engine->SetFileNames()) return 1;
    SetFormat(0);
    return 0;
}

int TMsgArea::Open(int quiet) {
    if (OpenFlag) return 1;
    if (!GetFileNameField()[0] || !GetPath()[0]) {
        if (GetFormatKind() != TMsgBaseOptions::TFormat::Bag)
            log.Printf(*log.basicLevels[0], TLangTrans("Bad message area file name: %s <%s>"), GetTag(),
                       GetFileNameField());
        return 0;
    }
    if (!Engine || !Engine->OpenFiles()) {
        if (GetFormatKind() != TMsgBaseOptions::TFormat::Bag && !quiet)
            log.Printf(*log.basicLevels[0], TLangTrans("Unable to open or message area does not exist: %s"),
                       GetTag());
        return 0;
    }
    OpenFlag = 1;
    LockedFlag = OpenedByLock = 0;
    Trace(FidoOpen, "Message area opened: %s", GetTag());
    return 1;
}

int TMsgArea::Close() {
    if (OpenFlag) {
        OpenedByLock = 0;
        if (LockedFlag) DoUnlock();
        Engine->CloseFiles();
        OpenFlag = 0;
        Trace(FidoClose, "Message area closed: %s", GetTag());
    }
    return 1;
}

int TMsgArea::Create(int quiet) {
    if (Close() && GetFileNameField()[0] && GetPath()[0] && Engine && Engine->CreateFiles()) {
        if (!quiet) Trace(FidoCreate, "Message area created: %s, %s", GetTag(), GetPath());
        return Open();
    }
    log.Printf(*log.basicLevels[0], TLangTrans("Unable to create message area: %s"), GetTag());
    return 0;
}

int TMsgArea::Remove() {
    if (!Engine || !Close()) return 0;
    return Engine->RemoveFiles();
}

int TMsgArea::Lock() {
    if (++LockCount == 1) return DoLock();
    return LockedFlag;
}

int TMsgArea::Unlock() {
    if (--LockCount == 0) return DoUnlock();
    if (LockCount < 0) LockCount = 0;
    return !LockedFlag;
}

int TMsgArea::DoLock() {
    if (OpenFlag && LockedFlag) return 1;
    if (!OpenFlag) {
        if (!Open()) return 0;
        OpenedByLock = 1;
    }
    if (TMsgAreaSwitches::Get().MsgAreaLock) log.Printf(*log.normalLevel, "TMsgArea::DoLock() %s", GetTag());
    if (Engine->LockFiles()) {
        LockedFlag = 1;
        Trace(FidoLock, "Message area locked: %s", GetTag());
    } else {
        log.Printf(*log.basicLevels[0], TLangTrans("Unable to lock message area: %s (%s)"), GetTag(),
                   GetPath());
    }
    return LockedFlag;
}

int TMsgArea::DoUnlock() {
    if (!OpenFlag) return 1;
    if (LockedFlag && Engine->UnlockFiles()) {
        Trace(FidoLock, "Message area unlocked: %s", GetTag());
        LockedFlag = 0;
    }
    if (!LockedFlag && OpenedByLock) Close();
    return !LockedFlag;
}

void TMsgArea::ScanMsgNumbers() {
    Stale = 0;
    TMsgAreaLock lock(*this);
    if (OpenFlag && LockedFlag) {
        Engine->RescanStamps();
        Engine->AddPendingStamps();
    }
}

int TMsgArea::GetNumMessages() {
    if (OpenFlag && Stale) ScanMsgNumbers();
    if (!Engine) return 0;
    Engine->AddPendingStamps();
    return Engine->GetStampCount();
}

int TMsgArea::Num2Idx(unsigned long number, int exact) {
    return Engine ? Engine->Num2Idx(number, exact) : -1;
}

unsigned long TMsgArea::GetLastMsgNum(int noScan) {
    if (!noScan && Stale) ScanMsgNumbers();
    return Highest;
}

TFidoMessageStamp* TMsgArea::GetMessageStamp(int index) {
    return Engine ? Engine->GetMessageStamp(index) : nullptr;
}

TFidoMessageStamp* TMsgArea::CheckMessageStamp(int index) {
    return Engine ? Engine->CheckMessageStamp(index) : nullptr;
}

int TMsgArea::ReadHeader(TFidoMsg& msg, int index) {
    if (!OpenFlag) return 0;
    TMsgAreaLock lock(*this);
    if (!Engine) return 0;
    Engine->AddPendingStamps();
    if (index < 0 || index >= Engine->GetStampCount()) return 0;
    CurrentIndex = index;
    TFidoMessageStamp* stamp = GetMessageStamp(index);
    if (!stamp) return 0;
    msg.Flush(stamp->Number);
    if (GetBase().Type == 2) msg.Echomail = 1;
    if (!Engine->ReadHeader(msg)) return 0;
    msg.MsgNum = stamp->Number;
    return 1;
}

int TMsgArea::ReadHeader(TFidoMsg& msg, TFidoMessageStamp* stamp) {
    if (!OpenFlag || !stamp || !Engine) return 0;
    TMsgAreaLock lock(*this);
    msg.Flush(stamp->Number);
    if (GetBase().Type == 2) msg.Echomail = 1;
    if (!Engine->ReadHeader(msg)) return 0;
    msg.MsgNum = stamp->Number;
    return 1;
}

// A byte 0x8D was a soft line break of old editors, but it is a letter in the OEM code pages most
// FidoNet text is written in (CP437 'ì', CP866 'Н', CP850) and a byte of multi-byte sets such as
// UTF-8. It is taken as a soft break, and shown as a blank, only when the message's CHRS names a set
// in which 0x8D is no character: a 7-bit set (level 1) or LATIN-1 (a C1 control there). Without a
// CHRS the text is in the system's OEM page, where it is a letter, so it stays. A NUL inside a text
// would end it for every reader: it becomes '*'.
void TMsgArea::CleanText(TFidoMsg& msg) {
    bool softCr = false;
    if (const char* chrs = msg.SubFields.Chrs.GetText()) {
        char name[40];
        szcopy(name, chrs, sizeof name);
        szstrip(name, 1);
        const char* blank = strrchr(name, ' ');
        const int level = blank ? atoi(blank + 1) : 0;
        softCr = level == 1 || strncasecmp(name, "LATIN-1", 7) == 0;
    }
    char* p = const_cast<char*>(msg.GetTextStart());
    const unsigned long n = msg.GetTextLength();
    for (unsigned long i = 0; i < n; i++) {
        if (p[i] == 0)
            p[i] = '*';
        else if (softCr && (unsigned char)p[i] == 0x8D)
            p[i] = ' ';
    }
}

int TMsgArea::ReadText(TFidoMsg& msg) {
    if (!OpenFlag || !Engine) return 0;
    TMsgAreaLock lock(*this);
    if (!Engine->ReadText(msg)) return 0;
    CleanText(msg);
    return 1;
}

int TMsgArea::ReadMessage(TFidoMsg& msg, int index) {
    TMsgAreaOpen open(*this);
    if (!OpenFlag) {
        log.Printf(*log.errorLevel, "TMsgArea::ReadMessage() cannot open");
        return 0;
    }
    TMsgAreaLock lock(*this);
    if (!LockedFlag) {
        log.Printf(*log.errorLevel, "TMsgArea::ReadMessage() cannot lock");
        return 0;
    }
    if (!ReadHeader(msg, index) || !Engine->ReadText(msg)) return 0;
    CleanText(msg);
    return 1;
}

int TMsgArea::ReadMessage(TFidoMsg& msg, TFidoMessageStamp* stamp) {
    TMsgAreaLock lock(*this);
    if (!OpenFlag || !LockedFlag) return 0;
    if (!ReadHeader(msg, stamp) || !Engine->ReadText(msg)) return 0;
    CleanText(msg);
    return 1;
}

int TMsgArea::ReadHeaderExt(TFidoMsg& msg, int index) {
    if (!Engine) return 0;
    TFidoMessageStamp* s = Engine->GetStampAt(index);
    if (!s || !s->IsValid()) return 0;
    msg.Flush(s->Number);
    if (GetBase().Type == 2) msg.Echomail = 1;
    if (!Engine->ReadHeaderExt(msg)) return 0;
    msg.MsgNum = s->Number;
    return 1;
}

int TMsgArea::WriteMessage(TFidoMsg& msg) {
    if (!Engine) return 0;
    TMsgAreaOpen open(*this);
    if (!OpenFlag && !Create(0)) {
        log.Printf(*log.errorLevel, "TMsgArea::WriteMessage() cannot open / create");
        return 0;
    }
    // A caller that holds the lock may write a batch and flush it; otherwise the message goes out
    // before this returns, so success means stored.
    const bool callersLock = OpenFlag && LockedFlag;
    TMsgAreaLock lock(*this);
    if (!LockedFlag) {
        log.Printf(*log.errorLevel, "TMsgArea::WriteMessage() cannot lock");
        return 0;
    }
    if (msg.Header.dateArrived.date == 0 && msg.Header.dateArrived.time == 0) {
        TZazTime now;
        now.SetCurrentTime();
        msg.Header.SetDateArrived(now);
    }
    if (Engine->WriteMessage(msg) && ((callersLock && Batching) || Engine->FlushFiles())) return 1;
    log.Printf(*log.basicLevels[0], TLangTrans("Error storing message: (area %s)"), GetTag());
    log.Printf(*log.basicLevels[0], TLangTrans("File name: %s"), GetPath());
    return 0;
}

int TMsgArea::Flush() {
    return Engine ? Engine->FlushFiles() : 1;
}

int TMsgArea::SetMessageAttr(unsigned long number, unsigned long bits, int clear) {
    if (!OpenFlag || !LockedFlag) return 0;
    return Engine->SetMessageAttr(number, bits, clear);
}

int TMsgArea::MarkMessageSent(unsigned long number) {
    if (!OpenFlag || !LockedFlag) return 0;
    return Engine->MarkMessageSent(number);
}

int TMsgArea::DeleteMessageIdx(int index) {
    if (!OpenFlag || !LockedFlag) return 0;
    TFidoMessageStamp* s = GetMessageStamp(index);
    if (!s) return 0;
    const int ok = Engine->DeleteMessage(s->Number);
    s->Invalidate();
    return ok;
}

void TMsgArea::NoteMessageSent(TFidoMessageStamp& stamp) {
    TMsgAreaLock lock(*this);
    if (!LockedFlag) {
        log.Printf(*log.errorLevel, "TMsgArea::NoteMessageSent() cannot lock");
        return;
    }
    const bool trace = TMsgAreaSwitches::Get().TraceSent != 0;
    if (stamp.Attributes & TFidoAttr::KillSent) {
        if (Engine->DeleteMessage(stamp.Number)) {
            if (trace) log.Printf(*log.normalLevel, TLangTrans("Message %d deleted"), (int)stamp.Number);
        } else {
            log.Printf(*log.errorLevel, TLangTrans("Cannot delete message %d"), (int)stamp.Number);
        }
    } else if (MarkMessageSent(stamp.Number)) {
        if (trace) log.Printf(*log.normalLevel, TLangTrans("Message %d marked as sent"), (int)stamp.Number);
    } else {
        log.Printf(*log.errorLevel, TLangTrans("Unable to mark sent message %d"), (int)stamp.Number);
    }
    stamp.Invalidate();
}

int TMsgArea::ReadLastRead(TJamLRead& record, unsigned long user) {
    if (OpenFlag && LockedFlag && Engine->ReadLastRead(record, user)) return 1;
    record.Initialize();
    record.UserId = (uint32_t)user;
    return 0;
}

int TMsgArea::WriteLastRead(const TJamLRead& record) {
    if (!OpenFlag || !LockedFlag) return 0;
    return Engine->WriteLastRead(record);
}

int TMsgArea::ReadOneMessage(TFidoMsg& msg) {
    if (!OpenFlag) return 0;
    return Engine->ReadOneMessage(msg);
}

void TMsgArea::PrintAreaInfo() {
    TMsgAreaLock lock(*this);
    if (OpenFlag && LockedFlag) Engine->PrintAreaInfo();
}

void TMsgArea::PackMessages(TMsgArea& temporary) {
    if (!Engine) return;
    {
        TDebugProfile debug(List.GetJamProfile().GetProfilePath());
        TDebugOptions options{};
        debug.GetData(options);
        TMsgAreaSwitches::Get().SdmRenumber = options.MsgRen ? 1 : 0;
    }
    const TEngineRow* row = FindEngine(Format);
    switch (row ? row->packing : TPacking::Cannot) {
    case TPacking::Nothing:
        return;
    case TPacking::InPlace:
        Engine->PackMessages(temporary);
        return;
    case TPacking::ByCopying:
        Engine->PackByCopying(temporary);
        return;
    case TPacking::Cannot:
        log.Printf(*log.errorLevel, "TMsgArea::PackMessages ?");
    }
}

int TMsgArea::RenameFiles(const char* newName) {
    if (!Close()) return 0;
    if (Engine && Engine->RenameFiles(newName)) {
        szcopy(GetFileNameField(), newName, sizeof AreaData.Area.FileName);
        AreaData.SetFields();
        List.GetJamProfile().WriteData(AreaData.Area);
        List.ClearArea();
        return 1;
    }
    log.Printf(*log.basicLevels[0], TLangTrans("Cannot rename message area: %s (%s) -> %s"), GetTag(),
               GetPath(), newName);
    return 0;
}

// ---- guards

TMsgAreaOpen::TMsgAreaOpen(TMsgArea& area) : Area(area) {
    if (!Area.IsOpen()) Opened = Area.Open() != 0;
}

TMsgAreaOpen::~TMsgAreaOpen() {
    if (Opened) Area.Close();
}

TMsgAreaLock::TMsgAreaLock(TMsgArea& area) : Area(area) {
    if (!Area.IsOpen()) Opened = Area.Open() != 0;
    // A failed Lock still counts: Unlock keeps the nesting count right.
    if (!(Area.IsOpen() && Area.IsLocked())) {
        Locked = true;
        Area.Lock();
    }
}

TMsgAreaLock::~TMsgAreaLock() {
    if (Locked) Area.Unlock();
    if (Opened) Area.Close();
}
