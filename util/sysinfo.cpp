// System information of a mail session: EMSI codes, the log summary and the text form.
#include "util/sysinfo.h"

#include "util/datetime.h"
#include "util/langtrans.h"
#include "util/membuf.h"
#include "util/sharedlevels.h"
#include "util/strings.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

struct TCode {
    uint32_t Bit;
    const char* Code;
};

const TCode ProtocolCodes[] = {
    {TSystemInfo::ProtocolZaz, "ZAZ"}, {TSystemInfo::ProtocolDza, "DZA"}, {TSystemInfo::ProtocolZap, "ZAP"},
    {TSystemInfo::ProtocolZmo, "ZMO"}, {TSystemInfo::ProtocolJan, "JAN"}, {TSystemInfo::ProtocolKer, "KER"},
    {TSystemInfo::ProtocolSlk, "SLK"},
};

const char* const PickupCodes[] = {"PUA", "PUP", "NPU"};

bool Contains(const char* text, const char* code) {
    return strstr(text, code) != nullptr;
}

// One line of the text form. A line break inside a value (which a remote system can send in its
// EMSI data) would shift every later line, so it goes out as a blank.
void PutTextLine(TMemBuffer& out, const char* text) {
    char line[1000];
    szcopy(line, text, sizeof line);
    for (char* p = line; *p; p++)
        if (*p == '\r' || *p == '\n') *p = ' ';
    out.PutLine(line);
}

// One line of the text form into a field of the given size. The whole line is consumed, so an
// overlong line cannot spill into the fields after it. 0, with an empty field, when no line is left.
int GetTextLine(TMemBuffer& in, char* field, unsigned size) {
    char line[1001];
    field[0] = 0;
    if (!in.GetLine(line, sizeof line)) return 0;
    szcopy(field, line, size);
    char rest[1001];
    for (size_t n = strlen(line); n == sizeof line - 1 && in.GetLine(rest, sizeof rest);)
        n = strlen(rest);
    return 1;
}

// The numbers of "pick %d hold %d %d %d compat %d %d %d %d"; those missing stay 0. Read with range
// checks: a damaged line gives 0 rather than a wrapped value.
void ScanFlags(const char* line, int16_t v[8]) {
    static const char* const words[8] = {"pick",   "hold",  nullptr, nullptr,
                                         "compat", nullptr, nullptr, nullptr};
    TStringParse parse(line);
    for (int i = 0; i < 8; i++) {
        const char* token = parse.GetToken(" \t");
        if (words[i]) {
            if (!token || strcmp(token, words[i]) != 0) return;
            token = parse.GetToken(" \t");
        }
        if (!token) return;
        char* end = nullptr;
        errno = 0;
        long n = strtol(token, &end, 10);
        if (end == token || *end || errno == ERANGE || n < INT16_MIN || n > INT16_MAX) return;
        v[i] = (int16_t)n;
    }
}

// Digits in each part, with the separators ':', '/' and '.' each at most once and in that order, up
// to the domain: the part texts that the address parser reads without guessing.
bool IsAddressWord(const char* word, size_t length) {
    static const char separators[] = ":/.";
    size_t next = 0, digits = 0;
    for (size_t i = 0; i < length; i++) {
        const char c = word[i];
        if (c >= '0' && c <= '9') {
            digits++;
            continue;
        }
        const char* s = c ? strchr(separators + next, c) : nullptr;
        if (!s || !digits) return false;
        next = (size_t)(s - separators) + 1;
        digits = 0;
    }
    return digits > 0;
}

// The first word of a text as the primary address. A word that is no address (a part without
// digits or out of range, or a net 0 outside zone 0, which the address list reads as the zone's
// coordinator) is refused: the address stays 0:0/0 and the log says so. Kept, such a word would be
// written as an address that reads back as another one.
TAddress PrimaryAddressOf(const char* text, TLogWrite& log) {
    // The word the address parser reads: blanks and commas around it, at most 49 characters.
    char work[50];
    szcopy(work, text ? text : "", sizeof work);
    char* word = work + strspn(work, " \t,");
    word[strcspn(word, " \t,")] = 0;
    if (!*word) return TAddress();
    TAddressX a;
    a.ParseAddress(word);
    if (IsAddressWord(word, strcspn(word, "@")) && !a.IsBadNumber() && (a.Zone == 0 || a.Net != 0))
        return TAddress(a);
    for (char* p = word; *p; p++)
        if ((unsigned char)*p < 0x20 || *p == 0x7F) *p = '?';
    log.Printf(TLangTrans("Bad primary address refused: %s"), word);
    return TAddress();
}

// The trace switch of the code parsing, shared by all programs like every level: the line program
// parses, the server's trace dialog switches it.
TLogLevel& SystInfoLevel() {
    static const TSharedLevelDefault defaults[] = {{"SystInfo", 0, 0}};
    static TLogLevel* level = SharedLogLevels("kazutil.sysinfo.trace", defaults, 1);
    static TLogLevel off = {0, 0, "SystInfo"};
    return level ? *level : off;
}

} // namespace

// ---- records

void TMailerInfo::Clear() {
    memset(this, 0, sizeof *this);
}

void TMailerInfo::WriteText(TMemBuffer& out) const {
    PutTextLine(out, Name);
    PutTextLine(out, Version);
    PutTextLine(out, ProductCode);
}

int TMailerInfo::ReadText(TMemBuffer& in) {
    Clear();
    int all = GetTextLine(in, Name, sizeof Name);
    all &= GetTextLine(in, Version, sizeof Version);
    all &= GetTextLine(in, ProductCode, sizeof ProductCode);
    return all;
}

void TSystemOptions::Clear() {
    memset(this, 0, sizeof *this);
}

void TSystemOptions::WriteText(TMemBuffer& out) const {
    PutTextLine(out, Name);
    PutTextLine(out, Location);
    PutTextLine(out, Sysop);
    PutTextLine(out, MainAddress);
}

int TSystemOptions::ReadText(TMemBuffer& in) {
    Clear();
    int all = GetTextLine(in, Name, sizeof Name);
    all &= GetTextLine(in, Location, sizeof Location);
    all &= GetTextLine(in, Sysop, sizeof Sysop);
    all &= GetTextLine(in, MainAddress, sizeof MainAddress);
    return all;
}

// ---- the system

TSystemInfo::TSystemInfo(TLogWrite& log, int remote)
    : TLogOwner(log), Remote((int16_t)(remote != 0)), Akas(30, 30) {
    ClearInfo();
}

TLogLevel& TSystemInfo::GetTraceLevel() {
    return SystInfoLevel();
}

void TSystemInfo::ClearInfo() {
    Mailer.Clear();
    System.Clear();
    MailerSerial[0] = Banner[0] = Phone[0] = Speed[0] = Flags[0] = 0;
    PrimaryAddress = TAddress();
    Password[0] = LinkCodes[0] = CompatCodes[0] = 0;
    DataBits = 8;
    Parity = NoParity;
    StopBits = 1;
    Pickup = PickupAll;
    HoldAll = HoldCompressed = HoldRequests = 0;
    Protocols = 0;
    RemoteClock = 0;
    NoRequests = ArcMail = OtherMail = FileNameConversion = 0;
    Akas.Flush();
}

TSystemInfo& TSystemInfo::operator=(const TSystemInfo& other) {
    if (this == &other) return *this;
    ClearInfo();
    Mailer = other.Mailer;
    System = other.System;
    memcpy(MailerSerial, other.MailerSerial, sizeof MailerSerial);
    PrimaryAddress = other.PrimaryAddress;
    memcpy(Password, other.Password, sizeof Password);
    Akas = other.Akas;
    return *this;
}

void TSystemInfo::SetAddresses(const char* addresses, const char* password) {
    PrimaryAddress = PrimaryAddressOf(addresses, log);
    Akas.Flush();
    TAddressX parser;
    Akas.ParseList(parser, addresses);
    Akas.SortList(1);
    szcopy(Password, password, sizeof Password);
}

void TSystemInfo::SetEmsiStrings(int answering) {
    char text[100];
    TStringCat link(text, sizeof text);
    char parity = Parity == EvenParity ? 'E' : (Parity == OddParity ? 'O' : 'N');
    link.Printf("%d%c%d", DataBits, parity, StopBits);
    if (answering) {
        if (HoldAll) link.Cat(",HAT");
        if (HoldCompressed) link.Cat(",HXT");
        if (HoldRequests) link.Cat(",HRQ");
    } else if (Pickup >= 0 && Pickup <= 2) {
        link.CatChar(',');
        link.Cat(PickupCodes[Pickup]);
    }
    szcopy(LinkCodes, text, sizeof LinkCodes);

    TStringCat compat(text, sizeof text);
    for (const TCode& c : ProtocolCodes) {
        if (!(Protocols & c.Bit)) continue;
        if (compat.GetLength() > 0) compat.CatChar(',');
        compat.Cat(c.Code);
    }
    if (compat.GetLength() == 0) compat.Cat("NCP");
    if (NoRequests) compat.Cat(",NRQ");
    if (ArcMail) compat.Cat(",ARC");
    if (OtherMail) compat.Cat(",XMA");
    if (FileNameConversion) compat.Cat(",FNC");
    szcopy(CompatCodes, text, sizeof CompatCodes);

    for (char* p = Flags; *p; p++)
        if (*p == ' ') *p = '_';
}

void TSystemInfo::ParseEmsiStrings() {
    char bits[10];
    szcopy(bits, LinkCodes, sizeof bits);
    if (char* comma = strchr(bits, ',')) *comma = 0;
    if (strlen(bits) == 3) {
        DataBits = (int16_t)(bits[0] - '0');
        Parity = bits[1] == 'E' ? EvenParity : (bits[1] == 'O' ? OddParity : NoParity);
        StopBits = (int16_t)(bits[2] - '0');
        log.Printf(SystInfoLevel(), "TSystemInfo::ParseEmsiStrings() bits=%s (%d %d %d)", bits, DataBits,
                   Parity, StopBits);
    } else {
        log.Printf(SystInfoLevel(), "TSystemInfo::ParseEmsiStrings() !bits");
    }
    Pickup = Contains(LinkCodes, "PUA")   ? PickupAll
             : Contains(LinkCodes, "PUP") ? PickupPrimary
             : Contains(LinkCodes, "NPU") ? NoPickup
                                          : PickupAll;
    HoldAll = Contains(LinkCodes, "HAT");
    HoldCompressed = Contains(LinkCodes, "HXT");
    HoldRequests = Contains(LinkCodes, "HRQ");

    Protocols = 0;
    for (const TCode& c : ProtocolCodes)
        if (Contains(CompatCodes, c.Code)) Protocols |= c.Bit;
    NoRequests = Contains(CompatCodes, "NRQ");
    ArcMail = Contains(CompatCodes, "ARC");
    OtherMail = Contains(CompatCodes, "XMA");
    FileNameConversion = Contains(CompatCodes, "FNC");
}

void TSystemInfo::DisplayInfo() {
    log.Printf(2, TLangTrans(Remote ? "Connected to: %s" : "Local name: %s"),
               ShowControls(System.Name).c_str());
    if (Remote && RemoteClock) {
        TZazTime t;
        t.SetUnixTime(RemoteClock);
        char when[32];
        t.GetTimeString(when, 1);
        const unsigned long now = TZazTime::GetCurrentUnixTime();
        const bool behind = RemoteClock < now;
        const unsigned long minutes = (behind ? now - RemoteClock : RemoteClock - now) / 60;
        log.Printf(TLangTrans("Remote clock: %s (%s%02lu:%02lu)"), when, behind ? "-" : "+", minutes / 60,
                   minutes % 60);
    }
    log.Printf(TLangTrans("Location: %s"), ShowControls(System.Location).c_str());
    log.Printf(TLangTrans("Sysop: %s"), ShowControls(System.Sysop).c_str());
    log.Printf(TLangTrans("Mailer: %s %s %s %s"), ShowControls(Mailer.Name).c_str(),
               ShowControls(Mailer.Version).c_str(), ShowControls(MailerSerial).c_str(),
               ShowControls(Mailer.ProductCode).c_str());
    log.Printf(TLangTrans("Primary address: %s"), TAddressString(TAddressX(PrimaryAddress)).GetString());

    Akas.Add(TAddressX(PrimaryAddress));
    Akas.SortList(1);
    TAddressList others(Akas, 10);
    others.Detach(TAddressX(PrimaryAddress));
    if (others.GetItemsInContainer() == 0) {
        log.Printf("%s", TLangTrans("Aka's: <none>").GetString());
    } else {
        char text[200];
        TAddressX printer;
        others.GetShortList(text, sizeof text, printer);
        log.Printf(TLangTrans("Aka's: %s"), text);
    }
    log.Printf(TLangTrans("Phone, speed and nodelist flags: %s %s %s"), ShowControls(Phone).c_str(),
               ShowControls(Speed).c_str(), ShowControls(Flags).c_str());
    if (*LinkCodes || *CompatCodes)
        log.Printf(TLangTrans("Link and capability flags: %s,%s"), ShowControls(LinkCodes).c_str(),
                   ShowControls(CompatCodes).c_str());
}

void TSystemInfo::WriteText(TMemBuffer& out) const {
    Mailer.WriteText(out);
    System.WriteText(out);
    PutTextLine(out, Banner);
    PutTextLine(out, Phone);
    PutTextLine(out, Speed);
    PutTextLine(out, Flags);
    PutTextLine(out, TAddressString(TAddressX(PrimaryAddress)));
    PutTextLine(out, Password);
    PutTextLine(out, LinkCodes);
    PutTextLine(out, CompatCodes);
    char akas[1000];
    TAddressX printer;
    Akas.GetShortList(akas, sizeof akas, printer);
    PutTextLine(out, akas);
    char flags[100];
    snprintf(flags, sizeof flags, "pick %d hold %d %d %d compat %d %d %d %d", Pickup, HoldAll, HoldCompressed,
             HoldRequests, NoRequests, ArcMail, OtherMail, FileNameConversion);
    PutTextLine(out, flags);
}

int TSystemInfo::ReadText(TMemBuffer& in) {
    int all = Mailer.ReadText(in);
    all &= System.ReadText(in);
    all &= GetTextLine(in, Banner, sizeof Banner);
    all &= GetTextLine(in, Phone, sizeof Phone);
    all &= GetTextLine(in, Speed, sizeof Speed);
    all &= GetTextLine(in, Flags, sizeof Flags);
    char line[1000];
    all &= GetTextLine(in, line, 50);
    PrimaryAddress = PrimaryAddressOf(line, log);
    all &= GetTextLine(in, Password, sizeof Password);
    all &= GetTextLine(in, LinkCodes, sizeof LinkCodes);
    all &= GetTextLine(in, CompatCodes, sizeof CompatCodes);
    all &= GetTextLine(in, line, sizeof line);
    Akas.Flush();
    TAddressX parser;
    Akas.ParseList(parser, line);
    all &= GetTextLine(in, line, 100);
    int16_t v[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    ScanFlags(line, v);
    Pickup = (int16_t)v[0];
    HoldAll = (int16_t)v[1];
    HoldCompressed = (int16_t)v[2];
    HoldRequests = (int16_t)v[3];
    NoRequests = (int16_t)v[4];
    ArcMail = (int16_t)v[5];
    OtherMail = (int16_t)v[6];
    FileNameConversion = (int16_t)v[7];
    return all;
}
