// Address lists with their text forms, net/node pairs, groups, line tags and nodelist flag filters.
#include "util/addrlist.h"

#include "util/log.h"
#include "util/strings.h"

#include <cstring>

// ---- address lists

int TAddressList::TItems::SetCount(int n) {
    if (n < 0) n = 0;
    Expand(n);
    // The count never exceeds the capacity, even when Expand yields less than was asked, so
    // callers must go by the returned count.
    if (n > capacity) n = capacity;
    // Growing from 3 to 5 resets slots 3 and 4 to 0:0/0 before the count covers them; shrinking
    // skips the loop.
    for (int i = count; i < n; i++)
        (*this)[i] = TAddress();
    count = n;
    return count;
}

TAddressList::TAddressList(int capacity, int step) : Items(capacity, step) {}

TAddressList::TAddressList(const TAddressList& other, int step)
    : Items(other.GetItemsInContainer() + 1, step) {
    AddList(other);
}

TAddressList& TAddressList::operator=(const TAddressList& other) {
    // Flush would empty the source if a list were assigned to itself.
    if (this != &other) {
        Flush();
        AddList(other);
    }
    return *this;
}

void TAddressList::AddList(const TAddressList& other) {
    for (int i = 0; i < other.GetItemsInContainer(); i++)
        Items.Add(other.GetItem(i));
}

int TAddressList::Find(const TAddressX& a) const {
    return Items.Find(TAddress(a));
}

int TAddressList::Detach(const TAddressX& a) {
    return Items.Detach(TAddress(a));
}

void TAddressList::Detach(int index) {
    Items.DetachItem(index, 1);
}

int TAddressList::SetN(int n) {
    return Items.SetCount(n);
}

// Each address is the default for the next, and the parser's value on entry is the default for the
// first: "2:5020/1 2 3.4" adds 2:5020/1, 2:5020/2 and 2:5020/3.4. The parser's class decides which
// words are understood, and on return it holds the last accepted address.
void TAddressList::ParseList(TAddressX& parser, const char* text) {
    TStringParse parse(text);
    while (const char* token = parse.GetToken(" \t\r\n,")) {
        TAddressX def(parser);
        parser.ParseAddress(token);
        // Putting the saved default back also clears the bad mark, so in "2:5020/1 70000 3" the
        // last entry still becomes 2:5020/3.
        if (parser.IsBadNumber()) {
            // A part out of range: the entry is refused rather than read as another address.
            parser = TAddress(def);
            continue;
        }
        parser.SetDefault(def);
        Items.Add(TAddress(parser));
    }
}

TStringCat& TAddressList::GetShortList(TStringCat& out, TAddressX& printer) const {
    out.Clear();
    char prev[34] = " ";
    for (int n = 0; n < GetItemsInContainer(); n++) {
        char text[34];
        text[0] = ' ';
        printer.SetAddress(GetItem(n));
        printer.GetAddress(text + 1);
        // Kept for the next comparison, since text gets a blank written over one of its characters
        // below.
        char full[34];
        memcpy(full, text, sizeof full);
        int i = 1;
        while (text[i] && text[i] == prev[i])
            i++;
        if (i > 0) i--;
        // Backs up to a separator so that a number is never split: after node 1042, node 1043 is
        // written as "1043", not "3".
        while (i > 0 && !(prev[i] && strchr(" :/.", prev[i])))
            i--;
        // Keeps the dot in the output by giving up the character before it instead; ".7" then
        // reads back as a point of the previous node.
        if (text[i] == '.' && i > 0) i--;
        // A point of node 0 written from its node ("0.5") would read back with the previous node:
        // write it from its net.
        if (text[i] == '/' && printer.Node == 0 && printer.Point != 0)
            while (i > 0 && text[i] != ':')
                i--;
        text[i] = ' ';
        // Whole addresses only: a cut one would read back as another address.
        const char* part = n == 0 ? text + 1 : text + i;
        if (strlen(part) > out.GetRoom()) break;
        out.Cat(part);
        memcpy(prev, full, sizeof prev);
    }
    return out;
}

void TAddressList::GetShortList(char* out, int size, TAddressX& printer) const {
    if (!out || size <= 0) return;
    TStringCat cat(out, (unsigned)size);
    GetShortList(cat, printer);
}

TStringCat& TAddressList::GetLongList(TStringCat& out, TAddressX& printer, int clear) const {
    if (clear) out.Clear();
    for (int n = 0; n < GetItemsInContainer(); n++) {
        // Stops once fewer than 10 characters are free, even if a short address would still fit.
        if (out.GetRoom() < 10) break;
        char text[TAddressString::Size];
        printer.SetAddress(GetItem(n));
        printer.GetAddress(text);
        // Depends on the text already in out, not on n, so a list appended with clear = 0 is also
        // set apart from what precedes it.
        const unsigned blank = out.GetLength() > 0 ? 1 : 0;
        if (blank + strlen(text) > out.GetRoom()) break; // whole addresses only
        if (blank) out.CatChar(' ');
        out.Cat(text);
    }
    return out;
}

void TAddressList::GetLongList(char* out, int size, TAddressX& printer) const {
    if (!out || size <= 0) return;
    TStringCat cat(out, (unsigned)size);
    GetLongList(cat, printer, 1);
}

// Sorts a copy, so this list keeps its order; sorting also brings addresses with shared parts
// together, which shortens the text. The format gets one argument, the text, and so needs exactly
// one %s.
void TAddressList::PrintSorted(TLogWrite& log, const char* format) const {
    TAddressList sorted(*this, 10);
    sorted.SortList(1);
    char text[800];
    TAddressX printer;
    sorted.GetShortList(text, sizeof text, printer);
    log.Printf(format, text);
}

// ---- net/node pairs

int TAddress2::Compare(const TAddress2& a) const {
    // Net decides before node. Zone and point play no part in a pair, so 2:5020/1 and 2:5020/1.5
    // yield equal ones.
    if (Net != a.Net) return Net < a.Net ? -1 : 1;
    if (Node != a.Node) return Node < a.Node ? -1 : 1;
    return 0;
}

TAddress2Array::TAddress2Array(int capacity, int step)
    : Items(new TSmartSortedArrayDup<TAddress2>(capacity, step)) {}

TAddress2Array::~TAddress2Array() {
    delete Items;
}

void TAddress2Array::AddList(const TAddressList& list) {
    for (int i = 0; i < list.GetItemsInContainer(); i++) {
        TAddress2 a;
        a.Net = list.GetItem(i).Net;
        a.Node = list.GetItem(i).Node;
        Items->Add(a);
    }
}

// ---- groups

void TZazGroups::SetGroups(const char* groups) {
    szcopy(Groups, groups, Size);
    Validate();
}

void TZazGroups::AddGroups(const char* groups) {
    szcat(Groups, groups, Size);
}

// Brings the groups into a normal form: a '*' replaces all letters, each letter stays once in one
// case with lower case winning, and a '!' moves to the end. "BAb!aC" becomes "baC!".
void TZazGroups::Validate() {
    const bool marked = strchr(Groups, '!') != nullptr;
    char kept[Size];
    unsigned n = 0;
    if (strchr(Groups, '*')) {
        kept[n++] = '*';
    } else {
        for (const char* p = Groups; *p; p++) {
            char c = *p;
            // kept has no terminator yet, so it is searched by its length n.
            if (c == '!' || memchr(kept, c, n)) continue;
            if (c >= 'a' && c <= 'z') {
                // A lower-case letter takes the place of its upper-case form.
                if (char* upper = (char*)memchr(kept, AsciiUpper(c), n)) {
                    *upper = c;
                    continue;
                }
            } else if (c >= 'A' && c <= 'Z' && memchr(kept, AsciiLower(c), n)) {
                continue;
            }
            kept[n++] = c;
        }
    }
    if (marked && n < Size - 1) kept[n++] = '!';
    kept[n] = 0;
    memcpy(Groups, kept, n + 1);
}

int TZazGroups::HasGroup(char c) const {
    // strchr would find the terminator for a 0 character and report it as a group.
    return c && strchr(Groups, c) != nullptr;
}

// An upper-case letter here also covers the lower-case one in other, but not the reverse: "A"
// contains "a", "a" does not contain "A". An empty other is always contained.
int TZazGroups::Contains(const TZazGroups& other) const {
    if (HasGroup('*')) return 1;
    for (const char* p = other.Groups; *p; p++) {
        if (HasGroup(*p)) continue;
        if (*p >= 'a' && *p <= 'z' && HasGroup(AsciiUpper(*p))) continue;
        return 0;
    }
    return 1;
}

// ---- line tags

TZazLineTags::TZazLineTags(const char* tags) {
    szcopy(Tags, tags, Size);
    Validate();
}

// Filters in place, which works because n never gets ahead of p: "a1B#a" becomes "AB#".
void TZazLineTags::Validate() {
    unsigned n = 0;
    for (const char* p = Tags; *p; p++) {
        char c = AsciiUpper(*p);
        if (!((c >= 'A' && c <= 'Z') || c == '#')) continue;
        if (memchr(Tags, c, n)) continue; // the kept tags are a prefix of Tags itself
        Tags[n++] = c;
    }
    Tags[n] = 0;
}

int TZazLineTags::IsLine(char tag) const {
    // An empty list stands for every line except '#', which has to be listed to match.
    if (!Tags[0]) return tag != '#';
    return tag && strchr(Tags, tag) != nullptr;
}

// ---- nodelist flag filters

TNodelistFlagsFilter::TNodelistFlagsFilter(const char* filter) {
    szcopy(Filter, filter, Size);
    Validate();
}

int TNodelistFlagsFilter::Validate() {
    szstrip(Filter, 1);
    for (char* p = Filter; *p; p++)
        *p = AsciiUpper(*p);
    return 1;
}

namespace {

// True when the comma-separated flags hold the word (blanks around each flag ignored, any case).
bool HasFlag(const char* flags, const char* word, unsigned length) {
    if (!flags || length == 0) return false;
    const char* p = flags;
    while (*p) {
        const char* end = strchr(p, ',');
        if (!end) end = p + strlen(p);
        const char* a = p;
        const char* b = end;
        while (a < b && (*a == ' ' || *a == '\t'))
            a++;
        while (b > a && (b[-1] == ' ' || b[-1] == '\t'))
            b--;
        // Lengths must agree too, so "V3" is not found in "V32".
        if ((unsigned)(b - a) == length && sznicmp(a, word, length) == 0) return true;
        // The last flag ends at the terminator; going on would step past the string.
        if (!*end) break;
        p = end + 1;
    }
    return false;
}

} // namespace

// Commas separate alternatives, and all words within one must hold, with '!' asking for a flag's
// absence. "CM !MO,ICM" accepts "CM,V34" through its first group but refuses "CM,MO".
int TNodelistFlagsFilter::MatchFlags(const char* flags) const {
    if (!Filter[0]) return 1;
    TStringParse groups(Filter);
    while (char* group = groups.GetToken(",")) {
        TStringParse words(group);
        // Without any, a group of nothing but blanks would count as a match.
        bool any = false, match = true;
        while (char* word = words.GetToken(" \t")) {
            any = true;
            bool negate = *word == '!';
            if (negate) word++;
            if (!*word) continue;
            // Unequal values mean the word holds: found without '!', or not found with it.
            if (HasFlag(flags, word, (unsigned)strlen(word)) == negate) {
                match = false;
                break;
            }
        }
        if (any && match) return 1;
    }
    return 0;
}
