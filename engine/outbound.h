// The outbound queue: one entry per remote address with its queued files and the small state
// machine that decides whether the address is called now, later or not at all; the queue that
// merges the layouts by address and keeps the entries' state in qstate.x; and the scanners of two
// layouts, the system's own send and request lists with the nodes' file boxes, and the
// Binkley-style outbound.
//
// Entries and queued files are never deleted while a line or an iterator uses them (use counts);
// an entry with nothing left to do dies (its live id becomes 0) and is removed by the next full
// scan. All times are ticks of the 64-bit monotonic clock, so pauses never wrap.
//
// Who owns each shared file and folder, and how it changes hands (one owner at any moment; a
// program takes up only what it made or was handed, and recovers only its own leftovers):
//
//   what                       owner                 hand-over
//   outbound: flow files       the tosser writes,    lines are added under the node's busy flag;
//     (?lo, ?ut) and bundles   the server sends      a session holds that flag while it sends and
//                                                    strikes what arrived; a bundle is made or
//                                                    grown only under the flag
//   packets-out folder         the tosser            packets listed in tossing.x [PktOut] are
//                                                    bundled; one that the list misses is its own
//                                                    leftover and is taken up again
//   packets-out/session        the server            its netmail packets of a session (copies of
//                                                    the netmail area); removed at its start
//   packets-out/session/       the server            reply packets of a session; one left unsent
//     replies                                        is renamed into the packets-out folder
//   temporary packets          the tosser            .qqq while written, renamed whole into the
//     (PacketsTemp)                                  packets-out folder; recovered at its start
//   inbound/restart            the server            mail is received there (restart.x) and
//                                                    renamed whole into the inbound after the call
//   inbound                    the tosser            takes what was renamed in; only the request
//                                                    files a session answers itself are written
//                                                    there directly
//   send.x                     the server            each list saved whole under the file's lock;
//                                                    others add through the same calls
//   qstate.x                   the server            read at start, saved whole
//   tossing.x                  the tosser            under its lock; the server only strikes a
//                                                    bundle's [LastXmailName] as it hands the
//                                                    bundle to a line, so it grows no more, and
//                                                    reads [PktOut] and [XmailOut] when a line
//                                                    lets go of a node's flag, and at its start
//                                                    for nodes no program holds: work waiting
//                                                    for such a node starts one tosser run
//   the message bases          each write under the  a netmail is marked Sent by the server only
//                              base's lock           after the packet that carried it arrived,
//                                                    and only for the messages in that packet;
//                                                    echomail by the tosser only after its packet
//                                                    is on disk; a message written during a call
//                                                    never joins a file a line is sending
#pragma once
#include "app/listwin.h"
#include "engine/linklink.h"
#include "fido/binkley.h"
#include "prof/nodes.h"
#include "util/address.h"
#include "util/addrlist.h"
#include "util/door.h"
#include "util/inifile.h"
#include "util/log.h"
#include "util/path.h"
#include "util/xferfile.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

class TKazorinEngine;
class TKazorinValve;
class TNodelistFind;
class TOutbound;
class TOutboundBase;
class TOutFilesWindow;
class TRequestProfile;
class TZazAppData;
class TZazOutbound;
class TBinkleyOutbound;
class TFidoMsg;
class TFidoOutbound;
class TFidoPacketsWrite;
struct TBehaveOptions;
struct TEventOptions;

// Bits of a queued file beyond the named ones of TQueAttr.
enum : uint32_t {
    QueLayoutMask = 0x3F,
    QueKindMask = 0x1000F80,
    QueFileKindMask = 0x1000A00,
    QueZoneExt = 0x20,
    QueDeleteAfter = 0x10000,
    QueTruncateAfter = 0x20000,
    QueTemporary = 0x40000,
    QueFileBox = 0x1000000,
};

// What a line reports at the end of a call: the line link's session codes.
using kazlink::TSessionCode;
using enum kazlink::TSessionCode;

// Pause in seconds after each call and the most dials, busy, no-connect and failure results; 0 is
// no limit.
struct TDialLimits {
    int16_t Pause = 0;
    int16_t Tries = 15;
    int16_t Busy = 0;
    int16_t NoConnect = 0;
    int16_t Failure = 0;
};

// What a queue entry needs of the mail event it is called for. The mail events implement it.
class TQueueMailEvent {
public:
    virtual ~TQueueMailEvent() = default;
    virtual const TDialLimits& GetDialLimits() const = 0;
    // The entry's call succeeded: the event remembers the address as done.
    virtual void AddAddress(const TAddress& address) = 0;
    // The entry leaves the event (the event's own count of entries drops by one).
    virtual void LeaveQueueEntry() = 0;
    // An entry attaches to the event (its count rises by one).
    virtual void JoinQueueEntry() {}
    // What the queue reads when the event starts and while it runs; null when the event has none.
    virtual const TEventOptions* GetQueueEventOptions() const { return nullptr; }
    virtual const TBehaveOptions* GetQueueBehaveOptions() const { return nullptr; }
    // 1 while the event is active or its time has ended (it is still running).
    virtual int IsQueueEventRunning() const { return 0; }
    // The event has done its work (every attached entry is done or at its dial limits).
    virtual void CompleteQueueEvent() {}
};

// How the queue's commands ask the operator for an address (the nodelist browse dialog). 1 with
// the chosen address, 0 when cancelled.
class TQueueAddressChooser {
public:
    virtual ~TQueueAddressChooser() = default;
    virtual int ChooseAddress(const char* caption, TAddress& address) = 0;
};

class TQueueFile : public TItem {
public:
    static constexpr unsigned NameSize = kPathFieldSize;

    TQueueFile(TOutbound& queue, const TAddress& address, uint32_t attr);
    ~TQueueFile() override;

    int IsLive() const { return LiveId != 0; }
    void Kill() { LiveId = 0; }
    int IsInUse() const { return UseCount != 0; }
    // 0 when the name does not fit (nothing is changed).
    int SetName(const char* name);

    TOutbound* Queue;
    TAddress Address;
    uint32_t Attr;
    char Name[NameSize] = {};
    int16_t Pending = 1;
    uint32_t LiveId;
    uint16_t UseCount = 0;
};

class TQueueAddress : public TLogOwner, public TDebugOutbound, public TSmartListBoxItem {
public:
    // The entry's state, by the numbers qstate.x stores. It changes only through moves that
    // StateMove allows.
    enum class TState : int16_t {
        None = 0,
        Pause = 1,
        Ready = 2,
        Dialing = 3,
        Success = 4,
        Limit = 5,
        Stop = 6
    };
    using enum TState;
    // What moves the state: the evaluation of whether the entry wants a call, a command (the
    // operator's, the state file, a call's outcome), a line starting to dial it, the call's end.
    enum class TMove : int16_t { Evaluate, Command, Dial, EndCall };
    // Whether the move may take the state from one to the other: dialing is entered only by a dial
    // and left only to none by the call's end; the other states move among themselves.
    [[nodiscard]] static bool StateMove(TState from, TMove move, TState to);
    // The state a number of qstate.x stands for; false for a number that names none. A stored
    // dialing is none: no line dials at start.
    [[nodiscard]] static bool StateFromStored(int stored, TState& state);
    static constexpr int MaxFiles = 2000;
    static constexpr unsigned FlagsSize = 80;
    static constexpr unsigned PhoneSize = 70;
    static constexpr unsigned DialSize = 90;

    explicit TQueueAddress(TOutbound& queue);
    ~TQueueAddress() override;

    void SetAddress(const TAddress& address);
    void GetNodeOptions();
    void UpdateState();
    void SetState(TState state);
    const char* GetStateName() const;
    static const char* GetStateName(TState state);
    int IsReadyToCall();
    int IsDialLimitExceeded() const;
    void SetPause(unsigned seconds);

    void StartDialing();
    void SetOutboundLine(TKazorinValve* line);
    void CallCompleted(int code);

    void ForceImmediate();
    void ForceHold();
    void ResetForced();
    void ResetDialCounters();
    void CallNext();
    void RescanMail();
    void Poll();
    void SetForced(uint32_t bits);
    void ClearForced(uint32_t bits);

    TQueueFile* AddFile(uint32_t attr);
    // The first live file no line holds whose attributes agree with attr in the parts the match
    // bits select (1 layout, 2 kind, 4 file kind, 8 flavour); null when none.
    TQueueFile* FindFile(uint32_t attr, unsigned match) const;
    void DeleteFiles(uint32_t kinds);
    void DropFiles(uint32_t layouts);
    void RecountAttributes();

    // The seam through which the mail events attach an entry; null detaches.
    void AttachEvent(TQueueMailEvent* event);
    // Attaches the entry to the event with fresh dial counters (nothing when attached already).
    void JoinEvent(TQueueMailEvent& event);
    // Leaves the event; with one given, only when it is the entry's.
    void LeaveEvent(TQueueMailEvent* only = nullptr);

    int IsLive() const { return LiveId != 0; }
    void Kill() { LiveId = 0; }
    void Revive() {
        if (!LiveId) LiveId = SetID();
    }
    int IsInUse() const { return UseCount != 0; }
    void Use() { ++UseCount; }
    void Release() {
        if (UseCount) --UseCount;
    }
    const TDialLimits& GetDialLimits() const;
    // Whether a change should redraw the row when it ends: not while the queue's rescan lock is
    // held, since its release redraws every row (and finding one row is a walk of all).
    int RowNotify() const;

    // List rows.
    int CompareItem(const TItem& other) const override;
    const char* GetListBoxItemKey() override { return AddressText.GetString(); }
    void GetListBoxItemString(TStringCat& text) override;
    void CmSelectedItemCommand(unsigned id) override;
    int ZazEvKeyDown(unsigned key, unsigned flags) override;
    void ViewListBoxItem() override;
    // Runs the delete dialog; the row itself never goes this way.
    int AskDeleteItem() override;

    TOutbound* Queue;
    uint16_t FileCount = 0;
    uint32_t ByteCount = 0;
    TAddressX Address;
    TAddressString AddressText;
    TNodeOptions NodeOptions{};
    char NodelistFlags[FlagsSize] = {};
    char Phone[PhoneSize] = {};
    char DialString[DialSize] = {};
    int16_t IpFlag = 0;
    int16_t BadPhone = 0;
    std::vector<TQueueFile*> Files;
    uint32_t Attr = 0;
    uint32_t Forced = 0;
    TKazorinValve* Line = nullptr;
    TState State = TState::None;
    int16_t LastSessionCode = 0;
    uint64_t PauseEnd = 0;
    TDialLimits OwnLimits;
    uint16_t Dials = 0;
    uint16_t BusyCount = 0;
    uint16_t NoConnectCount = 0;
    uint16_t FailureCount = 0;
    TQueueMailEvent* Event = nullptr;
    uint32_t LiveId;
    uint16_t UseCount = 0;
};

// Walks the queued files of the whole queue, holding one at a time.
class TQueueFileI {
public:
    TQueueFileI(TOutbound& queue, const TAddressList* filter);
    ~TQueueFileI();
    TQueueFileI(const TQueueFileI&) = delete;
    TQueueFileI& operator=(const TQueueFileI&) = delete;

    void Restart();
    TQueueFile* GetNextFile(TQueueAddress* only = nullptr);
    void ReleaseFile();
    TQueueAddress* GetEntry() const { return Entry; }
    TQueueFile* GetFile() const { return File; }

private:
    int Passes(TQueueAddress* entry) const;
    void SkipToPassing();

    TOutbound& Queue;
    const TAddressList* Filter;
    unsigned EntryIndex = 0;
    unsigned FileIndex = 0;
    TQueueAddress* Entry = nullptr;
    TQueueFile* File = nullptr;
};

// What GetSendFiles gives for a queued file whose files could not be made now (a temporary packet
// or request file that could not be written): nothing to send, and the queued file is kept for the
// next try rather than finished.
constexpr int kSendFilesFailed = -1;

// A scanner of one outbound layout.
class TOutboundBase : public TSmartChainItem<TOutboundBase>, public TLogOwner, public TDebugOutbound {
public:
    TOutboundBase(TOutbound& queue, TZazAppData& appData);
    ~TOutboundBase() override = default;

    virtual void Initialize() = 0;
    virtual void ScanOutbound() = 0;
    virtual void ScanAddress(TQueueAddress& entry) = 0;
    virtual int GetSendFiles(TQueueFile& file, TSendFiles& list) = 0;
    virtual void NotifyFileSent(TQueueFile& file, const TSendFile& sent) = 0;
    virtual int AllFilesSent(TQueueFile& file) = 0;
    virtual void ReleaseQueueFile(TQueueFile&) {}

protected:
    TOutbound& Queue;
    TZazAppData& AppData;
};

// The system's own layout: send and request lists per node in send.x, and each node's files
// directory.
class TZazOutbound : public TOutboundBase {
public:
    TZazOutbound(TOutbound& queue, TZazAppData& appData, TRequestProfile& lists);

    void Initialize() override;
    void ScanOutbound() override;
    void ScanAddress(TQueueAddress& entry) override;
    int GetSendFiles(TQueueFile& file, TSendFiles& list) override;
    void NotifyFileSent(TQueueFile& file, const TSendFile& sent) override;
    int AllFilesSent(TQueueFile& file) override;

    int ReadSendList(const TAddress& address, std::vector<TSendFile>& files);
    // Adds the files to the address's list in one save under the file's lock (a file already listed
    // takes the new remote name); 0 when not written, the list then as it was.
    int WriteSendList(const TAddress& address, const std::vector<TSendFile>& files);
    void ClearSendList(const TAddress& address);
    // The address's list becomes exactly these files, in one save that leaves the old list
    // standing when it fails; 0 then, with a log line.
    int ReplaceSendList(const TAddress& address, const std::vector<TSendFile>& files);
    void RemoveSentFile(const TSendFile& sent);
    int ReadRequestList(const TAddress& address, std::vector<TRequestFile>& requests);
    int WriteRequestList(const TAddress& address, const std::vector<TRequestFile>& requests);
    void ClearRequestList(const TAddress& address);
    int ReplaceRequestList(const TAddress& address, const std::vector<TRequestFile>& requests);
    void QueueSendList(TQueueAddress& entry);
    void QueueRequestList(TQueueAddress& entry);
    int MakeRequestFile(TQueueFile& file, TSendFiles& list);

    uint32_t SendAttr = 0;
    uint32_t RequestAttr = 0;
    uint32_t FileBoxAttr = 0;

private:
    int QueueFileBox(const TAddress& address, const TNodeOptions& node);
    int ListFileBox(TQueueFile& file, TSendFiles& list);

    TRequestProfile& Lists;
};

// The Binkley-style outbound.
class TBinkleyOutbound : public TOutboundBase, public TBinkleyScanFeedback {
public:
    static constexpr unsigned LineSize = kPathFieldSize + 1; // a mark and a path

    TBinkleyOutbound(TOutbound& queue, TZazAppData& appData, TBinkleyFLO& outbound);

    void Initialize() override;
    void ScanOutbound() override;
    void ScanAddress(TQueueAddress& entry) override;
    int GetSendFiles(TQueueFile& file, TSendFiles& list) override;
    void NotifyFileSent(TQueueFile& file, const TSendFile& sent) override;
    int AllFilesSent(TQueueFile& file) override;
    void BinkleyScanFile(const TAddress& address, const char* ext, int explicitZone) override;

private:
    TBinkleyFLO& Outbound;
    int16_t SingleAddress = 0;
    TAddress Single;
};

class TOutbound : public TSmartChainOwner<TOutboundBase>,
                  public TLogOwner,
                  public TDebugOutbound,
                  public TZazMDIListBox {
public:
    static constexpr unsigned ResId = 2501;
    static constexpr unsigned StateValueSize = 300;

    TOutbound(TKazorinEngine* engine, TZazAppData& appData);
    ~TOutbound() override;

    void Initialize();
    void LoadState();
    void SaveState();

    TQueueAddress* FindAddress(const TAddress& address) const;
    // The most entries the queue's rows hold.
    static constexpr unsigned MaxEntries = TSmartArrayImp::kMaxItems;
    TQueueAddress* FindOrAddAddress(const TAddress& address);
    TQueueAddress* AddForcedAddress(const TAddress& address, uint32_t bits);
    TQueueAddress* NextReadyEntry(TQueueAddress* after);
    void ScanOutbound();
    int CountAllFiles();
    void CountFiles(TQueueAddress& entry);
    void RescanAddress(TQueueAddress& entry, uint32_t layouts);
    void RemoveDeadEntries();

    // The mail events: an event starting attaches its entries, one ending detaches them; a dynamic
    // event completes once every attached entry is at its dial limits or none is left.
    void ActivateMailEvent(TQueueMailEvent& event);
    void CompleteMailEvent(TQueueMailEvent& event);
    void CheckDialLimits(TQueueMailEvent& event);
    // Called when the set of running mail events changed (the engine hands the lines theirs).
    void SetMailEventsHandler(std::function<void()> handler) { MailEventsChanged = std::move(handler); }
    void NoteMailEventsChanged() {
        if (MailEventsChanged) MailEventsChanged();
    }

    // Stores a new message in the netmail area; 1 on success.
    int WriteNetmailMessage(TFidoMsg& msg);

    int GetSendFiles(TQueueFile& file, TSendFiles& list, int force);
    int ReleaseQueueFile(TQueueFile&) { return 0; }
    // A file the line reports: only one that reached the other side (sent or skipped by the
    // receiver) is disposed of and taken out of its layout; a failed one stays where it is, so the
    // next session offers it again. 1 when something changed.
    int NoteFileSent(TQueueFile& file, const TSendFile& sent, TMailSessionDoor::TSentCode code);
    void NotifyFileSent(TQueueFile& file, const TSendFile& sent);
    int AllFilesSent(TQueueFile& file, int success);
    void NoteSessionCompleted(int success);
    void DisposeSentFile(const TSendFile& sent);
    void DeleteUnsentTemporaries(TSendFiles& list);
    void DeleteQueuedFile(TQueueFile& file);

    // The menu commands; each asks for an address first and does nothing without a chooser.
    void SetAddressChooser(TQueueAddressChooser* chooser) { Chooser = chooser; }
    TQueueAddress* ExecutePoll();
    // What the poll dialog ends in: the address's entry, found or added, selected and polled; null
    // when no entry can be made.
    TQueueAddress* PollAddress(const TAddress& address);
    // The commands that take an address, by name, for a server run from outside: the queue window's
    // row commands "Immediate", "Hold", "Normal", "ResetCounters", "CallNext", "RescanMail" and
    // "DeleteMail" on an entry's address, and "Poll", "SendFiles" and "RequestFiles" with an address
    // and what to send or request. The last three without an argument are left to the caller (its
    // menu runs them through the dialogs): NotQueueCommand.
    enum class TQueueCommandResult { NotQueueCommand, Done, Refused };
    // Refused with a log line naming the reason.
    [[nodiscard]] TQueueCommandResult QueueCommand(const char* name, const char* argument);
    TQueueAddress* ExecuteSendFiles();
    TQueueAddress* ExecuteRequestFiles();
    void AddListBoxItem() override { AddPermanentAddress(); }
    TQueueAddress* AddPermanentAddress();

    // "%luMb" above 10 MB, "%luKb" above 10240 bytes, else "%lub"; into buf (20 bytes) or a buffer
    // of the calling thread.
    static char* GetSizeText(unsigned long bytes, char* buf = nullptr);
    TOutFilesWindow& GetFilesWindow();

    static char* GetRequestFileName(const TAddress& address, char* buf, unsigned size);
    TPath& GetTempFile(TPath& path);
    // A name for a packet of a session, claimed in the server's own folder.
    int GetUniquePacketName(TPath& path);
    // The server's folder for the temporary packets of its sessions: "session" below the
    // packets-out folder, with the reply packets made in a session in "replies" below it; empty
    // without one (no netmail packet is made then).
    static constexpr const char* kSessionPacketsFolder = "session";
    const std::string& GetSessionPackets() const { return SessionPackets; }
    int HasSessionPackets() const { return !SessionPackets.empty(); }
    // At the server's start: the netmail temporaries a run that ended without cleaning up left
    // there are removed, its finished reply packets handed to the tosser.
    void RemoveSessionTemporaries();
    // A reply packet that was not sent goes into the packets-out folder, for the tosser to bundle.
    int HandReplyToTosser(const char* path);
    // Held while the queue only counts what its files stand for: nothing is claimed then (no name
    // for a packet's session).
    const TBoolLock& GetCountLock() const { return CountLock; }
    int GetOutboundPath(TPath& path, const char* name);

    const char* GetWindowTitle() override { return "Outbound Queue"; }
    int GetWindowId() override { return int(ResId); }
    void CopyListBoxItem(TSmartListBoxItem*) override {}

    // Rows.
    unsigned GetEntryCount() { return GetListBoxData().GetListBoxItemCount(); }
    TQueueAddress* GetEntry(unsigned i) {
        return static_cast<TQueueAddress*>(GetListBoxData().GetListBoxItem(i));
    }
    TOutboundBase* GetScanner(uint32_t attr) const;
    TZazAppData& GetAppData() const { return AppData; }
    TNodelistFind* GetNodelistFind() const { return NodelistFind; }
    TZazOutbound& GetZazOutbound() const { return *ZazScanner; }
    TBinkleyOutbound& GetBinkleyOutbound() const { return *BinkleyScanner; }
    TFidoOutbound& GetFidoOutbound() const { return *FidoScanner; }
    TFidoPacketsWrite& GetPacketsWrite() const { return *Packets; }
    TBinkleyFLO& GetBinkleyFLO() { return Binkley; }
    // Whether a program holds the node's busy flag in the Binkley outbound; a flag left by one
    // that ended does not count.
    bool IsBusyFlagHeld(const TAddress& a);
    TSmartProfile& GetStateFile() { return StateFile; }
    TBoolLock& GetScanLock() { return ScanLock; }

    unsigned NextToCall = 0;
    long LiveFiles = 0;
    long LiveEntries = 0;
    // Addresses the full queue could not take during the running scan (said once at its end); a
    // set, since each of an address's files asks again.
    std::set<TAddress> Refused;

private:
    void WriteState();
    void SetupSessionPackets();
    friend class TQueueAddress;
    void IndexEntry(TQueueAddress* entry);
    void UnindexEntry(TQueueAddress* entry);
    void ParseStateValue(TQueueAddress& entry, const char* value);
    void RedrawRow(unsigned row);

    TQueueAddress* ChooseEntry(const char* caption);
    void SetupQueueWindow();

    TKazorinEngine* Engine;
    TZazAppData& AppData;
    TQueueAddressChooser* Chooser = nullptr;
    TNodelistFind* NodelistFind;
    TBinkleyFLO Binkley;
    TSmartProfile StateFile;
    TUniqueFileName PacketNames;
    std::string SessionPackets;
    std::string ReplyPackets;
    TBoolLock ScanLock;
    TBoolLock CountLock;
    TZazOutbound* ZazScanner = nullptr;
    TBinkleyOutbound* BinkleyScanner = nullptr;
    TOutFilesWindow* FilesWindow = nullptr;
    TFidoOutbound* FidoScanner = nullptr;
    // Reply packets of the sessions (the valve's), and the netmail layout's packets.
    std::unique_ptr<TFidoPacketsWrite> Packets;
    std::unique_ptr<TFidoPacketsWrite> NetmailPackets;
    std::function<void()> MailEventsChanged;
    // The rows by address, so that merging a scan costs log N per item.
    std::map<TAddress, TQueueAddress*> Index;
};
