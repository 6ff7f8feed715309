// The route table: address patterns, each pointing at a target; wildcards sort last and the first
// matching pattern wins.
#pragma once
#include "util/addrlist.h"
#include "util/containers.h"

#include <cstdint>

class TLogWrite;

class TRouteTable {
public:
    // The first number is the room and growth step of the targets, the second those of the entries.
    TRouteTable(TLogWrite& log, int targets, int entries);

    void ClearTable();
    // Adds the target and one entry per address pattern of the list.
    void AddFilter(const TAddress& target, const TAddressList& patterns);
    // Orders the entries by pattern, so a more specific pattern comes before a wilder one.
    void SortTable();
    // 1 with the target of the first matching entry, else 0 with the destination itself.
    int FindDestAddress(const TAddress& dest, TAddress& target) const;
    // As FindDestAddress, with the target applied as a routing target ("Boss", "Host" ...); the
    // target itself too when asked for.
    int GetRoute(const TAddress& dest, TAddress& route, TAddress* target = nullptr) const;
    void PrintTable();

    int GetEntryCount() const { return Entries.GetN(); }
    int GetTargetCount() const { return Targets.GetItemsInContainer(); }

private:
    struct TEntry {
        TAddress Pattern;
        uint16_t Target;
        bool operator==(const TEntry& e) const { return Pattern == e.Pattern && Target == e.Target; }
        bool operator<(const TEntry& e) const { return Pattern < e.Pattern; }
    };

    TLogWrite& Log;
    TAddressList Targets;
    TSmartSortedArray<TEntry> Entries;
};
