// The main configuration file "zaz.ini": the system record, directories, mail paths, outbound set,
// PowerBBS gateway, the tosser choice and the tosser's own options (TMailerProfile), with the AKA
// and domain records of the own addresses (prof/aka.h).
#pragma once
#include "prof/profile.h"
#include "util/sysinfo.h"

#include <cstdint>
#include <string>

struct TAkaOptions;
struct TDomainOptions;

struct TKazorinDirectoriesOptions {
    char LogFiles[kPathFieldSize];
    char ToolFiles[kPathFieldSize];
    char TempFiles[kPathFieldSize];
};

struct TMailPathOptions {
    char Inbound[kPathFieldSize];
    char Outbound[kPathFieldSize];
    char PacketsIn[kPathFieldSize];
    char PacketsOut[kPathFieldSize];
    char PacketsTemp[kPathFieldSize];
};

struct TOutboundSetOptions {
    int16_t ScanFrontDoor;
    int16_t ScanBinkley;
    char BinkleyQueue[kPathFieldSize];
    int16_t DefBinkleyZone;
    int16_t BinkleyDomains;
    char SemOutbound[kPathFieldSize];
};

struct TPowerBBSOptions {
    int16_t ConfigureForums;
    char PowerConfPath[kPathFieldSize];
    int16_t ForumTemplate;
    char PowerEmailArea[80];
    int16_t PowerMove;

    static const TIntString* GetPowerMoveTable();
    void ValidatePowerMove();
};

struct TMailProcessOptions {
    int16_t tossInt;
    int16_t tossExt;
    int16_t tossNone;
    int16_t mrokToss;
    int16_t mrokScan;
    int16_t mrokBad;
    int16_t mrokNet;
    int16_t mrokMaint;
    int16_t mrokPower;
    int16_t mrokGMail;
    int16_t mrokGMess;
    char Tosser[kPathFieldSize];
};

struct TMarrokOptions {
    int16_t newConfigure;
    int16_t newDelete;
    int16_t newBad;
    int16_t newAbort;
    int16_t fixDelete;
    int16_t fixMove;
    int16_t tossLocal;
    int16_t tossOrphan;
    char DefaultArchiver[10];
    int16_t AddXmail;
    int16_t OutXmail;
    int16_t dupeCheck;
    int16_t dupeStore;
    int16_t DupeTableSize;
    int16_t dupeArea;
    int16_t KillEmptyNetmail;
    int16_t ScanEchoLog;
    char ScanEchoLogName[kPathFieldSize];
    int16_t echoIn;
    int16_t echoOut;

    static const TIntString* GetOutXmailTable();
    void ValidateOutXmail();
    // DupeTableSize becomes one of 1000, 2000 ... 8000; 1 to 8 count thousands.
    void Validate();
};

class TMailerProfile : public TProfile {
public:
    TMailerProfile(TProfileFullPath& path, const char* name = nullptr);

    static const char* DefaultProfileName() { return "zaz.ini"; }
    // The older main file that a missing "zaz.ini" is made from.
    static const char* OldProfileName() { return "kazorin.ini"; }

    static const char* System() { return "System"; }
    static const char* Name() { return "Name"; }
    static const char* Location() { return "Location"; }
    static const char* Sysop() { return "Sysop"; }
    static const char* MainAddress() { return "MainAddress"; }
    static const char* AlwaysMain() { return "AlwaysMain"; }

    static const char* KazorinDirectories() { return "KazorinDirectories"; }
    static const char* LogFiles() { return "LogFiles"; }
    static const char* ToolFiles() { return "ToolFiles"; }
    static const char* TempFiles() { return "TempFiles"; }

    static const char* MailPath() { return "MailPath"; }
    static const char* Inbound() { return "Inbound"; }
    static const char* Outbound() { return "Outbound"; }
    static const char* PacketsIn() { return "PacketsIn"; }
    static const char* PacketsOut() { return "PacketsOut"; }
    static const char* PacketsTemp() { return "PacketsTemp"; }

    static const char* OutboundSet() { return "OutboundSet"; }
    static const char* ScanFrontDoor() { return "ScanFrontDoor"; }
    static const char* ScanBinkley() { return "ScanBinkley"; }
    static const char* BinkleyQueue() { return "BinkleyQueue"; }
    static const char* DefBinkleyZone() { return "DefBinkleyZone"; }
    static const char* BinkleyDomains() { return "BinkleyDomains"; }
    static const char* SemOutbound() { return "SemOutbound"; }

    static const char* PowerBBS() { return "PowerBBS"; }
    static const char* ConfigureForums() { return "ConfigureForums"; }
    static const char* PowerConfPath() { return "PowerConfPath"; }
    static const char* ForumTemplate() { return "ForumTemplate"; }
    static const char* PowerEmailArea() { return "PowerEmailArea"; }
    static const char* PowerMove() { return "PowerMove"; }

    static const char* MailProcess() { return "MailProcess"; }
    static const char* TosserFlags() { return "TosserFlags"; }
    static const char* Tosser() { return "Tosser"; }

    static const char* Marrok() { return "Marrok"; }
    static const char* Flags() { return "Flags"; }
    static const char* DefaultArchiver() { return "DefaultArchiver"; }
    static const char* AddXmail() { return "AddXmail"; }
    static const char* OutXmail() { return "OutXmail"; }
    static const char* DupeTableSize() { return "DupeTableSize"; }
    static const char* ScanEchoLogName() { return "ScanEchoLogName"; }

    static const char* Nodelist() { return "Nodelist"; }
    static const char* LastAddress() { return "BrowseAddress"; }

    // The AKA and domain records (prof/aka.cpp).
    static const char* Aka() { return "Aka"; }
    static const char* AkaAddressMatch() { return "AkaAddressMatch"; }
    static const char* AkaAllSystems() { return "AkaAllSystems"; }
    static const char* AkaOnlyThis() { return "AkaOnlyThis"; }
    static const char* Domain() { return "Domain"; }
    static const char* PrimaryDomain() { return "PrimaryDomain"; }
    static const char* DomainName() { return "DomainName"; }
    static const char* Zones() { return "Zones"; }

    // Reading and writing [System] publish the main address.
    void GetData(TSystemOptions& o);
    void WriteData(TSystemOptions& o);
    void GetData(TKazorinDirectoriesOptions& o);
    void WriteData(TKazorinDirectoriesOptions& o);
    void GetData(TMailPathOptions& o);
    void WriteData(TMailPathOptions& o);
    void GetData(TOutboundSetOptions& o);
    void WriteData(TOutboundSetOptions& o);
    void GetData(TPowerBBSOptions& o);
    void WriteData(TPowerBBSOptions& o);
    void GetData(TMailProcessOptions& o);
    void WriteData(TMailProcessOptions& o);
    void GetData(TMarrokOptions& o);
    void WriteData(TMarrokOptions& o);
    // The Marrok flags that GetData drops because an earlier one of their one-choice group is set
    // ("newBad" beside "newConfigure"), joined by blanks; empty when nothing is dropped.
    std::string GetDroppedMarrokFlags();

    void GetData(TAkaOptions& o, const char* tag);
    void WriteData(TAkaOptions& o);
    void GetData(TDomainOptions& o, const char* tag);
    void WriteData(TDomainOptions& o);

    TProfileTag AkaTag;
    TProfileTag DomainTag;
};
