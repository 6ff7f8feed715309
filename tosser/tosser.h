// The tosser: TFidoTosser owns the configuration copied at the start of every job, the area list
// with its open areas, the packet writers, the duplicate table, the counters and the statistics;
// every job is one of its operations between BeginJob and EndJob. TTossStat counts messages per
// area and writes the totals.
#pragma once
#include "fido/arealist.h"
#include "fido/dupes.h"
#include "fido/message.h"
#include "fido/msgarea.h"
#include "fido/packet.h"
#include "platform/profile.h"
#include "prof/aka.h"
#include "prof/compress.h"
#include "prof/debug.h"
#include "prof/msgarea.h"
#include "prof/nodes.h"
#include "prof/statefiles.h"
#include "prof/zaz.h"
#include "util/cmdline.h"
#include "util/datetime.h"
#include "util/ini.h"
#include "util/strings.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

class TAbortButton;
class TVovirFido;
class TZazScripter;
class TBinkleyFlag;
// One x line of a packing script, as it stands in the Scripter section of tossing.x (mode "x" a
// new bundle, "z" one appended to) until the run's result for it has been applied.
struct TPackEntry {
    std::string mode, tag, from, to, archive, packet;
    unsigned long previous = 0, packetSize = 0;
    long label = 0;

    // "mode,tag,from,to,archive,packet,previous packetSize"
    std::string Text() const;
    bool Parse(const char* text);
};

// Opens (and with lock set, locks) an area, creating it when it does not exist yet.
bool OpenOrCreateArea(TMsgArea& area, bool lock);
// Unlocks (as often as it was locked) and closes an area.
void CloseArea(TMsgArea& area);
class TInfoLine;

// Shared by the bundles and the nodelist files of the inbound: the names in a folder but "." and
// "..", sorted, and the removal of an unpack folder.
std::vector<std::string> FolderNames(const char* dir);
void RemoveUnpackFolder(const std::string& dir);

// Messages per area name, and the report text the sysop may get as a netmail.
class TTossStat : public TLogOwner {
public:
    static constexpr unsigned ReportSize = 10000;

    explicit TTossStat(TLogWrite& log);
    void Reset();
    void CountMessage(const TFidoMsg& msg);
    void PrintStatistics();
    unsigned long GetTotal() const { return Total; }
    std::string& GetReport() { return Report; }
    int GetRows() const { return (int)Rows.size(); }

private:
    struct TNoCase {
        bool operator()(const std::string& a, const std::string& b) const;
    };
    TUnixTime Clock;
    unsigned long Total = 0;
    std::string Report;
    std::map<std::string, unsigned long, TNoCase> Rows;
    // The last row counted: a packet's messages mostly come in runs of one area.
    std::string LastName;
    unsigned long* LastRow = nullptr;
};

// Where a half-tossed packet stands, kept in a small file next to the duplicate table and rewritten
// in place before each message, so that a tosser killed at any moment resumes at the message it
// was working on.
class TTossJournal {
public:
    enum : int32_t { Starting = 0, Stored = 1 };
    ~TTossJournal();
    bool Open(const char* dir);
    void Close();
    // A new packet (its path, modification time and size) at its first message.
    bool Begin(const char* path, unsigned long time, unsigned long size, unsigned long position);
    // The message at position is being processed (Starting) or has been stored (Stored).
    void Mark(unsigned long position, int32_t phase);
    void End();
    // The record left by a tosser that did not end its packet; false when there is none.
    bool Read(std::string& path, unsigned long& time, unsigned long& size, unsigned long& position,
              int32_t& phase, unsigned long& durable);
    // Everything done for the messages before position is in the files: stores and exported
    // copies. The window of messages noted since begins anew.
    void SetDurable(unsigned long position);

    // What one message since the last durable point came to: the bases batch their writes, so a
    // resume checks each noted number against the base before it stores the message again.
    enum : int32_t { KindNone = 0, KindEcho = 1, KindDupe = 2, KindBad = 3, KindNet = 4, KindNetDupe = 5 };
    static constexpr unsigned WindowSize = 160;
    struct TSlot {
        uint32_t Position;
        int32_t Kind;
        uint32_t Number[2]; // in the first and the second store (0: none)
    };
    // Notes the kind, and the number a message got in a store (side 0 or 1; number 0 for none).
    void Note(unsigned long position, int32_t kind, int side, unsigned long number);
    // The window left by a tosser that did not end its packet.
    std::vector<TSlot> ReadWindow();
    bool IsWindowFull();

private:
    TSlot* FindSlot(unsigned long position);
    void* Record = nullptr;
};

// What is known of a message read from a packet: whether an earlier tosser, killed in the
// packet, got as far as storing it.
enum class TMessagePhase {
    New,             // processed in full
    Stored,          // stored before the kill: only exported again
    Uncertain,       // the one the killed tosser was working on: stored unless it is there already
    UncertainStored, // that one, which the journal says was stored
    Noted,           // stored before the kill in a batch: each store looked for by its noted number
};

inline bool IsStoredPhase(TMessagePhase p) {
    return p == TMessagePhase::Stored || p == TMessagePhase::UncertainStored;
}
inline bool IsUncertainPhase(TMessagePhase p) {
    return p == TMessagePhase::Uncertain || p == TMessagePhase::UncertainStored;
}

// Where the packet being tossed stands: taken up after a kill, up to which message the bases
// already hold the mail, and where the journal is.
struct TResumeState {
    bool Resuming = false;
    // The message the killed tosser was working on, and what the journal said of it.
    unsigned long End = 0;
    int32_t EndPhase = 0;
    // The message being processed, as noted in the journal.
    unsigned long Position = 0;
    // Messages since the exported copies were last written to their files, and how far the
    // duplicate table had grown then: what it took in since is forgotten when the toss stops
    // without its resume record, so that the retry does not take those messages for duplicates.
    int SinceFlush = 0;
    TDupeCheck::TMark DupesAtDurable{0, 0};
    static constexpr int FlushEvery = 64;
    // What the journal noted of each message since its durable point, as a killed tosser left it,
    // and the note of the message being processed (none: nullptr).
    std::vector<TTossJournal::TSlot> Window;
    const TTossJournal::TSlot* Slot = nullptr;
    // The message being processed: its phase, and whether its stores are noted in the journal.
    TMessagePhase Current = TMessagePhase::New;
    bool Journaling = false;
    // The message being processed is in its base (its export may still stop the toss).
    bool CurrentStored = false;

    // The phase of the message at position; past the end the packet is tossed as new.
    TMessagePhase PhaseAt(unsigned long position);
};

class TFidoTosser : public TLogOwnerFido {
public:
    // The messages' source kinds.
    enum { FromPacket = 0, FromScan1 = 1, FromScan2 = 2, FromVovir = 3, FromBadEcho = 4 };
    // Netmail attributes a remote system must not set on our side.
    static constexpr uint32_t NetmailClearMask =
        TFidoAttr::FileAttach | TFidoAttr::Xmail | TFidoAttr::FileKill | TFidoAttr::FileTruncate |
        TFidoAttr::FileReq | TFidoAttr::UpdateReq | TFidoAttr::Local | TFidoAttr::Sent | TFidoAttr::Lock;

    // The configuration lives in root/ini; root/data holds the duplicate table, root/sem the
    // signal files. The abort button and the information line may be the inert ones.
    TFidoTosser(TLogWrite& log, TAbortButton& abort, const char* root, TMarrokCmdOptions* options = nullptr,
                TInfoLine* info = nullptr);
    virtual ~TFidoTosser();
    TFidoTosser(const TFidoTosser&) = delete;
    TFidoTosser& operator=(const TFidoTosser&) = delete;

    // The job list (names separated by blanks) and its runner.
    void SetJobs(const char* jobs);
    virtual bool RunJobs();

    // What a job does after its body: the end step (close, pack, deliver, report), or nothing.
    enum class TJobEnd { EndStep, None };
    // The frame of every job: its switch cleared, msgarea.ini (and alsoLock) locked for the whole
    // job, the begin step with the title, the job kind, the body, the end step. False when a lock
    // or the set-up failed, else the body's result.
    bool RunJob(int16_t TMarrokCmdOptions::*jobSwitch, const char* title, int16_t kind, TJobEnd end,
                const std::function<bool()>& body, TProfile* alsoLock = nullptr);
    bool SetupTosser(bool printSettings);
    bool BeginJob(const char* title);
    void EndJob();
    bool CheckDirectory(const char* kind, const char* path);
    bool WriteNetmail(const TAddress& from, const TAddress& to, const char* fromName, const char* toName,
                      const char* subject, uint32_t attr, const char* text);
    void SendTossReport();
    static const char* FormatSize(char* buf, unsigned long bytes);
    static const char* WeekdayText();

    // Tossing.
    bool TossIncomingMail();
    // Nodelist and difference files of the inbound go to the nodelist folder; false when aborted.
    bool UpdateNodelists();
    int UnpackNodelistArchive(const std::string& path, const TArchiverOptions& arc, const std::string& target,
                              const struct TNodelistOptions& record);
    // Unpacks an archive into a new private folder in parent (its path in work, which the caller
    // removes), within UnpackLimit: by its listing first, then by watching the folder.
    enum class TUnpack { Done, Failed, OverCap, NotRun };
    TUnpack UnpackArchive(const std::string& path, const TArchiverOptions& arc, const char* parent,
                          std::string& work);
    bool TossInbound();
    bool ResumeAbortedPacket();
    bool TossPackets();
    bool TossPacket(TFidoPacket& packet);
    bool TossPacketMessages(TFidoPacket& packet);
    bool ProcessPacketMessage(int kind, TMessagePhase phase = TMessagePhase::New);
    bool ProcessNetmail(int kind, TMessagePhase phase = TMessagePhase::New);
    bool ProcessEchomail(int kind, TMessagePhase phase = TMessagePhase::New);

    // Echomail areas, storage and export to the area's links. One job configures at most
    // MaxNewAreasPerJob new areas; the mail of any further new area goes to BADECHO.
    static constexpr int MaxNewAreasPerJob = 200;
    bool FindMsgArea(const char* tag, bool allowNew);
    bool IsBaseUsable(const TMsgAreaData& area, int side, bool anyType);
    bool IsStoreBase(const TMsgAreaData& area, int side);
    bool OpenStoreAreas();
    virtual bool StoreEchomail(int kind);
    bool StoreInBase(TMsgArea& area);
    virtual void PrepareExport();
    virtual bool ExportEchomail(int kind);
    TFidoPacketWrite* GetLinkPacket(const TAddress& from, const TAddress& to);
    // Writes what the open outgoing packets hold to their files.
    bool FlushPackets();
    // Packets whose writing failed are left under their temporary names, cut back to the size of
    // their last safe flush; false when no write failed.
    bool KeepFailedPackets();
    std::map<const TFidoPacketWrite*, unsigned long> FlushedSize;
    bool PacketsFailed = false;
    // The batched writes of the store areas go out; false when some could not be stored.
    bool FlushStores();
    // FlushStores with the duplicate table's waiting records, at a point the journal makes durable.
    bool FlushDurable();
    bool StopWithJournal(TFidoPacket& packet);
    // Stores the message in an area (side 0 or 1) unless a resume finds it there already.
    bool StoreOnce(TMsgArea& area, int side, int32_t kind);
    bool HasStored(TMsgArea& area, unsigned long number);
    void NoteKind(int32_t kind);
    void StorePacketsInfo();
    // Outgoing packets a killed tosser left under their temporary names are finished and recorded.
    void RecoverQQQ();

    // What archiving and delivery to the outbound hand over; the tosser itself only tosses loose
    // packets and leaves its closed packets recorded in PktOut.
    // Unpacks one inbound bundle; false when there is none left to unpack.
    virtual bool DecompressXmail();
    bool FindInboundArchiver(const char* path, TArchiverOptions& result);
    // Packs the packets recorded in PktOut; false when the runner could not run.
    virtual bool CompressXmail();
    // Hands the bundles and packets of XmailOut to the outbound; false when there were none.
    virtual bool CreateNetmailAttaches();
    // The three steps of packing: the script (-1: nothing may run), the runner's results, and the
    // lines a run left without one (finished when the bundle holds the packet, else undone).
    int WriteCompressScript(TZazScripter& scripter, std::vector<TPackEntry>& lines, TBinkleyFlag& busy);
    void ReadCompressResults(const std::vector<std::pair<long, int>>& results,
                             const std::vector<TPackEntry>& lines, const TUnixTime& timer);
    void FinishPacking();
    // Packets in the packets-out folder that PktOut does not list are listed from their headers.
    void AdoptLeftPackets();
    // Something reached the outbound in this job: the engine is told to rescan.
    bool HandedToOutbound = false;
    // The script runner to start (default: root/bin/pendrel, else beside this program).
    void SetScripterProgram(const char* path) { ScripterPath = path ? path : ""; }
    std::string ScripterProgram() const;
    // Bounds for the archivers: seconds per program, bytes a bundle may unpack to.
    int ArchiverLimit = 300;
    unsigned long long UnpackLimit = 256ull << 20;
    // The echomail scan ("Scan" with ECHOTOSS.LOG, "ScanAll"), the BADECHO retoss, the area
    // maintenance and the commander console (scan.cpp, maint.cpp, commander.cpp).
    virtual bool ScanEchomail(bool all);
    virtual bool TossBadEcho();
    virtual bool Maintenance();
    static constexpr unsigned EchoLogLimit = 1001;
    bool ReadEchoTossLog(const char* path, std::vector<std::string>& tags, unsigned limit);
    bool ScanAreaList(bool useLog);
    bool ScanOneArea(const char* tag);
    bool ScanBase(TMsgArea& area, int side);
    bool ScanBagFiles(TMsgArea& area, int side);
    bool RetossBadecho();
    bool PackAllAreas();
    // Packs the area selected in the first store area, the scan area its work area.
    void PackFirstBase();
    // Asks for command lines in the "Marrok Commander" dialog until it is cancelled or left empty;
    // with lines, takes them instead. False when the set-up failed or a command did.
    bool RunCommander(class TWindow* parent, const std::vector<std::string>* lines = nullptr);
    // One command line; false when its keyword is unknown.
    bool RunCommand(const char* line, class TWindow* parent = nullptr);
    void PrintArea(const char* tag);

    // The netmail scan: AreaFix requests, empty netmail, netmail for the PowerBBS forum.
    virtual bool ScanNetmail();
    bool ScanNetmailJob();
    bool ScanNetmailArea(class TAreaFixProcessor& fix);
    bool MoveToPowerBBS(unsigned long number);
    friend class TAreaFixProcessor;
    TPowerBBSOptions PowerOptions{};
    TAddress PowerAddress;

    void PrintTossTotals();
    unsigned long CountAllMessages() const;

    // The gateways: the Vovir database and the PowerBBS netmail forum.
    bool ExportVovirConferences();
    bool ExportVovirMail();
    bool ExportPowerBBSNetmail();
    bool MovePowerBBSNetmail();
    TVovirFido& GetVovir() { return *Vovir; }
    const TAddress& GetPowerBBSAddress() const { return PowerBBSAddress; }

    // Counters of one job.
    struct TCounters {
        unsigned long PacketsTossed, PacketsCreated, NetRead, NetWritten, NetIn, EchoRead, EchoWritten,
            EchoIn, EchoOut, EchoSeenDupe, EchoBad, EchoDupe, EchoPassThru;
    };
    TCounters Count{};

    TMarrokOptions& GetOptions() { return Options; }
    TMailPathOptions& GetPaths() { return Paths; }
    TTossStat& GetStat() { return Stat; }
    TAbortButton& GetAbort() { return Abort; }
    TMsgAreaList& GetAreaList() { return AreaList; }

protected:
    bool IsOwnAddress(const TAddress& a) const;
    bool HandleBadEcho(int kind, const char* tag, TMessagePhase phase);
    bool StoreInBadEcho(const char* tag, TMessagePhase phase);
    bool IsSameAsLastStored(TMsgArea& area, TFidoMsg& msg);
    // With stored, the message at position is in its base already: only the journal can say so,
    // so it keeps the place and no resume record is written.
    bool WriteResumeRecord(TFidoPacket& packet, unsigned long position, bool stored = false);
    bool ResumeFromJournal();
    std::string ScripterLog() const;
    bool SetAsideArchive(const char* path);
    // Changes of tossing.x gathered for one rewrite (the texts they point into stay in place).
    struct TPackNotes {
        std::vector<ProfileEntryWrite> writes;
        std::deque<std::string> texts;
    };
    // scripterKey, when given, is the Scripter line the note finishes: it goes in the same rewrite.
    void NotePacked(const TPackEntry& entry, const struct stat& archive, const char* scripterKey,
                    TPackNotes& notes);
    void WriteNotes(TPackNotes& notes);
    // Says which enabled archivers name their programs without an absolute path: those are not run.
    void CheckArchivers();
    bool TakeUnpackedPackets(const std::string& dir, int depth, unsigned long long& total);
    std::string ScripterPath;

    TStringParse JobList;
    int16_t JobKind = 0;
    char JobTitle[60] = {};
    TAbortButton& Abort;
    TMarrokCmdOptions* CmdOptions;
    TInfoLine* Info;
    char Root[256] = {};
    TProfileFullPath IniPath;
    TMailerProfile Mailer;
    TJamProfile Jam;
    TNodeProfile Nodes;
    TTossingProfile Tossing;
    TDebugProfile Debug;
    TMailPathOptions Paths{};
    TOutboundSetOptions OutboundSet{};
    TSystemOptions System{};
    TMarrokOptions Options{};
    TNodeOptions Node{};
    char SemOutbound[256] = {};
    int16_t SemFlag = 0;
    TAkaList Akas;
    TAddressX PktDest;
    TAddressX PktOrig;
    TAddressList Holidays{50, 50};
    TMsgAreaList AreaList;
    TMsgAreaData Area;
    int16_t Reopen = 1;
    TFidoPacketsWrite Packets;
    TMsgArea NetArea;
    TMsgArea ScanArea;
    TMsgArea StoreArea1;
    TMsgArea StoreArea2;
    TMsgArea DupesArea;
    TFidoMsg Msg;
    TUnixTime JobStart;
    int16_t FirstBad = 1;
    // New areas configured for mail in this job (see MaxNewAreasPerJob).
    int NewAreasMade = 0;
    bool NewAreasLimitSaid = false;
    int16_t TraceMsg = 0;
    TDupeCheck Dupes;
    TAddressList SeenCopy{100, 100};
    TTossStat Stat;
    TTossJournal Journal;
    TResumeState Resume;
    // Some batched stores of this packet could not be written (see FlushStores).
    bool StoresLost = false;

    // The gateways.
    friend class TVovirFido;
    void ReadPowerBBSAddress();
    std::unique_ptr<TVovirFido> Vovir;
    TPowerBBSOptions PowerBBS{};
    TAddress PowerBBSAddress;
};
