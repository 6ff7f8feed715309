// The door's protocol objects. What this system presents in a handshake depends on the direction:
// a placed call knows its remote and offers what that node is set up for; an answered call learns the
// remote first and answers with the one protocol it picked from the caller's offer.
#include "session/protocols.h"

#include "engine/trace.h"
#include "fido/packet.h"
#include "nodelist/find.h"
#include "prof/aka.h"
#include "prof/nodes.h"
#include "util/membuf.h"
#include "util/path.h"
#include "util/strings.h"
#include "util/version.h"

#include <cstring>
#include <ctime>

namespace kazdoor {

namespace {

std::string AddressText(const TAddress& a) {
    return TAddressString(TAddressX(a)).GetString();
}

TAddress ParseAddress(const std::string& text) {
    TAddressX a;
    a.ParseAddress(text.c_str());
    return a;
}

std::string InfoText(const TSystemInfo& info) {
    TLongBuffer out(1000, 60000);
    info.WriteText(out);
    return std::string(out.GetPointer(0), out.GetEndOfData());
}

TExternalItem ItemOf(const THandshakeOptions& o) {
    TExternalItem item;
    item.tag = o.Tag;
    item.name = o.Name;
    item.action = o.Action;
    item.startDelay = o.ActionPause > 0 ? unsigned(o.ActionPause) : 0;
    item.reopenDelay = o.ReopenPause > 0 ? unsigned(o.ReopenPause) : 0;
    item.program = o.ExtProgram.Program;
    item.portHandleType = o.ExtProgram.PortType;
    return item;
}

} // namespace

uint32_t SelectGoodProtocol(const TCommonHandshakeOptions& common, uint32_t flags) {
    if (common.DirectZap && (flags & ProtocolDirectZap)) return ProtocolDirectZap;
    if (common.ZedZap && (flags & ProtocolZedZap)) return ProtocolZedZap;
    if (common.ZedZip && (flags & ProtocolZedZip)) return ProtocolZedZip;
    return 0;
}

uint32_t OfferedProtocols(const TCommonHandshakeOptions& common, int forced, uint32_t& selected) {
    selected = 0;
    switch (forced) {
    case 21:
        return 0;
    case 22:
        return (common.ZedZap ? ProtocolZedZap : 0) | (common.ZedZip ? ProtocolZedZip : 0);
    case 11:
        return selected = ProtocolDirectZap;
    case 12:
        return selected = ProtocolZedZap;
    case 13:
        return selected = ProtocolZedZip;
    default:
        return (common.DirectZap ? ProtocolDirectZap : 0) | (common.ZedZap ? ProtocolZedZap : 0) |
               (common.ZedZip ? ProtocolZedZip : 0);
    }
}

const char* ProtocolName(uint32_t protocol) {
    switch (protocol) {
    case ProtocolDirectZap:
        return "DirectZap";
    case ProtocolZedZap:
        return "ZedZap";
    case ProtocolZedZip:
        return "ZedZip";
    default:
        return nullptr;
    }
}

int ZmodemFailureCode(int result) {
    switch (result) {
    case TZm::ZmAborted:
    case TZm::ZmCarrierDrop:
    case TZm::ZmFatalTimeout:
    case TZm::ZmGotEcho:
    case TZm::ZmRemoteAbort:
    // A file that could not be stored here or there (a full disk) is worth another call later.
    case TZm::ZmFileError:
    case TZm::ZmRemoteFileError:
        return kazlink::SessionFailure;
    default:
        return kazlink::SessionStop;
    }
}

TDoorProtocols::TDoorProtocols(TTolvernDoor& door, TDoorPort& port, TLogWrite& log,
                               TLogSendFilesBase* sendLog, TLogReceiveFilesBase* receiveLog)
    : TLogOwner(log), door(door), port(port),
      mail(door, log, sendLog ? *sendLog : quietSend, receiveLog ? *receiveLog : quietReceive), local(log, 0),
      remote(log, 1) {
    doorKept = &door;
    info.door = &doorKept;
    mail.mailPacketReceived = [this](const char* path) { return MailPacketReceived(path); };
}

TDoorProtocols::~TDoorProtocols() {
    CloseAll();
}

TComm* TDoorProtocols::Comm() {
    return port.GetComm();
}

void TDoorProtocols::CloseAll() {
    mail.SetZmodem(nullptr);
    if (handshake) handshake->CloseHandshake();
    if (emsi) emsi->CloseEmsi();
    handshake.reset();
    emsi.reset();
    yoohoo.reset();
    fts.reset();
    zmodem.reset();
}

void TDoorProtocols::Run(TState code) {
    if (!Comm()) {
        log.Printf(*log.errorLevel, "TTolvernDoor::CheckNextState() X %d->%d", int(door.GetState()),
                   int(code));
        return;
    }
    switch (code) {
    case TState::SessionHandshake:
        return StartAnswering();
    case TState::Emsi:
        return StartEmsi();
    case TState::N:
        return StartYoohoo();
    case TState::FtsOutbound:
    case TState::FtsInbound:
        return StartFts0001();
    case TState::Zmodem:
        return StartZmodem();
    case TState::SendFiles:
        return ZmodemSend();
    default:
        return;
    }
}

std::string TDoorProtocols::SessionPassword(const TAddress& address) {
    if (!config.nodes) return std::string();
    TNodeOptions node{};
    config.nodes->GetData(node, AddressText(address).c_str());
    return node.SessionPassword;
}

// ---- this system's data

void TDoorProtocols::InitCall() {
    mail.Reset();
    local.ClearInfo();
    remote.ClearInfo();
    selected = 0;
    matched = THandshakeOptions{};
    local.System = config.system;
    szcopy(local.Mailer.Name, "Kazorin", sizeof local.Mailer.Name);
    szcopy(local.Mailer.Version, KAZORIN_VERSION " Linux", sizeof local.Mailer.Version);
    szcopy(local.Mailer.ProductCode, "FE", sizeof local.Mailer.ProductCode);
    local.DataBits = 8;
    local.StopBits = 1;
    door.passwordOf = [this](const std::string& a) { return SessionPassword(ParseAddress(a)); };
    if (door.GetDirection() == TTolvernDoor::CallOut && config.nodes && !door.GetCallAddress().empty()) {
        TNodeOptions node{};
        config.nodes->GetData(node, AddressText(ParseAddress(door.GetCallAddress())).c_str());
        door.forcedProtocol = node.ForceProtocol;
    } else {
        door.forcedProtocol = 0;
    }
    SetLocalOptions();
}

void TDoorProtocols::SetLocalOptions() {
    TAddress call = ParseAddress(door.GetCallAddress());
    local.Akas.Flush();
    if (config.akas) {
        config.akas->GetOneMatch(call, local.PrimaryAddress);
        config.akas->GetAllMatch(call, local.Akas);
    } else {
        TAddressX main;
        main.ParseAddress(config.system.MainAddress);
        local.PrimaryAddress = main;
        local.Akas.Add(main);
    }
    szcopy(local.Phone, config.line.Phone, sizeof local.Phone);
    std::snprintf(local.Speed, sizeof local.Speed, "%ld", long(config.line.ModemSpeed));
    szcopy(local.Flags, config.line.Flags, sizeof local.Flags);
    TEmsiSystemOptions name{};
    if (config.lineProfile && !door.GetCallAddress().empty())
        config.lineProfile->GetData(name, AddressText(call).c_str());
    szcopy(local.System.Name, name.Value[0] ? name.Value : config.line.Name, sizeof local.System.Name);
    local.RemoteClock = uint32_t(std::time(nullptr));
    const TMailOptions& mailType = config.behave.MailType;
    if (door.GetDirection() == TTolvernDoor::CallOut) {
        szcopy(local.Password, SessionPassword(call).c_str(), sizeof local.Password);
        local.Pickup = mailType.PickMail ? TSystemInfo::PickupAll : TSystemInfo::NoPickup;
        local.NoRequests = !mailType.PickFreq;
        local.Protocols = OfferedProtocols(config.common, door.forcedProtocol, selected);
        door.zmodemOffered = local.Protocols != 0;
    } else if (door.GetDirection() == TTolvernDoor::CallIn) {
        szcopy(local.Password, remote.Password, sizeof local.Password);
        selected = SelectGoodProtocol(config.common, remote.Protocols);
        local.Protocols = selected;
        local.HoldAll = !mailType.AllowPick;
        local.HoldCompressed = mailType.NetOnly != 0;
        local.HoldRequests = !mailType.AcceptFreq;
    } else {
        log.Printf(*log.errorLevel, "TTolvernDoor::SetLocalOptions() IsCall?");
    }
    local.ArcMail = 1;
    local.OtherMail = 1;
    local.FileNameConversion = 1;
}

void TDoorProtocols::RemoteInfoReceived() {
    if (door.GetDirection() == TTolvernDoor::CallOut) {
        if (!selected) selected = SelectGoodProtocol(config.common, remote.Protocols);
        if (selected && !(remote.Protocols & selected)) selected = 0;
        log.Printf(door.protocolTrace, "Protocol selected=%lx remote=%lx", (unsigned long)selected,
                   (unsigned long)remote.Protocols);
    } else if (door.GetDirection() == TTolvernDoor::CallIn) {
        door.SetCallAddress(AddressText(remote.PrimaryAddress));
        SetLocalOptions();
    }
    std::vector<std::string> addresses;
    addresses.push_back(AddressText(remote.PrimaryAddress));
    for (int i = 0; i < remote.Akas.GetItemsInContainer(); ++i) {
        std::string a = AddressText(remote.Akas.GetItem(i));
        if (a != addresses.front()) addresses.push_back(a);
    }
    door.RemoteInfoReceived(addresses, remote.Pickup, remote.Password);
    remote.Akas.Flush();
    for (const std::string& a : door.GetMailTo())
        remote.Akas.Add(TAddressX(ParseAddress(a)));
    remote.Akas.SortList(1);
    LogMailTo();
    if (door.IsWrongPassword()) {
        selected = 0;
        local.Protocols = 0;
    }
}

void TDoorProtocols::LogMailTo() {
    TLogLevel& sending = GetInoutSwitches().SendingFiles;
    if (!sending.enabled) return;
    TAddressList mailTo(10, 10);
    for (const std::string& a : door.GetMailTo())
        mailTo.Add(TAddressX(ParseAddress(a)));
    char text[400];
    TAddressX printer;
    mailTo.GetShortList(text, sizeof text, printer);
    log.Printf(sending, "Mail to: %s", text);
    local.Akas.GetShortList(text, sizeof text, printer);
    log.Printf(sending, "Local AKA's: %s", text);
}

void TDoorProtocols::PokeSystemInfo() {
    door.PokeSystemInfo(InfoText(remote), InfoText(local));
}

// ---- the answering handshake

void TDoorProtocols::GetToolFile(TPath& path, const char* name) {
    path.SetPath(config.toolsDir.c_str(), name, 0);
}

void TDoorProtocols::StartAnswering() {
    if (!config.lineProfile) {
        log.Printf(*log.errorLevel, "Bad Line options!");
        door.SetNextState(TState::ModemInitialize, 0);
        return;
    }
    CloseAll();
    handshake = std::make_unique<THandshake>(*this, *Comm(), *config.lineProfile, config.line, info);
    handshake->OpenHandshake();
    handshake->StartHandshake();
}

void TDoorProtocols::HandshakeSuccess() {
    if (!handshake) return;
    matched = handshake->GetMatched();
    door.DoHandshakeSuccess(ItemOf(matched));
}

void TDoorProtocols::HandshakeFailure() {
    door.HandshakeFailure();
}

// ---- EMSI and YooHoo

void TDoorProtocols::StartEmsi() {
    if (!emsi) {
        CloseAll();
        emsi = std::make_unique<TEmsi>(log, info, *this, *Comm());
        emsi->OpenEmsi();
    }
    door.SetState(TState::Emsi);
    if (door.GetDirection() == TTolvernDoor::CallOut)
        emsi->StartOutbound();
    else
        emsi->StartInbound(1);
}

void TDoorProtocols::StartYoohoo() {
    if (!yoohoo) {
        CloseAll();
        yoohoo = std::make_unique<TYoohoo>(*Comm(), *this, info);
    }
    door.SetState(TState::N);
    if (door.GetDirection() == TTolvernDoor::CallOut)
        yoohoo->StartCaller();
    else
        yoohoo->StartCallee(1);
}

void TDoorProtocols::EmsiNotifySuccess() {
    if (emsi)
        door.EmsiNotifySuccess(&emsi->dataReceived, &emsi->dataSent);
    else
        door.EmsiNotifySuccess(nullptr, nullptr, false);
}

void TDoorProtocols::EmsiNotifyFailure() {
    if (emsi)
        door.EmsiNotifyFailure(emsi->dataReceived.empty() ? nullptr : &emsi->dataReceived,
                               emsi->dataSent.empty() ? nullptr : &emsi->dataSent);
    else
        door.EmsiNotifyFailure(nullptr, nullptr, false);
}

// ---- FTS-0001

void TDoorProtocols::StartFts0001() {
    bool calling = door.GetDirection() == TTolvernDoor::CallOut;
    TAddress call = ParseAddress(door.GetCallAddress());
    if (calling) {
        remote.PrimaryAddress = call;
        remote.Akas.Flush();
        remote.Akas.Add(TAddressX(call));
        szcopy(remote.Password, local.Password, sizeof remote.Password);
        door.RemoteInfoReceived({AddressText(call)}, TSystemInfo::PickupAll, remote.Password);
        LogMailTo();
        PokeSystemInfo();
    }
    mail.mailPacket = {config.tempDir, local.PrimaryAddress, call, SessionPassword(call)};
    if (!fts) {
        CloseAll();
        fts = std::make_unique<TFts0001>(*this, *Comm(), mail);
    }
    door.SetState(calling ? TState::FtsOutbound : TState::FtsInbound);
    door.StartMailSession("FTS-0001 mail session");
    fts->StartFts0001Session(calling ? 1 : 0);
}

bool TDoorProtocols::MailPacketReceived(const char* path) {
    TFidoPacket packet(log);
    if (!packet.OpenPacket(path)) {
        log.Printf(*log.errorLevel, "Bad netmail packet (%s) - disconnecting", path);
        return false;
    }
    const TFidoPacketKey& key = packet.Header.Key;
    if (GetInoutSwitches().SendingFiles.enabled) packet.Header.PrintHeader(log, 1);
    remote.PrimaryAddress = key.From;
    remote.Akas.Flush();
    remote.Akas.Add(TAddressX(key.From));
    remote.Pickup = TSystemInfo::PickupAll;
    szcopy(remote.Password, key.Password, sizeof remote.Password);
    packet.ClosePacket();
    RemoteInfoReceived();
    std::string address = AddressText(key.From);
    std::string listed;
    if (door.NodelistLine(address, listed)) {
        std::vector<char> text(listed.begin(), listed.end());
        text.push_back(0);
        TNodelistLine f;
        f.ParseLine(text.data(), 0, 0);
        log.Printf("Connected to %s, %s (%s from %s)", address.c_str(), f.Name ? f.Name : "",
                   f.Sysop ? f.Sysop : "", f.Place ? f.Place : "");
    } else {
        TNodeOptions node{};
        if (config.nodes) config.nodes->GetData(node, address.c_str());
        log.Printf("Remote node: %s, %s, %s", address.c_str(), node.name[0] ? node.name : "unknown",
                   node.Sysop[0] ? node.Sysop : "sysop");
    }
    if (door.IsWrongPassword()) {
        log.Printf(*log.errorLevel, "Wrong remote system password - disconnecting");
        return false;
    }
    mail.mailPacket = {config.tempDir, local.PrimaryAddress, key.From, SessionPassword(key.From)};
    PokeSystemInfo();
    return true;
}

void TDoorProtocols::CallbackFts0001Completed(TMailSessionDoor::TSessionCode code) {
    door.CallCompleted(code);
    door.SetNextState(TState::ModemInitialize, 0);
}

// ---- Zmodem

void TDoorProtocols::OpenZmodem() {
    if (zmodem) return;
    CloseAll();
    zmodem = std::make_unique<TZmodem>(mail, *Comm(), mail);
    mail.SetZmodem(zmodem.get());
}

void TDoorProtocols::StartZmodem() {
    const char* name = ProtocolName(selected);
    if (!name) {
        log.Printf(*log.errorLevel, "No compatible protocols - disconnecting");
        door.CallCompleted(kazlink::SessionStop);
        door.SetNextState(TState::ModemInitialize, 0);
        return;
    }
    PokeSystemInfo();
    char text[80];
    std::snprintf(text, sizeof text, "WaZOO %s mail session", name);
    door.StartMailSession(text);
    OpenZmodem();
    door.SetState(TState::Zmodem);
    zmodem->SetType(selected == ProtocolDirectZap ? TZmodem::DirectZap
                    : selected == ProtocolZedZap  ? TZmodem::ZedZap
                                                  : TZmodem::ZedZip);
    if (door.GetDirection() == TTolvernDoor::CallOut)
        zmodem->StartOutboundBatch();
    else
        zmodem->StartInboundBatch();
}

void TDoorProtocols::ZmodemSend() {
    mail.AddLocalFiles(matched.ExtProgram.Program);
    const char* protocol = "";
    for (const TIntString* t = THandshakeOptions::GetFileProtocolTable(); t && t->name; ++t)
        if (t->value == matched.FileProtocol) protocol = t->name;
    char text[80];
    std::snprintf(text, sizeof text, "File download, %s", protocol);
    door.StartMailSession(text);
    OpenZmodem();
    door.SetState(TState::SendFiles);
    zmodem->SetType(matched.FileProtocol == 11   ? TZmodem::DirectZap
                    : matched.FileProtocol == 12 ? TZmodem::ZedZap
                                                 : TZmodem::ZedZip);
    zmodem->StartZmodemSend();
}

void TDoorProtocols::AbortZmodem() {
    if (zmodem) zmodem->Abort();
}

void TDoorProtocols::SkipInboundFile() {
    if (zmodem) zmodem->SkipFile();
}

} // namespace kazdoor
