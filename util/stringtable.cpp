// String tables (strings with data, searchable by name) and string lists (NUL-separated strings).
#include "util/stringtable.h"

#include "util/containers.h"
#include "util/log.h"
#include "util/strings.h"

#include <cstring>
#include <memory>

// One index entry: the string's offset in its table's buffer and the value attached to it.
struct TStringTableIndex {
    TStringTableImp* table;
    unsigned offset;
    unsigned long data;
};

template <> struct TSmartItemTraits<TStringTableIndex> {
    static bool Equal(const TStringTableIndex& a, const TStringTableIndex& b) { return a.offset == b.offset; }
    static int Compare(const TStringTableIndex& a, const TStringTableIndex& b) {
        return a.offset < b.offset ? -1 : (a.offset > b.offset ? 1 : 0);
    }
};

class TStringTableImp {
public:
    explicit TStringTableImp(TStringTable& o)
        : log(TLogWrite::GetKazorinTraceLog()), owner(o), strings(100, 4096), index(0, 100) {}

    const char* StringOf(const TStringTableIndex& e) const { return strings.GetPointer(e.offset); }
    bool InRange(int i) const { return i >= 0 && i < index.GetN(); }

    static int CompareEntries(const void* a, const void* b) {
        const TStringTableIndex* x = static_cast<const TStringTableIndex*>(a);
        const TStringTableIndex* y = static_cast<const TStringTableIndex*>(b);
        return szicmp(x->table->StringOf(*x), y->table->StringOf(*y));
    }

    TLogWrite& log;
    TStringTable& owner;
    TLongBuffer strings;
    TSmartArray<TStringTableIndex> index;
    int sorted = 0;
};

TStringTable::TStringTable() : imp(new TStringTableImp(*this)) {}

TStringTable::~TStringTable() {
    delete imp;
}

void TStringTable::Flush() {
    imp->strings.Empty();
    imp->index.Flush();
    imp->sorted = 0;
}

int TStringTable::AddString(const char* text, unsigned long data) {
    if (!text) return -1;
    TStringTableIndex entry{imp, unsigned(imp->strings.GetEndOfData()), data};
    if (!imp->strings.PutBlock(text, strlen(text)) || !imp->strings.PutBlock("", 1)) {
        imp->log.Printf(*imp->log.errorLevel, "TStringTableImp::AddString AA String.Used=%u",
                        unsigned(imp->strings.GetEndOfData()));
        return -1;
    }
    int i = imp->index.Add(entry);
    if (i < 0) {
        imp->log.Printf(*imp->log.errorLevel, "TStringTableImp::AddString BB");
        return -1;
    }
    return i;
}

void TStringTable::SortByString() {
    if (imp->sorted == imp->index.GetN()) return;
    qsortZaz(&imp->index[0], unsigned(imp->index.GetN()), sizeof(TStringTableIndex),
             &TStringTableImp::CompareEntries);
    imp->sorted = imp->index.GetN();
}

int TStringTable::GetN() const {
    return imp->index.GetN();
}

int TStringTable::FindString(const char* text) const {
    if (!text) return -1;
    int low = 0, high = imp->sorted - 1;
    while (low <= high) {
        int mid = low + (high - low) / 2;
        int c = szicmp(text, imp->StringOf(imp->index[mid]));
        if (c == 0) return mid;
        if (c < 0)
            high = mid - 1;
        else
            low = mid + 1;
    }
    for (int i = imp->sorted; i < imp->index.GetN(); i++)
        if (szicmp(text, imp->StringOf(imp->index[i])) == 0) return i;
    return -1;
}

const char* TStringTable::GetString(int i) const {
    return imp->InRange(i) ? imp->StringOf(imp->index[i]) : nullptr;
}

unsigned long TStringTable::GetStringData(int i) const {
    return imp->InRange(i) ? imp->index[i].data : 0;
}

void TStringTable::SetStringData(int i, unsigned long data) {
    if (imp->InRange(i)) imp->index[i].data = data;
}

unsigned long TStringTable::RemoveString(int i) {
    if (!imp->InRange(i)) return 0;
    unsigned long data = imp->index[i].data;
    imp->index.DetachItem(i, 1);
    if (i < imp->sorted) imp->sorted--;
    return data;
}

// ---- TStringList

TStringList::TStringList(unsigned n, unsigned step) : TLongBuffer(n, step) {}

void TStringList::Flush() {
    Empty();
    count = 0;
    cache = nullptr;
}

int TStringList::SetBufferSize(unsigned n) {
    Flush();
    return TLongBuffer::SetBufferSize(n);
}

int TStringList::Resize(unsigned n) {
    cache = nullptr; // making room may move the strings or give them a new block
    position = endOfData;
    if (!MakePutSpace(n)) return 0;
    return buffer && size - endOfData >= n;
}

int TStringList::Add(const char* block, unsigned n) {
    if (n == 0) return 1;
    if (!block || !Resize(n)) return 0;
    memcpy(buffer + endOfData, block, n);
    ParseAdded(n);
    return 1;
}

int TStringList::Add(const char* text) {
    if (!text) return 1;
    return Add(text, unsigned(strlen(text) + 1));
}

void TStringList::ParseAdded(unsigned n) {
    if (n == 0 || !buffer || size - endOfData < n) return;
    char* added = buffer + endOfData;
    added[n - 1] = 0;
    for (unsigned i = 0; i < n; i++)
        if (!added[i]) count++;
    endOfData += n;
    position = endOfData;
    modified = true;
    cache = nullptr;
}

const char* TStringList::GetString(unsigned i) {
    if (i >= count) {
        cache = nullptr;
        return nullptr;
    }
    if (!cache || i < cacheIndex) {
        cache = buffer + readMark;
        cacheIndex = 0;
    }
    while (cacheIndex < i) {
        cache = sznext(const_cast<char*>(cache));
        cacheIndex++;
    }
    return cache;
}

const char* TStringList::Find(const char* text, int exact) {
    if (!text) return nullptr;
    for (unsigned i = 0; i < count; i++) {
        const char* s = GetString(i);
        if (exact ? strcmp(s, text) == 0 : szicmp(s, text) == 0) return s;
    }
    return nullptr;
}

static int ComparePointedStrings(const void* a, const void* b) {
    return szicmp(*static_cast<const char* const*>(a), *static_cast<const char* const*>(b));
}

void TStringList::Sort() {
    if (count < 2) return;
    TStringList temp(1000, 1000);
    if (!temp.Add(buffer + readMark, unsigned(endOfData - readMark))) return;
    std::unique_ptr<const char*[]> table(new (std::nothrow) const char*[temp.count]);
    if (!table) return;
    unsigned n = temp.count;
    for (unsigned i = 0; i < n; i++)
        table[i] = temp.GetString(i);
    Flush();
    qsortZaz(table.get(), n, sizeof(const char*), &ComparePointedStrings);
    for (unsigned i = 0; i < n; i++)
        Add(table[i]);
}
