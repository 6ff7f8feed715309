// The server engine: the DDE server of the topic "Vesk" that every line program and the tosser
// talk to, one valve per line, the checkup timer (pending calls, the outbound rescan semaphore),
// the pending line and nodelist work, the orderly shutdown, inbound placement and the tosser
// starter. What it needs of the program around it (frame, abort button, queue, events) comes
// through TEngineSite and TEngineQueue, so the engine runs headless.
#pragma once
#include "engine/extevent.h"
#include "engine/linklink.h"
#include "util/address.h"
#include "util/ddeconv.h"
#include "util/log.h"
#include "util/startprog.h"
#include "util/timer.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class TAbortButton;
class TAddressList;
class TExtraBar;
class TExtraBarCallback;
class TExtraBarEventCallback;
class TInfoLogLine;
class TKazorinEngine;
class TMailEvents;
class TOutbound;
class TProfile;
class TQueueAddress;
struct TReceiveFile;

// What the engine asks of the program that hosts it.
class TEngineSite {
public:
    virtual ~TEngineSite() = default;
    // The frame has reported the application started (its start-up count is 0).
    virtual int IsApplicationStarted() = 0;
    virtual TAbortButton& GetAbortButton() = 0;
    // Posts a command to the frame window (84 rescan outbound, 24310 exit).
    virtual void PostFrameCommand(unsigned id) = 0;
    virtual void PostFrameClose() = 0;
    virtual void PostQuit(int code) = 0;
    // The path of one of the system's programs.
    virtual std::string ProgramFile(const char* name) = 0;
    // Lets the application's waiting messages through (DDE is served by the engine itself).
    virtual void PumpMessages() {}
    virtual void UpdateNodelistFiles() {}
    // The outbound rescan semaphore setting; empty for none.
    virtual std::string SemOutbound() { return std::string(); }
    virtual std::string InboundDirectory() { return std::string(); }
    // The tosser choice: program and switches, read afresh at every start.
    struct TTosser {
        int internal = 0, external = 0;
        int toss = 0, scan = 0, bad = 0, net = 0, maint = 0, power = 0, vovirMail = 0, vovirConf = 0;
        int vovirEnabled = 0;
        std::string externalCommand;
    };
    virtual TTosser TosserOptions() { return TTosser(); }
    // Mail and external events: start and stop with their saved states, a line's activity.
    virtual void StartEvents() {}
    virtual void StopEvents() {}
    // A line's state changed (0 inactive, 1 port closed, 2 port open).
    virtual void NoteLineState(const char* /*tag*/, int /*state*/) {}
    // The tag of the line's active mail event, empty for none.
    virtual std::string ActiveMailEvent(char /*letter*/) { return std::string(); }
};

// The part of the outbound queue the engine drives.
class TEngineQueue {
public:
    virtual ~TEngineQueue() = default;
    virtual void PrepareOutbound() {}
    // Whether a program holds the node's busy flag (after PrepareOutbound, none of ours).
    virtual bool IsNodeBusy(const TAddress&) { return false; }
    virtual void LoadState() = 0;
    virtual void SaveState() = 0;
    virtual void Rescan() = 0;
    // Round robin over entries with a pending call: the next after `after` (null: the first).
    virtual TQueueAddress* NextPendingCall(TQueueAddress* after) = 0;
    virtual const char* EntryName(TQueueAddress*) { return ""; }
};

// What a line's call is doing as the server knows it. It changes only through TLineValve::Move, whose
// table holds every allowed move, so a line that goes away can never leave half of a call behind.
enum class TLineCall : int16_t {
    Idle,       // no call, and the line has not said it may call
    MayCall,    // "CanCall": the checkup may offer it an entry
    Offered,    // an entry is bound to the line and "CallPending" was posted
    CallIn,     // a call the line answered
    CallOut,    // a call the line placed
    SessionIn,  // the mail session of an answered call
    SessionOut, // the mail session of a placed call
};
enum class TLineEvent : int16_t {
    CanCall,
    CannotCall,
    Offer,
    Withdraw,
    StartCallIn,
    StartCallOut,
    StartSession,
    EndSession,
    EndCall,
    Lost,
};
const char* LineCallName(TLineCall call);
const char* LineEventName(TLineEvent event);
// The state an event leads to; false when the event has no move from that state.
[[nodiscard]] bool LineCallMove(TLineCall from, TLineEvent event, TLineCall& to);

// One line as the engine sees it. The session logic (queue entries, files, requests) lives in the
// derived valve; this base keeps what the engine reads and writes and refuses what it cannot do.
class TLineValve {
public:
    enum TState : int16_t { Inactive = 0, PortClosed = 1, PortOpen = 2 };

    TLineValve(TKazorinEngine& engine, char letter);
    virtual ~TLineValve();
    TLineValve(const TLineValve&) = delete;
    TLineValve& operator=(const TLineValve&) = delete;

    // One execute; 1 when done (acknowledged), 0 when refused.
    virtual int Command(kazlink::TCommand command, const char* argument);
    // A request: 1 with the reply text (without its NUL), 0 for no data.
    virtual int Request(const std::string& name, const std::string& argument, std::string& reply);
    // A poke of "RemoteSystemInfo" or "LocalSystemInfo"; other items are refused by the engine.
    virtual int Poke(const std::string& item, const char* text);
    // The argument of an advise kind ("Behaviour": the event's tag).
    virtual std::string AdviseArgument(int kind);
    // Whether the entry is taken for a call on this line (the can-call check).
    virtual int TakeCall(TQueueAddress* entry);
    virtual void SetMailEvent(const std::string& tag);
    virtual void Redraw() {}

    int PostAdvise(int kind);
    const char* GetTag() const { return tag; }
    char GetLetter() const { return tag[0]; }
    int GetState() const { return state; }
    int GetLockCount() const { return lockCount; }
    const HCONV__* GetConversation() const { return conversation; }
    TLineCall GetCall() const { return call; }
    int IsInCall() const { return call >= TLineCall::CallIn; }
    int IsInSession() const { return call == TLineCall::SessionIn || call == TLineCall::SessionOut; }
    int IsIncoming() const { return call == TLineCall::CallIn || call == TLineCall::SessionIn; }
    int MayCall() const { return call == TLineCall::MayCall; }
    // Makes the event's move; a move the table does not allow changes nothing and is logged.
    [[nodiscard]] bool Move(TLineEvent event);
    // The line program went away: what the valve holds for its call goes back (after the engine has
    // completed a running call and session as failed).
    virtual void ReleaseLine() {}
    const std::string& GetMailEvent() const { return mailEvent; }

protected:
    TKazorinEngine& engine;
    char tag[2];
    std::string mailEvent;

private:
    friend class TKazorinEngine;
    int16_t state = Inactive;
    int16_t lockCount = 0;
    // Set by "TolvernReady": the next "Behaviour" goes out even when the event is unchanged.
    int16_t ready = 0;
    TLineCall call = TLineCall::Idle;
    const HCONV__* conversation = nullptr;
    TDdeString item;
};

// Starts the tosser after a session, never twice at once.
class TMarrokStarter : public XLogOwner, public TTimerCallback, public XCreateProcessCallback {
public:
    explicit TMarrokStarter(TKazorinEngine& engine);
    // 0: now; otherwise (re)arms the delayed start.
    void StartTosser(int seconds);
    int IsDelayed() const { return timer.IsArmed(); }
    int IsRunning() { return process.IsActive(); }
    // The command line for these options ("" when none is chosen).
    static std::string CommandLine(const std::string& program, const TEngineSite::TTosser& options);

    // A line let go of the busy flags of these nodes. Packets and bundles the tosser left waiting
    // because a flag was held (listed in the tosser's state file) are packed by one delayed run, as
    // after a session that brought mail. Only a release starts it: a flag still held starts nothing.
    void StartForReleased(const TAddressList& released);
    // The same for every node isFree accepts: at the start, the nodes whose flag a killed server
    // left (it is gone now) and no program holds.
    void StartForFree(const std::function<bool(const TAddress&)>& isFree);
    // The first node isFree accepts that the sections of the tosser's state file still hold work
    // for, read under the file's lock ("" when none).
    static std::string WaitingFor(TProfile& tossing, const std::function<bool(const TAddress&)>& isFree);

    void TimerNotifyTimeout(TTimerClient*) override;
    void NoteCreateProcessExit() override;
    // A start was asked for while the tosser ran: it runs once more when that one ends.
    int IsAgain() const { return again; }
    // The next run must pack: a job that ends in packing is added when none is chosen.
    int IsPacking() const { return pack; }

private:
    void Start();
    TKazorinEngine& engine;
    int16_t again = 0;
    int16_t pack = 0;
    TTimerClient timer;
    XCreateProcess process;
};

class TKazorinEngine : public TLogOwner,
                       public TDdeServer,
                       public TExternalEventsCallback,
                       public TTimerCallback {
public:
    enum TAction : int16_t { ActionNone = 0, ActionExit = 1 };
    static constexpr unsigned long WaitMs = 30000;
    static constexpr unsigned long StepMs = 100;
    static constexpr unsigned long SemaphoreMs = 3000;
    static constexpr unsigned CmRescanOutbound = 84;
    static constexpr unsigned CmExit = 24310;
    static constexpr int TosserDelaySeconds = 10;

    using TValveFactory = std::function<std::unique_ptr<TLineValve>(TKazorinEngine&, char)>;

    TKazorinEngine(TLogWrite& log, TEngineSite& site, TEngineQueue* queue, const char* serverName);
    ~TKazorinEngine() override;

    void SetValveFactory(TValveFactory factory) { valveFactory = std::move(factory); }
    // The trace lines follow the library's switches; tests may force them all on.
    void ForceTrace(int on) { traceForced = int16_t(on); }

    // Life cycle.
    void Initialize();
    void StartEngine();
    void StopEngine();
    int ZazCanClose();
    void ShutdownKazorin();
    int IsAnyModuleActive();
    int CanOpenPort() { return 1; }
    void CmNodelistUpdate();
    void RescanOutboundQueue();
    // A rescan asked for while another operation runs: the checkup asks the frame again until one
    // has run, so mail the request was about is not left unseen.
    void RequestRescan();
    void CheckPendingCalls();
    void SetNextAction(TAction action, unsigned long seconds);
    void CheckNextAction();
    int IsStartingUp() const { return startingUp; }
    int IsShuttingDown() const { return shuttingDown; }
    int IsRescanRequested() const { return rescanRequest; }

    // Lines.
    TLineValve* FindLine(const char* tag, int create);
    TLineValve* FindLine(const HCONV__* conv);
    int OpenZazLine(const char* tag);
    int CloseZazLine(const char* tag);
    int GetOpenLinesN();
    int IsAnyLineActive();
    void ShutdownLines();
    void DestroyLines();
    void LinesToOpen(const char* letters);
    void SetMailEvents();
    int ExtLockLine(const char* tag) override;
    int ExtUnlockLine(const char* tag) override;
    int ExtOpenLine(const char* tag) override;
    int ExtCloseLine(const char* tag) override;
    int IsPortOpen(const char* tag) override;
    int GetValveCount() const { return int(valves.size()); }
    TLineValve* GetValve(int i) const { return valves[size_t(i)].get(); }
    int GetLineAction(char letter) const { return lineActions[letter - 'A']; }

    // DDE.
    int PostAdvise(int kind, const HSZ__* item);
    int XConnect(tagCONVCONTEXT* context, int sameInstance) override;
    void XConnectConfirm(const HCONV__* conv, int sameInstance) override;
    void XDisconnect(const HCONV__* conv, int sameInstance) override;
    int XAdvStart(unsigned format, const HCONV__* conv, const HSZ__* item) override;
    void XAdvStop(unsigned format, const HCONV__* conv, const HSZ__* item) override;
    HDDEDATA XAdvReq(unsigned format, const HCONV__* conv, const HSZ__* item, unsigned count) override;
    int DispatchExecute(const HCONV__* conv, char* name, char* argument) override;
    int XPoke(unsigned format, const HCONV__* conv, const HSZ__* item, const HDDEDATA__* data) override;
    HDDEDATA XRequest(unsigned format, const HCONV__* conv, const HSZ__* item) override;
    const HCONV__* GetTosserConversation() const { return tosserConv; }
    // The framework's own commands on conversations that are no line's ("Show").
    std::function<int(const char* name, const char* argument)> frameExecute;

    // Inbound.
    const std::string& GetRestartDirectory() const { return restartDir; }
    // tooLong is set when the file is refused because a path for it would pass 255 bytes.
    int GetInboundFile(TReceiveFile& file, int direct, bool* tooLong = nullptr);
    void MoveToInbound();
    // secureFrom: the address of a remote that gave its session password in the session the file
    // came in (null: none did); it is noted with the file for the nodelist step of the toss.
    void MoveToInbound(const char* key, const char* secureFrom = nullptr);
    // A unique name for a file received straight into the inbound directory (requests, service
    // files): never an existing file.
    std::string UniqueInboundPath(const char* remoteName);
    TMarrokStarter& GetMarrokStarter() { return *marrok; }

    // Events. The lists are built on the queue once it exists and owned from then on: the mail
    // events start and stop with the engine, the external events reach the lines through the
    // engine; without them the site's hooks stand in.
    void CreateEvents(TOutbound& outbound, TExternalEventProfile& profile);
    TMailEvents* GetMailEvents() const { return mailEvents.get(); }
    TExternalEvents* GetExternalEvents() const { return externalEvents.get(); }
    // The extra tool bar: its buttons start external events.
    TExtraBar* GetExtraBar() const { return extraBar.get(); }
    TExtraBarCallback* GetExtraBarCallback() const;
    std::string ActiveMailEvent(char letter);
    // The information lines: "Next external event", "Next mail event", "Next mail only event".
    void UpdateInfoWindow();
    void NotifyChangeState() { UpdateInfoWindow(); }
    std::string InfoLineText(int which) const;

    TEngineSite& GetSite() { return site; }
    TEngineQueue* GetQueue() { return queue; }

    void TimerNotifyNow() override;
    void TimerNotifyTimeout(TTimerClient* client) override;

protected:
    using TLogOwner::log;

private:
    void ZazSemInit();
    void SetZazSemFound();
    void DoZazSemFound();
    void DoUpdateNodelist();
    void ZazSemLineAction(TLineValve* valve);
    void CheckupTimeout();
    void NextActionTimeout();
    // One round of a wait: the abort button, the application's messages, DDE, 100 ms.
    void WaitStep();
    void LineLost(TLineValve& valve);
    enum TLineNote { NoteActive, NoteInactive, NoteOpened, NoteClosed };
    void NoteLine(TLineValve& valve, TLineNote note);
    void StartEvents();
    void StopEvents();
    void DestroyEvents();
    int Traced(const TLogLevel& level) const;

    TEngineSite& site;
    TEngineQueue* queue;
    TValveFactory valveFactory;
    TAction nextAction = ActionNone;
    TTimerClient nextActionTimer;
    TTimerClient checkupTimer;
    int16_t rescanRequest = 0;
    int16_t startingUp = 1;
    int16_t shuttingDown = 0;
    int16_t traceForced = 0;
    std::vector<std::unique_ptr<TLineValve>> valves;
    std::string restartDir;
    std::unique_ptr<TMarrokStarter> marrok;
    const HCONV__* tosserConv = nullptr;
    TDdeString tosserItem;
    int16_t pendingAdvise = kazlink::PostNone;
    // The pending work.
    int16_t nodelistRequest = 0;
    int16_t lineActions[26] = {};
    int16_t workPending = 0;
    int16_t waiting = 0;
    uint64_t nextSemaphoreCheck = 0;
    // Built in this order, destroyed in the reverse; the queue outlives them.
    TOutbound* outbound = nullptr;
    std::unique_ptr<TInfoLogLine> nextExternalLine;
    std::unique_ptr<TMailEvents> mailEvents;
    std::unique_ptr<TInfoLogLine> nextMailLine, nextMailOnlyLine;
    std::unique_ptr<TExternalEvents> externalEvents;
    std::unique_ptr<TExtraBarEventCallback> extraBarCallback;
    std::unique_ptr<TExtraBar> extraBar;
};
