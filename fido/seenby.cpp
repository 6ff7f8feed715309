// Tear, origin, SEEN-BY, PATH and Via lines of a message: taking them out of the text, putting them
// back, and building new SEEN-BY and PATH lines when a message is forwarded.
#include "fido/message.h"
#include "fido/numtext.h"

#include "util/strings.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

bool IsTrailing(char c) {
    return c == '\r' || c == '\n' || c == 0 || c == ' ';
}

// The block of lines of the set that ends the text (only line ends and blanks may follow it) goes
// into the set and out of the text.
void ParseBlockAtEnd(TKludges& set, TMemBuffer& text) {
    set.ParseTextAtEnd(text);
}

} // namespace

void TFidoMsg::AppendCrIfNeeded() {
    const unsigned long n = GetTextLength();
    if (!n) return;
    const char last = GetTextStart()[n - 1];
    if (last != '\r' && last != '\n') Text.PutBlock("\r", 1);
}

void TFidoMsg::StripEmptyLinesAtEnd() {
    StripTearKludges();
    unsigned long n = GetTextLength();
    const char* t = GetTextStart();
    while (n > 0 && IsTrailing(t[n - 1]))
        n--;
    Text.SkipHead(-(long)(GetTextLength() - n));
    Text.PutBlock("\r\r", 2);
}

void TFidoMsg::StripTearKludges() {
    if (TearStripped) return;
    StripEndKludges();
    ParseBlockAtEnd(SubFields.TearSet, Text);
    TearStripped = 1;
}

void TFidoMsg::AddTearKludges() {
    if (!TearStripped) return;
    StripEmptyLinesAtEnd();
    AppendCrIfNeeded();
    SubFields.TearSet.WriteKludges(Text);
    TearStripped = 0;
}

void TFidoMsg::StripEndKludges() {
    if (EndStripped) return;
    EndStripped = 1;
    ParseBlockAtEnd(SubFields.EndSet, Text);
}

void TFidoMsg::AddEndKludges() {
    if (!EndStripped) return;
    AddTearKludges();
    AppendCrIfNeeded();
    SubFields.EndSet.WriteKludges(Text);
    EndStripped = 0;
}

void TFidoMsg::ClearSeenList() {
    StripEndKludges();
    SubFields.SeenBy.Flush();
    Imp->SeenByIn.Flush();
    Imp->SeenByOut.Flush();
}

void TFidoMsg::HideSeenList() {
    StripEndKludges();
    std::vector<std::string> lines;
    TKludgeLines walk(SubFields.SeenBy);
    while (const char* line = walk.GetNext())
        lines.emplace_back(line);
    for (const std::string& line : lines)
        SubFields.SeenByHidden.AddLine(line.c_str());
    ClearSeenList();
}

void TFidoMsg::AddSeenList(const TAddressList& list) {
    StripEndKludges();
    Imp->SeenByIn.AddList(list);
}

void TFidoMsg::ParseSeenPathLists(uint16_t zone) {
    Imp->SeenByIn.Flush();
    Imp->PathIn.Flush();
    Imp->SeenByOut.Flush();
    Imp->PathOut.Flush();
    struct {
        const TKludge& kind;
        TAddressList& list;
    } kinds[] = {{SubFields.SeenBy, Imp->SeenByIn}, {SubFields.Path, Imp->PathIn}};
    for (auto& k : kinds) {
        TAddressX parser(zone, 0, 0, 0);
        TKludgeLines walk(k.kind);
        while (const char* line = walk.GetNext())
            ParseNetNodeList(k.list, parser, line);
    }
}

namespace {

bool IsSeparator(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == ',';
}

bool IsDigit(char c) {
    return (unsigned char)(c - '0') < 10;
}

// Digits of a number part: 0 when there are none or the number is above 65535 (the grammar takes
// a zero part as left out, so 0 never takes the quick way either).
unsigned TakeNumber(const char*& p) {
    unsigned v = 0;
    while (IsDigit(*p)) {
        v = v * 10 + (unsigned)(*p++ - '0');
        if (v > 0xFFFF) return 0;
    }
    return v;
}

} // namespace

void ParseNetNodeList(TAddressList& list, TAddressX& parser, const char* text) {
    const char* p = text;
    for (;;) {
        while (IsSeparator(*p))
            p++;
        if (!*p) return;
        const char* start = p;
        // The usual entries, "net/node" and "node" after a 2-D address, are read here in one pass;
        // anything else goes through the full address grammar. A zero part counts as left out in
        // the grammar, and a bare node after net 0 gets the zone as its net there: those cases go
        // the long way too.
        if (parser.Point == 0) {
            const unsigned a = TakeNumber(p);
            if (a && *p == '/') {
                p++;
                const unsigned b = TakeNumber(p);
                if (b && (*p == 0 || IsSeparator(*p))) {
                    parser.Net = (uint16_t)a;
                    parser.Node = (uint16_t)b;
                    list.Add(parser);
                    continue;
                }
            } else if (a && (*p == 0 || IsSeparator(*p)) && parser.Net != 0) {
                parser.Node = (uint16_t)a;
                list.Add(parser);
                continue;
            }
        }
        while (*p && !IsSeparator(*p))
            p++;
        char token[64];
        const size_t n = (size_t)(p - start) < sizeof token - 1 ? (size_t)(p - start) : sizeof token - 1;
        memcpy(token, start, n);
        token[n] = 0;
        list.ParseList(parser, token);
    }
}

void TFidoMsg::BuildLines(TKludge& kind, const TAddressList& list, uint16_t zone, bool sorted) {
    std::vector<TAddress2> pairs;
    pairs.reserve((size_t)list.GetItemsInContainer());
    for (int i = 0; i < list.GetItemsInContainer(); i++) {
        const TAddress& a = list.GetItem(i);
        // A point is never listed: its boss's net/node would stand for a system that has not seen it.
        if (a.Zone != zone || a.Point != 0) continue;
        TAddress2 p;
        p.Net = a.Net;
        p.Node = a.Node;
        bool seen = false;
        if (!sorted)
            for (const TAddress2& q : pairs)
                if (q == p) {
                    seen = true;
                    break;
                }
        if (!seen) pairs.push_back(p);
    }
    if (sorted) {
        std::sort(pairs.begin(), pairs.end());
        pairs.erase(std::unique(pairs.begin(), pairs.end()), pairs.end());
    }
    kind.Flush();
    // Prefix, a blank and the text make at most 70 characters.
    const unsigned limit = 69 - kind.GetKeywordLength();
    char line[80];
    unsigned used = 0;
    uint16_t lastNet = 0;
    for (const TAddress2& p : pairs) {
        char entry[16];
        auto full = [&] {
            char* e = PutDecimal(entry, p.Net);
            *e++ = '/';
            return unsigned(PutDecimal(e, p.Node) - entry);
        };
        unsigned n;
        if (used == 0) {
            n = full();
        } else {
            entry[0] = ' ';
            char* e = entry + 1;
            if (p.Net != lastNet) {
                e = PutDecimal(e, p.Net);
                *e++ = '/';
            }
            n = unsigned(PutDecimal(e, p.Node) - entry);
        }
        if (used > 0 && used + n > limit) {
            line[used] = 0;
            kind.AddLine(line);
            used = 0;
            n = full();
        }
        memcpy(line + used, entry, (size_t)n);
        used += n;
        lastNet = p.Net;
    }
    if (used) {
        line[used] = 0;
        kind.AddLine(line);
    }
}

void TFidoMsg::SetSeenPathKludges(const TAddress& own, const TAddress& link) {
    StripEndKludges();
    SubFields.SeenBy.Flush();
    SubFields.Path.Flush();
    Imp->SeenByOut.Flush();
    Imp->PathOut.Flush();
    if (IsNetmail()) return;
    TAddressList& seen = Imp->SeenByOut;
    seen.AddList(Imp->SeenByIn);
    seen.Add(TAddressX(own));
    seen.Add(TAddressX(link));
    seen.SortList(1);
    if (seen.GetItemsInContainer()) BuildLines(SubFields.SeenBy, seen, link.Zone, true);
    TAddressList& path = Imp->PathOut;
    path.AddList(Imp->PathIn);
    path.Add(TAddressX(own));
    if (path.GetItemsInContainer()) BuildLines(SubFields.Path, path, link.Zone, false);
}
