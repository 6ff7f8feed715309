// The AKA and domain records of "zaz.ini" and the choice of the own address towards a remote one.
#include "prof/aka.h"

#include "util/strings.h"
#include "util/stringtable.h"

#include <cstdlib>
#include <cstring>

// ---- records of TMailerProfile

void TMailerProfile::GetData(TAkaOptions& o, const char* tag) {
    GetTagName(*this, Aka(), AkaTag, tag, o.tag, sizeof o.tag, o.name, sizeof o.name);
    const char* s = AkaTag.Section;
    GetText(*this, s, AkaAddressMatch(), o.AkaAddressMatch);
    o.AkaAllSystems = GetInt16(*this, s, AkaAllSystems());
    o.AkaOnlyThis = GetInt16(*this, s, AkaOnlyThis());
}

void TMailerProfile::WriteData(TAkaOptions& o) {
    if (!WriteTagName(*this, Aka(), AkaTag, o.tag, sizeof o.tag, o.name, GetProfileLog())) return;
    const char* s = AkaTag.Section;
    WriteString(s, AkaAddressMatch(), o.AkaAddressMatch);
    WriteInt(s, AkaAllSystems(), o.AkaAllSystems);
    WriteInt(s, AkaOnlyThis(), o.AkaOnlyThis);
}

void TMailerProfile::GetData(TDomainOptions& o, const char* tag) {
    GetTagName(*this, Domain(), DomainTag, tag, o.tag, sizeof o.tag, o.name, sizeof o.name);
    const char* s = DomainTag.Section;
    o.PrimaryDomain = GetInt16(*this, s, PrimaryDomain());
    GetText(*this, s, DomainName(), o.DomainName);
    GetText(*this, s, Zones(), o.Zones);
}

void TMailerProfile::WriteData(TDomainOptions& o) {
    if (!WriteTagName(*this, Domain(), DomainTag, o.tag, sizeof o.tag, o.name, GetProfileLog())) return;
    const char* s = DomainTag.Section;
    WriteInt(s, PrimaryDomain(), o.PrimaryDomain);
    WriteString(s, DomainName(), o.DomainName);
    WriteString(s, Zones(), o.Zones);
}

// ---- TAkaList

TAkaList::TAkaList(TLogWrite& l, TMailerProfile& p)
    : TLogOwner(l), profile(p), akaTable(l, 50, 100), allSystems(50, 50), onlyThis(50, 50) {
    memset(&system, 0, sizeof system);
}

TAkaList::~TAkaList() {
    delete[] domains;
}

void TAkaList::ReadAkas() {
    profile.GetData(system);
    mainAddress.ParseAddress(system.MainAddress);

    akaTable.ClearTable();
    allSystems.Flush();
    onlyThis.Flush();
    // A pattern listed by several AKAs belongs to the first of them in the file: the table's sort
    // does not keep the order of equal patterns.
    TAddressList claimed(50, 50);
    TStringList tags(1000, 1000);
    profile.GetTagList(TMailerProfile::Aka(), tags);
    for (unsigned i = 0; const char* tag = tags.GetString(i); i++) {
        TAkaOptions o;
        profile.GetData(o, tag);
        TAddressX aka;
        aka.ParseAddress(tag);
        if (o.AkaAllSystems) allSystems.Add(aka);
        if (o.AkaOnlyThis) onlyThis.Add(aka);
        TAddressWild parser(0, 0, 0, 0);
        TAddressList patterns(10, 10);
        patterns.ParseList(parser, o.AkaAddressMatch);
        patterns.SortList(1);
        TAddressList fresh(10, 10);
        for (int k = 0; k < patterns.GetItemsInContainer(); k++) {
            TAddressX pattern(patterns.GetItem(k));
            if (claimed.Find(pattern) != TAddressList::NotFound) continue;
            claimed.Add(pattern);
            fresh.Add(pattern);
        }
        if (fresh.GetItemsInContainer()) akaTable.AddFilter(aka, fresh);
    }
    akaTable.SortTable();

    TStringList domainTags(1000, 1000);
    profile.GetTagList(TMailerProfile::Domain(), domainTags);
    domainTags.Sort();
    int n = int(domainTags.GetCount());
    if (n > MaxDomains) n = MaxDomains;
    delete[] domains;
    domains = nullptr;
    domainCount = 0;
    if (n > 0) {
        domains = new TDomainOptions[n];
        for (int i = 0; i < n; i++)
            profile.GetData(domains[i], domainTags.GetString(unsigned(i)));
        domainCount = int16_t(n);
    }
}

void TAkaList::GetOneMatch(const TAddress& remote, TAddress& aka) const {
    if (system.AlwaysMain) {
        aka = mainAddress;
        return;
    }
    TAddress found;
    if (akaTable.GetRoute(remote, found))
        aka = found;
    else
        aka = mainAddress;
}

void TAkaList::GetAllMatch(const TAddress& remote, TAddressList& list) const {
    list.Flush();
    TAddress one;
    GetOneMatch(remote, one);
    TAddressX chosen(one);
    list.Add(chosen);
    if (onlyThis.Find(chosen) != TAddressList::NotFound) return;
    list.AddList(allSystems);
    list.SortList(1);
}

const TDomainOptions* TAkaList::FindDomainByTag(const char* tag) const {
    for (int i = 0; i < domainCount; i++)
        if (szieq(domains[i].tag, tag)) return &domains[i];
    return nullptr;
}

const TDomainOptions* TAkaList::FindDomainByZone(int zone) const {
    for (int i = 0; i < domainCount; i++) {
        TStringParse words(domains[i].Zones);
        while (const char* w = words.GetToken(" ")) {
            if (atoi(w) == zone) return &domains[i];
        }
    }
    return nullptr;
}

int TAkaList::GetAddress5D(const TAddress& address, char (&text)[Text5DSize]) const {
    char plain[TAddressString::Size + 2];
    TAddressX(address).GetAddress(plain);
    szcopy(text, plain, sizeof text);
    const TDomainOptions* d = FindDomainByZone(address.Zone);
    if (!d) return 0;
    szcat(text, "@", sizeof text);
    szcat(text, d->DomainName, sizeof text);
    return 1;
}

int TAkaList::GetList5D(const TAddressList& list, TStringCat& out) const {
    out.Clear();
    int n = list.GetItemsInContainer();
    for (int i = 0; i < n; i++) {
        char text[Text5DSize];
        GetAddress5D(list.GetItem(i), text);
        if (i) out.Cat(" ");
        out.Cat(text);
    }
    return n;
}
