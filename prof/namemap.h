// The address name map: texts (addresses as their callers print them) mapped to names, from the
// file "namemap.txt" in the data directory under the installation's root.
#pragma once
#include "util/membuf.h"
#include "util/stringtable.h"

#include <cstdint>

class TProfilePath;

class TMapAddressNames {
public:
    static constexpr unsigned LineSize = 500;
    static constexpr int MaxEntries = 1000;
    static constexpr unsigned long MaxText = 30000;

    // The root directory is the one the path profile names (the registry's, as a rule).
    explicit TMapAddressNames(const TProfilePath& path);
    ~TMapAddressNames();
    TMapAddressNames(const TMapAddressNames&) = delete;
    TMapAddressNames& operator=(const TMapAddressNames&) = delete;

    static const char* DataDirectory() { return "data"; }
    static const char* DefaultFileName() { return "namemap.txt"; }

    // 1 when the file was opened; the map counts as loaded either way.
    int ReadMapTable();
    // 1 with the name of the key, or 0 with the key itself; at most size - 1 characters.
    int MapAddress(const char* key, char* name, int size);

    int GetN() const { return keys.GetN(); }
    int IsLoaded() const { return loaded; }

private:
    const TProfilePath& path;
    TStringTable keys;
    TTextBuffer names;
    int16_t loaded = 0;
};
