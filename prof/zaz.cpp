// The main configuration file "zaz.ini": its records, value tables, flag words and the migration
// of an older main file.
#include "prof/zaz.h"

#include "util/address.h"
#include "util/path.h"

#include <cstring>

namespace {

const TIntString kPowerMove[] = {
    {0, ""}, {1, "Messages for PowerBBS forum a.k.a."}, {2, "All messages"}, {0, nullptr}};

const TIntString kOutXmail[] = {
    {0, ""}, {2, "FrontDoor (Netmail attaches)"}, {3, "BinkleyTerm (*.FLO, *.CLO, ...)"}, {0, nullptr}};

const TFlagWord<TMailProcessOptions> kTosserFlags[] = {
    {"tossInt", &TMailProcessOptions::tossInt},     {"tossExt", &TMailProcessOptions::tossExt},
    {"tossNone", &TMailProcessOptions::tossNone},   {"mrokToss", &TMailProcessOptions::mrokToss},
    {"mrokScan", &TMailProcessOptions::mrokScan},   {"mrokBad", &TMailProcessOptions::mrokBad},
    {"mrokNet", &TMailProcessOptions::mrokNet},     {"mrokMaint", &TMailProcessOptions::mrokMaint},
    {"mrokPower", &TMailProcessOptions::mrokPower}, {"mrokGMail", &TMailProcessOptions::mrokGMail},
    {"mrokGMess", &TMailProcessOptions::mrokGMess},
};

const TFlagWord<TMarrokOptions> kMarrokFlags[] = {
    {"newConfigure", &TMarrokOptions::newConfigure},
    {"newDelete", &TMarrokOptions::newDelete},
    {"newBad", &TMarrokOptions::newBad},
    {"newAbort", &TMarrokOptions::newAbort},
    {"fixDelete", &TMarrokOptions::fixDelete},
    {"fixMove", &TMarrokOptions::fixMove},
    {"tossLocal", &TMarrokOptions::tossLocal},
    {"tossOrphan", &TMarrokOptions::tossOrphan},
    {"dupeCheck", &TMarrokOptions::dupeCheck},
    {"dupeStore", &TMarrokOptions::dupeStore},
    {"dupeArea", &TMarrokOptions::dupeArea},
    {"KillEmptyNetmail", &TMarrokOptions::KillEmptyNetmail},
    {"ScanEchoLog", &TMarrokOptions::ScanEchoLog},
    {"echoIn", &TMarrokOptions::echoIn},
    {"echoOut", &TMarrokOptions::echoOut},
};

void KeepOneTosser(TMailProcessOptions& o) {
    KeepOneFlag(&o.tossInt, &o.tossNone);
}

void KeepOneMarrok(TMarrokOptions& o) {
    KeepOneFlag(&o.newConfigure, &o.newAbort);
    KeepOneFlag(&o.fixDelete, &o.fixMove);
}

// Flags stored as decimals read as 0 or 1.
int16_t GetFlag(TProfile& p, const char* section, const char* key) {
    return GetInt16(p, section, key) ? 1 : 0;
}

void PublishMainAddress(const TSystemOptions& o) {
    TAddressX main;
    main.ParseAddress(o.MainAddress);
    SetMainKazorinAddress(main);
}

} // namespace

// ---- records

const TIntString* TPowerBBSOptions::GetPowerMoveTable() {
    return kPowerMove;
}

void TPowerBBSOptions::ValidatePowerMove() {
    PowerMove = ValidateValue(kPowerMove, PowerMove);
}

const TIntString* TMarrokOptions::GetOutXmailTable() {
    return kOutXmail;
}

void TMarrokOptions::ValidateOutXmail() {
    OutXmail = ValidateValue(kOutXmail, OutXmail);
}

void TMarrokOptions::Validate() {
    int v = DupeTableSize;
    int n = v <= 8 ? v : v / 1000;
    if (n < 1) n = 1;
    if (n > 8) n = 8;
    DupeTableSize = int16_t(n * 1000);
}

// ---- TMailerProfile

TMailerProfile::TMailerProfile(TProfileFullPath& path, const char* name)
    : TProfile(path, name ? name : DefaultProfileName()) {
    AkaTag.Set(Aka(), "@");
    DomainTag.Set(Domain(), "@");
    if (Initialize()) return;
    // Only a main file that is not there at all is made from the older one: a file that merely
    // lacks its header keeps its contents and gets a header from the path's initialisation.
    const char* dir = path.GetDirectory();
    if (!dir[0] || TPath::Exist(GetFullPath())) return;
    TPath old;
    if (!old.SetPath(dir, OldProfileName(), 0) || !old.Exist()) return;
    if (old.CopyFile(GetFullPath())) Create();
}

void TMailerProfile::GetData(TSystemOptions& o) {
    const char* s = System();
    GetText(*this, s, Name(), o.Name);
    GetText(*this, s, Location(), o.Location);
    GetText(*this, s, Sysop(), o.Sysop);
    GetText(*this, s, MainAddress(), o.MainAddress);
    o.AlwaysMain = GetFlag(*this, s, AlwaysMain());
    PublishMainAddress(o);
}

void TMailerProfile::WriteData(TSystemOptions& o) {
    const char* s = System();
    WriteString(s, nullptr, nullptr);
    WriteString(s, Name(), o.Name);
    WriteString(s, Location(), o.Location);
    WriteString(s, Sysop(), o.Sysop);
    WriteString(s, MainAddress(), o.MainAddress);
    WriteInt(s, AlwaysMain(), o.AlwaysMain);
    PublishMainAddress(o);
}

void TMailerProfile::GetData(TKazorinDirectoriesOptions& o) {
    const char* s = KazorinDirectories();
    GetPathText(*this, s, LogFiles(), o.LogFiles);
    if (!o.LogFiles[0]) szcopy(o.LogFiles, "..\\log", sizeof o.LogFiles);
    GetPathText(*this, s, ToolFiles(), o.ToolFiles);
    GetPathText(*this, s, TempFiles(), o.TempFiles);
}

void TMailerProfile::WriteData(TKazorinDirectoriesOptions& o) {
    const char* s = KazorinDirectories();
    WriteString(s, nullptr, nullptr);
    WriteString(s, LogFiles(), o.LogFiles);
    WriteString(s, ToolFiles(), o.ToolFiles);
    WriteString(s, TempFiles(), o.TempFiles);
}

void TMailerProfile::GetData(TMailPathOptions& o) {
    const char* s = MailPath();
    GetPathText(*this, s, Inbound(), o.Inbound);
    GetPathText(*this, s, Outbound(), o.Outbound);
    GetPathText(*this, s, PacketsIn(), o.PacketsIn);
    GetPathText(*this, s, PacketsOut(), o.PacketsOut);
    GetPathText(*this, s, PacketsTemp(), o.PacketsTemp);
}

void TMailerProfile::WriteData(TMailPathOptions& o) {
    const char* s = MailPath();
    WriteString(s, nullptr, nullptr);
    WriteString(s, Inbound(), o.Inbound);
    WriteString(s, Outbound(), o.Outbound);
    WriteString(s, PacketsIn(), o.PacketsIn);
    WriteString(s, PacketsOut(), o.PacketsOut);
    WriteString(s, PacketsTemp(), o.PacketsTemp);
}

void TMailerProfile::GetData(TOutboundSetOptions& o) {
    const char* s = OutboundSet();
    o.ScanFrontDoor = GetFlag(*this, s, ScanFrontDoor());
    o.ScanBinkley = GetFlag(*this, s, ScanBinkley());
    GetPathText(*this, s, BinkleyQueue(), o.BinkleyQueue);
    o.DefBinkleyZone = GetInt16(*this, s, DefBinkleyZone());
    o.BinkleyDomains = GetFlag(*this, s, BinkleyDomains());
    GetPathText(*this, s, SemOutbound(), o.SemOutbound);
}

void TMailerProfile::WriteData(TOutboundSetOptions& o) {
    const char* s = OutboundSet();
    WriteString(s, nullptr, nullptr);
    WriteInt(s, ScanFrontDoor(), o.ScanFrontDoor);
    WriteInt(s, ScanBinkley(), o.ScanBinkley);
    WriteString(s, BinkleyQueue(), o.BinkleyQueue);
    WriteInt(s, DefBinkleyZone(), o.DefBinkleyZone);
    WriteInt(s, BinkleyDomains(), o.BinkleyDomains);
    WriteString(s, SemOutbound(), o.SemOutbound);
}

void TMailerProfile::GetData(TPowerBBSOptions& o) {
    const char* s = PowerBBS();
    o.ConfigureForums = GetFlag(*this, s, ConfigureForums());
    GetPathText(*this, s, PowerConfPath(), o.PowerConfPath);
    o.ForumTemplate = GetInt16(*this, s, ForumTemplate());
    GetText(*this, s, PowerEmailArea(), o.PowerEmailArea);
    o.PowerMove = GetInt16(*this, s, PowerMove());
    o.ValidatePowerMove();
}

// The section also holds keys of the gateway's own: it is not cleared.
void TMailerProfile::WriteData(TPowerBBSOptions& o) {
    const char* s = PowerBBS();
    WriteInt(s, ConfigureForums(), o.ConfigureForums);
    WriteString(s, PowerConfPath(), o.PowerConfPath);
    WriteInt(s, ForumTemplate(), o.ForumTemplate);
    WriteString(s, PowerEmailArea(), o.PowerEmailArea);
    WriteInt(s, PowerMove(), o.PowerMove);
}

void TMailerProfile::GetData(TMailProcessOptions& o) {
    const char* s = MailProcess();
    GetFlagList(*this, s, TosserFlags(), o, kTosserFlags);
    KeepOneTosser(o);
    GetPathText(*this, s, Tosser(), o.Tosser);
}

void TMailerProfile::WriteData(TMailProcessOptions& o) {
    const char* s = MailProcess();
    KeepOneTosser(o);
    WriteString(s, nullptr, nullptr);
    WriteFlagList(*this, s, TosserFlags(), o, kTosserFlags);
    WriteString(s, Tosser(), o.Tosser);
}

void TMailerProfile::GetData(TMarrokOptions& o) {
    const char* s = Marrok();
    GetFlagList(*this, s, Flags(), o, kMarrokFlags);
    KeepOneMarrok(o);
    GetText(*this, s, DefaultArchiver(), o.DefaultArchiver);
    o.AddXmail = GetFlag(*this, s, AddXmail());
    o.OutXmail = GetInt16(*this, s, OutXmail());
    o.ValidateOutXmail();
    // A size beyond the field is taken as the largest, not wrapped to a small one.
    int size = GetInt(s, DupeTableSize(), 0);
    o.DupeTableSize = int16_t(size > INT16_MAX ? INT16_MAX : size < INT16_MIN ? INT16_MIN : size);
    GetPathText(*this, s, ScanEchoLogName(), o.ScanEchoLogName);
    o.Validate();
}

std::string TMailerProfile::GetDroppedMarrokFlags() {
    TMarrokOptions o{};
    GetFlagList(*this, Marrok(), Flags(), o, kMarrokFlags);
    std::string dropped;
    for (auto group : {std::pair{&o.newConfigure, &o.newAbort}, std::pair{&o.fixDelete, &o.fixMove}}) {
        bool kept = false;
        for (int16_t* f = group.first; f <= group.second; f++) {
            if (!*f) continue;
            if (kept)
                for (const auto& w : kMarrokFlags)
                    if (&(o.*w.Flag) == f) dropped += (dropped.empty() ? "" : " ") + std::string(w.Word);
            kept = true;
        }
    }
    return dropped;
}

void TMailerProfile::WriteData(TMarrokOptions& o) {
    const char* s = Marrok();
    o.Validate();
    WriteString(s, nullptr, nullptr);
    KeepOneMarrok(o);
    WriteFlagList(*this, s, Flags(), o, kMarrokFlags);
    WriteString(s, DefaultArchiver(), o.DefaultArchiver);
    WriteInt(s, AddXmail(), o.AddXmail);
    WriteInt(s, OutXmail(), o.OutXmail);
    WriteInt(s, DupeTableSize(), o.DupeTableSize);
    WriteString(s, ScanEchoLogName(), o.ScanEchoLogName);
}
