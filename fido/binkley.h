// The Binkley-style outbound: names of its control files and folders, the scan that reports every file
// in it, file lists (FLO) and the ".bsy" busy flags that keep two programs off one node.
#pragma once
#include "util/address.h"
#include "util/addrlist.h"
#include "util/log.h"
#include "util/timer.h"
#include "util/xferfile.h"

#include <cstdint>
#include <string>
#include <sys/types.h>
#include <vector>

class TPath;
class TAkaList;
struct TOutboundSetOptions;

// A FidoNet domain whose zones may get an outbound folder of their own.
struct TBinkleyDomain {
    char Tag[9] = {};
    int PrimaryDomain = 0;
    std::vector<uint16_t> Zones;
};

// What the outbound needs of the configuration: the outbound set options and the domains of the
// system's address list.
struct TBinkleyOptions {
    int ScanBinkley = 0;
    char BinkleyQueue[kPathFieldSize] = {}; // the outbound folder, a full path
    uint16_t DefBinkleyZone = 0;
    int BinkleyDomains = 0;
    std::vector<TBinkleyDomain> Domains;
    // A busy flag whose owner cannot be checked (no pid in it, or a pid of a running program that
    // may not be its writer) counts as left over when it was not touched for this many seconds; a
    // holder of ours touches its flags every minute.
    long BusyFlagStaleAge = 15L * 60;

    TBinkleyOptions() = default;
    TBinkleyOptions(const TOutboundSetOptions& outbound, const TAkaList& akas);
};

// One file found in the outbound.
class TBinkleyScanFeedback {
public:
    virtual ~TBinkleyScanFeedback() = default;
    // ext: three lower-case letters or empty; explicitZone: 1 when the folder names the default zone.
    virtual void BinkleyScanFile(const TAddress& address, const char* ext, int explicitZone) = 0;
};

// A parsed outbound name.
struct TFileAddress {
    char Name[9] = {};
    uint16_t Net = 0;
    uint16_t Node = 0;
    char Ext[4] = {};

    // A folder name: 1 to 8 characters, then nothing or a dot and exactly three.
    bool SetDomain(const char* text);
    // Eight hex digits (net, node), then nothing or a dot and exactly three characters.
    bool SetFLO(const char* text);
};

class TBinkleyFLO : public TLogOwner, public TBinkleyScanFeedback {
public:
    // Bits beyond those of TQueAttr that steer the operations.
    static constexpr unsigned long ZoneExt = 0x0020;      // the default zone's folder with its zone extension
    static constexpr unsigned long DeleteAfter = 0x10000; // file-list entry: delete the file after sending
    static constexpr unsigned long TruncateAfter =
        0x20000; // file-list entry: truncate the file after sending
    static constexpr unsigned ParentDirSize = kPathFieldSize;
    static constexpr unsigned BaseNameSize = 9;

    TBinkleyFLO(TLogWrite& log, const TBinkleyOptions& options);
    // Keeps the two by reference: each Initialize() takes their current settings.
    TBinkleyFLO(TLogWrite& log, const TOutboundSetOptions& outbound, const TAkaList& akas);

    bool Initialize();
    int IsUsable() const { return Usable; }

    void BinkleyScan(TBinkleyScanFeedback* feedback);
    // During a scan's feedback: the path of the file being reported, as the listing found it (it
    // existed then).
    const std::string& GetFoundPath() const { return FoundPath; }
    // Removes the busy flags of this process and those left over by programs that ended.
    void ClearBusyFlags();
    // Appends one entry to a file list, holding the node's busy flag meanwhile (unless this process
    // holds it already). False when the node is busy or the list cannot be written.
    bool WriteFLO(const TAddress& address, const char* path, unsigned long bits);

    static unsigned long GetControlFileAttr(const char* ext);
    static const char* GetControlFileExt(unsigned long bits);
    bool GetControlFilePath(TPath& path, const TAddress& address, unsigned long bits) const;

    const char* GetParentDir() const { return ParentDir; }
    const char* GetBaseName() const { return BaseName; }
    const TBinkleyOptions& GetOptions() const { return Options; }

    // Busy flags at the file level, shared by TBinkleyFlag and WriteFLO. 1 claimed, 0 held by
    // another program, -1 failure (logged).
    int ClaimBusyFile(const char* flagPath);
    // The pid written in a busy flag; 0 when there is none or the file cannot be read.
    static pid_t ReadBusyPid(const char* flagPath);
    // Whether the flag may be removed: ours, or left over (IsBusyFileStale).
    bool IsBusyFileRemovable(const char* flagPath) const;
    // Whether another program's flag is left over: its writer ended, or it was not touched for the
    // stale age. ClaimBusyFile takes such a flag over.
    bool IsBusyFileStale(const char* flagPath) const;
    // Gives our own flag the current time, so that it never looks left over; 0 when not ours.
    int TouchBusyFile(const char* flagPath);

protected:
    // The scan feedback of ClearBusyFlags.
    void BinkleyScanFile(const TAddress& address, const char* ext, int explicitZone) override;

private:
    void ScanZone(TBinkleyScanFeedback* feedback, const char* zoneDir, uint16_t zone, int explicitZone);

    const TOutboundSetOptions* OutboundSource = nullptr;
    const TAkaList* AkaSource = nullptr;
    TBinkleyOptions Options;
    char ParentDir[ParentDirSize] = {};
    char BaseName[BaseNameSize] = {};
    int16_t Usable = 0;
    std::string FoundPath;
};

// The busy flags one program holds, touched every minute while held.
class TBinkleyFlag : public TLogOwner, public TTimerCallback {
public:
    static constexpr unsigned TouchSeconds = 60;

    TBinkleyFlag(TBinkleyFLO& outbound, TLogWrite& log);
    ~TBinkleyFlag();
    TBinkleyFlag(const TBinkleyFlag&) = delete;
    TBinkleyFlag& operator=(const TBinkleyFlag&) = delete;

    // True when the flag is held now (or flags are not used); false when another program holds it.
    bool TestAndSetFlag(const TAddress& address);
    void ClearAllFlags();
    // Gives every flag held the current time (done every minute through the timer service).
    void TouchFlags();
    void TimerNotification() override;
    const TAddressList& GetFlags() const { return Flags; }

private:
    TBinkleyFLO& Outbound;
    TAddressList Flags;
    TTimerClient Touch;
};
