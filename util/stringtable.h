// Many short texts in one memory block: TStringTable, strings with a data value found by name
// (binary search over the sorted part, a scan of what came after), and TStringList, a plain
// sequence of NUL-separated strings that is filled once and walked.
#pragma once
#include "util/membuf.h"

class TStringTableImp;

class TStringTable {
public:
    TStringTable();
    ~TStringTable();
    TStringTable(const TStringTable&) = delete;
    TStringTable& operator=(const TStringTable&) = delete;

    void Flush();
    // The new entry's index, or -1.
    int AddString(const char* text, unsigned long data);
    // Sorts by string, ignoring case, when anything was added since the last sort.
    void SortByString();
    int GetN() const;
    // An entry whose string equals the text ignoring case, or -1.
    int FindString(const char* text) const;
    const char* GetString(int index) const;
    unsigned long GetStringData(int index) const;
    void SetStringData(int index, unsigned long data);
    // Removes the entry (its bytes stay until Flush) and returns its data value.
    unsigned long RemoveString(int index);

private:
    TStringTableImp* imp;
};

class TStringList : public TLongBuffer {
public:
    TStringList(unsigned size, unsigned step);

    void Flush();
    // Empties the list and gives the buffer exactly that size.
    int SetBufferSize(unsigned size);
    // Room for n more bytes after the end of data; 0 when it cannot be made.
    int Resize(unsigned n);
    // Appends n bytes holding one or more NUL-terminated strings; the last byte always ends a string.
    int Add(const char* block, unsigned n);
    int Add(const char* text);
    // Takes n bytes just written after the end of data into the list.
    void ParseAdded(unsigned n);
    // The string at an index, or null at or past the count.
    const char* GetString(unsigned index);
    unsigned GetCount() const { return count; }
    unsigned GetN() const { return count; }
    // The first string equal to the text, exactly or ignoring case.
    const char* Find(const char* text, int exact);
    // Orders the strings ignoring case.
    void Sort();

private:
    unsigned count = 0;
    const char* cache = nullptr;
    unsigned cacheIndex = 0;
};
