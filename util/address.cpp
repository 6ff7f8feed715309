// FidoNet address parsing, printing, patterns, routing targets and the main address.
#include "util/address.h"

#include "platform/sharedseg.h"

#include <cstdio>
#include <cstring>

namespace {

// Turns FidoNet address text into four 16-bit parts and back. ParseAddress and GetAddress are
// fixed frames that call virtual steps, and patterns and routing targets override those steps to
// read and print their own words. A parse clears the parts, tries the whole-word shortcuts, splits
// the token and ends with AfterParse; SetDefault can then fill the missing parts from another
// address. Patterns and targets share 0xFFFF as their marker: one matches anything there, the
// other takes that part from the destination. The main address is a single object, stored under a
// lock.
int Cmp16(uint16_t a, uint16_t b) {
    return a < b ? -1 : (a > b ? 1 : 0);
}

// True when text (of length n, n > 0) is the leading part of word, ignoring ASCII case.
bool IsLeadingPartOf(const char* text, int n, const char* word) {
    // Empty text must fail here, or a missing part would read as a word; the length test keeps the
    // loop inside word. "al" passes for "All", "Alle" does not.
    if (n <= 0 || n > (int)strlen(word)) return false;
    for (int i = 0; i < n; i++) {
        char a = text[i], b = word[i];
        if (a >= 'a' && a <= 'z') a -= 32;
        if (b >= 'a' && b <= 'z') b -= 32;
        if (a != b) return false;
    }
    return true;
}

} // namespace

int TAddress::Compare(const TAddress& a) const {
    if (int c = Cmp16(Zone, a.Zone)) return c;
    if (int c = Cmp16(Net, a.Net)) return c;
    if (int c = Cmp16(Node, a.Node)) return c;
    return Cmp16(Point, a.Point);
}

uint16_t TAddressX::ParseAddressNumber(const char* text) {
    if (!text) return 0;
    while (*text == ' ' || *text == '\t')
        text++;
    bool negative = false;
    if (*text == '+' || *text == '-') negative = *text++ == '-';
    unsigned long value = 0;
    for (; *text >= '0' && *text <= '9'; text++) {
        value = value * 10 + (unsigned)(*text - '0');
        // Tested after each digit, so value is at most 65535 before the next multiplication and
        // cannot overflow. 65535 itself is accepted and equals Wild.
        if (value > 0xFFFF) { // out of range: never wrap into another address
            BadNumber = true;
            return 0;
        }
    }
    // "-0" still reads as a plain 0; "-5" marks the address bad.
    if (negative && value != 0) {
        BadNumber = true;
        return 0;
    }
    return (uint16_t)value;
}

int TAddressX::GetAddressNumber(unsigned short value, char* out) const {
    sprintf(out, "%hu", value);
    return 0;
}

// Reads only the first token, ended by a blank, tab or comma, from at most 49 characters.
// "2:5020/1042.3@net" gives zone 2, net 5020, node 1042, point 3; parts not written stay 0 for
// SetDefault to complete.
TAddressX& TAddressX::ParseAddress(const char* text) {
    Zone = Net = Node = Point = 0;
    BadNumber = false;
    char work[50];
    work[0] = 0;
    if (text) {
        strncpy(work, text, sizeof work - 1);
        work[sizeof work - 1] = 0;
    }
    char* token = work + strspn(work, " \t,");
    token[strcspn(token, " \t,")] = 0;
    if (*token && !ParseShortcuts(token, (int)strlen(token))) {
        // The domain goes first, so that a dot, slash or colon in it is not taken for an address
        // separator.
        if (char* at = strchr(token, '@')) *at = 0;
        // Separators are cut from right to left, leaving each part as a text of its own.
        // TAddressWild needs that: it compares the whole part with "All", and "All.All" as a node
        // would not match.
        if (char* dot = strchr(token, '.')) {
            *dot = 0;
            Point = ParseAddressNumber(dot + 1);
        }
        char* rest = nullptr;
        if (char* slash = strchr(token, '/')) {
            *slash = 0;
            Node = ParseAddressNumber(slash + 1);
            rest = token;
        } else if (!strchr(token, ':')) {
            Node = ParseAddressNumber(token); // a bare number is a node
        } else {
            rest = token;
        }
        if (rest) {
            if (char* colon = strchr(rest, ':')) {
                *colon = 0;
                Zone = ParseAddressNumber(rest);
                Net = ParseAddressNumber(colon + 1);
            } else {
                Net = ParseAddressNumber(rest);
            }
        }
    }
    AfterParse();
    return *this;
}

char* TAddressX::GetAddress(char* out) const {
    if (GetShortcuts(out)) return out;
    char part[34];
    out[0] = 0;
    int wild = GetAddressNumber(Zone, part);
    strcat(out, part);
    // A wildcard part ends the text, so a pattern of zone 2 with the rest wild prints as "2:All".
    if (!wild) {
        strcat(out, ":");
        wild = GetAddressNumber(Net, part);
        strcat(out, part);
    }
    if (!wild) {
        strcat(out, "/");
        wild = GetAddressNumber(Node, part);
        strcat(out, part);
    }
    if (!wild && Point != 0) {
        strcat(out, ".");
        GetAddressNumber(Point, part);
        strcat(out, part);
    }
    return out;
}

// With default 2:5020/1042.3, "7" becomes 2:5020/7, "450/7" becomes 2:450/7 and ".5" becomes
// 2:5020/1042.5. The default's point is never taken over.
TAddressX& TAddressX::SetDefault(const TAddressX& def) {
    if (BadNumber) return *this;
    if (Zone == 0) {
        Zone = def.Zone;
        if (Net == 0) {
            Net = def.Net;
            if (Node == 0 && Point != 0) Node = def.Node;
        }
    }
    if (Net == 0) Net = Zone; // "3:" is the zone's coordinator, 3:3/0
    return *this;
}

void TAddressX::SetDefault(const TAddressX& def, char* text, TAddressX& work) const {
    work.ParseAddress(text);
    work.SetDefault(def);
    work.GetAddress(text);
}

// ---- patterns

const TAddressWild& TAddressWild::All() {
    static const TAddressWild all(Wild, Wild, Wild, Wild);
    return all;
}

// A 0 in the pattern is a real value: 2:5020/1042.0 does not match point 2:5020/1042.3, while
// 2:5020/All matches both the node and its points.
bool TAddressWild::Match(const TAddressX& a) const {
    return (Zone == Wild || Zone == a.Zone) && (Net == Wild || Net == a.Net) &&
           (Node == Wild || Node == a.Node) && (Point == Wild || Point == a.Point);
}

bool TAddressWild::IsWildcard() const {
    return Zone == Wild || Net == Wild || Node == Wild || Point == Wild;
}

uint16_t TAddressWild::ParseAddressNumber(const char* text) {
    if (text && IsLeadingPartOf(text, (int)strlen(text), cszAll())) return Wild;
    return TAddressX::ParseAddressNumber(text);
}

int TAddressWild::GetAddressNumber(unsigned short value, char* out) const {
    if (value != Wild) return TAddressX::GetAddressNumber(value, out);
    strcpy(out, cszAll());
    return 1;
}

// Runs from zone down so that one wild part spreads to all below it. GetAddress prints nothing
// after a wildcard, so the hidden parts have to be wild for the text to read back as the same
// pattern.
void TAddressWild::AfterParse() {
    if (Zone == Wild) Net = Wild;
    if (Net == Wild) Node = Wild;
    if (Node == Wild) Point = Wild;
}

int TAddressWild::ParseShortcuts(const char* token, int length) {
    // Without this a bare "All" would be taken as a node number and give 0:0/All.
    if (!IsLeadingPartOf(token, length, cszAll())) return 0;
    SetAddress(All());
    return 1;
}

int TAddressWild::GetShortcuts(char* out) const {
    if (Compare(All()) != 0) return 0;
    strcpy(out, cszAll());
    return 1;
}

// ---- routing targets

const TAddressTo& TAddressTo::Direct() {
    static const TAddressTo direct(Wild, Wild, Wild, Wild);
    return direct;
}

const TAddressTo& TAddressTo::Boss() {
    static const TAddressTo boss(Wild, Wild, Wild, 0);
    return boss;
}

const TAddressTo& TAddressTo::Host() {
    static const TAddressTo host(Wild, Wild, 0, 0);
    return host;
}

// For destination 2:5020/1042.3, Direct leaves the address unchanged, Boss clears the point to
// give 2:5020/1042, and Host gives 2:5020/0.
void TAddressTo::GetRoute(const TAddressX& dest, TAddress& route) const {
    route.SetAddress(dest);
    if (Zone != Wild) route.Zone = Zone;
    if (Net != Wild) route.Net = Net;
    if (Node != Wild) route.Node = Node;
    if (Point != Wild) route.Point = Point;
}

namespace {
struct TTargetWord {
    const char* Word;
    const TAddressTo& (*Target)();
};
// The words start with different letters, so even "d", "b" or "h" is unambiguous. With a word
// sharing a beginning, the table order would decide.
const TTargetWord TargetWords[] = {
    {"Direct", &TAddressTo::Direct}, {"Boss", &TAddressTo::Boss}, {"Host", &TAddressTo::Host}};
} // namespace

int TAddressTo::ParseShortcuts(const char* token, int length) {
    for (const TTargetWord& w : TargetWords) {
        if (IsLeadingPartOf(token, length, w.Word)) {
            SetAddress(w.Target());
            return 1;
        }
    }
    return 0;
}

// Other targets with wild parts print those as 65535, which reads back as the same value.
int TAddressTo::GetShortcuts(char* out) const {
    for (const TTargetWord& w : TargetWords) {
        if (Compare(w.Target()) == 0) {
            strcpy(out, w.Word);
            return 1;
        }
    }
    return 0;
}

// ---- the main address

// One main address for all programs of the server, in the shared segment; each program sets it from
// the same configuration, and a change read by one program holds in all of them.
TAddress& GetMainKazorinAddress() {
    // The block is looked up once, on the first call; if there is none, this program works with
    // its own local address.
    static TAddress* main = [] {
        static TAddress local;
        TAddress* shared = kazplat::SharedBlock<TAddress>("kazutil.address.main");
        return shared ? shared : &local;
    }();
    return *main;
}

void SetMainKazorinAddress(const TAddress& a) {
    kazplat::SharedLock lock;
    GetMainKazorinAddress().SetAddress(a);
}
