// The connector objects the door runs on its port after a connect: the answering handshake, EMSI,
// YooHoo, the FTS-0001 session and Zmodem, with the callbacks they report to. At most one of them
// exists at a time; each is made and dropped by a state the door's timer runs, never inside one of
// their own callbacks, which only hand the door its next state.
#pragma once
#include "comm/answer.h"
#include "comm/emsi.h"
#include "comm/fts0001.h"
#include "comm/yoohoo.h"
#include "comm/zmodem.h"
#include "session/connector.h"
#include "session/door.h"
#include "session/mailsession.h"
#include "util/sysinfo.h"

#include <memory>
#include <string>

namespace kazdoor {

// The Zmodem protocols a system offers (TSystemInfo::Protocols bits).
constexpr uint32_t ProtocolDirectZap = TSystemInfo::ProtocolDza;
constexpr uint32_t ProtocolZedZap = TSystemInfo::ProtocolZap;
constexpr uint32_t ProtocolZedZip = TSystemInfo::ProtocolZmo;

// The first of DirectZap, ZedZap and ZedZip that the common handshake options enable and flags offers;
// 0 when none.
uint32_t SelectGoodProtocol(const TCommonHandshakeOptions& common, uint32_t flags);
// The protocols a placed call offers a node of this forced protocol (0 any, 11-13 one Zmodem kind,
// 21 FTS-0001, 22 YooHoo), and the one that is then already chosen (0 when the remote chooses).
uint32_t OfferedProtocols(const TCommonHandshakeOptions& common, int forced, uint32_t& selected);
// "DirectZap", "ZedZap", "ZedZip"; null for anything else.
const char* ProtocolName(uint32_t protocol);
// The session code of a Zmodem session that failed with this result.
int ZmodemFailureCode(int result);

class TDoorProtocols : public THandshakeCallback,
                       public TEmsiCallback,
                       public TFts0001Callback,
                       public TLogOwner {
public:
    // Null progress sinks: progress goes nowhere.
    TDoorProtocols(TTolvernDoor& door, TDoorPort& port, TLogWrite& log, TLogSendFilesBase* sendLog,
                   TLogReceiveFilesBase* receiveLog);
    ~TDoorProtocols() override;

    void SetConfig(const TDoorConfig& c) { config = c; }
    const TDoorConfig& GetConfig() const { return config; }

    // Runs the operation of a session state (11, 15 to 20).
    void Run(TState code);
    // Drops every object on the port.
    void CloseAll();
    // A call starts: both systems' data cleared, the local one filled for the call.
    void InitCall();
    // The data this system presents: addresses, phone, speed, flags, name, time, password, protocols.
    void SetLocalOptions();
    void RemoteInfoReceived();
    void PokeSystemInfo();
    // Under the sending-files switch: the addresses the session carries mail for, and this
    // system's own.
    void LogMailTo();
    uint32_t GetSelectedProtocol() const { return selected; }
    bool IsTransferRunning() const {
        return (zmodem && zmodem->GetPhase() != TZmPhase::Idle) || (fts && fts->GetState() != TFts0001::Idle);
    }
    void SkipInboundFile();
    bool IsZmodemRunning() const { return zmodem != nullptr; }
    void AbortZmodem();

    TSystemInfo& GetLocalSystemInfo() override { return local; }
    TSystemInfo& GetRemoteSystemInfo() override { return remote; }
    void RemoteSystemInfoReceived() override { RemoteInfoReceived(); }
    void EmsiNotifySuccess() override;
    void EmsiNotifyFailure() override;

    const TBehaveOptions& GetBehaveOptions() override { return config.behave; }
    void GetToolFile(TPath& path, const char* name) override;
    void HandshakeSuccess() override;
    void HandshakeFailure() override;

    void CallbackFts0001Completed(TMailSessionDoor::TSessionCode code) override;

    TDoorMailSession& GetMailSession() { return mail; }
    // The matched handshake item of the answered call.
    const THandshakeOptions& GetMatched() const { return matched; }
    // The line the objects write their state to ("Handshake").
    TCommInfoLine& GetInfo() { return info; }

private:
    void StartAnswering();
    void StartEmsi();
    void StartYoohoo();
    void StartFts0001();
    void StartZmodem();
    void ZmodemSend();
    void OpenZmodem();
    TComm* Comm();
    std::string SessionPassword(const TAddress& address);
    // The caller of an answered FTS-0001 session, from the netmail packet it sent; false to disconnect.
    bool MailPacketReceived(const char* path);

    TTolvernDoor* doorKept = nullptr;
    TDoorInfoLine info{TTolvernDoor::InfoHandshake};

    TQuietSendLog quietSend;
    TQuietReceiveLog quietReceive;
    TTolvernDoor& door;
    TDoorPort& port;
    TDoorConfig config;
    TDoorMailSession mail;
    TSystemInfo local, remote;
    uint32_t selected = 0;
    THandshakeOptions matched{};
    std::unique_ptr<THandshake> handshake;
    std::unique_ptr<TEmsi> emsi;
    std::unique_ptr<TYoohoo> yoohoo;
    std::unique_ptr<TFts0001> fts;
    std::unique_ptr<TZmodem> zmodem;
};

} // namespace kazdoor
