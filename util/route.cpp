// The route table.
#include "util/route.h"

#include "util/langtrans.h"
#include "util/log.h"

TRouteTable::TRouteTable(TLogWrite& log, int targets, int entries)
    : Log(log), Targets(targets, targets), Entries(entries, entries) {}

void TRouteTable::ClearTable() {
    Targets.Flush();
    Entries.Flush();
}

void TRouteTable::AddFilter(const TAddress& target, const TAddressList& patterns) {
    int index = Targets.Add(TAddressX(target));
    if (index < 0) return;
    for (int i = 0; i < patterns.GetItemsInContainer(); i++) {
        TEntry e;
        e.Pattern = patterns.GetItem(i);
        e.Target = (uint16_t)index;
        Entries.Add(e);
    }
}

void TRouteTable::SortTable() {
    Entries.Sort(0);
}

int TRouteTable::FindDestAddress(const TAddress& dest, TAddress& target) const {
    const TAddressX d(dest);
    for (int i = 0; i < Entries.GetN(); i++) {
        if (TAddressWild(Entries[i].Pattern).Match(d)) {
            target = Targets.GetItem(Entries[i].Target);
            return 1;
        }
    }
    target = dest;
    return 0;
}

int TRouteTable::GetRoute(const TAddress& dest, TAddress& route, TAddress* target) const {
    TAddress found;
    const int matched = FindDestAddress(dest, found);
    if (target) *target = found;
    if (!matched) {
        route = dest;
        return 0;
    }
    TAddressTo(found).GetRoute(TAddressX(dest), route);
    return 1;
}

void TRouteTable::PrintTable() {
    Log.Printf("%s", TLangTrans("Route table:").GetString());
    for (int i = 0; i < Entries.GetN(); i++) {
        TAddressString pattern(TAddressWild(Entries[i].Pattern));
        TAddressString target(TAddressTo(Targets.GetItem(Entries[i].Target)));
        Log.Printf("  %s -> %s", pattern.GetString(), target.GetString());
    }
}
