// The system's own addresses: the AKA and domain records of "zaz.ini" and TAkaList, which says
// which own address to present to a remote system and which domain belongs to a zone.
#pragma once
#include "prof/zaz.h"
#include "util/addrlist.h"
#include "util/log.h"
#include "util/route.h"
#include "util/sysinfo.h"

#include <cstdint>

class TStringCat;

struct TAkaOptions {
    char tag[33];
    char name[50];
    char AkaAddressMatch[100];
    int16_t AkaAllSystems;
    int16_t AkaOnlyThis;
};

struct TDomainOptions {
    char tag[9];
    char name[80];
    int16_t PrimaryDomain;
    char DomainName[41];
    char Zones[80];
};

class TAkaList : public TLogOwner {
public:
    static constexpr int MaxDomains = 100;
    static constexpr unsigned Text5DSize = 74;

    TAkaList(TLogWrite& log, TMailerProfile& profile);
    ~TAkaList();
    TAkaList(const TAkaList&) = delete;
    TAkaList& operator=(const TAkaList&) = delete;

    // Rebuilds the whole list from the profile.
    void ReadAkas();

    // The own address to use towards remote: the AKA of the most specific matching pattern, else
    // the main address; always the main address when AlwaysMain is set.
    void GetOneMatch(const TAddress& remote, TAddress& aka) const;
    // The own addresses to present to remote, sorted and without duplicates.
    void GetAllMatch(const TAddress& remote, TAddressList& list) const;

    const TDomainOptions* FindDomainByTag(const char* tag) const;
    const TDomainOptions* FindDomainByZone(int zone) const;
    // The address with "@" and its zone's domain name; 1 when a domain was found.
    int GetAddress5D(const TAddress& address, char (&text)[Text5DSize]) const;
    // The 5D texts of the list separated by blanks; the number of addresses.
    int GetList5D(const TAddressList& list, TStringCat& out) const;

    const TAddress& GetMainAddress() const { return mainAddress; }
    const TSystemOptions& GetSystem() const { return system; }
    int GetDomainCount() const { return domainCount; }
    const TDomainOptions* GetDomain(int i) const { return i >= 0 && i < domainCount ? &domains[i] : nullptr; }

private:
    TMailerProfile& profile;
    TSystemOptions system;
    TAddressX mainAddress;
    TRouteTable akaTable;
    TAddressList allSystems;
    TAddressList onlyThis;
    TDomainOptions* domains = nullptr;
    int16_t domainCount = 0;
};
