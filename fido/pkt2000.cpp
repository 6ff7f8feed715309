// Messages of the Type 2000 packet: a 76-byte header with full addresses, counted strings, kludge
// lines, binary SEEN-BY and PATH lists and the text.
#include "fido/message.h"
#include "fido/pktheader.h"

#include "util/endian.h"
#include "util/file.h"
#include "util/strings.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int kMaxListAddresses = 1000; // more SEEN-BY or PATH entries than this are skipped

void PutAddr(unsigned char* p, const TAddress& a) {
    PutLe16(p, a.Zone);
    PutLe16(p + 2, a.Net);
    PutLe16(p + 4, a.Node);
    PutLe16(p + 6, a.Point);
}

TAddress GetAddr(const unsigned char* p) {
    return TAddress(GetLe16(p), GetLe16(p + 2), GetLe16(p + 4), GetLe16(p + 6));
}

// A length byte and that many characters; false at the end of the data.
bool ReadShortString(TMemBuffer& src, char* out) {
    out[0] = 0;
    const int n = src.GetByte();
    if (n < 0) return false;
    if (n == 0) return true;
    if (!src.GetBlock(out, (unsigned long)n) || src.GetLastCount() != (unsigned long)n) return false;
    out[n] = 0;
    return true;
}

bool PutShortString(TMemBuffer& dst, const char* text) {
    size_t n = text ? strlen(text) : 0;
    if (n > 255) n = 255;
    const unsigned char len = (unsigned char)n;
    return dst.PutBlock(&len, 1) && (n == 0 || dst.PutBlock(text, n));
}

// Reads count addresses into the list (up to the limit) and skips the rest.
bool ReadAddresses(TFileBuffer& src, unsigned count, TAddressList& list) {
    unsigned char raw[8];
    for (unsigned i = 0; i < count; i++) {
        if (!src.GetBlock(raw, sizeof raw) || src.GetLastCount() != sizeof raw) return false;
        if (list.GetItemsInContainer() < kMaxListAddresses) list.Add(TAddressX(GetAddr(raw)));
    }
    return true;
}

std::string AddressText(const TAddress& a) {
    char text[32];
    if (a.Point)
        snprintf(text, sizeof text, "%u:%u/%u.%u", a.Zone, a.Net, a.Node, a.Point);
    else
        snprintf(text, sizeof text, "%u:%u/%u", a.Zone, a.Net, a.Node);
    return text;
}

void DumpLine(TLogWrite& log, const char* name, const std::string& value) {
    log.Printf(*log.normalLevel, "   %-18s%s", (std::string(name) + ":").c_str(), value.c_str());
}

std::string Quoted(const char* text) {
    return "'" + ShowControls(text) + "' (" + std::to_string(strlen(text)) + ")";
}

} // namespace

void AType2000HeaderV100::Dump(TLogWrite& log) const {
    DumpLine(log, "Id", "'" + ShowControls(Id) + "'");
    DumpLine(log, "MainHeaderLen", std::to_string(MainHeaderLen));
    DumpLine(log, "SubHeaderLen", std::to_string(SubHeaderLen));
    DumpLine(log, "OrigAddr", AddressText(OrigAddr));
    DumpLine(log, "OrigDomain", Quoted(OrigDomain));
    DumpLine(log, "DestAddr", AddressText(DestAddr));
    DumpLine(log, "DestDomain", Quoted(DestDomain));
    DumpLine(log, "Password", "(" + std::to_string(strlen(Password)) + ")");
    DumpLine(log, "ProductName", Quoted(ProductName));
    DumpLine(log, "PktVersionMajor", std::to_string(PktVersionMajor));
    DumpLine(log, "PktVersionMinor", std::to_string(PktVersionMinor));
}

void DumpPkt2000MessageHeader(TLogWrite& log, const unsigned char* raw, const char* const strings[7]) {
    char id[4] = {};
    memcpy(id, raw, 3);
    DumpLine(log, "Id", "'" + ShowControls(id) + "'");
    DumpLine(log, "OrigAddr", AddressText(GetAddr(raw + 3)));
    DumpLine(log, "DestAddr", AddressText(GetAddr(raw + 11)));
    DumpLine(log, "WrittenAddr", AddressText(GetAddr(raw + 19)));
    char date[40];
    snprintf(date, sizeof date, "%04u-%02u-%02u %02u:%02u:%02u", unsigned(GetLe16(raw + 27)), raw[29],
             raw[30], raw[31], raw[32], raw[33]);
    DumpLine(log, "Written", date);
    DumpLine(log, "Attribute", std::to_string(raw[35]));
    DumpLine(log, "SeenBys", std::to_string(GetLe16(raw + 36)));
    DumpLine(log, "Paths", std::to_string(GetLe16(raw + 38)));
    DumpLine(log, "TextBytes", std::to_string(GetLe32(raw + 40)));
    char charset[26], zone[6];
    GetCounted(raw + 44, 26, charset, sizeof charset);
    GetCounted(raw + 70, 6, zone, sizeof zone);
    DumpLine(log, "CharSet", Quoted(charset));
    DumpLine(log, "TimeZone", Quoted(zone));
    const char* names[7] = {"ReplyTo", "MsgId", "MsgFrom", "MsgTo", "MsgSubj", "EchoArea", "Organization"};
    for (int i = 0; i < 7; ++i)
        DumpLine(log, names[i], Quoted(strings[i]));
}

int TFidoMsg::ReadPkt2000Message(TFileBuffer& src, const AType2000HeaderV100& header) {
    Flush(0);
    if (header.SubHeaderLen != AType2000HeaderV100::MessageHeaderSize) {
        Error("ReadPkt2000Message: unsupported message header");
        return 0;
    }
    unsigned char raw[AType2000HeaderV100::MessageHeaderSize];
    src.GetBlock(raw, sizeof raw);
    if (src.GetLastCount() != sizeof raw) {
        Error("Error reading message header (%d bytes read, %d needed)", (int)src.GetLastCount(),
              (int)sizeof raw);
        return 0;
    }
    if (sznicmp((const char*)raw, "P2K", 3) != 0) {
        Error("Bad message header ID");
        return 0;
    }
    // Counted strings: a CR or ^A in one would start kludge lines of its own once written out.
    unsigned madeSingle = 0;
    char strings[7][256];
    for (char* s : strings) {
        if (!ReadShortString(src, s)) {
            Error("Error reading message header strings");
            return 0;
        }
        madeSingle += MakeSingleLine(s) ? 1 : 0;
    }
    if (IsLevel(FidoHeaderFull)) {
        const char* const texts[7] = {strings[0], strings[1], strings[2], strings[3],
                                      strings[4], strings[5], strings[6]};
        DumpPkt2000MessageHeader(log, raw, texts);
    }
    KludgeLines.Empty();
    unsigned char countRaw[2];
    if (!src.GetBlock(countRaw, 2) || src.GetLastCount() != 2) {
        Error("Error reading kludge lines");
        return 0;
    }
    const unsigned count = GetLe16(countRaw);
    char line[260];
    for (unsigned i = 0; i < count; i++) {
        line[0] = '\001';
        if (!ReadShortString(src, line + 1)) {
            Error("Error reading kludge lines");
            return 0;
        }
        madeSingle += MakeSingleLine(line + 1) ? 1 : 0;
        const size_t n = strlen(line);
        line[n] = '\r';
        KludgeLines.PutBlock(line, n + 1);
    }
    if (madeSingle)
        Error("Header strings or kludge lines holding line ends or ^A made single lines: %u", madeSingle);
    if (!ReadAddresses(src, GetLe16(raw + 36), Imp->SeenByIn)) {
        Error("Error reading SeenBys");
        return 0;
    }
    if (!ReadAddresses(src, GetLe16(raw + 38), Imp->PathIn)) {
        Error("Error reading Paths");
        return 0;
    }
    const unsigned long textBytes = GetLe32(raw + 40);
    const long remaining = src.GetSize() - src.GetPosition();
    if (remaining < 0 || textBytes > (unsigned long)remaining) {
        src.Seek(0, TZazFile::ToEnd);
        Error("Error reading message text");
        return 0;
    }
    Text.Empty();
    Text.SetSizeCheck(TMemBuffer::kMaxBufferSize);
    const unsigned long room = Text.GetBufferSize();
    const unsigned long take = textBytes < room ? textBytes : room;
    if (take) {
        src.GetBlock(Text.GetPointer(0), take);
        if (src.GetLastCount() != take) {
            src.Seek(0, TZazFile::ToEnd);
            Error("Error reading message text");
            return 0;
        }
        Text.SkipHead((long)take);
    }
    if (take < textBytes) {
        src.Seek((long)(textBytes - take), TZazFile::FromPosition);
        if (IsLevel(FidoLevelError)) Error("Message truncated (%ld bytes skipped)", (long)(textBytes - take));
    }
    Orig = GetAddr(raw + 3);
    Dest = GetAddr(raw + 11);
    TZazTime written;
    written.SetTime(GetLe16(raw + 27), raw[29], raw[30], raw[31], raw[32], raw[33]);
    Header.SetDateWritten(written);
    Attr = 0;
    TFidoSubFields& s = SubFields;
    // Kludge lines at the start of the text (another writer may put them there) and those of the
    // list both count; the set is flushed once, by the first.
    s.KludgeSet.ParseTextAtStart(Text);
    s.KludgeSet.ParseText(KludgeLines.GetPointer(KludgeLines.GetReadMark()),
                          (unsigned)KludgeLines.GetUnread());
    Attr.SetAttrFTS53(s.Flags.GetText(), 0);
    // A field replaces the kind's lines; an empty one leaves them as they are.
    auto setFromField = [](TKludge& kind, const char* text) {
        if (*text) TFidoSubFields::SetLine(kind, text);
    };
    setFromField(s.Reply, strings[0]);
    setFromField(s.MsgId, strings[1]);
    szcopy(Header.fromUserName, strings[2], 36);
    szcopy(Header.toUserName, strings[3], 36);
    szcopy(Header.subject, strings[4], 72);
    if (strlen(strings[2]) > 35 || strlen(strings[3]) > 35 || strlen(strings[4]) > 71)
        Error("Message header fields longer than their width were cut: %s%s%s",
              strlen(strings[2]) > 35 ? "from " : "", strlen(strings[3]) > 35 ? "to " : "",
              strlen(strings[4]) > 71 ? "subject" : "");
    setFromField(s.AreaLine, strings[5]);
    char charset[25];
    GetCounted(raw + 44, 26, charset, sizeof charset);
    setFromField(s.Chrs, charset);
    char zone[6];
    GetCounted(raw + 70, 6, zone, sizeof zone);
    setFromField(s.Tzutc, zone);
    EndStripped = 0;
    TearStripped = 0;
    StripTearKludges();
    Echomail = s.AreaLine.GetLineCount() ? 1 : 0;
    return 1;
}

int TFidoMsg::WritePkt2000Message(TFileBuffer& dst, const AType2000HeaderV100&) {
    SubFields.MakeSingleLines();
    unsigned char raw[AType2000HeaderV100::MessageHeaderSize] = {};
    memcpy(raw, "P2K", 3);
    PutAddr(raw + 3, Orig);
    PutAddr(raw + 11, Dest);
    PutAddr(raw + 19, Orig);
    TZazTime written;
    Header.GetDateWrittenExact(written);
    PutLe16(raw + 27, written.year);
    raw[29] = (unsigned char)written.month;
    raw[30] = (unsigned char)written.day;
    raw[31] = (unsigned char)written.hour;
    raw[32] = (unsigned char)written.minute;
    raw[33] = (unsigned char)written.second;
    PutLe16(raw + 36, (uint16_t)Imp->SeenByOut.GetItemsInContainer());
    PutLe16(raw + 38, (uint16_t)Imp->PathOut.GetItemsInContainer());
    TFidoSubFields& s = SubFields;
    PutCounted(raw + 44, 26, TFidoSubFields::GetText(s.Chrs));
    PutCounted(raw + 70, 6, TFidoSubFields::GetText(s.Tzutc));

    StripEndKludges();
    AddTearKludges();
    char flags[200];
    TStringCat cat(flags, sizeof flags);
    Attr.GetAttrFTS53(cat, 1);
    TFidoSubFields::SetLine(s.Flags, flags);

    const unsigned long textBytes = GetTextLength();
    PutLe32(raw + 40, (uint32_t)textBytes);
    if (!dst.PutBlock(raw, sizeof raw)) return 0;
    const char* strings[7] = {TFidoSubFields::GetText(s.Reply),
                              TFidoSubFields::GetText(s.MsgId),
                              Header.fromUserName,
                              Header.toUserName,
                              Header.subject,
                              TFidoSubFields::GetText(s.AreaLine),
                              TFidoSubFields::GetText(s.Origin)};
    for (const char* t : strings)
        if (!PutShortString(dst, t)) return 0;

    std::vector<std::string> lines;
    for (TKludge* kind :
         {&s.Flags, &s.RfcId, &s.RfcFrom, &s.RfcTo, &s.RfcDate, &s.Pid, &s.Tid, &s.Tzutc, &s.OtherKludge}) {
        TKludgeLines walk(*kind);
        while (const char* text = walk.GetNext()) {
            std::string line(kind->GetKeyword()[0] == '\001' ? kind->GetKeyword() + 1 : kind->GetKeyword());
            if (kind != &s.OtherKludge) line += ' '; // every kind but the catch-all puts a blank
            line += text;
            if (line.size() > 255) line.resize(255);
            lines.push_back(line);
        }
    }
    unsigned char count[2];
    PutLe16(count, (uint16_t)lines.size());
    if (!dst.PutBlock(count, 2)) return 0;
    for (const std::string& line : lines)
        if (!PutShortString(dst, line.c_str())) return 0;
    for (const TAddressList* list : {&Imp->SeenByOut, &Imp->PathOut})
        for (int i = 0; i < list->GetItemsInContainer(); i++) {
            unsigned char a[8];
            PutAddr(a, list->GetItem(i));
            if (!dst.PutBlock(a, sizeof a)) return 0;
        }
    return dst.PutBlock(GetTextStart(), textBytes);
}
