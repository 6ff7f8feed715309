// The FidoNet message model: attributes, the stored header, kludge sets, and the stored, packed and
// plain-text forms of a message.
#include "fido/message.h"

#include "platform/sharedseg.h"
#include "util/endian.h"
#include "util/langtrans.h"
#include "util/strings.h"
#include "util/version.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

const char* GetFidoVersionText() {
    return "Kazorin " KAZORIN_VERSION;
}

// ---- attributes

namespace {

struct TBitPair {
    uint32_t outside;
    uint32_t attr;
};

const TBitPair kFts0001[] = {
    {0x0001, TFidoAttr::Private},   {0x0002, TFidoAttr::Crash},      {0x0004, TFidoAttr::Received},
    {0x0008, TFidoAttr::Sent},      {0x0010, TFidoAttr::FileAttach}, {0x0020, TFidoAttr::Transit},
    {0x0040, TFidoAttr::Orphan},    {0x0080, TFidoAttr::KillSent},   {0x0100, TFidoAttr::Local},
    {0x0200, TFidoAttr::Hold},      {0x0800, TFidoAttr::FileReq},    {0x1000, TFidoAttr::ReceiptReq},
    {0x2000, TFidoAttr::IsReceipt}, {0x4000, TFidoAttr::ConfirmReq}, {0x8000, TFidoAttr::UpdateReq},
};

const TBitPair kJam[] = {
    {0x00000001, TFidoAttr::Local},        {0x00000002, TFidoAttr::Transit},
    {0x00000004, TFidoAttr::Private},      {0x00000008, TFidoAttr::Received},
    {0x00000010, TFidoAttr::Sent},         {0x00000020, TFidoAttr::KillSent},
    {0x00000040, TFidoAttr::ArchiveSent},  {0x00000080, TFidoAttr::Hold},
    {0x00000100, TFidoAttr::Crash},        {0x00000200, TFidoAttr::Immediate},
    {0x00000400, TFidoAttr::Direct},       {0x00000800, TFidoAttr::Zone},
    {0x00001000, TFidoAttr::FileReq},      {0x00002000, TFidoAttr::FileAttach},
    {0x00004000, TFidoAttr::FileTruncate}, {0x00008000, TFidoAttr::FileKill},
    {0x00010000, TFidoAttr::ReceiptReq},   {0x00020000, TFidoAttr::ConfirmReq},
    {0x00040000, TFidoAttr::Orphan},       {0x00400000, TFidoAttr::ForcePickup},
    {0x40000000, TFidoAttr::Lock},         {0x80000000, TFidoAttr::Deleted},
};

struct TNamedBit {
    const char* name;
    uint32_t attr;
};

const TNamedBit kFts53[] = {
    {"EXC", TFidoAttr::Exclusive},  {"PVT", TFidoAttr::Private},      {"HLD", TFidoAttr::Hold},
    {"CRA", TFidoAttr::Crash},      {"K/S", TFidoAttr::KillSent},     {"SNT", TFidoAttr::Sent},
    {"RCV", TFidoAttr::Received},   {"A/S", TFidoAttr::ArchiveSent},  {"DIR", TFidoAttr::Direct},
    {"ZON", TFidoAttr::Zone},       {"HUB", TFidoAttr::Hub},          {"FIL", TFidoAttr::FileAttach},
    {"FRQ", TFidoAttr::FileReq},    {"IMM", TFidoAttr::Immediate},    {"XMA", TFidoAttr::Xmail},
    {"KFS", TFidoAttr::FileKill},   {"TFS", TFidoAttr::FileTruncate}, {"LOK", TFidoAttr::Lock},
    {"RRQ", TFidoAttr::ReceiptReq}, {"CFM", TFidoAttr::ConfirmReq},   {"FPU", TFidoAttr::ForcePickup},
};

const TNamedBit kNames[] = {
    {"Crash", TFidoAttr::Crash},
    {"Hold", TFidoAttr::Hold},
    {"Immediate", TFidoAttr::Immediate},
    {"Exclusive", TFidoAttr::Exclusive},
    {"ForcePickup", TFidoAttr::ForcePickup},
    {"Private", TFidoAttr::Private},
    {"Direct", TFidoAttr::Direct},
    {"Zone", TFidoAttr::Zone},
    {"Hub", TFidoAttr::Hub},
    {"KillSent", TFidoAttr::KillSent},
    {"ArchiveSent", TFidoAttr::ArchiveSent},
    {"ReceiptReq", TFidoAttr::ReceiptReq},
    {"ConfirmReq", TFidoAttr::ConfirmReq},
    {"IsReceipt", TFidoAttr::IsReceipt},
    {"FileAttach", TFidoAttr::FileAttach},
    {"FileKill", TFidoAttr::FileKill},
    {"FileTruncate", TFidoAttr::FileTruncate},
    {"Xmail", TFidoAttr::Xmail},
    {"FileReq", TFidoAttr::FileReq},
    {"UpdateReq", TFidoAttr::UpdateReq},
    {"Local", TFidoAttr::Local},
    {"Sent", TFidoAttr::Sent},
    {"Received", TFidoAttr::Received},
    {"Lock", TFidoAttr::Lock},
    {"Transit", TFidoAttr::Transit},
    {"Orphan", TFidoAttr::Orphan},
};

} // namespace

void TFidoAttr::SetAttrFTS0001(unsigned short word, int clear) {
    uint32_t bits = 0;
    for (const TBitPair& p : kFts0001)
        if (word & p.outside) bits |= p.attr;
    Bits = clear ? bits : Bits | bits;
}

unsigned short TFidoAttr::GetAttrFTS0001() const {
    unsigned short word = 0;
    for (const TBitPair& p : kFts0001)
        if (Bits & p.attr) word = (unsigned short)(word | p.outside);
    return word;
}

void TFidoAttr::SetAttrFTS53(const char* text, int clear) {
    uint32_t bits = 0;
    if (text) {
        char upper[300];
        szcopy(upper, text, sizeof upper);
        for (char* p = upper; *p; p++)
            *p = AsciiUpper(*p);
        for (const TNamedBit& n : kFts53)
            if (strstr(upper, n.name)) bits |= n.attr;
    }
    Bits = clear ? bits : Bits | bits;
}

TStringCat& TFidoAttr::GetAttrFTS53(TStringCat& out, int clear) const {
    if (clear) out.Clear();
    for (const TNamedBit& n : kFts53) {
        if (!(Bits & n.attr)) continue;
        if (out.GetLength()) out.CatChar(' ');
        out.Cat(n.name);
    }
    return out;
}

void TFidoAttr::SetAttrJAM(unsigned long first, unsigned long second) {
    uint32_t bits = 0;
    for (const TBitPair& p : kJam)
        if (first & p.outside) bits |= p.attr;
    if (second & 0x8000) bits |= JamSecond;
    Bits = bits;
}

unsigned long TFidoAttr::GetAttrJAM(unsigned long* second) const {
    unsigned long first = 0;
    for (const TBitPair& p : kJam)
        if (Bits & p.attr) first |= p.outside;
    if (second) *second = (Bits & JamSecond) ? 0x8000 : 0;
    return first;
}

TStringCat& TFidoAttr::GetAsString(TStringCat& out, int clear) const {
    if (clear) out.Clear();
    for (const TNamedBit& n : kNames) {
        if (!(Bits & n.attr)) continue;
        if (out.GetLength()) out.CatChar(' ');
        out.Cat(n.name);
    }
    return out;
}

// ---- header

void TFidoMsgHeader::Flush() {
    memset(fromUserName, 0, sizeof fromUserName);
    memset(toUserName, 0, sizeof toUserName);
    memset(subject, 0, sizeof subject);
    memset(DateTime, 0, sizeof DateTime);
    timesRead = destNode = origNode = cost = origNet = destNet = 0;
    dateWritten = TPackedDosTime();
    dateArrived = TPackedDosTime();
    replyTo = Attribute = nextReply = 0;
    OrigAddr = TAddress();
    DestAddr = TAddress();
    Attr = 0;
}

namespace {

void CleanName(char* field, unsigned last) {
    field[last] = 0;
    szstrip(field, 1);
    if (!*field) szcopy(field, "...", last + 1);
}

} // namespace

int TFidoMsgHeader::IsGood() {
    CleanName(fromUserName, 35);
    CleanName(toUserName, 35);
    CleanName(subject, 71);
    DateTime[19] = 0;
    return 1;
}

void TFidoMsgHeader::SetAddresses(const TAddress& orig, const TAddress& dest) {
    OrigAddr = orig;
    DestAddr = dest;
    origNet = orig.Net;
    origNode = orig.Node;
    destNet = dest.Net;
    destNode = dest.Node;
}

void TFidoMsgHeader::SetDateWritten(const TZazTime& t) {
    t.GetPackedDosTime(dateWritten);
    t.GetFidoMessageTime(DateTime);
}

void TFidoMsgHeader::CheckDateWritten(TLogWrite* trace) {
    if (DateTime[0]) {
        if (CheckedText[0] && memcmp(CheckedText, DateTime, sizeof CheckedText) == 0) {
            dateWritten = CheckedDate;
            return;
        }
        // A text that parses sets every field; only a refused one leaves today at midnight.
        TZazTime t;
        char text[sizeof DateTime];
        MemToStr(text, DateTime, sizeof DateTime - 1, sizeof text);
        const bool parsed = t.SetFidoMessageTime(text);
        if (!parsed) {
            t.SetCurrentDate();
            t.SetHour(0, 0, 0);
        }
        t.GetPackedDosTime(dateWritten, trace);
        if (parsed) { // only a parsed text is the same date another time
            memcpy(CheckedText, DateTime, sizeof CheckedText);
            CheckedDate = dateWritten;
        }
    } else {
        TZazTime now;
        now.SetCurrentTime();
        SetDateWritten(now);
    }
}

void TFidoMsgHeader::SetDateArrived(const TZazTime& t) {
    t.GetPackedDosTime(dateArrived);
}

void TFidoMsgHeader::GetDateWritten(TZazTime& t) const {
    t.SetPackedDosTime(dateWritten);
}

void TFidoMsgHeader::GetDateWrittenExact(TZazTime& t) const {
    GetDateWritten(t);
    char text[sizeof DateTime];
    MemToStr(text, DateTime, sizeof DateTime - 1, sizeof text);
    t.SetFidoMessageTime(text);
}

void TFidoMsgHeader::GetDateArrived(TZazTime& t) const {
    t.SetPackedDosTime(dateArrived);
}

namespace {

void PrintDate(const TPackedDosTime& p, char* out) {
    TZazTime t;
    if (p.date || p.time) t.SetPackedDosTime(p);
    t.GetTimeString(out, 1);
}

void PrintDetail(TLogWrite& log, const char* subject, TFidoAttr attr) {
    log.Printf(*log.normalLevel, "%s", ShowControls(subject).c_str());
    char names[300];
    TStringCat cat(names, sizeof names);
    attr.GetAsString(cat, 1);
    log.Printf(*log.normalLevel, "%s", names);
}

} // namespace

void TFidoMsgHeader::PrintHeader(TLogWrite& log, int detail) const {
    char date[20];
    PrintDate(dateWritten, date);
    TAddressString o{TAddressX(OrigAddr)}, d{TAddressX(DestAddr)};
    log.Printf(*log.normalLevel, "%s (%s) -> %s (%s), %s", ShowControls(fromUserName).c_str(), o.GetString(),
               ShowControls(toUserName).c_str(), d.GetString(), date);
    if (detail) PrintDetail(log, subject, Attr);
}

void TFidoMsgHeader::Pack(unsigned char* out) const {
    memset(out, 0, StoredSize);
    memcpy(out, fromUserName, 36);
    memcpy(out + 36, toUserName, 36);
    memcpy(out + 72, subject, 72);
    memcpy(out + 144, DateTime, 20);
    PutLe16(out + 164, timesRead);
    PutLe16(out + 166, destNode);
    PutLe16(out + 168, origNode);
    PutLe16(out + 170, cost);
    PutLe16(out + 172, origNet);
    PutLe16(out + 174, destNet);
    PutLe16(out + 176, dateWritten.date);
    PutLe16(out + 178, dateWritten.time);
    PutLe16(out + 180, dateArrived.date);
    PutLe16(out + 182, dateArrived.time);
    PutLe16(out + 184, replyTo);
    PutLe16(out + 186, Attribute);
    PutLe16(out + 188, nextReply);
}

void TFidoMsgHeader::Unpack(const unsigned char* in) {
    memcpy(fromUserName, in, 36);
    memcpy(toUserName, in + 36, 36);
    memcpy(subject, in + 72, 72);
    memcpy(DateTime, in + 144, 20);
    timesRead = GetLe16(in + 164);
    destNode = GetLe16(in + 166);
    origNode = GetLe16(in + 168);
    cost = GetLe16(in + 170);
    origNet = GetLe16(in + 172);
    destNet = GetLe16(in + 174);
    dateWritten.date = GetLe16(in + 176);
    dateWritten.time = GetLe16(in + 178);
    dateArrived.date = GetLe16(in + 180);
    dateArrived.time = GetLe16(in + 182);
    replyTo = GetLe16(in + 184);
    Attribute = GetLe16(in + 186);
    nextReply = GetLe16(in + 188);
}

// ---- kludge sets

TFidoSubFields::TFidoSubFields(TLogWrite& log, unsigned size)
    : TLogOwnerFido(log), Store(log, size), HeadFromSet(Store, 2),
      FromLine(HeadFromSet, IdKludge, "FROM:", 0, 0), HeadAreaSet(Store, 2),
      AreaLine(HeadAreaSet, IdKludge, "AREA:", 0, 0), KludgeSet(Store, 20),
      Flags(KludgeSet, IdFlags, "\001FLAGS", 1, 1), Intl(KludgeSet, IdKludge, "\001INTL", 1, 1),
      Topt(KludgeSet, IdKludge, "\001TOPT", 1, 1), Fmpt(KludgeSet, IdKludge, "\001FMPT", 1, 1),
      RfcId(KludgeSet, IdKludge, "\001RFCID:", 1, 0), RfcFrom(KludgeSet, IdKludge, "\001RFCFROM:", 1, 0),
      RfcTo(KludgeSet, IdKludge, "\001RFCTO:", 1, 0), RfcDate(KludgeSet, IdKludge, "\001RFCDATE:", 1, 0),
      MsgId(KludgeSet, IdMsgId, "\001MSGID:", 1, 0), MsgIdBare(KludgeSet, IdMsgId, "\001MSGID", 1, 0),
      Reply(KludgeSet, IdReply, "\001REPLY:", 1, 0), ReplyBare(KludgeSet, IdReply, "\001REPLY", 1, 0),
      Pid(KludgeSet, IdPid, "\001PID:", 1, 0), Tid(KludgeSet, IdKludge, "\001TID:", 1, 0),
      Tzutc(KludgeSet, IdTzutc, "\001TZUTC:", 1, 0), Chrs(KludgeSet, IdKludge, "\001CHRS:", 1, 0),
      Charset(KludgeSet, IdKludge, "\001CHARSET:", 1, 0),
      SeenByHidden(KludgeSet, IdKludge, "\001SEEN-BY:", 1, 0), OtherKludge(KludgeSet, IdKludge, "\001", 0, 0),
      AddressSet(Store, 2), AddrFrom(AddressSet, 0, "From: ", 0, 0), AddrTo(AddressSet, 0, "To: ", 0, 0),
      TearSet(Store, 2), Tear(TearSet, IdKludge, "--- ", 0, 0),
      Origin(TearSet, IdKludge, " * Origin: ", 0, 0), EndSet(Store, 3),
      SeenBy(EndSet, IdSeenBy, "SEEN-BY:", 1, 0), Path(EndSet, IdPath, "\001PATH:", 1, 0),
      Via(EndSet, IdTrace, "\001Via ", 0, 0) {
    // "---" alone is a tear line too (FTS-0004): newsreaders and editors write it so.
    Tear.AllowBare();
}

void TFidoSubFields::Flush() {
    Store.Flush();
    HeadFromSet.Flush();
    HeadAreaSet.Flush();
    KludgeSet.Flush();
    AddressSet.Flush();
    TearSet.Flush();
    EndSet.Flush();
    AddressKludgesSet = 0;
}

void TFidoSubFields::SetLine(TKludge& kind, const char* text) {
    kind.Flush();
    if (text && *text) kind.AddLine(text);
}

const char* TFidoSubFields::GetText(const TKludge& kind) {
    const char* t = kind.GetText();
    return t ? t : "";
}

unsigned MakeSingleLine(char* text) {
    unsigned dropped = 0;
    char* out = text;
    for (const char* in = text; *in; ++in)
        if (*in == '\r' || *in == '\n' || *in == '\001')
            dropped++;
        else
            *out++ = *in;
    *out = 0;
    return dropped;
}

unsigned TFidoSubFields::MakeSingleLines() {
    unsigned changed = 0;
    for (TKludge* kind : {&FromLine, &AreaLine, &Flags,   &Intl,   &Topt,      &Fmpt,         &RfcId,
                          &RfcFrom,  &RfcTo,    &RfcDate, &MsgId,  &MsgIdBare, &Reply,        &ReplyBare,
                          &Pid,      &Tid,      &Tzutc,   &Chrs,   &Charset,   &SeenByHidden, &OtherKludge,
                          &AddrFrom, &AddrTo,   &Tear,    &Origin, &SeenBy,    &Path,         &Via}) {
        std::vector<std::string> lines;
        bool dirty = false;
        TKludgeLines walk(*kind);
        while (const char* text = walk.GetNext()) {
            lines.emplace_back(text, strnlen(text, walk.GetLength()));
            dirty |= lines.back().find_first_of("\r\n\001") != std::string::npos;
        }
        if (!dirty) continue;
        // Rebuilt from copies: adding a line may move the store the walk points into.
        kind->Flush();
        for (std::string& line : lines) {
            changed += MakeSingleLine(line.data()) ? 1 : 0;
            kind->AddLine(line.c_str(), unsigned(strlen(line.c_str())));
        }
    }
    if (changed) Error("Control lines holding line ends or ^A made single lines: %u", changed);
    return changed;
}

void TFidoSubFields::ClearAddressKludges() {
    Intl.Flush();
    Topt.Flush();
    Fmpt.Flush();
}

void TFidoSubFields::SetAddressKludges(const TAddress& orig, const TAddress& dest) {
    TAddressString d{TAddressX(dest.Zone, dest.Net, dest.Node, 0)};
    TAddressString o{TAddressX(orig.Zone, orig.Net, orig.Node, 0)};
    char text[100];
    snprintf(text, sizeof text, "%s %s", d.GetString(), o.GetString());
    SetLine(Intl, text);
    char n[8];
    Topt.Flush();
    if (dest.Point) {
        snprintf(n, sizeof n, "%u", dest.Point);
        SetLine(Topt, n);
    }
    Fmpt.Flush();
    if (orig.Point) {
        snprintf(n, sizeof n, "%u", orig.Point);
        SetLine(Fmpt, n);
    }
    AddressKludgesSet = 1;
}

namespace {

uint16_t ParsePoint(const char* text) {
    while (*text == ' ')
        text++;
    unsigned long v = 0;
    for (int i = 0; i < 6 && *text >= '0' && *text <= '9'; i++, text++)
        v = v * 10 + (unsigned long)(*text - '0');
    return v > 0xFFFF ? 0 : (uint16_t)v;
}

} // namespace

void TFidoSubFields::ParseAddressKludges(TAddress& orig, TAddress& dest) {
    if (const char* intl = Intl.GetText()) {
        char text[100];
        szcopy(text, intl, sizeof text);
        char* second = strchr(text, ' ');
        if (second) {
            *second++ = 0;
            while (*second == ' ')
                second++;
        }
        TAddressX a;
        a.ParseAddress(text);
        dest = a;
        if (second && *second) {
            a.ParseAddress(second);
            orig = a;
        }
    }
    if (const char* t = Topt.GetText()) dest.Point = ParsePoint(t);
    if (const char* t = Fmpt.GetText()) orig.Point = ParsePoint(t);
    AddressKludgesSet = 1;
}

namespace {

struct TMsgIdBlock {
    uint32_t started;
    uint32_t serial;
};

} // namespace

unsigned long NextMsgIdSerial() {
    static TMsgIdBlock* block = [] {
        static TMsgIdBlock local{};
        TMsgIdBlock* b = kazplat::SharedBlock<TMsgIdBlock>("fido.msgid");
        return b ? b : &local;
    }();
    kazplat::SharedLock lock;
    const uint32_t now = (uint32_t)time(nullptr);
    if (!block->started) {
        block->started = 1;
        block->serial = now;
    } else {
        block->serial++;
    }
    return block->serial;
}

void TFidoSubFields::SetMsgId(const TAddress& a) {
    char text[60];
    TAddressString s{TAddressX(a)};
    snprintf(text, sizeof text, "%s %08lx", s.GetString(), NextMsgIdSerial() & 0xFFFFFFFFUL);
    SetLine(MsgId, text);
}

void TFidoSubFields::SetPid() {
    SetLine(Pid, GetFidoVersionText());
}

void TFidoSubFields::SetTid() {
    SetLine(Tid, GetFidoVersionText());
}

void TFidoSubFields::SetTear(const char* text) {
    SetLine(Tear, text ? text : GetFidoVersionText());
}

void TFidoSubFields::SetOrigin(const char* text, const TAddress& a) {
    char line[TKludge::LineSize];
    TAddressString s{TAddressX(a)};
    snprintf(line, sizeof line, "%s (%s)", text ? text : "", s.GetString());
    SetLine(Origin, line);
}

void TFidoSubFields::AddVia() {
    TZazTime now;
    now.SetCurrentTime();
    char date[20], line[120];
    now.GetTimeString(date, 1);
    snprintf(line, sizeof line, "%s, %s", GetFidoVersionText(), date);
    SetLine(Via, line);
}

void GetTzutcText(char* out, unsigned size, time_t at) {
    struct tm local;
    long east = 0;
    if (localtime_r(&at, &local)) east = local.tm_gmtoff;
    const char* sign = east < 0 ? "-" : "";
    if (east < 0) east = -east;
    const long minutes = east / 60;
    snprintf(out, size, "%s%02ld%02ld", sign, (minutes / 60) % 24, minutes % 60);
}

// ---- the message

TFidoMsg::TFidoMsg(TLogWrite& log)
    : TLogOwnerFido(log), Orig(Header.OrigAddr), Dest(Header.DestAddr), Attr(Header.Attr), Text(TextSize),
      KludgeLines(5000), SubFields(log, 10000), Imp(new TImpFidoMsg(*this)) {
    Flush(0);
}

TFidoMsg::~TFidoMsg() = default;

void TFidoMsg::Flush(unsigned long number) {
    MsgNum = number;
    Header.Flush();
    Text.Empty();
    SubFields.Flush();
    Echomail = 0;
    TearStripped = 1;
    EndStripped = 1;
    Imp->SeenByIn.Flush();
    Imp->PathIn.Flush();
    Imp->SeenByOut.Flush();
    Imp->PathOut.Flush();
}

bool TFidoMsg::IsForExport() const {
    return (Attr & TFidoAttr::Local) && !(Attr & 0xF0000000u);
}

void TFidoMsg::MakeAddresses(const TAddress& def) {
    TAddressX id;
    id.ParseAddress(TFidoSubFields::GetText(SubFields.MsgId));
    const uint16_t zone = id.Zone ? id.Zone : def.Zone;
    Orig = TAddress(zone, Header.origNet, Header.origNode, 0);
    Dest = TAddress(zone, Header.destNet, Header.destNode, 0);
}

void TFidoMsg::CreateMessage(const TAddress& orig, const TAddress& dest, const char* from, const char* to,
                             const char* subject, TFidoAttr attr) {
    Trace(FidoLevelTrace, "TFidoMsg::CreateMessage()");
    Flush(0);
    Attr = attr;
    Header.Attribute = attr.GetAttrFTS0001();
    szcopy(Header.fromUserName, from, 36);
    szcopy(Header.toUserName, to, 36);
    szcopy(Header.subject, subject, 72);
    TZazTime now;
    now.SetCurrentTime();
    Header.SetDateWritten(now);
    Header.cost = 0;
    SetAddresses(orig, dest);
    SubFields.SetMsgId(Orig);
    SubFields.SetPid();
    char tz[12];
    GetTzutcText(tz, sizeof tz, time(nullptr));
    TFidoSubFields::SetLine(SubFields.Tzutc, tz);
    TFidoSubFields::SetLine(SubFields.Chrs, "IBMPC 2"); // the standard FidoNet name of code page 437
}

int ReadFieldString(TMemBuffer& src, char* field, unsigned size) {
    field[0] = 0;
    // One block read up to the NUL; what does not fit the field is read on and dropped.
    src.GetBlockChar(field, 0, size);
    unsigned long n = src.GetLastCount();
    if (n && field[n - 1] == 0) return 1;
    field[n < size ? n : size - 1] = 0;
    if (n < size) return 0;
    char scratch[256];
    for (;;) {
        src.GetBlockChar(scratch, 0, sizeof scratch);
        n = src.GetLastCount();
        if (n == 0) return 0;
        if (scratch[n - 1] == 0) return 2;
    }
}

int TFidoMsg::ReadMessage(TMemBuffer& src, const TAddress& def) {
    Trace(FidoLevelTrace, "TFidoMsg::ReadMessage()");
    Flush(0);
    unsigned char raw[TFidoMsgHeader::StoredSize];
    if (!src.GetBlock(raw, sizeof raw) || src.GetLastCount() != sizeof raw) return 0;
    Header.Unpack(raw);
    Header.IsGood();
    ReadMessageText(src);
    MakeAddresses(def);
    SubFields.ParseAddressKludges(Orig, Dest);
    return 1;
}

int TFidoMsg::WriteMessage(TMemBuffer& dst) {
    Header.IsGood();
    Header.Attribute = Attr.GetAttrFTS0001();
    unsigned char raw[TFidoMsgHeader::StoredSize];
    Header.Pack(raw);
    if (!dst.PutBlock(raw, sizeof raw)) return 0;
    return WriteMessageText(dst);
}

int TFidoMsg::ReadTextBytes(TMemBuffer& src) {
    Text.Empty();
    TextCut = 0;
    bool any = false;
    unsigned long skipped = 0;
    for (;;) {
        unsigned long room = Text.GetBufferSize() - Text.GetEndOfData();
        if (room == 0 && Text.GetBufferSize() < TMemBuffer::kMaxBufferSize) {
            unsigned long grow = Text.GetBufferSize() + TextSize;
            if (grow > TMemBuffer::kMaxBufferSize) grow = TMemBuffer::kMaxBufferSize;
            Text.SetBufferSize(grow);
            room = Text.GetBufferSize() - Text.GetEndOfData();
        }
        if (room == 0) {
            // Longer than any text may be: the rest up to the NUL is skipped, never stored.
            char scratch[1024];
            for (;;) {
                src.GetBlockChar(scratch, 0, sizeof scratch);
                const unsigned long n = src.GetLastCount();
                if (n == 0) {
                    TextCut = 1;
                    break;
                }
                if (scratch[n - 1] == 0) {
                    skipped += n - 1;
                    break;
                }
                skipped += n;
            }
            Error("Message truncated (%ld bytes skipped)", (long)skipped);
            return 1;
        }
        src.GetBlockChar(Text.GetPointer(Text.GetEndOfData()), 0, room);
        const unsigned long n = src.GetLastCount();
        if (n == 0) {
            TextCut = 1;
            return any;
        }
        any = true;
        Text.SkipHead((long)n);
        const char* last = Text.GetPointer(Text.GetEndOfData() - 1);
        if (*last == 0) {
            Text.SkipHead(-1);
            return 1;
        }
    }
}

namespace {

// A line of the other spelling counts when the usual one is missing; the other is then forgotten.
void TakeBareForm(TKludge& kind, TKludge& bare) {
    if (bare.GetLineCount() && !kind.GetLineCount()) {
        char line[TKludge::LineSize];
        szcopy(line, bare.GetText(), sizeof line); // the store may move while the line is added
        kind.AddLine(line);
    }
    bare.Flush();
}

} // namespace

int TFidoMsg::ReadMessageText(TMemBuffer& src) {
    Header.CheckDateWritten(&log);
    if (!ReadTextBytes(src)) {
        Error("Error reading message text (%s)", ShowControls(Header.subject).c_str());
        Text.Empty();
    }
    SubFields.HeadAreaSet.ParseTextAtStart(Text);
    SubFields.KludgeSet.ParseTextAtStart(Text);
    TFidoSubFields& s = SubFields;
    TakeBareForm(s.MsgId, s.MsgIdBare);
    TakeBareForm(s.Reply, s.ReplyBare);
    TakeBareForm(s.Chrs, s.Charset);
    TearStripped = 0;
    EndStripped = 0;
    StripTearKludges();
    Attr.SetAttrFTS0001(Header.Attribute, 1);
    Attr.SetAttrFTS53(s.Flags.GetText(), 0);
    Echomail = s.AreaLine.GetLineCount() ? 1 : 0;
    return 1;
}

unsigned long TFidoMsg::DropTextNuls() {
    char* p = Text.GetPointer(Text.GetReadMark());
    const unsigned long n = GetTextLength();
    char* out = (char*)memchr(p, 0, n);
    if (!out) return 0;
    for (const char* in = out; in < p + n; ++in)
        if (*in) *out++ = *in;
    const unsigned long dropped = (unsigned long)(p + n - out);
    Text.SkipHead(-(long)dropped);
    return dropped;
}

int TFidoMsg::WriteMessageText(TMemBuffer& dst) {
    TFidoSubFields& s = SubFields;
    if (!s.AddressKludgesSet) {
        char flags[200];
        TStringCat cat(flags, sizeof flags);
        Attr.GetAttrFTS53(cat, 1);
        TFidoSubFields::SetLine(s.Flags, flags);
        if (IsNetmail())
            s.SetAddressKludges(Orig, Dest);
        else
            s.ClearAddressKludges();
    }
    // Here a line ends at CR and the text at NUL: what came from counted fields must not start
    // kludges or messages of its own.
    s.MakeSingleLines();
    StripEmptyLinesAtEnd();
    AddEndKludges();
    if (const unsigned long n = DropTextNuls())
        Error("Message text holding NUL bytes: %lu dropped (%s)", n, ShowControls(Header.subject).c_str());
    if (!s.HeadFromSet.WriteKludges(dst) || !s.HeadAreaSet.WriteKludges(dst) ||
        !s.KludgeSet.WriteKludges(dst))
        return 0;
    if (!dst.PutBlock(GetTextStart(), GetTextLength())) return 0;
    return dst.PutBlock("", 1);
}

int TFidoMsg::ReadPackedMessage(TMemBuffer& src, const TAddress& def) {
    Flush(0);
    unsigned char raw[12];
    if (!src.GetBlock(raw, sizeof raw) || src.GetLastCount() != sizeof raw) {
        if (IsLevel(FidoLevelError))
            Error("Error reading message header (%d bytes read)", (int)src.GetLastCount());
        return 0;
    }
    Header.origNode = GetLe16(raw);
    Header.destNode = GetLe16(raw + 2);
    Header.origNet = GetLe16(raw + 4);
    Header.destNet = GetLe16(raw + 6);
    Attr.SetAttrFTS0001(GetLe16(raw + 8), 1);
    Attr = Attr & TFidoAttr::PackedMask;
    Header.Attribute = Attr.GetAttrFTS0001();
    Header.cost = GetLe16(raw + 10);
    Header.timesRead = Header.replyTo = Header.nextReply = 0;
    const struct {
        char* Field;
        unsigned Size;
        const char* Name;
    } fields[] = {{Header.DateTime, sizeof Header.DateTime, "date"},
                  {Header.toUserName, sizeof Header.toUserName, "to"},
                  {Header.fromUserName, sizeof Header.fromUserName, "from"},
                  {Header.subject, sizeof Header.subject, "subject"}};
    std::string cut;
    for (const auto& f : fields) {
        const int r = ReadFieldString(src, f.Field, f.Size);
        if (!r) {
            Error("Unexpected end of message");
            return 0;
        }
        if (r == 2) cut += std::string(cut.empty() ? "" : ", ") + f.Name;
    }
    // Said once a message, however long the fields were.
    if (!cut.empty()) Error("Message header fields longer than their width were cut: %s", cut.c_str());
    Header.IsGood();
    ReadMessageText(src);
    // A message whose text the data cuts off is not a message: the rest of it is lost.
    if (TextCut) {
        Error("Unexpected end of message: its text has no end");
        return 0;
    }
    MakeAddresses(def);
    SubFields.ParseAddressKludges(Orig, Dest);
    ParseSeenPathLists(def.Zone);
    return 1;
}

int TFidoMsg::WritePackedMessage(TMemBuffer& dst, const TAddress&) {
    unsigned char raw[12];
    PutLe16(raw, Header.origNode);
    PutLe16(raw + 2, Header.destNode);
    PutLe16(raw + 4, Header.origNet);
    PutLe16(raw + 6, Header.destNet);
    PutLe16(raw + 8, TFidoAttr(Attr & TFidoAttr::PackedMask).GetAttrFTS0001());
    PutLe16(raw + 10, Header.cost);
    Header.CheckDateWritten(&log);
    Header.IsGood();
    // The trailing lines are put back by WriteMessageText, which strips and adds them itself.
    if (!dst.PutBlock(raw, sizeof raw)) return 0;
    for (const char* s : {Header.DateTime, Header.toUserName, Header.fromUserName, Header.subject})
        if (!dst.PutBlock(s, strlen(s) + 1)) return 0;
    return WriteMessageText(dst);
}

int TFidoMsg::WriteText(TLongBuffer& buf) {
    buf.Empty();
    Trace(FidoLevelTrace, "TFidoMsg::WriteText(buf)");
    TAddressString o{TAddressX(Orig)}, d{TAddressX(Dest)};
    int ok = 1;
    if (IsNetmail()) {
        ok &= buf.Printf(TLangTrans("From: %s, %s\n"), Header.fromUserName, o.GetString());
        ok &= buf.Printf(TLangTrans("To: %s, %s\n"), Header.toUserName, d.GetString());
    } else {
        ok &= buf.Printf(TLangTrans("From: %s\n"), Header.fromUserName);
        ok &= buf.Printf(TLangTrans("To: %s\n"), Header.toUserName);
    }
    ok &= buf.Printf(TLangTrans("Subject: %s\n"), Header.subject);
    ok &= buf.Printf(TLangTrans("Date: %s\n"), Header.DateTime);
    ok &= buf.PutBlock("\n", 1);
    ok &= buf.PutBlock(GetTextStart(), GetTextLength());
    ok &= buf.PutBlock("", 1);
    return ok;
}

void TFidoMsg::PrintHeader(TLogWrite& out, int detail) const {
    char date[20];
    PrintDate(Header.dateWritten, date);
    TAddressString o{TAddressX(Orig)}, d{TAddressX(Dest)};
    const std::string from = ShowControls(Header.fromUserName), to = ShowControls(Header.toUserName);
    if (IsNetmail())
        out.Printf(*out.normalLevel, "%s (%s) -> %s (%s), %s", from.c_str(), o.GetString(), to.c_str(),
                   d.GetString(), date);
    else
        out.Printf(*out.normalLevel, "%s (%s) -> %s, %s", from.c_str(), o.GetString(), to.c_str(), date);
    if (detail) PrintDetail(out, Header.subject, Attr);
}
