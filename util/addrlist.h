// Sets of addresses and their short and long texts, net/node pairs for SEEN-BY lines, group letters,
// line tags and nodelist flag filters.
#pragma once
#include "util/address.h"
#include "util/containers.h"

#include <cstdint>

class TStringCat;
class TLogWrite;

// An ordered list of addresses; duplicates allowed, sorted only on request.
class TAddressList {
public:
    static constexpr int NotFound = 0x7FFF;

    TAddressList(int capacity, int step);
    TAddressList(const TAddressList& other, int step);
    TAddressList& operator=(const TAddressList& other);

    int Add(const TAddressX& a) { return Items.Add(TAddress(a.Zone, a.Net, a.Node, a.Point)); }
    void AddList(const TAddressList& other);
    int Find(const TAddressX& a) const;
    int Detach(const TAddressX& a);
    void Detach(int index);
    const TAddress& GetItem(int i) const { return Items[i]; }
    int GetItemsInContainer() const { return Items.GetN(); }
    void Flush() { Items.Flush(); }
    // Sets the count after growing the storage, never beyond what it holds; new items are 0:0/0.
    int SetN(int n);

    // Appends the addresses of the text; each takes its missing parts from the one before it.
    void ParseList(TAddressX& parser, const char* text);
    // Short form: the first address in full, the others from the first part that differs.
    TStringCat& GetShortList(TStringCat& out, TAddressX& printer) const;
    void GetShortList(char* out, int size, TAddressX& printer) const;
    // Every address in full, separated by blanks, while at least 10 characters of room are left.
    TStringCat& GetLongList(TStringCat& out, TAddressX& printer, int clear) const;
    void GetLongList(char* out, int size, TAddressX& printer) const;

    void SortList(int unique) { Items.Sort(unique); }
    // Logs the sorted list without duplicates through the format (one %s).
    void PrintSorted(TLogWrite& log, const char* format) const;

private:
    class TItems : public TSmartSortedArrayDup<TAddress> {
    public:
        using TSmartSortedArrayDup<TAddress>::TSmartSortedArrayDup;
        int SetCount(int n);
    };
    TItems Items;
};

// A net and a node, as in SEEN-BY and PATH lines.
struct TAddress2 {
    uint16_t Net = 0;
    uint16_t Node = 0;

    int Compare(const TAddress2& a) const;
    bool operator==(const TAddress2& a) const { return Compare(a) == 0; }
    bool operator<(const TAddress2& a) const { return Compare(a) < 0; }
};

class TAddress2Array {
public:
    static constexpr int NotFound = 0x7FFF;

    TAddress2Array(int capacity, int step);
    ~TAddress2Array();
    TAddress2Array(const TAddress2Array&) = delete;
    TAddress2Array& operator=(const TAddress2Array&) = delete;

    void Flush() { Items->Flush(); }
    int GetN() const { return Items->GetN(); }
    const TAddress2& Get(int i) const { return (*Items)[i]; }
    int Add(const TAddress2& a) { return Items->Add(a); }
    int Find(const TAddress2& a) const { return Items->Find(a); }
    int Detach(const TAddress2& a) { return Items->Detach(a); }
    void Sort(int unique) { Items->Sort(unique); }
    // Net and node of every address of the list, in list order.
    void AddList(const TAddressList& list);

private:
    TSmartSortedArrayDup<TAddress2>* Items;
};

// Group letters; the case of a letter matters, "*" is every group, a trailing "!" is the caller's mark.
class TZazGroups {
public:
    static constexpr unsigned Size = 40;

    TZazGroups() { Groups[0] = 0; }
    explicit TZazGroups(const char* groups) { SetGroups(groups); }

    void SetGroups(const char* groups);
    // Appends within the limit, without normalising.
    void AddGroups(const char* groups);
    void Validate();
    int HasGroup(char c) const;
    int Contains(const TZazGroups& other) const;
    const char* GetGroups() const { return Groups; }

private:
    char Groups[Size];
};

// Line letters (upper case) and "#"; an empty set is every line except "#".
class TZazLineTags {
public:
    static constexpr unsigned Size = 30;

    TZazLineTags() { Tags[0] = 0; }
    explicit TZazLineTags(const char* tags);

    void Validate();
    int IsLine(char tag) const;
    const char* GetTags() const { return Tags; }

private:
    char Tags[Size];
};

// Groups of nodelist flags separated by commas, words by blanks; "!" before a word excludes it.
class TNodelistFlagsFilter {
public:
    static constexpr unsigned Size = 80;

    explicit TNodelistFlagsFilter(const char* filter);

    // Strips outer blanks and makes the filter upper case.
    int Validate();
    int MatchFlags(const char* flags) const;
    const char* GetFilter() const { return Filter; }

private:
    char Filter[Size];
};
