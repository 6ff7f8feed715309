// The session door of a line program: the line's DDE client of the server and the state machine that
// runs the port, the modem and the calls. Connector callbacks only record a next state with a delay;
// the state timer (Tick, on the loop's tick count) runs it, outside the callback.
#pragma once
#include "engine/linklink.h"
#include "prof/line.h"
#include "prof/modem.h"
#include "session/emsidata.h"
#include "session/external.h"
#include "session/mailto.h"
#include "util/ddeconv.h"
#include "util/door.h"
#include "util/log.h"
#include "util/sysinfo.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <sys/types.h>

class TComm;
class TNodeProfile;
class TMailerProfile;
class TAkaList;
class TNodelistFind;
class TLogSendFilesBase;
class TLogReceiveFilesBase;

namespace kazdoor {

class TDoorProtocols;
struct TDoorConfig;

enum class TState : int16_t {
    None = 0,
    PortClosed = 1,
    PortOpened = 2,
    TemporaryClosed = 3,
    Modem = 4,
    ModemInitialize = 5,
    ModemReady = 6,
    ModemDeinit = 7,
    ModemDial = 8,
    ModemAnswer = 9,
    ModemConnected = 10,
    SessionHandshake = 11,
    HumanCaller = 12,
    ZazBbs = 13,
    External = 14,
    Emsi = 15,
    Zmodem = 16,
    SendFiles = 17,
    FtsOutbound = 18,
    FtsInbound = 19,
    N = 20,
};
constexpr int StateCount = 21;
// The text shown for a state; "" outside the list.
const char* StateText(int state);

// The date and time as the door's records show them.
std::string DoorTimeText();

// The port and modem the door drives. The line program's connector stands behind it; the modem
// reports back through the door's Modem* callbacks.
class TDoorPort {
public:
    virtual ~TDoorPort() = default;
    // handle: an inherited descriptor to take over (-1: open the line's port by name).
    virtual bool Open(int handle) = 0;
    virtual void Close() = 0;
    // Releases the port for an external program, leaving its descriptor open; the descriptor, or -1
    // when none can be kept (the port is then closed).
    virtual int ReleaseKeepingHandle() {
        Close();
        return -1;
    }
    virtual void CloseHandle(int) {}
    virtual void ModemInitialize() = 0;
    virtual void ModemReset() = 0;
    virtual void ModemAnswer() = 0;
    virtual void ModemHangup() = 0;
    virtual void ModemDeinit() = 0;
    virtual void ModemDial(const std::string& dial) = 0;
    // prefix2: the node's nodelist flags match the line's filter for the second dial prefix.
    virtual void ModemDial2(const std::string& dial, int prefix2) { ModemDial(dial); }
    // The session operations of the states 11 and 15 to 20, for a port that has no comm port of
    // ours (the door runs its own handshake objects on GetComm() when there is one).
    virtual void RunSessionState(TState) {}
    // The open comm port the door's handshakes and transfers run on; null when closed or none.
    virtual TComm* GetComm() { return nullptr; }
    // The line, modem and behaviour records were read again.
    virtual void OptionsChanged(const TDoorConfig&) {}
    // With the port closed: raises DTR on the line through the FOSSIL stand-in for that id, so the
    // modem keeps the call while another program takes the line; false when nothing answers.
    virtual bool RaiseDtrByFossil(int /*fossilId*/) { return false; }
};

// The line record the door works from.
struct TDoorLine {
    char letter = 'A';
    std::string tag = "LineA";
    std::string port;
    std::string modem;
    int autoAnswer = 1;       // LineAutoAnswer
    int quickDial = 0;        // QuickDial
    int holdAllMail = 0;      // HoldAllMail
    int behaveAutoAnswer = 1; // the behaviour's AutoAnswer
    int modemAnswers = 0;     // the modem answers by itself
    long dialPause = 60;      // seconds
    int answerRings = 1;
    long answerTimeout = 60;
    long dialTimeout = 60;
    int initInterval = 0;     // minutes
    long sessionLimit = 60;   // minutes a call may last at most ("SessionLimit" of the line)
    int inheritedHandle = -1; // -H
    int startSession = 0;     // -OS
    int useFossil = 0;        // UseFossil
    int fossilId = 0;         // FossilId
};

// The handshake item that hands an answered call to another program.
struct TExternalItem {
    std::string tag;
    std::string name;
    int action = 1; // 1 wait for the program's end, 6 for the server's "ExternalClosed"
    unsigned long startDelay = 0;
    unsigned long reopenDelay = 0;
    std::string program; // file name, a blank, the arguments
    int portHandleType = 0;
};

using THandshakeItem = TExternalItem;

// The configuration the door's handshakes and sessions work from, as last read from the profiles.
struct TDoorConfig {
    TLineOptions line{};
    TModemOptions modem{};
    TBehaveOptions behave{};
    TCommonHandshakeOptions common{};
    TSystemOptions system{};
    TLineProfile* lineProfile = nullptr; // handshake items, EMSI system names
    TNodeProfile* nodes = nullptr;       // remote nodes' session passwords and forced protocols
    const TAkaList* akas = nullptr;      // this system's addresses
    TNodelistFind* nodelist = nullptr;   // the nodelist lines of called nodes
    std::string logDir;                  // emsidata.x, comm-/modem-<tag>.log
    std::string tempDir;                 // the FTS-0001 session's netmail packet
    std::string toolsDir;                // external programs, the answering handshake's files
    bool debugComm = false;              // a "Comm" switch of debug.ini is set
};

// Where the door reads its options: each record is read again when the line opens and when a call
// starts.
struct TDoorProfiles {
    TLineProfile* line = nullptr;
    TModemProfile* modem = nullptr;
    TNodeProfile* nodes = nullptr;
    TMailerProfile* mailer = nullptr; // the system record
    const TAkaList* akas = nullptr;
    TNodelistFind* nodelist = nullptr;
    std::string logDir, tempDir, toolsDir;
    bool debugComm = false;
    // Where the transfers report each file (the program's progress lines); none: nowhere.
    TLogSendFilesBase* sendLog = nullptr;
    TLogReceiveFilesBase* receiveLog = nullptr;
};

// Reads the line of the letter, its modem, the behaviour (tag, or the line's own when empty) and the
// common handshake options into the door's records. False when the line names no port or no modem.
bool ReadDoorOptions(const TDoorProfiles& profiles, char letter, const std::string& behaviour,
                     TDoorLine& line, TDoorConfig& config);

// What the door needs of the program around it.
struct TDoorSite {
    std::function<int()> startServerAndWait = [] { return 1; };
    std::function<void(int)> postQuit = [](int) {};
    std::function<void()> postExit = [] {};
    // Writes one key of the line's section of line.ini.
    std::function<void(const char* key, int value)> writeLineKey = [](const char*, int) {};
    // The path of a program in the tools directory.
    // Asks the operator (OK/Cancel); true on OK. Headless programs answer through their responder.
    std::function<bool(const char* text, const char* caption)> ask = [](const char*, const char*) {
        return true;
    };
    // Whether another long operation holds the abort button.
    std::function<bool()> otherOperationRunning = [] { return false; };
    std::function<std::string(const std::string&)> toolFile = [](const std::string& name) { return name; };
};

class TTolvernDoor : public TDdeClient {
public:
    enum TDirection : int16_t { CallNone = 0, CallIn = 1, CallOut = 2 };

    TTolvernDoor(const char* service, const TDoorLine& line, TDoorPort& port, TLogWrite& log,
                 TDoorSite site = TDoorSite());
    ~TTolvernDoor() override;

    // The conversation: connect, advise loop on the line letter, "TolvernReady". 1 when connected.
    int Hello();
    void GoodBye();
    int XAdvData(unsigned format, const HSZ__* item, const HDDEDATA__* data) override;
    void XDisconnect(int sameInstance) override;
    // One advise line as the server sends it.
    void Advise(const std::string& name, const std::string& argument);

    // The state machine.
    TState GetState() const { return state; }
    TState GetNextState() const { return nextState; }
    void SetState(TState s);
    void SetNextState(TState next, unsigned long seconds);
    int CheckNextState();
    // Runs whatever timer is due; the program calls it from its loop (each second is enough).
    void Tick();
    // The tick at which something is due next (0: nothing).
    uint64_t NextDue() const;
    std::string GetStateString() const;

    // Port.
    bool IsPortOpen() const { return portOpen; }
    void OpenLine();
    int CloseLine(int keep);
    void CmCloseLine();
    void StartTolvernShutdown();
    // Whether the line program may close now; a shutdown may be started instead.
    bool ZazCanClose();
    bool CanCloseLine();
    void GentleClose();

    // Modem operations and callbacks.
    void ModemInitialize();
    void ModemReset();
    void ModemAnswer();
    void ModemHangup();
    void ModemDeinit();
    void ModemReady();
    void ModemNotReady();
    void ModemConnect(long speed, const char* text);
    enum TConnectFail { FailBusy, FailError, FailNoCarrier };
    void ModemConnectFail(TConnectFail reason);
    void ModemRingIn(int rings);
    bool IsModemReady() const { return state == TState::ModemReady; }
    bool AutoAnswerEnabled() const { return line.autoAnswer && line.behaveAutoAnswer; }

    // Calls.
    void CallPending();
    void CallNotPending() { callPending = false; }
    void CheckCanCall();
    void TryCall();
    void ModemDialCall(const std::string& address, const std::string& phone, const std::string& dial);
    // The nodelist line of an address; false for a node the nodelist does not list. By default from
    // the configuration's nodelist finder.
    std::function<bool(const std::string& address, std::string& line)> nodelistLine;
    bool NodelistLine(const std::string& address, std::string& line);
    void StartCallIn();
    void StartCallOut(const std::string& address);
    void CallCompleted(int code);
    TDirection GetDirection() const { return call.direction; }
    const std::string& GetCallAddress() const { return call.address; }

    // Mail session: the commands the file transfer makes through the door.
    // With its text, shown as the line state while the session runs.
    void StartMailSession(const char* text);
    const std::string& GetSessionText() const { return sessionText; }
    // A file of a server entry that names several was sent: counted, reported with the entry's last.
    void NoteFileSent(int code) {
        if (code == 1) ++filesSent;
    }
    void MailSessionCompleted(int code);
    bool IsMailSessionActive() const { return sessionActive; }
    bool StartSendingBatch();
    // The server's next file: 1 an entry, 0 no answer (the batch has no more), -1 an answer that is no
    // entry (the batch ends at once).
    int RequestSendFile(kazlink::TSendFileReply& out);
    // Tells the server that its entry is done.
    void ReportEntrySent(int code);
    void NotifyFileSent(int code);
    void SendingDone();
    bool KeepSession();
    bool StartSend3();
    void StartReceiving();
    // Where the server wants a file offered by the remote: a TMailSessionDoor::TQueryCode.
    int QueryFile(const char* name, unsigned long size, unsigned long time, std::string& localPath,
                  unsigned long& offset);
    void NotifyFileReceived(int code);
    void ReceivingDone();
    void PokeSystemInfo(const std::string& remote, const std::string& local);
    long GetConnectSpeed() const { return call.connectSpeed; }
    // The server's "SendNextFile": the running transfer's sender asks for files again.
    std::function<void()> sendNextFile = [] {};

    // Behaviour.
    void SetBehaviour(const char* tag);
    const std::string& GetBehaviour() const { return behaviour; }
    long MailOnlyEventRemaining();

    // The line toggles of the tool bar: the record changes in memory and the one key is written.
    void ToggleAutoAnswer();
    void ToggleQuickDial();
    void ToggleHoldAllMail();
    const TDoorLine& GetLine() const { return line; }

    // Handshakes: the action of the answering handshake's matched item; the user's commands.
    void DoHandshakeSuccess(const THandshakeItem& item);
    void HandshakeFailure() { SetNextState(TState::ModemInitialize, 0); }
    void CmHandshakeInbound();
    void CmHandshakeOutbound();
    bool IsModem() const {
        return portOpen && state != TState::PortOpened && state != TState::PortClosed &&
               state != TState::External;
    }
    bool IsCallInProgress() const { return call.direction != CallNone; }
    // A file transfer runs (the session's protocol says so) and its receiver can skip a file.
    std::function<bool()> transferRunning = [] { return false; };
    std::function<void()> skipInboundFile = [] {};
    bool IsTransferRunning() const;
    void DoSkipInboundFile();

    // The remote's data arrived (EMSI, YooHoo or the FTS-0001 packet): which of its addresses get mail
    // and whether it proved its passwords. passwordOf gives an address's configured session password.
    void RemoteInfoReceived(const std::vector<std::string>& addresses, int pickup,
                            const std::string& password);
    std::function<std::string(const std::string&)> passwordOf = [](const std::string&) {
        return std::string();
    };
    const std::vector<std::string>& GetMailTo() const { return call.mailTo; }
    bool IsWrongPassword() const { return call.wrongPassword; }
    // The EMSI handshake's end; its packets go to emsidata.x when a path is set.
    // record: an EMSI handshake (YooHoo keeps no record).
    void EmsiNotifySuccess(const std::string* received = nullptr, const std::string* sent = nullptr,
                           bool record = true);
    void EmsiNotifyFailure(const std::string* received = nullptr, const std::string* sent = nullptr,
                           bool record = true);
    // The answering side learns whom it talks to from the remote's data.
    void SetCallAddress(const std::string& address) { call.address = address; }
    std::string emsiDataPath;
    std::function<std::string()> timeText = [] { return DoorTimeText(); };
    // The session handshake of a call (state 11): on a placed call by the node's forced protocol
    // (21 FTS-0001, 22 YooHoo, else EMSI when a Zmodem protocol is offered); answered calls run the
    // answering handshake of the connector.
    void StartHandshake();
    int forcedProtocol = 0;
    bool zmodemOffered = true;

    // External programs.
    void SetExternalItem(const TExternalItem& item) { external = item; }
    void StartExternalApplication();
    bool DoStartExternalApplication();
    void NoteCreateProcessExit();
    void ExternalClosedDDE();
    int GetKeptHandle() const { return keptHandle; }
    void CloseLastPortHandle();

    // The door's own handshake and transfer objects on the port's comm, with the configuration they
    // work from; from then on the session states run there.
    // Progress goes to the sinks given, or nowhere.
    void UseProtocols(const TDoorConfig& config, TLogSendFilesBase* sendLog = nullptr,
                      TLogReceiveFilesBase* receiveLog = nullptr);
    TDoorProtocols* GetProtocols() { return protocols.get(); }
    // Reads the options from these profiles now and whenever the line opens or a call starts.
    void SetProfiles(const TDoorProfiles& profiles);
    bool ReadOptions();
    // After the line or modem dialog: the options read again; a ready modem is initialised again,
    // or the port reopened when its name or speed changed.
    void LineOptionsChanged();
    // After the behaviour dialog.
    void ReadBehaveOptions() { ReadOptions(); }
    const TDoorConfig& GetConfig() const { return config; }

    // The information lines: "Line state", "Time elapsed (remaining)", "Current behaviour",
    // "Handshake"; each change is told to the frame.
    enum TInfoLine { InfoLineState = 0, InfoTime = 1, InfoBehaviour = 2, InfoHandshake = 3, InfoLines = 4 };
    std::function<void(int line, const std::string& text)> setInfoLine = [](int, const std::string&) {};
    void ShowCurrentState();
    void UpdateStateTimerInfo(bool force);
    void ClearAllInfoLines();

    bool IsShutdownPending() const { return shutdownPending; }
    int GetFilesSent() const { return filesSent; }
    int GetFilesReceived() const { return filesReceived; }

    // Switched trace of the pickup lines and the protocol choice.
    TLogLevel mailToTrace{0, ' ', "MailTo"};
    TLogLevel protocolTrace{0, ' ', "Protocol"};

private:
    // What the server answered an execute; without a conversation nobody was asked.
    enum class TAnswer { Acknowledged, Refused, NoConversation };
    [[nodiscard]] TAnswer Execute(kazlink::TCommand command, const char* argument = nullptr);
    // An execute whose refusal leaves the line's way as it is: the refusal is logged.
    void Tell(kazlink::TCommand command, const char* argument = nullptr);
    void Tell(kazlink::TCommand command, int code) { Tell(command, std::to_string(code).c_str()); }
    // An execute that asks: true only when the server acknowledged.
    [[nodiscard]] bool Ask(kazlink::TCommand command) { return Execute(command) == TAnswer::Acknowledged; }
    void RunSession(TState code);
    // False when the server gave no data (its reply is then not read).
    [[nodiscard]] bool Request(const std::string& item, std::string& reply);
    // A reply that does not read as its request's: logged; the caller takes the no-data path.
    void BadReply(const char* request);
    uint64_t Now() const;
    void ArmCallTimer(uint64_t ms);
    void WriteLineKey(const char* key, int value);
    void InitCall();
    // The door's trace: a detail line of level 6.
    void Trace(const char* format, ...) __attribute__((format(printf, 2, 3)));

    TDoorLine line;
    TDoorPort& port;
    TLogWrite& log;
    TDoorSite site;
    std::string item;

    TState state = TState::None;
    TState nextState = TState::None;
    uint64_t stateDeadline = 0; // 0: no deadline, run at the next tick
    bool stateTimerArmed = false;
    uint64_t callDeadline = 0; // 0: the call timer is off
    bool callTimerRun = true;  // the call timer has run out since it was last armed

    bool portOpen = false;
    bool shutdownPending = false;
    bool gentleClose = false;
    bool connected = false;
    bool canCall = false;
    bool canCallKnown = false;
    bool callPending = false;
    // The call in progress, from its start in or out until it is completed.
    struct TCall {
        TDirection direction = CallNone;
        std::string address;
        long connectSpeed = 0;
        std::string connectText;
        std::vector<std::string> mailTo; // the pickup list the remote's addresses gave
        bool wrongPassword = false;
        uint64_t limit = 0; // the tick at which it is ended as failed, 0 none
    } call;

    TExternalItem external;
    int keptHandle = -1;
    pid_t externalPid = 0;

    std::string behaviour;
    std::string sessionText;
    TDoorConfig config;
    std::unique_ptr<TDoorProfiles> profiles;
    std::unique_ptr<TDoorProtocols> protocols;
    uint64_t callStarted = 0; // the tick the call timer was last armed
    uint64_t callTimeout = 0; // its time-out in ms, 0 none
    void EndCallPastLimit();
    uint64_t lastInfoSecond = ~uint64_t(0);
    bool sessionActive = false;
    bool sendingServerEntry = false;
    int filesSent = 0;
    int filesReceived = 0;
};

} // namespace kazdoor
